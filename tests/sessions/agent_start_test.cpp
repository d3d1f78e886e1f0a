// Starting agents with real pseudo-terminals and the fake agent programs: command lines per kind
// and prompt, environment, sizes, names and ids, restarts and resuming, every refusal, and the
// record left as it was when a start fails.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "base/uuid.h"
#include "chat/start.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "sessions/agent_fixtures.h"
#include "sessions/agents/agent_commands.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/agent_view.h"
#include "sessions/agents/detect.h"

namespace orvanta {

// The session's shutdown lock itself, which no operation hands out: the test below holds it and
// watches a start wait on it.
struct ShutdownLockProbe {
  static std::mutex& of(OpenSession& s) { return s.shutdown_mu; }
  // How many wait for a start of the session to end.
  static std::size_t start_waiters(OpenSession& s) {
    std::lock_guard lock(s.shutdown_mu);
    return s.start_waiters;
  }
};

namespace {

namespace fs = std::filesystem;
using namespace orvanta::testing;

using Strings = std::vector<std::string>;

class AgentStart : public AgentSession {
 protected:
  fs::path projects() const { return home / ".claude" / "projects"; }
  // Whether Claude Code (the fake, as the real one) keeps that conversation.
  bool kept(const std::string& conversation) const { return claude_conversation_exists(conversation, projects()); }
  std::string conversation_of(const std::string& id) {
    for (auto& a : live().agents)
      if (a.id == id) return a.claude_session_id.value_or("");
    return "";
  }
  // A first message to a running Claude Code, which then keeps its conversation.
  void say_hello(const std::string& id) {
    auto t = terminal(id);
    ASSERT_TRUE(t);
    ASSERT_TRUE(pty_write(*t, "hello\r"));
    ASSERT_TRUE(eventually([&] { return kept(conversation_of(id)); }));
  }
};

std::string code_of(const Result<Json>& r) { return r ? std::string("ok") : std::string(r.error().code); }

TEST_F(AgentStart, CommandLinePerKindAndPrompt) {
  struct Case {
    const char* kind;
    std::optional<std::string> prompt;
    Strings args;                      // "<uuid>" stands for the record's conversation id
    std::optional<std::string> typed;  // the first line the program reads
  };
  const std::vector<Case> cases = {
      {"claude", "write a post", {"write a post", "--dangerously-skip-permissions", "--session-id", "<uuid>"}, {}},
      {"claude", "  \n  ", {"--dangerously-skip-permissions", "--session-id", "<uuid>"}, {}},
      {"codex", "-v please", {"--dangerously-bypass-approvals-and-sandbox", "--", "-v please"}, {}},
      {"gemini", "-v please", {"--prompt-interactive=-v please", "--yolo"}, {}},
      {"opencode", std::nullopt, {"--auto"}, {}},
      {"pi", "  say \"hi\" twice ", {"say \"hi\" twice"}, {}},
      {"pi", std::nullopt, {}, {}},
      {"omp", "go", {"go", "--auto-approve"}, {}},
      {"grok", std::nullopt, {"--always-approve"}, {}},
      {"cursor", std::nullopt, {"--force"}, {}},
      {"copilot", std::nullopt, {"--allow-all"}, {}},
      {"amp", std::nullopt, {"--dangerously-allow-all"}, {}},
      {"droid", " do it ", {"--auto", "high"}, "do it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " / " + c.prompt.value_or("<none>"));
    Json req{{"kind", c.kind}};
    if (c.prompt) req["prompt"] = *c.prompt;
    auto view = start(req);
    ASSERT_TRUE(view.has_value()) << view.error().message;
    std::string id = (*view)["id"];
    auto rec = record_of(id);
    ASSERT_TRUE(rec);
    Strings want = c.args;
    for (auto& a : want)
      if (a == "<uuid>") {
        auto meta = live();
        for (auto& m : meta.agents)
          if (m.id == id) a = m.claude_session_id.value_or("none");
      }
    EXPECT_EQ(rec->args, want);
    EXPECT_EQ(rec->name, std::string(agent_cli_find(c.kind)->command));
    EXPECT_EQ(rec->cwd, dir.string());
    EXPECT_EQ(rec->size, "30 100");
    if (c.typed) {
      ASSERT_TRUE(eventually([&] { return !input_lines(log, rec->pid).empty(); }));
      EXPECT_EQ(input_lines(log, rec->pid), Strings{*c.typed});
    }
  }
}

TEST_F(AgentStart, NamesIdsConversationsAndTheStartedRecord) {
  auto first = start({{"kind", "claude"}});
  auto second = start({{"kind", "claude"}});
  auto shell = start({{"kind", "terminal"}});
  ASSERT_TRUE(first && second && shell);
  EXPECT_EQ((*first)["name"], "Claude Code");
  EXPECT_EQ((*second)["name"], "Claude Code 2");
  EXPECT_EQ((*shell)["name"], "Terminal");
  std::string a = (*first)["id"], b = (*second)["id"];
  EXPECT_NE(a, b);
  EXPECT_TRUE(agent_id_valid(a) && agent_id_valid(b));
  EXPECT_TRUE((*first)["running"].get<bool>());
  EXPECT_EQ((*first)["cmd"], "claude");
  EXPECT_EQ((*first)["canResume"], false);  // no message yet, so no conversation to resume
  EXPECT_EQ((*shell)["status"], "shell");

  // The record is on disk with a conversation of each Claude Code, none for the shell.
  auto meta = stored();
  ASSERT_EQ(meta.agents.size(), 3u);
  EXPECT_TRUE(meta.agents[0].claude_session_id && is_uuid_text(*meta.agents[0].claude_session_id));
  EXPECT_NE(meta.agents[0].claude_session_id, meta.agents[1].claude_session_id);
  EXPECT_FALSE(meta.agents[2].claude_session_id);
  for (auto& m : meta.agents) {
    EXPECT_TRUE(m.started_at);
    EXPECT_FALSE(m.last_exit);
    EXPECT_FALSE(m.was_running);
    EXPECT_GT(m.created_at, 0u);
  }

  // Each start announced the agent.
  std::vector<std::string> announced;
  for (auto& [name, payload] : sink->take())
    if (name == "session://agent" && payload.contains("agent") && payload["sessionId"] == sid)
      announced.push_back(payload["agent"]["id"]);
  for (auto& id : {a, b, std::string((*shell)["id"])})
    EXPECT_NE(std::find(announced.begin(), announced.end(), id), announced.end()) << id;

  // A stopped third start of the kind still counts the earlier ones.
  stop(a);
  auto third = start({{"kind", "claude"}});
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["name"], "Claude Code 3");
}

TEST_F(AgentStart, SizesAreRaisedToTheirMinimums) {
  struct Case {
    Json req;
    const char* size;
  };
  for (const auto& c : {Case{{{"kind", "pi"}}, "30 100"}, Case{{{"kind", "pi"}, {"cols", 10}, {"rows", 1}}, "2 20"},
                        Case{{{"kind", "pi"}, {"cols", 300}, {"rows", 80}}, "80 300"},
                        Case{{{"kind", "pi"}, {"cols", 0}, {"rows", 0}}, "2 20"},
                        Case{{{"kind", "pi"}, {"cols", nullptr}, {"rows", 24}}, "24 100"}}) {
    auto view = start(c.req);
    ASSERT_TRUE(view) << view.error().message;
    auto rec = record_of((*view)["id"]);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->size, c.size) << c.req.dump();
  }
  for (const auto& bad : {Json{{"cols", 65536}}, Json{{"rows", 65536}}, Json{{"cols", -1}}, Json{{"rows", 2.5}}}) {
    auto r = start_agent_read(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(std::string(r.error().code), "invalid_input");
  }
  EXPECT_EQ(start_agent_read(Json{{"cols", 0}})->cols, 0);
  EXPECT_EQ(start_agent_read(Json{{"rows", 65535}})->rows, 65535);
}

TEST_F(AgentStart, EnvironmentOverOwnMinusRemovedWithAFreshToken) {
  ScopedEnv term("TERM", "dumb");
  ScopedEnv colour("COLORTERM", "no");
  ScopedEnv own_id("ORVANTA_AGENT_ID", "stale");
  ScopedEnv claude("CLAUDECODE", "1");
  ScopedEnv npm("npm_config_cache", "/x");
  ScopedEnv keep("ORVANTA_KEEP_ME", "yes");
  ScopedEnv lang("LANG", std::nullopt);
  ScopedEnv dnt("DO_NOT_TRACK", std::nullopt);

  auto view = start({{"kind", "codex"}});
  ASSERT_TRUE(view);
  std::string id = (*view)["id"];
  auto rec = record_of(id);
  ASSERT_TRUE(rec);
  auto s = session();
  std::string search = agent_search_path(rt, false);
  EXPECT_EQ(rec->get("TERM"), "xterm-256color");
  EXPECT_EQ(rec->get("COLORTERM"), "truecolor");
  EXPECT_EQ(rec->get("PATH"), (tmp.path() / "data" / "bin").string() + ":" + search);
  EXPECT_NE(search.find(bin.string()), std::string::npos);
  EXPECT_EQ(rec->get("LANG"), "en_US.UTF-8");
  EXPECT_EQ(rec->get("ORVANTA_SESSION_ID"), sid);
  EXPECT_EQ(rec->get("ORVANTA_AGENT_ID"), id);
  EXPECT_EQ(rec->get("ORVANTA_PROJECT_ID"), "p1");
  EXPECT_EQ(rec->get("ORVANTA_SESSION_DIR"), dir.string());
  EXPECT_EQ(rec->get("ORVANTA_PANEL_URL"), s->urls().origin);
  EXPECT_EQ(rec->get("ORVANTA_CONFIG_DIR"), (tmp.path() / "data" / "agent-auth" / sid).string());
  EXPECT_EQ(rec->get("ORVANTA_PROFILE"), "default");
  EXPECT_EQ(rec->get("ORVANTA_API_URL"), "http://127.0.0.1:8780");
  EXPECT_EQ(rec->get("DO_NOT_TRACK"), "1");
  EXPECT_EQ(rec->get("ORVANTA_KEEP_ME"), "yes");
  EXPECT_FALSE(rec->get("CLAUDECODE"));
  EXPECT_FALSE(rec->get("npm_config_cache"));
  EXPECT_FALSE(rec->get("ORVANTA_BIN"));  // only shells get it

  auto token = rec->get("ORVANTA_AGENT_TOKEN");
  ASSERT_TRUE(token);
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{48}")));
  EXPECT_EQ(s->agent_for_token(*token), id);

  // A new start of the agent revokes the old token; the new one is the agent's.
  stop(id);
  EXPECT_FALSE(s->agent_for_token(*token));
  auto again = start({{"agentId", id}});
  ASSERT_TRUE(again) << again.error().message;
  auto rec2 = record_of(id, 1);
  ASSERT_TRUE(rec2);
  auto token2 = rec2->get("ORVANTA_AGENT_TOKEN");
  ASSERT_TRUE(token2);
  EXPECT_NE(*token2, *token);
  EXPECT_FALSE(s->agent_for_token(*token));
  EXPECT_EQ(s->agent_for_token(*token2), id);
}

TEST_F(AgentStart, RestartsAndResumingClaudeCode) {
  auto view = start({{"kind", "claude"}});
  ASSERT_TRUE(view);
  std::string id = (*view)["id"];
  auto first_conversation = live().agents[0].claude_session_id.value();
  ASSERT_TRUE(record_of(id));
  say_hello(id);

  // Running: a second start is refused and changes nothing.
  auto twice = start({{"agentId", id}, {"resume", true}});
  EXPECT_EQ(code_of(twice), "conflict");
  EXPECT_EQ(twice.error().message, "This agent is already running.");
  stop(id);
  EXPECT_EQ((*agent_view_now(*session(), id))["status"], "stopped");

  // Resume continues the stored conversation; a prompt is typed instead of passed.
  auto resumed = start({{"agentId", id}, {"resume", true}, {"prompt", "carry on"}});
  ASSERT_TRUE(resumed) << resumed.error().message;
  auto rec = record_of(id, 1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, (Strings{"--dangerously-skip-permissions", "--resume", first_conversation}));
  ASSERT_TRUE(eventually([&] { return !input_lines(log, rec->pid).empty(); }));
  EXPECT_EQ(input_lines(log, rec->pid), Strings{"carry on"});
  EXPECT_FALSE(live().agents[0].last_exit);  // cleared by the start
  stop(id);

  // Without resume: a new conversation under a new id, recorded.
  ASSERT_TRUE(start({{"agentId", id}}));
  rec = record_of(id, 2);
  ASSERT_TRUE(rec);
  auto second_conversation = live().agents[0].claude_session_id.value();
  EXPECT_NE(second_conversation, first_conversation);
  EXPECT_EQ(rec->args, (Strings{"--dangerously-skip-permissions", "--session-id", second_conversation}));
  EXPECT_EQ(stored().agents[0].claude_session_id, second_conversation);
  stop(id);

  // A stored id that isn't UUID text can't be resumed: a new conversation.
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) { meta.agents[0].claude_session_id = "not-a-uuid"; });
  }
  ASSERT_TRUE(start({{"agentId", id}, {"resume", true}}));
  rec = record_of(id, 3);
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->args.size(), 3u);
  EXPECT_EQ(rec->args[1], "--session-id");
  EXPECT_TRUE(is_uuid_text(rec->args[2]));

  // Resume means nothing to other programs.
  auto codex = start({{"kind", "codex"}});
  ASSERT_TRUE(codex);
  std::string cid = (*codex)["id"];
  ASSERT_TRUE(record_of(cid));
  stop(cid);
  ASSERT_TRUE(start({{"agentId", cid}, {"resume", true}}));
  rec = record_of(cid, 1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, Strings{"--dangerously-bypass-approvals-and-sandbox"});
}

TEST_F(AgentStart, AnAgentThatRanAtCloseIsOfferedAgainAndResumesItsConversation) {
  auto view = start({{"kind", "claude"}});
  ASSERT_TRUE(view);
  std::string id = (*view)["id"];
  ASSERT_TRUE(record_of(id));
  say_hello(id);
  std::string conversation = live().agents[0].claude_session_id.value();
  // Another one that never got a message: offered again, but to start fresh.
  auto silent = start({{"kind", "claude"}});
  ASSERT_TRUE(silent);
  std::string quiet = (*silent)["id"];
  ASSERT_TRUE(record_of(quiet));
  session_close(rt, sid);
  EXPECT_TRUE(stored().agents[0].was_running);

  auto snap = session_open(rt, sid, "u1", project, "http://127.0.0.1:8780");
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ((*snap)["resumable"], Json::array({id, quiet}));
  EXPECT_EQ((*snap)["agents"][0]["status"], "stopped");
  EXPECT_EQ((*snap)["agents"][0]["canResume"], true);
  EXPECT_EQ((*snap)["agents"][1]["canResume"], false);

  auto resumed = start({{"agentId", id}, {"resume", true}});
  ASSERT_TRUE(resumed) << resumed.error().message;
  auto rec = record_of(id, 1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, (Strings{"--dangerously-skip-permissions", "--resume", conversation}));
  EXPECT_EQ(session_snapshot(*session())["resumable"], Json::array({quiet}));
  EXPECT_FALSE(stored().agents[0].was_running);

  // Resume asked for the one without a conversation: a new conversation instead.
  std::string unused = conversation_of(quiet);
  ASSERT_TRUE(start({{"agentId", quiet}, {"resume", true}}));
  rec = record_of(quiet, 1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, (Strings{"--dangerously-skip-permissions", "--session-id", conversation_of(quiet)}));
  EXPECT_NE(conversation_of(quiet), unused);
  EXPECT_EQ(session_snapshot(*session())["resumable"], Json::array());
}

TEST_F(AgentStart, ResumingIsOfferedAndUsedOnlyForAConversationClaudeCodeKept) {
  auto view = start({{"kind", "claude"}});
  ASSERT_TRUE(view);
  std::string id = (*view)["id"];
  ASSERT_TRUE(record_of(id));
  std::string never = conversation_of(id);

  // Stopped before any message: Claude Code has no conversation, so none is offered or resumed.
  stop(id);
  EXPECT_EQ((*agent_view_now(*session(), id))["canResume"], false);
  ASSERT_TRUE(start({{"agentId", id}, {"resume", true}}));
  auto rec = record_of(id, 1);
  ASSERT_TRUE(rec);
  std::string fresh = conversation_of(id);
  EXPECT_NE(fresh, never);
  EXPECT_EQ(rec->args, (Strings{"--dangerously-skip-permissions", "--session-id", fresh}));
  EXPECT_TRUE(eventually([&] { return (*agent_view_now(*session(), id))["status"] == "running"; }));

  // After a message it is kept, offered and resumed.
  say_hello(id);
  stop(id);
  EXPECT_EQ((*agent_view_now(*session(), id))["canResume"], true);
  ASSERT_TRUE(start({{"agentId", id}, {"resume", true}}));
  rec = record_of(id, 2);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, (Strings{"--dangerously-skip-permissions", "--resume", fresh}));
  stop(id);

  // A program that refuses it all the same (coloured, and wrapped by the terminal): it ends, and
  // the conversation is neither offered nor resumed again.
  script("claude", "printf '\\033[31mNo conversation found with\\r\\n session ID: %s\\033[0m\\n' \"$3\"; exit 1");
  ASSERT_TRUE(start({{"agentId", id}, {"resume", true}}));
  ASSERT_TRUE(eventually([&] { return (*agent_view_now(*session(), id))["running"] == false; }));
  auto ended = *agent_view_now(*session(), id);
  EXPECT_EQ(ended["status"], "crashed");
  EXPECT_EQ(ended["canResume"], false);
  EXPECT_FALSE(stored().agents[0].claude_session_id);
  fs::remove(bin / "claude");
  install("claude");
  ASSERT_TRUE(start({{"agentId", id}, {"resume", true}}));
  rec = record_of(id, 3);
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->args.size(), 3u);
  EXPECT_EQ(rec->args[1], "--session-id");
  EXPECT_NE(rec->args[2], fresh);
  EXPECT_EQ(rec->args[2], conversation_of(id));
}

constexpr const char* kNulPrompt =
    "The prompt holds a NUL character, which no agent program can be given. Nothing was started.";

TEST_F(AgentStart, RefusalsInTheirOrderLeaveTheRecordAlone) {
  fs::remove(bin / "amp");
  auto before = read_all(dir / ".orvanta" / "session.json");
  auto mtime = fs::last_write_time(dir / ".orvanta" / "session.json");
  struct Case {
    std::string session;
    Json req;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"s000000", {{"kind", "claude"}}, "not_open", "This session isn't open."},
      {sid, {{"kind", "Claude"}}, "usage", "Unknown agent CLI."},
      {sid, Json::object(), "usage", "Unknown agent CLI."},
      {sid, {{"kind", "amp"}}, "not_installed", "Amp (amp) isn't installed or isn't on your PATH."},
      {sid, {{"kind", "orvanta"}}, "no_sidecar", "The orvanta agent isn’t part of this build."},
      {sid, {{"agentId", "a000000"}}, "not_found", "No such agent in this session."},
      {sid, {{"agentId", "../../x"}, {"kind", "claude"}}, "not_found", "No such agent in this session."},
      // An argument would end at the NUL and typed text lose it.
      {sid, {{"kind", "pi"}, {"prompt", std::string("a\0b", 3)}}, "usage", kNulPrompt},
      {sid, {{"kind", "droid"}, {"prompt", std::string("\0", 1)}}, "usage", kNulPrompt},
  };
  for (const auto& c : cases) {
    auto req = start_agent_read(c.req);
    ASSERT_TRUE(req);
    auto r = agent_start(rt, c.session, *req);
    ASSERT_FALSE(r) << c.req.dump();
    EXPECT_EQ(std::string(r.error().code), c.code) << c.req.dump();
    EXPECT_EQ(r.error().message, c.message) << c.req.dump();
  }
  EXPECT_TRUE(live().agents.empty());
  EXPECT_EQ(read_all(dir / ".orvanta" / "session.json"), before);
  EXPECT_EQ(fs::last_write_time(dir / ".orvanta" / "session.json"), mtime);
  EXPECT_TRUE(sink->take().empty());

  // A program that went missing since its agent's first start: the record is as it was, the
  // conversation id too, although a start without resume would have drawn a new one.
  auto claude = start({{"kind", "claude"}});
  ASSERT_TRUE(claude);
  std::string id = (*claude)["id"];
  ASSERT_TRUE(record_of(id));
  stop(id);
  auto kept = stored();
  fs::remove(bin / "claude");
  auto r = start({{"agentId", id}});
  EXPECT_EQ(code_of(r), "not_installed");
  EXPECT_EQ(r.error().message, "Claude Code (claude) isn't installed or isn't on your PATH.");
  EXPECT_EQ(live().agents[0].claude_session_id, kept.agents[0].claude_session_id);
  EXPECT_EQ(stored().agents[0].claude_session_id, kept.agents[0].claude_session_id);
  EXPECT_EQ(stored().agents[0].last_exit.has_value(), true);
}

TEST_F(AgentStart, AClosedSessionRefusesAndAFailedFirstStartLeavesNoRecord) {
  // A shell whose start-up files can't be written: the start fails with the system's text and
  // the new agent's record goes again.
  fs::path fake_bash = tmp.path() / "shells" / "bash";
  fs::create_directories(fake_bash.parent_path());
  fs::create_symlink(kFakes / "shells" / "bash", fake_bash);
  ScopedEnv shell("SHELL", fake_bash.string());
  write_all(tmp.path() / "data" / "shell", "a file where the folder goes");
  auto r = start({{"kind", "terminal"}});
  EXPECT_EQ(code_of(r), "io");
  EXPECT_TRUE(live().agents.empty());
  EXPECT_TRUE(stored().agents.empty());
  EXPECT_TRUE(session()->tokens().empty());

  // After the shutdown, a start that still holds the session is refused.
  auto s = session();
  session_shutdown(*s, SessionState::Closed);
  r = start({{"kind", "pi"}});
  EXPECT_EQ(code_of(r), "not_found");
  EXPECT_EQ(r.error().message, "This session has closed.");
  EXPECT_TRUE(live().agents.empty());
}

TEST_F(AgentStart, AListenerMayAnswerTheStartedAgentWithACommandOfItsSession) {
  // The page hears of a started agent after the session's shutdown lock is let go: a listener
  // that answers on the emitting thread with a command of the same session gets it done.
  const auto caller = std::this_thread::get_id();
  std::optional<Status> removed;
  sink->set_on_emit([&](std::string_view name, const Json& payload) {
    if (std::this_thread::get_id() != caller || name != "session://agent" || !payload.contains("agent") || removed)
      return;
    removed = agent_remove(rt, sid, payload["agent"]["id"].get<std::string>());
  });
  auto r = start({{"kind", "pi"}});
  sink->set_on_emit(nullptr);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed) << removed->error().message;
  EXPECT_TRUE(live().agents.empty());
  EXPECT_FALSE(terminal((*r)["id"]));
}

TEST_F(AgentStart, AStartDuringTheShutdownWaitsForItsEnd) {
  // The shutdown marks the session closing under the session's shutdown lock; a start that
  // came meanwhile waits for the lock and then refuses.
  auto s = session();
  Result<Json> outcome = fail("internal", "not run");
  std::mutex& lock = ShutdownLockProbe::of(*s);
  std::unique_lock held(lock);
  std::thread starter([&] { outcome = start({{"kind", "pi"}}); });
  // The start has reached the lock once the mutex counts a waiter (glibc marks a contended lock 2).
  EXPECT_TRUE(eventually([&] { return __atomic_load_n(&lock.native_handle()->__data.__lock, __ATOMIC_ACQUIRE) == 2; }));
  s->closing.store(true);
  held.unlock();
  starter.join();
  EXPECT_EQ(code_of(outcome), "not_found");
  EXPECT_EQ(outcome.error().message, "This session has closed.");
  EXPECT_TRUE(live().agents.empty());
}

// What a start has planned, as far as its mark goes.
struct Marked {
  std::string id;
};

// The agent in the record and marked starting, as a start leaves it once it has planned.
void plan_start(OpenSession& s, const std::string& agent_id) {
  s.with_record([&](SessionMeta& meta) {
    AgentMeta a;
    a.id = agent_id;
    a.kind = "pi";
    a.name = "Pi";
    meta.agents.push_back(a);
  });
  auto marked = s.start_begin([&](const auto&) -> Result<Marked> { return Marked{agent_id}; });
  ASSERT_TRUE(marked);
}

// The agent's program in a terminal of the session's table, as a start makes it.
std::shared_ptr<AgentTerminal> start_process(const std::shared_ptr<OpenSession>& s, const std::string& agent_id) {
  std::string token = agent_token_issue(*s, agent_id);
  TerminalLaunch l;
  l.kind = "pi";
  l.program = "/bin/sh";
  l.args = {"-c", "echo up; exec sleep 1000"};
  l.env = {{"PATH", "/usr/bin:/bin"}};
  l.cwd = s->dir;
  l.scrollback = scrollback_path(s->dir, agent_id);
  auto t = terminal_start(l, session_terminal_events(s, agent_id, token));
  EXPECT_TRUE(t);
  if (!t) return nullptr;
  s->terminal_put(agent_id, *t);
  return *t;
}

TEST_F(AgentStart, TheShutdownAndARemovalWaitForAStartUnderWay) {
  // The start runs without the shutdown lock; what it makes meanwhile is still seen and
  // stopped by the removal of its agent or by the shutdown, which wait for it to end.
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "shutdown" : "removal");
    auto s = session();
    std::string id = closing ? "a0000c2" : "a0000c1";
    plan_start(*s, id);
    std::atomic<bool> done{false};
    std::thread other([&] {
      if (closing)
        session_close(rt, sid);
      else
        EXPECT_TRUE(agent_remove(rt, sid, id));
      done.store(true);
    });
    EXPECT_TRUE(eventually([&] { return ShutdownLockProbe::start_waiters(*s) == 1; }));
    EXPECT_FALSE(done.load());
    auto t = start_process(s, id);
    ASSERT_TRUE(t);
    EXPECT_FALSE(s->start_end(id)) << "the start was passed by";
    other.join();
    EXPECT_TRUE(eventually([&] { return !t->running.load(); })) << "what the start made was left running";
    if (!closing) EXPECT_FALSE(s->terminal(id));
    auto meta = session_meta_read(dir);
    ASSERT_TRUE(meta);
    auto agent = std::find_if(meta->agents.begin(), meta->agents.end(), [&](const AgentMeta& a) { return a.id == id; });
    if (closing) {
      ASSERT_NE(agent, meta->agents.end());
      EXPECT_TRUE(agent->was_running) << "the shutdown didn't see the started agent";
    } else {
      EXPECT_EQ(agent, meta->agents.end());
    }
  }
}

TEST_F(AgentStart, AStartThatHangsHoldsUpTheShutdownOnlyForItsWait) {
  // Both go ahead once the wait runs out; the start then learns it was passed by, so that it
  // stops what it made.
  auto s = session();
  s->set_start_wait(std::chrono::milliseconds(50));
  plan_start(*s, "a0000e1");
  plan_start(*s, "a0000e2");
  EXPECT_TRUE(agent_remove(rt, sid, "a0000e1"));
  session_close(rt, sid);
  EXPECT_TRUE(s->closed.load());
  EXPECT_TRUE(s->start_end("a0000e1"));
  EXPECT_TRUE(s->start_end("a0000e2"));
}

TEST_F(AgentStart, AnAgentBeingStartedIsNotStartedAgain) {
  auto s = session();
  plan_start(*s, "a0000b1");
  auto r = start({{"agentId", "a0000b1"}});
  EXPECT_EQ(code_of(r), "conflict");
  EXPECT_EQ(r.error().message, "This agent is already running.");
  EXPECT_FALSE(terminal("a0000b1"));
  EXPECT_FALSE(s->start_end("a0000b1"));
  // Once that start has ended, the agent starts as usual.
  r = start({{"agentId", "a0000b1"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(terminal("a0000b1"));
}

TEST_F(AgentStart, AListenerOfTheOrvantaAgentsStartMayAnswerWithCommandsOfItsSession) {
  // The orvanta agent's start tells the page its turn status before the start returns, on the
  // starting thread; a listener that answers with commands taking the session's shutdown lock
  // (removing or starting another agent) gets them done.
  AgentScriptDir agent_program{(fs::create_directories(tmp.path() / "agent"), tmp.path() / "agent")};
  agent_program.script(
      Json{{"host", Json::array({{{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}}, {{"exit", 0}}})}, {"log", true}});
  chat_agent_program_set_for_test(agent_program.agent());
  struct Reset {
    ~Reset() { chat_agent_program_set_for_test(std::nullopt); }
  } reset;
  auto [pi, pi_terminal] = launch("pi");
  ASSERT_TRUE(pi_terminal);

  const auto caller = std::this_thread::get_id();
  bool answered = false;
  std::optional<Status> removed;
  std::optional<Result<Json>> started;
  sink->set_on_emit([&](std::string_view name, const Json&) {
    if (std::this_thread::get_id() != caller || name != "session://agent-turn" || answered) return;
    answered = true;
    removed = agent_remove(rt, sid, pi);
    started = start({{"kind", "terminal"}});
  });
  auto r = start({{"kind", "orvanta"}});
  sink->set_on_emit(nullptr);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed) << removed->error().message;
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(*started) << started->error().message;
  std::vector<std::string> kinds;
  for (const auto& a : live().agents) kinds.push_back(a.kind);
  EXPECT_EQ(kinds, (Strings{"orvanta", "terminal"}));
  EXPECT_TRUE(eventually([&] { return !pi_terminal->running.load(); }));
  EXPECT_TRUE(own_agent_alive(*session(), (*r)["id"].get<std::string>()));
}

TEST_F(AgentStart, ShellsPerKindIgnoreThePrompt) {
  struct Case {
    const char* shell;
    std::function<Strings(const fs::path& data)> args;
  };
  const std::vector<Case> cases = {
      {"zsh", [](const fs::path&) { return Strings{"-l"}; }},
      {"bash",
       [](const fs::path& d) {
         return Strings{"--rcfile", (d / "shell" / "bashrc").string(), "-i"};
       }},
      {"fish",
       [](const fs::path& d) {
         return Strings{"-l", "-C", "set -gx PATH '" + (d / "bin").string() + "' $PATH"};
       }},
  };
  fs::path data = tmp.path() / "data";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    fs::path program = tmp.path() / "shells" / c.shell;
    fs::create_directories(program.parent_path());
    fs::create_symlink(kFakes / "shells" / c.shell, program);
    ScopedEnv shell("SHELL", program.string());
    auto view = start({{"kind", "terminal"}, {"prompt", "echo typed > " + (tmp.path() / "ran").string()}});
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ((*view)["status"], "shell");
    // The start of this shell in the session folder (not the login probe of the search path).
    std::optional<StartRecord> rec;
    ASSERT_TRUE(eventually([&] {
      for (auto& r : start_records(log))
        if (r.name == c.shell && r.cwd == dir.string()) {
          rec = r;
          return true;
        }
      return false;
    }));
    EXPECT_EQ(rec->args, c.args(data));
    EXPECT_EQ(rec->cwd, dir.string());
    EXPECT_EQ(rec->get("ORVANTA_BIN"), (data / "bin").string());
    if (std::string(c.shell) == "zsh")
      EXPECT_EQ(rec->get("ZDOTDIR"), (data / "shell" / "zsh").string());
    else
      EXPECT_EQ(rec->get("ZDOTDIR"), std::nullopt);
    // Nothing is typed into a shell: its terminal never took a write.
    auto t = terminal((*view)["id"]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->write_count.load(), 0u);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "ran"));
  EXPECT_TRUE(fs::exists(data / "shell" / "bashrc"));
  EXPECT_TRUE(fs::exists(data / "shell" / "zsh" / ".zlogin"));
  auto meta = live();
  ASSERT_EQ(meta.agents.size(), 3u);
  EXPECT_EQ(meta.agents[1].name, "Terminal 2");
  EXPECT_EQ(meta.agents[2].name, "Terminal 3");
}

TEST_F(AgentStart, AThousandRunsFitInTheUsualDescriptorLimit) {
  // The usual soft limit, restored afterwards. Each agent that ended and stays in its session's
  // table must not keep its terminal's descriptors: a few hundred runs would use them all up.
  rlimit saved_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_limit), 0);
  rlimit low = saved_limit;
  low.rlim_cur = std::min<rlim_t>(1024, saved_limit.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved_limit};

  terminal_timings().exit_poll = std::chrono::milliseconds(2);
  script("pi", "exec /bin/sleep 1000");
  // The runs are spread over a few open sessions, so that no record grows long.
  std::vector<std::string> sessions{sid};
  for (int i = 1; i < 8; ++i) {
    auto snap = session_create(rt, "u1", project, "Runs " + std::to_string(i), "http://127.0.0.1:8780");
    ASSERT_TRUE(snap) << snap.error().message;
    sessions.push_back((*snap)["id"]);
  }
  // One thread of runs per session, each run waiting for its agent's end before the next.
  std::mutex failed_mu;
  std::vector<std::string> failed;
  auto runs = [&](const std::string& in, int count) {
    auto fail_with = [&](std::string why) {
      std::lock_guard lock(failed_mu);
      failed.push_back(std::move(why));
    };
    for (int i = 0; i < count; ++i) {
      StartAgent req;
      req.kind = "pi";
      auto view = agent_start(rt, in, req);
      if (!view) return fail_with("run " + std::to_string(i) + " in " + in + ": " + view.error().message);
      std::string id = (*view)["id"];
      auto open = session_lookup_open(rt, in);
      if (!open) return fail_with(in + " closed");
      std::shared_ptr<AgentTerminal> t;
      t = (*open)->terminal(id);
      if (auto stopped = agent_stop(rt, in, id); !stopped) return fail_with(stopped.error().message);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!t->exit_reported.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!t->exit_reported.load()) return fail_with("run " + std::to_string(i) + " in " + in + " didn't end");
    }
  };
  std::vector<std::thread> threads;
  for (const auto& in : sessions) threads.emplace_back(runs, in, 1000 / static_cast<int>(sessions.size()));
  for (auto& t : threads) t.join();
  ASSERT_EQ(failed, std::vector<std::string>{});
  sink->take();

  // Still room for everything: another agent, a record save, a new session.
  auto after = start({{"kind", "codex"}});
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_TRUE(record_of((*after)["id"]));
  auto s = session();
  SessionMeta copy;
  {
    s->with_record([&](SessionMeta& meta) { copy = meta; });
  }
  EXPECT_TRUE(session_save(*s, copy));
  EXPECT_EQ(stored().agents.size(), 126u);
  auto another = session_create(rt, "u1", project, "After", "http://127.0.0.1:8780");
  EXPECT_TRUE(another) << (another ? "" : another.error().message);
}

TEST_F(AgentStart, RunningAndMarkingTheOrvantaAgentStarted) {
  auto view = start({{"kind", "opencode"}});
  ASSERT_TRUE(view);
  std::string id = (*view)["id"];
  auto s = session();
  EXPECT_TRUE(agent_is_running(*s, id));
  EXPECT_FALSE(agent_is_running(*s, "a000000"));
  EXPECT_FALSE(own_agent_alive(*s, id));
  stop(id);
  EXPECT_FALSE(agent_is_running(*s, id));

  // The orvanta agent's start bookkeeping: out of the resumable list, started now, saved.
  AgentMeta own;
  own.id = "a0a0a0a";
  own.kind = "orvanta";
  own.name = "orvanta agent";
  own.last_exit = ExitInfo{0, true, false, 5};
  own.was_running = true;
  {
    s->with_record([&](SessionMeta& meta) { meta.agents.push_back(own); });
  }
  { s->resumable_set({"a0a0a0a", id}); }
  session_agent_mark_started(*s, "a0a0a0a");
  auto meta = stored();
  ASSERT_EQ(meta.agents.size(), 2u);
  EXPECT_TRUE(meta.agents[1].started_at);
  EXPECT_FALSE(meta.agents[1].last_exit);
  EXPECT_FALSE(meta.agents[1].was_running);
  EXPECT_EQ(meta.last_active_at, *meta.agents[1].started_at);
  { EXPECT_EQ(s->resumable(), Strings{id}); }
  session_agent_mark_started(*s, "a1b2c3d");  // not in the record: only the activity time
  EXPECT_EQ(stored().agents.size(), 2u);

  // An existing orvanta agent can't be started while its chat isn't built; its record stays.
  auto r = start({{"agentId", "a0a0a0a"}});
  EXPECT_EQ(code_of(r), "no_sidecar");
  EXPECT_EQ(stored().agents.size(), 2u);
}

// A runtime built without the chat's link has no orvanta agent: a start is refused as not built
// and leaves no record, an agent the record holds shows idle with its recorded model and stops
// without a chat, and no tool policy gates the loopback server.
TEST(NoChatLink, TheOrvantaAgentIsNotPartOfThisBuild) {
  TempFolder tmp;
  auto sink = std::make_shared<RecordingSink>();
  auto rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
  auto snap = create_acme_session(rt, tmp.path() / "skills");
  ASSERT_TRUE(snap) << snap.error().message;
  std::string sid = (*snap)["id"];
  auto s = *session_lookup_open(rt, sid);
  EXPECT_EQ(s->policy(), nullptr);

  auto started = agent_start(rt, sid, *start_agent_read(Json{{"kind", "orvanta"}}));
  ASSERT_FALSE(started);
  EXPECT_EQ(std::string(started.error().code), "no_sidecar");
  EXPECT_EQ(started.error().message, "The orvanta agent isn’t part of this build.");
  EXPECT_TRUE(s->record_copy().agents.empty());

  AgentMeta own;
  own.id = "a0a0a0a";
  own.kind = "orvanta";
  own.name = "orvanta agent";
  own.model = AgentModelRef{"c1", "m1", "high"};
  s->with_record([&](SessionMeta& meta) { meta.agents.push_back(own); });
  auto again = agent_start(rt, sid, *start_agent_read(Json{{"agentId", own.id}}));
  EXPECT_EQ(code_of(again), "no_sidecar");
  SessionMeta meta = s->record_copy();
  ASSERT_EQ(meta.agents.size(), 1u);
  Json view = agent_view_json(*s, meta.agents[0], meta);
  EXPECT_EQ(view["status"], "idle");
  EXPECT_EQ(view["running"], false);
  EXPECT_EQ(view["model"], (Json{{"choiceId", "c1"}, {"model", "m1"}, {"effort", "high"}}));
  EXPECT_TRUE(agent_stop(rt, sid, own.id));
  EXPECT_EQ(s->own_agent(own.id), nullptr);
  sessions_close_all(rt);
}

}  // namespace
}  // namespace orvanta
