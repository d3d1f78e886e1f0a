// The real executable in command-line mode: started through a link named orvanta inside a
// session's environment, it answers or hands the command to the orvanta command-line client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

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

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Starts `program` with argv[0] as given, a fixed environment and folder, and collects what it
// writes. Standard output is a pipe, or a pseudo-terminal when `terminal` is set.
Outcome run(const fs::path& program, std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, bool terminal = false) {
  Outcome r;
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  int out_read = -1, out_write = -1;
  if (terminal) {
    out_read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(out_read, 0);
    ::grantpt(out_read);
    ::unlockpt(out_read);
    out_write = ::open(::ptsname(out_read), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    out_read = out_pipe[0];
    out_write = out_pipe[1];
  }
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  posix_spawn_file_actions_adddup2(&fa, out_write, 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> ev;
  for (const auto& [k, v] : env) ev.push_back(k + "=" + v);
  std::vector<char*> evp;
  for (auto& e : ev) evp.push_back(e.data());
  evp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, av.data(), evp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_write);
  ::close(err_pipe[1]);
  ::close(devnull);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  if (rc != 0) {
    ::close(out_read);
    ::close(err_pipe[0]);
    return r;
  }

  auto deadline = std::chrono::steady_clock::now() + 60s;
  pollfd fds[2] = {{out_read, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // a pseudo-terminal ends with EIO
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  if (open_fds > 0) ::kill(pid, SIGKILL);  // hung: end the child we started
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(open_fds, 0) << "the program did not end";
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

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
    Outcome r = run(link, {link.string(), "schema", "--json", "two words", ""}, env, tmp.path / "work");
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
    Outcome r = run(link, {name, "skill", "list"}, env, tmp.path / "work");
    EXPECT_EQ(r.exit_code, 7) << name << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("argc=2\narg=[skill]\narg=[list]\n")) << r.out;
    EXPECT_NE(r.out.find("panel=\n"), std::string::npos) << r.out;
  }
}

TEST_F(CliMode, ClientBesideTheExecutableComesFirst) {
  std::ofstream(tmp.path / "bin" / "orvanta-cli") << "#!/bin/sh\necho beside \"$@\"\nexit 5\n";
  fs::permissions(tmp.path / "bin" / "orvanta-cli", fs::perms::owner_all);
  Outcome r = run(link, {link.string(), "schema"}, session_env(tmp.path / "path"), tmp.path / "work");
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(r.out, "beside schema\n");
}

TEST_F(CliMode, ALinkToItselfOnPathIsNeverTheClient) {
  fs::create_directories(tmp.path / "self");
  fs::create_symlink(exe, tmp.path / "self" / "orvanta");
  auto env = session_env(tmp.path / "self");
  env["PATH"] = (tmp.path / "self").string() + ":" + (tmp.path / "path").string();
  env["ORVANTA_FAKE_CLI_EXIT"] = "7";
  Outcome found = run(link, {link.string(), "schema"}, env, tmp.path / "work");
  EXPECT_EQ(found.exit_code, 7) << found.err;
  EXPECT_TRUE(found.out.starts_with("argc=1\narg=[schema]\n")) << found.out;

  env["PATH"] = (tmp.path / "self").string();
  Outcome alone = run(link, {link.string(), "schema"}, env, tmp.path / "work");
  EXPECT_EQ(alone.exit_code, 2) << alone.out << alone.err;
}

TEST_F(CliMode, NoClientOnATerminalPrintsTheUsageLine) {
  if (!pseudo_terminals_available()) GTEST_SKIP() << "no pseudo-terminals here";
  Outcome r = run(link, {link.string(), "schema"}, session_env(tmp.path / "empty"), tmp.path / "work", true);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: usage: \u201cschema" + kNotSession + "\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(CliMode, NoClientThroughAPipeAnswersJson) {
  Outcome r = run(link, {link.string(), "publish", "now"}, session_env(tmp.path / "empty"), tmp.path / "work");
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
    Outcome r = run(link, {link.string(), "view", "x"}, env, tmp.path / "work", terminal);
    EXPECT_EQ(r.exit_code, 8) << r.out << r.err;  // sent to the panel URL, where nothing listens
    EXPECT_EQ(r.out.find("argc="), std::string::npos) << "the client ran: " << r.out;
  }
}

TEST_F(CliMode, AClientThatCannotStartEndsWithOne) {
  std::ofstream(fake_on_path, std::ios::trunc) << "#!/nonexistent/interpreter\n";
  Outcome r = run(link, {link.string(), "schema"}, session_env(tmp.path / "path"), tmp.path / "work");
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
    Outcome r = run(link, argv, env, tmp.path / "work");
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
