// The real executable in command-line mode: started through a link named orvanta inside a
// session's environment, it answers or hands the command to the orvanta command-line client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNotSession =
    "\u201d isn't a session command, and this build of the app has no orvanta CLI. Session commands: view, ask, "
    "image, skill propose, visibility context, visibility propose, visibility ask, visibility save --kind "
    "ai_answers, session.";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvanta-climode-XXXXXX").string();
    path = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

using Outcome = orvanta::testing::ProgramRun;
using orvanta::testing::run_program;

bool pseudo_terminals_available() {
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::grantpt(fd) == 0 && ::unlockpt(fd) == 0 && ::ptsname(fd) != nullptr;
  ::close(fd);
  return ok;
}

class CliMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executable under a folder of the test's own, so what lies beside it is the test's
    // choice and the build folder is never written.
    fs::create_directories(tmp.path / "bin");
    exe = tmp.path / "bin" / "orvanta-build";
    std::error_code ec;
    fs::create_hard_link(ORVANTA_EXE, exe, ec);
    if (ec) fs::copy_file(ORVANTA_EXE, exe);
    fs::create_directories(tmp.path / "link");
    link = tmp.path / "link" / "orvanta";
    fs::create_symlink(exe, link);
    fs::create_directories(tmp.path / "work");
    fs::create_directories(tmp.path / "empty");
    fs::create_directories(tmp.path / "path");
    fake_on_path = tmp.path / "path" / "orvanta";
    fs::copy_file(fs::path(ORVANTA_TEST_FAKES) / "orvanta_cli_fake.sh", fake_on_path);
    fs::permissions(fake_on_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  }

  std::map<std::string, std::string> session_env(const fs::path& path_dir) const {
    return {{"ORVANTA_PANEL_URL", "http://127.0.0.1:9/x"},
            {"ORVANTA_AGENT_TOKEN", "token-1"},
            {"PATH", path_dir.string() + ":/usr/bin:/bin"}};
  }

  TempDir tmp;
  fs::path exe, link, fake_on_path;
};

TEST_F(CliMode, ForwardedCommandRunsTheClientAndPassesItsExitCodeOn) {
  for (int code : {0, 7, 3, 255}) {
    auto env = session_env(tmp.path / "path");
    env["ORVANTA_FAKE_CLI_EXIT"] = std::to_string(code);
    Outcome r = run_program(link, {link.string(), "schema", "--json", "two words", ""}, env, tmp.path / "work");
    EXPECT_EQ(r.exit_code, code) << r.err;
    EXPECT_EQ(r.out, "argc=4\narg=[schema]\narg=[--json]\narg=[two words]\narg=[]\ncwd=" +
                         (tmp.path / "work").string() + "\npanel=http://127.0.0.1:9/x\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliMode, BareProgramNameAndEmptyVariablesStillMeanCommandLineMode) {
  auto env = session_env(tmp.path / "path");
  env["ORVANTA_PANEL_URL"] = "";
  env["ORVANTA_AGENT_TOKEN"] = "";
  env["ORVANTA_FAKE_CLI_EXIT"] = "7";
  for (const char* name : {"orvanta", "orvanta.exe"}) {
    Outcome r = run_program(link, {name, "skill", "list"}, env, tmp.path / "work");
    EXPECT_EQ(r.exit_code, 7) << name << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("argc=2\narg=[skill]\narg=[list]\n")) << r.out;
    EXPECT_NE(r.out.find("panel=\n"), std::string::npos) << r.out;
  }
}

TEST_F(CliMode, ClientBesideTheExecutableComesFirst) {
  std::ofstream(tmp.path / "bin" / "orvanta-cli") << "#!/bin/sh\necho beside \"$@\"\nexit 5\n";
  fs::permissions(tmp.path / "bin" / "orvanta-cli", fs::perms::owner_all);
  Outcome r = run_program(link, {link.string(), "schema"}, session_env(tmp.path / "path"), tmp.path / "work");
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(r.out, "beside schema\n");
}

TEST_F(CliMode, ALinkToItselfOnPathIsNeverTheClient) {
  fs::create_directories(tmp.path / "self");
  fs::create_symlink(exe, tmp.path / "self" / "orvanta");
  auto env = session_env(tmp.path / "self");
  env["PATH"] = (tmp.path / "self").string() + ":" + (tmp.path / "path").string();
  env["ORVANTA_FAKE_CLI_EXIT"] = "7";
  Outcome found = run_program(link, {link.string(), "schema"}, env, tmp.path / "work");
  EXPECT_EQ(found.exit_code, 7) << found.err;
  EXPECT_TRUE(found.out.starts_with("argc=1\narg=[schema]\n")) << found.out;

  env["PATH"] = (tmp.path / "self").string();
  Outcome alone = run_program(link, {link.string(), "schema"}, env, tmp.path / "work");
  EXPECT_EQ(alone.exit_code, 2) << alone.out << alone.err;
}

TEST_F(CliMode, NoClientOnATerminalPrintsTheUsageLine) {
  if (!pseudo_terminals_available()) GTEST_SKIP() << "no pseudo-terminals here";
  Outcome r = run_program(link, {link.string(), "schema"}, session_env(tmp.path / "empty"), tmp.path / "work", true);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: usage: \u201cschema" + kNotSession + "\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(CliMode, NoClientThroughAPipeAnswersJson) {
  Outcome r = run_program(link, {link.string(), "publish", "now"}, session_env(tmp.path / "empty"), tmp.path / "work");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("\n"));
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"]["code"], "usage");
  EXPECT_EQ(j["error"]["message"], "\u201cpublish" + kNotSession);
  EXPECT_EQ(j["error"]["details"], nlohmann::json({{"task", "P2-F03-T03"}}));
  EXPECT_EQ(j["error"]["next_action"]["type"], "fix_input");
}

TEST_F(CliMode, SessionCommandIsAnsweredHereNotHandedOver) {
  auto env = session_env(tmp.path / "path");
  env["ORVANTA_FAKE_CLI_EXIT"] = "7";
  for (bool terminal : {false, true}) {
    if (terminal && !pseudo_terminals_available()) continue;
    Outcome r = run_program(link, {link.string(), "view", "x"}, env, tmp.path / "work", terminal);
    EXPECT_EQ(r.exit_code, 8) << r.out << r.err;  // sent to the panel URL, where nothing listens
    EXPECT_EQ(r.out.find("argc="), std::string::npos) << "the client ran: " << r.out;
  }
}

TEST_F(CliMode, AClientThatCannotStartEndsWithOne) {
  std::ofstream(fake_on_path, std::ios::trunc) << "#!/nonexistent/interpreter\n";
  Outcome r = run_program(link, {link.string(), "schema"}, session_env(tmp.path / "path"), tmp.path / "work");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("error: internal: could not run the orvanta CLI: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(r.out, "");
}

// The command line starts in every agent's call, so it must not pay for the window's toolkit:
// the loader's own record of what it loaded names none of its libraries, even with the window
// module lying beside the executable.
TEST_F(CliMode, LoadsNothingOfTheWindowsToolkit) {
  fs::create_symlink(fs::path(ORVANTA_EXE).parent_path() / "orvanta-window.so", tmp.path / "bin" / "orvanta-window.so");
  fs::create_directories(tmp.path / "ld");
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"view", "x"}}, {{"schema"}}, {{}}};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(tmp.path / "ld", ec);
    fs::create_directories(tmp.path / "ld");
    auto env = session_env(tmp.path / "path");
    env["LD_DEBUG"] = "files";
    env["LD_DEBUG_OUTPUT"] = (tmp.path / "ld" / "trace").string();
    std::vector<std::string> argv = {link.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome r = run_program(link, argv, env, tmp.path / "work");
    EXPECT_GE(r.exit_code, 0);
    std::string trace;
    for (const auto& f : fs::directory_iterator(tmp.path / "ld")) {
      std::ifstream in(f.path());
      trace.append(std::istreambuf_iterator<char>(in), {});
    }
    std::string what = c.args.empty() ? "(no arguments)" : c.args.front();
    ASSERT_NE(trace.find("libc.so"), std::string::npos) << "the loader wrote no record for " << what;
    for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "orvanta-window"})
      EXPECT_EQ(trace.find(library), std::string::npos) << what << " loaded " << library;
  }
}

}  // namespace
