// The start of an ask up to the point where the orvanta agent is needed, against a real session
// runtime and open sessions: refusals of the arguments and the project, a running ask of the
// project (attached or in conflict), the status of an ask, the page's running ask, and the
// registry keeping 20 finished asks.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/events.h"
#include "base/random.h"
#include "sessions/runtime.h"
#include "support/temp_dir.h"
#include "visibility/ask_registry.h"
#include "visibility/asks.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

struct Sink : EventSink {
  void emit(std::string_view, Json) override {}
};

class AskStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(tmp.path());
    rt = SessionRuntime::create(root / "data", std::make_shared<Sink>(), nullptr);
    project = "start-" + random_hex(4);  // the registry is the process's own: a project per test
  }
  void TearDown() override {
    AskRegistry& reg = ask_registry();
    std::lock_guard lock(reg.mu);
    reg.running.erase(project);
    std::erase_if(reg.runs, [&](const auto& r) { return r->project_id == project; });
  }

  std::shared_ptr<OpenSession> session(const std::string& id, const std::string& website) {
    fs::path dir = root / id;
    fs::create_directories(dir / "work");
    SessionMeta meta;
    meta.id = id;
    meta.owner_user_id = "u1";
    meta.project_id = project;
    ProjectInfo info{project, "Acme", "", "", "", website};
    return std::make_shared<OpenSession>(id, dir, rt, meta, info, std::vector<std::string>{},
                                         std::map<std::string, std::uint8_t>{});
  }

  // A running ask of the project, as a start leaves it.
  std::shared_ptr<AskRun> running(const OpenSession& s, const fs::path& out) {
    auto run = std::make_shared<AskRun>();
    run->ask_id = "ask" + random_hex(8);
    run->project_id = project;
    run->session_id = s.id;
    run->agent_id = "a1";
    run->out = out;
    run->questions = 3;
    run->total = 6;
    run->started_at = 1000;
    run->slots = {{"chatgpt", 2}, {"claude", 1}};
    run->done = 3;
    AskRegistry& reg = ask_registry();
    std::lock_guard lock(reg.mu);
    reg.running[project] = run->ask_id;
    reg.runs.push_back(run);
    return run;
  }

  testing::TempDir tmp;
  fs::path root;
  std::shared_ptr<SessionRuntime> rt;
  std::string project;
};

TEST_F(AskStart, RefusalsBeforeAnythingIsAsked) {
  auto s = session("s0000000000a1", "");
  const std::string out_usage = "Give --out <folder> inside this session’s folder (work/…).";
  struct Case {
    const char* name;
    Json args;
    int status;
    std::string code;
    std::string message;
  } cases[] = {
      {"no out", Json::object(), 400, "usage", out_usage},
      {"a number", Json{{"out", 5}}, 400, "usage", out_usage},
      {"outside the session", Json{{"out", (root / "elsewhere").string()}}, 400, "usage", out_usage},
      {"the hidden folder", Json{{"out", ".orvanta/a"}}, 400, "usage", out_usage},
      {"questions outside", Json{{"out", "work/a"}, {"questions", "../q.json"}}, 400, "usage", out_usage},
      {"no website", Json{{"out", "work/a"}}, 409, "no_website",
       "This project has no website, so there is nothing to look for in the answers. The person adds it in the "
       "project’s Brand context."},
  };
  for (const auto& c : cases) {
    PanelReply r = panel_visibility_ask(s, "a1", c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body["error"]["code"], c.code) << c.name;
    EXPECT_EQ(r.body["error"]["message"], c.message) << c.name;
  }
  EXPECT_FALSE(fs::exists(root / "s0000000000a1" / "work" / "a"));  // nothing was made

  // With a website, this test program has no orvanta agent beside it.
  auto with_site = session("s0000000000a2", "acme.example");
  PanelReply r = panel_visibility_ask(with_site, "a1", Json{{"out", "work/a"}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body["error"]["code"], "no_sidecar");
  EXPECT_EQ(r.body["error"]["message"], "This build of orvanta has no orvanta agent to ask the assistants with.");
}

TEST_F(AskStart, ARunningAskIsJoinedFromItsFolderAndRefusedElsewhere) {
  auto s = session("s0000000000b1", "acme.example");
  auto other = session("s0000000000b2", "acme.example");
  auto run = running(*s, root / "s0000000000b1" / "work" / "a");

  // The same session into the same folder, written either way: attached.
  for (const std::string& out : std::vector<std::string>{"work/a", (root / "s0000000000b1" / "work" / "a/").string()}) {
    PanelReply r = panel_visibility_ask(s, "a2", Json{{"out", out}});
    ASSERT_EQ(r.status, 200) << out << r.body.dump();
    EXPECT_EQ(r.body["data"]["askId"], run->ask_id);
    EXPECT_EQ(r.body["data"]["attached"], true);
    EXPECT_EQ(r.body["data"]["total"], 6);
    EXPECT_EQ(r.body["data"]["message"], "This session's ask is still running (3 of 6 answers); waiting for it.");
  }
  // Another folder of the same session, or another session: conflict, naming who asks.
  for (auto [who, out] : {std::pair{s, "work/b"}, std::pair{other, "work/a"}}) {
    PanelReply r = panel_visibility_ask(who, "a1", Json{{"out", out}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body["error"]["code"], "conflict");
    EXPECT_EQ(r.body["error"]["message"], "An ask for this project is already running. Wait for it to finish.");
    EXPECT_EQ(r.body["error"]["details"], Json({{"askId", run->ask_id}, {"sessionId", "s0000000000b1"}}));
  }
}

TEST_F(AskStart, StatusIsTheAskingSessionsOwnAndFollowsTheRun) {
  auto s = session("s0000000000c1", "acme.example");
  auto other = session("s0000000000c2", "acme.example");
  const fs::path out = root / "s0000000000c1" / "work" / "a";
  auto run = running(*s, out);

  PanelReply r = panel_visibility_ask_status(s, Json{{"ask", run->ask_id}});
  ASSERT_EQ(r.status, 200);
  Json want = {{"askId", run->ask_id},
               {"assistants", Json::array({Json{{"id", "chatgpt"}, {"done", 2}, {"total", 3}},
                                           Json{{"id", "claude"}, {"done", 1}, {"total", 3}}})},
               {"done", 3},
               {"projectId", project},
               {"sessionId", "s0000000000c1"},
               {"startedAt", 1000},
               {"state", "running"},
               {"total", 6},
               {"out", out.string()}};
  EXPECT_EQ(r.body["data"], want);  // no free, file or failure while it runs
  // Another session's ask, even of the same project, and an id that isn't text.
  for (auto [who, args] :
       {std::pair{other, Json{{"ask", run->ask_id}}}, std::pair{s, Json{{"ask", 7}}}, std::pair{s, Json::object()}}) {
    PanelReply nf = panel_visibility_ask_status(who, args);
    EXPECT_EQ(nf.status, 404);
    EXPECT_EQ(nf.body["error"]["code"], "not_found");
    EXPECT_EQ(nf.body["error"]["message"], "This session has no such ask.");
  }

  // The page sees it running; once it ends, no longer.
  Json asking = Json::parse(visibility_asking(*rt, project)->dump());
  EXPECT_EQ(asking["state"], "running");
  EXPECT_EQ(asking["askId"], run->ask_id);
  {
    std::lock_guard lock(run->mu);
    run->state = "done";
    run->done = run->total;
    run->file = out / "answers.json";
    run->answered = 4;
    run->mentioned = 1;
    run->error = Json{{"code", "timeout"}, {"message", "Slow. The answers that came back before that are kept."}};
  }
  {
    AskRegistry& reg = ask_registry();
    std::lock_guard lock(reg.mu);
    ask_registry_finish(reg, *run);
  }
  EXPECT_TRUE(visibility_asking(*rt, project)->is_null());
  Json done = panel_visibility_ask_status(s, Json{{"ask", run->ask_id}}).body["data"];
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["file"], (out / "answers.json").string());
  EXPECT_EQ(done["answered"], 4);
  EXPECT_EQ(done["mentioned"], 1);
  EXPECT_EQ(done["free"], false);
  EXPECT_EQ(done["failure"]["code"], "timeout");
}

TEST_F(AskStart, TheRegistryKeepsTwentyFinishedAsksAndEveryRunningOne) {
  AskRegistry reg;
  auto add = [&](const std::string& project_id, bool run_now) {
    auto r = std::make_shared<AskRun>();
    r->ask_id = "ask" + random_hex(8);
    r->project_id = project_id;
    reg.runs.push_back(r);
    if (run_now) reg.running[project_id] = r->ask_id;
    return r;
  };
  auto live = add("p-live", true);
  std::vector<std::shared_ptr<AskRun>> finished;
  for (int i = 0; i < 22; ++i) finished.push_back(add("p" + std::to_string(i), false));
  auto last = add("p-last", true);
  ask_registry_finish(reg, *last);  // its running entry goes; 23 finished then, 3 too many
  ASSERT_EQ(reg.runs.size(), 21u);
  EXPECT_EQ(reg.runs[0], live);
  EXPECT_EQ(reg.runs[1], finished[3]);
  EXPECT_EQ(reg.runs.back(), last);
  EXPECT_EQ(reg.running.count("p-live"), 1u);
  EXPECT_EQ(reg.running.count("p-last"), 0u);
}

}  // namespace
}  // namespace orvanta
