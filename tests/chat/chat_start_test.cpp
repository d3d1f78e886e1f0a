// Starting the orvanta agent of a session: the init line, the agent's environment and shellEnv,
// lastExit over crashes and restarts, concurrent starts, failed starts, and the real
// orvanta-agent taking the init line and honouring "shutdown".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "chat/bridge.h"
#include "chat/chat_state.h"
#include "chat/start.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "platform/secret_store.h"
#include "providers/store.h"
#include "sessions/agents/agent_commands.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/agent_start.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AgentScriptDir;
using testing::eventually;
using testing::ScopedEnv;
using testing::TempFolder;

// Every object's keys in ascending byte order, at every level.
bool keys_sorted(const OrderedJson& v) {
  // Arrays keep whatever order they have. Only the objects inside them are checked, so
  // [{"b":1},{"a":2}] passes while {"b":1,"a":2} fails.
  if (v.is_array()) {
    for (const auto& e : v)
      if (!keys_sorted(e)) return false;
    return true;
  }
  if (!v.is_object()) return true;
  // The last key seen is compared with strict less-than, so an equal key would fail too. The
  // separate flag for the first key is needed because an empty first key is not greater than the
  // empty starting value and would be refused.
  std::string last;
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first && !(last < it.key())) return false;
    first = false;
    last = it.key();
    if (!keys_sorted(it.value())) return false;
  }
  return true;
}

// Gives each test its own temporary folder, an open session in project "p1" and a scripted program
// that stands in for the agent. Tests set the script first, then call start_new(), and read back
// what the process received through inits() and the script's log. The script has to be set before
// the start, since the process follows it as soon as it runs.
class ChatStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A home of its own: the agents' search path comes from a login shell that reads it.
    std::filesystem::create_directories(tmp.path() / "home");
    // Both variables are set before the runtime and the session are made, and the optionals hold
    // them until the fixture is destroyed, so every agent start in a test body runs under them
    // unless the test overrides one.
    env_home.emplace("HOME", (tmp.path() / "home").string());
    env_shell.emplace("SHELL", "/bin/sh");
    sink = std::make_shared<testing::RecordingSink>();
    store = std::make_shared<ProviderStore>(tmp.path() / "providers.json", platform::SecretStore("orvanta-chat-test"),
                                            Config{});
    rt = testing::runtime_with_chat(tmp.path() / "data", sink, store);
    fs::create_directories(tmp.path() / "skills");
    rt->set_builtin_skills(tmp.path() / "skills");
    project.id = "p1";
    project.name = "Acme";
    project.description = "Boots";
    project.audience = "Hikers";
    project.voice = "Warm";
    project.website = "https://acme.test";
    auto snap = session_create(rt, "u1", project, "Work", "http://127.0.0.1:8780");
    // A fatal failure here leaves SetUp early and gtest skips the test body, but TearDown still
    // runs.
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    sid = (*snap)["id"];
    chat_agent_program_set_for_test(script.agent());
  }

  void TearDown() override {
    sessions_close_all(rt);
    chat_agent_program_set_for_test(std::nullopt);
  }

  // Looks the session up afresh on each call and gives null once it has closed.
  std::shared_ptr<OpenSession> session() {
    auto s = session_lookup_open(rt, sid);
    return s ? *s : nullptr;
  }

  // A new orvanta agent through the agent_start command.
  Result<std::string> start_new() {
    // The request goes through the same JSON reader for a new agent as for a restart by id, and a
    // refusal at either step comes back to the test as the error, with its code and message
    // intact.
    auto req = start_agent_read(Json{{"kind", "orvanta"}});
    if (!req) return std::unexpected(req.error());
    auto view = TRY(agent_start(rt, sid, *req));
    return view.value("id", "");
  }

  // Needs the session to be open, because the lookup result is dereferenced unchecked. A test that
  // closes the session has to fetch its agent beforehand.
  std::shared_ptr<OrvantaAgent> chat(const std::string& id) { return orvanta_agent_find(*session(), id); }

  // Every init line the stand-in read, in order.
  std::vector<Json> inits() {
    // The log gathers lines across restarts, so the count of init lines tells how many processes
    // have read one. The object check comes before value(), which throws on JSON that isn't an
    // object.
    std::vector<Json> out;
    for (auto& e : script.log_of("in"))
      if (e["line"].is_object() && e["line"].value("t", "") == "init") out.push_back(e["line"]);
    return out;
  }

  // Empty both when the agent isn't in the record and when it has no exit stored, as after a
  // successful new start. Like chat(), it needs an open session.
  std::optional<ExitInfo> last_exit_of(const std::string& id) {
    auto s = session();
    for (auto& a : s->record_copy().agents)
      if (a.id == id) return a.last_exit;
    return std::nullopt;
  }

  // Members are built in this order and destroyed in reverse, so the folder exists before anything
  // that uses its path and is removed after the fixture has let go of its runtime, store and
  // script.
  TempFolder tmp;
  std::optional<ScopedEnv> env_home, env_shell;
  // The comma expression creates the folder before AgentScriptDir is handed its path.
  AgentScriptDir script{(fs::create_directories(tmp.path() / "agent"), tmp.path() / "agent")};
  std::shared_ptr<testing::RecordingSink> sink;
  std::shared_ptr<ProviderStore> store;
  std::shared_ptr<SessionRuntime> rt;
  ProjectInfo project;
  std::string sid;
};

// Runs until it is told to shut down (or its input ends).
const Json kHostWaits = Json::array({{{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}}, {{"exit", 0}}});

TEST_F(ChatStart, TheInitLineComesFirstWithItsKeysInByteOrderAtEveryLevel) {
  // A plain shell program keeps the line's bytes as they came.
  fs::path raw = tmp.path() / "init.txt";
  fs::path program = tmp.path() / "agent-sh";
  // The program refuses to run unless its first argument is "host". It copies the first input line
  // to the file, then blocks on a second read, which keeps the process alive until another line or
  // the end of input arrives.
  testing::write_all(program,
                     "#!/bin/sh\n[ \"$1\" = host ] || exit 2\nIFS= read -r line\nprintf '%s\\n' \"$line\" > '" +
                         raw.string() + "'\nIFS= read -r next\n");
  ::chmod(program.c_str(), 0755);
  chat_agent_program_set_for_test(program);
  // Removes the shared folder, should there be one, so that the null expected for sharedDir below
  // has a definite cause.
  std::filesystem::remove_all(tmp.path() / "data" / "projects" / "p1" / "shared");

  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  // The shell creates the file before printf fills it, so existence alone would let the test read
  // an empty file.
  ASSERT_TRUE(eventually([&] { return fs::exists(raw) && fs::file_size(raw) > 0; }));
  std::string text = testing::read_all(raw);
  ASSERT_FALSE(text.empty());
  // OrderedJson keeps keys in the order they were parsed. A plain Json object would sort them
  // itself and the check would prove nothing.
  auto init = OrderedJson::parse(text);
  EXPECT_TRUE(keys_sorted(init)) << text;
  // Dumping the parsed value again must give the same bytes, which rules out extra spaces. The
  // added newline is the one the shell's printf wrote.
  EXPECT_EQ(init.dump() + "\n", text);  // compact, one line

  auto s = session();
  fs::path data = tmp.path() / "data";
  EXPECT_EQ(init["t"], "init");
  EXPECT_EQ(init["v"], 1);
  EXPECT_EQ(init["sessionId"], sid);
  EXPECT_EQ(init["agentId"], *id);
  EXPECT_EQ(init["sessionDir"], s->dir.string());
  EXPECT_EQ(init["storagePath"], (s->dir / ".orvanta" / "agents" / *id / "agent.sqlite").string());
  EXPECT_EQ(init["skillsDir"], (tmp.path() / "skills").string());
  EXPECT_EQ(init["personalDir"], (data / "agent").string());
  EXPECT_EQ(init["projectDir"], (data / "projects" / "p1").string());
  EXPECT_TRUE(init["sharedDir"].is_null());  // the project has no shared folder on disk
  EXPECT_EQ(
      init["brand"].dump(),
      R"({"audience":"Hikers","description":"Boots","id":"p1","name":"Acme","voice":"Warm","website":"https://acme.test"})");
  EXPECT_TRUE(init["model"].is_null());
  EXPECT_TRUE(init["sideModel"].is_null());
  EXPECT_EQ(init["providers"], OrderedJson::array());
  EXPECT_EQ(init["platform"], "linux");
  // An agent that has never run reports "clean", the same value as after an orderly stop.
  EXPECT_EQ(init["settings"].dump(),
            R"({"backgroundWaitMs":20000,"lastExit":"clean","shutdownMs":2000,"stepLimit":50})");
  EXPECT_TRUE(init["shellEnv"].is_object());
  EXPECT_EQ(init["shellEnv"]["ORVANTA_AGENT_ID"], *id);
}

TEST_F(ChatStart, ASharedThatIsALinkIsNotSent) {
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directories(tmp.path() / "data" / "projects" / "p1");
  // Whatever is at the path has to go first, as creating a symlink fails where something already
  // exists.
  fs::remove_all(tmp.path() / "data" / "projects" / "p1" / "shared");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "data" / "projects" / "p1" / "shared");
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  ASSERT_TRUE(eventually([&] { return !inits().empty(); }));
  EXPECT_TRUE(inits()[0]["sharedDir"].is_null()) << inits()[0]["sharedDir"].dump();
}

TEST_F(ChatStart, TheSharedFolderIsSentOnceItExists) {
  fs::create_directories(tmp.path() / "data" / "projects" / "p1" / "shared");
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  ASSERT_TRUE(eventually([&] { return !inits().empty(); }));
  EXPECT_EQ(inits()[0]["sharedDir"], (tmp.path() / "data" / "projects" / "p1" / "shared").string());
}

TEST_F(ChatStart, TheProcessSeesSixVariablesAndShellEnvTheRest) {
  // Three cases for shellEnv: a variable that must be dropped, one that must pass through, and one
  // whose inherited value must give way to the new agent's own id.
  ScopedEnv scrubbed("npm_config_cache", "/tmp/npm");
  ScopedEnv extra("ORVANTA_CHAT_TEST_EXTRA", "kept-for-the-shell");
  ScopedEnv same("ORVANTA_AGENT_ID", "desktop-value");
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  ASSERT_TRUE(eventually([&] { return !inits().empty(); }));

  const std::set<std::string> allowed{"HOME", "PATH", "TMPDIR", "LANG", "USER", "SHELL"};
  auto env = script.log_of("start").at(0)["env"];
  // Checks only that nothing outside the six gets through. A variable missing from the process is
  // accepted, as not every machine sets them all.
  for (auto it = env.begin(); it != env.end(); ++it) EXPECT_TRUE(allowed.count(it.key())) << it.key();

  auto shell_env = inits()[0]["shellEnv"];
  EXPECT_FALSE(shell_env.contains("npm_config_cache"));
  EXPECT_EQ(shell_env.value("ORVANTA_CHAT_TEST_EXTRA", ""), "kept-for-the-shell");
  EXPECT_EQ(shell_env.value("ORVANTA_AGENT_ID", ""), *id);
  EXPECT_EQ(shell_env.value("ORVANTA_SESSION_ID", ""), sid);
  EXPECT_EQ(shell_env.value("ORVANTA_AGENT_TOKEN", "").size(), 48u);
  // SetUp sets SHELL to /bin/sh, so that is the path expected here. The fallback would apply only
  // if the variable were unset.
  const char* own_shell = std::getenv("SHELL");
  EXPECT_EQ(inits()[0]["shellPath"], own_shell ? std::string(own_shell) : chat_shell_fallback());
}

TEST_F(ChatStart, WithoutAnyShellVariableTheFallbackShellExistsHere) {
  std::string fallback = chat_shell_fallback();
  EXPECT_TRUE(fallback == "/bin/zsh" || fallback == "/bin/bash" || fallback == "/bin/sh");
  EXPECT_EQ(::access(fallback.c_str(), X_OK), 0);
  // zsh has first place: any other answer is right only where /bin/zsh can't be executed.
  if (fallback != "/bin/zsh") EXPECT_NE(::access("/bin/zsh", X_OK), 0);
}

TEST_F(ChatStart, LastExitTellsCleanThenCrashThenQuit) {
  // The first run exits on its own right after its init line.
  script.script(Json{{"host", Json::array({{{"expect", {{"t", "init"}}}}, {{"exit", 0}}})}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto c = chat(*id);
  ASSERT_TRUE(c);
  // Waits for both signs of the end, the dead process and the exit stored in the session record,
  // since either may show up before the other.
  ASSERT_TRUE(eventually([&] { return !c->alive() && last_exit_of(*id).has_value(); }));
  {
    std::lock_guard lock(c->mu);
    // An exit nobody asked for counts as a crash even with code 0. The record below therefore
    // holds success and code 0 together with by_app false, while the state says "crash".
    EXPECT_TRUE(c->state.crashed);
    EXPECT_EQ(c->state.last_exit, "crash");
    EXPECT_FALSE(c->state.token.has_value());
  }
  auto rec = last_exit_of(*id);
  EXPECT_FALSE(rec->by_app);
  EXPECT_TRUE(rec->success);
  EXPECT_EQ(rec->code, 0u);

  script.script(Json{{"host", kHostWaits}, {"log", true}});
  ASSERT_TRUE(chat_ensure_started(*c).has_value());
  // The first process logged one init line, so a count of two means the restarted one has read its
  // own.
  ASSERT_TRUE(eventually([&] { return inits().size() == 2; }));
  EXPECT_EQ(inits()[1]["settings"]["lastExit"], "crash");
  {
    std::lock_guard lock(c->mu);
    EXPECT_FALSE(c->state.crashed);  // a start that succeeded
    // Setting busy by hand fakes an unfinished turn. Stopping in that state is what turns the next
    // lastExit into "quit" instead of "clean".
    c->state.busy = true;            // a run in progress when the restart comes
  }
  ASSERT_TRUE(chat_restart(*c).has_value());
  ASSERT_TRUE(eventually([&] { return inits().size() == 3; }));
  EXPECT_EQ(inits()[2]["settings"]["lastExit"], "quit");
  auto stopped = last_exit_of(*id);
  // The restart's new start cleared it again once the process ran.
  EXPECT_FALSE(stopped.has_value());
  // This restart finds no turn in progress, so it reports "clean": neither the busy flag nor
  // "quit" carries over from the restart before.
  ASSERT_TRUE(chat_restart(*c).has_value());
  ASSERT_TRUE(eventually([&] { return inits().size() == 4; }));
  EXPECT_EQ(inits()[3]["settings"]["lastExit"], "clean");
}

TEST_F(ChatStart, TwoStartsAtOnceStartOneProcess) {
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto c = chat(*id);
  // Stops the process but keeps the agent object, so both threads begin from an agent that exists
  // and isn't running.
  chat_bridge_detach(*c);
  ASSERT_FALSE(c->alive());
  // Asking for the number uses one up, so the next start gets the one after it. If this returns 7,
  // a single start leaves the agent at 8, and a second process would have pushed it to 9.
  std::uint64_t before = bridge_next_gen();
  Status a, b;
  std::thread t1([&] { a = chat_ensure_started(*c); });
  std::thread t2([&] { b = chat_ensure_started(*c); });
  // The results are written by the threads, so they are read only after both joins.
  t1.join();
  t2.join();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
  EXPECT_TRUE(c->alive());
  EXPECT_TRUE(chat_is_running(*c));
  // One start took one generation; the second call found the agent running.
  std::lock_guard lock(c->mu);
  EXPECT_EQ(c->state.gen, before + 1);
}

TEST_F(ChatStart, AListenerOfTheTurnStatusMayStartOrRestartTheSameAgent) {
  // A start and a restart tell the page the turn status on their own thread; a listener that
  // answers by starting or restarting the same agent finds its lifecycle free.
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto c = chat(*id);
  chat_bridge_detach(*c);
  ASSERT_FALSE(c->alive());

  const auto caller = std::this_thread::get_id();
  // Empty until a test step fills it in, and the listener ignores every status while it is empty.
  std::function<Status()> answer;
  std::optional<Status> answered;
  sink->set_on_emit([&](std::string_view name, const Json&) {
    // The thread is compared first, so the answer is only looked at on the test's own thread and
    // needs no lock against emits from others.
    if (std::this_thread::get_id() != caller || name != "session://agent-turn" || !answer) return;
    // Once: the answer's own start tells the status again.
    auto once = std::exchange(answer, nullptr);
    answered = once();
  });
  // The listener refers to locals of this test, so it must be removed before they go. Being
  // declared after them, this guard is destroyed first, also when an ASSERT leaves the test early.
  struct Quiet {
    std::shared_ptr<testing::RecordingSink> sink;
    ~Quiet() { sink->set_on_emit(nullptr); }
  } quiet{sink};

  // The start's listener asks for a start again: the agent runs, so nothing more starts.
  answer = [&] { return chat_ensure_started(*c); };
  ASSERT_TRUE(chat_ensure_started(*c).has_value());
  // A value here proves that the listener ran, and its nested call returned, before the outer
  // start came back.
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->has_value()) << answered->error().message;
  EXPECT_TRUE(chat_is_running(*c));

  // The restart's listener restarts it once more.
  answered.reset();
  answer = [&] { return chat_restart(*c); };
  ASSERT_TRUE(chat_restart(*c).has_value());
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->has_value()) << answered->error().message;
  EXPECT_TRUE(chat_is_running(*c));
  // Four processes in all: the one from start_new(), the start after the detach, the restart, and
  // the restart made by the listener. The listener's extra start added none because the agent was
  // already running.
  EXPECT_TRUE(eventually([&] { return inits().size() == 4; }));
}

TEST_F(ChatStart, AFailedStartLeavesNoTokenAndNoBridge) {
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto c = chat(*id);
  chat_bridge_detach(*c);

  // A program file that can't be run.
  fs::path broken = tmp.path() / "not-runnable";
  // The content is a valid script, but mode 0644 gives it no execute permission, so the failure
  // comes from launching it.
  testing::write_all(broken, "#!/bin/sh\nexit 0\n");
  ::chmod(broken.c_str(), 0644);
  chat_agent_program_set_for_test(broken);
  auto r = chat_ensure_started(*c);
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().code, "no_sidecar");
  EXPECT_TRUE(r.error().message.starts_with("Couldn’t start the orvanta agent: ")) << r.error().message;
  {
    std::lock_guard lock(c->mu);
    EXPECT_FALSE(c->state.token.has_value());
    EXPECT_FALSE(c->state.bridge);
    EXPECT_FALSE(c->state.started);
  }
  auto s = session();
  // The session's own token table must not name the agent either, otherwise a token from the
  // failed start would still be accepted as belonging to it.
  for (auto& [token, agent] : s->tokens()) EXPECT_NE(agent, *id);
}

TEST_F(ChatStart, StartsAreRefusedWithoutProgramOrSession) {
  chat_agent_program_set_for_test(std::nullopt);
  // Without an orvanta-agent beside the test program, no orvanta agent is even made.
  if (!chat_agent_program()) {
    auto none = start_new();
    ASSERT_FALSE(none.has_value());
    EXPECT_STREQ(none.error().code, "no_sidecar");
    EXPECT_EQ(none.error().message, "The orvanta agent isn’t part of this build.");
    auto s = session();
    // The refusal must come before the agent is added to the session record, which therefore stays
    // empty.
    s->with_record([&](SessionMeta& meta) { EXPECT_TRUE(meta.agents.empty()); });
  }

  chat_agent_program_set_for_test(script.agent());
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  // Fetched before the close, since chat() needs an open session. The shared pointer keeps the
  // agent object valid afterwards, so the late start can be refused with an error.
  auto c = chat(*id);
  session_close(rt, sid);
  auto after = chat_ensure_started(*c);
  ASSERT_FALSE(after.has_value());
  EXPECT_STREQ(after.error().code, "not_found");
  EXPECT_EQ(after.error().message, "This session has closed.");
}

TEST_F(ChatStart, TheRealAgentTakesTheInitLineAndStopsWhenAsked) {
  // The real agent is looked for in the folder of the orvanta executable, and the test is skipped
  // rather than failed if it hasn't been built.
  fs::path real = fs::path(ORVANTA_EXE).parent_path() / "orvanta-agent";
  if (!fs::exists(real)) GTEST_SKIP() << "build orvanta-agent first";
  chat_agent_program_set_for_test(real);
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto c = chat(*id);
  ASSERT_TRUE(c && c->alive());
  // Readiness comes back as an event line; the agent stays up until it is told to stop.
  ASSERT_TRUE(eventually([&] {
    // The state is guarded by the agent's mutex, which is taken anew for each poll so that the
    // ready event can be recorded in between.
    std::lock_guard lock(c->mu);
    return c->state.started;
  })) << "no ready line";
  EXPECT_TRUE(c->chat_running());
  auto begin = std::chrono::steady_clock::now();
  chat_bridge_detach(*c);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);  // it stopped on "shutdown"
  EXPECT_FALSE(c->alive());
  auto rec = last_exit_of(*id);
  ASSERT_TRUE(rec.has_value());
  // The counterpart of the crash test: both processes exit successfully, but this one was told to
  // stop, so by_app is true and the state reads "clean".
  EXPECT_TRUE(rec->by_app);
  EXPECT_TRUE(rec->success);
  std::lock_guard lock(c->mu);
  EXPECT_EQ(c->state.last_exit, "clean");
  EXPECT_FALSE(c->state.crashed);
}

TEST_F(ChatStart, StoppingAbortsTheTurnAndRemovingEndsTheProcess) {
  // The agent answers the abort of its turn, then waits to be shut down.
  script.script(Json{{"host", Json::array({{{"expect", {{"t", "cmd"}, {"op", "abort"}}}, {"save", "abort"}},
                                           {{"write", {{"t", "ack"}, {"id", "${abort.id}"}, {"ok", true}}}},
                                           {{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}},
                                           {{"exit", 0}}})},
                     {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto c = chat(*id);
  ASSERT_TRUE(c->alive());
  // Stopping an agent ends its turn and leaves the process up for the next one. Only removal shuts
  // the process down and takes the agent out of the session.
  ASSERT_TRUE(agent_stop(rt, sid, *id).has_value());
  EXPECT_TRUE(c->alive());  // only the turn stopped
  ASSERT_TRUE(agent_remove(rt, sid, *id).has_value());
  EXPECT_FALSE(c->alive());
  EXPECT_FALSE(orvanta_agent_find(*session(), *id));
}

TEST_F(ChatStart, AStoppedAgentStartsAgainWithItsIdAndRemovingEndsIt) {
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  auto id = start_new();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto c = chat(*id);
  ASSERT_TRUE(c->alive());
  chat_bridge_detach(*c);
  EXPECT_FALSE(c->alive());
  auto stopped = last_exit_of(*id);
  ASSERT_TRUE(stopped.has_value());
  // Detaching counts as a stop by the app, which is recorded even though the agent stays in the
  // session.
  EXPECT_TRUE(stopped->by_app);

  // Started again through agent_start with its id, then removed.
  auto again = start_agent_read(Json{{"agentId", *id}});
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(agent_start(rt, sid, *again).has_value());
  EXPECT_TRUE(c->alive());
  // Starting a running agent through the command is a conflict, whereas chat_ensure_started
  // succeeds quietly in the same situation.
  auto twice = agent_start(rt, sid, *again);
  ASSERT_FALSE(twice.has_value());
  EXPECT_STREQ(twice.error().code, "conflict");
  ASSERT_TRUE(agent_remove(rt, sid, *id).has_value());
  EXPECT_FALSE(c->alive());
  EXPECT_FALSE(orvanta_agent_find(*session(), *id));
}

TEST_F(ChatStart, AProjectIdThatIsntOneSendsNoProjectFolders) {
  // The session is built by hand so that its project id can hold a space and an exclamation mark,
  // and its record already lists an agent for the lookup to find.
  SessionMeta meta;
  meta.id = "s2";
  meta.project_id = "bad id!";
  AgentMeta a;
  a.id = "a0b0c0d";
  a.kind = "orvanta";
  meta.agents.push_back(a);
  ProjectInfo p;
  p.id = "bad id!";
  fs::create_directories(tmp.path() / "s2");
  auto s = std::make_shared<OpenSession>("s2", tmp.path() / "s2", rt, meta, p, std::vector<std::string>{},
                                         std::map<std::string, std::uint8_t>{});
  auto c = session_own_agent_lookup(s, "a0b0c0d");
  ASSERT_TRUE(c.has_value());
  script.script(Json{{"host", kHostWaits}, {"log", true}});
  ASSERT_TRUE(chat_ensure_started(**c).has_value());
  ASSERT_TRUE(eventually([&] { return !inits().empty(); }));
  // The bad id never becomes part of a path, so both folders are null, yet the brand still carries
  // it unchanged as plain data.
  EXPECT_TRUE(inits()[0]["projectDir"].is_null());
  EXPECT_TRUE(inits()[0]["sharedDir"].is_null());
  EXPECT_EQ(inits()[0]["brand"]["id"], "bad id!");
  // This session wasn't opened through session_create, so the test stops its agent itself instead
  // of leaving that to TearDown.
  chat_bridge_detach(**c);
  EXPECT_FALSE((*c)->alive());
}

}  // namespace
}  // namespace orvanta
