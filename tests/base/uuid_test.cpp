// Version-4 UUIDs: what new ones look like, and which texts read as one.
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvanta {
namespace {

bool lower_hex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(Uuid, NewUuidsAreVersionFourWithTheVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = new_uuid();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_TRUE(is_uuid_text(u)) << u;
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    std::string digits = u;
    std::erase(digits, '-');
    EXPECT_TRUE(lower_hex(digits)) << u;
    EXPECT_EQ(digits.size(), 32u);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, TextForm) {
  struct Case {
    std::string text;
    bool ok;
  };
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

}  // namespace
}  // namespace orvanta
