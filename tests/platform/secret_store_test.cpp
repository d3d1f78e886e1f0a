// Runs against the real keyring: scripts/test starts gnome-keyring in a D-Bus session of its own.
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "base/random.h"

namespace orvanta::platform {
namespace {

TEST(SecretStore, RoundTripInTheRealKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  SecretStore store("app.orvanta.test");
  // The keyring outlives the process, so a fixed name could meet an item left by an aborted run;
  // the random part gives each run an account of its own.
  std::string account = "acct-" + random_hex(6);
  // The streamed part is evaluated only when the assertion fails, so on the passing path the
  // second set doesn't run and can't overwrite the value read next.
  ASSERT_TRUE(store.set(account, "s3cret value")) << store.set(account, "x").error().message;
  auto got = store.get(account);
  // A result has two layers: the outer one says whether the keyring answered, the optional inside
  // it whether the account has a secret. A missing account is therefore a successful read of
  // nullopt.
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

TEST(SecretStore, SeveralReadTogetherComeBackInTheOrderAsked) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  SecretStore store("app.orvanta.test");
  std::string a = "acct-" + random_hex(6), b = "acct-" + random_hex(6), none = "acct-" + random_hex(6);
  ASSERT_TRUE(store.set(a, "first"));
  ASSERT_TRUE(store.set(b, "second"));
  // The request puts the later account first, a missing one in the middle and a repeat at the end,
  // so sorting, dropping the gap or merging duplicates would each give something other than want.
  auto got = store.get_many({b, none, a, b});
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::optional<std::string>> want = {"second", std::nullopt, "first", "second"};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(store.get_many({})->size(), 0u);
  // One account the keyring can't take fails them all before any is asked.
  EXPECT_FALSE(store.get_many({a, std::string(SecretStore::kMaxAccountBytes + 1, 'x')}));
  ASSERT_TRUE(store.remove(a));
  ASSERT_TRUE(store.remove(b));
}

TEST(SecretStore, AReadSeesWhatAnotherWriterChangedSinceTheLast) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  // Two stores of one service, each remembering where the items were: one reads, the other
  // changes the keyring behind its back.
  SecretStore reader("app.orvanta.test"), writer("app.orvanta.test");
  // b isn't changed by the steps; it shows that a change to a leaves its neighbour's value and
  // place alone.
  std::string a = "acct-" + random_hex(6), b = "acct-" + random_hex(6);
  ASSERT_TRUE(writer.set(a, "first"));
  ASSERT_TRUE(writer.set(b, "other"));
  using Got = std::vector<std::optional<std::string>>;
  // This first read comes before the changes, so the later reads start from a reader that has
  // already found both items.
  EXPECT_EQ(*reader.get_many({a, b}), (Got{"first", "other"}));
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> a_reads;
  };
  // The order matters: removing needs the item the first step left, and storing again covers an
  // account that was there, then gone.
  const Step steps[] = {
      {"replaced", [&] { ASSERT_TRUE(writer.set(a, "second")); }, "second"},
      {"removed", [&] { ASSERT_TRUE(writer.remove(a)); }, std::nullopt},
      {"stored again", [&] { ASSERT_TRUE(writer.set(a, "third")); }, "third"},
  };
  for (const auto& step : steps) {
    step.change();
    auto got = reader.get_many({a, b});
    ASSERT_TRUE(got) << step.what << ": " << got.error().message;
    EXPECT_EQ(*got, (Got{step.a_reads, "other"})) << step.what;
    EXPECT_EQ(*reader.get(a), step.a_reads) << step.what << ", read alone";
  }
  ASSERT_TRUE(writer.remove(a));
  ASSERT_TRUE(writer.remove(b));
}

TEST(SecretStore, LimitsAreCheckedBeforeTheKeyringIsAsked) {
  // These fail the same with or without a keyring: nothing reaches it.
  SecretStore store("app.orvanta.test");
  std::string account = "acct-" + random_hex(6);
  // 513 bytes is the longest account taken and 514 the first refused.
  const std::string account_513(513, 'a'), account_514(514, 'a');
  // 16382 letters plus the two-byte character make 16384 bytes but 16383 characters. secret_over
  // is then 16385 bytes and 16384 characters, so a limit counted in characters would let it
  // through.
  std::string secret_16k(16 * 1024 - 2, 'k');
  secret_16k += "\xC3\xA9";  // exactly 16 KiB of UTF-8, the last character two bytes
  const std::string secret_over = secret_16k + "x";

  // names is text the error must contain. The strings with a zero byte get their length spelled
  // out (3, and 6 + 1 + 5 = 12), because a plain literal would be cut at the zero.
  struct Case {
    std::string account, secret, names;
  } refused[] = {
      {account_514, "s", "513 bytes"},          {account, secret_over, "16 KiB"},
      {std::string("a\0b", 3), "s", "account"}, {account, std::string("before\0after", 12), "secret"},
      {account, "\xFF\xFE", "secret"},
  };
  for (const auto& c : refused) {
    auto set = store.set(c.account, c.secret);
    ASSERT_FALSE(set) << c.names;
    EXPECT_NE(set.error().message.find(c.names), std::string::npos) << set.error().message;
    EXPECT_NE(set.error().message.find("system keyring"), std::string::npos) << set.error().message;
  }
  auto removed = store.remove(account_514);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().message.find("513 bytes"), std::string::npos);
  auto got = store.get(account_514);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("513 bytes"), std::string::npos);

  // A plain return, not a skip: the checks above have already run and count on a machine without a
  // session.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  // At the limits everything is kept whole; an oversized write leaves the earlier secret.
  ASSERT_TRUE(store.set(account_513, "short")) << store.set(account_513, "short").error().message;
  EXPECT_EQ(*store.get(account_513), std::optional<std::string>("short"));
  ASSERT_TRUE(store.remove(account_513));
  ASSERT_TRUE(store.set(account, secret_16k));
  EXPECT_EQ(*store.get(account), std::optional<std::string>(secret_16k));
  EXPECT_FALSE(store.set(account, secret_over));
  EXPECT_EQ(*store.get(account), std::optional<std::string>(secret_16k));
  const std::string wide = "ключ-🔑-é";
  ASSERT_TRUE(store.set(account, wide));
  EXPECT_EQ(*store.get(account), std::optional<std::string>(wide));
  ASSERT_TRUE(store.remove(account));
}

TEST(SecretStore, WithoutAKeyringEveryCallFailsWithASentence) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because the pointer from getenv may no longer be valid once the
  // environment is changed.
  std::string keep = saved ? saved : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  SecretStore store("app.orvanta.test");
  auto got = store.get("a");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("keyring"), std::string::npos);
  EXPECT_FALSE(store.set("a", "b"));
  EXPECT_FALSE(store.remove("a"));
  // Later tests in the same process need the variable back; if it was unset at the start, it stays
  // unset.
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
}  // namespace orvanta::platform
