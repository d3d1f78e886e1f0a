// Runs against the real keyring: scripts/test starts gnome-keyring in a D-Bus session of its own.
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/random.h"

namespace orvanta::platform {
namespace {

TEST(SecretStore, RoundTripInTheRealKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  SecretStore store("app.orvanta.test");
  std::string account = "acct-" + random_hex(6);
  ASSERT_TRUE(store.set(account, "s3cret value")) << store.set(account, "x").error().message;
  auto got = store.get(account);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<std::string>("s3cret value"));
  ASSERT_TRUE(store.set(account, "replaced"));
  EXPECT_EQ(*store.get(account), std::optional<std::string>("replaced"));
  // Another service never sees it.
  EXPECT_EQ(*SecretStore("app.orvanta.other").get(account), std::nullopt);
  ASSERT_TRUE(store.remove(account));
  EXPECT_EQ(*store.get(account), std::nullopt);
  EXPECT_TRUE(store.remove(account));  // nothing to delete is fine
}

TEST(SecretStore, WithoutAKeyringEveryCallFailsWithASentence) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  SecretStore store("app.orvanta.test");
  auto got = store.get("a");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("keyring"), std::string::npos);
  EXPECT_FALSE(store.set("a", "b"));
  EXPECT_FALSE(store.remove("a"));
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
}  // namespace orvanta::platform
