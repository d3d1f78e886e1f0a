// The in-session command line as agents run it: the real executable through a link named
// orvanta with the session's variables set. Local errors and exit codes, the hand-over to the
// client by exec, progress lines on the real standard error, and a whole session: a running
// orvanta's loopback server answering `orvanta session` and `orvanta view` from its agent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "sessions/cli/cli.h"
#include "sessions/cli_panel_server.h"
#include "support/process_env.h"
#include "support/raw_http.h"
#include "support/run_program.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CannedPanel;
using testing::TempDir;

using Ran = testing::ProgramRun;
using testing::run_program;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  if (executable) fs::permissions(p, fs::perms::owner_all);
}

// The executable in a folder of the test's own (so what lies beside it is the test's choice)
// and the link `bin/orvanta` to it, as start-up installs it.
class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = tmp.path() / "app" / "orvanta-build";
    fs::create_directories(exe.parent_path());
    std::error_code ec;
    fs::create_hard_link(ORVANTA_EXE, exe, ec);
    if (ec) fs::copy_file(ORVANTA_EXE, exe);
    link = tmp.path() / "bin" / "orvanta";
    fs::create_directories(link.parent_path());
    fs::create_symlink(exe, link);
    work = tmp.path() / "session";
    fs::create_directories(work);
  }
  std::map<std::string, std::string> env(const std::string& url) const {
    return {{"ORVANTA_PANEL_URL", url}, {"ORVANTA_AGENT_TOKEN", "tok-7"}, {"PATH", "/usr/bin:/bin"}};
  }
  Ran cli(std::vector<std::string> args, const std::map<std::string, std::string>& e, bool terminal = false) {
    args.insert(args.begin(), link.string());
    return run_program(link, std::move(args), e, work, terminal, "");
  }

  TempDir tmp;
  fs::path exe, link, work;
};

TEST_F(CliProcess, LocalErrorsAndHelpSendNothing) {
  CannedPanel panel([](std::size_t, const std::string&) { return CannedPanel::ok(nullptr); });
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // on a terminal
  } cases[] = {
      {{"view", "--title"}, 2, "error: usage: --title needs a value\n"},
      {{"view", "page.html", "--count", "2"}, 2, "error: usage: --count is only for `orvanta image generate`.\n"},
      {{"image", "generate", "--prompt", "x", "--count", "abc"}, 2, "error: usage: --count is a number from 1 to 8.\n"},
      {{"image", "generate"}, 2, "error: usage: Give the prompt with --prompt \"\u2026\" or --prompt-file <file>.\n"},
      {{"ask", "nothing.json"}, 2, "error: usage: nothing.json: No such file or directory\n"},
      {{"session", "extra"},
       2,
       "error: usage: usage: see `orvanta help` (got \u201csession\u201d with the wrong arguments)\n"},
      {{"visibility", "save", "--kind", "ai_answers", "--audit=x"},
       2,
       "error: usage: --audit isn't for an AI answers check: the app saves the ask it kept, keyed and dated by that "
       "ask. Give --answers <folder>/answers.json and --next-steps <file>.\n"},
      {{"help"}, 0, ""},
      {{}, 0, ""},
  };
  const bool pty = [] {
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }();
  for (const auto& c : cases) {
    Ran piped = cli(c.args, env(panel.url()));
    EXPECT_EQ(piped.exit_code, c.exit) << ::testing::PrintToString(c.args) << piped.err;
    EXPECT_EQ(piped.err, "");
    auto j = Json::parse(piped.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << piped.out;
    EXPECT_EQ(j["ok"], c.exit == 0);
    if (!pty) continue;
    Ran text = cli(c.args, env(panel.url()), true);
    EXPECT_EQ(text.exit_code, c.exit);
    EXPECT_EQ(text.err, c.err) << ::testing::PrintToString(c.args);
    if (c.exit == 0) {
      // The terminal turns line feeds into CR LF; the help text itself has none of its own.
      std::string out = text.out;
      for (auto at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at)) out.erase(at, 1);
      EXPECT_EQ(out, std::string(kCliHelp) + "\n");
    }
  }
  EXPECT_EQ(panel.connections(), 0u);
}

TEST_F(CliProcess, AnswersOfTheDesktopAndTheirExitCodes) {
  struct Case {
    std::string raw;
    int exit;
    std::string out;
  } cases[] = {
      {CannedPanel::json_answer(404, {{"ok", false}, {"error", {{"code", "not_found"}, {"message", "x"}}}}), 4,
       "{\"error\":{\"code\":\"not_found\",\"message\":\"x\",\"status\":404},\"ok\":false}\n"},
      {CannedPanel::json_answer(409, {{"ok", false}, {"error", {{"code", "odd"}}}}), 5,
       "{\"error\":{\"code\":\"odd\",\"status\":409},\"ok\":false}\n"},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<html>bad gateway</html>", 1,
       "{\"error\":{\"code\":\"internal\",\"details\":null,\"message\":\"The orvanta app answered with HTTP 502.\","
       "\"next_action\":{\"type\":\"none\"},\"retry_after_seconds\":null,\"retryable\":false,\"status\":null},"
       "\"ok\":false}\n"},
      {CannedPanel::ok({{"message", "Showing it."}}), 0, "{\"data\":{\"message\":\"Showing it.\"},\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    CannedPanel panel([&](std::size_t, const std::string&) { return c.raw; });
    Ran r = cli({"view", "views/a.html"}, env(panel.url("/")));
    EXPECT_EQ(r.exit_code, c.exit) << c.raw;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(panel.bodies().size(), 1u);
    EXPECT_EQ(panel.bodies()[0]["file"], (work / "views" / "a.html").string());
    EXPECT_NE(panel.requests()[0].find("\r\nAuthorization: Bearer tok-7\r\n"), std::string::npos);
  }

  // A panel URL that isn't the loopback address is never contacted.
  Ran far = cli({"session"}, env("http://localhost:1/"));
  EXPECT_EQ(far.exit_code, 8);
  EXPECT_NE(far.out.find("Can't reach the orvanta app (bad panel URL). Is the session still open?"), std::string::npos)
      << far.out;
}

TEST_F(CliProcess, ProgressLinesGoToStandardErrorWhileWaiting) {
  CannedPanel panel([](std::size_t n, const std::string&) {
    if (n == 0) return CannedPanel::ok({{"view", {{"id", "v1"}, {"title", "Hero"}}}, {"message", "Making 2."}});
    return CannedPanel::ok(
        {{"job", {{"state", "done"}, {"count", 2}, {"files", {"work/images/a.png", "work/images/b.png"}}}}});
  });
  Ran r = cli({"image", "generate", "--prompt", "a shoe", "--count", "2"}, env(panel.url()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Making 2.\n1 of 2 ready · work/images/a.png\n2 of 2 ready · work/images/b.png\n");
  auto j = Json::parse(r.out, nullptr, false);
  EXPECT_EQ(j["ok"], true) << r.out;
  EXPECT_EQ(j["data"]["view"]["id"], "v1");
  ASSERT_EQ(panel.bodies().size(), 2u);
  EXPECT_EQ(panel.bodies()[0], (Json{{"cmd", "image_generate"},
                                     {"prompt", "a shoe"},
                                     {"count", 2},
                                     {"shape", nullptr},
                                     {"name", nullptr},
                                     {"title", nullptr}}));
  EXPECT_EQ(panel.bodies()[1], (Json{{"cmd", "image_status"}, {"view", "v1"}}));
}

TEST_F(CliProcess, ForwardedCommandsBecomeTheClientWithEverythingKept) {
  // The client beside the executable: it reports how it was started and reads its input.
  write_file(
      exe.parent_path() / "orvanta-cli",
      "#!/bin/sh\n"
      "printf 'pid=%s\\n' \"$$\"\n"
      "for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done\n"
      "printf 'cwd=%s\\n' \"$(pwd)\"\n"
      "printf 'api=%s profile=%s token=%s\\n' \"$ORVANTA_API_URL\" \"$ORVANTA_PROFILE\" \"$ORVANTA_AGENT_TOKEN\"\n"
      "read line; printf 'stdin=%s\\n' \"$line\"\n"
      "echo to-stderr >&2\n"
      "exit \"${CODE:-0}\"\n",
      true);
  for (int code : {0, 3, 42}) {
    auto e = env("http://127.0.0.1:9/");
    e["ORVANTA_API_URL"] = "http://127.0.0.1:8780";
    e["ORVANTA_PROFILE"] = "session-s1";
    e["CODE"] = std::to_string(code);
    Ran r = run_program(link, {link.string(), "--profile", "p", "schema", "--json", "two words", ""}, e, work, false,
                        "typed\n");
    EXPECT_EQ(r.exit_code, code) << r.err;
    EXPECT_EQ(r.err, "to-stderr\n");
    // One process all along: exec keeps the process id the command line was started with.
    auto pid_line = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(pid_line, "pid=" + std::to_string(r.pid)) << r.out;
    EXPECT_EQ(r.out.substr(pid_line.size() + 1),
              "arg=[--profile]\narg=[p]\narg=[schema]\narg=[--json]\narg=[two words]\narg=[]\ncwd=" + work.string() +
                  "\napi=http://127.0.0.1:8780 profile=session-s1 token=tok-7\nstdin=typed\n");
  }
}

const Json kProject = {{"id", "p1"}, {"name", "Acme"}, {"description", "Shoes"}};

// A real orvanta with a session and a fake Codex running in it: the command line is run with
// that agent's own environment, from the session folder, as the agent would run it.
TEST(CliInSession, SessionAndViewAnsweredByTheSessionsServer) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path log = tmp.path() / "agents.log";
  fs::create_directories(home / ".local" / "bin");
  fs::create_symlink(fs::path(ORVANTA_TEST_FAKES) / "agents" / "codex", home / ".local" / "bin" / "codex");
  fs::create_directories(tmp.path() / "shell");
  fs::create_symlink(fs::path(ORVANTA_TEST_FAKES) / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");
  testing::OrvantaProcess app(tmp.path() / "data", ORVANTA_EXE, {"--browser"},
                              {{"HOME", home.string()},
                               {"SHELL", (tmp.path() / "shell" / "login-shell").string()},
                               {"FAKE_AGENT_LOG", log.string()}});
  ASSERT_TRUE(app.ready()) << app.stdout_line() << app.stderr_text();
  auto ok = [&](const std::string& cmd, const Json& args) { return testing::ipc_ok(app, cmd, args); };
  Json session = ok("session_create",
                    {{"userId", "u1"}, {"project", kProject}, {"name", "Launch"}, {"apiUrl", "http://127.0.0.1:8780"}});
  ASSERT_TRUE(session.is_object() && session["id"].is_string()) << session.dump();
  const std::string sid = session["id"];
  const fs::path dir = session["dir"].get<std::string>();
  Json agent = ok("agent_start", {{"sessionId", sid}, {"req", {{"kind", "codex"}}}});
  ASSERT_TRUE(agent["id"].is_string()) << agent.dump();
  const std::string aid = agent["id"];

  // The agent's environment, from the fake's start record.
  std::map<std::string, std::string> agent_env;
  ASSERT_TRUE(testing::eventually([&] {
    std::istringstream in(read_file(log));
    std::string line;
    std::map<std::string, std::string> seen;
    bool ended = false;
    while (std::getline(in, line)) {
      if (line.starts_with("env=")) {
        auto eq = line.find('=', 4);
        if (eq != std::string::npos) seen[line.substr(4, eq - 4)] = line.substr(eq + 1);
      }
      if (line.starts_with("=== end ")) ended = true;
    }
    if (ended) agent_env = seen;
    return ended;
  })) << read_file(log);
  ASSERT_EQ(agent_env["ORVANTA_AGENT_ID"], aid);
  ASSERT_TRUE(agent_env["ORVANTA_PANEL_URL"].starts_with("http://127.0.0.1:")) << agent_env["ORVANTA_PANEL_URL"];

  // The command line as start-up installed it: first on the agent's PATH.
  const fs::path installed = tmp.path() / "data" / "com.orvanta.app" / "bin" / "orvanta";
  ASSERT_TRUE(fs::is_symlink(installed));
  ASSERT_TRUE(agent_env["PATH"].starts_with(installed.parent_path().string() + ":")) << agent_env["PATH"];
  auto orvanta = [&](std::vector<std::string> args, const std::map<std::string, std::string>& e) {
    args.insert(args.begin(), "orvanta");  // by bare name, as a shell runs it from PATH
    return run_program(installed, std::move(args), e, dir, false, "");
  };

  Ran first = orvanta({"session"}, agent_env);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  Json data = Json::parse(first.out, nullptr, false)["data"];
  EXPECT_EQ(data["session"], (Json{{"id", sid}, {"name", "Launch"}, {"dir", dir.string()}}));
  EXPECT_EQ(data["agent"], (Json{{"id", aid}, {"name", "Codex"}, {"kind", "codex"}}));
  EXPECT_EQ(data["project"], (Json{{"id", "p1"}, {"name", "Acme"}}));
  EXPECT_EQ(data["views"], Json::array());

  write_file(dir / "views" / "plan.html", "<!doctype html><h1>Plan</h1>");
  Ran shown = orvanta({"view", "views/plan.html", "--title", "Launch plan"}, agent_env);
  ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;
  Json view = Json::parse(shown.out, nullptr, false)["data"];
  EXPECT_EQ(view["view"]["name"], "plan");
  EXPECT_EQ(view["view"]["file"], "views/plan.html");
  EXPECT_EQ(view["message"], "Showing “Launch plan” in the orvanta panel (view plan).");

  Ran again = orvanta({"session", "--json"}, agent_env);
  Json views = Json::parse(again.out, nullptr, false)["data"]["views"];
  EXPECT_EQ(views, (Json{{{"name", "plan"},
                          {"title", "Launch plan"},
                          {"kind", "page"},
                          {"file", "views/plan.html"},
                          {"author", aid}}}));

  // The desktop's own refusals keep their codes and pick the exit code.
  Ran missing = orvanta({"view", "views/none.html"}, agent_env);
  EXPECT_EQ(missing.exit_code, 4) << missing.out;
  EXPECT_EQ(Json::parse(missing.out, nullptr, false)["error"]["code"], "not_found") << missing.out;
  auto stranger = agent_env;
  stranger["ORVANTA_AGENT_TOKEN"] = std::string(48, 'f');
  Ran refused = orvanta({"session"}, stranger);
  EXPECT_EQ(refused.exit_code, 3) << refused.out;
  EXPECT_EQ(Json::parse(refused.out, nullptr, false)["error"]["code"], "authentication_required");

  ok("agent_stop", {{"sessionId", sid}, {"agentId", aid}});
  app.terminate();
}

}  // namespace
}  // namespace orvanta
