// What the agent start and typing tests share: a session runtime whose HOME holds the fake agent
// programs, shortened terminal waits, the fakes' start log read back, and waits on real signals.
// Agents are launched until their first output, and catalog commands replaced by scripts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sessions/agents/agent_start.h"
#include "sessions/agents/catalog.h"
#include "sessions/agents/terminal.h"
#include "sessions/agents/typing.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/store/store.h"
#include "support/process_env.h"

namespace orvanta::testing {

inline const std::filesystem::path kFakes = ORVANTA_TEST_FAKES;

// One start record of a fake agent or shell.
struct StartRecord {
  std::string name;
  std::string pid;
  std::vector<std::string> args;
  std::string cwd;
  std::string size;
  std::vector<std::pair<std::string, std::string>> env;  // as `env` printed them
  std::map<std::string, std::string> vars;               // the shells' named variables
  std::optional<std::string> get(const std::string& name) const {
    for (const auto& [k, v] : env)
      if (k == name) return v;
    auto it = vars.find(name);
    if (it != vars.end()) return it->second;
    return std::nullopt;
  }
};

inline std::string bracketed(const std::string& line, const std::string& key) {
  // "<key>=[<value>]" → value
  return line.substr(key.size() + 2, line.size() - key.size() - 3);
}

inline std::vector<StartRecord> start_records(const std::filesystem::path& log) {
  std::vector<StartRecord> out;
  std::istringstream in(read_all(log));
  std::string line;
  StartRecord* cur = nullptr;
  while (std::getline(in, line)) {
    if (line.starts_with("=== start ") || line.starts_with("=== shell ")) {
      out.emplace_back();
      cur = &out.back();
      std::istringstream head(line.substr(10));
      head >> cur->name >> cur->pid;
    } else if (line.starts_with("=== end ")) {
      cur = nullptr;
    } else if (cur) {
      if (line.starts_with("arg=["))
        cur->args.push_back(bracketed(line, "arg"));
      else if (line.starts_with("cwd=["))
        cur->cwd = bracketed(line, "cwd");
      else if (line.starts_with("size=["))
        cur->size = bracketed(line, "size");
      else if (line.starts_with("env=")) {
        auto eq = line.find('=', 4);
        if (eq != std::string::npos) cur->env.emplace_back(line.substr(4, eq - 4), line.substr(eq + 1));
      } else if (auto br = line.find("=["); br != std::string::npos && line.ends_with("]")) {
        cur->vars[line.substr(0, br)] = line.substr(br + 2, line.size() - br - 3);
      }
    }
  }
  return out;
}

// Input lines a fake agent read, in order.
inline std::vector<std::string> input_lines(const std::filesystem::path& log, const std::string& pid) {
  std::vector<std::string> out;
  std::istringstream in(read_all(log));
  std::string line;
  std::string head = "in " + pid + "=[";
  while (std::getline(in, line))
    if (line.starts_with(head) && line.ends_with("]"))
      out.push_back(line.substr(head.size(), line.size() - head.size() - 1));
  return out;
}

// A runtime with one open session; HOME's .local/bin holds the fake of every catalog command but
// those named in `missing`; SHELL is the real /bin/sh unless a test sets another.
class AgentSession : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    home = tmp.path() / "home";
    bin = home / ".local" / "bin";
    fs::create_directories(bin);
    log = tmp.path() / "agents.log";
    env_home.emplace("HOME", home.string());
    env_log.emplace("FAKE_AGENT_LOG", log.string());
    env_shell.emplace("SHELL", "/bin/sh");
    for (const auto& row : agent_cli_catalog()) install(std::string(row.command));
    auto& tm = terminal_timings();
    saved_timings = tm;
    tm.exit_poll = std::chrono::milliseconds(20);
    tm.reader_done_wait = std::chrono::milliseconds(200);
    tm.kill_grace = std::chrono::milliseconds(200);
    tm.idle_quiet = std::chrono::milliseconds(300);
    tm.type_poll = std::chrono::milliseconds(20);
    tm.quiet_with_paste = std::chrono::milliseconds(150);
    tm.quiet_without_paste = std::chrono::milliseconds(250);
    tm.type_busy_limit = std::chrono::milliseconds(5000);
    tm.type_enter_delay = std::chrono::milliseconds(100);
    tm.notice_first_wait = std::chrono::milliseconds(10);
    tm.notice_deadline = std::chrono::milliseconds(8000);
    tm.notice_poll = std::chrono::milliseconds(20);
    tm.notice_echo_wait = std::chrono::milliseconds(600);
    tm.notice_enter_delay = std::chrono::milliseconds(100);

    sink = std::make_shared<RecordingSink>();
    rt = runtime_with_chat(tmp.path() / "data", sink, nullptr);
    fs::create_directories(tmp.path() / "skills");
    rt->set_builtin_skills(tmp.path() / "skills");
    project.id = "p1";
    project.name = "Acme";
    auto snap = session_create(rt, "u1", project, "Work", "http://127.0.0.1:8780");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    sid = (*snap)["id"];
    dir = tmp.path() / "data" / "sessions" / sid;
    sink->take();
  }

  void TearDown() override {
    sessions_close_all(rt);
    typing_threads_join();
    terminal_timings() = saved_timings;
  }

  void install(const std::string& command) {
    std::error_code ec;
    std::filesystem::create_symlink(kFakes / "agents" / command, bin / command, ec);
  }

  std::shared_ptr<OpenSession> session() {
    auto s = session_lookup_open(rt, sid);
    return s ? *s : nullptr;
  }

  Result<Json> start(Json req) {
    auto decoded = start_agent_read(req);
    if (!decoded) return std::unexpected(decoded.error());
    return agent_start(rt, sid, *decoded);
  }

  std::shared_ptr<AgentTerminal> terminal(const std::string& id) {
    auto s = session();
    if (!s) return nullptr;
    return s->terminal(id);
  }

  // The start record of that agent, once its fake has written it.
  std::optional<StartRecord> record_of(const std::string& agent_id, std::size_t nth = 0) {
    std::optional<StartRecord> found;
    eventually([&] {
      std::size_t seen = 0;
      for (auto& r : start_records(log))
        if (r.get("ORVANTA_AGENT_ID") == agent_id && seen++ == nth) {
          found = r;
          return true;
        }
      return false;
    });
    return found;
  }

  // A catalog command replaced by a script of the test's own.
  void script(const std::string& command, const std::string& body) {
    std::filesystem::remove(bin / command);
    write_all(bin / command, "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n" + body + "\n");
    ::chmod((bin / command).c_str(), 0755);
  }

  // Starts a new agent and waits for its program's first output.
  std::pair<std::string, std::shared_ptr<AgentTerminal>> launch(const std::string& kind, bool paste = false) {
    auto view = start({{"kind", kind}});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    if (!view) return {};
    std::string id = (*view)["id"];
    auto t = terminal(id);
    EXPECT_TRUE(
        eventually([&] { return output_ring_snapshot(*t).total > 0 && (!paste || t->bracketed_paste.load()); }));
    return {id, t};
  }

  std::string pid_of(const std::string& id, std::size_t nth = 0) {
    auto rec = record_of(id, nth);
    return rec ? rec->pid : std::string();
  }

  // Asks the agent to stop, as the stop command does, and waits for its end to be recorded.
  void stop(const std::string& id) {
    auto t = terminal(id);
    ASSERT_TRUE(t);
    t->stop_requested.store(true);
    ASSERT_TRUE(eventually([&] { return !t->running.load(); }));
    ASSERT_TRUE(eventually([&] {
      for (auto& a : session()->record_copy().agents)
        if (a.id == id) return a.last_exit.has_value();
      return false;
    }));
  }

  SessionMeta live() { return session()->record_copy(); }
  SessionMeta stored() {
    auto m = session_meta_read(dir);
    EXPECT_TRUE(m.has_value());
    return m ? *m : SessionMeta{};
  }

  TempFolder tmp;
  std::filesystem::path home, bin, log, dir;
  std::optional<ScopedEnv> env_home, env_log, env_shell;
  TerminalTimings saved_timings;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  ProjectInfo project;
  std::string sid;
};

}  // namespace orvanta::testing
