// The video studio against the fake HyperFrames (tests/fakes/hyperframes): starting, the report
// line and its address rule, the failures after the start, the deadline, stopping, the pid
// record and what earlier runs left behind, and a Studio that must not outlive its holder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/child.h"
#include "platform/proc.h"
#include "platform/process.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/studio/studio.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_all;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_all;

const fs::path kFakes = ORVANTA_TEST_FAKES;
const std::string kForeign = "HyperFrames reported a Studio address that isn’t on this computer.";

TEST(StudioReport, AcceptsOnlyThisComputersAddress) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/studio?x=1", true},
      {"http://127.0.0.1:065535/", true},
      {"http://127.0.0.1:0/", true},
      {"http://127.0.0.1:5173", false},
      {"http://127.0.0.1:99999/", false},
      {"http://127.0.0.1:65536/", false},
      {"https://127.0.0.1:5173/", false},
      {"http://127.0.0.1:5173a/", false},
      {"http://127.0.0.1:/", false},
      {"http://127.0.0.10:5173/", false},
      {"http://localhost:5173/", false},
      {"http://127.0.0.1:5173@evil.example/", false},
      {"http://127.0.0.1:000000000000000000000000005173/", true},
      {"http://127.0.0.1:99999999999999999999999999/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(studio_url_accepted(c.url), c.accepted) << c.url;
}

TEST(StudioReport, ReadsTheReportLineAndIgnoresEverythingElse) {
  const std::string long_message(500, 'm');
  struct Case {
    std::string line;
    std::optional<Json> state;  // none: the line doesn't count
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion":1,"ok":true,"result":{"studioUrl":"http://127.0.0.1:5173/"}})",
       Json{{"state", "running"}, {"url", "http://127.0.0.1:5173/"}}},
      {R"(  {"schemaVersion":"x","ok":true,"result":{"studioUrl":"http://127.0.0.1:1/a"}}  )",
       Json{{"state", "running"}, {"url", "http://127.0.0.1:1/a"}}},
      {R"({"schemaVersion":1,"ok":true,"result":{"studioUrl":"http://127.0.0.1:5173"}})",
       Json{{"state", "failed"}, {"error", kForeign}}},
      {R"({"schemaVersion":1,"ok":true})", Json{{"state", "failed"}, {"error", kForeign}}},
      {R"({"schemaVersion":1,"ok":true,"result":{"studioUrl":5173}})", Json{{"state", "failed"}, {"error", kForeign}}},
      {R"({"schemaVersion":1,"ok":false,"error":{"message":"   "}})",
       Json{{"state", "failed"}, {"error", "HyperFrames couldn’t start Studio."}}},
      {R"({"schemaVersion":1,"ok":"true","error":{"message":" Port taken. "}})",
       Json{{"state", "failed"}, {"error", "Port taken."}}},
      {R"({"schemaVersion":1,"error":"plain text"})",
       Json{{"state", "failed"}, {"error", "HyperFrames couldn’t start Studio."}}},
      {R"({"schemaVersion":1,"ok":false,"error":{"message":")" + long_message + "\"}}",
       Json{{"state", "failed"}, {"error", std::string(300, 'm')}}},
      {R"({"schemaVersion":1,"ok":false,"error":{"message":")" + std::string(400, 'e') + "\xc3\xa9" + "\"}}",
       Json{{"state", "failed"}, {"error", std::string(300, 'e')}}},
      {R"({"ok":true,"result":{"studioUrl":"http://127.0.0.1:5173/"}})", std::nullopt},
      {"Starting HyperFrames…", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"schemaVersion":1,"schemaVersion":2,"ok":true})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = studio_report_read(c.line);
    ASSERT_EQ(state.has_value(), c.state.has_value()) << c.line.substr(0, 80);
    if (state) {
      EXPECT_EQ(studio_state_json(*state), *c.state) << c.line.substr(0, 80);
    }
  }
}

TEST(StudioReport, StateRuleAndJsonForms) {
  using K = StudioState::Kind;
  const K all[] = {K::Starting, K::Running, K::Failed, K::Exited, K::Closed};
  for (K from : all)
    for (K to : all) {
      bool expected = from == K::Starting || (from == K::Running && (to == K::Exited || to == K::Closed));
      EXPECT_EQ(studio_state_replaces(from, to), expected) << int(from) << "→" << int(to);
    }
  EXPECT_EQ(studio_state_json(StudioState::exited(12, std::nullopt)),
            (Json{{"state", "exited"}, {"at", 12}, {"code", nullptr}}));
  EXPECT_EQ(studio_state_json(StudioState::exited(12, -1)), (Json{{"state", "exited"}, {"at", 12}, {"code", -1}}));
  EXPECT_EQ(studio_state_json(StudioState::closed()), (Json{{"state", "closed"}}));
  EXPECT_EQ(studio_state_json(StudioState::exited(12, 3)).dump(), R"({"at":12,"code":3,"state":"exited"})");
}

// Whether a process still runs (one that ended and waits to be reaped doesn't).
bool runs(pid_t pid) { return platform::process_group_running(pid) || platform::process_leads_group(pid); }

class Studio : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    id = (*snap)["id"];
    dir = fs::path((*snap)["dir"].get<std::string>());
    write_all(dir / "work" / "video" / "index.html", "<!doctype html><title>clip</title>");
    options.search_path = "/nonexistent-orvanta:" + kFakes.string();
    options.deadline = std::chrono::seconds(30);
  }
  void TearDown() override { sessions_close_all(rt); }

  std::vector<Json> studio_events() {
    for (auto& [name, payload] : sink->take())
      if (name == "session://studio") seen.push_back(payload);
    return seen;
  }
  std::vector<std::string> studio_states() {
    std::vector<std::string> out;
    for (const auto& e : studio_events()) out.push_back(e["state"]);
    return out;
  }
  Json status() {
    auto s = session_studio_status(rt, id, options);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    return s ? *s : Json();
  }
  // Waits until the status leaves "starting"; answers it.
  Json settled() {
    Json s;
    eventually([&] {
      s = status();
      return s["state"] != "starting";
    });
    return s;
  }
  Json open() {
    auto r = session_studio_open(rt, id, options);
    EXPECT_TRUE(r.has_value()) << (r ? std::string() : std::string(r.error().code) + ": " + r.error().message);
    return r ? *r : Json();
  }
  std::optional<pid_t> recorded_pid() {
    if (!fs::exists(dir / ".orvanta" / "studio.json")) return std::nullopt;
    auto j = Json::parse(read_all(dir / ".orvanta" / "studio.json"), nullptr, false);
    if (!j.is_object() || !j.contains("pid")) return std::nullopt;
    return j["pid"].get<pid_t>();
  }
  // The fake's start records: each its lines between "pid=" and "end".
  std::vector<std::vector<std::string>> starts() {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_all(log));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("pid=", 0) == 0) out.emplace_back();
      if (!out.empty() && line != "end") out.back().push_back(line);
    }
    return out;
  }

  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::string id;
  fs::path dir;
  StudioOptions options;
  std::vector<Json> seen;
  fs::path log = tmp.path() / "hyperframes.log";
  ScopedEnv log_env{"FAKE_HYPERFRAMES_LOG", log.string()};
  ScopedEnv dnt{"DO_NOT_TRACK", std::nullopt};
  ScopedEnv desktop_project{"HYPERFRAMES_DESKTOP_PROJECT", "/somewhere/else"};
};

TEST_F(Studio, StartsWithItsCommandLineRunsOnceAndCloses) {
  open();
  Json running = settled();
  ASSERT_EQ(running["state"], "running") << running.dump();
  EXPECT_EQ(running["installed"], true);
  EXPECT_EQ(running["project"], true);
  std::string url = running["url"];

  auto records = starts();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  std::vector<std::string> args;
  std::vector<std::string> env;
  for (const auto& line : r) {
    if (line.rfind("arg=[", 0) == 0) args.push_back(line.substr(5, line.size() - 6));
    if (line.rfind("env=", 0) == 0) env.push_back(line.substr(4));
  }
  ASSERT_EQ(args.size(), 8u);
  std::vector<std::string> fixed(args.begin(), args.end() - 1);
  EXPECT_EQ(fixed, (std::vector<std::string>{"preview", (dir / "work" / "video").string(), "--foreground", "--no-open",
                                             "--json", "--force-new", "--port"}));
  EXPECT_EQ(url, "http://127.0.0.1:" + args[7] + "/");
  EXPECT_NE(std::find(r.begin(), r.end(), "cwd=[" + dir.string() + "]"), r.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "PATH=" + *options.search_path), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "DO_NOT_TRACK=1"), env.end());
  for (const auto& e : env) EXPECT_NE(e.rfind("HYPERFRAMES_DESKTOP_PROJECT=", 0), 0u) << e;

  // The record names the process, compactly; the window admits exactly its origin.
  pid_t pid = std::stoi(r[0].substr(4));
  EXPECT_EQ(read_all(dir / ".orvanta" / "studio.json"), "{\"pid\":" + std::to_string(pid) + "}");
  EXPECT_EQ(studio_frame_origins(*rt), (std::vector<std::string>{"http://127.0.0.1:" + args[7]}));

  // A second open answers the running Studio and starts nothing.
  EXPECT_EQ(open(), (Json{{"state", "running"}, {"url", url}}));
  EXPECT_EQ(starts().size(), 1u);

  auto closed = session_studio_close(rt, id);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, (Json{{"state", "off"}}));
  EXPECT_FALSE(runs(pid));
  EXPECT_FALSE(fs::exists(dir / ".orvanta" / "studio.json"));
  EXPECT_TRUE(studio_frame_origins(*rt).empty());
  EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "running", "closed"}));
  for (const auto& e : studio_events()) EXPECT_EQ(e["sessionId"], id);
  Json off = status();
  EXPECT_EQ(off, (Json{{"state", "off"}, {"installed", true}, {"project", true}}));
}

TEST_F(Studio, FailuresAfterTheStartBecomeTheFailedState) {
  const std::string long_message(500, 'x');
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing after the port", {{"FAKE_HYPERFRAMES_URL", "http://127.0.0.1:5173"}}, kForeign},
      {"port past 65535", {{"FAKE_HYPERFRAMES_URL", "http://127.0.0.1:99999/"}}, kForeign},
      {"https", {{"FAKE_HYPERFRAMES_URL", "https://127.0.0.1:5173/"}}, kForeign},
      {"letter after the port", {{"FAKE_HYPERFRAMES_URL", "http://127.0.0.1:5173x/"}}, kForeign},
      {"ok false, blank message",
       {{"FAKE_HYPERFRAMES_MODE", "fail"}, {"FAKE_HYPERFRAMES_MESSAGE", "   "}},
       "HyperFrames couldn’t start Studio."},
      {"ok false, no message", {{"FAKE_HYPERFRAMES_MODE", "fail"}}, "HyperFrames couldn’t start Studio."},
      {"ok false, 500 characters",
       {{"FAKE_HYPERFRAMES_MODE", "fail"}, {"FAKE_HYPERFRAMES_MESSAGE", long_message}},
       std::string(300, 'x')},
      {"exit 1, no error lines",
       {{"FAKE_HYPERFRAMES_MODE", "exit"}},
       "HyperFrames stopped before Studio was ready (exit code 1)."},
      {"exit 255, no error lines",
       {{"FAKE_HYPERFRAMES_MODE", "exit"}, {"FAKE_HYPERFRAMES_CODE", "255"}},
       "HyperFrames stopped before Studio was ready (exit code 255)."},
      {"exit 1 with error lines",
       {{"FAKE_HYPERFRAMES_MODE", "exit"}, {"FAKE_HYPERFRAMES_STDERR", "first|  Error: port busy |   "}},
       "  Error: port busy "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, v));
    fs::remove(log);
    seen.clear();
    sink->take();
    open();
    Json failed = settled();
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["error"], c.error);
    auto records = starts();
    ASSERT_EQ(records.size(), 1u);
    pid_t pid = std::stoi(records[0][0].substr(4));
    // The failed start ends the process; its record goes with the reported failure.
    EXPECT_TRUE(eventually([&] { return !runs(pid); }));
    EXPECT_FALSE(fs::exists(dir / ".orvanta" / "studio.json"));
    EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "failed"}));
    EXPECT_EQ(studio_events().back()["error"], c.error);
  }
}

TEST_F(Studio, DeadlinePassesWithoutAReport) {
  ScopedEnv mode("FAKE_HYPERFRAMES_MODE", "silent");
  // Long enough for the fake to have logged its start on a loaded machine.
  options.deadline = std::chrono::seconds(5);
  open();
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  Json failed = settled();
  EXPECT_EQ(failed["error"], "HyperFrames Studio didn’t start within 5 seconds.");
  auto records = starts();
  ASSERT_EQ(records.size(), 1u);
  pid_t pid = std::stoi(records[0][0].substr(4));
  EXPECT_TRUE(eventually([&] { return !runs(pid); }));
  EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "failed"}));

  // A new open replaces the failed Studio; the old one's close isn't reported. It gets the
  // usual deadline: a loaded machine may take more than a second to start the fake.
  ::unsetenv("FAKE_HYPERFRAMES_MODE");
  options.deadline = std::chrono::seconds(30);
  open();
  EXPECT_EQ(settled()["state"], "running");
  EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "failed", "starting", "running"}));
}

// Without a fixed search path the agents' one is used: the status command looks afresh (a login
// shell run) at most once in 20 seconds while HyperFrames is missing, and open looks afresh
// whenever it is missing. The login shell stands in for the person's: it counts its runs and
// gives the PATH written beside it.
TEST_F(Studio, StatusLooksAfreshAtMostEveryTwentySecondsAndOpenWheneverMissing) {
  const fs::path shell = tmp.path() / "login-shell";
  write_all(shell,
            "#!/bin/sh\necho start >> \"$0.calls\"\nPATH=\"$(/bin/cat \"$0.path\")\"\nexport PATH\n"
            "exec /bin/sh -c \"$2\"\n");
  fs::permissions(shell, fs::perms::owner_all);
  const fs::path path_file = tmp.path() / "login-shell.path";
  auto give_path = [&](const std::string& p) { write_all(path_file, p); };
  auto runs_of_shell = [&] {
    std::istringstream in(read_all(tmp.path() / "login-shell.calls"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  fs::create_directories(tmp.path() / "home");
  ScopedEnv shell_env("SHELL", shell.string());
  ScopedEnv home_env("HOME", (tmp.path() / "home").string());
  StudioOptions agents_path = options;
  agents_path.search_path.reset();
  auto status_with = [&](const StudioOptions& o) {
    auto s = session_studio_status(rt, id, o);
    EXPECT_TRUE(s.has_value());
    return s ? *s : Json();
  };
  // Back in time by this much: as if the last fresh look-up finished that long ago.
  auto last_lookup_ago = [&](std::chrono::seconds ago) {
    std::lock_guard lock(rt->studio_lookup_mu);
    rt->studio_lookup_at = std::chrono::steady_clock::now() - ago;
  };

  // HyperFrames installed into a folder: a copy of the fake there.
  auto install_into = [&](const std::string& folder) {
    const fs::path bin = tmp.path() / folder;
    fs::create_directories(bin);
    fs::copy_file(kFakes / "hyperframes", bin / "hyperframes");
    fs::permissions(bin / "hyperframes", fs::perms::owner_all);
    return bin;
  };

  give_path("/nonexistent-orvanta");
  EXPECT_EQ(status_with(agents_path)["installed"], false);
  const std::size_t first = runs_of_shell();
  EXPECT_GE(first, 1u);
  {
    std::lock_guard lock(rt->studio_lookup_mu);
    EXPECT_TRUE(rt->studio_lookup_at) << "the fresh look-up is recorded";
  }

  // Installed meanwhile, but the path it is on isn't known yet: within 20 s nobody looks afresh.
  const fs::path first_bin = install_into("bin-a");
  give_path("/nonexistent-orvanta:" + first_bin.string());
  for (auto ago : {std::chrono::seconds(0), std::chrono::seconds(19)}) {
    last_lookup_ago(ago);
    EXPECT_EQ(status_with(agents_path)["installed"], false) << ago.count();
    EXPECT_EQ(runs_of_shell(), first) << ago.count();
  }
  // Twenty seconds on: one fresh look-up finds it, and later reads use the path it found.
  last_lookup_ago(std::chrono::seconds(20));
  EXPECT_EQ(status_with(agents_path)["installed"], true);
  EXPECT_EQ(runs_of_shell(), first + 1);
  last_lookup_ago(std::chrono::seconds(3600));
  EXPECT_EQ(status_with(agents_path)["installed"], true);
  EXPECT_EQ(runs_of_shell(), first + 1) << "found on the known path: no look-up";

  // Moved to a folder the known path lacks, just after a fresh look-up: the status doesn't look
  // again yet, but open looks afresh at once, finds it and starts it with that path.
  fs::remove(first_bin / "hyperframes");
  const fs::path moved = install_into("bin-b");
  give_path(moved.string());
  last_lookup_ago(std::chrono::seconds(0));
  EXPECT_EQ(status_with(agents_path)["installed"], false);
  EXPECT_EQ(runs_of_shell(), first + 1);
  auto opened = session_studio_open(rt, id, agents_path);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(runs_of_shell(), first + 2);
  EXPECT_EQ(settled()["state"], "running");
  auto records = starts();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(std::any_of(records[0].begin(), records[0].end(), [&](const std::string& l) {
    return l.starts_with("env=PATH=" + moved.string() + ":");
  })) << "HyperFrames gets the search path it was found on";
}

TEST_F(Studio, NoisyOutputIsDrainedAndOnlyTheFirstReportCounts) {
  ScopedEnv mode("FAKE_HYPERFRAMES_MODE", "noise");
  open();
  Json running = settled();
  ASSERT_EQ(running["state"], "running") << running.dump();
  // The later report (an address elsewhere) changes nothing.
  EXPECT_FALSE(eventually([&] { return status()["state"] != "running"; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "running"}));
}

TEST_F(Studio, ARunningStudioThatEndsIsExited) {
  ScopedEnv after("FAKE_HYPERFRAMES_AFTER", "exit:3");
  std::uint64_t before = unix_now_ms();
  open();
  ASSERT_TRUE(eventually([&] { return status()["state"] == "exited"; }));
  Json exited = status();
  EXPECT_EQ(exited["code"], 3);
  EXPECT_GE(exited["at"].get<std::uint64_t>(), before);
  EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "running", "exited"}));
  EXPECT_FALSE(fs::exists(dir / ".orvanta" / "studio.json"));
}

TEST_F(Studio, CloseWhileStartingAndCloseWithNone) {
  auto none = session_studio_close(rt, id);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (Json{{"state", "off"}}));
  EXPECT_TRUE(studio_events().empty());

  ScopedEnv mode("FAKE_HYPERFRAMES_MODE", "silent");
  open();
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  pid_t pid = std::stoi(starts()[0][0].substr(4));
  auto closed = session_studio_close(rt, id);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, (Json{{"state", "off"}}));
  EXPECT_FALSE(runs(pid));
  EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "closed"}));
  EXPECT_EQ(status(), (Json{{"state", "off"}, {"installed", true}, {"project", true}}));
}

TEST_F(Studio, RecordOfAnotherProcessStaysWhenTheStudioEnds) {
  open();
  ASSERT_EQ(settled()["state"], "running");
  write_all(dir / ".orvanta" / "studio.json", R"({"pid":1})");
  ASSERT_TRUE(session_studio_close(rt, id).has_value());
  EXPECT_EQ(read_all(dir / ".orvanta" / "studio.json"), R"({"pid":1})");
}

TEST_F(Studio, OpenRefusesInTheTablesOrder) {
  auto code = [&](const StudioOptions& o) {
    auto r = session_studio_open(rt, id, o);
    return r ? std::string("ok") : std::string(r.error().code) + ": " + r.error().message;
  };
  EXPECT_EQ(session_studio_open(rt, "s000000000000", options).error().code, "not_open");

  StudioOptions missing = options;
  missing.search_path = tmp.path().string();
  // Not installed comes before the missing project.
  fs::remove_all(dir / "work" / "video");
  EXPECT_EQ(code(missing), "not_installed: HyperFrames isn’t installed. Ask an agent in this session to set it up.");
  const std::string no_project =
      "no_project: No video project yet. Studio opens work/video once an agent has made one.";
  EXPECT_EQ(code(options), no_project);
  fs::create_directories(dir / "work" / "video" / "index.html");
  EXPECT_EQ(code(options), no_project);
  fs::remove_all(dir / "work" / "video");
  write_all(dir / "work" / "video" / "index.html", "<p>");

  auto session = rt->open_find(id);
  session->closing.store(true);
  EXPECT_EQ(code(options), "not_found: This session has closed.");
  session->closing.store(false);
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(studio_events().empty());

  auto s = session_studio_status(rt, id, missing);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (Json{{"state", "off"}, {"installed", false}, {"project", true}}));
}

TEST_F(Studio, SessionCloseStopsItsStudio) {
  open();
  ASSERT_EQ(settled()["state"], "running");
  pid_t pid = *recorded_pid();
  session_close(rt, id);
  EXPECT_FALSE(runs(pid));
  EXPECT_FALSE(fs::exists(dir / ".orvanta" / "studio.json"));
  EXPECT_EQ(studio_states(), (std::vector<std::string>{"starting", "running", "closed"}));
}

// A process started as an earlier run would have left it: in a group of its own.
std::unique_ptr<platform::Child> start_leftover(const fs::path& program, std::vector<std::string> args) {
  platform::ChildSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.pipe_stdin = spec.pipe_stdout = spec.pipe_stderr = false;
  spec.env = platform::environment_with({{"FAKE_HYPERFRAMES_MODE", "silent"}});
  auto child = platform::Child::start(spec);
  EXPECT_TRUE(child.has_value());
  return child ? std::move(*child) : nullptr;
}

TEST_F(Studio, LeftoverRecordsEndOnlyThisSessionsPreview) {
  session_close(rt, id);
  const fs::path video = fs::canonical(dir) / "work" / "video";
  const fs::path record = dir / ".orvanta" / "studio.json";
  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"an unrelated process", "/usr/bin/sleep", {"60"}, false},
      {"a preview of another folder", kFakes / "hyperframes", {"preview", (tmp.path() / "elsewhere").string()}, false},
      {"this session's preview", kFakes / "hyperframes", {"preview", video.string(), "--foreground"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start_leftover(c.program, c.args);
    ASSERT_TRUE(child);
    // The fake has started (logged) before it is judged by its command line.
    if (c.program.filename() == "hyperframes") {
      ASSERT_TRUE(
          eventually([&] { return read_all(log).find("pid=" + std::to_string(child->pid())) != std::string::npos; }));
    }
    write_all(record, "{\"pid\":" + std::to_string(child->pid()) + "}");
    studio_leftover_cleanup(dir);
    EXPECT_FALSE(fs::exists(record));
    if (c.ended) {
      auto end = child->wait_for(std::chrono::seconds(15));
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(end->signal, SIGTERM);
    } else {
      EXPECT_FALSE(child->try_wait().has_value());
    }
  }
  // Records that aren't records go too.
  for (const char* text : {"", "{\"pid\":-4}", "[1]", "{\"pid\":4294967296}", "{\"other\":1}"}) {
    write_all(record, text);
    studio_leftover_cleanup(dir);
    EXPECT_FALSE(fs::exists(record)) << text;
  }
}

TEST_F(Studio, OpenDiscardAndStartUpRemoveLeftoverRecords) {
  session_close(rt, id);
  write_all(dir / ".orvanta" / "studio.json", R"({"pid":1})");
  auto reopened = session_open(rt, id, "u1", ProjectInfo{.id = "p1", .name = "Acme"}, "http://127.0.0.1:8780");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
  EXPECT_FALSE(fs::exists(dir / ".orvanta" / "studio.json"));

  // The start-up pass skips open sessions and folders that aren't sessions.
  write_all(dir / ".orvanta" / "studio.json", R"({"pid":1})");
  const fs::path other = tmp.path() / "data" / "sessions" / "s00000000000a" / ".orvanta" / "studio.json";
  const fs::path stray = tmp.path() / "data" / "sessions" / "notasession" / ".orvanta" / "studio.json";
  write_all(other, R"({"pid":1})");
  write_all(stray, R"({"pid":1})");
  studio_thread(rt);
  EXPECT_TRUE(fs::exists(dir / ".orvanta" / "studio.json"));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(stray));

  // Discard clears it, with the session.
  ASSERT_TRUE(session_discard(rt, id, "u1").has_value());
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Studio, AStudioEndsWithTheProcessHoldingIt) {
  platform::ChildSpec spec;
  spec.program = ORVANTA_STUDIO_HOLDER;
  spec.args = {(tmp.path() / "holder").string(), kFakes.string()};
  spec.pipe_stdin = false;
  auto holder = platform::Child::start(spec);
  ASSERT_TRUE(holder.has_value()) << holder.error().message;
  platform::LineReader lines((*holder)->stdout_fd(), 256);
  auto line = lines.next();
  ASSERT_TRUE(line.has_value());
  pid_t studio = std::stoi(*line);
  ASSERT_TRUE(runs(studio));
  (*holder)->kill();
  EXPECT_TRUE(eventually([&] { return !runs(studio); }));
}

}  // namespace
}  // namespace orvanta
