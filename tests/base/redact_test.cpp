// Redaction: secrets and long pieces of them hidden, whatever the secrets look like.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/redact.h"

namespace orvanta {
namespace {

// Rows cover whole secrets, pieces of them, secrets too short to count, overlaps, and secrets that
// look like the mark itself. Touching or overlapping finds differ: two keys side by side give two
// marks, overlapping ones merge into a single mark.
TEST(Redact, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> secrets;
    std::string text;
    std::string out;
  };
  // The key has 24 bytes, and 16 is two thirds of that. "-0123456789abcde" has 16 and is hidden;
  // "sk-test-0123456" has 15 and stays.
  const std::string key = "sk-test-0123456789abcdef";  // pieces of 16 bytes and more are hidden
  const Case cases[] = {
      {"whole key", {key}, "Bad key " + key + ".", "Bad key [redacted]."},
      {"twice, side by side", {key}, key + key, "[redacted][redacted]"},
      {"no secrets", {}, "Bad key " + key + ".", "Bad key " + key + "."},
      {"empty text", {key}, "", ""},
      {"key less its last characters", {key}, "Incorrect key: sk-test-0123456789ab.", "Incorrect key: [redacted]."},
      {"key less its first characters", {key}, "…test-0123456789abcdef", "…[redacted]"},
      {"a piece two thirds of the key", {key}, "x -0123456789abcde y", "x [redacted] y"},
      {"a shorter piece stays", {key}, "prefix sk-test-0123456 stays", "prefix sk-test-0123456 stays"},
      {"a word inside a short secret stays elsewhere",
       {"acc-unfinished"},
       "It stopped before it finished.",
       "It stopped before it finished."},
      {"one letter is no secret", {"d"}, "Incorrect API key provided: d", "Incorrect API key provided: d"},
      {"three letters are no secret", {"key"}, "the key", "the key"},
      {"key inside the mark", {"redacted"}, "was redacted here", "was [redacted] here"},
      {"key inside the mark, mark already there", {"redacted"}, "a [redacted] b", "a [redacted] b"},
      {"the mark itself as key", {"[redacted]"}, "k=[redacted]", "k=[redacted]"},
      {"a piece of the mark as key", {"edac"}, "xedacx [redacted]", "x[redacted]x [redacted]"},
      {"overlapping keys", {"abcdef", "defghi"}, "1 abcdefghi 2", "1 [redacted] 2"},
      {"one key within another", {"abcdefgh", "cdef"}, "abcdefgh cdef", "[redacted] [redacted]"},
      {"overlapping finds of one key", {"aaaa"}, "baaaaaab", "b[redacted]b"},
      {"UTF-8 key", {"clé-secrète"}, "«clé-secrète»", "«[redacted]»"},
      // "abcdefghijkl" and the first byte of "é" match the text, whose "è" shares that byte.
      {"piece never splits a character", {"abcdefghijklé"}, "abcdefghijklèx", "[redacted]x"},
  };
  for (const auto& c : cases) {
    SecretSet set;
    for (const auto& s : c.secrets) set.add(s);
    std::string once = redact(c.text, set);
    EXPECT_EQ(once, c.out) << c.what;
    // Redacting must be stable. With the key "edac", which occurs inside the mark, a plain second
    // search would find it in the marks just written and garble them.
    EXPECT_EQ(redact(once, set), once) << c.what << ": a second pass changes more";
  }
}

TEST(Redact, LongTextWithManySecretsEnds) {
  // Keys that are pieces of the mark, one letter long and overlapping, over a long text made of
  // them: every find is replaced once and nothing is searched again.
  SecretSet set{"red", "edacted]", "[redacted]", "acte", "dacted", "x"};
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "[redacted]edacted]redx";
  std::string want;
  // In each round the mark already there stays, "edacted]" is a secret and becomes a mark, and
  // "redx" stays because "red" and "x" are too short to count.
  for (int i = 0; i < 20000; ++i) want += "[redacted][redacted]redx";
  EXPECT_EQ(redact(text, set), want);
}

TEST(Redact, JsonTextsAtAnyDepthNamesStay) {
  SecretSet set{"sk-live-4f9a2b7c1d"};
  // The list holds only the first 16 of the secret's 18 bytes, enough to be hidden as a piece.
  Json v = {{"message", "Key sk-live-4f9a2b7c1d refused"},
            {"sk-live-4f9a2b7c1d", 1},
            {"list", {"a", "sk-live-4f9a2b7c", 7, nullptr}},
            {"deep", {{"x", {{"y", "sk-live-4f9a2b7c1d"}}}}}};
  redact_json(v, set);
  EXPECT_EQ(v["message"], "Key [redacted] refused");
  // This name equals the secret and is kept: redact_json changes texts held as values, in place,
  // and leaves member names alone.
  EXPECT_TRUE(v.contains("sk-live-4f9a2b7c1d"));
  EXPECT_EQ(v["list"], Json::array({"a", "[redacted]", 7, nullptr}));
  EXPECT_EQ(v["deep"]["x"]["y"], "[redacted]");
}

TEST(SecretSet, CollectsNamedTextsOnceAndNothingShort) {
  SecretSet set;
  // Texts are picked by the name of their member, at any depth. The number under token and the
  // three-letter apiKey give nothing, type and name aren't secret names, and sk-one-123456 turns
  // up under two names but is kept once.
  set.collect(Json{{"type", "api_key"},
                   {"key", "sk-one-123456"},
                   {"nested", {{"access", "acc-abcdef"}, {"refresh", "ref-abcdef"}, {"expires", 123}}},
                   {"list", {{{"token", "tok-abcdef"}}, {{"apiKey", "sk-one-123456"}}}},
                   {"token", 42},
                   {"apiKey", "abc"},
                   {"name", "not-a-secret-at-all"}});
  std::vector<std::string> got = set.secrets();
  // Sorting keeps the test independent of the order in which secrets() lists them.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"acc-abcdef", "ref-abcdef", "sk-one-123456", "tok-abcdef"}));
  SecretSet more{"acc-abcdef", "other-secret"};
  set.merge(more);
  // Four were collected and two are merged in, but acc-abcdef is already there, which makes five.
  EXPECT_EQ(set.secrets().size(), 5u);
}

}  // namespace
}  // namespace orvanta
