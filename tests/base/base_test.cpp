// The small pieces of the base library: random text, the clock, text rules, ports and origins,
// comparison of secrets.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "base/base64.h"
#include "base/clock.h"
#include "base/compare.h"
#include "base/origin.h"
#include "base/random.h"
#include "base/text.h"

namespace orvanta {
namespace {

TEST(Base64, PaddedStandardAlphabetAppendedInPlace) {
  // in is a std::string so that the case with a zero byte keeps its full length of four. For "f",
  // 0x66 splits into the six-bit values 25 and 32, giving "Zg", and "==" fills the group. The
  // bytes fb ff yield 62 and 63, the two places where the standard and URL alphabets differ.
  struct Case {
    std::string in;
    const char* out;
  };
  for (const auto& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foobar", "Zm9vYmFy"},
        Case{std::string("\xff\xfe\x00\x80", 4), "//4AgA=="}, Case{"\xfb\xff", "+/8="}})
    EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
  // The text already in the buffer must survive, and the encoding goes directly behind it.
  std::string out = "{\"data\":\"";
  base64_append(out, "hi!");
  EXPECT_EQ(out, "{\"data\":\"aGkh");
}

TEST(Base64, EveryTwelveBitsEncodesAsTheDecoderReadsThem) {
  // Each 12-bit value in both halves of a 3-byte group, then tails of one and two bytes.
  std::string bytes;
  for (std::uint32_t n = 0; n < 4096; ++n) {
    // The upper half counts up while the lower half counts down, so both halves run through all
    // 4096 values. For n = 1, v is 0x001ffe, stored as the bytes 00 1f fe.
    std::uint32_t v = n << 12 | (4095 - n);
    bytes += static_cast<char>(v >> 16);
    bytes += static_cast<char>(v >> 8 & 0xff);
    bytes += static_cast<char>(v & 0xff);
  }
  // bytes holds 12288 bytes, a multiple of three, so the tail alone decides the padding: none,
  // "==" or "=".
  for (std::size_t tail = 0; tail < 3; ++tail) {
    std::string in = bytes + std::string(tail, '\xa5');
    std::string text = base64_encode(in);
    // The division rounds up to whole groups: 12289 bytes need 4097 groups, which is 16388
    // characters.
    EXPECT_EQ(text.size(), (in.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text), in) << tail;
  }
}

TEST(Base64, DecodesOnlyStrictPaddedText) {
  // The empty string is valid input: it must decode to an empty value, not to nullopt.
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foobar"),
                            std::string("\xff\xfe\x00\x80", 4), std::string("\xfb\xff")})
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << base64_encode(bytes);
  // Covers missing, surplus and misplaced padding, white space, and characters outside the
  // standard alphabet. The entries that begin with the sound group "Zm9v" catch a decoder that
  // checks only the first group.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9", "-_8=", "=Zg=", "Zg=a",
                          "Zm9v====", "Zm9vZ!9vZm9v", "Zm9vZg!=", "Zm9v!g==", "Zm9vZm=v", "Zm9v\x80m9v"})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(RandomHex, LengthAndAlphabet) {
  EXPECT_EQ(random_hex(0), "");
  // n counts random bytes, and each byte becomes two digits, hence the size of 2 * n.
  for (std::size_t n : {1u, 4u, 6u, 16u, 24u, 1000u}) {
    std::string s = random_hex(n);
    ASSERT_EQ(s.size(), 2 * n);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  }
  // 128 random bits twice in a row being equal would mean the source isn't random.
  EXPECT_NE(random_hex(16), random_hex(16));
  // Every digit shows up over enough output (the high nibble isn't lost, say).
  std::string many = random_hex(4096);
  // The set keeps one copy of each digit. With 8192 digits drawn, one of the sixteen missing by
  // chance is practically impossible.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 16u);
}

TEST(UnixMs, ConversionRoundsDownAndClampsAtTheEpoch) {
  struct Case {
    // Nanoseconds are signed but milliseconds are not, so times before 1970 have to become 0; a
    // bare cast would turn them into huge values. Fractions are cut off, not rounded: 1'999'999 ns
    // is still 1 ms.
    std::int64_t ns;
    std::uint64_t ms;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), 0},
      {-1'000'000'000, 0},
      {-1, 0},
      {0, 0},
      {1, 0},
      {999'999, 0},
      {1'000'000, 1},
      {1'999'999, 1},
      {1'700'000'000'123'999'999, 1'700'000'000'123},
      {std::numeric_limits<std::int64_t>::max(), 9'223'372'036'854},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_ms_from_ns(c.ns), c.ms) << c.ns;
}

TEST(UnixMs, NowIsTheWallClockInMilliseconds) {
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The reading is taken between two others that are also cut to whole milliseconds. All three may
  // be equal, so the bounds include equality.
  auto now = unix_now_ms();
  auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

TEST(UnixMs, IsoTimeIsUtcWithMilliseconds) {
  EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_time(1735787045678), "2025-01-02T03:04:05.678Z");
  // 2000 is a leap year although it is a century year, and one millisecond must be padded to
  // "001".
  EXPECT_EQ(iso_time(951782400001), "2000-02-29T00:00:00.001Z");
}

TEST(PercentEncode, OnlyUnreservedBytesStay) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  // A space becomes "%20" rather than "+", and the slash is escaped too, so a whole name fits in
  // one path segment.
  EXPECT_EQ(percent_encode("models/gemini 2:x?"), "models%2Fgemini%202%3Ax%3F");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_decode(percent_encode("a b/ü&=")), "a b/ü&=");
  // "&" and "=" inside a value are escaped, which keeps them apart from the separators between
  // pairs and between name and value.
  EXPECT_EQ(form_encode({{"redirect_uri", "http://127.0.0.1:5/cb?x=1&y"}, {"scope", "a b"}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb%3Fx%3D1%26y&scope=a%20b");
  // A repeated name keeps its first value, "+" becomes a space, and "%2B" stays a plus. The empty
  // piece between the two "&" adds no entry; otherwise it would take the empty name first and hide
  // "v".
  auto d = form_decode("code=a%2Bb&state=x+y&code=second&empty=&flag&&=v");
  EXPECT_EQ(d["code"], "a+b");
  EXPECT_EQ(d["state"], "x y");
  EXPECT_EQ(d["empty"], "");
  EXPECT_EQ(d["flag"], "");
  EXPECT_EQ(d[""], "v");
}

TEST(SanitizeText, ControlCharacters) {
  struct Case {
    std::string in;
    // When false, tab, carriage return and newline each become one space, so "\r\n" gives two.
    // When true, only the newline is kept and the carriage return still turns into a space. Other
    // controls are removed either way; for an escape sequence that means the ESC byte alone, and
    // "[31m" stays as plain text.
    bool keep_newlines;
    std::string out;
  } cases[] = {
      {"a\tb\r\nc", false, "a b  c"},
      {"a\tb\r\nc", true, "a b \nc"},
      {"x\x07y", true, "xy"},
      {std::string("a\0b", 3), false, "ab"},
      {"a\x1b[31mred", false, "a[31mred"},
      {"del\x7f!", false, "del!"},
      {"nel\xc2\x85!", false, "nel!"},                                  // U+0085
      {"c1\xc2\x80\xc2\x9f!", false, "c1!"},                            // U+0080, U+009F
      {"nbsp\xc2\xa0!", false, "nbsp\xc2\xa0!"},                        // U+00A0 is not a control
      {"caf\xc3\xa9 \xe2\x80\x8b", false, "caf\xc3\xa9 \xe2\x80\x8b"},  // é, U+200B kept
      {"\xe2\x80\xa8\xe2\x80\xae", false, "\xe2\x80\xa8\xe2\x80\xae"},  // separators, bidi kept
      {"  two  spaces  ", false, "  two  spaces  "},                    // no trimming, no collapsing
      {"\n\n", false, "  "},
      {"\n\n", true, "\n\n"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    std::string got = sanitize_text(c.in, c.keep_newlines);
    EXPECT_EQ(got, c.out) << "input: " << c.in;
    // A character is kept, dropped or replaced by a single byte, so the result can't outgrow the
    // input.
    EXPECT_LE(got.size(), c.in.size());
  }
}

// The same controls sanitize_text takes out: what a file name or pattern may never hold.
TEST(HasControlChar, C0DelAndC1) {
  struct Case {
    std::string in;
    // Tab and newline count as controls here. C1 controls are two bytes in UTF-8, c2 80 to c2 9f,
    // so the byte after c2 decides: c2 a0 lies just past the range.
    bool control;
  } cases[] = {
      {"plain/path.md", false},
      {"", false},
      {std::string("config\0", 7), true},
      {std::string("\0", 1), true},
      {"a\tb", true},
      {"a\nb", true},
      {"esc\x1b", true},
      {"del\x7f", true},
      {"nel\xc2\x85", true},                // U+0085
      {"c1\xc2\x9f", true},                 // U+009F
      {"nbsp\xc2\xa0", false},              // U+00A0 is not a control
      {"caf\xc3\xa9 \xe2\x80\x8b", false},  // é, U+200B
      {"stray\xc2", false},                 // a lone lead byte is no control
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_control_char(c.in), c.control) << "input: " << c.in;
}

TEST(ApiOriginParse, Accepted) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" HTTP://LocalHost:8443/api?x=1 ", "http://localhost:8443"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"https://[::1]", "https://[::1]"},
      {"HtTpS://Example.COM#frag", "https://example.com"},
      {"http://127.0.0.1:8780", "http://127.0.0.1:8780"},
      {"http://a-b.c:1", "http://a-b.c:1"},
      {"http://host:65535/", "http://host:65535"},
      {"https://api.example.com/v1/", "https://api.example.com"},
      {"http://h?q", "http://h"},
      {"\xc2\xa0\xe2\x80\x83http://h\xe3\x80\x80", "http://h"},  // Unicode white space trimmed
      {"\thttp://[FE80::A]:80\n", "http://[fe80::a]:80"},
  };
  for (const auto& c : cases) {
    auto got = api_origin_parse(c.in);
    // This has to be an ASSERT, because the next check dereferences the optional.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(ApiOriginParse, Refused) {
  // Refused are schemes other than http and https, an empty host, user information, a colon
  // without a port, ports outside 1 to 65535, IPv6 zone ids, and host names with underscores,
  // spaces, backslashes or non-ASCII letters.
  const char* cases[] = {
      "ftp://localhost",
      "localhost:8080",
      "http:/localhost",
      "https://",
      "https:///path",
      "https://localhost:",
      "https://localhost:123456",
      "https://localhost:99999",  // past the last port
      "https://localhost:65536",
      "https://localhost:0",
      "https://localhost:8x",
      "https://localhost:-1",
      "https://user:pw@localhost",
      "https://user@localhost",
      "https://[]",
      "https://[::1]x",
      "https://[::1]:",
      "https://[::1]:70000",
      "https://[::1",
      "https://[fe80::1%25eth0]",
      "https://[g::1]",
      "https://local_host",
      "https://local host",
      "https://caf\xc3\xa9.com",
      "https://a\\b",
      "mailto://x",
      "httpx://x",
      "",
      "   ",
  };
  for (const char* c : cases) EXPECT_FALSE(api_origin_parse(c).has_value()) << c;
}

TEST(PortParse, Table) {
  struct Case {
    const char* text;
    bool allow_zero;
    // nullopt means refused. allow_zero changes the outcome only for texts whose value is zero.
    // The limit of five digits applies to the text, not the value: "00080" is 80, while "000080"
    // is refused. Signs, spaces and digits of other scripts are refused as well.
    std::optional<unsigned> want;
  } cases[] = {
      {"1", false, 1u},
      {"65535", false, 65535u},
      {"8780", false, 8780u},
      {"0", false, std::nullopt},
      {"0", true, 0u},
      {"65536", false, std::nullopt},
      {"", false, std::nullopt},
      {"123456", true, std::nullopt},
      {"+80", false, std::nullopt},
      {"+1", true, std::nullopt},
      {"-1", true, std::nullopt},
      {"-0", true, std::nullopt},
      {" 80", false, std::nullopt},
      {" 1", true, std::nullopt},
      {"1 ", true, std::nullopt},
      {"80a", false, std::nullopt},
      {"99999", true, std::nullopt},
      {"0x10", true, std::nullopt},
      {"1e3", true, std::nullopt},
      {"\xd9\xa3", true, std::nullopt},  // ARABIC-INDIC DIGIT THREE
      // Leading zeros are digits like any other, within the five.
      {"08", false, 8u},
      {"00080", false, 80u},
      {"00000", true, 0u},
      {"00000", false, std::nullopt},
      {"000080", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(port_parse(c.text, c.allow_zero), c.want) << c.text;
}

TEST(Utf8, ValidAndLossyAgree) {
  struct Case {
    std::string in;
    // A sequence that is a correct start but cut short gets one replacement character for all its
    // bytes. Bytes that can't belong to any valid sequence get one each, so the three bytes of a
    // surrogate give three.
    std::string lossy;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // a surrogate
      {"\xe2\x82", "\xef\xbf\xbd"},                                              // cut short: one replacement
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    // Text is valid exactly when the lossy form leaves it unchanged, which ties the two functions
    // to the same rules.
    EXPECT_EQ(utf8_valid(c.in), c.in == c.lossy) << c.in;
    EXPECT_TRUE(utf8_valid(utf8_lossy(c.in)));
  }
}

TEST(ConstantTimeEqual, SameBytesOnly) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  // The explicit lengths make the views reach past the zero byte. A comparison that stopped there
  // would see "a" twice and call them equal.
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace orvanta
