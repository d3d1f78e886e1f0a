// orvanta.call in a real open session: only calls the tool policy allowed run, image_status
// reads the session's images views, and an image_generate call's bounded wait ends in each of its
// ways while another thread plays the image job on the same record.
#include "chat/product_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "chat/chat_state.h"
#include "chat/tool_policy.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "support/eventually.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::write_all;

// A policy that allowed exactly the (call id, action) pairs a test gives it, for the tool
// "orvanta", and nothing of any other generation.
class AllowedCalls final : public ToolPolicy {
 public:
  // The generation defaults to 1 to match the ctx.gen that SetUp gives, so a test names one only
  // when it wants a mismatch. Allowances add up and are not taken back.
  void allow(std::string call_id, std::string action, std::uint64_t gen = 1) {
    std::lock_guard lock(mu);
    allowed.insert({std::move(call_id), std::move(action), gen});
  }

  PolicyVerdict policy_decide(const HostCallContext&, const Decide&) override { return {}; }
  Json policy_wait(const HostCallContext&, const std::string&) override { return Json::object(); }
  void policy_cancel(const HostCallContext&, const std::string&) override {}
  Result<Json> policy_edit(const HostCallContext&, const Json&) override { return Json::object(); }
  Json policy_snapshot(const HostCallContext&) override { return Json::object(); }
  PolicyVerdict policy_image_hint(const OpenSession&, std::string_view, const Json&) override { return {}; }
  bool policy_taint_report(const HostCallContext&, const Json&) override { return false; }
  void policy_end_generation(const HostCallContext&) override {}
  // All three parts of the stored tuple must match: the call id, the action and the generation of
  // the asking context. An allowance for ("c1", "view", 0) does not let ("c1", "view") run in
  // generation 1.
  bool policy_call_allowed(const HostCallContext& ctx, std::string_view call_id, std::string_view tool,
                           const Json& args) override {
    // The shape is checked before the lookup because args["action"] on a const Json needs the key
    // to exist, and get<std::string>() throws on a value that isn't a string. Malformed arguments
    // are therefore refused instead of ending the test.
    if (tool != "orvanta" || !args.is_object() || !args.contains("action") || !args["action"].is_string()) return false;
    std::lock_guard lock(mu);
    return allowed.count({std::string(call_id), args["action"].get<std::string>(), ctx.gen}) > 0;
  }

 private:
  // Guards `allowed`, which allow() writes and policy_call_allowed() reads.
  std::mutex mu;
  std::set<std::tuple<std::string, std::string, std::uint64_t>> allowed;
};

// Each test gets its own runtime and one open session in a temporary folder. The code under test
// runs on the test's thread, while job_thread changes the same record as the image job would.
class ProductTools : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<testing::RecordingSink>();
    rt = testing::runtime_with_chat(tmp.path() / "data", sink, nullptr);
    auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    // Creating a session gives back a JSON snapshot, so the live object the tests work on has to
    // be looked up by its id.
    auto open = session_lookup_open(rt, (*snap)["id"].get<std::string>());
    ASSERT_TRUE(open.has_value());
    session = *open;
    // The fixture keeps its own pointer to the policy, so a test can add allowances after the
    // session has taken it.
    policy = std::make_shared<AllowedCalls>();
    session->policy_set(policy);
    ctx.session_id = session->id;
    ctx.agent_id = "a1";
    ctx.session_dir = session->dir;
    ctx.project_id = "p1";
    ctx.gen = 1;
  }
  void TearDown() override {
    // A test that leaves early through an ASSERT may still have this thread running. It uses
    // `session` through `this`, so it must end before the session is let go, and destroying a
    // joinable std::thread would terminate the program.
    if (job_thread.joinable()) job_thread.join();
    session.reset();
    sessions_close_all(rt);
  }

  Json call(const Json& params, std::shared_ptr<std::atomic<bool>> cancelled = nullptr) {
    // Without a flag from the test, the call gets a fresh one that stays false, so nothing
    // withdraws it.
    if (!cancelled) cancelled = std::make_shared<std::atomic<bool>>(false);
    return agent_tool_call(session, ctx, params, cancelled);
  }

  // An images view "hero" (id v1, title "Hero") with a job of `count` items, `made` of them made.
  void put_images(std::size_t count, std::size_t made, const std::string& state = "running",
                  const std::string& id = "v1", const std::string& name = "hero") {
    ViewMeta v;
    v.id = id;
    v.name = name;
    v.title = "Hero";
    v.kind = "images";
    v.agent_id = "a1";
    ImageJob job;
    // The job id follows from the view id, so "v2" has job "j-v2". The tests rely on this when
    // they check job ids and marks.
    job.id = "j-" + id;
    job.state = state;
    job.provider_name = "Pics";
    job.model = "m1";
    job.shape = "1:1";
    // The first `made` items are done and have a file numbered from 1; the rest are working and
    // have none. With count 3 and made 1, item 0 gets hero-1.png and items 1 and 2 stay without a
    // file. The prefix stays "hero" whatever the view's name.
    for (std::size_t i = 0; i < count; ++i) {
      ImageItem item;
      item.state = i < made ? "done" : "working";
      if (i < made) item.file = "work/images/hero-" + std::to_string(i + 1) + ".png";
      job.items.push_back(item);
    }
    v.job = job;
    session->with_record([&](SessionMeta& meta) { meta.views.push_back(std::move(v)); });
  }

  // True once a wait of call `call_id` has taken the job of view v1 (its first look marks it).
  bool waited_on(const std::string& call_id) {
    return session->with_record([&](const SessionMeta& meta) {
      for (const auto& v : meta.views)
        if (v.id == "v1" && v.job && v.job->call_id == call_id) return true;
      return false;
    });
  }

  // Changes the job of view v1 under the record lock once a wait of `call_id` is under way, as
  // the job's thread would while the call waits.
  void once_waited_on(const std::string& call_id, std::function<void(SessionMeta&)> change) {
    // The thread outlives this function, so it owns copies of the call id and the change. Only one
    // may be pending at a time: assigning to a std::thread that is still joinable terminates the
    // program, so a test that calls this in a loop joins first.
    job_thread = std::thread([this, call_id, change = std::move(change)] {
      // An EXPECT rather than an ASSERT, so the change is still made if no wait was seen and a
      // late wait can end by it.
      EXPECT_TRUE(testing::eventually([&] { return waited_on(call_id); })) << "no wait of " << call_id << " began";
      session->with_record([&](SessionMeta& meta) { change(meta); });
    });
  }

  // Returns a copy, so the caller can check several fields without holding the record. A missing
  // job fails the test but still gives back a default job.
  ImageJob job_of(const std::string& id = "v1") {
    for (const auto& v : session->record_copy().views)
      if (v.id == id && v.job) return *v.job;
    ADD_FAILURE() << "no job in " << id;
    return {};
  }

  // The job as the record on disk has it.
  Json saved_job() {
    // Reads the file again on every call, so it shows what was really saved and not what is only
    // in memory. The result is JSON, which is why the tests ask for "callId" and not call_id. It
    // is null if the record can't be parsed or v1 has no job.
    auto meta = session_meta_parse(testing::read_all(session->dir / ".orvanta" / "session.json"));
    EXPECT_TRUE(meta.has_value());
    if (!meta) return nullptr;
    for (const auto& v : meta->views)
      if (v.id == "v1" && v.job) return to_json(*v.job);
    return nullptr;
  }

  // Ends the job in one step under the lock its caller already holds, so a waiting call can't see
  // the new state with old items. With 3 items, state "cancelled" and made 1, item 0 becomes done
  // with hero-1.png and items 1 and 2 become cancelled; any other state leaves the unmade items
  // failed.
  static void finish(SessionMeta& meta, const std::string& state, std::size_t made,
                     std::optional<Failure> failure = {}) {
    for (auto& v : meta.views)
      if (v.id == "v1" && v.job) {
        v.job->state = state;
        for (std::size_t i = 0; i < v.job->items.size(); ++i) {
          if (i < made && !v.job->items[i].file)
            v.job->items[i].file = "work/images/hero-" + std::to_string(i + 1) + ".png";
          v.job->items[i].state = i < made ? "done" : (state == "cancelled" ? "cancelled" : "failed");
        }
        v.job->failure = std::move(failure);
      }
  }

  // Declared first and so destroyed last, after the runtime and session whose paths lie inside it.
  TempFolder tmp;
  std::shared_ptr<testing::RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  std::shared_ptr<AllowedCalls> policy;
  HostCallContext ctx;
  std::thread job_thread;
};

const std::string kNotAllowed = "Decide this call with the tool policy first.";

TEST_F(ProductTools, OnlyCallsThePolicyAllowedRun) {
  write_all(session->dir / "work" / "chart.html", "x");
  const Json view = {{"action", "view"}, {"args", {{"file", "work/chart.html"}}}, {"callId", "c1"}};
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // The cases build on each other because allowances stay. By the last one the policy holds ("c2",
  // "view", 1), ("c1", "ask", 1) and ("c1", "view", 0), and still none of them fits the call.
  const Case refused[] = {
      {"nothing allowed", [] {}},
      {"another call id", [&] { policy->allow("c2", "view"); }},
      {"the same call id for another action", [&] { policy->allow("c1", "ask"); }},
      {"an earlier generation's allowance", [&] { policy->allow("c1", "view", 0); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    c.arrange();
    Json out = call(view);
    EXPECT_EQ(out, panel_reply_json(panel_error_reply("not_allowed", kNotAllowed, 403)));
  }
  {
    // No refused call left a view behind, so the refusal comes before the action has any effect.
    session->with_record([&](SessionMeta& meta) { EXPECT_TRUE(meta.views.empty()); });
  }

  policy->allow("c1", "view");
  Json out = call(view);
  ASSERT_EQ(out["status"], 200) << out.dump();
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out["body"]["data"]["view"]["file"], "work/chart.html");

  // Parameters that aren't an object name no call and no action.
  for (const Json& bad : {Json(nullptr), Json("view"), Json::array({view})}) EXPECT_EQ(call(bad)["status"], 403);

  // A call without an id is never allowed, and neither is any call of a session without a policy.
  EXPECT_EQ(call({{"action", "view"}, {"args", {{"file", "work/chart.html"}}}})["status"], 403);
  // The policy object still allows c1 to view, so the refusal below can only come from the session
  // having no policy.
  session->policy_set(nullptr);
  out = call(view);
  EXPECT_EQ(out["status"], 403);
  EXPECT_EQ(out["body"]["error"]["message"], kNotAllowed);
}

TEST_F(ProductTools, ActionsGoThroughTheToolActions) {
  // Even the unknown action is allowed first, so the replies below come from behind the policy
  // check and not from it.
  policy->allow("c1", "nope");
  policy->allow("c2", "image_generate");
  policy->allow("c3", "ask");
  Json out = call({{"action", "nope"}, {"callId", "c1"}});
  EXPECT_EQ(out["status"], 400);
  EXPECT_EQ(out["body"]["error"]["message"], "The orvanta tool has no action “nope”.");

  // The dispatcher's refusal of an image_generate comes back at once, unchanged, and waits for nothing.
  auto t0 = std::chrono::steady_clock::now();
  out = call({{"action", "image_generate"}, {"args", {{"count", 2}}}, {"waitMs", 60000}, {"callId", "c2"}});
  // A wait would have used the 60 seconds asked for. Half of that leaves room for a slow machine
  // and still tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_EQ(out["status"], 400);
  EXPECT_EQ(out["body"]["error"]["code"], "usage");

  const Json form = Json::parse(R"({"questions":[{"id":"q","label":"Q","type":"text"}]})");
  out = call({{"action", "ask"}, {"args", {{"form", form}, {"title", "Pick"}}}, {"callId", "c3"}});
  ASSERT_EQ(out["status"], 200) << out.dump();
  EXPECT_EQ(out["body"]["data"]["view"]["title"], "Pick");
}

TEST_F(ProductTools, ImageStatusReadsTheImagesView) {
  // Both images views have the title "Hero", so the checks below tell them apart by id.
  put_images(3, 1);
  put_images(2, 2, "done", "v2", "done-set");
  {
    ViewMeta page;
    page.id = "v3";
    page.name = "page";
    page.title = "Page";
    page.kind = "page";
    session->with_record([&](SessionMeta& meta) { meta.views.push_back(page); });
  }
  for (const char* id : {"s1", "s2", "s3", "s4", "s5"}) policy->allow(id, "image_status");

  // `name` wins over `view`; either may be the id or the name.
  Json out = call({{"action", "image_status"}, {"args", {{"name", "hero"}, {"view", "v2"}}}, {"callId", "s1"}});
  ASSERT_EQ(out["status"], 200) << out.dump();
  EXPECT_EQ(out["body"]["data"]["view"], (Json{{"id", "v1"}, {"name", "hero"}, {"title", "Hero"}, {"kind", "images"}}));
  EXPECT_EQ(out["body"]["data"]["job"], (Json{{"id", "j-v1"},
                                              {"state", "running"},
                                              {"count", 3},
                                              {"made", 1},
                                              {"files", {"work/images/hero-1.png"}},
                                              {"provider", "Pics"},
                                              {"model", "m1"},
                                              {"shape", "1:1"},
                                              {"failure", nullptr}}));

  // A `name` that isn't a text doesn't count, so the number 5 gives way to `view`.
  out = call({{"action", "image_status"}, {"args", {{"name", 5}, {"view", "v2"}}}, {"callId", "s2"}});
  EXPECT_EQ(out["body"]["data"]["view"]["id"], "v2");

  // A view of another kind is no images view.
  out = call({{"action", "image_status"}, {"args", {{"view", "page"}}}, {"callId", "s3"}});
  EXPECT_EQ(out["status"], 404);
  EXPECT_EQ(out["body"]["error"]["message"], "No images view “page”.");
  out = call({{"action", "image_status"}, {"callId", "s4"}});
  EXPECT_EQ(out["body"]["error"]["message"], "No images view “”.");

  // Reading an ended job whose end the agent is still owed marks it, so no notice is typed too.
  {
    session->with_record([&](SessionMeta& meta) { meta.views[1].job->notify = true; });
  }
  out = call({{"action", "image_status"}, {"args", {{"view", "done-set"}}}, {"callId", "s5"}});
  EXPECT_EQ(out["status"], 200);
  // The set holds j-v2 alone: the earlier read of j-v1, which was still running, left no mark.
  EXPECT_EQ(session->job_marks(), (std::set<std::string>{"j-v2"}));
}

TEST_F(ProductTools, WaitEndsWithTheJob) {
  struct Case {
    const char* what;
    std::string state;
    std::size_t made;
    std::optional<Failure> failure;
    int status;
    std::string code;  // empty: ok
    std::string message;
  };
  Failure limit;
  limit.kind = "limit_reached";
  limit.message = "Pics: the image limit is reached.";
  const Case cases[] = {
      {"done", "done", 3, std::nullopt, 200, "", "Made 3 in the panel as “Hero”."},
      {"cancelled in the panel", "cancelled", 1, std::nullopt, 409, "cancelled",
       "The person cancelled “Hero” in the panel; 1 of 3 made."},
      {"failed with a failure", "failed", 1, limit, 429, "limit_reached", "Pics: the image limit is reached."},
      {"failed without one", "failed", 1, std::nullopt, 500, "provider_error", "“Hero” ended failed; 1 of 3 made."},
      {"interrupted", "interrupted", 2, std::nullopt, 500, "provider_error", "“Hero” ended interrupted; 2 of 3 made."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Each case puts its own v1, and the helpers look views up by id, so the one from the case
      // before has to go.
      session->with_record([&](SessionMeta& meta) { meta.views.clear(); });
    }
    put_images(3, 0);
    // The lambda refers to `c` in this loop, which holds because the thread is joined before the
    // case ends.
    once_waited_on("c7", [&](SessionMeta& meta) { finish(meta, c.state, c.made, c.failure); });
    std::atomic<bool> cancelled{false};
    // The 20 seconds are only an upper bound. If they ran out, the reply would carry "background",
    // which is checked below to be absent.
    PanelReply r = image_job_wait(*session, "v1", "c7", 20000, &cancelled);
    job_thread.join();
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    // A good reply has the view and job under "data", a failed one under the error's "details".
    // Both have the same shape, so one set of checks serves for both.
    const Json& data = c.code.empty() ? r.body["data"] : r.body["error"]["details"];
    if (c.code.empty()) {
      EXPECT_EQ(data["message"], c.message);
    } else {
      EXPECT_EQ(r.body["error"]["code"], c.code);
      EXPECT_EQ(r.body["error"]["message"], c.message);
    }
    EXPECT_EQ(data["view"]["id"], "v1");
    EXPECT_EQ(data["job"]["state"], c.state);
    EXPECT_EQ(data["job"]["made"], c.made);
    EXPECT_FALSE(data.contains("background"));
    ImageJob job = job_of();
    EXPECT_EQ(job.call_id, "c7");
    // The reply itself told the caller how the job ended, so no later message is owed.
    EXPECT_FALSE(job.notify);
    // The call id reached the disk in the first pass, while the job still ran.
    EXPECT_EQ(saved_job()["callId"], "c7");
  }
}

TEST_F(ProductTools, AJobThatHasEndedAnswersAtOnce) {
  put_images(2, 2, "done");
  auto t0 = std::chrono::steady_clock::now();
  // A null cancel flag is accepted and stands for a call that can't be withdrawn.
  PanelReply r = image_job_wait(*session, "v1", "c1", 60000, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["data"]["message"], "Made 2 in the panel as “Hero”.");
  EXPECT_EQ(saved_job()["callId"], "c1");
}

TEST_F(ProductTools, ADeadlinePassedGoesOnInTheBackground) {
  struct Case {
    std::size_t count;
    std::uint64_t wait_ms;
    std::string message;
  };
  // A wait of 0 still takes the job before it gives up. In the second case the only item is made
  // but the job's state is "running", so the wait goes by the state and not by the item count. The
  // same case checks the singular "1 image".
  const Case cases[] = {
      {3, 0,
       "Started 3 images as “Hero” in the background (1 made so far, job j-v1). You’ll get a message when it "
       "finishes: carry on, and don’t poll or generate them again."},
      {1, 300,
       "Started 1 image as “Hero” in the background (1 made so far, job j-v1). You’ll get a message when it "
       "finishes: carry on, and don’t poll or generate them again."},
      {2, 0,
       "Started 2 images as “Hero” in the background (1 made so far, job j-v1). You’ll get a message when it "
       "finishes: carry on, and don’t poll or generate them again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    {
      session->with_record([&](SessionMeta& meta) { meta.views.clear(); });
    }
    put_images(c.count, 1);
    auto t0 = std::chrono::steady_clock::now();
    PanelReply r = image_job_wait(*session, "v1", "c9", c.wait_ms, nullptr);
    // Only a lower bound is checked: the call may be late but may not give up early. For a wait of
    // 0 this is true of itself.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(c.wait_ms));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["data"]["background"], true);
    EXPECT_EQ(r.body["data"]["message"], c.message);
    EXPECT_EQ(r.body["data"]["job"]["state"], "running");
    ImageJob job = job_of();
    // The flag backs the message's promise that the agent will hear when the job finishes, and it
    // has to be on disk as well as in memory.
    EXPECT_TRUE(job.notify);
    EXPECT_EQ(job.call_id, "c9");
    EXPECT_EQ(job.state, "running");
    EXPECT_EQ(saved_job()["notify"], true);
  }
}

TEST_F(ProductTools, AWithdrawnCallStopsWaitingAndTheJobGoesOn) {
  put_images(3, 0);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::thread withdraw([this, cancelled] {
    // The flag is raised only after the wait has marked the job, so this tests a withdrawal during
    // the wait and not before it.
    EXPECT_TRUE(testing::eventually([&] { return waited_on("c1"); })) << "no wait of c1 began";
    cancelled->store(true);
  });
  PanelReply r = image_job_wait(*session, "v1", "c1", 60000, cancelled.get());
  withdraw.join();
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"]["code"], "cancelled");
  EXPECT_EQ(r.body["error"]["message"], "The call was stopped.");
  EXPECT_EQ(r.body["error"]["details"], nullptr);
  ImageJob job = job_of();
  EXPECT_EQ(job.state, "running");
  // Giving up through the flag differs from a passed deadline: no message is promised, and the job
  // keeps the call id it was marked with.
  EXPECT_FALSE(job.notify);
  EXPECT_EQ(job.call_id, "c1");
}

TEST_F(ProductTools, AViewThatVanishesWhileWaiting) {
  put_images(3, 0);
  once_waited_on("c1", [](SessionMeta& meta) { meta.views.clear(); });
  PanelReply r = image_job_wait(*session, "v1", "c1", 60000, nullptr);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"]["code"], "not_found");
  EXPECT_EQ(r.body["error"]["message"], "These images are no longer in the session.");

  // A view without a job, or none at all, from the first look.
  {
    // The 404 above means the other thread has already cleared the views, so this one is not swept
    // away by it.
    ViewMeta v;
    v.id = "v1";
    v.kind = "images";
    session->with_record([&](SessionMeta& meta) { meta.views.push_back(v); });
  }
  EXPECT_EQ(image_job_wait(*session, "v1", "c1", 60000, nullptr).status, 404);
  EXPECT_EQ(image_job_wait(*session, "v9", "c1", 60000, nullptr).status, 404);
}

TEST_F(ProductTools, AWithdrawnOrEndedCallLetsGoOfItsJobs) {
  put_images(1, 0, "running", "v1", "one");
  put_images(1, 0, "done", "v2", "two");
  put_images(1, 0, "running", "v3", "three");
  {
    session->with_record([&](SessionMeta& meta) {
      auto& views = meta.views;
      views[0].job->call_id = "c1";
      views[1].job->call_id = "c1";
      views[1].job->notified = true;  // already told: kept as it is
      views[2].job->call_id = "c2";
      // Saved by hand so that the disk starts out with c1. Only then does the later null show that
      // the detach wrote its change.
      ASSERT_TRUE(session_save(*session, meta));
    });
  }
  ASSERT_EQ(saved_job()["callId"], "c1");
  // With false the call was withdrawn: v1 loses its call id and is owed no message. v2 was already
  // notified and v3 belongs to c2, so both stay as they are.
  image_call_detach(*session, Json{{"callId", "c1"}}, false);
  EXPECT_EQ(job_of("v1").call_id, std::nullopt);
  EXPECT_FALSE(job_of("v1").notify);
  EXPECT_EQ(job_of("v2").call_id, "c1");
  EXPECT_EQ(job_of("v3").call_id, "c2");
  // The default covers both ways of saving no call id, a missing key and a null.
  EXPECT_EQ(saved_job().value("callId", Json()), nullptr);

  // With true the call has ended while its job runs on: v3 keeps its call id and is now owed a
  // message.
  image_call_detach(*session, Json{{"callId", "c2"}}, true);
  EXPECT_TRUE(job_of("v3").notify);
  EXPECT_EQ(job_of("v3").call_id, "c2");

  // A call id that isn't a text is the empty one, which no job here waits for.
  image_call_detach(*session, Json{{"callId", 5}}, true);
  // v1 has no call id since the first detach, so this also shows that an empty id doesn't match an
  // absent one.
  EXPECT_FALSE(job_of("v1").notify);

  // In a closed session the detach leaves the record alone. The same call in an open one would
  // clear c2 from v3, as it cleared c1 from v1.
  session->closed.store(true);
  image_call_detach(*session, Json{{"callId", "c2"}}, false);
  EXPECT_EQ(job_of("v3").call_id, "c2");
  session->closed.store(false);
}

TEST(ImageWaitMs, NonNegativeIntegersCappedAtThirtyMinutes) {
  // Only whole numbers count; a negative number, a fraction, a text or a boolean gives 0, which
  // means no waiting. The cap is 30 × 60 × 1000 = 1,800,000 ms, so an hour is cut to half. The
  // largest unsigned value must be cut too, though read as signed it would be -1 and give 0.
  const std::pair<Json, std::uint64_t> cases[] = {
      {Json::object(), 0},
      {{{"waitMs", nullptr}}, 0},
      {{{"waitMs", -5}}, 0},
      {{{"waitMs", 1.5}}, 0},
      {{{"waitMs", "100"}}, 0},
      {{{"waitMs", true}}, 0},
      {{{"waitMs", 0}}, 0},
      {{{"waitMs", 100}}, 100},
      {{{"waitMs", 1'800'000}}, 1'800'000},
      {{{"waitMs", 3'600'000}}, 1'800'000},
      {{{"waitMs", std::numeric_limits<std::uint64_t>::max()}}, 1'800'000},
      {Json("waitMs"), 0},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(image_wait_ms(params), expected) << params.dump();
}

}  // namespace
}  // namespace orvanta
