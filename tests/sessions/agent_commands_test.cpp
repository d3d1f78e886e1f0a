// The agent commands on a real open session with small real programs in real terminals, and
// the session's shutdown with them running.
#include "sessions/agents/agent_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/pty.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/agent_view.h"
#include "sessions/agents/terminal.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/store/store.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::base64_decode;
using testing::eventually;
using testing::process_running;
using testing::read_all;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// Opens one real session for each test. run() adds an agent record and starts a shell script in a
// terminal; from then on output and exits arrive on their own time as events in the RecordingSink.
// Tests therefore wait with eventually() for something visible before they go on, then compare
// three views of the same agent: the events sent, the record in memory and the record on disk.
class AgentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // terminal_timings() hands out shared settings that outlast the test, hence the copy. The
    // shorter values make exits show up quickly and cut the wait before stubborn programs are
    // killed.
    saved = terminal_timings();
    terminal_timings().exit_poll = 20ms;
    terminal_timings().kill_grace = 300ms;
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    auto snap = testing::create_acme_session(rt, tmp.path() / "skills", "First");
    ASSERT_TRUE(snap) << snap.error().message;
    id = (*snap)["id"].get<std::string>();
    session = *session_lookup_open(rt, id);
  }
  void TearDown() override {
    // Closing comes before the timings go back, so programs a test left running are ended with the
    // short grace period.
    sessions_close_all(rt);
    terminal_timings() = saved;
  }

  // An agent record and its program in a terminal, as a start leaves them.
  std::shared_ptr<AgentTerminal> run(const std::string& agent_id, const std::string& script) {
    {
      // The record goes in before the program starts, because a script such as "exit 0" can be
      // over at once and its end is noted in the record with this id.
      session->with_record([&](SessionMeta& meta) {
        AgentMeta a;
        a.id = agent_id;
        a.kind = "codex";
        a.name = "Codex";
        meta.agents.push_back(a);
      });
    }
    std::string token = agent_token_issue(*session, agent_id);
    TerminalLaunch l;
    l.kind = "codex";
    l.program = "/bin/sh";
    l.args = {"-c", script};
    l.env = {{"PATH", "/usr/bin:/bin"}};
    l.cwd = session->dir;
    l.scrollback = scrollback_path(session->dir, agent_id);
    // The token has to exist by now: the terminal's events are bound to the session, the agent id
    // and this token when the program starts.
    auto t = terminal_start(l, session_terminal_events(session, agent_id, token));
    EXPECT_TRUE(t);
    if (!t) return nullptr;
    session->terminal_put(agent_id, *t);
    return *t;
  }

  std::vector<Json> events(const std::string& name) {
    // The sink can be written to while a test runs, so matching events are copied out under its
    // lock.
    std::lock_guard lock(sink->mu);
    std::vector<Json> out;
    for (auto& [n, p] : sink->events)
      if (n == name) out.push_back(p);
    return out;
  }
  // The agent's output as the `session://pty` events carried it, checking that offsets join.
  std::string pty_text(const std::string& agent_id, std::uint64_t from = 0) {
    std::string out;
    std::uint64_t next = 0;
    for (auto& e : events("session://pty")) {
      if (e["agentId"] != agent_id) continue;
      EXPECT_EQ(e["sessionId"], id);
      // "at" is the offset of the event's first byte in the agent's whole output. After a first
      // event of 5 bytes the next one must say 5; a gap, a repeat or a swap fails here.
      EXPECT_EQ(e["at"].get<std::uint64_t>(), next);
      std::string bytes = base64_decode(e["data"].get<std::string>()).value_or("<not padded Base64>");
      next += bytes.size();
      // Events are kept or dropped whole, by where they start. A caller that wants exact text must
      // pass a "from" that falls between two events, such as the "end" that agent_attach answers.
      if (e["at"].get<std::uint64_t>() >= from) out += bytes;
    }
    return out;
  }
  std::optional<Json> last_agent_view(const std::string& agent_id) {
    // Later events overwrite earlier ones, so the newest view wins. Removal events on the same
    // channel carry "removed" and no "agent", which is why the loop checks for the key.
    std::optional<Json> last;
    for (auto& e : events("session://agent"))
      if (e.contains("agent") && e["agent"]["id"] == agent_id) last = e["agent"];
    return last;
  }
  // Reads the record in memory; tests that care about the disk use session_meta_read. An agent
  // without a record and one that hasn't ended both give nullopt.
  std::optional<ExitInfo> last_exit(const std::string& agent_id) {
    for (auto& a : session->record_copy().agents)
      if (a.id == agent_id) return a.last_exit;
    return std::nullopt;
  }
  bool has_token(const std::string& agent_id) {
    for (auto& [tok, a] : session->tokens())
      if (a == agent_id) return true;
    return false;
  }

  TerminalTimings saved;
  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::string id;
  std::shared_ptr<OpenSession> session;
};

// The text shows up twice because the terminal echoes the typed line and cat then prints it, with
// each line break turned into \r\n. The replay up to "end" plus the events from "end" on must
// equal the whole output, with no byte lost or doubled at the join.
TEST_F(AgentCommands, WriteReachesTheProgramAndAttachJoinsTheLiveOutput) {
  run("a0000c1", "cat");
  ASSERT_TRUE(agent_write(rt, id, "a0000c1", "hello\r"));
  ASSERT_TRUE(eventually([&] { return pty_text("a0000c1").find("hello\r\nhello\r\n") != std::string::npos; }));

  auto attached = agent_attach(rt, id, "a0000c1");
  ASSERT_TRUE(attached);
  std::string replay = base64_decode((*attached)["data"].get<std::string>()).value_or("<not padded Base64>");
  auto end = (*attached)["end"].get<std::uint64_t>();
  EXPECT_TRUE((*attached)["running"].get<bool>());
  EXPECT_EQ(end, replay.size());
  EXPECT_EQ(replay, pty_text("a0000c1"));

  ASSERT_TRUE(agent_write(rt, id, "a0000c1", "more\r"));
  ASSERT_TRUE(eventually([&] { return (replay + pty_text("a0000c1", end)).ends_with("more\r\nmore\r\n"); }));
  EXPECT_EQ(replay + pty_text("a0000c1", end), pty_text("a0000c1"));
}

TEST_F(AgentCommands, StopTwiceEndsItOnceAndRecordsTheEndAsTheApps) {
  // exec puts sleep in the shell's place, so the pid read below belongs to the program that has to
  // die.
  auto t = run("a0000c2", "echo up; exec sleep 1000");
  ASSERT_TRUE(eventually([&] { return pty_text("a0000c2").find("up") != std::string::npos; }));
  pid_t pid = t->pty->pid();
  EXPECT_TRUE(has_token("a0000c2"));

  ASSERT_TRUE(agent_stop(rt, id, "a0000c2"));
  ASSERT_TRUE(agent_stop(rt, id, "a0000c2"));
  ASSERT_TRUE(eventually([&] {
    auto v = last_agent_view("a0000c2");
    return v && (*v)["running"] == false;
  }));
  EXPECT_FALSE(process_running(pid));
  ASSERT_TRUE(last_exit("a0000c2"));
  auto exit = *last_exit("a0000c2");
  EXPECT_TRUE(exit.by_app);
  EXPECT_FALSE(exit.success);
  EXPECT_FALSE(exit.code);
  EXPECT_FALSE(has_token("a0000c2"));

  auto view = last_agent_view("a0000c2");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["status"], "stopped");
  EXPECT_EQ((*view)["running"], false);
  EXPECT_EQ((*view)["exit"]["byApp"], true);
  auto stored = session_meta_read(session->dir);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->agents.size(), 1u);
  ASSERT_TRUE(stored->agents[0].last_exit);
  EXPECT_TRUE(stored->agents[0].last_exit->by_app);

  // After the end a write is refused, while stop and resize still succeed and attach answers with
  // running false.
  auto w = agent_write(rt, id, "a0000c2", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "not_running");
  EXPECT_EQ(w.error().message, "This agent isn't running.");
  EXPECT_TRUE(agent_stop(rt, id, "a0000c2"));
  EXPECT_TRUE(agent_resize(rt, id, "a0000c2", 80, 24)) << "an ended program is left as it is";
  auto attached = agent_attach(rt, id, "a0000c2");
  ASSERT_TRUE(attached);
  EXPECT_FALSE((*attached)["running"].get<bool>());
}

TEST_F(AgentCommands, AnAgentThatEndsOnItsOwnIsRecordedAsExitedOrCrashed) {
  run("a0000c3", "echo bye; exit 0");
  run("a0000c4", "echo bye; exit 2");
  ASSERT_TRUE(eventually([&] {
    auto c3 = last_agent_view("a0000c3"), c4 = last_agent_view("a0000c4");
    return c3 && (*c3)["running"] == false && c4 && (*c4)["running"] == false;
  }));
  EXPECT_EQ(last_agent_view("a0000c3").value()["status"], "exited");
  EXPECT_EQ(last_agent_view("a0000c4").value()["status"], "crashed");
  EXPECT_EQ(last_exit("a0000c4")->code, 2u);
  EXPECT_FALSE(last_exit("a0000c4")->by_app);
}

TEST_F(AgentCommands, StatusIsStartingUntilTheFirstOutput) {
  // The script prints nothing until it has read a line, so "starting" holds for as long as the
  // test needs. The last read keeps the program alive, or the status could already be "exited".
  // view() works out the state now; last_agent_view() gives what was last announced.
  auto t = run("a0000c5", "stty -echo; read x; echo hi; read y");
  auto view = [&] {
    SessionMeta copy;
    {
      session->with_record([&](SessionMeta& meta) { copy = meta; });
    }
    return agent_view_json(*session, copy.agents.at(0), copy);
  };
  EXPECT_EQ(view()["status"], "starting");
  EXPECT_EQ(view()["running"], true);
  ASSERT_TRUE(agent_write(rt, id, "a0000c5", "\n"));
  ASSERT_TRUE(eventually([&] { return last_agent_view("a0000c5").has_value(); }));
  EXPECT_EQ(last_agent_view("a0000c5").value()["status"], "running") << "the first output announces it";
  EXPECT_EQ(view()["status"], "running");
}

TEST_F(AgentCommands, ResizeRaisesSizesToTheirMinimums) {
  // The first read holds the script back until the resize has been made. stty prints rows before
  // columns, so "2 20" means that 0 and 0 were raised to 2 rows and 20 columns.
  run("a0000c6", "stty -echo; read x; stty size; read x");
  ASSERT_TRUE(agent_resize(rt, id, "a0000c6", 0, 0));
  ASSERT_TRUE(agent_write(rt, id, "a0000c6", "\n"));
  ASSERT_TRUE(eventually([&] { return pty_text("a0000c6").find("2 20\r\n") != std::string::npos; }))
      << pty_text("a0000c6");
}

TEST_F(AgentCommands, UnknownAgentsAndSessions) {
  for (const char* agent : {"a0ffff0", "../../x", ""}) {
    auto w = agent_write(rt, id, agent, "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code, "not_running");
    auto r = agent_resize(rt, id, agent, 80, 24);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "not_running");
    EXPECT_EQ(r.error().message, "This agent isn't running.");
    EXPECT_TRUE(agent_stop(rt, id, agent));
    // For an agent it doesn't know, attach answers an empty replay at offset 0 and stop succeeds;
    // write and resize are refused.
    EXPECT_EQ(agent_attach(rt, id, agent).value(), (Json{{"data", ""}, {"end", 0}, {"running", false}}));
  }
  const std::string gone = "s0123456789ab";
  for (auto err : {agent_stop(rt, gone, "a000001").error(), agent_write(rt, gone, "a000001", "x").error(),
                   agent_resize(rt, gone, "a000001", 1, 1).error(), agent_attach(rt, gone, "a000001").error(),
                   agent_remove(rt, gone, "a000001").error()}) {
    EXPECT_EQ(err.code, "not_open");
    EXPECT_EQ(err.message, "This session isn't open.");
  }
}

TEST_F(AgentCommands, AttachWithoutATerminalReplaysTheLastMebibyteOfTheScrollback) {
  // The file is 5 bytes longer than 1048576, so a replay of the last mebibyte drops exactly the
  // x's. With no terminal there is no live output to join, and "end" is 0.
  write_all(scrollback_path(session->dir, "a00abcd"), std::string(5, 'x') + std::string(1048576, 'y'));
  auto attached = agent_attach(rt, id, "a00abcd");
  ASSERT_TRUE(attached);
  EXPECT_EQ(base64_decode((*attached)["data"].get<std::string>()), std::string(1048576, 'y'));
  EXPECT_EQ((*attached)["end"], 0);
  EXPECT_EQ((*attached)["running"], false);
}

TEST_F(AgentCommands, IdsNotOfTheAgentFormNameNoFiles) {
  // "../../x" would name the session folder's own x.log; an upper-case id names look-alike files.
  write_all(session->dir / "x.log", "outside");
  write_all(scrollback_path(session->dir, "A00ABCD"), "look-alike");
  write_all(agent_state_dir(session->dir, "A00ABCD") / "keep", "k");

  EXPECT_EQ(agent_attach(rt, id, "../../x").value()["data"], "");
  EXPECT_EQ(agent_attach(rt, id, "A00ABCD").value()["data"], "");
  // Removing succeeds for these ids too and still sends an event, but no path may be built from
  // them: the files written above must survive.
  ASSERT_TRUE(agent_remove(rt, id, "../../x"));
  ASSERT_TRUE(agent_remove(rt, id, "A00ABCD"));
  EXPECT_EQ(read_all(session->dir / "x.log"), "outside");
  EXPECT_TRUE(fs::exists(scrollback_path(session->dir, "A00ABCD")));
  EXPECT_TRUE(fs::exists(agent_state_dir(session->dir, "A00ABCD") / "keep"));

  auto removed = events("session://agent");
  ASSERT_EQ(removed.size(), 2u) << "removing an unknown id still tells the page";
  EXPECT_EQ(removed[0], (Json{{"sessionId", id}, {"removed", "../../x"}}));
  EXPECT_EQ(removed[1]["removed"], "A00ABCD");
}

TEST_F(AgentCommands, RemoveStopsTheAgentAndLeavesNothingOfIt) {
  // The inner shell ignores SIGHUP and SIGTERM, and ignored signals stay ignored across exec, so
  // its sleep has to be killed outright. It prints its own pid first, which the test reads after
  // the six characters of "child ".
  run("a0000d1", "sh -c 'trap \"\" HUP TERM; echo child $$; exec sleep 1000' & wait");
  run("a0000d2", "exec sleep 1000");
  ASSERT_TRUE(eventually([&] { return pty_text("a0000d1").find("child ") != std::string::npos; }));
  std::string text = pty_text("a0000d1");
  pid_t child = static_cast<pid_t>(std::stol(text.substr(text.find("child ") + 6)));
  {
    session->with_record([&](SessionMeta& meta) {
      // One held message for each agent shows that removal takes those addressed to the removed
      // agent and leaves the other's.
      meta.held.push_back(HeldMessage{"h1", "a0000d1", "for d1", 1, std::nullopt});
      meta.held.push_back(HeldMessage{"h2", "a0000d2", "for d2", 2, std::nullopt});
    });
  }
  write_all(agent_state_dir(session->dir, "a0000d1") / "state", "s");
  ASSERT_TRUE(fs::exists(scrollback_path(session->dir, "a0000d1")));

  ASSERT_TRUE(agent_remove(rt, id, "a0000d1"));
  EXPECT_FALSE(session->terminal("a0000d1"));
  EXPECT_FALSE(has_token("a0000d1"));
  EXPECT_TRUE(has_token("a0000d2"));
  EXPECT_FALSE(fs::exists(scrollback_path(session->dir, "a0000d1")));
  EXPECT_FALSE(fs::exists(agent_state_dir(session->dir, "a0000d1")));
  auto stored = session_meta_read(session->dir);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->agents.size(), 1u);
  EXPECT_EQ(stored->agents[0].id, "a0000d2");
  ASSERT_EQ(stored->held.size(), 1u);
  EXPECT_EQ(stored->held[0].id, "h2");
  EXPECT_EQ(events("session://agent").back(), (Json{{"sessionId", id}, {"removed", "a0000d1"}}));

  EXPECT_TRUE(eventually([&] { return !process_running(child); })) << "its child that ignores SIGHUP went too";
  // Its end finds no record: nothing comes back.
  auto after = session_meta_read(session->dir);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->agents.size(), 1u);
}

TEST_F(AgentCommands, ClosingWithRunningAgentsRecordsThemAndLeavesNoProcess) {
  auto a = run("a0000e1", "sh -c 'trap \"\" HUP TERM; echo child $$; exec sleep 1000' & wait");
  auto b = run("a0000e2", "echo up; exec sleep 1000");
  run("a0000e3", "exit 0");
  // a0000e3 must have its exit recorded before the session closes; otherwise it could still count
  // as running and be marked as ended by the app.
  ASSERT_TRUE(eventually([&] {
    return pty_text("a0000e1").find("child ") != std::string::npos &&
           pty_text("a0000e2").find("up") != std::string::npos && last_exit("a0000e3").has_value();
  }));
  std::string text = pty_text("a0000e1");
  pid_t child = static_cast<pid_t>(std::stol(text.substr(text.find("child ") + 6)));
  pid_t leader_a = a->pty->pid();
  pid_t leader_b = b->pty->pid();

  // The checks after this don't wait: when session_close returns, the processes are gone, even the
  // child that ignores signals, and the record is on disk.
  session_close(rt, id);
  EXPECT_FALSE(process_running(child));
  EXPECT_FALSE(process_running(leader_a));
  EXPECT_FALSE(process_running(leader_b));
  EXPECT_FALSE(a->running.load());
  EXPECT_FALSE(b->running.load());

  auto stored = session_meta_read(session->dir);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, SessionState::Closed);
  for (const auto& agent : stored->agents) {
    // was_running marks the agents that the closing cut off. a0000e3 had ended by itself, so both
    // this and by_app are false for it.
    EXPECT_EQ(agent.was_running, agent.id != "a0000e3") << agent.id;
    ASSERT_TRUE(agent.last_exit) << agent.id;
    EXPECT_EQ(agent.last_exit->by_app, agent.id != "a0000e3") << agent.id;
  }
  int closed = 0;
  for (auto& e : events("session://session"))
    if (e == Json{{"sessionId", id}, {"reason", "closed"}}) ++closed;
  EXPECT_EQ(closed, 1);
}

TEST_F(AgentCommands, TheExitWithARunningAgentEndsInQuitAndLeavesNoProcess) {
  auto a = run("a0000f1", "sh -c 'trap \"\" HUP TERM; echo child $$; exec sleep 1000' & wait");
  ASSERT_TRUE(eventually([&] { return pty_text("a0000f1").find("child ") != std::string::npos; }));
  std::string text = pty_text("a0000f1");
  pid_t child = static_cast<pid_t>(std::stol(text.substr(text.find("child ") + 6)));

  // Leaving the app ends programs just as closing does, but the stored state is Quit, not Closed.
  runtime_close_all_for_exit(rt);
  EXPECT_FALSE(process_running(child));
  EXPECT_FALSE(process_running(a->pty->pid()));
  auto stored = session_meta_read(session->dir);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, SessionState::Quit);
  ASSERT_EQ(stored->agents.size(), 1u);
  EXPECT_TRUE(stored->agents[0].was_running);
}

}  // namespace
}  // namespace orvanta
