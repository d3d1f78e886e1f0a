// The checks of a pasted key and of a custom endpoint's base URL, and the drawing of custom ids.
#include <gtest/gtest.h>

#include "providers/keys.h"

namespace orvanta {
namespace {

// This one sentence answers each refusal below except that of an empty key: control characters,
// broken UTF-8 and too many bytes get it too. The comparison is exact, so the curly apostrophe has
// to match as well.
const std::string kWhiteSpaceSentence = "That doesn’t look like an API key: it has spaces or line breaks in it.";

// Trimming comes before both the empty check and the length check: three spaces ask for a key to
// be pasted, and 4096 letters between spaces still fit. Letters outside ASCII are accepted, so a
// plain ASCII filter would break this.
TEST(ApiKeyCheck, TrimsAndRefusesWhatIsNoKey) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> accepted;  // the checked key, or nothing for a refusal
    std::string refusal = {};
  };
  // The escape and DEL rows split their literals because a hex escape takes in the hex digits that
  // follow it, and the "c" would become part of the number. The NUL row passes its length, 7,
  // since a string built from the bare literal would end at the NUL and hold just "sk-ab", a good
  // key.
  const Case cases[] = {
      {"plain", "sk-abc123", "sk-abc123"},
      {"spaces around", "  sk-abc123 \t\n", "sk-abc123"},
      {"no-break spaces around", "\u00a0sk-1\u3000", "sk-1"},
      {"non-ASCII inside", "clé-ü", "clé-ü"},
      {"empty", "", std::nullopt, "Paste the API key."},
      {"spaces only", "   ", std::nullopt, "Paste the API key."},
      {"ideographic space only", "\u3000", std::nullopt, "Paste the API key."},
      {"space inside", "sk-ab c", std::nullopt, kWhiteSpaceSentence},
      {"tab inside", "sk-ab\tc", std::nullopt, kWhiteSpaceSentence},
      {"line feed inside", "sk-ab\nc", std::nullopt, kWhiteSpaceSentence},
      {"no-break space inside", "sk-ab\u00a0c", std::nullopt, kWhiteSpaceSentence},
      {"narrow no-break space inside", "sk-ab\u202fc", std::nullopt, kWhiteSpaceSentence},
      {"line separator inside", "sk-ab\u2028c", std::nullopt, kWhiteSpaceSentence},
      {"NUL inside", std::string("sk-ab\0c", 7), std::nullopt, kWhiteSpaceSentence},
      {"escape inside",
       "sk-ab\x1b"
       "c",
       std::nullopt, kWhiteSpaceSentence},
      {"DEL inside",
       "sk-ab\x7f"
       "c",
       std::nullopt, kWhiteSpaceSentence},
      {"C1 control inside", "sk-ab\u0085c\u0090", std::nullopt, kWhiteSpaceSentence},
      // No keyring stores text that isn't UTF-8.
      {"not UTF-8", "sk-\xff\xfe", std::nullopt, kWhiteSpaceSentence},
      {"4096 bytes", std::string(4096, 'k'), std::string(4096, 'k')},
      {"4096 bytes after trimming", "  " + std::string(4096, 'k') + "  ", std::string(4096, 'k')},
      {"4097 bytes", std::string(4097, 'k'), std::nullopt, kWhiteSpaceSentence},
      // 1366 three-byte characters: 4098 bytes though far fewer characters.
      {"4098 bytes of CJK",
       [] {
         std::string s;
         // Each round adds 3 bytes, so 1366 rounds give 4098, two over the limit. A check that
         // counted characters would see 1366 and accept.
         for (int i = 0; i < 1366; ++i) s += "\u4e2d";
         return s;
       }(),
       std::nullopt, kWhiteSpaceSentence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = api_key_check(c.key);
    // Both ASSERTs guard the lines after them: a refusal has no value to read and an accepted key
    // has no error. A mismatch ends the whole test, so the later rows don't run.
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.accepted);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_STREQ(got.error().code, "usage");
      EXPECT_EQ(got.error().message, c.refusal);
    }
  }
}

TEST(CustomBaseUrlCheck, HttpsOrThisComputerOverHttp) {
  const std::string refusal = "The base URL must start with https:// (or http:// for a server on this computer).";
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> accepted;  // the kept URL, or nothing for the refusal
  };
  // The scheme and host take 10 bytes, which leaves 2038 for the tail. Together they are 2048
  // bytes, the longest URL accepted; one more "x" is refused.
  const std::string long_tail(2048 - std::string("https://a/").size(), 'x');
  // The rows with "#" or "/" before the "@" hold a localhost that comes after the end of the host,
  // so it must not count as the host. The NUL row passes its length: 24 bytes of URL, the NUL and
  // the "x" make 26.
  const Case cases[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1"},
      {"  https://api.example.com/v1//  ", "https://api.example.com/v1"},
      {"http://localhost:11434/", "http://localhost:11434"},
      {"http://LOCALHOST:8080/v1", "http://LOCALHOST:8080/v1"},
      {"http://127.0.0.2:1234/v1", "http://127.0.0.2:1234/v1"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:8000/v1", "http://[::1]:8000/v1"},
      {"http://[0:0:0:0:0:0:0:1]/v1", "http://[0:0:0:0:0:0:0:1]/v1"},
      {"http://user:pw@localhost:9/v1", "http://user:pw@localhost:9/v1"},
      {"http://localhost?x=1", "http://localhost?x=1"},
      {"http://192.168.1.10:11434", std::nullopt},
      {"http://example.com/v1", std::nullopt},
      {"http://localhost.example.com", std::nullopt},
      {"http://128.0.0.1", std::nullopt},
      {"http://127.1", std::nullopt},
      {"http://[::2]:80", std::nullopt},
      // A bracket left open runs to the end: the host is still ::1.
      {"http://[::1", "http://[::1"},
      // Whatever comes before the last "@" is user information, not the host.
      {"http://localhost@evil.example", std::nullopt},
      {"http://127.0.0.1:80@evil.example/v1", std::nullopt},
      {"http://evil.example#@localhost", std::nullopt},
      {"http://evil.example/@localhost", std::nullopt},
      {"HTTPS://api.example.com", std::nullopt},
      {"Http://localhost", std::nullopt},
      {"ftp://localhost", std::nullopt},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"http://", std::nullopt},
      {"api.example.com", std::nullopt},
      {"", std::nullopt},
      {"https://api.example.com/a b", std::nullopt},
      {"https://api.example.com/a\u00a0b", std::nullopt},
      {"https://api.example.com/\x01", std::nullopt},
      {std::string("https://api.example.com/\0x", 26), std::nullopt},
      {"https://a/" + long_tail, "https://a/" + long_tail},
      {"https://a/" + long_tail + "x", std::nullopt},
      // The length counts after the trailing slashes are gone.
      {"https://a/" + long_tail + "///", "https://a/" + long_tail},
  };
  for (const auto& c : cases) {
    // The cut at 80 bytes keeps the trace of the 2048-byte rows readable.
    SCOPED_TRACE(c.url ? c.url->substr(0, 80) : "null");
    auto got = custom_base_url_check(c.url);
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.accepted);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_STREQ(got.error().code, "usage");
      EXPECT_EQ(got.error().message, refusal);
    }
  }
  // A URL that is absent has a sentence of its own, while the empty string in the table above gets
  // the ordinary refusal.
  auto none = custom_base_url_check(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_STREQ(none.error().code, "usage");
  EXPECT_EQ(none.error().message, "A custom endpoint needs its base URL.");
}

TEST(CustomIdNew, DrawsAgainWhileTheIdIsTaken) {
  Config c;
  for (const char* id : {"custom-0000000a", "custom-0000000b"}) {
    Record r;
    r.id = id;
    c.providers.push_back(r);
  }
  // The first two draws match ids already in the config, so the third is kept. A fourth draw would
  // throw from at(), so drawing once too often fails the test.
  std::vector<std::string> draws = {"0000000a", "0000000b", "0000000c"};
  std::size_t next = 0;
  auto id = custom_id_new(c, [&] { return draws.at(next++); });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "custom-0000000c");

  // The system's own draws: eight lower-case hexadecimal digits.
  auto real = custom_id_new(c);
  ASSERT_TRUE(real.has_value());
  // 7 characters of prefix and 8 digits make 15. The search for a stray character starts at 7
  // because the prefix has letters outside "a" to "f".
  ASSERT_EQ(real->size(), 15u);
  EXPECT_EQ(real->substr(0, 7), "custom-");
  EXPECT_EQ(real->find_first_not_of("0123456789abcdef", 7), std::string::npos);

  // A source that only ever gives taken ids ends with an error, not a loop without end.
  auto stuck = custom_id_new(c, [] { return std::string("0000000a"); });
  ASSERT_FALSE(stuck.has_value());
  // The code is "internal" and not "usage", as the caller's input has no part in this failure.
  EXPECT_STREQ(stuck.error().code, "internal");
}

}  // namespace
}  // namespace orvanta
