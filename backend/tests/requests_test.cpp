// Agents' publication requests and direct sends on the real service, and the publishing list's
// filters and calendar: a request waits for review until it is approved once, declined, closed
// by an archive or expired after 7 days; agents post on their own only where the person let them.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <tuple>

#include "base/clock.h"
#include "publishing_fixture.h"

namespace orvanta::backend::test {
namespace {

// Drives a running service over HTTP through publication requests, agents' direct sends and the
// publishing list, and edits database rows by SQL where a test needs time to have passed or a
// target to be in a given state. The usual path is linked() and content_with() for the setup,
// ask_review() and filed() for a request, then publication() and publish() to admit it, with
// read() showing the state afterwards. filed() and published() throw on any status but 201, while
// file() and publish() hand back the answer for tests that expect a refusal or a retry.
constexpr const char* kFacebook = "facebook-page-post-2026-11-27";
constexpr std::uint64_t kDayMs = 86400000;

// Milliseconds since 1970 of a time as the service writes it ("2030-01-01T10:00:00.000Z").
std::uint64_t ms_of(const Json& time) {
  // Zeroed first because strptime sets only the fields its format names.
  std::tm tm{};
  std::string text = time.get<std::string>();
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) throw std::runtime_error("not a time: " + text);
  // timegm takes the fields as UTC whatever the zone of the machine, where mktime would apply the
  // local one. The format ends at the seconds, so the milliseconds are read from offset 20, just
  // after the dot: "2030-01-01T10:00:00.123Z" adds 123. A time written without them makes stoull
  // or substr throw.
  return static_cast<std::uint64_t>(timegm(&tm)) * 1000 + std::stoull(text.substr(20, 3));
}

class Requests : public PublishingFixture {
 protected:
  static Json facebook_text() { return Json{{"format", "text"}, {"message", "Hello"}}; }

  Json ask_review(const Json& content, const std::vector<std::string>& destinations,
                  Json extra = Json::object()) const {
    // Each call draws its own mutation id, so two bodies for the same content are two requests. To
    // test a retry, keep the body and send it twice.
    Json body{{"contentId", content["id"]}, {"destinationIds", destinations}, {"mutationId", new_uuid()}};
    body.update(extra);
    return body;
  }
  Answer file(const Json& body, const std::string& as = "") const { return post("/publication-requests", body, as); }
  Json filed(const Json& body) const {
    auto a = file(body);
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  Answer read(const Json& request, const std::string& as = "") const {
    return get("/publication-requests/" + request["id"].get<std::string>(), as);
  }
  // The person's publication of `content` to a Facebook Page, checked first as the review does.
  Json publication(const Json& content, const Account& page, Json extra = Json::object()) const {
    // The dependency token of this answer goes into the target below, and both calls use the same
    // settings, so the token belongs to exactly what is published.
    auto check = post("/social/preflight", ask(content, page, Json{{"settings", facebook_text()}}));
    // A blocked target still answers 200 with eligible false, so both are checked. A test that
    // needs this body after closing something must build it before, or this line throws.
    if (check.status != 200 || !check.body["eligible"]) throw std::runtime_error(check.raw);
    Json body{{"contentId", content["id"]},
              {"revisionId", content["currentRevision"]["id"]},
              {"variantKey", "shared"},
              {"targets",
               {{{"destinationId", page.destination},
                 {"settings", facebook_text()},
                 {"dependencyToken", check.body["dependencyToken"]}}}},
              {"consent", {{"textVersion", kFacebook}, {"accepted", true}}},
              {"mode", "now"},
              {"timeZone", "UTC"},
              {"mutationId", new_uuid()},
              {"credentials", page.credentials}};
    // `extra` wins over the defaults: a scheduled publication replaces mode "now" and adds its
    // wallTime, while a requestId is simply added.
    body.update(extra);
    return body;
  }
  Answer publish(const Json& body) const { return post("/projects/" + project + "/publications", body); }
  Json published(const Json& body) const {
    auto a = publish(body);
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  // Turning the setting on sends the version of the text the person agreed to. Turning it off, as
  // one test below does, sends enabled alone.
  void agents_on(const Account& a) const {
    auto r = b.call("PUT", "/social/destinations/" + a.destination + "/agent-publishing",
                    Json{{"enabled", true}, {"textVersion", "agent-publishing-2026-10-25"}}, token);
    if (r.status != 200) throw std::runtime_error(r.raw);
  }
  // Keeps the order of the list, so comparing the result with a vector checks sorting as well as
  // membership.
  std::vector<std::string> ids_of(const Json& list) const {
    std::vector<std::string> out;
    for (const auto& i : list["items"]) out.push_back(i["id"]);
    return out;
  }
};

TEST_F(Requests, ARequestWaitsIsRetriedSafelyAndIsDeclinedOnce) {
  auto page = linked("facebook");
  Json item = content_with({});
  // Berlin's clocks jump from 02:00 to 03:00 on that day, so 02:30 doesn't exist, yet filing
  // accepts it. The spaces around the note are there to be trimmed.
  Json body = ask_review(
      item, {page.destination},
      Json{{"note", "  Post this at launch.  "}, {"wallTime", "2031-03-30T02:30"}, {"timeZone", "Europe/Berlin"}});
  auto first = file(body);
  ASSERT_EQ(first.status, 201) << first.raw;
  const Json& r = first.body;
  EXPECT_EQ(r["state"], "awaiting_review");
  EXPECT_EQ(r["provider"], "facebook");
  EXPECT_EQ(r["projectId"], project);
  EXPECT_EQ(r["content"],
            (Json{{"title", "Launch"}, {"currentRevisionId", item["currentRevision"]["id"]}, {"stale", false}}));
  EXPECT_EQ(r["revisionNumber"], 1);
  EXPECT_EQ(r["destinations"], (Json{{{"id", page.destination}, {"name", "Acme"}}}));
  // A time the clocks skip stays as the agent wrote it, for the person to change in review.
  EXPECT_EQ(r["mode"], "scheduled");
  EXPECT_EQ(r["wallTime"], "2031-03-30T02:30");
  EXPECT_EQ(r["note"], "Post this at launch.");
  EXPECT_EQ(r["requestedBy"]["client"], "web");
  EXPECT_EQ(ms_of(r["expiresAt"]) - ms_of(r["createdAt"]), 7 * kDayMs);

  // The same body carries the same mutation id, so the answer is 200 with the stored request
  // rather than 201 with a new one.
  auto again = file(body);
  EXPECT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["id"], r["id"]);
  // A mutation id stands for one body. Reusing it with another note is refused instead of silently
  // answering the first request.
  Json other = body;
  other["note"] = "Something else";
  EXPECT_EQ(file(other).error(), "mutation_reused");

  auto waiting = get("/publication-requests?project=" + project);
  EXPECT_EQ(ids_of(waiting.body), std::vector<std::string>{r["id"]});
  EXPECT_EQ(waiting.body["awaiting"], 1);
  std::string stranger = b.sign_up("other@example.com")["accessToken"];
  // Another person's request answers as not found, not as forbidden, so the answer doesn't tell a
  // stranger that the id exists.
  EXPECT_EQ(read(r, stranger).error(), "publication_request_not_found");
  EXPECT_TRUE(get("/publication-requests?state=all", stranger).body["items"].empty());
  EXPECT_EQ(
      post("/publication-requests/" + r["id"].get<std::string>() + "/decline", Json{{"version", 1}}, stranger).status,
      404);

  std::string decline = "/publication-requests/" + r["id"].get<std::string>() + "/decline";
  // A wrong version is refused without changing anything, which is why version 1 still works in
  // the next call.
  EXPECT_EQ(post(decline, Json{{"version", 7}}).error(), "publication_request_conflict");
  auto declined = post(decline, Json{{"version", 1}, {"reason", "  Not this week.  "}});
  ASSERT_EQ(declined.status, 200) << declined.raw;
  EXPECT_EQ(declined.body["state"], "declined");
  EXPECT_EQ(declined.body["declineReason"], "Not this week.");
  EXPECT_FALSE(declined.body["decidedAt"].is_null());
  // The error is about the closed state, not the version conflict seen above, and the details name
  // the state that closed it so a client can show what happened.
  auto twice = post(decline, Json{{"version", 2}});
  EXPECT_EQ(twice.error(), "publication_request_closed");
  EXPECT_EQ(twice.body["details"]["state"], "declined");

  // Without a state parameter the list holds waiting requests only, so the declined one has to be
  // asked for by its state.
  auto now_waiting = get("/publication-requests");
  EXPECT_TRUE(now_waiting.body["items"].empty());
  EXPECT_EQ(now_waiting.body["awaiting"], 0);
  EXPECT_EQ(ids_of(get("/publication-requests?state=declined").body), std::vector<std::string>{r["id"]});

  // Spaces only are no reason at all.
  Json blank = filed(ask_review(item, {page.destination}));
  auto quiet = post("/publication-requests/" + blank["id"].get<std::string>() + "/decline",
                    Json{{"version", 1}, {"reason", "   "}});
  EXPECT_TRUE(quiet.body["declineReason"].is_null()) << quiet.raw;
}

TEST_F(Requests, ARequestNamesTheComputerAnAgentFiledItFrom) {
  const Headers cli = {{"User-Agent", "orvanta-cli/1.4.0 (linux x64)"}};
  // The computer signs in in three steps: it opens a request, the signed-in person approves its
  // userCode, and it trades its deviceCode for a token. The first and last calls pass an empty
  // token because the computer has none yet.
  auto opened =
      b.call("POST", "/auth/cli/requests",
             Json{{"clientName", "orvanta-cli"}, {"clientVersion", "1.4.0"}, {"hostname", "build-box"}}, "", cli);
  ASSERT_EQ(opened.status, 201) << opened.raw;
  ASSERT_EQ(post("/auth/cli/requests/" + opened.body["userCode"].get<std::string>() + "/approve").status, 200);
  std::string agent =
      b.call("POST", "/auth/cli/token", Json{{"deviceCode", opened.body["deviceCode"]}}, "", cli).body["accessToken"];
  auto page = linked("facebook");
  auto r = file(ask_review(content_with({}), {page.destination}), agent);
  ASSERT_EQ(r.status, 201) << r.raw;
  // The filing body names no computer. The host is the one given when the sign-in was opened, so
  // it follows from the agent's token.
  EXPECT_EQ(r.body["requestedBy"], (Json{{"client", "cli"}, {"host", "build-box"}}));
  EXPECT_EQ(get("/publication-requests").body["awaiting"], 1) << "the person sees what their agent filed";
}

TEST_F(Requests, APublicationWithTheRequestAdmitsItOnce) {
  auto page = linked("facebook");
  Json item = content_with({});
  Json r = filed(ask_review(item, {page.destination}));
  // The requestId is what ties this publication to the waiting request; without it the person's
  // publication would leave the request alone.
  Json body = publication(item, page, Json{{"requestId", r["id"]}});
  Json job = published(body);
  EXPECT_EQ(job["requestId"], r["id"]);
  auto admitted = read(r);
  EXPECT_EQ(admitted.body["state"], "admitted");
  EXPECT_EQ(admitted.body["jobId"], job["id"]);
  // The impact counts waiting requests only: the next test sees 1 for a request just filed, and
  // here admission has brought it back to 0.
  EXPECT_EQ(
      get("/content/" + item["id"].get<std::string>() + "/impact").body["publicationImpact"]["publicationRequests"], 0);

  // The same publication retried answers the same job; another one is refused.
  auto retried = publish(body);
  EXPECT_EQ(retried.status, 200) << retried.raw;
  EXPECT_EQ(retried.body["id"], job["id"]);
  // publication() draws a new mutation id, so this is a second use of an admitted request, not a
  // retry. The refusal's details carry the state "admitted".
  auto second = publish(publication(item, page, Json{{"requestId", r["id"]}}));
  EXPECT_EQ(second.error(), "publication_request_unavailable");
  EXPECT_EQ(second.body["details"]["state"], "admitted");
  EXPECT_EQ(get("/projects/" + project + "/publications").body["items"].size(), 1u);

  // A request for other content doesn't admit this one.
  Json other = content_with({}, "Other");
  Json r2 = filed(ask_review(other, {page.destination}));
  // r2 was filed for the content in `other`, while this body publishes `item`. The mismatch is
  // refused with 422, and r2 must stay open for its own content.
  EXPECT_EQ(publish(publication(item, page, Json{{"requestId", r2["id"]}})).status, 422);
  EXPECT_EQ(read(r2).body["state"], "awaiting_review");
}

TEST_F(Requests, WaitingRequestsExpireAfterSevenDays) {
  auto page = linked("facebook");
  Json item = content_with({});
  Json r = filed(ask_review(item, {page.destination}));
  EXPECT_EQ(
      get("/content/" + item["id"].get<std::string>() + "/impact").body["publicationImpact"]["publicationRequests"], 1);
  // Moves the deadline one millisecond into the past instead of waiting 7 days. There is no WHERE
  // clause, so a second request added to this test would expire as well.
  b.sql("UPDATE publication_requests SET expires_at = " + std::to_string(unix_now_ms() - 1));
  auto expired = read(r);
  EXPECT_EQ(expired.body["state"], "expired");
  // The decision time is the deadline itself, not the moment a read noticed that it had passed.
  EXPECT_EQ(expired.body["decidedAt"], expired.body["expiresAt"]);
  EXPECT_EQ(get("/publication-requests").body["awaiting"], 0);
  // The preflight inside publication() still passes, as the content and account are unchanged.
  // Only the expired request stands in the way.
  auto late = publish(publication(item, page, Json{{"requestId", r["id"]}}));
  EXPECT_EQ(late.error(), "publication_request_unavailable");
  EXPECT_EQ(late.body["details"]["state"], "expired");
  EXPECT_EQ(post("/publication-requests/" + r["id"].get<std::string>() + "/decline", Json{{"version", 2}}).error(),
            "publication_request_closed");
  EXPECT_EQ(
      get("/content/" + item["id"].get<std::string>() + "/impact").body["publicationImpact"]["publicationRequests"], 0);
}

TEST_F(Requests, ArchivingOrDeletingTheContentOrProjectClosesWaitingRequests) {
  auto page = linked("facebook");
  struct Case {
    const char* name;
    // Returns void because an ASSERT macro returns from the function it stands in. A failure
    // therefore ends only this closing step, and the checks after it in the loop still run.
    std::function<void(const Json& content)> close;
    // True where the content itself is deleted. The request stays readable then, but its content
    // is null.
    bool content_gone;
  } cases[] = {
      {"content archived",
       [&](const Json& c) {
         ASSERT_EQ(post("/content/" + c["id"].get<std::string>() + "/archive", Json{{"version", c["version"]}}).status,
                   200);
       },
       false},
      {"content deleted",
       [&](const Json& c) {
         auto d = b.call("DELETE", "/content/" + c["id"].get<std::string>(),
                         Json{{"version", c["version"]}, {"internalTitle", "Launch"}}, token);
         ASSERT_EQ(d.status, 200) << d.raw;
       },
       true},
      {"project archived",
       [&](const Json&) {
         // This case comes last because it archives the project that each case puts its content
         // in. The version is read fresh, since the archive call has to name the current one.
         auto p = get("/projects/" + project);
         ASSERT_EQ(post("/projects/" + project + "/archive", Json{{"version", p.body["version"]}}).status, 200);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json item = content_with({});
    Json r = filed(ask_review(item, {page.destination}));
    // A second request for the same content, declined before the closing step, shows that closing
    // touches only those still waiting.
    Json declined = filed(ask_review(item, {page.destination}));
    ASSERT_EQ(
        post("/publication-requests/" + declined["id"].get<std::string>() + "/decline", Json{{"version", 1}}).status,
        200);
    // Built before the close because publication() runs a preflight and throws when the target
    // isn't eligible. This stands for a review page that was already open when the content went
    // away.
    Json approval = publication(item, page, Json{{"requestId", r["id"]}});
    c.close(item);
    auto closed = read(r);
    EXPECT_EQ(closed.body["state"], "superseded") << closed.raw;
    EXPECT_EQ(closed.body["content"].is_null(), c.content_gone);
    EXPECT_EQ(read(declined).body["state"], "declined") << "a decided request stays decided";
    // Any error status will do, as the three cases need not be refused for the same reason. The
    // read after it checks that the failed approval didn't move the request out of "superseded".
    EXPECT_GE(publish(approval).status, 400);
    EXPECT_EQ(read(r).body["state"], "superseded");
  }
  EXPECT_TRUE(get("/projects/" + project + "/publications").body["items"].empty());
}

TEST_F(Requests, AgentsSendOnTheirOwnOnlyWhereThePersonLetThem) {
  auto page = linked("facebook");
  auto tiktok = linked("tiktok");
  auto youtube = linked("youtube");
  Json item = content_with({});
  // The mutation id is a parameter so that a test can repeat a send exactly or make a new one.
  auto send = [&](const std::string& destination, const std::string& mutation) {
    // An agent's client holds no platform tokens.
    return post("/agent-publications", Json{{"contentId", item["id"]},
                                            {"destinationIds", {destination}},
                                            {"settings", facebook_text()},
                                            {"mutationId", mutation}});
  };
  // Each refusal has its own code: a platform where agents can't publish, an account whose setting
  // is off, and an id that is not known. The Facebook settings sent to the TikTok and YouTube
  // accounts don't change the code, so the account's refusal comes first.
  struct Case {
    const char* name;
    std::string destination;
    const char* code;
  } refused[] = {
      {"TikTok", tiktok.destination, "agent_publishing_unavailable"},
      {"YouTube", youtube.destination, "agent_publishing_unavailable"},
      {"a Page with agent publishing off", page.destination, "agent_publishing_off"},
      {"an unknown account", new_uuid(), "destination_not_found"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.destination, new_uuid()).error(), c.code);
  }
  EXPECT_TRUE(get("/projects/" + project + "/publications").body["items"].empty());

  agents_on(page);
  std::string mutation = new_uuid();
  auto sent = send(page.destination, mutation);
  ASSERT_EQ(sent.status, 201) << sent.raw;
  // The target records that the consent came from the agent's standing permission. The send names
  // no revision, and the content's current one is used.
  EXPECT_EQ(sent.body["targets"][0]["consentBy"], "agent");
  EXPECT_EQ(sent.body["revisionId"], item["currentRevision"]["id"]);
  // Same mutation id and same body: 200 with the first publication, and nothing is sent again.
  auto again = send(page.destination, mutation);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["id"], sent.body["id"]);
  // The computer's channel tokens may come along, as the command-line client sends them; they are
  // no part of what the mutation id stands for.
  Json with_tokens{{"contentId", item["id"]},
                   {"destinationIds", {page.destination}},
                   {"settings", facebook_text()},
                   {"mutationId", mutation},
                   {"credentials", page.credentials}};
  EXPECT_EQ(post("/agent-publications", with_tokens).body["id"], sent.body["id"]);
  // Credentials are left out of the retry comparison but not out of validation: text in place of
  // an object is refused even under a mutation id already used.
  with_tokens["credentials"] = "token";
  EXPECT_EQ(post("/agent-publications", with_tokens).status, 400);
  // Turning agent publishing off holds new sends; a retry of one already made still answers it.
  ASSERT_EQ(
      b.call("PUT", "/social/destinations/" + page.destination + "/agent-publishing", Json{{"enabled", false}}, token)
          .status,
      200);
  EXPECT_EQ(send(page.destination, mutation).body["id"], sent.body["id"]);
  // A new mutation id is a new send, so the setting applies to it, unlike the retry just before.
  EXPECT_EQ(send(page.destination, new_uuid()).error(), "agent_publishing_off");
  // Turned on again so that the two refusals below can't come from the setting.
  agents_on(page);
  // A settings error still refuses, and the person's accounts stay theirs.
  EXPECT_EQ(post("/agent-publications", Json{{"contentId", item["id"]},
                                             {"destinationIds", {page.destination}},
                                             {"settings", {{"format", "text"}}},
                                             {"mutationId", new_uuid()}})
                    .status /
                100,
            4);
  std::string stranger = b.sign_up("other@example.com")["accessToken"];
  EXPECT_EQ(post("/agent-publications",
                 Json{{"contentId", item["id"]},
                      {"destinationIds", {page.destination}},
                      {"settings", facebook_text()},
                      {"mutationId", new_uuid()}},
                 stranger)
                .status,
            404);
  // Of all the sends in this test only the first with agents_on() made a publication; retries and
  // refusals added none.
  EXPECT_EQ(get("/projects/" + project + "/publications").body["items"].size(), 1u);
}

TEST_F(Requests, BadRequestInputIsRefusedAndStoresNothing) {
  auto page = linked("facebook");
  auto threads = linked("threads");
  Json item = content_with({});
  Json good = ask_review(item, {page.destination});
  // Each row is a name, a patch on the valid body and the expected status. 400 is for a body of
  // the wrong shape, 422 for a well-formed one that can't be carried out, and 404 for an id that
  // isn't found.
  const std::vector<std::tuple<const char*, Json, long>> cases = {
      {"no content", Json{{"contentId", nullptr}}, 400},
      {"content id not a uuid", Json{{"contentId", "abc"}}, 400},
      {"no accounts", Json{{"destinationIds", Json::array()}}, 400},
      {"eleven accounts", Json{{"destinationIds", std::vector<std::string>(11, page.destination)}}, 400},
      {"an account twice", Json{{"destinationIds", {page.destination, page.destination}}}, 400},
      {"an account id not text", Json{{"destinationIds", {42}}}, 400},
      {"no mutation id", Json{{"mutationId", nullptr}}, 400},
      {"a note too long", Json{{"note", std::string(501, 'x')}}, 400},
      {"a time without zone", Json{{"wallTime", "2030-01-01T10:00"}}, 400},
      {"an occurrence without time", Json{{"occurrence", "first"}}, 400},
      {"an unknown field", Json{{"settings", Json::object()}}, 400},
      {"an unknown zone", Json{{"wallTime", "2030-01-01T10:00"}, {"timeZone", "Nowhere/Land"}}, 422},
      {"a time that is no time", Json{{"wallTime", "tomorrow"}, {"timeZone", "UTC"}}, 422},
      {"two platforms", Json{{"destinationIds", {page.destination, threads.destination}}}, 422},
      {"unknown content", Json{{"contentId", new_uuid()}}, 404},
      {"unknown account", Json{{"destinationIds", {new_uuid()}}}, 404},
  };
  for (const auto& [name, patch, status] : cases) {
    SCOPED_TRACE(name);
    Json body = good;
    // A merge patch removes a key whose value is null, so the nullptr rows test a missing field,
    // not a null one. Arrays are replaced whole, not joined with those in `good`.
    body.merge_patch(patch);
    EXPECT_EQ(file(body).status, status);
  }
  // Sent raw because these bodies are an array and broken JSON, which the helpers that build an
  // object can't produce.
  EXPECT_EQ(b.call_raw("POST", "/publication-requests", "[]", token).status, 400);
  EXPECT_EQ(b.call_raw("POST", "/publication-requests", "{", token).status, 400);
  EXPECT_TRUE(get("/publication-requests?state=all").body["items"].empty());

  for (const char* query : {"state=maybe", "limit=0", "limit=101", "cursor=x", "project=nope"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(get(std::string("/publication-requests?") + query).status, 400);
  }
  EXPECT_EQ(get("/publication-requests/not-a-uuid").status, 400);
  // `good` has the same mutation id as the copies refused above, and filed() insists on 201. Had
  // one of them been stored, this would be answered as a retry or as a reused id.
  Json r = filed(good);
  std::string decline = "/publication-requests/" + r["id"].get<std::string>() + "/decline";
  EXPECT_EQ(post(decline, Json{{"version", 1}, {"reason", std::string(501, 'x')}}).status, 400);
  EXPECT_EQ(post(decline, Json{{"reason", "no version"}}).status, 400);
  // Neither refused decline has decided the request.
  EXPECT_EQ(read(r).body["state"], "awaiting_review");
}

// ---- The publishing list's filters and calendar --------------------------------------------

TEST_F(Requests, ListFiltersAndTheCalendarPickByTargetStateAndTime) {
  // The publisher's first send never comes back, so no target moves on its own while the states
  // are set below.
  b.stop();
  // The script is passed as a start option, so the service has to be stopped before it is set and
  // started again afterwards.
  b.set_args({"--platform-script", b.write_file("script.json", R"({"facebook": ["hang"]})").string()});
  b.start();
  auto page = linked("facebook");
  Json item = content_with({});
  std::uint64_t now = unix_now_ms();
  // Cuts "2030-01-01T10:00:00.000Z" down to "2030-01-01T10:00", the form a wall time takes. It is
  // UTC, so it has to be sent with the zone "UTC".
  std::string ahead = iso_time(now + 2 * kDayMs).substr(0, 16);
  // Five publications, then each target put in the state it would have reached.
  std::map<std::string, std::string> id;
  // All five go through the real publish route so that their rows are complete; only the target
  // states are then changed by SQL. The name doubles as the key for looking up the id.
  for (const char* name : {"queued", "scheduled", "attention", "published", "cancelled"}) {
    Json extra = std::string(name) == "scheduled"
                     ? Json{{"mode", "scheduled"}, {"wallTime", ahead}, {"timeZone", "UTC"}}
                     : Json::object();
    id[name] = published(publication(item, page, extra))["id"];
  }
  auto set = [&](const char* name, const char* state) {
    // The state belongs to the target, not the publication. Each publication here has a single
    // target, so matching on publication_id changes exactly one row.
    b.sql("UPDATE publication_targets SET state = '" + std::string(state) + "' WHERE publication_id = '" + id[name] +
          "'");
  };
  set("scheduled", "scheduled_on_platform");
  set("attention", "action_required");
  set("published", "published");
  set("cancelled", "cancelled");
  // Newest first in every view but upcoming, which is soonest first.
  b.sql("UPDATE publications SET created_at = created_at + (CASE id WHEN '" + id["queued"] + "' THEN 1 WHEN '" +
        id["scheduled"] + "' THEN 2 WHEN '" + id["attention"] + "' THEN 3 WHEN '" + id["published"] +
        "' THEN 4 ELSE 5 END)");

  using V = std::vector<std::string>;
  // The offsets of 1 to 5 ms just added keep publications made in the same millisecond apart, so
  // newest first runs from "cancelled" down to "queued". In "upcoming" the queued one leads
  // because it is due at once and the scheduled one in about two days.
  struct Case {
    const char* filter;
    V names;
  } cases[] = {
      {"all", {"cancelled", "published", "attention", "scheduled", "queued"}},
      {"active", {"attention", "scheduled", "queued"}},
      {"attention", {"attention"}},
      {"upcoming", {"queued", "scheduled"}},
      {"finished", {"cancelled", "published"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto a = get("/projects/" + project + "/publications?filter=" + c.filter);
    ASSERT_EQ(a.status, 200) << a.raw;
    V expected;
    for (const auto& n : c.names) expected.push_back(id[n]);
    EXPECT_EQ(ids_of(a.body), expected);
    // The count of publications needing attention covers the whole project, so it is 1 even under
    // a filter that leaves that publication out.
    EXPECT_EQ(a.body["attention"], 1);
  }
  auto paged = get("/projects/" + project + "/publications?filter=all&limit=2&cursor=2");
  // The cursor is an offset into the list: 2 skips "cancelled" and "published", a limit of 2 takes
  // the next two, and the next cursor is 2 + 2 = 4.
  EXPECT_EQ(ids_of(paged.body), (V{id["attention"], id["scheduled"]}));
  EXPECT_EQ(paged.body["nextCursor"], "4");

  // The calendar holds what is due in [from, to).
  std::uint64_t due = ms_of(get("/publications/" + id["scheduled"]).body["dueAt"]);
  auto calendar = [&](std::uint64_t from, std::uint64_t to) {
    return get("/projects/" + project + "/publications/calendar?from=" + std::to_string(from) +
               "&to=" + std::to_string(to));
  };
  auto month = calendar(due, due + 30 * kDayMs);
  ASSERT_EQ(month.status, 200) << month.raw;
  EXPECT_EQ(ids_of(month.body), V{id["scheduled"]});
  EXPECT_EQ(month.body["truncated"], false);
  // The other four publications were made inside this range and don't appear either: those sent at
  // once are no part of the calendar.
  EXPECT_TRUE(calendar(due - 30 * kDayMs, due).body["items"].empty()) << "the end is not part of the range";

  // More than one answer holds: the rest is left to the list.
  b.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO publications(id, user_id, project_id, content_id, revision_id, variant_key, provider, title, "
      "mode, time_zone, wall_time, occurrence, due_at, consent_version, request_id, version, mutation_id, "
      "request_digest, created_at, updated_at) SELECT lower(hex(randomblob(16))), user_id, project_id, "
      "content_id, revision_id, variant_key, provider, title, mode, time_zone, wall_time, occurrence, due_at + i, "
      "consent_version, request_id, version, mutation_id || i, request_digest, created_at, updated_at "
      "FROM publications, n WHERE id = '" +
      id["scheduled"] + "'");
  // The 200 copies are due 1 to 200 ms after the original, which makes 201 in range, one more than
  // an answer holds. The copies need new ids and mutation ids to be separate rows. The original is
  // the earliest, so it stays and a copy is cut.
  auto full = calendar(due, due + 30 * kDayMs);
  EXPECT_EQ(full.body["items"].size(), 200u);
  EXPECT_EQ(full.body["truncated"], true);
  EXPECT_EQ(full.body["items"][0]["id"], id["scheduled"]) << "earliest first";

  std::string stranger = b.sign_up("other@example.com")["accessToken"];
  // A stranger gets 404 for the project itself, with queries that are otherwise valid, so the
  // refusal isn't about the parameters.
  EXPECT_EQ(get("/projects/" + project + "/publications?filter=all", stranger).status, 404);
  EXPECT_EQ(get("/projects/" + project + "/publications/calendar?from=0&to=1", stranger).status, 404);
}

TEST_F(Requests, BadListAndCalendarQueriesAreRefused) {
  // An empty filter is refused like an unknown one; it doesn't fall back to a default.
  for (const char* query : {"filter=soon", "filter=", "limit=0", "limit=101", "cursor=-1", "cursor=x"}) {
    SCOPED_TRACE(query);
    auto a = get("/projects/" + project + "/publications?" + query);
    EXPECT_EQ(a.status, 400) << a.raw;
  }
  std::string day = std::to_string(kDayMs);
  // Both ends are required, as whole numbers that are not negative. Because the end is excluded,
  // from=10&to=10 holds nothing and is refused along with a reversed range.
  const std::vector<std::string> queries = {"",
                                            "from=0",
                                            "to=10",
                                            "from=10&to=10",
                                            "from=20&to=10",
                                            "from=-5&to=10",
                                            "from=x&to=10",
                                            "from=0&to=" + std::to_string(46 * kDayMs),
                                            "from=1.5&to=" + day};
  for (const auto& query : queries) {
    SCOPED_TRACE(query);
    auto a = get("/projects/" + project + "/publications/calendar?" + query);
    EXPECT_EQ(a.status, 400) << a.raw;
  }
  // 45 days pass where the 46 in the table don't. Both ranges start at 0, so it is the length that
  // decides.
  EXPECT_EQ(get("/projects/" + project + "/publications/calendar?from=0&to=" + std::to_string(45 * kDayMs)).status,
            200);
}

}  // namespace
}  // namespace orvanta::backend::test
