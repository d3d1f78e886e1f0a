// Channel calls against a scripted backend on loopback and the real keyring: the checks and the
// allow-list, tokens injected, the expiring retry, lost authorizations, what each route
// stores, the tie of the user id to the bearer, and what is removed from the answers.
#include "channels/calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "channels/renewal.h"
#include "channels/store.h"
#include "channels_fixture.h"
#include "support/eventually.h"

namespace orvanta {
namespace {

using testing::ScriptedBackend;
using testing::Seen;

// Each test sets up stored records and scripted answers, sends a request through channels_call,
// then compares three things: the reply, what the backend saw, and what the store holds
// afterwards.
class Calls : public testing::ChannelsTest {
 protected:
  // The bearer and user id are read when the request is built, so a test that changes `bearer` has
  // to do it before calling this.
  CallRequest request(const std::string& path, Json body = Json::object(), std::vector<std::string> conns = {},
                      std::vector<std::string> dests = {}) const {
    CallRequest r;
    r.method = "POST";
    r.path = path;
    r.bearer = bearer;
    r.user_id = user;
    r.needs.connections = std::move(conns);
    r.needs.destinations = std::move(dests);
    r.body = std::move(body);
    return r;
  }
  // A failed call is recorded with EXPECT, as ASSERT can't be used in a function that returns a
  // value. The test then goes on with a null Json. The dump and parse make later comparisons work
  // on the reply as it reads once serialized.
  Json call_ok(CallRequest r) {
    auto reply = channels_call(*store, std::move(r));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? Json::parse(reply->dump()) : Json();
  }
  // The requests that reached the backend apart from the bearer checks.
  std::vector<Seen> posts() const {
    std::vector<Seen> out;
    for (auto& s : backend.all())
      if (s.target != "/auth/me") out.push_back(s);
    return out;
  }
  // Without a refresh token the member is present and null, not left out, which is the form the
  // renewal test uses for "keep the one you have".
  static Json grant(const std::string& access, std::optional<std::string> refresh, std::uint64_t expires_at) {
    return Json{
        {"accessToken", access}, {"refreshToken", refresh ? Json(*refresh) : Json()}, {"expiresAt", expires_at}};
  }
};

Json expiring(const std::string& id) {
  return Json{{"error", {{"code", "channel_token_expiring"}}}, {"details", {{"connectionId", id}}}};
}
// Here `error` is a plain string, while expiring() nests the code in an object. Both forms have to
// be recognised, and both name the connection under details.connectionId.
Json lost(const std::string& id) {
  return Json{{"error", "channel_authorization_lost"}, {"details", {{"connectionId", id}}}};
}

// Each case spoils a request that is otherwise good. The code and message together tell which
// check answered, since several checks share the code channels_invalid_request.
TEST_F(Calls, ChecksComeFirstAndInOrder) {
  struct Case {
    std::function<void(CallRequest&)> change;
    const char* code;
    std::string message;
  };
  const char* bad_path = "This request can’t carry channel tokens.";
  const Case cases[] = {
      {[](CallRequest& r) { r.method = "post"; }, "channels_invalid_request",
       "Only POST requests carry channel tokens."},
      {[](CallRequest& r) {
         r.method = "GET";
         // Both the method and the path are wrong here, and the expected message is the method's:
         // this is the row that pins the order of the two checks.
         r.path = "/nowhere";
       },
       "channels_invalid_request", "Only POST requests carry channel tokens."},
      {[](CallRequest& r) { r.path = "/social/preflight/"; }, "channels_path_not_allowed", bad_path},
      {[](CallRequest& r) { r.path = "social/preflight"; }, "channels_path_not_allowed", bad_path},
      {[](CallRequest& r) { r.path = "/social/preflight?x=1"; }, "channels_path_not_allowed", bad_path},
      {[](CallRequest& r) { r.path = "/social//preflight"; }, "channels_path_not_allowed", bad_path},
      {[](CallRequest& r) { r.path = "/social/connections/../refresh"; }, "channels_path_not_allowed", bad_path},
      {[](CallRequest& r) { r.path = "/social/connections/c1/delete"; }, "channels_path_not_allowed", bad_path},
      {[](CallRequest& r) { r.path = "/auth/me"; }, "channels_path_not_allowed", bad_path},
      {[](CallRequest& r) { r.bearer = ""; }, "channels_invalid_request", "Sign in to orvanta first."},
      {[](CallRequest& r) { r.bearer = std::string(8193, 'b'); }, "channels_invalid_request",
       "Sign in to orvanta first."},
      {[](CallRequest& r) { r.bearer = "has space"; }, "channels_invalid_request", "Sign in to orvanta first."},
      {[](CallRequest& r) { r.user_id = "a|b"; }, "channels_invalid_request", "Not a user id."},
      {[](CallRequest& r) { r.needs.connections = std::vector<std::string>(11, "c1"); }, "channels_invalid_request",
       "At most 10 connection in one call."},
      {[](CallRequest& r) {
         // The first id is a good one, so the check has to look past the start of the list. In the
         // row above, eleven copies of one id are over the limit of 10, so the ids are counted
         // before repeats are folded.
         r.needs.connections = {"c1", "c~2", "c!3"};
       },
       "channels_invalid_request", "Not a connection id."},
      {[](CallRequest& r) { r.needs.destinations = {"d/1"}; }, "channels_invalid_request", "Not a destination id."},
      {[](CallRequest& r) { r.body = Json::array(); }, "channels_invalid_request",
       "The request body must be a JSON object."},
      {[](CallRequest& r) { r.body = "text"; }, "channels_invalid_request", "The request body must be a JSON object."},
  };
  for (const auto& c : cases) {
    CallRequest r = request("/social/preflight");
    c.change(r);
    auto reply = channels_call(*store, r);
    ASSERT_FALSE(reply) << c.message;
    EXPECT_STREQ(reply.error().code, c.code);
    EXPECT_EQ(reply.error().message, c.message);
  }
  // This looks at all requests, not at posts(), so it also shows that a malformed call doesn't
  // cost a bearer check at /auth/me.
  EXPECT_TRUE(backend.all().empty());
}

// Needs no store or backend, as the kind is worked out from the path alone. The connection id is
// filled in for refresh, check and disconnect; a handoff path carries an attempt id, which must
// not be reported as a connection.
TEST(ChannelPaths, AllowListKinds) {
  struct Case {
    const char* path;
    ChannelPathKind kind;
    const char* connection;
  };
  const Case cases[] = {
      {"/social/attempts/a1/handoff", ChannelPathKind::Handoff, ""},
      {"/social/connections/c1/refresh", ChannelPathKind::Refresh, "c1"},
      {"/social/connections/c.2/check", ChannelPathKind::Check, "c.2"},
      {"/social/connections/c_3/disconnect", ChannelPathKind::Disconnect, "c_3"},
      {"/social/preflight", ChannelPathKind::Plain, ""},
      {"/social/tiktok/preflight", ChannelPathKind::Plain, ""},
      {"/publication-stats/refresh", ChannelPathKind::Plain, ""},
      {"/projects/p1/publications", ChannelPathKind::Plain, ""},
      {"/publications/p1/cancel", ChannelPathKind::Plain, ""},
      {"/publications/p1/reschedule", ChannelPathKind::Plain, ""},
      {"/publications/p1/targets/t1/actions", ChannelPathKind::Plain, ""},
  };
  for (const auto& c : cases) {
    auto kind = channels_path_kind(c.path);
    // This has to stop the test on failure, because the next lines dereference the result.
    ASSERT_TRUE(kind) << c.path;
    EXPECT_EQ(kind->kind, c.kind) << c.path;
    EXPECT_EQ(kind->connection_id, c.connection) << c.path;
  }
}

TEST_F(Calls, TokensAreInjectedAndThePagesOwnCredentialsDropped) {
  // The token values are random on each run, so an entry left in the real keyring by an earlier
  // run can't make a comparison pass by chance.
  Connection c1 = connection("facebook", 3600000, "refresh-" + random_hex(8));
  put_connection("c1", c1);
  Destination d1{1, "facebook", "c1", "page-token-" + random_hex(8), unix_now_ms()};
  put_destination("d1", d1);
  // The page sends credentials of its own for the same connection id. The exact comparison below
  // shows that they are replaced as a whole and not merged with the stored ones.
  Json body = {{"caption", "hi"}, {"credentials", {{"connections", {{"c1", {{"accessToken", "page-made"}}}}}}}};
  // c1 is asked for twice and comes out once; "gone" and "d-gone" are not stored and are left out
  // without an error.
  Json reply = call_ok(request("/projects/p1/publications", body, {"c1", "gone", "c1"}, {"d1", "d-gone"}));
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["stored"], (Json{{"connections", Json::array()}, {"destinations", Json::array()}}));
  auto sent = backend.seen("/projects/p1/publications");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer " + bearer);
  EXPECT_EQ(sent[0].body["caption"], "hi");
  // Comparing the whole member also proves what is not sent: the connection's refresh token stays
  // here, and a destination carries its token alone.
  EXPECT_EQ(sent[0].body["credentials"],
            (Json{{"connections", {{"c1", {{"accessToken", c1.access_token}, {"expiresAt", *c1.expires_at}}}}},
                  {"destinations", {{"d1", {{"token", d1.token}}}}}}));

  // Nothing stored for the ids: the request still goes out, without a credentials member.
  call_ok(request("/social/preflight", {{"credentials", "x"}}, {"gone"}));
  auto bare = backend.seen("/social/preflight");
  ASSERT_EQ(bare.size(), 1u);
  // The page's own "x" is dropped even though there is nothing to put in its place.
  EXPECT_EQ(bare[0].body, Json::object());
}

TEST_F(Calls, AnExpiringTokenIsRenewedOnceAndTheCallRetriedOnce) {
  std::string old_refresh = "refresh-" + random_hex(8);
  put_connection("c1", connection("facebook", 3600000, old_refresh));
  std::string fresh = "fresh-access-" + random_hex(8);
  std::atomic<int> sends{0};
  backend.on("/projects/p1/publications", [&](const Seen&) {
    // The old value of the counter decides: the first send sees 0 and gets 409, the retry sees 1
    // and gets 201. The page is shown just the 201.
    if (sends++ == 0) return ScriptedBackend::json_response(409, expiring("c1"));
    return ScriptedBackend::json_response(201, {{"id", "pub1"}});
  });
  backend.answer("/social/connections/c1/refresh", 200,
                 {{"grant", grant(fresh, std::nullopt, unix_now_ms() + 7200000)}});
  ::testing::internal::CaptureStderr();
  // The connection is stored with 3600000 ms (one hour) to go, so it isn't renewed ahead of the
  // call. The single refresh counted below comes from the backend's "expiring" answer.
  Json reply = call_ok(request("/projects/p1/publications", Json::object(), {"c1"}));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply["status"], 201);
  EXPECT_EQ(reply["body"], (Json{{"id", "pub1"}}));
  auto refreshes = backend.seen("/social/connections/c1/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, (Json{{"refreshToken", old_refresh}}));
  auto sent = backend.seen("/projects/p1/publications");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body["credentials"]["connections"]["c1"]["accessToken"], fresh);
  // The renewed record keeps the refresh token the grant didn't replace.
  auto now = channels_connection_load(*store, user, "c1");
  EXPECT_EQ(now->record.access_token, fresh);
  EXPECT_EQ(now->record.refresh_token, old_refresh);
  // Standard error was captured around the call, so neither the old refresh token nor the new
  // access token may turn up in anything logged during the renewal.
  EXPECT_EQ(err.find(fresh), std::string::npos);
  EXPECT_EQ(err.find(old_refresh), std::string::npos);

  // A second "expiring" is the page's answer as it came: one retry only.
  backend.answer("/projects/p1/publications", 409, expiring("c1"));
  Json again = call_ok(request("/projects/p1/publications", Json::object(), {"c1"}));
  EXPECT_EQ(again["status"], 409);
  EXPECT_EQ(again["body"], expiring("c1"));
  // The counts run over the whole test: two sends from the first call and two from this one make
  // 4, and one renewal each makes 2. A loop that retried until success would go past both.
  EXPECT_EQ(backend.seen("/projects/p1/publications").size(), 4u);
  EXPECT_EQ(backend.seen("/social/connections/c1/refresh").size(), 2u);
}

// The backend's answer names the connection that lost its authorization, but the name counts only
// if that connection's token went out with this request.
TEST_F(Calls, ALostAuthorizationMarksOnlyAnInjectedConnection) {
  put_connection("c1", connection("facebook", 3600000, "refresh-" + random_hex(8)));
  backend.answer("/social/preflight", 409, lost("c9"));
  EXPECT_EQ(call_ok(request("/social/preflight", Json::object(), {"c1"}))["status"], 409);
  // c9 was not part of the call, so no refused mark is written for it, and c1, which was sent,
  // isn't blamed in its place.
  EXPECT_FALSE(std::filesystem::exists(refused_file()));
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->kind, LoadKind::Found);

  backend.answer("/social/preflight", 409, lost("c1"));
  EXPECT_EQ(call_ok(request("/social/preflight", Json::object(), {"c1"}))["status"], 409);
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->kind, LoadKind::Refused);
  // Refused tokens stay home: the next call goes out without them.
  backend.answer("/social/preflight", 200, Json::object());
  call_ok(request("/social/preflight", Json::object(), {"c1"}));
  EXPECT_FALSE(backend.seen("/social/preflight").back().body.contains("credentials"));
}

TEST_F(Calls, AHandoffStoresTheConnectionAndTheDestinationsWithTokens) {
  // These entries are created by the call under test and not through put_connection or
  // put_destination, so their ids are given to the fixture beforehand.
  track(EntryKind::Connection, "cn");
  for (auto id : {"da", "db", "dc"}) track(EntryKind::Destination, id);
  std::string access = "handoff-access-" + random_hex(8), refresh = "handoff-refresh-" + random_hex(8);
  std::string page_token = "page-token-" + random_hex(8);
  // Of the four destinations just "da" can be stored: "db" has no token, "d|c" is not a valid id
  // and "dc" has an empty token. One unusable destination doesn't fail the handoff. The grant's
  // expiry of 5 is long past, yet the connection is stored all the same.
  Json answer = {
      {"connection", {{"id", "cn"}, {"provider", "threads"}, {"name", "Me"}, {"grant", grant(access, refresh, 5)}}},
      {"destinations",
       {{{"destinationId", "da"}, {"name", "A"}, {"token", page_token}},
        {{"destinationId", "db"}, {"name", "B"}},
        {{"destinationId", "d|c"}, {"token", "some-token-x"}},
        {{"destinationId", "dc"}, {"token", ""}}}}};
  backend.answer("/social/attempts/a1/handoff", 200, answer);
  Json reply = call_ok(request("/social/attempts/a1/handoff"));
  EXPECT_EQ(reply["stored"], (Json{{"connections", {"cn"}}, {"destinations", {"da"}}}));
  // The grant and the token members are removed from the body for every destination, including
  // those that were not stored. The other members come through unchanged.
  EXPECT_EQ(reply["body"], (Json{{"connection", {{"id", "cn"}, {"provider", "threads"}, {"name", "Me"}}},
                                 {"destinations",
                                  {{{"destinationId", "da"}, {"name", "A"}},
                                   {{"destinationId", "db"}, {"name", "B"}},
                                   {{"destinationId", "d|c"}},
                                   {{"destinationId", "dc"}}}}}));
  auto conn = channels_connection_load(*store, user, "cn");
  EXPECT_EQ(conn->kind, LoadKind::Found);
  EXPECT_EQ(conn->record.provider, "threads");
  EXPECT_EQ(conn->record.access_token, access);
  EXPECT_EQ(conn->record.refresh_token, refresh);
  auto dest = channels_destination_load(*store, user, "da");
  // The destination entries name no provider and no connection; both are filled in from the
  // connection in the same answer.
  EXPECT_EQ(dest->record.provider, "threads");
  EXPECT_EQ(dest->record.connection_id, "cn");
  EXPECT_EQ(dest->record.token, page_token);
  EXPECT_EQ(channels_destination_load(*store, user, "dc")->kind, LoadKind::Missing);
}

TEST_F(Calls, HandoffsThisAppCantFileStoreNothing) {
  track(EntryKind::Connection, "cn");
  track(EntryKind::Destination, "da");
  Json dests = {{{"destinationId", "da"}, {"token", "page-token-123"}}};
  struct Case {
    Json connection;
    const char* message;  // none: answered, nothing stored
  };
  // Each row offers the same good destination, so what differs is the connection. A null message
  // marks the row that is answered normally but still stores nothing.
  const Case cases[] = {
      {{{"id", "cn"}, {"grant", grant("access-123456", std::nullopt, 5)}},
       "orvanta sent a connection this app can’t read."},
      {{{"id", "cn"}, {"provider", ""}, {"grant", grant("access-123456", std::nullopt, 5)}},
       "orvanta sent a connection this app can’t read."},
      {{{"id", "c n"}, {"provider", "threads"}}, "orvanta sent a connection this app can’t read."},
      {{{"id", "cn"}, {"provider", "threads"}, {"grant", {{"accessToken", "a"}, {"expiresAt", -1}}}},
       "orvanta sent a grant this app can’t read."},
      // No grant, and the connection isn't stored here: its destinations have no owner here.
      {{{"id", "cn"}, {"provider", "threads"}, {"grant", nullptr}}, nullptr},
  };
  for (const auto& c : cases) {
    backend.answer("/social/attempts/a1/handoff", 200, {{"connection", c.connection}, {"destinations", dests}});
    auto reply = channels_call(*store, request("/social/attempts/a1/handoff"));
    if (c.message) {
      ASSERT_FALSE(reply) << c.connection.dump();
      EXPECT_STREQ(reply.error().code, "channels_bad_answer");
      EXPECT_EQ(reply.error().message, c.message);
    } else {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ((*reply)["stored"]["destinations"].size(), 0u);
    }
    // Checked after both outcomes: a refused handoff must not leave half of itself behind. The
    // last row depends on this too, because a "cn" stored by an earlier row would give its
    // destination an owner.
    EXPECT_EQ(channels_connection_load(*store, user, "cn")->kind, LoadKind::Missing);
    EXPECT_EQ(channels_destination_load(*store, user, "da")->kind, LoadKind::Missing);
  }
}

TEST_F(Calls, ACheckStoresDestinationsUnderTheStoredConnection) {
  // The check's answer gives the connection's id without a provider, so the "facebook" expected on
  // the destination below can only come from this stored record.
  put_connection("c1", connection("facebook", 3600000));
  track(EntryKind::Destination, "d1");
  std::string page_token = "page-token-" + random_hex(8);
  backend.answer("/social/connections/c1/check", 200,
                 {{"connection", {{"id", "c1"}}},
                  {"handoff", {{"destinations", {{{"destinationId", "d1"}, {"token", page_token}}}}}},
                  {"destinations", {{{"id", "d1"}, {"name", "Page"}}}}});
  Json reply = call_ok(request("/social/connections/c1/check"));
  EXPECT_EQ(reply["stored"]["destinations"], Json::array({"d1"}));
  // The tokens arrive under `handoff`, and that member is taken out as a whole before the page
  // sees the body.
  EXPECT_FALSE(reply["body"].contains("handoff"));
  auto dest = channels_destination_load(*store, user, "d1");
  EXPECT_EQ(dest->record.provider, "facebook");
  EXPECT_EQ(dest->record.token, page_token);
}

TEST_F(Calls, ADisconnectDeletesOnlyWhenTheBackendAgreed) {
  for (auto id : {"c1", "c2"}) put_connection(id, connection("facebook", std::nullopt));
  put_destination("d1", Destination{1, "facebook", "c1", "page-token", unix_now_ms()});
  // With a 409 the channel is still connected at the backend, so deleting the tokens here would
  // cut off a connection that still works.
  backend.answer("/social/connections/c1/disconnect", 409, {{"error", "busy"}});
  call_ok(request("/social/connections/c1/disconnect", Json::object(), {"c2"}, {"d1"}));
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->kind, LoadKind::Found);
  EXPECT_EQ(channels_destination_load(*store, user, "d1")->kind, LoadKind::Found);

  backend.answer("/social/connections/c1/disconnect", 200, {{"ok", true}});
  // The path names c1, while c2 and d1 come from the request's needs. After a 200 all three are
  // gone, so a caller must list just what belongs to the disconnected channel.
  call_ok(request("/social/connections/c1/disconnect", Json::object(), {"c2"}, {"d1"}));
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->kind, LoadKind::Missing);
  EXPECT_EQ(channels_connection_load(*store, user, "c2")->kind, LoadKind::Missing);
  EXPECT_EQ(channels_destination_load(*store, user, "d1")->kind, LoadKind::Missing);
}

TEST_F(Calls, TheRefreshRoute) {
  // Not stored here: answered here, nothing sent.
  Json reply = call_ok(request("/social/connections/c1/refresh", {{"refreshToken", "page-sent"}}));
  EXPECT_EQ(reply["status"], 409);
  EXPECT_EQ(reply["body"], (Json{{"error", "channel_authorization_required"},
                                 {"message", "Authorize this channel on this computer."},
                                 {"details", {{"connectionIds", {"c1"}}, {"destinationIds", Json::array()}}}}));
  // posts() leaves out /auth/me, so this holds whether or not the bearer was checked first. It
  // also means that the refresh request further down is the first one on its route, at index 0.
  EXPECT_TRUE(posts().empty());

  std::string refresh = "refresh-" + random_hex(8), fresh = "fresh-" + random_hex(8);
  put_connection("c1", connection("facebook", 3600000, refresh));
  // The note repeats the old refresh token, which the grant has just replaced. It still has to be
  // hidden, so the secrets to look for include the tokens held before the renewal.
  backend.answer("/social/connections/c1/refresh", 200,
                 {{"grant", grant(fresh, "next-refresh-" + random_hex(4), 9)}, {"note", "was " + refresh}});
  reply = call_ok(request("/social/connections/c1/refresh", {{"refreshToken", "page-sent"}, {"x", 1}}));
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["stored"]["connections"], Json::array({"c1"}));
  EXPECT_EQ(reply["body"], (Json{{"note", "[redacted]"}}));
  // The page's refreshToken is overwritten by the stored one, while its other members, here x, are
  // passed on.
  EXPECT_EQ(backend.seen("/social/connections/c1/refresh")[0].body, (Json{{"refreshToken", refresh}, {"x", 1}}));
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->record.access_token, fresh);

  backend.answer("/social/connections/c1/refresh", 409, lost("c1"));
  reply = call_ok(request("/social/connections/c1/refresh"));
  EXPECT_EQ(reply["status"], 409);
  EXPECT_EQ(reply["stored"]["connections"], Json::array());
  // The request listed no connections in its needs. On this route the id in the path is enough for
  // a lost authorization to mark the record as refused.
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->kind, LoadKind::Refused);
}

TEST_F(Calls, TwoCallersOfOneDueConnectionRenewItOnce) {
  // With 60000 ms (one minute) left the token is due, so asking for it starts a renewal without
  // any "expiring" answer from the backend.
  put_connection("c1", connection("facebook", 60000, "refresh-" + random_hex(8)));
  std::atomic<int> started{0};
  std::string fresh = "fresh-" + random_hex(8);
  backend.on("/social/connections/c1/refresh", [&](const Seen&) {
    // Both callers are on their way before the first renewal is answered.
    testing::eventually([&] { return started == 2; });
    // The new token is good for two hours (7200000 ms), so the second caller finds it usable and
    // has no reason to renew again.
    return ScriptedBackend::json_response(200, {{"grant", grant(fresh, std::nullopt, unix_now_ms() + 7200000)}});
  });
  std::vector<std::string> tokens(2);
  std::latch go(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // The latch lets both threads go together. `started` is raised before the token is asked
      // for, so the handler knows that both are on their way, not that both are already waiting
      // inside.
      go.arrive_and_wait();
      ++started;
      auto t = channels_connection_token(*store, user, "c1", std::nullopt, bearer, std::nullopt);
      // Each thread writes its own slot and the slots are read after the joins, so no lock is
      // needed. A caller that gets no usable token leaves its slot empty and fails the comparison
      // with `fresh`.
      if (t && t->kind == TokenKind::Usable) tokens[i] = t->record.access_token;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(backend.seen("/social/connections/c1/refresh").size(), 1u);
  EXPECT_EQ(tokens[0], fresh);
  EXPECT_EQ(tokens[1], fresh);
}

TEST_F(Calls, TheUserIdMustBeTheBearers) {
  put_connection("c1", connection("facebook", 3600000));
  // Another account's bearer: no token is read, nothing is sent.
  backend.set_me("someone-else");
  auto other = channels_call(*store, request("/social/preflight", Json::object(), {"c1"}));
  ASSERT_FALSE(other);
  EXPECT_STREQ(other.error().code, "channels_invalid_request");
  EXPECT_EQ(other.error().message, "Not a user id.");
  EXPECT_TRUE(posts().empty());

  // A bearer the backend refuses: its answer is the call's, so the page renews and repeats.
  bearer = "expired-" + random_hex(8);
  Json refused = {{"error", {{"code", "unauthorized"}, {"message", "Sign in again."}}}};
  backend.answer("/auth/me", 401, refused);
  Json reply = call_ok(request("/social/preflight", Json::object(), {"c1"}));
  // The whole reply is compared: a refused bearer gives a normal reply with the backend's status
  // and body, not an error, and with empty stored lists.
  EXPECT_EQ(reply, (Json{{"status", 401},
                         {"body", refused},
                         {"stored", {{"connections", Json::array()}, {"destinations", Json::array()}}}}));
  EXPECT_TRUE(posts().empty());

  // The tie is kept per bearer: a second call doesn't ask again, another bearer does.
  backend.on("/auth/me", nullptr);
  backend.set_me(user);
  bearer = "fresh-" + random_hex(8);
  // The earlier parts of this test have already asked, so the count is taken here and the checks
  // below look at the growth: one for two calls with the same bearer, two once the bearer changes.
  std::size_t asked = backend.seen("/auth/me").size();
  call_ok(request("/social/preflight"));
  call_ok(request("/social/preflight"));
  EXPECT_EQ(backend.seen("/auth/me").size(), asked + 1);
  bearer = "another-" + random_hex(8);
  call_ok(request("/social/preflight"));
  EXPECT_EQ(backend.seen("/auth/me").size(), asked + 2);
}

TEST_F(Calls, NoBackendIsUnreachable) {
  std::string closed;
  {
    // The backend lives just for this block. Its origin is copied out first, which leaves a
    // well-formed address where nobody answers any more.
    ScriptedBackend gone;
    closed = gone.origin;
  }
  // The store has to be made anew, as the address of the backend is given when it is built.
  store = make_store(closed);
  auto reply = channels_call(*store, request("/social/preflight"));
  ASSERT_FALSE(reply);
  EXPECT_STREQ(reply.error().code, "channels_unreachable");
}

TEST_F(Calls, TokensNeverComeBackInTheAnswer) {
  Connection c1 = connection("facebook", 3600000, "refresh-" + random_hex(8));
  put_connection("c1", c1);
  put_destination("d1", Destination{1, "facebook", "c1", "page-token-" + random_hex(8), unix_now_ms()});
  // The scripted answer puts secrets in several places: the access token inside a sentence, the
  // refresh token without its first four characters, and token members at different depths.
  backend.answer("/social/preflight", 400,
                 {{"error", {{"code", "bad"}, {"message", "Token " + c1.access_token + " was refused"}}},
                  {"list", {{{"note", "ends in " + c1.refresh_token->substr(4)}}, "short"}},
                  {"result", {{"destinations", {{{"id", "d1"}, {"token", "leaked"}, {"inner", {{"token", "t"}}}}}}}},
                  {"token", "kept outside destinations"},
                  {"accessToken", "x"}});
  Json reply = call_ok(request("/social/preflight", Json::object(), {"c1"}, {"d1"}));
  // A string that holds a secret is replaced whole, not just at the match. A `token` member is
  // removed anywhere below `destinations`, so `inner` ends up empty, but is kept elsewhere;
  // `accessToken` is removed at the top level too.
  EXPECT_EQ(reply["body"], (Json{{"error", {{"code", "bad"}, {"message", "[redacted]"}}},
                                 {"list", {{{"note", "[redacted]"}}, "short"}},
                                 {"result", {{"destinations", {{{"id", "d1"}, {"inner", Json::object()}}}}}},
                                 {"token", "kept outside destinations"}}));
}

TEST(ChannelCleaning, TextHoldingASecretBecomesOneMark) {
  // "abc1234" is one character short of the secret and stays. The last member has the secret as
  // its key and stays as well, since just values are searched, including those inside arrays.
  Json body = {{"a", "abc1234"}, {"b", "xx-abc12345-yy"}, {"c", {"abc12345"}}, {"abc12345", 1}};
  SecretSet secrets;
  secrets.add("abc12345");
  channels_redact_secrets(body, secrets);
  EXPECT_EQ(body, (Json{{"a", "abc1234"}, {"b", "[redacted]"}, {"c", {"[redacted]"}}, {"abc12345", 1}}));
}

}  // namespace
}  // namespace orvanta
