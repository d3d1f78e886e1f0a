// Detection of local providers against real loopback servers (answering, failing, silent) and the
// terminal opened for `codex login`, with fake terminal programs on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fake_provider.h"
#include "providers/detect.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::ScopedEnv;
using testing::TempDir;

void write_program(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A terminal stand-in: records its process id, its /proc stat line (whose fifth field is the
// process group) and its arguments, one a line, then renames the record into place whole.
std::string fake_terminal(const fs::path& record) {
  return "#!/bin/sh\n"
         "read -r stat < /proc/$$/stat\n"
         "{ echo \"$$\"; echo \"$stat\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
         record.string() + ".part'\n" + "/bin/mv '" + record.string() + ".part' '" + record.string() + "'\n";
}

TEST(LocalServerProbe, OnlyAnAnswerBelow400Counts) {
  auto fake = testing::FakeProvider::start();
  ASSERT_TRUE(fake) << fake.error().message;
  auto silent = testing::SilentPort::bind();
  ASSERT_TRUE(silent);
  auto closed = testing::SilentPort::bind();
  ASSERT_TRUE(closed);
  const std::string closed_url = "http://127.0.0.1:" + std::to_string((*closed)->port()) + "/api/tags";
  closed->reset();
  const std::string o = (*fake)->origin();
  struct Case {
    std::string url;
    bool up;
  } cases[] = {
      {o + "/api/tags", true},
      {o + "/v1/models", true},
      {o + "/html/api/tags", true},        // the body isn't read
      {o + "/redirect/1/api/tags", true},  // not followed: the redirect itself is the answer
      {o + "/status/500/api/tags", false},
      {o + "/status/404/v1/models", false},
      {o + "/silent/api/tags", false},
      {"http://127.0.0.1:" + std::to_string((*silent)->port()) + "/v1/models", false},
      {closed_url, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(local_server_probe(c.url), c.up);
  }
}

TEST(ProvidersDetect, FindsCodexAndTheLocalServersInOrder) {
  auto fake = testing::FakeProvider::start();
  ASSERT_TRUE(fake) << fake.error().message;
  auto silent = testing::SilentPort::bind();
  ASSERT_TRUE(silent);
  TempDir tmp;
  const fs::path with_codex = tmp.path() / "with";
  write_program(with_codex / "codex", "#!/bin/sh\n");
  // A folder named codex is no program.
  const fs::path folder_only = tmp.path() / "folder";
  fs::create_directories(folder_only / "codex");
  const std::string o = (*fake)->origin();
  const std::string quiet = "http://127.0.0.1:" + std::to_string((*silent)->port()) + "/v1/models";
  struct Case {
    const char* name;
    std::string search_path;
    std::string ollama, lmstudio;
    Json found;
  } cases[] = {
      {"nothing", (tmp.path() / "none").string(), quiet, quiet, Json::array()},
      {"everything",
       "/nowhere:" + with_codex.string(),
       o + "/api/tags",
       o + "/v1/models",
       {"codex", "ollama", "lmstudio"}},
      {"codex and LM Studio", with_codex.string(), o + "/status/500/api/tags", o + "/v1/models", {"codex", "lmstudio"}},
      {"Ollama beside a silent LM Studio", folder_only.string(), o + "/api/tags", quiet, {"ollama"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = providers_detect(c.search_path, ProbeTargets{.ollama = c.ollama, .lmstudio = c.lmstudio});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, Json({{"found", c.found}}));
  }
}

TEST(ProvidersOpenTerminal, StartsTheFirstTerminalFoundInItsOwnProcessGroup) {
  TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  const fs::path record = tmp.path() / "record";
  write_program(bin / "konsole", fake_terminal(tmp.path() / "konsole-record"));
  write_program(bin / "xterm", fake_terminal(record));
  // Of konsole and xterm, konsole comes first; x-terminal-emulator, added below, before both.
  ScopedEnv display("DISPLAY", ":77");
  ScopedEnv path("PATH", bin.string());
  ASSERT_TRUE(providers_open_terminal("/opt/agents/bin:/usr/bin").has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(tmp.path() / "konsole-record"); }, 30s));
  std::istringstream lines(read_file(tmp.path() / "konsole-record"));
  std::string pid, stat, arg;
  std::getline(lines, pid);
  std::getline(lines, stat);
  std::vector<std::string> args;
  while (std::getline(lines, arg)) args.push_back(arg);
  // Its own process group: the group id is its own pid.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp;
  fields >> state >> ppid >> pgrp;
  EXPECT_EQ(pgrp, pid);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "-e");
  EXPECT_EQ(args[1], "/bin/sh");
  EXPECT_EQ(args[2], "-c");
  EXPECT_NE(args[3].find("codex login"), std::string::npos);
  // The search path is an argument of the script, never part of its text.
  EXPECT_EQ(args[5], "/opt/agents/bin:/usr/bin");
  EXPECT_FALSE(fs::exists(record)) << "only the first terminal found is started";

  write_program(bin / "x-terminal-emulator", fake_terminal(tmp.path() / "x-record"));
  ASSERT_TRUE(providers_open_terminal("/x").has_value());
  EXPECT_TRUE(eventually([&] { return fs::exists(tmp.path() / "x-record"); }, 30s));
}

TEST(ProvidersOpenTerminal, RunsTheSignInInTheWindowsShell) {
  // The script the terminal runs, run here by sh itself: codex found on the given search path
  // (not this process's PATH) gets "login", then the shell named by SHELL takes over.
  TempDir tmp;
  const fs::path agents = tmp.path() / "agents";
  write_program(agents / "codex", "#!/bin/sh\necho \"codex $*\" > '" + (tmp.path() / "codex-ran").string() + "'\n");
  write_program(tmp.path() / "shell", "#!/bin/sh\necho shell > '" + (tmp.path() / "shell-ran").string() + "'\n");
  const fs::path bin = tmp.path() / "bin";
  // This terminal runs what it was given, as a real one would.
  write_program(bin / "xterm", "#!/bin/sh\nshift\nexec \"$@\"\n");
  ScopedEnv display("DISPLAY", ":77");
  ScopedEnv path("PATH", bin.string());
  ScopedEnv shell("SHELL", (tmp.path() / "shell").string());
  ASSERT_TRUE(providers_open_terminal(agents.string()).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(tmp.path() / "shell-ran"); }, 30s));
  EXPECT_EQ(read_file(tmp.path() / "codex-ran"), "codex login\n");
}

TEST(ProvidersOpenTerminal, FailsWithTheSentenceWhenNoTerminalCanOpen) {
  TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  const std::string advice = "). Open one yourself and run codex login.";
  struct Case {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    const char* terminal_text;  // a fake xterm's script, or nothing
    std::string why;
  };
  const Case cases[] = {
      {"no display", std::nullopt, std::nullopt, "#!/bin/sh\nexit 0\n", "no display"},
      {"blank display", "", std::nullopt, "#!/bin/sh\nexit 0\n", "no display"},
      {"no terminal", ":77", std::nullopt, nullptr,
       "none of x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal or xterm is installed"},
      {"terminal fails at once", std::nullopt, "wayland-9", "#!/bin/sh\nexit 1\n",
       (bin / "xterm").string() + " ended with exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin / "xterm");
    if (c.terminal_text) write_program(bin / "xterm", c.terminal_text);
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv path("PATH", bin.string());
    // A failing terminal is seen however long it takes a busy machine to start it.
    auto opened = providers_open_terminal("/usr/bin", std::chrono::seconds(20));
    ASSERT_FALSE(opened.has_value());
    EXPECT_STREQ(opened.error().code, "internal");
    EXPECT_EQ(opened.error().message, "Couldn’t open a terminal (" + c.why + advice);
  }
}

}  // namespace
}  // namespace orvanta
