/*
 * Exercises the path from brotli-packed page files to a served response and its security headers.
 * A small table is packed in memory, wrapped in PageFiles and queried through page_serve, which
 * normalises the path, tries several keys and falls back to the entry page. Exact lookup and
 * decompression are also tested directly, with damaged streams among the cases. The last tests
 * cover the API origin, which is written into the page head and into the content policy, and
 * dropped when its characters could break out of either.
 */
#include "shell/embedded_page.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace orvanta::shell {
namespace {

// Packs in one call. `size` goes in as the buffer's capacity and comes back as the number of bytes
// written, so the final resize must follow the call. The check is EXPECT because ASSERT can't be
// used in a function that returns a value.
std::string brotli(const std::string& raw, int quality = BROTLI_DEFAULT_QUALITY) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
  // The bound comes back as 0 when it would overflow size_t, so a rough capacity is used in its
  // place.
  if (cap == 0) cap = raw.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  bool ok = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                  reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Varied but compressible text, larger than the decoder's 4096-byte pieces many times over.
std::string big_text(std::size_t n) {
  std::string s;
  s.reserve(n);
  // The fixed seed makes each call with the same n return the same text, so tests can call it
  // again for the expected value instead of keeping a copy.
  std::uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(x % 1000) + (x & 0x100 ? " alpha\n" : " beta\n");
  }
  // The loop stops at or just past n, so the last line is cut to give exactly n bytes; n = 0 gives
  // an empty string.
  s.resize(n);
  return s;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
// The explicit length is needed because the signature starts with a zero byte; without it the
// string would end up empty before "icons" is added. kWasm needs it for the same reason.
const std::string kIco = std::string("\0\0\1\0\x06\0", 6) + "icons";
const std::string kWasm = std::string("\0asm\1\0\0\0", 8);
const std::string kWoff2 = "wOF2 font bytes";
const std::string kWoff = "wOFF font bytes";
const std::string kIndex = "<!doctype html><html><body><div id=\"root\"></div></body></html>";

// A small page table built the way the build builds it: brotli per file, sorted by key.
class PageTable {
 public:
  // An entry in packed_override replaces the compressed bytes of its key, while the recorded size
  // stays that of the raw content. This lets a test plant a damaged stream under a key that still
  // exists.
  explicit PageTable(std::map<std::string, std::string> raw, std::map<std::string, std::string> packed_override = {}) {
    for (auto& [key, content] : raw) {
      keys.push_back(key);
      auto o = packed_override.find(key);
      packed.push_back(o != packed_override.end() ? o->second : brotli(content));
      sizes.push_back(content.size());
    }
    // A second loop is needed because the entries point into the strings in keys and packed. Short
    // strings keep their text inside the string object, so a push_back that moved the vector's
    // elements would leave earlier pointers dangling. Neither vector may change after this point.
    for (std::size_t i = 0; i < keys.size(); ++i)
      entries.push_back(EmbeddedFile{keys[i].c_str(), reinterpret_cast<const unsigned char*>(packed[i].data()),
                                     packed[i].size(), sizes[i]});
    files = std::make_unique<PageFiles>(entries.data(), entries.size());
  }
  const PageFiles& get() const { return *files; }

 private:
  std::vector<std::string> keys, packed;
  std::vector<std::size_t> sizes;
  std::vector<EmbeddedFile> entries;
  // Declared last so that it is destroyed before the arrays it was built from. Being a unique_ptr
  // it also prevents copying, which would leave the copied entries pointing into the original's
  // strings.
  std::unique_ptr<PageFiles> files;
};

std::map<std::string, std::string> sample_page() {
  return {
      {"/index.html", kIndex},
      {"/favicon.ico", kIco},
      {"/assets/index-AbC_12-x.js", "console.log('app')"},
      {"/assets/index-AbC_12-x.css", "body{}"},
      {"/assets/sql-wasm-1.wasm", kWasm},
      {"/assets/orvanta-icon-1.png", kPng},
      {"/assets/be-vietnam-pro-latin-400-normal-1.woff2", kWoff2},
      {"/assets/be-vietnam-pro-latin-400-normal-1.woff", kWoff},
      {"/docs.html", "<p>docs</p>"},
      {"/guide/index.html", "<p>guide</p>"},
      {"/caf\xc3\xa9 menu.txt", "menu"},
      {"/big.txt", big_text(200'000)},
      {"/empty.txt", ""},
  };
}

// "/index" gets here by the added ".html", while "", "/" and "//" have no parts left once empty
// ones are dropped.
TEST(PageServe, RootAndEmptyGiveTheEntryPage) {
  PageTable t(sample_page());
  for (const char* path : {"/", "", "//", "/index.html", "/index"}) {
    auto f = page_serve(t.get(), path);
    ASSERT_TRUE(f.has_value()) << path;
    EXPECT_EQ(f->body, kIndex) << path;
    EXPECT_EQ(f->mime, "text/html") << path;
  }
}

// Client-side routes have no file, so a miss is answered with the entry page. The type must be
// that of the page sent, not of the path asked for: "/missing.png" gives text/html. Parent steps
// and an encoded zero byte end the same way.
TEST(PageServe, UnknownPathsGiveTheEntryPageForTheRouter) {
  PageTable t(sample_page());
  for (const char* path :
       {"/projects/42/settings", "/missing.png", "/assets/nope.js", "/../../etc/passwd", "/%2e%2e/secret", "/a%00b"}) {
    auto f = page_serve(t.get(), path);
    ASSERT_TRUE(f.has_value()) << path;
    EXPECT_EQ(f->body, kIndex) << path;
    EXPECT_EQ(f->mime, "text/html") << path;
  }
}

TEST(PageServe, LookupOrder) {
  PageTable t(sample_page());
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/docs", "<p>docs</p>"},    // path + ".html"
      {"/docs/", "<p>docs</p>"},   // one trailing "/" removed first
      {"/guide", "<p>guide</p>"},  // path + "/index.html"
      {"/guide/", "<p>guide</p>"},
      {"/assets/index-AbC_12-x.js", "console.log('app')"},
      {"/assets\\index-AbC_12-x.js", "console.log('app')"},    // "\" separates too
      {"//assets///index-AbC_12-x.js", "console.log('app')"},  // empty parts dropped
      {"/caf%C3%A9%20menu.txt", "menu"},                       // percent-decoded
      {"/caf%c3%a9%20menu.txt", "menu"},
      {"/assets%2Findex-AbC_12-x.js", "console.log('app')"},
      {"/empty.txt", ""},
  };
  // A failed lookup would still return a value, namely the entry page, so only the body shows that
  // the right key was found. "/empty.txt" proves that an empty file counts as found.
  for (const auto& c : cases) {
    auto f = page_serve(t.get(), c.path);
    ASSERT_TRUE(f.has_value()) << c.path;
    EXPECT_EQ(f->body, c.body) << c.path;
  }
  // Keys are case-sensitive.
  EXPECT_EQ(page_serve(t.get(), "/DOCS.html")->body, kIndex);
}

TEST(PageServe, MediaTypes) {
  PageTable t(sample_page());
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/assets/index-AbC_12-x.js", "text/javascript"},
      {"/assets/index-AbC_12-x.css", "text/css"},
      {"/assets/sql-wasm-1.wasm", "application/wasm"},
      {"/assets/orvanta-icon-1.png", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/assets/be-vietnam-pro-latin-400-normal-1.woff2", "application/font-woff"},
      {"/assets/be-vietnam-pro-latin-400-normal-1.woff", "application/font-woff"},
      {"/docs", "text/html"},
      {"/caf%C3%A9%20menu.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    auto f = page_serve(t.get(), c.path);
    ASSERT_TRUE(f.has_value()) << c.path;
    EXPECT_EQ(f->mime, c.mime) << c.path;
  }
  // Content decides first: a PNG under another name is still a PNG.
  EXPECT_EQ(page_mime_type("x.js", kPng), "image/png");
  EXPECT_EQ(page_mime_type("noext", "<!DOCTYPE html><html>"), "text/html");
  // With neither a known signature nor an extension, the type falls back to plain bytes.
  EXPECT_EQ(page_mime_type("noext", "\x01\x02"), "application/octet-stream");
}

TEST(PageServe, LargeFilesDecompressWhole) {
  PageTable t(sample_page());
  auto f = page_serve(t.get(), "/big.txt");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->body, big_text(200'000));
}

// A file that can't be unpacked must not be served in part; page_serve carries on to the entry
// page as if the key were absent.
TEST(PageServe, DamagedStreamCountsAsMissing) {
  auto raw = sample_page();
  std::string good = brotli(raw["/docs.html"]);
  std::map<std::string, std::string> broken = {
      {"/docs.html", good.substr(0, good.size() / 2)},  // cut short
      {"/guide/index.html", std::string("\xff\xff\xff\xff garbage")},
  };
  PageTable t(raw, broken);
  EXPECT_EQ(page_serve(t.get(), "/docs")->body, kIndex);
  EXPECT_EQ(page_serve(t.get(), "/guide")->body, kIndex);
  // get unpacks and so fails, while contains looks only at the key. A true contains is therefore
  // no promise that get returns content.
  EXPECT_FALSE(t.get().get("/docs.html").has_value());
  EXPECT_TRUE(t.get().contains("/docs.html"));
}

// The fallback needs the entry page itself. Without it, unknown paths return nothing, but files
// with their own key are still served.
TEST(PageServe, NoEntryPageMeansNotFound) {
  auto raw = sample_page();
  raw.erase("/index.html");
  PageTable t(raw);
  EXPECT_FALSE(page_serve(t.get(), "/").has_value());
  EXPECT_FALSE(page_serve(t.get(), "/route").has_value());
  EXPECT_TRUE(page_serve(t.get(), "/docs").has_value());
  PageTable empty({});
  EXPECT_FALSE(page_serve(empty.get(), "/").has_value());
}

TEST(PageFilesLookup, ExactKeysInByteOrder) {
  PageTable t(sample_page());
  for (const auto& [key, content] : sample_page()) {
    EXPECT_TRUE(t.get().contains(key)) << key;
    auto got = t.get().get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, content) << key;
  }
  // Lookup does no normalising, unlike page_serve. The keys probe both ends of the sorted table:
  // "" and "/" sort before the first entry, "/zzz" after the last, and "/assets" is only a prefix
  // of real keys.
  for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/index.html ", "/assets", "/zzz"})
    EXPECT_FALSE(t.get().contains(key)) << key;
}

TEST(BrotliDecompress, RoundTripsAndRefusesDamage) {
  // 4095, 4096 and 4097 sit just below, at and above one decoder piece, where an off-by-one would
  // lose or repeat a byte.
  for (std::size_t n : {0u, 1u, 4095u, 4096u, 4097u, 100'000u}) {
    std::string raw = big_text(n);
    std::string packed = brotli(raw, 1);
    auto p = reinterpret_cast<const unsigned char*>(packed.data());
    // The size hint must not affect the result: none, exact and wrong hints all give the same
    // bytes. For n = 100000 a hint of 3 is far too small, and for n = 0 it is too large.
    for (std::size_t hint : {std::size_t{0}, n, std::size_t{3}}) {
      auto got = brotli_decompress(p, packed.size(), hint);
      ASSERT_TRUE(got.has_value()) << n << " hint " << hint;
      EXPECT_EQ(*got, raw);
    }
    // Losing just the final byte must be noticed. A one-byte stream is skipped, since cutting it
    // leaves the empty input that is checked after the loop.
    if (packed.size() > 1) {
      EXPECT_FALSE(brotli_decompress(p, packed.size() - 1, n).has_value()) << n;
    }
  }
  EXPECT_FALSE(brotli_decompress(nullptr, 0, 0).has_value());
  const unsigned char junk[] = {0xff, 0xfe, 0xfd, 0xfc, 0x00, 0x01};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk, 10).has_value());
}

}  // namespace
}  // namespace orvanta::shell

namespace orvanta::shell {
namespace {

// The page is edited in place. The upper-case HEAD shows that the tag is matched without regard to
// case and that its spelling is kept.
TEST(PageApiOrigin, GoesRightAfterTheHeadAndOnlyWhenItIsSafe) {
  std::string html = "<!doctype html><html lang=\"en\"><HEAD><title>orvanta</title></head></html>";
  page_add_api_origin(html, "https://api.example.com");
  EXPECT_EQ(html,
            "<!doctype html><html lang=\"en\"><HEAD><meta name=\"orvanta-api-origin\" "
            "content=\"https://api.example.com\"><title>orvanta</title></head></html>");
  // A quote, an apostrophe or an ampersand could end or alter the attribute value, so such an
  // origin leaves the page unchanged instead of being escaped.
  for (std::string bad : {"https://x\"><script>", "http://a'b", "http://a&b"}) {
    std::string page = "<head></head>";
    page_add_api_origin(page, bad);
    EXPECT_EQ(page, "<head></head>") << bad;
  }
  std::string headless = "<p>no head</p>";
  page_add_api_origin(headless, "http://127.0.0.1:8780");
  EXPECT_EQ(headless, "<p>no head</p>");
}

// Returns the first header whose name matches exactly, case included. The placeholder makes a
// comparison with an absent header fail with readable text.
std::string header_of(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "(missing)";
}

TEST(PageSecurityHeaders, StrictPolicyWithTheRunsBackendAndNoFraming) {
  // Frames, images and media of the sessions' loopback servers (any port: sessions open after
  // the page has loaded) and of nowhere else but the page.
  auto browser = page_security_headers("http://127.0.0.1:8780");
  // The whole policy is compared, so any added or reordered directive fails here. connect-src
  // names the one backend port, 8780, while frames, images and media accept any loopback port.
  EXPECT_EQ(header_of(browser, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: http://127.0.0.1:*; "
            "font-src 'self' data:; media-src 'self' blob: http://127.0.0.1:*; connect-src 'self' "
            "http://127.0.0.1:8780; frame-src 'self' http://127.0.0.1:*; object-src 'none'; base-uri 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(header_of(browser, "X-Frame-Options"), "DENY");

  auto window = page_security_headers("https://api.example.com", "orvanta-app:");
  // The optional second argument is an extra connect source, placed before the API origin. The
  // closing semicolon in the search text shows that nothing follows the origin.
  EXPECT_NE(
      header_of(window, "Content-Security-Policy").find("connect-src 'self' orvanta-app: https://api.example.com;"),
      std::string::npos);

  // An origin that could close the directive and open another is left out, never spliced in.
  for (std::string bad : {"http://a; script-src *", "http://a b", "http://a'", "", "http://a\n"}) {
    auto policy = header_of(page_security_headers(bad), "Content-Security-Policy");
    // The semicolon straight after 'self' shows that the origin was dropped whole. This check also
    // needs the header to exist; the next one alone would pass on "(missing)".
    EXPECT_NE(policy.find("connect-src 'self'; frame-src"), std::string::npos) << bad;
    EXPECT_EQ(policy.find("script-src *"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace orvanta::shell
