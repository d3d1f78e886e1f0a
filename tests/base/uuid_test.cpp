// Version-4 UUIDs: what new ones look like, and which texts read as one; name-based version-5
// UUIDs against known values.
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvanta {
namespace {

// An empty string passes as well, because nothing in it is outside the set, so the caller checks
// the digit count on its own. Capital A to F fail.
bool lower_hex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(Uuid, NewUuidsAreVersionFourWithTheVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = new_uuid();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_TRUE(is_uuid_text(u)) << u;
    EXPECT_EQ(u[14], '4') << u;
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
    // fourth and holds the variant. Its top two bits are 10, which leaves just 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    std::string digits = u;
    std::erase(digits, '-');
    EXPECT_TRUE(lower_hex(digits)) << u;
    EXPECT_EQ(digits.size(), 32u);
    seen.insert(u);
  }
  // The set drops repeats, so one duplicate among the 200 would leave 199.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, TextForm) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The moved dash, the g, the brace and the newline rows are all 36 characters long, so a length
  // check alone would let them through. The all-zero row passes, so version and variant are not
  // part of the text form.
  const Case cases[] = {
      {"0b6e2c8a-5f1d-4c3e-9a7b-1d2e3f405162", true},   {"0B6E2C8A-5F1D-4C3E-9A7B-1D2E3F405162", true},
      {"00000000-0000-0000-0000-000000000000", true},   {"0b6e2c8a-5f1d-4c3e-9a7b-1d2e3f40516", false},  // 35
      {"0b6e2c8a-5f1d-4c3e-9a7b-1d2e3f4051623", false},                                                  // 37
      {"0b6e2c8a5f1d-4c3e-9a7b-1d2e3f4051623", false},                                                   // dash moved
      {"0b6e2c8a-5f1d-4c3e-9a7g-1d2e3f405162", false},  {"{b6e2c8a-5f1d-4c3e-9a7b-1d2e3f405162", false},
      {"0b6e2c8a-5f1d-4c3e-9a7b-1d2e3f40516\n", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.ok) << c.text;
}

TEST(Uuid, NameBasedVersionFive) {
  const std::string dns = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string url = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
  struct Case {
    std::string ns, name, uuid;
  };
  // The capital namespace gives the same UUID as the small one, since its bytes are hashed and not
  // its spelling. An empty name is valid.
  const Case cases[] = {
      {dns, "www.example.com", "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
      {dns, "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {url, "", "1b4db7eb-4057-5ddf-91e0-36dec72071f5"},
      {url, "h\xc3\xa9llo/\xc3\xbc", "4316d3bc-489f-5385-a225-985e5204a684"},
  };
  for (const auto& c : cases) {
    auto u = uuid_v5(c.ns, c.name);
    ASSERT_TRUE(u.has_value()) << c.name;
    EXPECT_EQ(*u, c.uuid) << c.name;
  }
  for (std::string bad : {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810-9dad-11d1-80b4-00c04fd430cg"}) {
    auto u = uuid_v5(bad, "x");
    ASSERT_FALSE(u.has_value()) << bad;
    EXPECT_STREQ(u.error().code, "invalid_input");
  }
}

}  // namespace
}  // namespace orvanta
