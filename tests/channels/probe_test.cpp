// What the page learns of the tokens held here, and forgetting them.
#include "channels/probe.h"

#include <gtest/gtest.h>

#include "channels_fixture.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

using Probe = testing::ChannelsTest;

// Covers channels_probe, which gives each asked id a status of ok, refused, missing or
// unavailable, and channels_forget, which deletes entries along with their refused marks. A
// connection can be asked for with a provider, as built here, and then a stored record of another
// provider counts as missing. Both functions check ids and limits the same way, but they differ
// without a keyring: the probe still answers, while forgetting fails. The tests store through the
// fixture and read the effect back with another probe.
ConnRef ref(std::string id, std::optional<std::string> provider = std::nullopt) {
  return ConnRef{std::move(id), std::move(provider)};
}

TEST_F(Probe, StatusPerConnectionAndDestination) {
  put_connection("yt", connection("youtube", 3600000));
  // Past its expiry, a token is refused if it can't be renewed, and ok if it has a refresh token
  // as the next record does.
  put_connection("expired", connection("facebook", -60000));
  put_connection("expired-renewable", connection("facebook", -60000, "refresh-1"));
  Connection refused = connection("facebook", std::nullopt);
  put_connection("refused", refused);
  channels_entry_refuse(*store, user, "refused", refused.stored_at);
  // This destination belongs to the refused connection and is still ok: a destination's status
  // doesn't follow its connection's.
  put_destination("d1", Destination{1, "facebook", "refused", "page-token", unix_now_ms()});

  // The stored "yt" is a youtube record, so asking for it as facebook finds nothing. "yt2" has no
  // record, with or without a provider.
  auto got = channels_probe(*store, user,
                            {ref("yt"), ref("yt", "facebook"), ref("expired"), ref("expired-renewable"), ref("refused"),
                             ref("never"), ref("dup", "x"), ref("yt2"), ref("yt2", "youtube")},
                            {"d1", "d-never", "d1"});
  ASSERT_TRUE(got) << got.error().message;
  // "yt" is listed twice: the last entry's status stands.
  EXPECT_EQ(got->dump(), Json({{"connections",
                                {{"dup", "missing"},
                                 {"expired", "refused"},
                                 {"expired-renewable", "ok"},
                                 {"never", "missing"},
                                 {"refused", "refused"},
                                 {"yt", "missing"},
                                 {"yt2", "missing"}}},
                               {"destinations", {{"d-never", "missing"}, {"d1", "ok"}}}})
                             .dump());
}

TEST_F(Probe, LimitsAndIds) {
  // Exactly 200 ids pass. They are all different, so the reply must hold 200 keys; the one added
  // afterwards goes over the limit.
  std::vector<ConnRef> many;
  for (int i = 0; i < 200; ++i) many.push_back(ref("c" + std::to_string(i)));
  auto answered = channels_probe(*store, user, many, {});
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)["connections"].size(), 200u);
  many.push_back(ref("c200"));
  struct Case {
    std::string user;
    std::vector<ConnRef> connections;
    std::vector<std::string> destinations;
    std::string message;
  };
  // The destination limit counts repeats too. A connection id becomes part of the refresh path,
  // where a slash would change the target.
  const Case cases[] = {
      {user, many, {}, "At most 200 connection in one call."},
      {user, {}, std::vector<std::string>(201, "d"), "At most 200 destination in one call."},
      {"a b", {}, {}, "Not a user id."},
      {user, {ref("c/1")}, {}, "Not a connection id."},
      {user, {}, {".."}, "Not a destination id."},
  };
  // Both functions must refuse with the same words, so forgetting can't start on a list that a
  // probe would reject.
  for (const auto& c : cases) {
    auto probed = channels_probe(*store, c.user, c.connections, c.destinations);
    ASSERT_FALSE(probed) << c.message;
    EXPECT_STREQ(probed.error().code, "channels_invalid_request");
    EXPECT_EQ(probed.error().message, c.message);
    auto forgot = channels_forget(*store, c.user, c.connections, c.destinations);
    ASSERT_FALSE(forgot) << c.message;
    EXPECT_EQ(forgot.error().message, c.message);
  }
}

// The probe succeeds and says so per id, whatever provider was named. Forgetting has to fail
// instead, since a list of ids would claim they were deleted.
TEST_F(Probe, NoKeyringIsUnavailableForEveryId) {
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  auto got = channels_probe(*store, user, {ref("c1"), ref("c2", "facebook")}, {"d1"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Json{{"connections", {{"c1", "unavailable"}, {"c2", "unavailable"}}},
                        {"destinations", {{"d1", "unavailable"}}}}));
  auto forget = channels_forget(*store, user, {ref("c1")}, {});
  ASSERT_FALSE(forget);
  EXPECT_STREQ(forget.error().code, "channel_store_unavailable");
}

TEST_F(Probe, ForgetDeletesEntriesAndTheirMarks) {
  Connection c = connection("facebook", std::nullopt);
  put_connection("c1", c);
  channels_entry_refuse(*store, user, "c1", c.stored_at);
  put_destination("d1", Destination{1, "facebook", "c1", "page-token", unix_now_ms()});
  // The provider "other" doesn't match the record, yet "c1" is deleted: forgetting goes by id.
  // Repeats are reported once, in the order first asked, and an id with no entry counts as
  // forgotten.
  auto forgot = channels_forget(*store, user, {ref("c1", "other"), ref("never"), ref("c1")}, {"d1", "d1"});
  ASSERT_TRUE(forgot);
  EXPECT_EQ(forgot->dump(), R"({"connections":["c1","never"],"destinations":["d1"]})");
  // The mark of "c1" was the only one, and the file goes with the last mark.
  EXPECT_FALSE(std::filesystem::exists(refused_file()));
  auto after = channels_probe(*store, user, {ref("c1")}, {"d1"});
  EXPECT_EQ(*after, (Json{{"connections", {{"c1", "missing"}}}, {"destinations", {{"d1", "missing"}}}}));
  // Stored again under the same name: usable, with no old mark in the way.
  put_connection("c1", c);
  // `c` still has the stored_at that the mark held, so any mark present at this read would make it
  // refused.
  EXPECT_EQ((*channels_probe(*store, user, {ref("c1")}, {}))["connections"]["c1"], "ok");
}

}  // namespace
}  // namespace orvanta
