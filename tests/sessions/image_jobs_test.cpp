// Image jobs against the fake provider and the real keyring: the action's checks and replies, the
// job thread's files, states and provider outcome, cancel and retry, the status read and the
// notices.
#include "sessions/panel/image_jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/random.h"
#include "fake_provider.h"
#include "providers/store.h"
#include "sessions/agent_fixtures.h"
#include "sessions/close.h"
#include "sessions/panel/image_status.h"
#include "sessions/session_fixtures.h"
#include "sessions/store/store.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::RecordingSink;
using testing::TempFolder;

// The fake is started with this key and the same value goes into the keyring, so a job's requests
// are accepted unless the provider path says otherwise.
const char* kKey = "sk-image-jobs-4321";
// The generate action and a retry both answer with this text but with different codes:
// "no_provider" from the first, "provider_error" from the second.
const std::string kNoProvider =
    "No provider is set up for image generation. Ask the person to choose one in orvanta → Account & settings → AI "
    "providers.";

// The keyring is reached over the D-Bus session bus, so without its address the tests that need a
// key are skipped.
bool have_keyring() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// A session of project Acme with three agents ("claude" a0, the orvanta agent o0, a plain
// terminal t0) and an image provider "Imagery" on the fake, its key in the keyring.
// One OpenAI-style provider, "Imagery" at `origin`, in the image role.
Config imagery_config(const std::string& origin) {
  Config c;
  Record r;
  r.id = "imagery";
  r.kind = "openai";
  r.name = "Imagery";
  r.base_url = origin + "/v1";
  // Starts as "ok", so a test can watch a rejected key turn it "bad" and a made image turn it
  // back.
  r.status = "ok";
  r.added_at = 1;
  c.providers = {r};
  // The role refers to the provider by its id and names the model; both show up in the reply as
  // "Imagery · gpt-image-1".
  c.roles["image"] = Role{"imagery", "gpt-image-1", std::nullopt};
  return c;
}

// Jobs run on threads of their own, so a test starts one with generate(), waits in ended() and
// only then compares the view, the files and the provider record. The keyring entry sits under a
// random service name, which keeps test runs apart.
class ImageJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also skips the test's body, but TearDown still runs, with `session` null.
    if (!have_keyring()) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    // Started first, because the provider's base URL needs the fake's origin.
    auto f = FakeProvider::start({.key = kKey});
    ASSERT_TRUE(f.has_value()) << f.error().message;
    fake = std::move(*f);
    ASSERT_TRUE(platform::SecretStore(service).set("imagery", kKey));
    Config c = imagery_config(fake->origin());
    // The configuration is handed over in memory. providers.json doesn't exist until the store
    // saves a change, which the cancel test relies on.
    store = std::make_shared<ProviderStore>(tmp.path() / "providers.json", platform::SecretStore(service), c);
    rt = SessionRuntime::create(tmp.path() / "data", sink, store);
    auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
    // The agents are only entries in the record, with no process behind them. Their kind is what
    // matters: it decides whether a finished job owes its agent a notice.
    session->with_record([](SessionMeta& m) {
      for (auto [id, kind] : {std::pair{"a0", "claude"}, {"o0", "orvanta"}, {"t0", "terminal"}}) {
        AgentMeta a;
        a.id = id;
        a.name = id;
        a.kind = kind;
        m.agents.push_back(a);
      }
    });
  }
  void TearDown() override {
    // Closing stops jobs that still run before the fixture's members, the fake among them, are
    // destroyed. `session` is null when SetUp stopped early.
    if (session) session_close(rt, session->id);
    // The keyring lies outside `tmp`, so its entry would outlive the test if it weren't removed
    // here.
    if (have_keyring()) (void)platform::SecretStore(service).remove("imagery");
  }

  // Points the provider record at the fake with these leading path segments ("" for plain).
  void provider_path(const std::string& segments) {
    // Job threads may read the configuration at the same time, so it is changed only under its
    // lock. The segments choose the fake's behaviour, such as "/silent" for a request that stays
    // open or "/status/401" for that status.
    std::lock_guard lock(store->config_mu);
    store->cfg.providers[0].base_url = fake->origin() + segments + "/v1";
  }
  Record provider_record() { return store->config().providers.at(0); }

  PanelReply generate(Json request, const std::string& agent = "a0") {
    return image_generate_action(session, agent, request);
  }
  // Returns a copy, so the caller can use it after with_record() ends while a job thread goes on
  // changing the record.
  std::optional<ViewMeta> view_named(const std::string& name) {
    return session->with_record([&](const SessionMeta& m) -> std::optional<ViewMeta> {
      for (const auto& v : m.views)
        if (v.name == name) return v;
      return std::nullopt;
    });
  }
  // Waits (with a deadline) until the view's job thread has finished; its view then.
  ViewMeta ended(const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto v = view_named(name);
      // An ended state alone isn't enough. The thread must also no longer count as live, so that a
      // test can start the next job on the same view straight after this.
      if (v && v->job && v->job->state != "running" && !session->job_live(v->id)) return *v;
      if (std::chrono::steady_clock::now() > deadline) {
        // Records a failure but doesn't throw. The default view returned when there is none has no
        // job, so a caller must not count on `job` being set after a timeout.
        ADD_FAILURE() << "the job of " << name << " didn't end";
        return v.value_or(ViewMeta{});
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // The same 20-second limit for a condition other than a job's end, such as a request having
  // reached the fake.
  void wait_for(const std::function<bool()>& done, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "never: " << what;
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // Counts requests since the fake started or since the last forget(). It matches the end of the
  // path, so the segments set by provider_path() don't matter.
  std::size_t image_requests() { return fake->seen_ending("/images/generations").size(); }
  fs::path images_dir() const { return session->dir / "work" / "images"; }

  TempFolder tmp;
  std::string service = "app.orvanta.providers.image-jobs-test-" + random_hex(4);
  std::unique_ptr<FakeProvider> fake;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ProviderStore> store;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
};

// For refusals only: a successful reply has no "error" object to read.
std::string error_code(const PanelReply& r) { return r.body["error"]["code"].get<std::string>(); }
std::string error_message(const PanelReply& r) { return r.body["error"]["message"].get<std::string>(); }

TEST_F(ImageJobs, RequestChecksInOrder) {
  std::string e_acute;
  // "é" takes two bytes in UTF-8, so this is 4,000 letters in 8,000 bytes. It is accepted, which
  // shows that the limit counts characters.
  for (int i = 0; i < 4000; ++i) e_acute += "é";
  struct Case {
    const char* what;
    Json request;
    std::string code;     // "" when accepted
    std::string message;  // the refusal
    // The count and shape are compared only for accepted cases, so refused ones leave them at
    // their defaults.
    std::size_t count = 0;
    std::string shape;
  };
  const std::string count_msg = "--count is 1 to 8.";
  // A value of the wrong type falls back to the default, while one of the right type but out of
  // range is refused. So "3", -1 and 2.5 all give one image, and 0 and 9 are errors. The huge
  // count is the largest unsigned 64-bit number; narrowed to a signed type it would become -1 and
  // pass.
  const Case cases[] = {
      {"4,000 characters", {{"prompt", std::string(4000, 'a')}}, "", "", 1, "9:16"},
      {"4,001 characters", {{"prompt", std::string(4001, 'a')}}, "usage", "The prompt is longer than 4000 characters."},
      {"4,000 non-ASCII letters", {{"prompt", e_acute}}, "", "", 1, "9:16"},
      {"trimmed to 4,000", {{"prompt", "  " + std::string(4000, 'b') + "\n "}}, "", "", 1, "9:16"},
      {"only white space", {{"prompt", " \n\t "}}, "usage", "Give a prompt: --prompt \"…\" or --prompt-file <file>."},
      {"not a string", {{"prompt", 5}}, "usage", "Give a prompt: --prompt \"…\" or --prompt-file <file>."},
      {"count 0", {{"prompt", "x"}, {"count", 0}}, "usage", count_msg},
      {"count 8", {{"prompt", "x"}, {"count", 8}}, "", "", 8, "9:16"},
      {"count 9", {{"prompt", "x"}, {"count", 9}}, "usage", count_msg},
      {"count as text", {{"prompt", "x"}, {"count", "3"}}, "", "", 1, "9:16"},
      {"negative count", {{"prompt", "x"}, {"count", -1}}, "", "", 1, "9:16"},
      {"fractional count", {{"prompt", "x"}, {"count", 2.5}}, "", "", 1, "9:16"},
      {"huge count", {{"prompt", "x"}, {"count", 18446744073709551615ull}}, "usage", count_msg},
      {"shape 4:3", {{"prompt", "x"}, {"shape", "4:3"}}, "usage", "--shape is 9:16, 1:1 or 16:9."},
      {"empty shape", {{"prompt", "x"}, {"shape", ""}}, "usage", "--shape is 9:16, 1:1 or 16:9."},
      {"shape 16:9", {{"prompt", "x"}, {"shape", "16:9"}}, "", "", 1, "16:9"},
      {"shape not a string", {{"prompt", "x"}, {"shape", 3}}, "", "", 1, "9:16"},
      // The prompt is checked before the count, the count before the shape.
      {"empty prompt and bad count",
       {{"prompt", ""}, {"count", 0}},
       "usage",
       "Give a prompt: --prompt \"…\" or --prompt-file <file>."},
      {"bad count and bad shape", {{"prompt", "x"}, {"count", 9}, {"shape", "4:3"}}, "usage", count_msg},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json request = c.request;
    // Each case has its own view name, so no case meets the view or job of an earlier one.
    const std::string name = "case-" + std::to_string(n++);
    request["name"] = name;
    PanelReply r = generate(request);
    if (!c.code.empty()) {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(error_code(r), c.code);
      EXPECT_EQ(error_message(r), c.message);
      // A refused request must not leave an empty view behind.
      EXPECT_FALSE(view_named(name));
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.body.dump();
    // The reply describes the job as it starts, running with none made, however fast its thread
    // is.
    EXPECT_EQ(r.body["data"]["job"]["count"], c.count);
    EXPECT_EQ(r.body["data"]["job"]["state"], "running");
    EXPECT_EQ(r.body["data"]["job"]["made"], 0);
    ViewMeta v = ended(name);
    EXPECT_EQ(v.job->state, "done");
    EXPECT_EQ(v.job->shape, c.shape);
    EXPECT_EQ(image_job_made_count(*v.job), c.count);
  }
}

TEST_F(ImageJobs, ReplyNamesAndReuse) {
  // With neither name nor title given, the view becomes "images" with the title "Images".
  PanelReply first = generate(Json{{"prompt", "a cat"}, {"count", 2}});
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const Json& data = first.body["data"];
  EXPECT_EQ(data["view"]["name"], "images");
  EXPECT_EQ(data["view"]["title"], "Images");
  EXPECT_EQ(data["view"]["kind"], "images");
  EXPECT_EQ(data["message"],
            "Generating 2 in the panel as “Images” (Imagery · gpt-image-1, from Account & settings → AI providers).");
  ViewMeta v1 = ended("images");
  EXPECT_TRUE(v1.job->notify) << "a terminal agent's job tells it";

  // Reused: same id and place, a new job, the default title again, the saved asset cleared.
  session->with_record([](SessionMeta& m) {
    // Changes the title and adds an asset by hand, so that the second job has something to reset.
    for (auto& v : m.views)
      if (v.name == "images") {
        v.title = "Old";
        v.saved_asset_id = "asset-1";
      }
  });
  // Another agent reuses the name. The view keeps its id, but its agent becomes "o0" and it gets a
  // new job.
  PanelReply again = generate(Json{{"prompt", "a dog"}, {"name", "images"}}, "o0");
  ASSERT_EQ(again.status, 200) << again.body.dump();
  ViewMeta v2 = ended("images");
  EXPECT_EQ(v2.id, v1.id);
  EXPECT_NE(v2.job->id, v1.job->id);
  EXPECT_EQ(v2.title, "Images");
  EXPECT_FALSE(v2.saved_asset_id);
  EXPECT_EQ(v2.agent_id, "o0");
  EXPECT_FALSE(v2.job->notify) << "the orvanta agent waits on its call instead";
  // No count was given, so the new job has one item; the two of the first job are replaced, not
  // added to.
  EXPECT_EQ(v2.job->items.size(), 1u);

  // Only a title is given, so the name is made from it: "Launch Day!" becomes "launch-day".
  PanelReply launch = generate(Json{{"prompt", "x"}, {"title", "Launch Day!"}}, "t0");
  ASSERT_EQ(launch.status, 200);
  EXPECT_EQ(launch.body["data"]["view"]["name"], "launch-day");
  // A plain terminal has no agent in it to tell, so this job owes no notice.
  EXPECT_FALSE(ended("launch-day").job->notify);

  // The events: created, then updates; every event is session://panel.
  bool created = false;
  // The updates of several jobs are mixed in here, so the loop looks for the one "created" event
  // of this view and ignores the order.
  for (auto& [name, payload] : sink->take())
    if (name == "session://panel" && payload["reason"] == "created" && payload["view"]["name"] == "images")
      created = true;
  EXPECT_TRUE(created);

  // A page view's name, and an images view whose job runs.
  session->with_record([](SessionMeta& m) {
    ViewMeta page;
    page.id = "vpage0001";
    page.name = "landing";
    page.kind = "page";
    m.views.push_back(page);
  });
  // "Landing" is turned into "landing" before it is compared, so it clashes with the page; the
  // message shows the changed form.
  PanelReply taken = generate(Json{{"prompt", "x"}, {"name", "Landing"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(error_code(taken), "name_in_use");
  EXPECT_EQ(error_message(taken), "“landing” is another kind of view; pick another --name.");

  // The fake leaves the request unanswered, so the job surely still runs when the second request
  // comes.
  provider_path("/silent");
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "slow"}}).status, 200);
  // The refusal goes by the view, not by who asks: a different agent gets it too.
  PanelReply busy = generate(Json{{"prompt", "y"}, {"name", "slow"}}, "t0");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(error_code(busy), "conflict");
  EXPECT_EQ(error_message(busy), "“slow” is still generating. Wait for it, or pick another --name.");
  ASSERT_TRUE(image_cancel(rt, session->id, view_named("slow")->id));
  EXPECT_EQ(ended("slow").job->state, "cancelled");
}

TEST_F(ImageJobs, NoProviderComesBeforeTheName) {
  {
    // With no role left, nothing names a provider for images, though the provider itself is still
    // configured.
    std::lock_guard lock(store->config_mu);
    store->cfg.roles.clear();
  }
  session->with_record([](SessionMeta& m) {
    ViewMeta page;
    page.id = "vpage0002";
    page.name = "hero";
    page.kind = "page";
    m.views.push_back(page);
  });
  // Two refusals apply here, the missing provider and the name held by a page. The code shows
  // which one is checked first.
  PanelReply r = generate(Json{{"prompt", "x"}, {"name", "hero"}});
  EXPECT_EQ(error_code(r), "no_provider");
  EXPECT_EQ(error_message(r), kNoProvider);
  // Only the planted page is in the record, so the refused request added no view.
  EXPECT_EQ(session->record_copy().views.size(), 1u);
}

TEST_F(ImageJobs, FilesAreNewAndNothingIsFollowed) {
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "hero"}, {"count", 2}}).status, 200);
  ViewMeta v = ended("hero");
  ASSERT_EQ(v.job->items.size(), 2u);
  // File names are the view's name and the image's place, counted from 1.
  EXPECT_EQ(v.job->items[0].file, "work/images/hero-1.png");
  EXPECT_EQ(v.job->items[1].file, "work/images/hero-2.png");
  EXPECT_EQ(testing::read_all(images_dir() / "hero-1.png"), testing::fake_png_bytes());

  // A file and a link planted at the first name: both stay as they are, the image goes beside.
  fs::remove(images_dir() / "hero-1.png");
  testing::write_all(images_dir() / "hero-1.png", "planted");
  const fs::path outside = tmp.path() / "outside.png";
  testing::write_all(outside, "outside");
  fs::remove(images_dir() / "hero-2.png");
  // Writing through this link would overwrite outside.png, which the check on its text further
  // down would catch.
  fs::create_symlink(outside, images_dir() / "hero-2.png");
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "hero"}, {"count", 2}}).status, 200);
  v = ended("hero");
  EXPECT_EQ(v.job->state, "done");
  for (int i = 0; i < 2; ++i) {
    const std::string file = *v.job->items[i].file;
    const std::string prefix = "work/images/hero-" + std::to_string(i + 1) + "-";
    // A taken name gets a suffix. The 8 characters after the prefix are four of the suffix and the
    // four of ".png", as in hero-1-abcd.png. The suffix isn't known in advance, so only the shape
    // of the name is checked.
    EXPECT_TRUE(file.starts_with(prefix) && file.ends_with(".png") && file.size() == prefix.size() + 8) << file;
    EXPECT_EQ(testing::read_all(session->dir / file), testing::fake_png_bytes());
  }
  EXPECT_EQ(testing::read_all(images_dir() / "hero-1.png"), "planted");
  EXPECT_EQ(testing::read_all(outside), "outside");
  // The link must not be replaced by a real file either.
  EXPECT_TRUE(fs::is_symlink(images_dir() / "hero-2.png"));

  // A linked work/images/ or work/: the item fails with the write message, nothing lands outside.
  for (const char* linked : {"work/images", "work"}) {
    SCOPED_TRACE(linked);
    // Each round has a target of its own with an images folder inside, so a job that followed the
    // link would find a folder to write in.
    const fs::path target = tmp.path() / ("elsewhere-" + std::string(linked == std::string("work") ? "w" : "i"));
    fs::create_directories(target / "images");
    fs::remove_all(session->dir / "work");
    if (std::string(linked) == "work/images") fs::create_directories(session->dir / "work");
    // Linking "work" to the target and linking "work/images" to target/images lead to the same
    // place, so one check for an empty folder serves both rounds.
    fs::create_directory_symlink(std::string(linked) == "work" ? target : target / "images", session->dir / linked);
    ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "hero"}, {"count", 2}}).status, 200);
    v = ended("hero");
    EXPECT_EQ(v.job->state, "failed");
    EXPECT_EQ(v.job->items[0].state, "failed");
    EXPECT_EQ(v.job->items[1].state, "failed");
    ASSERT_TRUE(v.job->failure);
    // A failed write has the kind "provider_error" in the job as well, so the kind alone doesn't
    // tell whose fault it was. The provider's own record does: it stays "ok".
    EXPECT_EQ(v.job->failure->kind, "provider_error");
    EXPECT_TRUE(v.job->failure->message.starts_with("Couldn’t write the image to the session folder ("))
        << v.job->failure->message;
    EXPECT_TRUE(fs::is_empty(target / "images"));
    EXPECT_EQ(provider_record().status, "ok") << "a write failure isn't the provider's";
    // Removes the link and not its target, which leaves the place free for the next round.
    fs::remove(session->dir / linked);
  }
}

// The steps share one provider record and build on each other: each step that makes images has to
// clear what the failure before it left, so their order matters.
TEST_F(ImageJobs, ProviderStatusFollowsTheOutcome) {
  struct Step {
    const char* what;
    std::string path;
    // An empty `failure_kind` means that the job should have no failure. `status` is the
    // provider's afterwards, and `last_error` says whether its record should hold an error.
    std::string job_state, failure_kind, status;
    bool last_error;
  };
  const Step steps[] = {
      {"a limit keeps the status", "/status/429/retry-after/30", "failed", "limit_reached", "ok", true},
      {"made images clear it", "", "done", "", "ok", false},
      {"a rejected key marks it bad", "/status/401", "failed", "key_rejected", "bad", true},
      {"made images make it ok again", "", "done", "", "ok", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    provider_path(s.path);
    // Resets the count, so that the single request expected below is this step's.
    fake->forget();
    ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "p"}, {"count", 3}}).status, 200);
    ViewMeta v = ended("p");
    EXPECT_EQ(v.job->state, s.job_state);
    if (!s.failure_kind.empty()) {
      ASSERT_TRUE(v.job->failure);
      EXPECT_EQ(v.job->failure->kind, s.failure_kind);
      for (const auto& item : v.job->items) EXPECT_EQ(item.state, "failed");
      // Three images were asked for, but a limit or a rejected key on the first leaves the other
      // two unasked.
      EXPECT_EQ(image_requests(), 1u) << "the first failure ends the job";
    }
    Record r = provider_record();
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.last_error.has_value(), s.last_error);
    if (s.last_error) {
      EXPECT_EQ(r.last_error->kind, s.failure_kind);
    }
    // The outcome has to reach the file too, since the store's copy in memory doesn't outlive the
    // program.
    auto file = providers_config_parse(testing::read_all(tmp.path() / "providers.json"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->providers.at(0).status, s.status);
  }
}

TEST_F(ImageJobs, AMiddleImageFailsThenRetryMakesOnlyTheMissingOnes) {
  // The second of three answers is a limit; the plain answer follows.
  provider_path("/seq/ok,429/retry-after/30");
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "mid"}, {"count", 3}}).status, 200);
  ViewMeta v = ended("mid");
  EXPECT_EQ(v.job->state, "failed");
  ASSERT_TRUE(v.job->failure);
  EXPECT_EQ(v.job->failure->kind, "limit_reached");
  const std::string states[] = {v.job->items[0].state, v.job->items[1].state, v.job->items[2].state};
  EXPECT_EQ(states[0], "done");
  EXPECT_EQ(states[1], "failed");
  EXPECT_EQ(states[2], "failed") << "an item the thread never took fails with the job";
  EXPECT_EQ(v.job->items[0].file, "work/images/mid-1.png");
  // An image that wasn't made has no file name, and a retry goes by that to find what is missing.
  EXPECT_FALSE(v.job->items[1].file);
  EXPECT_FALSE(v.job->items[2].file);
  // The first image and the refused second one make two requests; the third was never sent.
  EXPECT_EQ(image_requests(), 2u) << "nothing after the failure";
  EXPECT_TRUE(fs::exists(images_dir() / "mid-1.png"));
  EXPECT_FALSE(fs::exists(images_dir() / "mid-2.png"));
  EXPECT_FALSE(fs::exists(images_dir() / "mid-3.png"));
  Record r = provider_record();
  EXPECT_EQ(r.status, "ok") << "a limit keeps the status";
  ASSERT_TRUE(r.last_error);
  EXPECT_EQ(r.last_error->kind, "limit_reached");

  // The summary a status read gives, and the notice text.
  PanelReply status = image_job_status_reply(*session, "t0", Json{{"view", "mid"}});
  // The read was made as "t0", which isn't the view's agent, and any agent may see the summary.
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.body["data"]["job"]["made"], 1);
  EXPECT_EQ(status.body["data"]["job"]["files"], Json::array({"work/images/mid-1.png"}));
  EXPECT_EQ(status.body["data"]["job"]["failure"]["kind"], "limit_reached");
  auto texts = image_job_message(v);
  ASSERT_TRUE(texts);
  // Only the end is compared, because the failure's own text stands before it.
  EXPECT_TRUE(texts->message.ends_with(". Made 1 of 3 images (work/images/mid-1.png). Nothing was retried."))
      << texts->message;

  // The retry asks only for the two missing images; the made one stays untouched.
  const auto first_written = fs::last_write_time(images_dir() / "mid-1.png");
  // From here on only the retry's requests are counted: two for three images, since the first one
  // exists.
  fake->forget();
  auto retried = image_retry(rt, session->id, v.id);
  ASSERT_TRUE(retried) << retried.error().message;
  ViewMeta after = ended("mid");
  EXPECT_EQ(after.job->state, "done");
  EXPECT_FALSE(after.job->failure);
  EXPECT_EQ(image_requests(), 2u);
  EXPECT_EQ(after.job->items[0].file, "work/images/mid-1.png");
  EXPECT_EQ(after.job->items[1].file, "work/images/mid-2.png");
  EXPECT_EQ(after.job->items[2].file, "work/images/mid-3.png");
  for (const auto& item : after.job->items) EXPECT_EQ(item.state, "done");
  // Each image from the fake has the same bytes, so the content couldn't show a rewrite; the time
  // of the last write can.
  EXPECT_EQ(fs::last_write_time(images_dir() / "mid-1.png"), first_written);
  EXPECT_FALSE(provider_record().last_error) << "made images clear the limit";
}

TEST_F(ImageJobs, CancelEndsTheJobWithoutTouchingTheProvider) {
  provider_path("/silent");
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "c"}, {"count", 3}}).status, 200);
  // Cancel and retry take the view's id, not its name.
  const std::string view_id = view_named("c")->id;
  // Without this wait the cancel could come before the first request was sent, and the count of
  // one below wouldn't hold.
  wait_for([&] { return image_requests() == 1; }, "the first request reaches the provider");
  ASSERT_TRUE(image_cancel(rt, session->id, view_id));
  // Twice while it runs: answered twice without error.
  (void)image_cancel(rt, session->id, view_id);
  ViewMeta v = ended("c");
  EXPECT_EQ(v.job->state, "cancelled");
  // A cancel isn't a failure, so none is recorded. The image in progress and the two not yet begun
  // all end as "cancelled".
  EXPECT_FALSE(v.job->failure);
  for (const auto& item : v.job->items) EXPECT_EQ(item.state, "cancelled");
  EXPECT_EQ(image_requests(), 1u);
  EXPECT_FALSE(fs::exists(tmp.path() / "providers.json")) << "the provider record isn't touched";

  // Once the job has ended there is nothing to cancel, so the same call that passed while it ran
  // is now a conflict.
  auto again = image_cancel(rt, session->id, view_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "conflict");
  EXPECT_EQ(again.error().message, "These images aren’t generating.");
  // A session that isn't open is answered with "not_open", even for a view id that exists
  // elsewhere.
  auto closed = image_cancel(rt, "s000000000000", view_id);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, "not_open");
}

TEST_F(ImageJobs, RetryMakesOnlyTheMissingImages) {
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "r"}, {"count", 4}}).status, 200);
  ViewMeta done = ended("r");
  // A retry with nothing missing is refused and starts no job.
  auto again = image_retry(rt, session->id, done.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "conflict");
  EXPECT_EQ(again.error().message, "Every image here was made.");

  // As if the job failed after two of four.
  fs::remove(images_dir() / "r-3.png");
  // With the old files gone the names are free again; otherwise the retried images would get a
  // suffix and the names compared below wouldn't match.
  fs::remove(images_dir() / "r-4.png");
  session->with_record([&](SessionMeta& m) {
    for (auto& v : m.views)
      if (v.id == done.id) {
        v.job->state = "failed";
        // Set to true so that the false found after the retry can only come from the retry.
        v.job->notify = true;
        v.job->items[2] = ImageItem{"failed", std::nullopt, std::nullopt};
        v.job->items[3] = ImageItem{"failed", std::nullopt, std::nullopt};
        // Put on an image that the retry keeps, to see that its link to a saved asset survives.
        v.job->items[0].saved_asset_id = "asset-9";
      }
  });
  fake->forget();
  auto retried = image_retry(rt, session->id, done.id);
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_EQ((*retried)["job"]["state"], "running");
  ViewMeta v = ended("r");
  EXPECT_EQ(v.id, done.id);
  // The view stays the same but the retry is a job of its own, with a new id.
  EXPECT_NE(v.job->id, done.job->id);
  EXPECT_FALSE(v.job->notify);
  EXPECT_EQ(v.job->state, "done");
  // Four images, two of them there already, so two requests.
  EXPECT_EQ(image_requests(), 2u);
  EXPECT_EQ(v.job->items[0].file, done.job->items[0].file);
  EXPECT_EQ(v.job->items[1].file, done.job->items[1].file);
  EXPECT_EQ(v.job->items[0].saved_asset_id, "asset-9");
  EXPECT_EQ(v.job->items[2].file, "work/images/r-3.png");
  EXPECT_EQ(v.job->items[3].file, "work/images/r-4.png");
  EXPECT_EQ(v.job->started_at, done.job->started_at);

  // While it runs, for a view that isn't one, without a provider, for a closed session.
  provider_path("/silent");
  session->with_record([&](SessionMeta& m) {
    // Dropping the file name is enough to make the fourth image count as missing, although its
    // state still says "done".
    for (auto& view : m.views)
      if (view.id == done.id) view.job->items[3].file.reset();
    ViewMeta page;
    page.id = "vpage0003";
    page.name = "page";
    page.kind = "page";
    m.views.push_back(page);
  });
  // Against the silent provider this retry stays in progress, so the next one meets a running job.
  ASSERT_TRUE(image_retry(rt, session->id, done.id));
  auto running = image_retry(rt, session->id, done.id);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message, "These images are still generating.");
  ASSERT_TRUE(image_cancel(rt, session->id, done.id));
  EXPECT_EQ(ended("r").job->state, "cancelled");
  // A view of another kind gets the same answer as one that doesn't exist.
  auto page = image_retry(rt, session->id, "vpage0003");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, "not_found");
  EXPECT_EQ(page.error().message, "This view is no longer in the session.");
  {
    std::lock_guard lock(store->config_mu);
    store->cfg.roles.clear();
  }
  // The text is the same as the generate action's, but the code here is "provider_error".
  auto none = image_retry(rt, session->id, done.id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "provider_error");
  EXPECT_EQ(none.error().message, kNoProvider);
  EXPECT_EQ(image_retry(rt, "s000000000000", done.id).error().code, "not_open");
}

// When the session's record can't be saved, neither a new job nor a retry may go ahead: memory
// must stay as it was and the provider must not be asked.
TEST_F(ImageJobs, UnsavedRecordAnswersIoAndStartsNothing) {
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "keep"}}).status, 200);
  ViewMeta before = ended("keep");
  const std::size_t requests = image_requests();
  // Makes one image missing, because a retry with nothing to do would be refused before it came to
  // saving.
  session->with_record([&](SessionMeta& m) {
    for (auto& v : m.views)
      if (v.id == before.id) v.job->items[0].file.reset();
  });
  // A folder with something in it stands where the temporary copy of the record is written, so
  // each save fails until it is removed.
  fs::create_directories(session->dir / ".orvanta" / "session.json.tmp" / "inside");

  PanelReply r = generate(Json{{"prompt", "x"}, {"name", "new"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(error_code(r), "io");
  // The view must be gone from the record in memory too, or it would show a job that never
  // started.
  EXPECT_FALSE(view_named("new"));
  auto retried = image_retry(rt, session->id, before.id);
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error().code, "io");
  // The retry had to put the old job back: the same id and state as before, and no live thread.
  ViewMeta after = *view_named("keep");
  EXPECT_EQ(after.job->id, before.job->id);
  EXPECT_EQ(after.job->state, "done");
  EXPECT_FALSE(session->job_live(before.id));
  // An image requested before the save failed would be lost, and it would show up here as an extra
  // request.
  EXPECT_EQ(image_requests(), requests);
  // Lets the record be saved again before TearDown closes the session.
  fs::remove_all(session->dir / ".orvanta" / "session.json.tmp");
}

TEST_F(ImageJobs, StatusMarksOnlyForTheViewsOwnAgent) {
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "mine"}}).status, 200);
  ViewMeta v = ended("mine");
  // The job must owe a notice, or the marks checked below would make no difference.
  ASSERT_TRUE(v.job->notify);

  PanelReply other = image_job_status_reply(*session, "t0", Json{{"view", "mine"}});
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(other.body["data"]["job"]["made"], 1);
  EXPECT_FALSE(session->job_marked(v.job->id)) << "another agent's read leaves the notice owed";

  // The view is given by its id here and by its name above; both are found.
  PanelReply own = image_job_status_reply(*session, "a0", Json{{"view", v.id}});
  ASSERT_EQ(own.status, 200);
  EXPECT_EQ(own.body["data"]["view"]["name"], "mine");
  // The mark records that the owner has seen the ended job, so the notice needn't be sent.
  EXPECT_TRUE(session->job_marked(v.job->id));

  session->with_record([](SessionMeta& m) {
    ViewMeta page;
    page.id = "vpage0004";
    page.name = "notimages";
    page.kind = "page";
    m.views.push_back(page);
  });
  // A page isn't found as an images view. An argument that isn't a string is treated as an empty
  // name, so the quotes in the message are empty.
  for (Json arg : {Json("notimages"), Json(7)}) {
    PanelReply missing = image_job_status_reply(*session, "a0", Json{{"view", arg}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(error_message(missing), "No images view “" + (arg.is_string() ? arg.get<std::string>() : "") + "”.");
  }
}

TEST_F(ImageJobs, OrvantaAgentNoticesAndNotified) {
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "own"}, {"title", "Own"}}, "o0").status, 200);
  ViewMeta v = ended("own");
  EXPECT_TRUE(image_job_notices_owed(*session, "o0").empty()) << "a waiting call tells it";
  // Jobs of this agent begin without a notice, so the flag is set by hand to reach the state where
  // one is owed.
  session->with_record([&](SessionMeta& m) {
    for (auto& view : m.views)
      if (view.id == v.id) view.job->notify = true;
  });
  auto owed = image_job_notices_owed(*session, "o0");
  ASSERT_EQ(owed.size(), 1u);
  // The request id is made from the job's id, so the same job gives the same request id each time
  // it is listed.
  EXPECT_EQ(owed[0].request_id, "job:" + v.job->id);
  EXPECT_EQ(owed[0].payload["jobId"], v.job->id);
  EXPECT_EQ(owed[0].payload["view"], v.id);
  EXPECT_EQ(owed[0].payload["summary"], "1 image finished");
  // The notice belongs to the view's own agent and isn't offered to another.
  EXPECT_TRUE(image_job_notices_owed(*session, "a0").empty());

  image_job_notified(*session, v.job->id);
  EXPECT_TRUE(image_job_notices_owed(*session, "o0").empty());
  // Read from disk and not from the open session, to show that the notice won't be owed again
  // after a reopen.
  auto saved = session_meta_read(session->dir);
  ASSERT_TRUE(saved.has_value());
  for (const auto& view : saved->views)
    if (view.id == v.id) {
      EXPECT_TRUE(view.job->notified) << "saved";
    }
}

TEST_F(ImageJobs, CloseStopsRunningJobsAndReopenInterrupts) {
  provider_path("/silent");
  ASSERT_EQ(generate(Json{{"prompt", "x"}, {"name", "long"}, {"count", 2}}).status, 200);
  // The close must meet a request in progress, because the first item's state below depends on it.
  wait_for([&] { return image_requests() == 1; }, "the first request reaches the provider");
  const std::string id = session->id;
  // A weak pointer doesn't keep the session alive. Once the test's own pointer is reset, it has
  // expired only if no thread holds another, so the close must have waited for the job to end.
  std::weak_ptr<OpenSession> weak = session;
  session_close(rt, id);
  session.reset();
  EXPECT_TRUE(weak.expired()) << "no job thread holds the closed session";
  ProjectInfo acme;
  acme.id = "p1";
  acme.name = "Acme";
  auto snap = session_open(rt, id, "u1", acme, "http://127.0.0.1:8780");
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  // Stored in the fixture again, so that TearDown closes the reopened session.
  session = *session_lookup_open(rt, id);
  ViewMeta v = *view_named("long");
  // A job cut off by the close ends as "interrupted", which keeps it apart from one that the
  // person cancelled.
  EXPECT_EQ(v.job->state, "interrupted");
  // The close stopped the first image's request; the second was never taken.
  EXPECT_EQ(v.job->items[0].state, "cancelled");
  EXPECT_EQ(v.job->items[1].state, "interrupted");
  EXPECT_FALSE(v.job->failure);
  EXPECT_TRUE(v.job->ended_at);
}

// A terminal agent that takes pasted text (the fake "pi") asks for images, with the provider on
// the fake: the end-of-job notice is typed into its terminal unless it read the ended job itself.
class ImageNotices : public testing::AgentSession {
 protected:
  void SetUp() override {
    if (!have_keyring()) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    // Comes after the keyring check, so without a keyring the base fixture is never set up.
    AgentSession::SetUp();
    auto f = FakeProvider::start({.key = kKey});
    ASSERT_TRUE(f.has_value()) << f.error().message;
    fake = std::move(*f);
    ASSERT_TRUE(platform::SecretStore(service).set("imagery", kKey));
    Config c = imagery_config(fake->origin());
    auto store = std::make_shared<ProviderStore>(tmp.path() / "providers.json", platform::SecretStore(service), c);
    // The fixture's own runtime has no providers: this session lives in one that has.
    sessions_close_all(rt);
    // Replaces the base fixture's runtime, under a data folder of its own. The new session's id
    // and folder replace the base's values just below for the same reason.
    rt = testing::runtime_with_chat(tmp.path() / "data-images", sink, store);
    rt->set_builtin_skills(tmp.path() / "skills");
    auto snap = session_create(rt, "u1", project, "Images", "http://127.0.0.1:8780");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    sid = (*snap)["id"];
    dir = tmp.path() / "data-images" / "sessions" / sid;
    // Long enough for a status read right after the end to come first on a loaded machine.
    terminal_timings().notice_first_wait = std::chrono::milliseconds(3000);
  }
  void TearDown() override {
    // SetUp left before the base was set up in this case, so there is nothing to take down.
    if (!have_keyring()) return;
    AgentSession::TearDown();
    (void)platform::SecretStore(service).remove("imagery");
  }
  ViewMeta ended(const std::string& name) {
    std::optional<ViewMeta> found;
    // Polls copies of the record until the job has left "running" and its thread isn't live, the
    // same two conditions as in ImageJobs.
    EXPECT_TRUE(testing::eventually([&] {
      auto s = session();
      for (const auto& v : s->record_copy().views)
        if (v.name == name && v.job && v.job->state != "running" && !s->job_live(v.id)) found = v;
      return found.has_value();
    }));
    return found.value_or(ViewMeta{});
  }

  std::string service = "app.orvanta.providers.image-notices-test-" + random_hex(4);
  std::unique_ptr<FakeProvider> fake;
  // Members are built before SetUp runs, so the variable is already set when a test launches the
  // fake agent.
  testing::ScopedEnv paste{"FAKE_AGENT_PASTE", "on"};
};

TEST_F(ImageNotices, TheOwnersStatusReadSkipsTheNoticeAnotherAgentsReadDoesNot) {
  auto [agent, t] = launch("pi", true);
  ASSERT_TRUE(t);
  // Picks this agent's lines out of the log of typed input.
  const std::string pid = pid_of(agent);
  auto s = session();
  // Both jobs have the same owner and differ only in who reads the result, so a difference in
  // notices comes from the read alone.
  ASSERT_EQ(image_generate_action(s, agent, Json{{"prompt", "x"}, {"name", "read-by-owner"}}).status, 200);
  ASSERT_EQ(image_generate_action(s, agent, Json{{"prompt", "x"}, {"name", "read-by-other"}}).status, 200);
  ViewMeta own = ended("read-by-owner");
  ViewMeta other = ended("read-by-other");
  ASSERT_TRUE(own.job->notify);
  ASSERT_TRUE(other.job->notify);
  // Both reads have to come before the first notice is due, which is why the fixture makes that
  // wait three seconds.
  EXPECT_EQ(image_job_status_reply(*s, agent, Json{{"view", "read-by-owner"}}).status, 200);
  EXPECT_EQ(image_job_status_reply(*s, "someone-else", Json{{"view", "read-by-other"}}).status, 200);

  // ESC[200~ and ESC[201~ are the marks that a terminal puts around pasted text, so the notice
  // arrives as one paste.
  const std::string expected = "\x1b[200~" + image_job_message(other)->message + "\x1b[201~";
  ASSERT_TRUE(testing::eventually([&] { return !testing::input_lines(log, pid).empty(); }));
  // Waits for the typing threads, so that a second notice would already be in the log when the
  // lines are compared.
  typing_threads_join();
  EXPECT_EQ(testing::input_lines(log, pid), std::vector<std::string>{expected})
      << "only the job its agent didn't read is typed";
}

TEST(ImageJobMessage, Texts) {
  // Builds a view with one item for each entry of `files`; an empty entry is an image that wasn't
  // made. The failure's kind is fixed, since the texts compared here use only its message.
  auto view = [](std::string state, std::vector<std::optional<std::string>> files, std::optional<std::string> failure) {
    ViewMeta v;
    v.id = "v00000001";
    v.name = "hero-shots";
    v.title = "Hero shots";
    v.kind = "images";
    ImageJob j;
    j.id = "j000000000001";
    j.state = std::move(state);
    for (auto& f : files) j.items.push_back(ImageItem{f ? "done" : "failed", f, std::nullopt});
    if (failure) j.failure = Failure{"limit_reached", *failure, std::nullopt, std::nullopt, 1};
    v.job = j;
    return v;
  };
  const std::string job = "“Hero shots” (view hero-shots, job j000000000001)";
  struct Case {
    ViewMeta v;
    std::optional<std::string> message, summary;
  };
  // The cases cover one image against several, and how a failure's text ends: "Quota exceeded."
  // and "Stop..." lose their full stops, so that the sentence has just one. A failed job without a
  // failure gets a general phrase. A running job and a view without a job give no text.
  const Case cases[] = {
      {view("done", {"work/images/hero-shots-1.png", "work/images/hero-shots-2.png", "work/images/hero-shots-3.png"},
            std::nullopt),
       "[orvanta] Your image job " + job +
           " finished: made 3 images (work/images/hero-shots-1.png, work/images/hero-shots-2.png, "
           "work/images/hero-shots-3.png). They are in the panel. Carry on with what you were doing.",
       "3 images finished"},
      {view("done", {"work/images/x-1.png"}, std::nullopt),
       "[orvanta] Your image job " + job +
           " finished: made 1 image (work/images/x-1.png). They are in the panel. Carry on with what you were doing.",
       "1 image finished"},
      {view("failed", {"work/images/x-1.png", std::nullopt}, "Quota exceeded."),
       "[orvanta] Your image job " + job +
           " failed: Quota exceeded. Made 1 of 2 images (work/images/x-1.png). Nothing was retried.",
       "Images failed · Quota exceeded"},
      {view("failed", {std::nullopt, std::nullopt}, std::nullopt),
       "[orvanta] Your image job " + job +
           " failed: the image provider failed. Made 0 of 2 images. Nothing was retried.",
       "Images failed · the image provider failed"},
      {view("failed", {std::nullopt}, "Stop..."),
       "[orvanta] Your image job " + job + " failed: Stop. Made 0 of 1 images. Nothing was retried.",
       "Images failed · Stop"},
      {view("cancelled", {"work/images/x-1.png", std::nullopt}, std::nullopt),
       "[orvanta] The person cancelled your image job " + job +
           " in the panel. Made 1 of 2 images (work/images/x-1.png).",
       "Images cancelled · made 1 of 2"},
      {view("interrupted", {std::nullopt, std::nullopt}, std::nullopt),
       "[orvanta] Your image job " + job +
           " was interrupted when orvanta closed. Made 0 of 2 images. It was not retried; the provider may have "
           "charged "
           "for images that weren’t saved.",
       "Images interrupted · made 0 of 2"},
      {view("running", {std::nullopt}, std::nullopt), std::nullopt, std::nullopt},
      {ViewMeta{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = image_job_message(c.v);
    // Stops at the first wrong case, because the lines below read both values.
    ASSERT_EQ(got.has_value(), c.message.has_value()) << (c.v.job ? c.v.job->state : "no job");
    if (!got) continue;
    EXPECT_EQ(got->message, *c.message);
    EXPECT_EQ(got->summary, *c.summary);
  }
}

TEST(ImageFailureKind, FourKindsPassAndTheRestAreProviderErrors) {
  // "no_provider", "declined" and "cancelled" are kinds that callers don't get as codes; they come
  // out as "provider_error".
  const std::pair<const char*, const char*> cases[] = {
      {"signed_out", "signed_out"},         {"unreachable", "unreachable"},    {"key_rejected", "key_rejected"},
      {"limit_reached", "limit_reached"},   {"no_provider", "provider_error"}, {"declined", "provider_error"},
      {"provider_error", "provider_error"}, {"cancelled", "provider_error"},
  };
  for (auto [kind, code] : cases) {
    AppError e = image_failure_kind(Failure{kind, "Said.", std::nullopt, std::nullopt, 0});
    EXPECT_EQ(e.code, code) << kind;
    // Only the code is mapped; the message passes through unchanged.
    EXPECT_EQ(e.message, "Said.");
  }
}

}  // namespace
}  // namespace orvanta
