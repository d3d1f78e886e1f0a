// The digests and encodings every program shares: SHA-256, URL-safe Base64 and percent-decoding
// in its three forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"

namespace orvanta {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string in;
    // The 56-byte input matters because its padding and length field no longer fit in the same
    // 64-byte block. The million letters run through many blocks, and the single zero byte must
    // not hash like the empty string.
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& c : cases) {
    auto hex = sha256_hex(c.in);
    // ASSERT stops the test before the result is dereferenced, and the error's message explains
    // the failure.
    ASSERT_TRUE(hex) << hex.error().message;
    EXPECT_EQ(*hex, c.hex) << c.in.substr(0, 60);
    auto raw = sha256(c.in);
    ASSERT_TRUE(raw) << raw.error().message;
    ASSERT_EQ(raw->size(), 32u);
    std::string again;
    // Spells the raw digest out by hand so that sha256 and sha256_hex are checked against the same
    // expected text. Each byte gives its high half first: 0xba becomes "b", then "a". Reading it
    // as unsigned keeps both indexes within 0 to 15.
    for (unsigned char b : *raw) {
      again.push_back("0123456789abcdef"[b >> 4]);
      again.push_back("0123456789abcdef"[b & 15]);
    }
    EXPECT_EQ(again, c.hex);
  }
}

TEST(Base64Url, EncodesWithTheUrlAlphabetAndNoPadding) {
  struct Case {
    std::string in;
    // The same bits as in standard Base64, with "-" and "_" in place of "+" and "/" and no "=" at
    // the end: fb ff is "-_8" here and "+/8=" there.
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {std::string("\xff\xfe\x00\x80", 4), "__4AgA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.in), c.out) << c.out;
    EXPECT_EQ(base64url_decode(c.out), c.in) << c.out;
  }
  // RFC 7636's example: the S256 challenge of a verifier.
  auto digest = sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  ASSERT_TRUE(digest);
  // The challenge encodes the 32 raw digest bytes, not their hexadecimal text.
  EXPECT_EQ(base64url_encode(*digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64Url, RoundTripsEveryLengthAndByte) {
  // Going from 0 to 66 meets every remainder by three many times, including the empty text.
  for (std::size_t n = 0; n <= 66; ++n) {
    std::string bytes(n, '\0');
    random_fill(reinterpret_cast<std::uint8_t*>(bytes.data()), n);
    std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
    EXPECT_EQ(base64url_decode(text), bytes) << text;
  }
  std::string all;
  // Random bytes can't promise that each value turns up, so all 256 are also tried in order.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(base64url_decode(base64url_encode(all)), all);
}

TEST(Base64Url, RefusesOtherCharactersAndDropsAPartialByte) {
  // Padding and the standard alphabet's "+" and "/" are refused along with white space and
  // non-ASCII bytes, so standard Base64 text can't simply be passed in.
  for (const char* bad : {"Zg==", "Zm8=", "Zm+v", "Zm/v", "Zm 9", "Zm9v\n", "Zm9v.", "Z\xc3\xa9"})
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  // Six bits past the last whole byte carry nothing, and are dropped.
  EXPECT_EQ(base64url_decode("Zm9vY"), "foo");
  // One character holds six bits, too few for a byte, so the result is an empty value and not a
  // refusal. Different texts can therefore decode to the same bytes, as "Zm9v" and "Zm9vY" do.
  EXPECT_EQ(base64url_decode("Z"), "");
}

TEST(PercentDecode, LenientLossyAndStrictForms) {
  using Opt = std::optional<std::string>;
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string in;
    // The lenient form returns the raw bytes, which need not be valid UTF-8. Decoding happens
    // once, so "%2525" gives "%25". After a "%" that stays, reading goes on at the next character:
    // "%%41" gives "%A".
    std::string lenient;
    // Like the lenient result, but with bytes that aren't UTF-8 replaced by U+FFFD.
    std::string lossy;
    // nullopt when an escape is malformed or the decoded bytes aren't valid UTF-8.
    Opt strict;       // a path segment
    Opt strict_form;  // a query or form field
  } cases[] = {
      {"", "", "", "", ""},
      {"%41%42c", "ABc", "ABc", "ABc", "ABc"},
      {"a%20b", "a b", "a b", "a b", "a b"},
      {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%2525", "%25", "%25", "%25", "%25"},
      {"%00", std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0')},
      // "+" is a space only in a form field, and only as sent: an escaped one stays a plus.
      {"a+b", "a+b", "a+b", "a+b", "a b"},
      {"%2B+", "++", "++", "++", "+ "},
      // A "%" without two hexadecimal digits stays, or refuses the whole text.
      {"%", "%", "%", std::nullopt, std::nullopt},
      {"%4", "%4", "%4", std::nullopt, std::nullopt},
      {"a%", "a%", "a%", std::nullopt, std::nullopt},
      {"%41%", "A%", "A%", std::nullopt, std::nullopt},
      {"%zz%4g", "%zz%4g", "%zz%4g", std::nullopt, std::nullopt},
      {"%%41", "%A", "%A", std::nullopt, std::nullopt},
      // Bytes that aren't UTF-8, escaped or not: replaced, or refused.
      {"%FF", "\xff", fffd, std::nullopt, std::nullopt},
      {"\xff", "\xff", fffd, std::nullopt, std::nullopt},
      {"x%C0%AFy", "x\xc0\xafy", "x" + fffd + fffd + "y", std::nullopt, std::nullopt},
      {"%ED%A0%80", "\xed\xa0\x80", fffd + fffd + fffd, std::nullopt, std::nullopt},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.lenient) << c.in;
    EXPECT_EQ(percent_decode_lossy(c.in), c.lossy) << c.in;
    EXPECT_EQ(percent_decode_strict(c.in), c.strict) << c.in;
    // The second argument selects the form-field rule, in which a bare "+" becomes a space.
    EXPECT_EQ(percent_decode_strict(c.in, true), c.strict_form) << c.in;
  }
  // percent_encode escapes "%" and "+" themselves, so its output always satisfies the strict form:
  // "100%" travels as "100%25" and comes back whole.
  for (const char* text : {"caf\xc3\xa9 & co/?#", "100%", "a+b=c"})
    EXPECT_EQ(percent_decode_strict(percent_encode(text)), text) << text;
}

}  // namespace
}  // namespace orvanta
