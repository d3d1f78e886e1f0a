// The tokens handed to a session's agents: what each stored connection gives, renewals with the
// session's own sign-in, refused platforms, and failures.
#include "channels/credentials.h"

#include <gtest/gtest.h>

#include "channels_fixture.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

using ChannelCredentials = testing::ChannelsTest;

// Exercises channel_credentials_call, which looks up the asked ids and sorts them into tokens
// given, ids missing and platforms refused. The tests store records through the fixture, make the
// call with a minimum life in milliseconds, and compare the reply with the requests the backend
// logged. A token with too little life left is first renewed through the backend under the
// caller's bearer. Bad arguments and an unreachable keyring fail the whole call instead of showing
// up as missing ids.
constexpr std::int64_t kMinute = 60000;

// The complete reply with every list empty. Tests fill in what they expect and compare the whole,
// so an id too many fails as well as one too few.
Json empty_reply() {
  return Json{{"credentials", {{"connections", Json::object()}, {"destinations", Json::object()}}},
              {"missing", {{"connections", Json::array()}, {"destinations", Json::array()}}},
              {"refused", {{"connections", Json::array()}}}};
}

TEST_F(ChannelCredentials, NothingAskedNothingGiven) {
  auto got = channel_credentials_call(*store, user, bearer, {}, {}, 600000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, empty_reply());
  EXPECT_TRUE(backend.all().empty());
}

TEST_F(ChannelCredentials, WhatEachStoredConnectionGives) {
  // An hour left against the ten minutes asked for: given as it is, although it could be renewed.
  Connection fb = connection("facebook", 3600000, "refresh-fb-1");
  put_connection("fb", fb);
  put_connection("yt", connection("youtube", 3600000, "refresh-yt-1"));
  // One minute left and a refresh token, so this would be due for renewal if its platform weren't
  // refused. That gives the empty backend log at the end its meaning.
  put_connection("tt", connection("tiktok", 60000, "refresh-tt-1"));
  Connection gone = connection("threads", std::nullopt);
  put_connection("gone", gone);
  // The mark must carry the record's own stored_at, or it would not apply to it.
  channels_entry_refuse(*store, user, "gone", gone.stored_at);
  // Expired and without a refresh token, so there is nothing to renew it with and it counts as
  // missing.
  put_connection("old", connection("threads", -kMinute));
  put_destination("d1", Destination{1, "facebook", "fb", "page-token-1", unix_now_ms()});

  auto got = channel_credentials_call(*store, user, bearer, {"yt", "fb", "tt", "none", "gone", "old", "fb"},
                                      {"d-none", "d1"}, 600000);
  ASSERT_TRUE(got) << got.error().message;
  Json want = empty_reply();
  want["credentials"]["connections"]["fb"] = {{"accessToken", fb.access_token}, {"expiresAt", *fb.expires_at}};
  want["credentials"]["destinations"]["d1"] = {{"token", "page-token-1"}};
  // Missing ids keep the order they were asked in. The refused platforms are listed here too,
  // while "gone", refused by its mark, is not in the `refused` list: that one is about platforms.
  want["missing"]["connections"] = {"yt", "tt", "none", "gone", "old"};
  want["missing"]["destinations"] = {"d-none"};
  want["refused"]["connections"] = {"yt", "tt"};
  EXPECT_EQ(*got, want);
  // Refused platforms are never renewed either.
  EXPECT_TRUE(backend.all().empty());
}

TEST_F(ChannelCredentials, RenewalsFollowTheCallersMinimumLife) {
  struct Case {
    std::int64_t expires_in;
    std::uint64_t min_life;
    unsigned renewal_status;
    bool renewal_sent;
    const char* given;  // "new", "old", or "" for a failed call
  };
  // Five minutes is 300000 ms: less than 600000, so renewed; more than 60000, so kept. With a
  // minimum of 0 only an expired token is renewed. When the renewal fails, a token with life left
  // is still given, but an expired one fails the call.
  const Case cases[] = {
      {5 * kMinute, 600000, 200, true, "new"}, {5 * kMinute, 60000, 200, false, "old"},
      {1 * kMinute, 0, 200, false, "old"},     {-kMinute, 0, 200, true, "new"},
      {5 * kMinute, 600000, 500, true, "old"}, {-kMinute, 600000, 500, true, ""},
  };
  for (const auto& c : cases) {
    // A new id for each row keeps its record and its logged requests apart from the other rows'.
    std::string id = "c" + random_hex(4);
    Connection old = connection("facebook", c.expires_in, "refresh-" + id);
    put_connection(id, old);
    std::string path = "/social/connections/" + id + "/refresh";
    // The 500 rows carry the same well-formed grant, so it is the status alone that makes them
    // fail.
    backend.answer(path, c.renewal_status,
                   {{"grant", {{"accessToken", "renewed-" + id}, {"expiresAt", unix_now_ms() + 7200000}}}});
    auto got = channel_credentials_call(*store, user, bearer, {id}, {}, c.min_life);
    auto sent = backend.seen(path);
    // Fatal on a mismatch, because sent[0] is read next.
    ASSERT_EQ(sent.size(), c.renewal_sent ? 1u : 0u) << id << " " << c.expires_in << " " << c.min_life;
    if (c.renewal_sent) {
      EXPECT_EQ(sent[0].authorization, "Bearer " + bearer);
    }
    if (!*c.given) {
      ASSERT_FALSE(got);
      EXPECT_STREQ(got.error().code, "channel_refresh_failed");
      EXPECT_EQ(got.error().message,
                "Couldn’t renew this channel’s token on this computer. Check the connection and retry.");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    std::string want = std::string(c.given) == "new" ? "renewed-" + id : old.access_token;
    EXPECT_EQ((*got)["credentials"]["connections"][id]["accessToken"], want) << c.expires_in << " " << c.min_life;
  }
}

TEST_F(ChannelCredentials, Refusals) {
  struct Case {
    std::string user, bearer;
    std::vector<std::string> connections, destinations;
    std::string message;
  };
  // The same id eleven times: the limit counts entries, not distinct ids.
  std::vector<std::string> ten_and_one(11, "c1");
  // Each row has a single fault. An empty user, an empty bearer and one of 8193 characters all get
  // the same message.
  const Case cases[] = {
      {user, "", {}, {}, "This session isn’t signed in to orvanta."},
      {user, std::string(8193, 'b'), {}, {}, "This session isn’t signed in to orvanta."},
      {"", bearer, {}, {}, "This session isn’t signed in to orvanta."},
      {user, bearer, ten_and_one, {}, "At most 10 connection in one call."},
      {user, bearer, {}, std::vector<std::string>(11, "d"), "At most 10 destination in one call."},
      {user, bearer, {"c 1"}, {}, "Not a connection id."},
      {user, bearer, {}, {"d|1"}, "Not a destination id."},
  };
  for (const auto& c : cases) {
    auto got = channel_credentials_call(*store, c.user, c.bearer, c.connections, c.destinations, 0);
    ASSERT_FALSE(got) << c.message;
    EXPECT_STREQ(got.error().code, "channels_invalid_request");
    EXPECT_EQ(got.error().message, c.message);
  }
  // Tokens for a plain-http server elsewhere would cross the network readable.
  store = make_store("http://api.example.com");
  auto unsafe = channel_credentials_call(*store, user, bearer, {"c1"}, {}, 0);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().message, "Channel tokens travel only over https, or http to this computer.");
  // Back to the loopback origin, so that the next call passes the origin check and fails on the
  // keyring.
  store = make_store(backend.origin);

  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // An unreachable keyring is an error of the call; reporting "c1" as missing would claim that it
  // had been looked up.
  auto unavailable = channel_credentials_call(*store, user, bearer, {"c1"}, {}, 0);
  ASSERT_FALSE(unavailable);
  EXPECT_STREQ(unavailable.error().code, "channel_store_unavailable");
}

}  // namespace
}  // namespace orvanta
