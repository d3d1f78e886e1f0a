// The simulated publisher on the real service, steered by a platform script: the states a
// target walks through, what the person may do in each, moving and cancelling, and a restart
// that never sends a post twice.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "publishing_fixture.h"

// Runs the real service with scripted platform answers and follows publications through their
// states over HTTP. A test first calls steer, which restarts the service, then publishes and polls
// with once until the first target rests in the wanted state, and finally sends actions, moves or
// cancellations. Answers are used up in order, one per platform call, so the order in which a test
// publishes decides which publication gets which answer. The versions in a publication read
// earlier are sent back with an action, so an outdated copy is refused. The last test starts the
// executable on its own with damaged scripts and looks at its exit status and error output.
extern char** environ;

namespace orvanta::backend::test {
namespace {

constexpr const char* kFacebook = "facebook-page-post-2026-11-27";
constexpr const char* kThreads = "threads-post-2026-10-16";

// The tests share one piece of content through the item member: request creates it on first use
// and reuses it afterwards. A test that needs media, or the content's id, works through that same
// member.
class SimulatedPublisher : public PublishingFixture {
 protected:
  // Restarts the service (same data) with the stand-in platforms answering by `script`.
  void steer(const Json& script) {
    // The script arrives as a command-line argument, which is read at start, so changing it takes
    // a restart. Do this before publishing, or the first sends meet the previous answers.
    b.stop();
    b.set_args({"--platform-script", b.write_file("script.json", script.dump()).string()});
    b.start();
  }
  // Anything other than "facebook" gets the Threads settings, so another platform must pass its
  // own settings to request.
  static Json settings_for(const std::string& provider) {
    if (provider == "facebook") return Json{{"format", "text"}, {"message", "Hello"}};
    return Json{{"format", "text"}, {"text", "Hello"}, {"replyControl", "everyone"}, {"altText", Json::array()}};
  }
  // A publication request for `to` (all of `provider`), checked by preflight first.
  Json request(const std::vector<Account>& to, const std::string& provider, Json settings = nullptr) {
    // Content without media is made only when the test hasn't set item itself; assigning it
    // beforehand is how the photo test gets its file published.
    if (item.is_null()) item = content_with({});
    if (settings.is_null()) settings = settings_for(provider);
    Json targets = Json::array(), credentials = Json::object();
    for (const auto& a : to) {
      auto check = post(path_for(provider), ask(item, a, Json{{"settings", settings}}));
      // Throws with the preflight's answer, so a setup problem isn't mistaken for a wrong state
      // later.
      if (check.status != 200 || !check.body["eligible"]) throw std::runtime_error(check.raw);
      targets.push_back(Json{{"destinationId", a.destination},
                             {"settings", settings},
                             {"dependencyToken", check.body["dependencyToken"]}});
      credentials.merge_patch(a.credentials);
    }
    // The mutation id is new on each call, so two calls make two publications even with equal
    // settings. The consent wording follows the provider, with anything but Facebook treated as
    // Threads.
    return Json{{"contentId", item["id"]},
                {"revisionId", item["currentRevision"]["id"]},
                {"variantKey", "shared"},
                {"targets", targets},
                {"consent", {{"textVersion", provider == "facebook" ? kFacebook : kThreads}, {"accepted", true}}},
                {"mode", "now"},
                {"timeZone", "UTC"},
                {"mutationId", new_uuid()},
                {"credentials", credentials}};
  }
  // Accepts 201 only. A retry answers 200 and would throw here, so tests of retries post the body
  // directly.
  Json publish(const Json& body) {
    auto a = post("/projects/" + project + "/publications", body);
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  Json read(const Json& publication) const { return get("/publications/" + publication["id"].get<std::string>()).body; }
  // The publication once its first target reached `state`.
  Json once(const Json& publication, const std::string& state) const {
    Json latest;
    // The lambda writes to latest by reference, so the last answer polled is still there to return
    // or to print. Polling can miss a state that passes quickly; wait for one in which the target
    // stays put.
    bool reached = eventually([&] {
      latest = read(publication);
      return latest["targets"][0]["state"] == state;
    });
    // This records a failure without ending the test, which goes on with the last answer read.
    if (!reached) ADD_FAILURE() << "never reached " << state << ": " << latest.dump();
    return latest;
  }
  Answer act(const Json& publication, const Json& body, const Json& credentials) const {
    // The target's version is taken from the copy passed in, so that copy must be as new as the
    // stored target, or the action is refused as a conflict.
    const Json& t = publication["targets"][0];
    Json b2 = body;
    b2["version"] = t["version"];
    // A null value leaves the field out altogether, which is how tests act without tokens.
    if (!credentials.is_null()) b2["credentials"] = credentials;
    return post(
        "/publications/" + publication["id"].get<std::string>() + "/targets/" + t["id"].get<std::string>() + "/actions",
        b2);
  }
  Json item;
};

TEST_F(SimulatedPublisher, EachPlatformAnswerLeavesItsStateReasonAndAttempt) {
  // One answer per platform call: the third is the status check of the processing post.
  steer(Json{{"threads",
              {"published", "processing", "published", "unknown", "failed:spam_detected", "action_required:quota"}}});
  auto threads = linked("threads");
  // The expected outcome of one publication: its target's state and reason, the result of its
  // single attempt, whether the platform gave an id, and the publication's summary. A post in
  // processing already has its id, while an unclear one has none.
  struct Case {
    const char* state;
    const char* reason;
    const char* result;
    bool publish_id;
    const char* summary;
  } cases[] = {
      {"published", nullptr, "complete", true, "published"},
      {"processing", nullptr, "processing", true, "in_progress"},
      {"unknown", nullptr, "unknown", false, "attention"},
      {"failed", "spam_detected", "failed", false, "not_published"},
      {"action_required", "quota", "not_sent", false, "attention"},
      {"published", nullptr, "complete", true, "published"},  // the script used up: the ordinary answer
  };
  // Six publications and one status check make seven platform calls against six answers. The
  // second publication uses answer two and its check answer three, so the unknown case gets answer
  // four and the last case finds the script empty. A case added in the middle shifts the answers
  // of those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Json p = publish(request({threads}, "threads"));
    EXPECT_EQ(p["targets"][0]["state"], "queued");
    Json done = once(p, c.state);
    const Json& t = done["targets"][0];
    // The part of an answer after the colon becomes the reason: "failed:spam_detected" gives state
    // failed and reason spam_detected. Without one the field is JSON null.
    EXPECT_EQ(t["reason"], c.reason ? Json(c.reason) : Json(nullptr));
    ASSERT_EQ(t["attempts"].size(), 1u) << t.dump();
    EXPECT_EQ(t["attempts"][0]["n"], 1);
    EXPECT_EQ(t["attempts"][0]["result"], c.result);
    EXPECT_EQ(t["attempts"][0]["providerCode"], c.reason ? Json(c.reason) : Json(nullptr));
    EXPECT_EQ(t["publishId"].is_string(), c.publish_id);
    EXPECT_EQ(done["summary"], c.summary);
    // Of these states only published and failed are final. Unknown and action_required wait for
    // the person and processing waits for a check, so they carry no settled time.
    bool settled = std::string(c.state) == "published" || std::string(c.state) == "failed";
    EXPECT_EQ(t["settledAt"].is_string(), settled);
    if (std::string(c.state) == "published") {
      EXPECT_EQ(t["publicPostIds"], Json::array({t["publishId"]}));
    }
    if (std::string(c.state) == "processing") {
      EXPECT_TRUE(t["nextAt"].is_string());
      // Processing changes only when a check asks; the check finds it live under the same id.
      auto checked = act(done, Json{{"action", "check_status"}}, threads.credentials);
      ASSERT_EQ(checked.status, 200) << checked.raw;
      const Json& after = checked.body["targets"][0];
      EXPECT_EQ(after["state"], "published");
      EXPECT_EQ(after["publishId"], t["publishId"]);
      // The check rewrites the result of the existing attempt from processing to complete. It adds
      // no second attempt, because nothing was sent.
      EXPECT_EQ(after["attempts"][0]["result"], "complete");
      EXPECT_EQ(after["attempts"].size(), 1u);
    }
  }
}

TEST_F(SimulatedPublisher, AnUnclearSendGoesAgainOnlyOnceTheDuplicateRiskIsAcknowledged) {
  // Three answers for three sends: the first publication, its repeat, and the second publication.
  // The refused repeats in between must not reach the platform, or they would use up answers meant
  // for later.
  steer(Json{{"threads", {"unknown", "published", "unknown"}}});
  auto threads = linked("threads");
  Json p = once(publish(request({threads}, "threads")), "unknown");

  auto refused = act(p, Json{{"action", "send_again"}}, threads.credentials);
  EXPECT_EQ(refused.error(), "duplicate_risk_unacknowledged") << refused.raw;
  // An explicit false counts the same as leaving the acknowledgement out.
  EXPECT_EQ(act(p, Json{{"action", "send_again"}, {"acknowledgeDuplicateRisk", false}}, threads.credentials).error(),
            "duplicate_risk_unacknowledged");
  EXPECT_EQ(act(p, Json{{"action", "send_again"}, {"acknowledgeDuplicateRisk", true}}, Json()).error(),
            "channel_authorization_required")
      << "sending needs the account's tokens";
  EXPECT_EQ(read(p)["targets"][0]["attempts"].size(), 1u) << "nothing was sent again";

  // This uses the same copy of p as the refused tries, so it also shows that a refusal leaves the
  // target's version unchanged.
  auto again = act(p, Json{{"action", "send_again"}, {"acknowledgeDuplicateRisk", true}}, threads.credentials);
  ASSERT_EQ(again.status, 200) << again.raw;
  Json done = once(p, "published");
  const Json& attempts = done["targets"][0]["attempts"];
  ASSERT_EQ(attempts.size(), 2u) << done.dump();
  EXPECT_EQ(attempts[0]["result"], "unknown") << "the unclear attempt stays in the history";
  EXPECT_EQ(attempts[1]["result"], "complete");
  EXPECT_EQ(attempts[1]["publishId"], done["targets"][0]["publishId"]);

  // The person's own check: recorded as theirs, without tokens and without a send.
  Json second = once(publish(request({threads}, "threads")), "unknown");
  auto marked = act(second, Json{{"action", "mark_published"}}, Json());
  ASSERT_EQ(marked.status, 200) << marked.raw;
  const Json& t = marked.body["targets"][0];
  EXPECT_EQ(t["state"], "published");
  // The target records that the person settled it, which keeps this apart from a platform's
  // confirmation.
  EXPECT_EQ(t["resolvedBy"], "user");
  EXPECT_TRUE(t["settledAt"].is_string());
  EXPECT_EQ(t["attempts"].size(), 1u);
}

TEST_F(SimulatedPublisher, APublicationHoldsItsPublishingCopiesUntilEveryTargetSettled) {
  steer(Json{{"facebook", {"failed:media_fetch_failed"}}});
  auto page = linked("facebook");
  Json png = registered(png_file(), "image/png");
  // Set before request is called, which would otherwise create content without media.
  item = content_with({png["id"]});
  upload(png, png_file());
  Json p = publish(request({page}, "facebook", Json{{"format", "photo"}, {"message", "Hello"}}));
  ASSERT_EQ(p["media"].size(), 1u) << p.dump();
  EXPECT_EQ(p["media"][0]["id"], png["id"]);
  EXPECT_EQ(p["media"][0]["name"], png["originalName"]);
  EXPECT_EQ(p["media"][0]["held"], true);

  Json failed = once(p, "failed");
  EXPECT_EQ(failed["media"][0]["held"], false) << "released once nothing is left to send";
  // No acknowledgement is needed, since a failed send is a definite refusal and can't lead to a
  // duplicate. The one scripted answer is used up, so this send succeeds.
  auto again = act(failed, Json{{"action", "send_again"}}, page.credentials);
  ASSERT_EQ(again.status, 200) << again.raw;
  // Checked on the action's own answer, because by the next read the post could be published and
  // its copy released.
  EXPECT_EQ(again.body["media"][0]["held"], true) << "held again while it goes out";
  EXPECT_EQ(once(p, "published")["media"][0]["held"], false);
}

TEST_F(SimulatedPublisher, ActionsAreRefusedInStatesThatDontAllowThem) {
  // The third publication below goes beyond the two scripted answers and is published. Waiting for
  // each state before the next publish keeps the answers matched to their publications.
  steer(Json{{"threads", {"failed:spam_detected", "action_required:rate_limited"}}});
  auto threads = linked("threads");
  Json failed = once(publish(request({threads}, "threads")), "failed");
  Json paused = once(publish(request({threads}, "threads")), "action_required");
  Json live = once(publish(request({threads}, "threads")), "published");

  // Moves that must be refused. Two that are allowed, sending a failed post again and resuming a
  // paused one, are carried out further down on the same publications.
  struct Case {
    const Json* publication;
    const char* action;
    const char* error;
  } cases[] = {
      {&live, "check_status", "publication_conflict"},     {&live, "send_again", "publication_conflict"},
      {&live, "mark_published", "publication_conflict"},   {&live, "resume", "publication_conflict"},
      {&failed, "mark_published", "publication_conflict"}, {&failed, "resume", "publication_conflict"},
      {&failed, "check_status", "publication_conflict"},   {&paused, "send_again", "publication_conflict"},
      {&paused, "mark_published", "publication_conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string((*c.publication)["targets"][0]["state"]) + " " + c.action);
    // The acknowledgement and the tokens are sent each time, so neither can be what is missing and
    // the refusal comes from the state.
    auto a = act(*c.publication, Json{{"action", c.action}, {"acknowledgeDuplicateRisk", true}}, threads.credentials);
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.error(), c.error);
    // A conflict brings the current publication along, so the caller can refresh without another
    // request.
    EXPECT_EQ(a.body["details"]["latest"]["id"], (*c.publication)["id"]);
  }
  Json stale = live;
  stale["targets"][0]["version"] = 1;
  auto old = act(stale, Json{{"action", "mark_published"}}, Json());
  EXPECT_EQ(old.error(), "publication_conflict");
  EXPECT_EQ(old.body["details"]["latest"]["targets"][0]["version"], live["targets"][0]["version"]);
  // An action name the service doesn't know is a bad request, 400, not a conflict with the state.
  EXPECT_EQ(act(live, Json{{"action", "publish"}}, Json()).status, 400);

  // A definite refusal may go again without any acknowledgement.
  ASSERT_EQ(act(failed, Json{{"action", "send_again"}}, threads.credentials).status, 200);
  EXPECT_EQ(once(failed, "published")["targets"][0]["attempts"].size(), 2u);

  // Resume checks again first: archived content refuses, restored content goes.
  std::string content = item["id"];
  auto archived = post("/content/" + content + "/archive", Json{{"version", item["version"]}});
  ASSERT_EQ(archived.status, 200) << archived.raw;
  auto blocked = act(paused, Json{{"action", "resume"}}, threads.credentials);
  EXPECT_EQ(blocked.error(), "publication_content_archived") << blocked.raw;
  EXPECT_EQ(read(paused)["targets"][0]["state"], "action_required");
  // The version comes from the archive answer, since the one in item dates from before archiving.
  ASSERT_EQ(post("/content/" + content + "/restore", Json{{"version", archived.body["version"]}}).status, 200);
  // The blocked resume left the target as it was, so the older copy in paused still has the right
  // version.
  auto resumed = act(paused, Json{{"action", "resume"}}, threads.credentials);
  ASSERT_EQ(resumed.status, 200) << resumed.raw;
  Json done = once(paused, "published");
  // The stop that asked for action stays in the history as a first attempt that was not sent, and
  // the resumed send is the second.
  EXPECT_EQ(done["targets"][0]["attempts"][0]["result"], "not_sent");
  EXPECT_EQ(done["targets"][0]["attempts"][1]["result"], "complete");
}

TEST_F(SimulatedPublisher, ScheduledPostsAreHeldByThePlatformMovedAndCancelled) {
  auto page = linked("facebook");
  Json body = request({page}, "facebook");
  body["mode"] = "scheduled";
  // 2 * 86400000 ms is 48 hours. The first 16 characters of the ISO time reach down to the minute,
  // which is the form a wall time takes.
  body["wallTime"] = iso_time(unix_now_ms() + 2 * 86400000ull).substr(0, 16);
  Json held = once(publish(body), "scheduled_on_platform");
  const Json& t = held["targets"][0];
  EXPECT_TRUE(t["publishId"].is_string());
  // While the platform holds the post, the next thing to happen is its due time.
  EXPECT_EQ(t["nextAt"], t["dueAt"]);
  EXPECT_EQ(held["summary"], "scheduled");
  std::string id = held["id"];

  // Before its time a check leaves it held.
  auto early = act(held, Json{{"action", "check_status"}}, page.credentials);
  ASSERT_EQ(early.status, 200) << early.raw;
  EXPECT_EQ(early.body["targets"][0]["state"], "scheduled_on_platform");

  // A move carries the version of the publication, unlike an action, which carries that of the
  // target. It also needs current consent wording and, for a held post, the tokens.
  Json move{{"version", held["version"]},
            {"wallTime", iso_time(unix_now_ms() + 3 * 86400000ull).substr(0, 16)},
            {"timeZone", "UTC"},
            {"consent", {{"textVersion", kFacebook}, {"accepted", true}}},
            {"credentials", page.credentials}};
  // Each patch spoils a valid move in one respect; the null removes the credentials. Five minutes
  // ahead is too soon and 40 days too far, while the two and three days used in this test are
  // accepted.
  struct Refusal {
    const char* name;
    Json patch;
    const char* error;
  } refusals[] = {
      {"stale version", Json{{"version", 99}}, "publication_conflict"},
      {"too soon", Json{{"wallTime", iso_time(unix_now_ms() + 5 * 60000ull).substr(0, 16)}}, "time_too_soon"},
      {"too far", Json{{"wallTime", iso_time(unix_now_ms() + 40 * 86400000ull).substr(0, 16)}}, "time_too_far"},
      {"a clock-change gap", Json{{"wallTime", "2031-03-30T02:30"}, {"timeZone", "Europe/Berlin"}}, "time_gap"},
      {"old consent", Json{{"consent", {{"textVersion", "facebook-page-post-2020-01-01"}, {"accepted", true}}}},
       "consent_outdated"},
      {"no tokens", Json{{"credentials", nullptr}}, "channel_authorization_required"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    Json ask = move;
    ask.merge_patch(r.patch);
    EXPECT_EQ(post("/publications/" + id + "/reschedule", ask).error(), r.error);
  }
  EXPECT_EQ(read(held)["dueAt"], held["dueAt"]) << "nothing moved";
  // The same move now goes through unpatched, which shows that the refusals above came from the
  // patches and didn't raise the version.
  auto moved = post("/publications/" + id + "/reschedule", move);
  ASSERT_EQ(moved.status, 200) << moved.raw;
  EXPECT_EQ(moved.body["wallTime"], move["wallTime"]);
  EXPECT_EQ(moved.body["version"], held["version"].get<int>() + 1);
  EXPECT_EQ(moved.body["targets"][0]["state"], "scheduled_on_platform");
  EXPECT_EQ(moved.body["targets"][0]["dueAt"], move["wallTime"].get<std::string>() + ":00.000Z");
  EXPECT_EQ(moved.body["targets"][0]["publishId"], t["publishId"]) << "the platform moved the post it holds";

  // Cancelling a held post asks the platform, so it needs the Page's tokens.
  EXPECT_EQ(post("/publications/" + id + "/cancel").error(), "channel_authorization_required");
  auto cancelled = post("/publications/" + id + "/cancel", Json{{"credentials", page.credentials}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.raw;
  EXPECT_EQ(cancelled.body["targets"][0]["state"], "cancelled");
  EXPECT_EQ(cancelled.body["summary"], "cancelled");
  EXPECT_EQ(post("/publications/" + id + "/cancel", Json{{"credentials", page.credentials}}).error(),
            "publication_not_cancellable");
  // The version is brought up to date so that the refusal is about the cancelled state and not
  // about a stale copy.
  move["version"] = cancelled.body["version"];
  EXPECT_EQ(post("/publications/" + id + "/reschedule", move).error(), "publication_not_reschedulable");

  // Once its time passed, only a check finds it published.
  body["mutationId"] = new_uuid();
  // With its old mutation id this body would count as a retry of the cancelled publication, answer
  // 200 and make publish throw.
  Json other = once(publish(body), "scheduled_on_platform");
  // Written straight into the database, because the service refuses a time in the past. The value
  // 1000 lies far behind any real clock.
  b.sql("UPDATE publication_targets SET due_at = 1000 WHERE publication_id = '" + other["id"].get<std::string>() + "'");
  EXPECT_EQ(read(other)["targets"][0]["state"], "scheduled_on_platform");
  // No tokens are sent, yet the answer is about the time that passed: whether a post can be
  // cancelled is decided before tokens are asked for.
  EXPECT_EQ(post("/publications/" + other["id"].get<std::string>() + "/cancel").error(), "publication_not_cancellable")
      << "a time that passed can't be cancelled";
  auto checked = act(read(other), Json{{"action", "check_status"}}, page.credentials);
  ASSERT_EQ(checked.status, 200) << checked.raw;
  EXPECT_EQ(checked.body["targets"][0]["state"], "published");
}

TEST_F(SimulatedPublisher, PostsThatCantBeHeldAreNeitherMovedNorCancelledOnceSent) {
  auto threads = linked("threads");
  Json live = once(publish(request({threads}, "threads")), "published");
  std::string id = live["id"];
  EXPECT_EQ(post("/publications/" + id + "/cancel").error(), "publication_not_cancellable");
  // The version and the wording are current, so the refusal comes from Threads having no
  // scheduling. It is given although no tokens were sent.
  auto r = post("/publications/" + id + "/reschedule",
                Json{{"version", live["version"]},
                     {"wallTime", iso_time(unix_now_ms() + 86400000ull).substr(0, 16)},
                     {"timeZone", "UTC"},
                     {"consent", {{"textVersion", kThreads}, {"accepted", true}}}});
  EXPECT_EQ(r.error(), "scheduling_unavailable");
  std::string other = b.sign_up("other@example.com")["accessToken"];
  // The owner is told the post can't be cancelled; another user only gets a 404.
  EXPECT_EQ(post("/publications/" + id + "/cancel", Json::object(), other).status, 404);
}

TEST_F(SimulatedPublisher, ARestartNeverSendsTwiceAndFinishesWhatWasQueued) {
  steer(Json{{"facebook", {"hang"}}});
  auto page = linked("facebook");
  Json first_body = request({page}, "facebook");
  // Waiting for sending makes sure this publication has taken the hang answer before others are
  // queued. Otherwise one of them could be the stuck one.
  Json sending = once(publish(first_body), "sending");
  // The worker waits for a reply that never comes: these stay queued behind it.
  Json waiting = publish(request({page}, "facebook"));
  Json movable = publish(request({page}, "facebook"));
  Json late_body = request({page}, "facebook");
  late_body["mode"] = "scheduled";
  late_body["wallTime"] = iso_time(unix_now_ms() + 86400000ull).substr(0, 16);
  Json late = publish(late_body);
  std::string id = sending["id"];

  // Posted directly because a retry answers 200, which publish would treat as an error.
  auto retried = post("/projects/" + project + "/publications", first_body);
  ASSERT_EQ(retried.status, 200) << retried.raw;
  EXPECT_EQ(retried.body["id"], id);
  EXPECT_EQ(retried.body["targets"][0]["attempts"].size(), 1u) << "a retry while sending sends nothing";
  // The four are sending, waiting, movable and late; the retry added none.
  EXPECT_EQ(get("/projects/" + project + "/publications").body["items"].size(), 4u);

  // While a send is under way its outcome is open, so cancelling, marking as published and moving
  // are each refused.
  EXPECT_EQ(post("/publications/" + id + "/cancel").error(), "publication_not_cancellable");
  EXPECT_EQ(act(sending, Json{{"action", "mark_published"}}, Json()).error(), "publication_in_progress");
  Json move{{"version", sending["version"]},
            {"wallTime", iso_time(unix_now_ms() + 86400000ull).substr(0, 16)},
            {"timeZone", "UTC"},
            {"consent", {{"textVersion", kFacebook}, {"accepted", true}}},
            {"credentials", page.credentials}};
  EXPECT_EQ(post("/publications/" + id + "/reschedule", move).error(), "publication_in_progress");
  // A queued post can still be moved onto the platform's schedule, or cancelled.
  move["version"] = movable["version"];
  // The earlier move body is reused with this publication's version. The worker is still stuck, so
  // the target stays queued and the platform hasn't heard of it yet.
  auto moved = post("/publications/" + movable["id"].get<std::string>() + "/reschedule", move);
  ASSERT_EQ(moved.status, 200) << moved.raw;
  EXPECT_EQ(moved.body["mode"], "scheduled");
  EXPECT_EQ(moved.body["targets"][0]["state"], "queued");

  // Clearing the script takes effect at the next start. Without this the queued posts would meet a
  // new hang.
  b.set_args({});
  b.stop();
  // Its time passes while the service is down: the platform never had it.
  b.sql("UPDATE publication_targets SET due_at = 1000 WHERE publication_id = '" + late["id"].get<std::string>() + "'");
  // The due time was changed while nothing was running, so the service finds the post already
  // overdue when it starts.
  b.start();
  // A single read without polling: the interrupted send must already be marked unknown once the
  // service answers again.
  Json after = read(sending);
  EXPECT_EQ(after["targets"][0]["state"], "unknown") << "it may have reached the platform";
  ASSERT_EQ(after["targets"][0]["attempts"].size(), 1u);
  EXPECT_EQ(after["targets"][0]["attempts"][0]["result"], "unknown");
  // No tokens are sent again after the restart, so the queued posts must go out with what the
  // service kept.
  once(waiting, "published");
  once(movable, "scheduled_on_platform");
  // Read after two other posts went through, so the worker has had its chance to pick this one up
  // again and left it alone.
  EXPECT_EQ(read(sending)["targets"][0]["attempts"].size(), 1u) << "never sent a second time";

  Json missed = once(late, "action_required");
  EXPECT_EQ(missed["targets"][0]["reason"], "missed");
  EXPECT_TRUE(missed["targets"][0]["attempts"].empty()) << "nothing was sent";
  // Resuming a missed post sends it at once; its scheduled time is not used again.
  auto now = act(missed, Json{{"action", "resume"}}, page.credentials);
  ASSERT_EQ(now.status, 200) << now.raw;
  EXPECT_EQ(once(late, "published")["targets"][0]["attempts"].size(), 1u) << "published now instead";
}

TEST_F(SimulatedPublisher, CancellingLeavesWhatAlreadyWentOut) {
  steer(Json{{"facebook", {"hang"}}});
  auto page = linked("facebook");
  // This publication is here to keep the worker busy. With the worker stuck on it, the next one
  // can't leave the queue before it is cancelled.
  once(publish(request({page}, "facebook")), "sending");
  Json waiting = publish(request({page}, "facebook"));
  // A plain POST without a body, as the page sends it when nothing is held on the platform.
  auto cancelled = b.call_raw("POST", "/publications/" + waiting["id"].get<std::string>() + "/cancel", "", token);
  ASSERT_EQ(cancelled.status, 200) << cancelled.raw;
  EXPECT_EQ(cancelled.body["targets"][0]["state"], "cancelled");
  EXPECT_TRUE(cancelled.body["targets"][0]["attempts"].empty()) << "nothing was sent";
  // Cancelled is a final state as well, so the target gets a settled time.
  EXPECT_TRUE(cancelled.body["targets"][0]["settledAt"].is_string());
}

// Runs the service with `args` until it exits: its exit status and what it wrote on stderr.
std::pair<int, std::string> run_to_exit(const Backend& holder, const std::vector<std::string>& args) {
  auto log = holder.write_file("refused.log", "");
  // The service gets a data folder that nothing here creates. If it exists afterwards, the service
  // went on past its arguments.
  std::string exe = ORVANTA_BACKEND_EXE, data = (holder.data().parent_path() / "other").string();
  std::vector<std::string> all = {exe, "--port", "0", "--data", data};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, so that vector must be complete by now and stay
  // unchanged until the spawn. The list has to end with a null pointer.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Error output goes to the log, emptied on opening, and standard output is dropped.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The arguments must make the service exit by itself, since the wait below has no time limit.
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly. The file actions are already destroyed, so
  // throwing leaks nothing.
  if (rc != 0) throw std::runtime_error("spawn failed");
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  bool other_exists = std::filesystem::exists(data);
  // A process ended by a signal gives -1, which no exit status can equal. The marker is added to
  // the error text so that one string tells the test both things.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str() + (other_exists ? "[data folder made]" : "")};
}

TEST(PlatformScript, ADamagedScriptRefusesToStart) {
  // The says field is a part of the expected message. Positions in it count from zero, so "maybe"
  // as the second entry is reported as "threads"[1].
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"not JSON", "{\"threads\": [", "not valid JSON"},
      {"not an object", "[\"published\"]", "must be a JSON object"},
      {"unknown provider", R"({"myspace": ["published"]})", "unknown provider \"myspace\""},
      {"not a list", R"({"threads": "published"})", "must be a list"},
      {"unknown outcome", R"({"threads": ["published", "maybe"]})", "\"threads\"[1] is not a known outcome"},
      {"a refusal without its code", R"({"youtube": ["failed:"]})", "\"youtube\"[0] is not a known outcome"},
      {"not text", R"({"tiktok": [1]})", "\"tiktok\"[0] is not a known outcome"},
  };
  Backend holder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = holder.write_file("bad.json", c.text);
    auto [code, err] = run_to_exit(holder, {"--platform-script", file.string()});
    EXPECT_EQ(code, 2);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("[data folder made]"), std::string::npos) << "nothing was started";
  }
  // A script that can't be opened ends with the same exit status as a damaged one but has its own
  // message.
  auto [code, err] = run_to_exit(holder, {"--platform-script", "/nonexistent/script.json"});
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find("can't be read"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvanta::backend::test
