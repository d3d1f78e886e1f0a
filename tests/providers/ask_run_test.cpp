// Assistant ask runs against the scripted stand-in of orvanta-agent: outcomes, the stop command,
// the time limit, credential requests (real keyring) with redaction of what they handed out, and
// the environment the agent gets.
#include "providers/ask_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "base/random.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives assistants_ask_run against a scripted agent and checks the outcome, the lines handed to
// the caller and what reached the agent. A test passes steps to run(), which stores them in the
// agent's script under the mode name, starts the ask and collects each handed-on line in `lines`.
// The agent's own log is read back afterwards: "in" for what it received, "start" for its
// arguments, environment and pid. The store, the credential table and `lines` belong to the
// fixture, so a test that runs twice must clear `lines` itself if it compares them.
class AskRun : public ::testing::Test {
 protected:
  void SetUp() override { store = providers_store_load(tmp.path() / "providers.json", platform::SecretStore(service)); }
  // The result is dropped because only the redaction test puts a key there; for the others there
  // is nothing to remove.
  void TearDown() override { (void)store->secret_store().remove("openai"); }

  bool keyring() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

  // Runs the script's `mode` steps; `lines` receives what the handler got.
  AskOutcome run(
      const Json& steps, std::string_view mode = "ask", Json request = Json{{"question", "q"}},
      std::function<bool()> cancelled = [] { return false; }, std::chrono::seconds limit = 20s) {
    // The log switch is what makes log_of() usable after the run. The steps sit under the mode's
    // name, so a "draft" run needs them under "draft".
    agent.script(Json{{"log", true}, {std::string(mode), steps}});
    return assistants_ask_run(*store, agent.agent(), mode, request, table, cancelled, limit,
                              [&](const Json& line) { lines.push_back(line); });
  }
  // What the desktop wrote to the agent, parsed.
  std::vector<Json> written() const {
    std::vector<Json> out;
    for (auto& e : agent.log_of("in")) out.push_back(e["line"]);
    return out;
  }

  testing::TempDir tmp;
  // Must stay declared after `tmp`, since its initializer uses the folder's path and members are
  // built in declaration order.
  testing::AgentScriptDir agent{tmp.path()};
  // The random suffix keeps test processes that run at the same time from sharing keyring entries.
  std::string service = "app.orvanta.providers.test-" + random_hex(4);
  std::shared_ptr<ProviderStore> store;
  CredentialTable table;
  std::vector<Json> lines;
};

void expect_failure(const AskOutcome& r, std::string_view code, std::string_view message) {
  // The ASSERT leaves only this helper, not the calling test, but it does keep r.error() from
  // being read on a success.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST_F(AskRun, DoneIsSuccessWhateverFollows) {
  auto r = run(Json::array({
      {{"expect", {{"t", "init_ask"}}}},
      {{"write", {{"t", "progress"}, {"n", 1}}}},
      {{"raw", "not json"}},
      {{"write", {{"t", "ack"}, {"id", "x"}}}},
      {{"write", {{"t", 5}, {"cell", "a"}}}},
      {{"write", {{"cell", "b"}}}},
      {{"write", {{"t", "done"}}}},
      {{"write", {{"t", "fatal"}, {"code", "late"}, {"message", "after done"}}}},
      {{"exit", 3}},
  }));
  EXPECT_TRUE(r) << r.error().code;
  // Of the lines before done, the one that isn't JSON and the ack are missing here, while a
  // numeric "t" and an absent "t" are both handed on. The late fatal is dropped, and exit code 3
  // doesn't undo the success.
  EXPECT_THAT(lines, ElementsAre(Json{{"n", 1}, {"t", "progress"}}, Json{{"cell", "a"}, {"t", 5}}, Json{{"cell", "b"}},
                                 Json{{"t", "done"}}));
}

TEST_F(AskRun, TheLastFatalOrTheEndTellsTheFailure) {
  struct Case {
    const char* name;
    Json steps;
    const char* code;
    const char* message;
  } cases[] = {
      {"two fatal lines",
       Json::array({{{"write", {{"t", "fatal"}, {"code", "one"}, {"message", "First."}}}},
                    {{"write", {{"t", "fatal"}, {"code", "key_rejected"}, {"message", "Second."}}}}}),
       "key_rejected", "Second."},
      {"a bare fatal", Json::array({{{"write", {{"t", "fatal"}, {"code", 4}}}}}), "provider_error",
       "The orvanta agent stopped."},
      {"no outcome", Json::array({{{"write", {{"t", "progress"}}}}, {{"exit", 0}}}), "provider_error",
       "The orvanta agent stopped before it finished."},
  };
  for (const auto& c : cases) {
    lines.clear();
    SCOPED_TRACE(c.name);
    expect_failure(run(c.steps), c.code, c.message);
    for (const auto& l : lines) EXPECT_NE(l.value("t", ""), "fatal") << "fatal lines aren't handed on";
  }
}

TEST_F(AskRun, TheFirstLineIsTheRequestMarkedAsAnAsk) {
  Json request{{"t", "other"}, {"v", 9}, {"targets", Json::array({"a"})}};
  ASSERT_TRUE(run(Json::array({{{"expect", {{"t", "init_ask"}}}}, {{"write", {{"t", "done"}}}}}), "draft", request));
  auto in = written();
  ASSERT_FALSE(in.empty());
  // The request's own "t" and "v" are overwritten ("other" becomes "init_ask", 9 becomes 1), while
  // "targets" passes through untouched. The mode travels as the program's sole argument, not in
  // this line.
  EXPECT_EQ(in[0], (Json{{"t", "init_ask"}, {"targets", Json::array({"a"})}, {"v", 1}}));
  auto start = agent.log_of("start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["args"], Json::array({"draft"}));
}

TEST_F(AskRun, ACancelSendsTheStopCommand) {
  std::atomic<int> calls{0};
  // The callback answers true from its first call, so the stop is asked for at once. The agent
  // then exits 0 without a done, which must read as "cancelled" and not as "provider_error".
  auto r = run(Json::array({{{"expect", {{"t", "cmd"}, {"op", "cancel"}}}}, {{"exit", 0}}}), "ask", Json::object(),
               [&] { return ++calls > 0; });
  expect_failure(r, "cancelled", "Stopped.");
  auto in = written();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].value("t", ""), "init_ask");
  EXPECT_EQ(in[1], (Json{{"id", "c-stop"}, {"op", "cancel"}, {"t", "cmd"}}));

  // A done that arrives first wins over the cancel.
  lines.clear();
  auto done = run(Json::array({{{"write", {{"t", "done"}}}}, {{"expect", {{"t", "cmd"}, {"op", "cancel"}}}}}), "ask",
                  Json::object(), [] { return true; });
  EXPECT_TRUE(done);
}

TEST_F(AskRun, AnAgentThatIgnoresTheStopIsTerminated) {
  auto started = std::chrono::steady_clock::now();
  auto r = run(
      Json::array({{{"ignoreTerm", true}}, {{"expect", {{"t", "cmd"}, {"op", "cancel"}}}}, {{"hang", true}}}), "draft",
      Json::object(), [] { return false; }, 1s);
  expect_failure(r, "timeout", "The orvanta agent took too long and was stopped.");
  // The limit sends the same cancel command as a caller's stop. The script reads it and hangs
  // while ignoring the terminate signal, so the run lasts at least 1 s + 3 s = 4 s, and the
  // process must be gone by the time the call returns.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s) << "the limit, then 3 s of grace";
  auto in = written();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[1]["op"], "cancel");
  auto pid = agent.log_of("start").at(0)["pid"].get<pid_t>();
  EXPECT_FALSE(testing::process_running(pid));
}

TEST_F(AskRun, AMissingProgramCannotStart) {
  // Calls the function directly because run() always passes the scripted agent's path.
  auto r = assistants_ask_run(
      *store, tmp.path() / "nothing-here", "ask", Json::object(), table, [] { return false; }, 5s, [](const Json&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "no_sidecar");
  EXPECT_THAT(r.error().message, ::testing::StartsWith("Couldn’t start the orvanta agent ("));
}

TEST_F(AskRun, HandedOutKeysAreRedactedAndLeftoverLeasesEnded) {
  if (!keyring()) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  const std::string key = "sk-live-secret-0042";
  ASSERT_TRUE(store->secret_store().set("openai", key));
  table["openai"] = CredentialSource{CredentialKind::Key, 1000, "openai"};

  ::testing::internal::CaptureStderr();
  auto r = run(Json::array({
      {{"req", {{"id", "r1"}, {"op", "cred.read"}, {"providerId", "openai"}}}, {"save", "got"}},
      {{"req", {{"op", "cred.modify_begin"}, {"providerId", "openai"}}}, {"save", "lease"}},
      {{"write", {{"t", "progress"}, {"echo", "${got.result.key}"}, {"text", "the key is " + key}}}},
      {{"stderr", "debug: " + key + " twice " + key}},
      {{"write", {{"t", "done"}, {"lease", "${lease.result.lease}"}}}},
  }));
  // Fetched before the ASSERT below, because leaving the test early with the capture still on
  // would keep stderr redirected for later tests.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message;

  auto in = written();
  ASSERT_GE(in.size(), 3u);
  // in[0] is the request, so replies start at index 1. The agent receives the real key here;
  // redaction applies to what comes back out of it, both handed-on lines and stderr.
  EXPECT_EQ(in[1], (Json{{"id", "r1"}, {"ok", true}, {"result", {{"key", key}, {"type", "api_key"}}}, {"t", "res"}}));
  EXPECT_EQ(in[2]["id"], Json(nullptr)) << "a request without an id gets a null id";
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Json{{"echo", "[redacted]"}, {"t", "progress"}, {"text", "the key is [redacted]"}}));
  EXPECT_THAT(err, HasSubstr("orvanta-agent[ask]: debug: [redacted] twice [redacted]\n"));
  EXPECT_THAT(err, Not(HasSubstr(key)));

  // The script opens a lease with cred.modify_begin and never closes it, so an empty list shows
  // that the run closed it. The map is read under its mutex.
  std::lock_guard lock(store->leases_mu);
  EXPECT_TRUE(store->leases.empty()) << "the lease the agent left open was ended";
}

TEST_F(AskRun, OnlyAnAskGetsAnAbsoluteCaptureFolder) {
  auto env_of_run = [&](std::string_view mode) {
    // Without clearing, at(0) would return the start entry of an earlier run and the later checks
    // would look at the wrong environment.
    agent.log_clear();
    EXPECT_TRUE(run(Json::array({{{"write", {{"t", "done"}}}}}), mode));
    return agent.log_of("start").at(0)["env"];
  };
  {
    testing::ScopedEnv capture("ORVANTA_ASK_CAPTURE", "/tmp/orvanta-capture");
    testing::ScopedEnv extra("ORVANTA_SOMETHING_ELSE", "x");
    Json env = env_of_run("ask");
    EXPECT_EQ(env.value("ORVANTA_ASK_CAPTURE", ""), "/tmp/orvanta-capture");
    EXPECT_FALSE(env.contains("ORVANTA_SOMETHING_ELSE")) << "the environment is cleared";
    if (const char* home = std::getenv("HOME")) {
      EXPECT_EQ(env.value("HOME", ""), home);
    }
    // The same absolute path is still set here, so the mode alone keeps it out.
    EXPECT_FALSE(env_of_run("draft").contains("ORVANTA_ASK_CAPTURE"));
  }
  // This time the mode is right and the path is relative, so the path alone keeps the variable
  // out.
  testing::ScopedEnv relative("ORVANTA_ASK_CAPTURE", "capture/here");
  EXPECT_FALSE(env_of_run("ask").contains("ORVANTA_ASK_CAPTURE"));
}

}  // namespace
}  // namespace orvanta
