// Social accounts over real HTTP: the life of a connection attempt from the consent page to the
// one handoff of its tokens, expiry, the token checks a call that acts for an account makes,
// renewing a grant, disconnecting and removing, destinations with their project links, agent
// publishing and presets, one account never reaching another's attempts, and no handed-out token
// ever reaching the database files or the log.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "db.h"
#include "social_fixture.h"
#include "social_store.h"

namespace orvanta::backend::test {
namespace {

using BackendSocial = SocialFixture;

// Takes social accounts through the service with the fixture's steps: start opens an attempt, the
// consent form answers it, confirm chooses among the candidates and handoff gives out the tokens
// that later calls send back as credentials. GoogleTest builds a new fixture for each test, so
// each has its own service, account and project. Where time must pass or a grant must change, a
// test edits the rows with b.sql instead of waiting. This helper turns a Json string into a
// std::string for building paths and SQL, and throws when the value isn't a string.
std::string sid(const Json& v) { return v.get<std::string>(); }

// One whole number from the service's database.
std::int64_t query_number(const Backend& b, const std::string& sql) {
  // Opened read-only and without the flag to create, so a wrong path fails here instead of leaving
  // a new empty database behind.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((b.data() / "backend.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("open failed");
  sqlite3_stmt* s = nullptr;
  // Stays -1 when the statement can't be prepared or finds no row, so the caller's comparison
  // fails with a number that is easy to recognise.
  std::int64_t out = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    out = sqlite3_column_int64(s, 0);
  // The statement has to go first, because sqlite3_close refuses to close a connection that still
  // has one. Finalizing a null statement does nothing, so a failed prepare needs no branch of its
  // own.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

TEST_F(BackendSocial, ProvidersListEveryPlatformAndXIsNotAvailable) {
  auto a = get("/social/providers");
  ASSERT_EQ(a.status, 200) << a.raw;
  std::map<std::string, Json> by;
  // Keyed by provider, so the checks don't depend on the order of the list.
  for (const auto& p : a.body["items"]) by[p["provider"]] = p;
  // The four available platforms and x, which is listed although it can't be used.
  ASSERT_EQ(by.size(), 5u);
  for (const char* name : {"threads", "facebook", "tiktok", "youtube"}) EXPECT_EQ(by[name]["available"], true) << name;
  EXPECT_EQ(by["x"]["available"], false);
  EXPECT_EQ(by["x"]["reason"], "provider_not_configured");
  EXPECT_EQ(by["youtube"]["types"]["post"]["support"], "no");
  EXPECT_THAT(by["facebook"]["scopes"].get<std::vector<std::string>>(), ::testing::Contains("pages_manage_posts"));
  // Starting an attempt for x gives the same code that the list gives as its reason.
  auto x = post("/social/attempts", Json{{"provider", "x"}});
  EXPECT_EQ(x.status, 409);
  EXPECT_EQ(x.error(), "provider_not_configured");
}

TEST_F(BackendSocial, AnAttemptGoesFromConsentToOneHandoff) {
  Json a = start("facebook");
  std::string id = a["id"];
  EXPECT_EQ(a["phase"], "pending");
  EXPECT_EQ(a["maxSelection"], 20);
  EXPECT_FALSE(attempt(a).contains("authorizeUrl")) << "the link is answered once, when the attempt is made";
  EXPECT_EQ(get("/social/attempts").body["items"][0]["id"], id);
  EXPECT_EQ(handoff(a).error(), "attempt_changed") << "nothing to hand over before the choice";

  // open also picks the form's one-time token out of the HTML, and the consent answer has to carry
  // it. An empty form would mean the page had no such field.
  auto page = open(consent_path(a));
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.html, ::testing::HasSubstr("Sign in to Facebook"));
  ASSERT_FALSE(page.form.empty());
  // The text has both kinds of line ending, an empty line in the middle and a last name that
  // differs from the first only in case. Two Pages remain, and the repeated one keeps its first
  // spelling, Acme Bakery.
  auto done = answer(a, page.form, "allow", "Dana Reyes", "Acme Bakery\r\n\r\nAcme Café\nacme bakery\n");
  ASSERT_EQ(done.status, 200) << done.raw;

  Json now = attempt(a);
  EXPECT_EQ(now["phase"], "selection");
  EXPECT_EQ(now["name"], "Dana Reyes");
  Json items = candidates(a);
  ASSERT_EQ(items.size(), 2u) << "blank lines and repeats are left out";
  EXPECT_EQ(items[0]["name"], "Acme Bakery");
  EXPECT_EQ(items[1]["name"], "Acme Café");
  EXPECT_EQ(items[0]["permission"], "observed");
  EXPECT_TRUE(items[0]["existingConnectionId"].is_null());
  // Walks the list one item at a time: the first answer's nextCursor goes into after, and a null
  // cursor marks the end.
  auto first = get("/social/attempts/" + id + "/candidates?limit=1");
  ASSERT_EQ(first.body["items"].size(), 1u);
  auto second = get("/social/attempts/" + id + "/candidates?limit=1&after=" + sid(first.body["nextCursor"]));
  EXPECT_EQ(second.body["items"][0]["name"], "Acme Café");
  EXPECT_TRUE(second.body["nextCursor"].is_null());

  // Posted by hand, because the fixture's confirm reads the current version first. This one sends
  // the version from the start of the attempt, which the consent has since moved on.
  auto stale =
      post("/social/attempts/" + id + "/confirm", Json{{"expectedVersion", a["version"]}, {"selected", all_of(items)}});
  EXPECT_EQ(stale.error(), "attempt_changed");
  // The refusal brings the attempt's present state along, so a client can carry on without asking
  // again.
  EXPECT_EQ(stale.body["details"]["latest"]["phase"], "selection");
  EXPECT_EQ(confirm(a, Json::array()).error(), "validation_failed") << "nothing is chosen for the person";

  // Naming the project here links both chosen Pages to it in the same step; the list filtered by
  // project below finds them with no further call.
  auto confirmed = confirm(a, all_of(items), Json{{"projectId", project}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.raw;
  EXPECT_EQ(confirmed.body["phase"], "confirmed");
  std::string connection = confirmed.body["result"]["connectionId"];

  auto h = handoff(a);
  ASSERT_EQ(h.status, 200) << h.raw;
  // A reference into h.body, so h has to stay unchanged while c is in use.
  const Json& c = h.body["connection"];
  EXPECT_EQ(c["id"], connection);
  EXPECT_EQ(c["provider"], "facebook");
  EXPECT_EQ(c["name"], "Dana Reyes");
  EXPECT_EQ(c["grant"]["accessToken"].get<std::string>().size(), 64u);
  EXPECT_EQ(c["grant"]["refreshToken"].get<std::string>().size(), 64u);
  EXPECT_TRUE(c["grant"]["expiresAt"].is_number_unsigned());
  ASSERT_EQ(h.body["destinations"].size(), 2u);
  for (const auto& d : h.body["destinations"]) EXPECT_EQ(d["token"].get<std::string>().size(), 64u);

  // The same owner asks again, and the tokens are gone for them too. An answer that got lost on
  // the way can't be fetched a second time.
  auto again = handoff(a);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "handoff_expired");
  EXPECT_TRUE(get("/social/attempts").body["items"].empty()) << "a confirmed attempt is finished";

  auto linked = get("/social/destinations?projectId=" + project);
  ASSERT_EQ(linked.body["items"].size(), 2u) << linked.raw;
  EXPECT_EQ(linked.body["items"][0]["destination"]["kind"], "page");
  EXPECT_EQ(linked.body["items"][0]["connection"]["id"], connection);
  auto record = get("/social/connections/" + connection);
  EXPECT_EQ(record.body["state"], "connected");
  EXPECT_EQ(record.body["revocation"], "none");
  EXPECT_EQ(get("/social/connections").body["items"][0]["id"], connection);
}

TEST_F(BackendSocial, ComputersAskingAtOnceGetTheTokensOnce) {
  Json a = signed_in("facebook", "Dana", "Acme");
  ASSERT_EQ(confirm(a, all_of(candidates(a))).status, 200);
  // One slot for each thread, made before they start. The lambda's reference leads to the element
  // itself, so the threads share no slot and the vector must not grow until they are joined.
  std::vector<Answer> answers(8);
  std::vector<std::thread> threads;
  for (auto& out : answers) threads.emplace_back([&] { out = handoff(a); });
  for (auto& t : threads) t.join();
  int handed = 0;
  for (const auto& res : answers) {
    // Losing the race must look like any late handoff. Another error code, such as one from a busy
    // database, fails the test even when just one caller got the tokens.
    if (res.status == 200)
      ++handed;
    else
      EXPECT_EQ(res.error(), "handoff_expired") << res.raw;
  }
  EXPECT_EQ(handed, 1);
}

TEST_F(BackendSocial, AnAttemptExpiresAfterTenMinutesAndSoDoesItsHandoff) {
  Json waiting = start("tiktok");
  // Times are kept in milliseconds: 10 × 60 × 1000 = 600000.
  EXPECT_EQ(
      query_number(b, "SELECT expires_at - created_at FROM social_attempts WHERE id = '" + sid(waiting["id"]) + "'"),
      600000);
  EXPECT_EQ(attempt(waiting)["phase"], "pending");
  // Moving the end back to the moment of creation puts it in the past at once, with no need to
  // wait ten minutes.
  b.sql("UPDATE social_attempts SET expires_at = created_at WHERE id = '" + sid(waiting["id"]) + "'");
  // Reading the attempt is enough to see it expired; no other request comes between the change and
  // this answer.
  Json now = attempt(waiting);
  EXPECT_EQ(now["phase"], "expired");
  EXPECT_EQ(now["failure"], "expired");
  EXPECT_EQ(open(consent_path(waiting)).status, 410);
  // The fixture's confirm sends the version it has just read, so this refusal is about the phase
  // and not about an old version.
  EXPECT_EQ(confirm(waiting, Json{{{"remoteId", "x"}}}).error(), "attempt_changed");
  EXPECT_TRUE(get("/social/attempts").body["items"].empty());

  // Confirmed in time, but the computer asks for the tokens too late.
  Json late = signed_in("tiktok", "Sam");
  // The confirmation has to come before the clock is moved, or the test would repeat the case
  // above. Here the choice was accepted and the tokens were never taken, yet the time limit still
  // ends the handoff.
  ASSERT_EQ(confirm(late, all_of(candidates(late))).status, 200);
  b.sql("UPDATE social_attempts SET expires_at = created_at WHERE id = '" + sid(late["id"]) + "'");
  EXPECT_EQ(handoff(late).error(), "handoff_expired");
}

TEST_F(BackendSocial, DenyingFailsTheAttemptAndCancelEndsAWaitingOne) {
  Json a = start("threads");
  auto page = open(consent_path(a));
  // Denying needs the form's token as well, but no account name.
  auto denied = answer(a, page.form, "deny", "");
  ASSERT_EQ(denied.status, 200);
  EXPECT_THAT(denied.raw, ::testing::HasSubstr("Access wasn’t granted"));
  Json now = attempt(a);
  EXPECT_EQ(now["phase"], "failed");
  EXPECT_EQ(now["failure"], "authorization_denied");
  // A failed attempt answers handoff_expired, because it can't lead to tokens any more. One still
  // waiting for its consent answers attempt_changed.
  EXPECT_EQ(handoff(a).error(), "handoff_expired");

  Json waiting = start("youtube");
  auto cancelled = post("/social/attempts/" + sid(waiting["id"]) + "/cancel");
  ASSERT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body["phase"], "cancelled");
  // The consent page tells the two endings apart: 409 for a cancelled attempt and 410 for an
  // expired one.
  EXPECT_EQ(open(consent_path(waiting)).status, 409) << "a cancelled sign-in can't be approved any more";
}

TEST_F(BackendSocial, AnotherAccountNeverReachesAnAttemptOrItsHandoff) {
  Json a = signed_in("facebook", "Dana", "Acme");
  ASSERT_EQ(confirm(a, all_of(candidates(a))).status, 200);
  std::string other = b.sign_up("other@example.com")["accessToken"];
  std::string id = a["id"];
  struct Case {
    std::string method, path;
  };
  // A stranger gets 404 on each of these routes, the same as for an id that doesn't exist, so the
  // answer doesn't reveal that the attempt is there.
  std::vector<Case> cases = {{"GET", "/social/attempts/" + id},
                             {"GET", "/social/attempts/" + id + "/candidates"},
                             {"POST", "/social/attempts/" + id + "/discover"},
                             {"POST", "/social/attempts/" + id + "/confirm"},
                             {"POST", "/social/attempts/" + id + "/cancel"},
                             {"POST", "/social/attempts/" + id + "/handoff"}};
  for (const auto& c : cases) {
    // One well-formed body serves all the POST routes, so that a complaint about the input can't
    // stand in for the 404.
    Json body{{"expectedVersion", 1}, {"selected", Json::array({{{"remoteId", "x"}}})}};
    auto res = b.call(c.method, c.path, c.method == "POST" ? std::optional<Json>(body) : std::nullopt, other);
    EXPECT_EQ(res.status, 404) << c.method << " " << c.path << ": " << res.raw;
  }
  EXPECT_TRUE(get("/social/attempts", other).body["items"].empty());
  // The owner still gets the tokens: the other account's tries used nothing up.
  auto h = handoff(a);
  ASSERT_EQ(h.status, 200) << h.raw;
  std::string connection = h.body["connection"]["id"];
  EXPECT_EQ(get("/social/connections/" + connection, other).status, 404);
  // The other account sends the connection's real tokens here and still gets 404: holding tokens
  // doesn't replace owning the connection.
  EXPECT_EQ(
      post("/social/connections/" + connection + "/check", Json{{"credentials", credentials(h.body)}}, other).status,
      404);
  EXPECT_TRUE(get("/social/destinations", other).body["items"].empty());
}

TEST_F(BackendSocial, ACheckRefusesMissingExpiringAndRevokedTokens) {
  Json h = connect("facebook", "Dana", "Acme\nBeta");
  std::string cid = h["connection"]["id"];
  std::vector<std::string> pages;
  for (const auto& d : h["destinations"]) pages.push_back(d["destinationId"]);
  // The variants below are copies of this value, so a change to one case's credentials doesn't
  // reach another's.
  Json full = credentials(h);
  Json no_pages = credentials(h, false);
  Json one_page = full;
  one_page["destinations"].erase(pages[1]);
  Json forged = full;
  // It has the length of a real token, so the refusal comes from the token being unknown and not
  // from its form.
  forged["connections"][cid]["accessToken"] = std::string(64, 'a');
  Json forged_page = full;
  forged_page["destinations"][pages[0]]["token"] = std::string(64, 'b');
  std::string check = "/social/connections/" + cid + "/check";
  // Without a WHERE clause this changes every grant in the database, which is fine here because
  // the test has connected just one account.
  std::string grants = "UPDATE social_grants SET ";

  struct Case {
    std::string name;
    std::string setup;  // SQL run before the call
    Json body;
    std::string error;
    Json details;
  };
  // What is missing is listed in connectionIds and destinationIds, while a token that was sent but
  // doesn't hold is named by a single id. In the last case the grant is both expired and revoked,
  // and revoked wins: the answer is channel_authorization_lost and not channel_token_expiring, so
  // the caller isn't told to renew a grant that is gone.
  std::vector<Case> cases = {
      {"no credentials", "", Json::object(), "channel_authorization_required",
       Json{{"connectionIds", {cid}}, {"destinationIds", Json::array()}}},
      {"only Page tokens", "", Json{{"credentials", {{"destinations", full["destinations"]}}}},
       "channel_authorization_required", Json{{"connectionIds", {cid}}, {"destinationIds", Json::array()}}},
      {"an unknown access token", "", Json{{"credentials", forged}}, "channel_authorization_lost",
       Json{{"connectionId", cid}}},
      {"an unknown Page token", "", Json{{"credentials", forged_page}}, "channel_authorization_lost",
       Json{{"connectionId", cid}, {"destinationId", pages[0]}}},
      {"expiring in 30 s", grants + "expires_at = strftime('%s','now') * 1000 + 30000", Json{{"credentials", full}},
       "channel_token_expiring", Json{{"connectionId", cid}}},
      {"already expired", grants + "expires_at = 1", Json{{"credentials", full}}, "channel_token_expiring",
       Json{{"connectionId", cid}}},
      {"a revoked grant", grants + "expires_at = 1, revoked_at = 1", Json{{"credentials", full}},
       "channel_authorization_lost", Json{{"connectionId", cid}}},
  };
  for (const auto& c : cases) {
    // Puts the grant back to one hour of life and not revoked before each case; otherwise the SQL
    // of one case would decide the next. strftime gives seconds, hence the × 1000.
    b.sql(grants + "expires_at = strftime('%s','now') * 1000 + 3600000, revoked_at = NULL");
    if (!c.setup.empty()) b.sql(c.setup);
    auto res = post(check, c.body);
    EXPECT_EQ(res.status, 409) << c.name << ": " << res.raw;
    EXPECT_EQ(res.error(), c.error) << c.name;
    // Compares the whole object, so an extra field or the wrong Page fails as well.
    EXPECT_EQ(res.body["details"], c.details) << c.name;
  }
  // 120000 ms are accepted and 30000 ms were refused above, so the limit for an expiring token
  // lies somewhere between the two.
  b.sql(grants + "expires_at = strftime('%s','now') * 1000 + 120000, revoked_at = NULL");
  auto ok = post(check, Json{{"credentials", full}});
  ASSERT_EQ(ok.status, 200) << "a token with two minutes left still works: " << ok.raw;
  EXPECT_FALSE(ok.body["connection"]["checkedAt"].is_null());
  EXPECT_EQ(ok.body["destinations"].size(), 2u);
  // A sign-in is checked with its own token; the page sends at most ten of its Pages along.
  EXPECT_EQ(post(check, Json{{"credentials", no_pages}}).status, 200);
  EXPECT_EQ(post(check, Json{{"credentials", one_page}}).status, 200);
  // Credentials that aren't an object are bad input and get 400, unlike the 409 for tokens that
  // are missing or no longer hold.
  EXPECT_EQ(post(check, Json{{"credentials", "token"}}).status, 400);
}

// Calls that post to a Page (publishing) name it among their needs; no route of today does, so
// the shared check is asked directly, on the service's own database once it has stopped.
TEST_F(BackendSocial, ACallForAPageNeedsThatPagesToken) {
  Json h = connect("facebook", "Dana", "Acme\nBeta");
  std::string cid = h["connection"]["id"];
  std::string acme = h["destinations"][0]["destinationId"];
  std::string beta = h["destinations"][1]["destinationId"];
  Json full = credentials(h);
  // The ids and tokens must be collected before this point, since no request is answered after the
  // stop.
  b.stop();
  auto db = Database::open(b.data() / "backend.sqlite3");
  ASSERT_TRUE(db) << db.error().message;
  auto conn = (*db)->lease();
  ASSERT_TRUE(conn);
  // One sign-in and both of its Pages are needed, so the first check passes only with all three
  // tokens.
  CredentialNeeds needs{{cid}, {acme, beta}};
  auto now = unix_now_ms();
  EXPECT_TRUE(check_credentials(**conn, Json{{"credentials", full}}, needs, now));
  Json body{{"credentials", full}};
  body["credentials"]["destinations"].erase(beta);
  auto missing = check_credentials(**conn, body, needs, now);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error, "channel_authorization_required");
  // Just the missing Page is listed; the sign-in's own token was there, so connectionIds stays
  // empty. The extra parentheses keep the macro from splitting the Json at its commas.
  EXPECT_EQ(missing.error().details, (Json{{"connectionIds", Json::array()}, {"destinationIds", {beta}}}));
  // Another Page's token doesn't stand in for this one.
  body["credentials"]["destinations"][beta] = full["destinations"][acme];
  auto swapped = check_credentials(**conn, body, needs, now);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().error, "channel_authorization_lost");
  EXPECT_EQ(swapped.error().details, (Json{{"connectionId", cid}, {"destinationId", beta}}));
}

TEST_F(BackendSocial, RefreshRotatesTheGrantAndTheOldTokensStopWorking) {
  Json h = connect("youtube", "Lee");
  std::string cid = h["connection"]["id"];
  std::string path = "/social/connections/" + cid;
  // Kept as a copy, to compare with the renewed grant and to try the old tokens again afterwards.
  Json old_grant = h["connection"]["grant"];
  auto renewed = post(path + "/refresh", Json{{"refreshToken", old_grant["refreshToken"]}});
  ASSERT_EQ(renewed.status, 200) << renewed.raw;
  Json grant = renewed.body["grant"];
  EXPECT_NE(grant["accessToken"], old_grant["accessToken"]);
  EXPECT_NE(grant["refreshToken"], old_grant["refreshToken"]);
  EXPECT_EQ(h["destinations"].size(), 0u) << "only Facebook Pages carry tokens of their own";

  // The old access token hasn't run out yet; the renewal alone ends it.
  auto old_access = post(path + "/check", Json{{"credentials", credentials(h)}});
  EXPECT_EQ(old_access.error(), "channel_authorization_lost");
  // credentials reads the grant from a handoff answer, so the new one is put into a copy of that
  // answer.
  Json now = h;
  now["connection"]["grant"] = grant;
  EXPECT_EQ(post(path + "/check", Json{{"credentials", credentials(now)}}).status, 200);

  // A refresh token works once. Sending it again gets the same code as a lost sign-in, with the
  // connection's id.
  auto reused = post(path + "/refresh", Json{{"refreshToken", old_grant["refreshToken"]}});
  EXPECT_EQ(reused.status, 409);
  EXPECT_EQ(reused.error(), "channel_authorization_lost");
  EXPECT_EQ(reused.body["details"]["connectionId"], cid);
  std::string other = b.sign_up("other@example.com")["accessToken"];
  // The refresh token is the current one and the path is right; the account is what makes this a
  // 404.
  EXPECT_EQ(post(path + "/refresh", Json{{"refreshToken", grant["refreshToken"]}}, other).status, 404);
  EXPECT_EQ(post(path + "/refresh", Json{{"refreshToken", 7}}).status, 400);
}

TEST_F(BackendSocial, ReconnectingTakesTheSameAccountAndLeavesOtherComputersSignedIn) {
  Json first = connect("threads", "Kim");
  std::string cid = first["connection"]["id"];
  // This version is used twice: it is still current for the next attempt, and by the end of the
  // test the reconnection has made it old.
  auto c = get("/social/connections/" + cid).body;

  // The consent itself succeeds, since signed_in throws on anything but 200. The mismatch shows up
  // in the attempt, which ends as failed and offers nothing to choose.
  Json wrong = signed_in("threads", "Somebody Else", "",
                         Json{{"reconnectConnectionId", cid}, {"expectedVersion", c["version"]}});
  EXPECT_EQ(attempt(wrong)["phase"], "failed");
  EXPECT_EQ(attempt(wrong)["failure"], "wrong_account");

  // The name is written in lower case on purpose: kim must be recognised as the account connected
  // as Kim.
  Json again = signed_in("threads", "kim", "", Json{{"reconnectConnectionId", cid}});
  Json items = candidates(again);
  ASSERT_EQ(items.size(), 1u);
  // The candidate points to the connection it belongs to, and confirming it renews that one; the
  // list at the end still has a single entry.
  EXPECT_EQ(items[0]["existingConnectionId"], cid);
  ASSERT_EQ(confirm(again, all_of(items)).status, 200);
  auto second = handoff(again);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["connection"]["id"], cid);
  EXPECT_NE(second.body["connection"]["grant"]["accessToken"], first["connection"]["grant"]["accessToken"]);
  // Each handoff gives its computer a grant of its own, so the tokens from before the reconnection
  // pass the check beside the new ones. A refresh, by contrast, replaces the tokens it was given.
  for (const Json& computer : {first, second.body})
    EXPECT_EQ(post("/social/connections/" + cid + "/check", Json{{"credentials", credentials(computer)}}).status, 200);
  EXPECT_EQ(get("/social/connections").body["items"].size(), 1u);

  auto stale = post("/social/attempts",
                    Json{{"provider", "threads"}, {"reconnectConnectionId", cid}, {"expectedVersion", c["version"]}});
  EXPECT_EQ(stale.error(), "connection_changed");
  EXPECT_EQ(stale.body["details"]["latest"]["id"], cid);
}

TEST_F(BackendSocial, DisconnectingAndRemovingFollowTheSignOut) {
  Json h = connect("facebook", "Dana", "Acme");
  std::string cid = h["connection"]["id"];
  std::string path = "/social/connections/" + cid;
  // Read again at each use, because the steps below move the version on and a number kept from
  // earlier would be refused as connection_changed.
  auto version = [&] { return get(path).body["version"]; };
  Json ack{{"acknowledge", true}};
  auto with_version = [&](Json extra = Json::object()) {
    Json body{{"expectedVersion", version()}, {"acknowledge", true}};
    body.update(extra);
    return body;
  };

  // Removing comes last in a fixed order: disconnect, settle the sign-out on the platform, then
  // remove. Each step taken too early has its own error.
  EXPECT_EQ(post(path + "/remove", with_version()).error(), "connection_connected");
  EXPECT_EQ(post(path + "/disconnect", Json{{"expectedVersion", 0}, {"acknowledge", true}}).error(),
            "connection_changed");
  EXPECT_EQ(post(path + "/disconnect", Json{{"expectedVersion", version()}}).status, 400)
      << "needs the acknowledgement";

  // Without this computer's tokens orvanta can't sign out on the platform itself.
  auto off = post(path + "/disconnect", with_version());
  ASSERT_EQ(off.status, 200) << off.raw;
  // The disconnect holds on this side even though the platform wasn't told; revocation records
  // that second half separately.
  EXPECT_EQ(off.body["state"], "disconnected");
  EXPECT_EQ(off.body["revocation"], "failed");
  EXPECT_EQ(post(path + "/check", Json{{"credentials", credentials(h)}}).error(), "connection_disconnected");
  // The failed sign-out blocks the removal until the person states that it has been dealt with,
  // which the next call does.
  EXPECT_EQ(post(path + "/remove", with_version()).error(), "revocation_unresolved");
  auto resolved = post(path + "/revocation-resolved", with_version());
  ASSERT_EQ(resolved.status, 200);
  EXPECT_EQ(resolved.body["revocation"], "confirmed");
  auto gone = post(path + "/remove", with_version());
  ASSERT_EQ(gone.status, 200) << gone.raw;
  EXPECT_FALSE(gone.body["removedAt"].is_null());
  EXPECT_TRUE(get("/social/connections").body["items"].empty());
  EXPECT_TRUE(get("/social/destinations").body["items"].empty());
  EXPECT_EQ(post(path + "/refresh", Json{{"refreshToken", h["connection"]["grant"]["refreshToken"]}}).error(),
            "channel_authorization_lost");
  // Connected again, the Page comes back as the same destination under a new sign-in.
  Json later = connect("facebook", "Dana", "Acme");
  // A removed sign-in isn't brought back to life: connecting again makes a new connection. The
  // destination stands for the Page itself and keeps its id.
  EXPECT_NE(later["connection"]["id"], cid);
  EXPECT_EQ(later["destinations"][0]["destinationId"], h["destinations"][0]["destinationId"]);
  EXPECT_EQ(get(path).body["removedAt"], gone.body["removedAt"]) << "the removed sign-in stays removed";

  // With the tokens the sign-out is done at once; an expiring token is renewed first.
  Json h2 = connect("threads", "Kim");
  std::string p2 = "/social/connections/" + sid(h2["connection"]["id"]);
  b.sql("UPDATE social_grants SET expires_at = 1 WHERE connection_id = '" + sid(h2["connection"]["id"]) + "'");
  // The same body is sent twice. The second call succeeds with the same expectedVersion, which
  // shows that the refused one left the version alone.
  Json body{{"expectedVersion", get(p2).body["version"]}, {"acknowledge", true}, {"credentials", credentials(h2)}};
  EXPECT_EQ(post(p2 + "/disconnect", body).error(), "channel_token_expiring");
  // Changing the date stands in for the renewal, so the tokens in body stay the current ones.
  b.sql("UPDATE social_grants SET expires_at = 99999999999999");
  auto signed_out = post(p2 + "/disconnect", body);
  ASSERT_EQ(signed_out.status, 200) << signed_out.raw;
  EXPECT_EQ(signed_out.body["revocation"], "confirmed");

  // Connecting the same account again makes it whole: signed in, nothing left to sign out.
  Json back = connect("threads", "Kim");
  // This connection was disconnected but not removed, so the same record is used again, unlike the
  // removed Facebook sign-in above.
  EXPECT_EQ(back["connection"]["id"], h2["connection"]["id"]);
  auto record = get(p2).body;
  EXPECT_EQ(record["state"], "connected");
  EXPECT_EQ(record["revocation"], "none");
  // The earlier tokens stay dead after the account is connected again, although their grant was
  // given a date far in the future.
  EXPECT_EQ(post(p2 + "/check", Json{{"credentials", credentials(h2)}}).error(), "channel_authorization_lost");
  EXPECT_EQ(post(p2 + "/check", Json{{"credentials", credentials(back)}}).status, 200);
}

TEST_F(BackendSocial, DestinationsKeepProjectLinksAgentPublishingAndPresets) {
  Json fb = connect("facebook", "Dana", "Acme");
  Json yt = connect("youtube", "Lee");
  std::string page = fb["destinations"][0]["destinationId"];
  // Taken from the list, because a YouTube handoff has no destinations to read an id from.
  std::string channel = sid(get("/social/destinations?provider=youtube").body["items"][0]["destination"]["id"]);
  std::string link = "/projects/" + project + "/destinations/" + page;

  auto l = get(link);
  ASSERT_EQ(l.status, 200) << l.raw;
  // A link that was never set is answered as inactive with version 0 and not as a 404, so a client
  // can use that 0 in its first PUT.
  EXPECT_EQ(l.body["active"], false);
  EXPECT_EQ(l.body["version"], 0);
  EXPECT_EQ(l.body["name"], "Acme");
  auto on = b.call("PUT", link, Json{{"active", true}, {"expectedVersion", 0}}, token);
  ASSERT_EQ(on.status, 200) << on.raw;
  EXPECT_EQ(on.body["version"], 1);
  // The first PUT raised the version to 1, so naming 0 again is refused.
  EXPECT_EQ(b.call("PUT", link, Json{{"active", false}, {"expectedVersion", 0}}, token).error(), "link_changed");
  auto projects = get("/social/destinations/" + page + "/projects");
  ASSERT_EQ(projects.body["items"].size(), 1u);
  EXPECT_EQ(projects.body["items"][0]["name"], "Acme");
  EXPECT_EQ(get("/social/destinations?projectId=" + project).body["items"].size(), 1u);
  // The project's impact counts the linked account, which keeps the project from being deleted.
  auto impact = get("/projects/" + project + "/impact");
  EXPECT_EQ(impact.body["related"][2], (Json{{"kind", "channel_links"}, {"count", 1}})) << impact.raw;
  // Version and name are the project's own, so the link is what stands in the way of deleting it.
  EXPECT_EQ(b.call("DELETE", "/projects/" + project, Json{{"version", 1}, {"name", "Acme"}}, token).error(),
            "project_dependencies");

  std::string agents = "/social/destinations/" + page + "/agent-publishing";
  // Agreement counts for one version of the text. The same request with the current version
  // succeeds next.
  EXPECT_EQ(
      b.call("PUT", agents, Json{{"enabled", true}, {"textVersion", "agent-publishing-2020-01-01"}}, token).error(),
      "consent_outdated");
  auto enabled = b.call("PUT", agents, Json{{"enabled", true}, {"textVersion", "agent-publishing-2026-10-25"}}, token);
  ASSERT_EQ(enabled.status, 200) << enabled.raw;
  EXPECT_FALSE(enabled.body["destination"]["agentPublishing"].is_null());
  EXPECT_EQ(b.call("PUT", "/social/destinations/" + channel + "/agent-publishing",
                   Json{{"enabled", true}, {"textVersion", "agent-publishing-2026-10-25"}}, token)
                .error(),
            "agent_publishing_unavailable");

  std::string preset = "/social/destinations/" + channel + "/consent-preset";
  // Before anything is saved the answer has no preset field at all, and after the revocation below
  // it is gone again and not null.
  EXPECT_EQ(get(preset).body, (Json{{"available", true}}));
  Json settings{
      {"privacyStatus", "public"}, {"madeForKids", false}, {"syntheticMedia", false}, {"notifySubscribers", true}};
  Json body{{"settings", settings},
            {"consentTextVersion", "youtube-upload-2026-11-27"},
            {"presetTextVersion", "consent-preset-2026-11-18"},
            {"accepted", true}};
  auto saved = b.call("PUT", preset, body, token);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body["preset"]["settings"], settings);
  EXPECT_EQ(saved.body["preset"]["current"], true);
  // A copy with one wrong type, a string where a boolean belongs; the rest was accepted a moment
  // before.
  Json bad = body;
  bad["settings"]["madeForKids"] = "no";
  EXPECT_EQ(b.call("PUT", preset, bad, token).error(), "validation_failed");
  // The body is the one the YouTube channel accepted, so the refusal is about the kind of
  // destination.
  EXPECT_EQ(b.call("PUT", "/social/destinations/" + page + "/consent-preset", body, token).error(),
            "consent_preset_unavailable");
  auto revoked = post(preset + "/revoke");
  ASSERT_EQ(revoked.status, 200);
  EXPECT_FALSE(revoked.body.contains("preset"));
}

TEST_F(BackendSocial, BadInputGetsAClearErrorAndChangesNothing) {
  Json h = connect("threads", "Kim");
  std::string cid = h["connection"]["id"];
  struct Case {
    std::string method, path, body;
    long status;
    std::string error;
  };
  // A malformed id is refused with 400 before any lookup, while a well-formed but unknown one gets
  // 404. Numbers aren't read out of strings, so an expectedVersion of "1" is bad input.
  std::vector<Case> cases = {
      {"POST", "/social/attempts", "not json", 400, "invalid_json"},
      {"POST", "/social/attempts", "[]", 400, "invalid_request"},
      {"POST", "/social/attempts", R"({"provider": 3})", 400, "invalid_request"},
      {"POST", "/social/attempts", R"({"provider": "myspace"})", 400, "invalid_request"},
      {"POST", "/social/attempts", R"({"provider": "threads", "reconnectConnectionId": "nope"})", 400,
       "invalid_request"},
      {"GET", "/social/attempts/not-a-uuid", "", 400, "invalid_request"},
      {"POST", "/social/connections/" + cid + "/refresh", "{}", 400, "invalid_request"},
      {"POST", "/social/connections/" + cid + "/disconnect", R"({"expectedVersion": "1", "acknowledge": true})", 400,
       "invalid_request"},
      {"GET", "/social/connections?after=..", "", 400, "invalid_request"},
      {"GET", "/social/destinations?limit=1000", "", 400, "invalid_request"},
      {"GET", "/social/connections/" + new_uuid(), "", 404, "connection_not_found"},
      {"DELETE", "/social/connections/" + cid, "", 405, "method_not_allowed"},
  };
  for (const auto& c : cases) {
    auto res = b.call_raw(c.method, c.path, c.body, token);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << res.raw;
    EXPECT_EQ(res.error(), c.error) << c.method << " " << c.path << " " << c.body;
  }
  // None of the refused POSTs opened an attempt, and the refused disconnect and DELETE left the
  // connection signed in.
  EXPECT_TRUE(get("/social/attempts").body["items"].empty());
  EXPECT_EQ(get("/social/connections/" + cid).body["state"], "connected");
}

// Every file of the data folder and the log, as bytes.
std::string everything_written(const Backend& b) {
  std::string all = b.log();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(b.data())) {
    // Folders come up in the walk as well, and they have no bytes to read.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

TEST_F(BackendSocial, NoHandedOutTokenReachesTheDatabaseOrTheLog) {
  std::vector<std::string> secrets;
  // The steps are taken one by one and not through connect, which would hide the state and the
  // form's token, two of the values to look for.
  Json a = start("facebook");
  secrets.push_back(state_of(a));
  auto page = open(consent_path(a));
  secrets.push_back(page.form);
  ASSERT_EQ(answer(a, page.form, "allow", "Dana", "Acme\nBeta").status, 200);
  ASSERT_EQ(confirm(a, all_of(candidates(a))).status, 200);
  Json h = handoff(a).body;
  std::string cid = h["connection"]["id"];
  secrets.push_back(h["connection"]["grant"]["accessToken"]);
  secrets.push_back(h["connection"]["grant"]["refreshToken"]);
  for (const auto& d : h["destinations"]) secrets.push_back(d["token"]);
  ASSERT_EQ(post("/social/connections/" + cid + "/check", Json{{"credentials", credentials(h)}}).status, 200);
  auto renewed =
      post("/social/connections/" + cid + "/refresh", Json{{"refreshToken", h["connection"]["grant"]["refreshToken"]}});
  ASSERT_EQ(renewed.status, 200);
  secrets.push_back(renewed.body["grant"]["accessToken"]);
  secrets.push_back(renewed.body["grant"]["refreshToken"]);
  // Refused calls carry tokens too.
  post("/social/connections/" + cid + "/check", Json{{"credentials", credentials(h)}});
  // State, form token, access token, refresh token, two Page tokens and the two renewed tokens
  // make eight. A lower count would mean that a value isn't being searched for.
  ASSERT_EQ(secrets.size(), 8u);

  b.stop();  // the database files as they rest
  std::string written = everything_written(b);
  // Shows that the log really was read: without this line an empty text would pass the search
  // below.
  ASSERT_THAT(written, ::testing::HasSubstr("/social/connections/" + cid + "/check"));
  for (const auto& s : secrets) {
    ASSERT_EQ(s.size(), 64u);
    EXPECT_EQ(written.find(s), std::string::npos) << "a token was written down";
  }
}

}  // namespace
}  // namespace orvanta::backend::test
