/*
 * Serves the page's files from a table of brotli streams in memory and builds the headers for its
 * HTML answers. A request path enters page_serve, which tries several candidate names: key_of
 * turns each into a table key, PageFiles::get finds the entry and unpacks it afresh, and
 * page_mime_type picks the type. Nothing unpacked is cached. Adding the backend origin to the HTML
 * and the security headers are separate steps left to the caller.
 */
#include "shell/embedded_page.h"

#include <brotli/decode.h>

#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace orvanta::shell {

// Keeps the pointer and copies no entry, so the table must outlive this object.
PageFiles::PageFiles(const EmbeddedFile* f, std::size_t n) : files(f), count(n) {}

const PageFiles& PageFiles::embedded() {
  static const PageFiles page(kEmbeddedFiles, kEmbeddedFileCount);
  return page;
}

namespace {

// Binary search over the half-open range [lo, hi), comparing bytes, so case counts. With 5 entries
// the first probe is index 2: a smaller key there moves lo to 3, a larger one moves hi to 2. A
// table in another order would make present keys look missing.
const EmbeddedFile* find(const EmbeddedFile* files, std::size_t count, std::string_view key) {
  // The generator writes the table sorted by key.
  std::size_t lo = 0, hi = count;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    std::string_view k = files[mid].key;
    if (k == key) return &files[mid];
    if (k < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

}  // namespace

// Looks at the table only, so it is true even for an entry whose stream get can't unpack.
bool PageFiles::contains(std::string_view key) const { return find(files, count, key) != nullptr; }

// Feeds the decoder pieces of at most 4096 bytes: a 10000-byte stream goes in as 4096, 4096 and
// 1808. The hint only sets the space reserved at first; the output may grow past it.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t hint) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(hint ? hint : size);
  std::size_t offset = 0;
  uint8_t chunk[4096];
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    std::size_t feed = std::min<std::size_t>(4096, size - offset);
    const uint8_t* in = data + offset;
    std::size_t avail_in = feed;
    // One piece of input can fill the chunk many times over, so it is drained until the decoder
    // stops asking for room. Only the filled part, sizeof chunk - avail_out, is appended.
    do {
      uint8_t* next_out = chunk;
      std::size_t avail_out = sizeof chunk;
      r = BrotliDecoderDecompressStream(st, &avail_in, &in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += feed - avail_in;
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
    if (offset >= size) break;  // needs more input, and there is none
  }
  BrotliDecoderDestroyInstance(st);
  // A stream that is cut short or empty leaves the loop still needing input, so it ends here as a
  // failure and its partial output is discarded.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string> PageFiles::get(std::string_view key) const {
  const EmbeddedFile* f = find(files, count, key);
  if (!f) return std::nullopt;
  return brotli_decompress(f->data, f->size, f->original_size);
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Joins the non-empty parts between slashes of either kind, each with a leading "/":
// "assets//app.js" gives "/assets/app.js", and an empty path gives "/". Parts such as ".." stay as
// they are, because the key is only compared with the table.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      key += '/';
      key.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

std::string page_mime_type(std::string_view name, std::string_view content) {
  // Content first, for the formats that say what they are in their first bytes.
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // The length is given because the literal starts with a NUL, which would otherwise end it at
  // once.
  if (content.starts_with(std::string_view("\0asm", 4))) return "application/wasm";
  if (content.starts_with("wOF2") || content.starts_with("wOFF")) return "application/font-woff";
  if (content.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (content.starts_with("GIF8")) return "image/gif";
  if (content.starts_with("\xff\xd8\xff")) return "image/jpeg";
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "wasm") return "application/wasm";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "woff" || ext == "woff2") return "application/font-woff";
  if (ext == "txt") return "text/plain";
  if (ext == "webp") return "image/webp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (content.starts_with("<!DOCTYPE html") || content.starts_with("<!doctype html") || content.starts_with("<html"))
    return "text/html";
  return "application/octet-stream";
}

void page_add_api_origin(std::string& html, std::string_view origin) {
  // An origin holding any of these characters leaves the document unchanged, since it is written
  // unescaped into a quoted attribute.
  for (char c : origin)
    if (c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || static_cast<unsigned char>(c) < 0x20) return;
  std::size_t at = std::string::npos;
  // Finds the first "<head>" in any letter case, without attributes. In "<html><head>" the match
  // is at 6, so the insertion point is 12.
  for (std::size_t i = 0; i + 6 <= html.size(); ++i) {
    if (html[i] != '<') continue;
    std::string tag = html.substr(i, 6);
    for (auto& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tag == "<head>") {
      at = i + 6;
      break;
    }
  }
  if (at == std::string::npos) return;
  html.insert(at, "<meta name=\"orvanta-api-origin\" content=\"" + std::string(origin) + "\">");
}

namespace {

// A source expression may hold none of the policy's separators; an origin or scheme that
// does is left out rather than let it add a directive of its own.
bool csp_source_safe(std::string_view s) {
  // An empty source counts as unusable, which is how an omitted bridge_source adds nothing to
  // connect-src.
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == ';' || c == ',' || c == '\'' || c == '"') return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> page_security_headers(std::string_view api_origin,
                                                                       std::string_view bridge_source) {
  std::string connect = "connect-src 'self'";
  if (csp_source_safe(bridge_source)) (connect += ' ').append(bridge_source);
  if (csp_source_safe(api_origin)) (connect += ' ').append(api_origin);
  // Sessions' loopback servers serve the pages, images and videos that agents show in the session
  // panel. Their ports are picked when a session opens, after the page has loaded, so the policy
  // names the loopback address with any port; the window's frame check admits exactly the ports
  // of the open sessions.
  std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: "
      "http://127.0.0.1:*; font-src 'self' data:; media-src 'self' blob: http://127.0.0.1:*; " +
      connect + "; frame-src 'self' http://127.0.0.1:*; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  return {{"Content-Security-Policy", std::move(policy)}, {"X-Frame-Options", "DENY"}};
}

std::optional<ServedFile> page_serve(const PageFiles& files, std::string_view url_path) {
  std::string_view raw = url_path;
  // Drops one slash, before decoding, so an encoded slash at the end isn't dropped here.
  if (ends_with(raw, "/")) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty())
    path = "index.html";
  else if (path[0] == '/')
    path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For "/settings/" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". An unknown path thus gets the index page, and the result is empty only when
  // that can't be read either.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    std::string key = key_of(c);
    if (auto body = files.get(key)) {
      // The type must be worked out before the body is moved into the result.
      std::string mime = page_mime_type(key, *body);
      return ServedFile{std::move(*body), std::move(mime)};
    }
  }
  return std::nullopt;
}

}  // namespace orvanta::shell
