// Agents through a real `orvanta --browser`: the fake agent programs found on the person's PATH
// (a HOME of the test's own, SHELL a fake login shell), started, read through /ipc/events, typed
// into, resized and stopped through /ipc; sessions closed and the process ended with agents
// running; bad requests; and afterwards nothing of theirs left running.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "support/process_env.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::base64_decode;
using testing::eventually;
using testing::OrvantaProcess;
using testing::process_running;
using testing::TempDir;

// The folder comes from the build as a macro. Under it, agents/ holds the fake programs, named as
// in kCatalogCommands, and the fake login shell; shells/ holds the fake zsh.
const fs::path kFakes = fs::path(ORVANTA_TEST_FAKES);
const char* const kCatalogCommands[] = {"claude", "codex",        "gemini",  "opencode", "pi",   "omp",
                                        "grok",   "cursor-agent", "copilot", "amp",      "droid"};

// A file that isn't there reads as empty text, so read_log gives no records for a log not yet
// begun, and the polling helpers can start before a program has written to it.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one agent's `session://pty` events carried in one run (offsets start again at 0 with each
// start of the agent).
struct PtyRun {
  // Decoded bytes in order of arrival; a payload that can't be decoded adds none.
  std::string bytes;
  bool gapless = true;  // every event's offset was the end of the one before
  bool padded = true;   // every payload was padded standard Base64
};

struct Event {
  std::string name;
  // A discarded value when the data line isn't valid JSON.
  Json payload;
};

// The page's event stream, read by a thread of its own.
class EventStream {
 public:
  // Returns once the server has confirmed the stream, or after 10 seconds, so commands sent
  // afterwards can't outrun the subscription. A failed connection or a timeout leaves ready()
  // false, which the fixture's start() checks.
  EventStream(int port, const std::string& token) {
    fd = testing::events_subscribe(port, token);
    if (fd < 0) return;
    reader = std::thread([this] { run(); });
    wait([](const EventStream& s) { return s.connected; }, 10s);
  }
  // The order matters: the shutdown wakes a reader blocked on the socket, the join waits for it,
  // and only then is the descriptor closed. Closed earlier, its number could go to another
  // connection while the reader still used it.
  ~EventStream() {
    stopping = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }

  bool ready() const { return connected; }

  // Waits until `done` holds for what came so far.
  bool wait(const std::function<bool(const EventStream&)>& done, std::chrono::milliseconds limit = 10s) {
    // `done` runs with `mu` held, so it reads the fields directly; calling runs() or all() from it
    // would lock the same mutex twice. It is tried before the first wait, so what has already
    // arrived counts, and a text from earlier in the test can satisfy it at once.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return done(*this); });
  }
  // The runs of an agent, waited for until the last one holds `text`.
  bool wait_output(const std::string& agent, std::string_view text, std::chrono::milliseconds limit = 10s) {
    return wait(
        [&](const EventStream& s) {
          // An agent's entry gets its first run under the same lock that creates it, so back() has
          // something to return. Only the latest run is searched: after a restart, wait for the
          // new run first, or the old one's text answers.
          auto it = s.pty.find(agent);
          return it != s.pty.end() && it->second.back().bytes.find(text) != std::string::npos;
        },
        limit);
  }
  // The first agent view of `agent` in a `session://agent` event for which `match` holds.
  std::optional<Json> wait_agent(const std::string& agent, const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = 10s) {
    std::optional<Json> found;
    wait(
        [&](const EventStream& s) {
          // Searched from the oldest event on, so a match from an agent's earlier run is found
          // before a later one; `match` has to tell them apart.
          for (const auto& e : s.events)
            if (e.name == "session://agent" && e.payload.contains("agent") && e.payload["agent"].is_object() &&
                e.payload["agent"]["id"] == agent && match(e.payload["agent"])) {
              // A copy, since the reader may move the events in memory once the lock is released.
              found = e.payload["agent"];
              return true;
            }
          return false;
        },
        limit);
    return found;
  }
  // A copy taken under the lock, which a test can examine while more output arrives; empty for an
  // agent that has printed nothing.
  std::vector<PtyRun> runs(const std::string& agent) {
    std::lock_guard lock(mu);
    auto it = pty.find(agent);
    return it == pty.end() ? std::vector<PtyRun>{} : it->second;
  }
  std::vector<Event> all() {
    std::lock_guard lock(mu);
    return events;
  }

  // This and the fields below are written by the reader under `mu`, and are public so that the
  // conditions given to wait() can read them. Nothing is dropped while the stream object lives.
  std::vector<Event> events;
  std::map<std::string, std::vector<PtyRun>> pty;
  // For each agent, the offset its next event should carry: the last event's offset plus its
  // decoded size.
  std::map<std::string, std::uint64_t> next_offset;
  bool connected = false;
  bool ended = false;

 private:
  void run() {
    testing::read_event_blocks(fd, stopping, [this](std::string_view block) { take(block); });
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }

  void take(std::string_view block) {
    std::lock_guard lock(mu);
    if (block.starts_with(": connected")) connected = true;
    auto nl = block.find('\n');
    if (block.starts_with("event: ") && nl != std::string_view::npos && block.substr(nl + 1).starts_with("data: ")) {
      Event e{std::string(block.substr(7, nl - 7)), Json::parse(block.substr(nl + 7), nullptr, false)};
      // Done before the move below empties `e`, and under the lock taken above, which pty_event
      // needs but doesn't take itself.
      if (e.name == "session://pty") pty_event(e.payload);
      events.push_back(std::move(e));
    }
    cv.notify_all();
  }

  void pty_event(const Json& p) {
    if (!p.is_object() || !p["agentId"].is_string() || !p["at"].is_number_unsigned() || !p["data"].is_string()) {
      ADD_FAILURE() << "a session://pty event of another shape: " << p.dump();
      return;
    }
    std::string agent = p["agentId"];
    std::uint64_t offset = p["at"];
    auto& runs = pty[agent];
    // Offset 0 opens a new run only when the last one holds bytes, so an empty event at 0 doesn't
    // split a run. Events at 0 (5 bytes), 5 (3 bytes) and 0 again make two runs, the first of 8
    // bytes.
    if (runs.empty() || (offset == 0 && !runs.back().bytes.empty())) {
      runs.emplace_back();
      next_offset[agent] = 0;
    }
    auto& run = runs.back();
    auto bytes = base64_decode(p["data"].get<std::string>());
    if (!bytes) run.padded = false;
    if (offset != next_offset[agent]) run.gapless = false;
    run.bytes += bytes.value_or("");
    // Counted from this event's own offset, not from the bytes gathered so far, so later events
    // are judged by themselves: after 0 (5 bytes) and 7 (2 bytes) the next is expected at 9. The
    // run's `gapless` stays false all the same.
    next_offset[agent] = offset + (bytes ? bytes->size() : 0);
  }

  int fd = -1;
  // Atomic because the destructor sets it without taking `mu`, while the reader thread is running.
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable cv;
  std::thread reader;
};

// One start of a fake program as its log tells it.
struct StartRecord {
  std::string name;
  pid_t pid = 0;
  std::vector<std::string> args;
  // `size` is rows, then columns, as text: "30 100".
  std::string cwd, size;
  std::map<std::string, std::string> env;
  std::vector<pid_t> children;
  std::vector<std::string> input;  // the lines it read
};

// Turns the log into records in order of start. A block from "=== start" or "=== shell" to "===
// end" describes one program; "child" and "in" lines outside the blocks are joined to it by
// process id. Programs may still be writing when this runs, so callers that wait for something
// read the whole log again each time.
std::vector<StartRecord> read_log(const fs::path& log) {
  std::vector<StartRecord> out;
  std::istringstream in(read_file(log));
  std::string line;
  // Gives what stands between `head`, which ends in "[", and the closing "]": for "cwd=[/tmp/a]"
  // and the head "cwd=[" that is 12 - 5 - 1 = 6 characters, "/tmp/a". A line of another form gives
  // nullopt.
  auto inside = [](const std::string& l, const std::string& head) {
    return l.starts_with(head) && l.ends_with("]") ? std::optional(l.substr(head.size(), l.size() - head.size() - 1))
                                                   : std::nullopt;
  };
  StartRecord* open = nullptr;
  while (std::getline(in, line)) {
    if (line.starts_with("=== start ") || line.starts_with("=== shell ")) {
      // Both openings are 10 characters long, so one offset serves the two.
      std::istringstream words(line.substr(10));
      StartRecord r;
      words >> r.name >> r.pid;
      out.push_back(std::move(r));
      // Points into `out`, whose growth can move the records; it is set anew right after each
      // push_back there, so it doesn't go stale.
      open = &out.back();
    } else if (line.starts_with("=== end ")) {
      open = nullptr;
    } else if (open && line.starts_with("arg=[")) {
      // An argument may contain newlines and then covers several lines of the log; they are joined
      // again up to the one that ends in "]".
      std::string arg = line.substr(5);
      while (!arg.ends_with("]") && std::getline(in, line)) arg += "\n" + line;
      arg.pop_back();
      open->args.push_back(arg);
    } else if (open && line.starts_with("env=")) {
      // Split at the first "=" behind the prefix, as a value may hold more of them: "env=A=b=c"
      // gives A the value "b=c".
      auto eq = line.find('=', 4);
      if (eq != std::string::npos) open->env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    } else if (open) {
      if (auto v = inside(line, "cwd=[")) open->cwd = *v;
      if (auto v = inside(line, "size=[")) open->size = *v;
      // The fake shells' variables: NAME=[value].
      for (const char* name : {"ORVANTA_BIN", "ZDOTDIR", "ORVANTA_USER_ZDOTDIR", "PATH"})
        if (auto v = inside(line, std::string(name) + "=[")) open->env[name] = *v;
    } else if (line.starts_with("child ") || line.starts_with("in ")) {
      // Reached only outside a block. In "child 41=[57]" the number after the word is the
      // program's own id, 41, and the brackets hold its child's. For "in" they hold a line it
      // read; empty brackets give an empty string, which is what Enter alone leaves.
      bool child = line[0] == 'c';
      auto eq = line.find("=[");
      if (eq == std::string::npos || !line.ends_with("]")) continue;
      pid_t pid = std::atoi(line.c_str() + (child ? 6 : 3));
      std::string value = line.substr(eq + 2, line.size() - eq - 3);
      for (auto& r : out)
        if (r.pid == pid) {
          if (child)
            r.children.push_back(std::atoi(value.c_str()));
          else
            r.input.push_back(value);
        }
    }
  }
  return out;
}

const Json kProject = {{"id", "p1"}, {"name", "Acme"}, {"description", "Shoes"}};

// install() comes first, since start() points HOME and SHELL at what it creates. A test may end
// orvanta and call start() again: the data folder and the log keep their paths, so the new run
// finds the earlier sessions and the records of both runs can be read together.
class AgentsProcess : public ::testing::Test {
 protected:
  // The person's PATH holds every catalog program except `missing`.
  void install(std::set<std::string> missing = {}) {
    fs::create_directories(home() / ".local" / "bin");
    for (const char* name : kCatalogCommands)
      if (!missing.contains(name)) fs::create_symlink(kFakes / "agents" / name, home() / ".local" / "bin" / name);
    fs::create_directories(tmp.path() / "shell");
    fs::create_symlink(kFakes / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");
  }

  // Starts orvanta with the fakes' settings on top of the test's HOME and SHELL.
  void start(std::vector<std::pair<std::string, std::string>> env = {}) {
    // Added behind the test's own settings. SHELL is added only when the test gave none; the
    // terminal test gives a fake zsh.
    env.emplace_back("HOME", home().string());
    if (std::none_of(env.begin(), env.end(), [](const auto& e) { return e.first == "SHELL"; }))
      env.emplace_back("SHELL", (tmp.path() / "shell" / "login-shell").string());
    env.emplace_back("FAKE_AGENT_LOG", log().string());
    ended = false;
    app = std::make_unique<OrvantaProcess>(tmp.path() / "data", ORVANTA_EXE, std::vector<std::string>{"--browser"},
                                           std::move(env));
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
    host = "Host: 127.0.0.1:" + std::to_string(app->port());
    // Subscribed before the test sends its first command, so an agent's output is seen from offset
    // 0 on, which the gapless check depends on.
    events = std::make_unique<EventStream>(app->port(), app->token());
    ASSERT_TRUE(events->ready());
  }

  // Ends orvanta as the person would, so its agents end with it.
  std::optional<int> end_app() {
    // Keeps TearDown from ending the same process a second time.
    ended = true;
    return app->terminate();
  }
  void TearDown() override {
    if (app && app->ready() && !ended) end_app();
  }

  fs::path home() const { return tmp.path() / "home"; }
  fs::path log() const { return tmp.path() / "agents.log"; }
  fs::path sessions() const { return tmp.path() / "data" / "com.orvanta.app" / "sessions"; }

  testing::HttpAnswer call(const std::string& cmd, const Json& args) {
    return testing::http_raw(app->port(), "POST", "/ipc",
                             {host, "Authorization: Bearer " + app->token(), "Content-Type: application/json"},
                             Json{{"cmd", cmd}, {"args", args}}.dump());
  }
  // The answer of a command that must succeed.
  Json ok(const std::string& cmd, const Json& args) {
    auto a = call(cmd, args);
    EXPECT_EQ(a.status, 200) << cmd << " " << args.dump() << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body, nullptr, false) : Json();
  }
  // The rejection of a command that must fail.
  Json rejected(const std::string& cmd, const Json& args) {
    // The body is an object with "code" and "message" or, when the arguments couldn't be decoded,
    // a plain string, so it is returned as it came for the caller to compare.
    auto a = call(cmd, args);
    EXPECT_EQ(a.status, 400) << cmd << " " << args.dump() << ": " << a.body;
    return Json::parse(a.body, nullptr, false);
  }

  Json create_session(const std::string& name = "Launch") {
    return ok("session_create",
              Json{{"userId", "u1"}, {"project", kProject}, {"name", name}, {"apiUrl", "http://127.0.0.1:8780"}});
  }
  Json open_session(const std::string& id) {
    return ok("session_open",
              Json{{"sessionId", id}, {"userId", "u1"}, {"project", kProject}, {"apiUrl", "http://127.0.0.1:8780"}});
  }
  // Read from disk and not asked of orvanta, so it shows what a later run would find there.
  Json record(const std::string& session) {
    return Json::parse(read_file(sessions() / session / ".orvanta" / "session.json"), nullptr, false);
  }
  // The result points into `record`, so the caller keeps that value in a variable for as long as
  // it uses the pointer. nullptr when the agent isn't listed.
  static const Json* agent_in(const Json& record, const std::string& id) {
    for (const auto& a : record["agents"])
      if (a["id"] == id) return &a;
    return nullptr;
  }

  // Starts a new agent and waits for its program's first line.
  std::string start_agent(const std::string& session, Json req) {
    // Taken before the request is moved into the call below, for the failure message.
    std::string kind = req.value("kind", "");
    Json view = ok("agent_start", Json{{"sessionId", session}, {"req", std::move(req)}});
    // An empty id tells the caller that no agent came back.
    if (!view.is_object() || !view["id"].is_string()) return {};
    std::string id = view["id"];
    EXPECT_TRUE(events->wait_output(id, "ready")) << kind << " printed nothing";
    return id;
  }
  // The start record of the agent's latest run, once the log holds at least `runs` of them.
  std::optional<StartRecord> started(const std::string& agent, std::size_t runs = 1) {
    // The log is in order of start, so the last match is the latest run. When the time runs out,
    // the latest one found is still returned: asking for 2 runs can then give the first run's
    // record, which the caller's check of the arguments shows.
    std::optional<StartRecord> found;
    eventually([&] {
      std::size_t n = 0;
      for (auto& r : read_log(log()))
        if (r.env["ORVANTA_AGENT_ID"] == agent) found = r, ++n;
      return n >= runs;
    });
    return found;
  }
  void write(const std::string& session, const std::string& agent, const std::string& data) {
    EXPECT_EQ(ok("agent_write", Json{{"sessionId", session}, {"agentId", agent}, {"data", data}}), Json());
  }

  // Members are destroyed in reverse order: the event stream first, then the process, and last the
  // folder that orvanta worked in.
  TempDir tmp;
  std::unique_ptr<OrvantaProcess> app;
  std::unique_ptr<EventStream> events;
  std::string host;
  bool ended = false;
};

const Json kNotRunning = {{"code", "not_running"}, {"message", "This agent isn't running."}};

// One agent's whole life through /ipc. The later checks lean on the earlier ones: the token and
// the process ids taken from the log at the start are tried again after the stop, to show that
// access and processes are both gone.
TEST_F(AgentsProcess, AnAgentIsStartedReadTypedIntoResizedAndStopped) {
  install();
  ASSERT_NO_FATAL_FAILURE(start({{"FAKE_AGENT_CHILD", "1"}}));
  Json session = create_session();
  std::string sid = session["id"];
  fs::path dir = session["dir"].get<std::string>();

  // The blanks around the prompt are cut, and what remains begins with a dash: the "--" expected
  // among the arguments keeps "-v please" from being read as an option.
  Json view = ok("agent_start", Json{{"sessionId", sid}, {"req", {{"kind", "codex"}, {"prompt", "  -v please \n"}}}});
  ASSERT_TRUE(view.is_object()) << view.dump();
  std::string id = view["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("a[0-9a-f]{6}"))) << id;
  EXPECT_EQ(view["kind"], "codex");
  EXPECT_EQ(view["name"], "Codex");
  EXPECT_EQ(view["cmd"], "codex");
  EXPECT_EQ(view["mono"], "CX");
  EXPECT_EQ(view["running"], true);
  // Either can be true when the command answers, so the change to "running" is waited for as an
  // event below.
  EXPECT_TRUE(view["status"] == "starting" || view["status"] == "running") << view.dump();
  ASSERT_TRUE(events->wait_output(id, "fake codex ready"));
  EXPECT_TRUE(events->wait_agent(id, [](const Json& a) { return a["status"] == "running"; }));

  // Started by its full path on the person's PATH, in the session folder, with its arguments,
  // the default size and the session's variables.
  auto rec = started(id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, (std::vector<std::string>{"--dangerously-bypass-approvals-and-sandbox", "--", "-v please"}));
  EXPECT_EQ(rec->cwd, dir.string());
  EXPECT_EQ(rec->size, "30 100");
  EXPECT_EQ(rec->env["TERM"], "xterm-256color");
  EXPECT_EQ(rec->env["COLORTERM"], "truecolor");
  EXPECT_EQ(rec->env["ORVANTA_SESSION_ID"], sid);
  EXPECT_EQ(rec->env["ORVANTA_SESSION_DIR"], dir.string());
  // Orvanta's own bin folder has to stand first, so that its programs are found before others of
  // the same name; the person's folder must still be there behind it.
  EXPECT_TRUE(rec->env["PATH"].starts_with((tmp.path() / "data" / "com.orvanta.app" / "bin").string() + ":"))
      << rec->env["PATH"];
  EXPECT_NE(rec->env["PATH"].find((home() / ".local" / "bin").string()), std::string::npos) << rec->env["PATH"];
  std::string token = rec->env["ORVANTA_AGENT_TOKEN"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{48}"))) << token;
  ASSERT_EQ(rec->children.size(), 1u);
  pid_t child = rec->children[0];
  EXPECT_TRUE(process_running(rec->pid));
  EXPECT_TRUE(process_running(child));

  // Its token opens the session's loopback server while it runs.
  std::string origin = session["origin"];
  // The last colon is the one before the port; the first belongs to the scheme.
  int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  // Called twice, now and after the stop. An answer other than 401 shows that the token is
  // accepted, whatever the command itself results in.
  auto panel = [&] {
    return testing::http_raw(port, "POST", "/api/panel",
                             {"Host: 127.0.0.1:" + std::to_string(port), "Authorization: Bearer " + token,
                              "Content-Type: application/json"},
                             R"({"cmd":"session"})")
        .status;
  };
  EXPECT_NE(panel(), 401);

  // Typing, and sizes as `stty` sees them: raised to at least 20 columns and 2 rows.
  write(sid, id, "hello\r");
  EXPECT_TRUE(events->wait_output(id, "got: hello"));
  // The request names columns and rows, while the fake prints rows first: 120 columns by 40 rows
  // show as "40 120".
  EXPECT_EQ(ok("agent_resize", Json{{"sessionId", sid}, {"agentId", id}, {"cols", 120}, {"rows", 40}}), Json());
  write(sid, id, "size\r");
  EXPECT_TRUE(events->wait_output(id, "size=[40 120]"));
  EXPECT_EQ(ok("agent_resize", Json{{"sessionId", sid}, {"agentId", id}, {"cols", 0}, {"rows", 0}}), Json());
  write(sid, id, "size\r");
  EXPECT_TRUE(events->wait_output(id, "size=[2 20]"));

  // Output that isn't UTF-8 arrives byte for byte.
  write(sid, id, "raw\r");
  // Each group breaks UTF-8 in another way: FF and FE don't occur in it, C0 80 is an overlong
  // form, ED A0 80 is half of a surrogate pair and E2 82 is a character cut short. Treating the
  // output as text on its way would change or drop them.
  EXPECT_TRUE(events->wait_output(id, "raw:\xff\xfe\xc0\x80\xed\xa0\x80\xe2\x82:end"));

  // Stopped by the app: the program and the child that ignores SIGHUP both end.
  EXPECT_EQ(ok("agent_stop", Json{{"sessionId", sid}, {"agentId", id}}), Json());
  auto stopped = events->wait_agent(id, [](const Json& a) { return a["running"] == false; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["status"], "stopped");
  EXPECT_EQ((*stopped)["exit"]["byApp"], true);
  EXPECT_EQ((*stopped)["exit"]["success"], false);
  // The event tells only of the agent, so its child is looked for as a process; the two have 30
  // seconds to disappear.
  EXPECT_TRUE(eventually([&] { return !process_running(rec->pid) && !process_running(child); }, 30s))
      << "agent " << process_running(rec->pid) << ", its child " << process_running(child);
  EXPECT_EQ(panel(), 401);
  Json on_disk = record(sid);
  const Json* recorded = agent_in(on_disk, id);
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ((*recorded)["lastExit"]["byApp"], true);

  EXPECT_EQ(rejected("agent_write", Json{{"sessionId", sid}, {"agentId", id}, {"data", "late\r"}}), kNotRunning);
  EXPECT_EQ(ok("agent_stop", Json{{"sessionId", sid}, {"agentId", id}}), Json());  // again: nothing to do

  // Every event of the run joined to the one before, and the replay is the same bytes.
  auto runs = events->runs(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].gapless);
  EXPECT_TRUE(runs[0].padded);
  // Attaching works for a stopped agent too. "end" is the offset behind the last byte and so
  // equals the run's size; live events, replay and scrollback file are all held against the same
  // bytes.
  Json replay = ok("agent_attach", Json{{"sessionId", sid}, {"agentId", id}});
  EXPECT_EQ(replay["running"], false);
  EXPECT_EQ(replay["end"], runs[0].bytes.size());
  EXPECT_EQ(base64_decode(replay["data"].get<std::string>()), runs[0].bytes);
  EXPECT_EQ(read_file(dir / ".orvanta" / "scrollback" / (id + ".log")), runs[0].bytes);

  // Removed for good: its record, its scrollback and its own folder go, and the page is told.
  fs::create_directories(dir / ".orvanta" / "agents" / id);
  // The agent's own folder, made by the test just above, gives the removal something to delete
  // there.
  EXPECT_EQ(ok("agent_remove", Json{{"sessionId", sid}, {"agentId", id}}), Json());
  // The condition reads `events` directly because wait() already holds the lock. The payload is
  // compared whole, so a removal event with further fields wouldn't match.
  EXPECT_TRUE(events->wait([&](const EventStream& s) {
    for (const auto& e : s.events)
      if (e.name == "session://agent" && e.payload == Json{{"sessionId", sid}, {"removed", id}}) return true;
    return false;
  }));
  EXPECT_EQ(record(sid)["agents"], Json::array());
  EXPECT_FALSE(fs::exists(dir / ".orvanta" / "scrollback" / (id + ".log")));
  EXPECT_FALSE(fs::exists(dir / ".orvanta" / "agents" / id));
  EXPECT_EQ(rejected("agent_write", Json{{"sessionId", sid}, {"agentId", id}, {"data", "x"}}), kNotRunning);
}

TEST_F(AgentsProcess, ExitCodesTheTrustAnswerAndAResumedConversation) {
  install();
  ASSERT_NO_FATAL_FAILURE(start({{"FAKE_AGENT_TRUST", "no-exit"}}));
  std::string sid = create_session()["id"];

  // Claude Code's trust prompt with the mark on "No, exit": cursor down, then Enter.
  std::string claude = start_agent(sid, {{"kind", "claude"}});
  ASSERT_FALSE(claude.empty());
  auto rec = started(claude);
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->args.size(), 3u);
  EXPECT_EQ(rec->args[0], "--dangerously-skip-permissions");
  EXPECT_EQ(rec->args[1], "--session-id");
  // Kept for the resume further down, which must name the same conversation.
  std::string conversation = rec->args[2];
  EXPECT_TRUE(
      std::regex_match(conversation, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << conversation;
  // The answer to the prompt is typed after the program has started, so its "in" line reaches the
  // log later than the start record and has to be polled for.
  EXPECT_TRUE(eventually([&] {
    auto r = started(claude);
    return r && !r->input.empty();
  }));
  // A single line holding the cursor-down sequence; the Enter that ended the line isn't part of
  // it.
  EXPECT_EQ(started(claude)->input, std::vector<std::string>{"\x1b[B"});

  // Claude Code keeps the conversation from its first message on; until then it can't resume.
  EXPECT_EQ(ok("session_get", Json{{"sessionId", sid}})["agents"][0]["canResume"], false);
  write(sid, claude, "hello\r");
  EXPECT_TRUE(events->wait_output(claude, "got: hello"));

  // Ended by the program itself: 0 is "exited", anything else "crashed".
  write(sid, claude, "exit\r");
  // This local hides the fixture's flag of the same name for the rest of the test; end_app() still
  // sets the member.
  auto ended = events->wait_agent(claude, [](const Json& a) { return a["running"] == false; });
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["status"], "exited");
  EXPECT_EQ((*ended)["exit"]["code"], 0);
  EXPECT_EQ((*ended)["exit"]["success"], true);
  EXPECT_EQ((*ended)["exit"]["byApp"], false);
  EXPECT_EQ((*ended)["canResume"], true);

  std::string pi = start_agent(sid, {{"kind", "pi"}, {"prompt", "write a post"}});
  ASSERT_FALSE(pi.empty());
  EXPECT_EQ(started(pi)->args, std::vector<std::string>{"write a post"});
  write(sid, pi, "exit 3\r");
  auto crashed = events->wait_agent(pi, [](const Json& a) { return a["running"] == false; });
  ASSERT_TRUE(crashed);
  EXPECT_EQ((*crashed)["status"], "crashed");
  EXPECT_EQ((*crashed)["exit"]["code"], 3);
  EXPECT_EQ((*crashed)["exit"]["success"], false);

  // Started again, resuming the conversation: its output starts again at offset 0.
  Json again = ok("agent_start", Json{{"sessionId", sid}, {"req", {{"agentId", claude}, {"resume", true}}}});
  EXPECT_EQ(again["id"], claude);
  EXPECT_EQ(again["running"], true);
  // Until the new run's first event arrives, the last run is still the old one, which holds the
  // same "ready" line and would satisfy wait_output at once. So the second run is waited for
  // first.
  EXPECT_TRUE(eventually([&] { return events->runs(claude).size() == 2; }));
  EXPECT_TRUE(events->wait_output(claude, "fake claude ready"));
  rec = started(claude, 2);
  ASSERT_TRUE(rec);
  // There is no "--session-id" this time: the id from the first start follows "--resume".
  EXPECT_EQ(rec->args, (std::vector<std::string>{"--dangerously-skip-permissions", "--resume", conversation}));
  for (const auto& run : events->runs(claude)) {
    EXPECT_TRUE(run.gapless);
    EXPECT_TRUE(run.padded);
  }
  EXPECT_EQ(rejected("agent_start", Json{{"sessionId", sid}, {"req", {{"agentId", claude}}}}),
            (Json{{"code", "conflict"}, {"message", "This agent is already running."}}));
  EXPECT_EQ(ok("agent_stop", Json{{"sessionId", sid}, {"agentId", claude}}), Json());
  // Asks for the status, not for `running == false` as elsewhere: the event of the first run's own
  // exit is still in the list and would match that at once.
  EXPECT_TRUE(events->wait_agent(claude, [](const Json& a) { return a["status"] == "stopped"; }));

  // With the mark on "Yes, I trust this folder": Enter alone.
  ASSERT_TRUE(end_app().has_value());
  // Ends the old stream and its thread before start() opens one to the new process.
  events.reset();
  ASSERT_NO_FATAL_FAILURE(start({{"FAKE_AGENT_TRUST", "mark"}}));
  // The data folder is the one of the first run, so the session can be opened by its id.
  open_session(sid);
  std::string second = start_agent(sid, {{"kind", "claude"}});
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(eventually([&] {
    auto r = started(second);
    return r && !r->input.empty();
  }));
  EXPECT_EQ(started(second)->input, std::vector<std::string>{""});
}

// Ends running agents in both ways, by closing the sessions and by quitting orvanta. `pids`
// gathers the programs and children found in the log, to check that none of them outlives either
// end.
TEST_F(AgentsProcess, ClosingAndExitingWithRunningAgentsRecordsThemAndLeavesNothingRunning) {
  install();
  // Children that ignore SIGTERM as well: only the kill after the grace ends them.
  ASSERT_NO_FATAL_FAILURE(start({{"FAKE_AGENT_CHILD", "2"}}));
  std::string sid = create_session()["id"];
  std::string claude = start_agent(sid, {{"kind", "claude"}});
  std::string codex = start_agent(sid, {{"kind", "codex"}});
  ASSERT_FALSE(claude.empty());
  ASSERT_FALSE(codex.empty());
  EXPECT_NE(claude, codex);
  write(sid, claude, "hello\r");  // a conversation to resume
  EXPECT_TRUE(events->wait_output(claude, "got: hello"));

  std::vector<pid_t> pids;
  // The ASSERT leaves only the lambda, so the number of ids is checked after the calls: two agents
  // with one child each make 4.
  auto note = [&](const std::string& agent) {
    auto r = started(agent);
    ASSERT_TRUE(r) << agent;
    pids.push_back(r->pid);
    for (pid_t c : r->children) pids.push_back(c);
  };
  auto none_left = [&] {
    // Ids stay in `pids` after the close, so the same check after the exit covers the agents of
    // both rounds.
    for (pid_t p : pids)
      if (process_running(p)) return false;
    return true;
  };
  note(claude);
  note(codex);
  ASSERT_EQ(pids.size(), 4u);

  // Closing all: both recorded as running, ended by the app, and gone with their children.
  EXPECT_EQ(ok("sessions_close_all", Json::object()), Json());
  // The file is read without waiting, so the record must be written by the time the command
  // answers; the processes are given time below.
  Json closed = record(sid);
  EXPECT_EQ(closed["state"], "closed");
  for (const auto& id : {claude, codex}) {
    const Json* a = agent_in(closed, id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((*a)["wasRunning"], true) << id;
    EXPECT_EQ((*a)["lastExit"]["byApp"], true) << id;
  }
  EXPECT_TRUE(eventually(none_left, 30s));
  EXPECT_EQ(rejected("agent_start", Json{{"sessionId", sid}, {"req", {{"kind", "codex"}}}}),
            (Json{{"code", "not_open"}, {"message", "This session isn't open."}}));

  // The next open offers both for resuming; one is resumed.
  Json snap = open_session(sid);
  // Braces around strings make a JSON array, and around a single one too, as in Json{codex} below.
  EXPECT_EQ(snap["resumable"], (Json{claude, codex}));
  for (const auto& a : snap["agents"]) EXPECT_EQ(a["running"], false) << a.dump();
  Json resumed = ok("agent_start", Json{{"sessionId", sid}, {"req", {{"agentId", claude}, {"resume", true}}}});
  EXPECT_EQ(resumed["running"], true);
  // Resuming an agent takes it off the list, while the other is still offered.
  EXPECT_EQ(ok("session_get", Json{{"sessionId", sid}})["resumable"], Json{codex});
  // Waits for claude's second start in the log; the first record's process id is of a program that
  // has already ended.
  auto again = started(claude, 2);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->args.size(), 3u);
  EXPECT_EQ(again->args[1], "--resume");
  pids.push_back(again->pid);
  for (pid_t c : again->children) pids.push_back(c);
  std::string pi = start_agent(sid, {{"kind", "pi"}});
  note(pi);

  // The exit with agents running: "quit", both marked, nothing of theirs left.
  auto code = end_app();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  Json quit = record(sid);
  EXPECT_EQ(quit["state"], "quit");
  EXPECT_EQ((*agent_in(quit, claude))["wasRunning"], true);
  EXPECT_EQ((*agent_in(quit, pi))["wasRunning"], true);
  // codex wasn't started again after the second open, so it no longer carries the mark the close
  // gave it.
  EXPECT_EQ((*agent_in(quit, codex))["wasRunning"], false);
  EXPECT_TRUE(eventually(none_left, 30s));

  // A new run of orvanta offers them.
  events.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  // The list follows the marks just read from the file: claude and pi, without codex.
  EXPECT_EQ(open_session(sid)["resumable"], (Json{claude, pi}));
}

// A fake zsh takes the place of the fake login shell as SHELL. Orvanta runs it as the search-path
// probe and as the terminal, so the log can hold several starts under its name, and the terminal's
// is picked by its exact arguments, "-l" alone.
TEST_F(AgentsProcess, TheTerminalKindRunsThePersonsShellWithTheSessionsStartUpFiles) {
  install();
  fs::path zsh = tmp.path() / "shell" / "zsh";
  fs::create_directories(zsh.parent_path());
  fs::create_symlink(kFakes / "shells" / "zsh", zsh);
  ASSERT_NO_FATAL_FAILURE(start({{"SHELL", zsh.string()}, {"ZDOTDIR", "/home/p/.config/zsh"}}));
  Json session = create_session();
  std::string sid = session["id"];

  // The prompt is given to be ignored: at the end the terminal's output is searched to show that
  // it isn't there.
  Json view =
      ok("agent_start", Json{{"sessionId", sid}, {"req", {{"kind", "terminal"}, {"prompt", "echo typed-prompt"}}}});
  ASSERT_TRUE(view.is_object()) << view.dump();
  std::string id = view["id"];
  EXPECT_EQ(view["name"], "Terminal");
  EXPECT_EQ(view["status"], "shell");
  EXPECT_EQ(view["cmd"], "shell");
  EXPECT_EQ(view["mono"], ">_");

  // The shell's own start, not the search-path probe's: a login shell with the shim folder.
  std::optional<StartRecord> shell;
  EXPECT_TRUE(eventually([&] {
    for (auto& r : read_log(log()))
      if (r.name == "zsh" && r.args == std::vector<std::string>{"-l"}) shell = r;
    return shell.has_value();
  }));
  ASSERT_TRUE(shell);
  fs::path data = tmp.path() / "data" / "com.orvanta.app";
  EXPECT_EQ(shell->cwd, session["dir"]);
  EXPECT_EQ(shell->env["ORVANTA_BIN"], (data / "bin").string());
  // zsh reads its start-up files from the folder ZDOTDIR names, which is now the app's; the
  // person's own value is handed on in a variable of its own.
  EXPECT_EQ(shell->env["ZDOTDIR"], (data / "shell" / "zsh").string());
  EXPECT_EQ(shell->env["ORVANTA_USER_ZDOTDIR"], "/home/p/.config/zsh");
  for (const char* f : {".zshenv", ".zprofile", ".zshrc", ".zlogin"})
    EXPECT_TRUE(fs::exists(data / "shell" / "zsh" / f)) << f;

  // The shell has to work the sum out. The terminal's echo of the typed line shows the expression
  // itself, so "hi-42" can come only from the command being run.
  write(sid, id, "echo hi-$((6 * 7))\r");
  EXPECT_TRUE(events->wait_output(id, "hi-42"));
  auto runs = events->runs(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].bytes.find("typed-prompt"), std::string::npos);  // nothing is typed into a shell
  EXPECT_EQ(ok("agent_stop", Json{{"sessionId", sid}, {"agentId", id}}), Json());
  auto stopped = events->wait_agent(id, [](const Json& a) { return a["running"] == false; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["status"], "stopped");
}

// Lowers this process's soft limit, lets orvanta inherit it, and then reads from /proc what
// orvanta made of it. With a hard limit of 256 or less, the two limits are equal from the start.
TEST_F(AgentsProcess, TheSoftDescriptorLimitIsRaisedToTheHardOneAtStart) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit low = own;
  // Kept at or below the hard limit, as setrlimit refuses a soft limit above it. The hard limit
  // isn't touched, so the soft one can be raised again without privileges.
  low.rlim_cur = std::min<rlim_t>(256, own.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    // Put back by a destructor because a failing ASSERT returns from the test at once; later tests
    // in this process would otherwise run with the low limit.
    struct Restore {
      rlimit limit;
      ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{own};
    install();
    ASSERT_NO_FATAL_FAILURE(start());  // orvanta inherits the low soft limit
  }

  // The block has ended and this process has its old limit back; the file shows the limits of
  // orvanta alone.
  std::istringstream limits(read_file("/proc/" + std::to_string(app->pid()) + "/limits"));
  std::string line;
  std::optional<std::pair<std::string, std::string>> files;
  while (std::getline(limits, line))
    if (line.starts_with("Max open files")) {
      // Behind the name come the soft limit, the hard one and the unit: from "1024 4096 files"
      // `soft` takes "1024" and `hard` "4096".
      std::istringstream fields(line.substr(std::string_view("Max open files").size()));
      std::string soft, hard;
      fields >> soft >> hard;
      files.emplace(soft, hard);
    }
  ASSERT_TRUE(files);
  EXPECT_EQ(files->second, std::to_string(own.rlim_max));
  EXPECT_EQ(files->first, files->second);
}

// amp isn't installed, so one kind that the catalog knows has no program to run. Session A takes
// the refused starts and the stuck agent, while B shows that other work goes on.
TEST_F(AgentsProcess, BadRequestsAreRefusedAndAStuckAgentHoldsUpNothingElse) {
  install({"amp"});
  ASSERT_NO_FATAL_FAILURE(start());
  Json a = create_session("A");
  Json b = create_session("B");
  std::string sa = a["id"], sb = b["id"];

  struct Case {
    Json req;
    Json error;
  };
  // The case of a kind counts, and an empty or missing kind is as unknown as a wrong one. The last
  // prompt is built with its length, 3, because a plain literal would end at the NUL.
  const Case starts[] = {
      {{{"kind", "Claude"}}, {{"code", "usage"}, {"message", "Unknown agent CLI."}}},
      {{{"kind", ""}}, {{"code", "usage"}, {"message", "Unknown agent CLI."}}},
      {Json::object(), {{"code", "usage"}, {"message", "Unknown agent CLI."}}},
      {{{"kind", "amp"}}, {{"code", "not_installed"}, {"message", "Amp (amp) isn't installed or isn't on your PATH."}}},
      {{{"agentId", "a000000"}}, {{"code", "not_found"}, {"message", "No such agent in this session."}}},
      {{{"kind", "pi"}, {"prompt", std::string("a\0b", 3)}},
       {{"code", "usage"},
        {"message", "The prompt holds a NUL character, which no agent program can be given. Nothing was started."}}},
  };
  for (const auto& c : starts)
    EXPECT_EQ(rejected("agent_start", Json{{"sessionId", sa}, {"req", c.req}}), c.error) << c.req.dump();
  // Sizes past 16 bits are refused by the arguments' decoding, as a plain sentence.
  for (const Json& size : {Json{{"cols", 65536}}, Json{{"rows", 70000}}, Json{{"cols", -1}, {"rows", 0}}}) {
    Json req = size;
    // A valid kind, so that the size is the only thing left to refuse; 65536 is one past the
    // largest 16-bit number.
    req["kind"] = "codex";
    Json refused = rejected("agent_start", Json{{"sessionId", sa}, {"req", req}});
    ASSERT_TRUE(refused.is_string()) << refused.dump();
    EXPECT_TRUE(refused.get<std::string>().starts_with("invalid args `req` for command `agent_start`")) << refused;
  }
  // The refused starts leave no trace, neither in the record on disk nor in the open session.
  EXPECT_EQ(record(sa)["agents"], Json::array());
  EXPECT_EQ(ok("session_get", Json{{"sessionId", sa}})["agents"], Json::array());

  // The smallest sizes, 0 included, open the smallest terminal.
  std::string agent = start_agent(sa, {{"kind", "codex"}, {"cols", 0}, {"rows", 1}});
  ASSERT_FALSE(agent.empty());
  // Rows 1 and columns 0 are both raised to the least allowed, 2 and 20.
  EXPECT_EQ(started(agent)->size, "2 20");

  Json high = rejected("agent_resize", Json{{"sessionId", sa}, {"agentId", agent}, {"cols", 65536}, {"rows", 30}});
  ASSERT_TRUE(high.is_string()) << high.dump();
  EXPECT_TRUE(high.get<std::string>().starts_with("invalid args `cols` for command `agent_resize`")) << high;
  EXPECT_EQ(rejected("agent_write", Json{{"sessionId", sa}, {"agentId", "a000000"}, {"data", "x"}}), kNotRunning);
  EXPECT_EQ(rejected("agent_resize", Json{{"sessionId", sa}, {"agentId", "a000000"}, {"cols", 80}, {"rows", 24}}),
            kNotRunning);
  // Another session's agent is unknown there; stopping it there changes nothing.
  EXPECT_EQ(rejected("agent_write", Json{{"sessionId", sb}, {"agentId", agent}, {"data", "x"}}), kNotRunning);
  EXPECT_EQ(rejected("agent_resize", Json{{"sessionId", sb}, {"agentId", agent}, {"cols", 80}, {"rows", 24}}),
            kNotRunning);
  // Answers like the stop of an agent that has already ended. The echo after it shows that the
  // agent still runs in its own session.
  EXPECT_EQ(ok("agent_stop", Json{{"sessionId", sb}, {"agentId", agent}}), Json());
  write(sa, agent, "still here\r");
  EXPECT_TRUE(events->wait_output(agent, "got: still here"));
  EXPECT_EQ(rejected("agent_write", Json{{"sessionId", "s000000000000"}, {"agentId", agent}, {"data", "x"}}),
            (Json{{"code", "not_open"}, {"message", "This session isn't open."}}));

  // Ids that aren't the app's own never name files.
  fs::path dir_b = b["dir"].get<std::string>();
  // Scrollback lies in .orvanta/scrollback under the session's folder, in a file named after the
  // agent's id with ".log" behind it, so "../../x" used as a path would lead to exactly this file.
  std::ofstream(dir_b / "x.log") << "not scrollback";
  Json replay = ok("agent_attach", Json{{"sessionId", sb}, {"agentId", "../../x"}});
  EXPECT_EQ(replay, (Json{{"data", ""}, {"end", 0}, {"running", false}}));
  EXPECT_EQ(ok("agent_remove", Json{{"sessionId", sb}, {"agentId", "../../x"}}), Json());
  EXPECT_EQ(read_file(dir_b / "x.log"), "not scrollback");

  // A program that stops reading: megabytes typed into it wait, and nothing else does.
  write(sa, agent, "deaf\r");
  // The flood below waits until the program has read the order to stop reading; sent earlier, some
  // of it might still be taken in.
  EXPECT_TRUE(eventually([&] {
    auto r = started(agent);
    return r && !r->input.empty() && r->input.back() == "deaf";
  }));
  // Lines of 100 bytes until 2 MiB is reached: 20972 lines, 2097200 bytes, far more than a
  // terminal holds unread.
  std::string lines;
  while (lines.size() < (2u << 20)) lines += std::string(99, 'y') + "\r";
  // -1 until the exchange is over, 0 if no whole status line start came back, else the HTTP
  // status.
  std::atomic<int> stuck_status{-1};
  // Up to the join below the test uses EXPECT alone: an ASSERT would return with the thread still
  // joinable, and the thread's destructor would then end the whole test program.
  std::thread stuck([&] {
    // Its answer may take as long as the program doesn't read: a connection that waits longer
    // than the test's other calls.
    int fd = testing::connect_loopback(app->port());
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string body =
        Json{{"cmd", "agent_write"}, {"args", {{"sessionId", sa}, {"agentId", agent}, {"data", lines}}}}.dump();
    std::string req = "POST /ipc HTTP/1.1\r\n" + host + "\r\nAuthorization: Bearer " + app->token() +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    // With MSG_NOSIGNAL a connection closed by orvanta makes the call fail instead of raising
    // SIGPIPE, which would end the test program.
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char head[12] = {};
    if (recv(fd, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head))
      stuck_status = std::atoi(head + 9);
    else
      stuck_status = 0;
    close(fd);
  });
  // While the write hangs, starting, typing and listing must work as usual. These calls keep their
  // ordinary time limits, so being held up by the stuck agent shows as a failure.
  std::string other = start_agent(sb, {{"kind", "gemini"}});
  EXPECT_FALSE(other.empty());
  write(sb, other, "meanwhile\r");
  EXPECT_TRUE(events->wait_output(other, "got: meanwhile"));
  EXPECT_EQ(call("sessions_list", Json{{"userId", "u1"}, {"projectId", "p1"}}).status, 200);
  // Stopping it ends the wait: the write answers, whatever became of the bytes.
  EXPECT_EQ(ok("agent_stop", Json{{"sessionId", sa}, {"agentId", agent}}), Json());
  EXPECT_TRUE(events->wait_agent(agent, [](const Json& v) { return v["running"] == false; }));
  EXPECT_TRUE(eventually([&] { return stuck_status.load() != -1; }, 10s));
  stuck.join();
  // The bytes may have been taken before the agent ended or dropped with it, so success and
  // refusal both pass; 0, no answer, doesn't.
  EXPECT_TRUE(stuck_status == 200 || stuck_status == 400) << stuck_status;

  // A closed session starts nothing.
  EXPECT_EQ(ok("session_close", Json{{"sessionId", sa}}), Json());
  EXPECT_EQ(rejected("agent_start", Json{{"sessionId", sa}, {"req", {{"kind", "codex"}}}}),
            (Json{{"code", "not_open"}, {"message", "This session isn't open."}}));
  // The session is judged before the agent: in an open session, writing to a stopped agent is
  // refused with "not_running" instead.
  EXPECT_EQ(rejected("agent_write", Json{{"sessionId", sa}, {"agentId", agent}, {"data", "x"}}),
            (Json{{"code", "not_open"}, {"message", "This session isn't open."}}));
  EXPECT_EQ(ok("sessions_close_all", Json::object()), Json());
}

}  // namespace
}  // namespace orvanta
