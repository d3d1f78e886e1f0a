/*
 * Runs agent program detection against a folder of fake programs and checks the answer, the
 * emitted events and the list the runtime keeps. The Detect fixture links chosen fakes into a
 * temporary bin folder and passes it as the search path, so programs installed on the machine
 * can't change the outcome. The LoginShell fixture swaps in a fake login shell, whose output feeds
 * the search path, and counts its runs through a file. Standalone tests cover the shell name, the
 * choice of version line, the joining of folders and the scrubbing of variables.
 */
#include "sessions/agents/detect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/events.h"
#include "platform/search_path.h"
#include "sessions/agents/catalog.h"
#include "sessions/runtime.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The build has to define ORVANTA_TEST_FAKES as an absolute path: the fixtures make symlinks to
// it, and a relative target would be resolved from the link's own folder.
const fs::path kFakes = fs::path(ORVANTA_TEST_FAKES) / "agents";

using testing::eventually;
using testing::process_running;
using testing::ScopedEnv;
using testing::TempDir;

struct RecordingSink : EventSink {
  void emit(std::string_view name, Json payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), std::move(payload));
  }
  // Hands back a copy made under the lock and leaves the events in place, so a second call returns
  // the earlier ones again.
  std::vector<std::pair<std::string, Json>> taken() {
    std::lock_guard lock(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
};

class Detect : public ::testing::Test {
 protected:
  Detect() {
    fs::create_directories(bin());
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
  }
  fs::path bin() const { return tmp.path() / "bin"; }
  // Puts fake programs on the test's search path under their real names.
  void install(std::initializer_list<const char*> names) {
    // Each name must match both the fake's file name and the command looked up, so it is
    // "cursor-agent" here although the entry's id is "cursor". Linking the same name twice in one
    // test throws, and a misspelt name leaves a dangling link without an error.
    for (const char* n : names) fs::create_symlink(kFakes / n, bin() / n);
  }
  Result<Json> detect(std::chrono::milliseconds limit = 5s) {
    DetectOptions o;
    o.probe_limit = limit;
    o.search_path = bin().string();
    return sessions_detect(rt, std::nullopt, o);
  }
  // The pointer leads into the answer, so the answer must outlive it. An unknown id gives nullptr,
  // which callers that dereference at once rely on not happening.
  const Json* entry(const Json& answer, std::string_view id) {
    for (const auto& c : answer["clis"])
      if (c["id"] == id) return &c;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the runtime before the
  // temporary folder that holds its data.
  TempDir tmp;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<SessionRuntime> rt;
};

TEST_F(Detect, NothingInstalledListsEveryProgramNotFoundWithOneEventEach) {
  ScopedEnv shell("SHELL", "/usr/bin/fish");
  auto r = detect();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["shell"], "fish");
  const auto& clis = (*r)["clis"];
  ASSERT_EQ(clis.size(), 11u);
  const auto& catalog = agent_cli_catalog();
  // The answer must follow the catalog's order, entry for entry.
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const auto& c = clis[i];
    EXPECT_EQ(c["id"], catalog[i].id);
    EXPECT_EQ(c["found"], false);
    EXPECT_TRUE(c["path"].is_null());
    EXPECT_TRUE(c["version"].is_null());
  }
  // The whole object, keys sorted as every generic value is written.
  EXPECT_EQ(clis[0].dump(),
            R"({"cmd":"claude","found":false,"id":"claude","install":"https://docs.anthropic.com/en/docs/claude-code/)"
            R"(setup","mono":"CC","name":"Claude Code","path":null,"version":null})");
  // The index is a fixed place in the catalog, so a program added before it shifts this check. The
  // install key stays present with a null value.
  EXPECT_EQ(clis[7]["cmd"], "cursor-agent");
  EXPECT_TRUE(clis[7]["install"].is_null());

  auto events = sink->taken();
  ASSERT_EQ(events.size(), 11u);
  // The order in which events arrive is left open. Eleven events with eleven different ids mean
  // exactly one for each program.
  std::set<std::string> ids;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "session://detect");
    EXPECT_EQ(payload["total"], 11);
    ids.insert(payload["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 11u);
}

TEST_F(Detect, FoundProgramsReportTheirPathAndVersionLine) {
  install({"claude", "codex", "gemini", "opencode", "pi", "omp"});
  auto r = detect();
  ASSERT_TRUE(r) << r.error().message;

  struct Case {
    const char* id;
    std::optional<std::string> version;
  };
  // The "pi" value shows the limit: "é" takes two bytes in UTF-8, so 1 + 79 characters make 80,
  // though they fill 81 bytes. A cut by bytes would lose the last x.
  const Case cases[] = {
      {"claude", "1.0.42 (Claude Code)"},                 // plain standard output
      {"codex", "codex-cli 0.20.0"},                      // standard output blank: standard error
      {"gemini", "0.1.9"},                                // blank first line, spaces trimmed
      {"opencode", "opencode 0.3.1 (unsupported flag)"},  // failure status doesn't matter
      {"pi", "é" + std::string(79, 'x')},                 // cut to 80 characters, not bytes
      {"omp", std::nullopt},                              // only white space anywhere
  };
  for (const auto& c : cases) {
    const Json* e = entry(*r, c.id);
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_EQ((*e)["found"], true) << c.id;
    // The reported path is the link inside bin, not the fake that it points to.
    EXPECT_EQ((*e)["path"], (bin() / (*e)["cmd"].get<std::string>()).string()) << c.id;
    if (c.version)
      EXPECT_EQ((*e)["version"], *c.version) << c.id;
    else
      EXPECT_TRUE((*e)["version"].is_null()) << c.id;
  }
  EXPECT_EQ((*entry(*r, "droid"))["found"], false);

  // Each event is that program's entry plus the total.
  for (const auto& [name, payload] : sink->taken()) {
    Json without = payload;
    without.erase("total");
    // Whole objects are compared, so a key that is extra or missing on either side fails too.
    EXPECT_EQ(without, *entry(*r, payload["id"].get<std::string>()));
  }

  // The list is kept for the agent views.
  EXPECT_EQ(detected_version(rt, "claude"), "1.0.42 (Claude Code)");
  // This program was found but has no version, so an empty result here doesn't mean that it is
  // absent.
  EXPECT_EQ(detected_version(rt, "omp"), std::nullopt);
  EXPECT_EQ(detected_version(rt, "terminal"), std::nullopt);
  EXPECT_EQ(detection_list(rt).size(), 11u);
}

TEST_F(Detect, AHungProbeIsKilledWithItsChildAndTheCommandStillAnswers) {
  install({"grok", "cursor-agent", "claude"});
  // Being found depends on the path lookup alone, so a probe that runs out of time loses only the
  // version. The short limit keeps the wait for the two hanging fakes small.
  auto r = detect(500ms);
  ASSERT_TRUE(r) << r.error().message;
  for (const char* id : {"grok", "cursor"}) {
    EXPECT_EQ((*entry(*r, id))["found"], true) << id;
    EXPECT_TRUE((*entry(*r, id))["version"].is_null()) << id;
  }
  EXPECT_EQ((*entry(*r, "claude"))["version"], "1.0.42 (Claude Code)");

  std::ifstream pid_file(bin() / "cursor-agent.child.pid");
  pid_t child = 0;
  // Reading the number proves that the child was started; without it the check below would say
  // nothing. That check is repeated because a killed process can take a moment to disappear.
  ASSERT_TRUE(pid_file >> child);
  EXPECT_TRUE(eventually([&] { return !process_running(child); }));
}

TEST_F(Detect, OnlyFilesCountAndTheFirstFolderWins) {
  // A folder named like the program is passed over for a file further along the path.
  auto first = tmp.path() / "first";
  fs::create_directories(first / "claude");
  fs::create_symlink(kFakes / "claude", bin() / "claude");
  fs::create_symlink(kFakes / "codex", first / "codex");
  fs::create_symlink(kFakes / "codex", bin() / "codex");
  // The leading colons make empty entries and the last folder ends in a slash. Neither may change
  // the results: "codex" still comes from the first folder, and "claude" still compares equal to
  // the plain joined path.
  std::string path = "::" + first.string() + ":" + bin().string() + "/";
  EXPECT_EQ(platform::find_program_in_path(path, "claude"), bin() / "claude");
  EXPECT_EQ(platform::find_program_in_path(path, "codex"), first / "codex");
  EXPECT_EQ(platform::find_program_in_path(path, "droid"), std::nullopt);
  EXPECT_EQ(platform::find_program_in_path("", "claude"), std::nullopt);
}

TEST_F(Detect, EachDetectionReplacesTheKeptList) {
  install({"claude"});
  ASSERT_TRUE(detect());
  EXPECT_EQ(detected_version(rt, "claude"), "1.0.42 (Claude Code)");
  fs::remove(bin() / "claude");
  ASSERT_TRUE(detect());
  EXPECT_EQ(detected_version(rt, "claude"), std::nullopt);
  // Index 0 is "claude", the catalog's first entry. A removed program keeps its place in the list
  // and only turns to not found.
  EXPECT_FALSE(detection_list(rt)[0].found);
}

TEST(ShellName, IsTheShellsFileNameOrSh) {
  struct Case {
    std::optional<std::string> shell;
    std::string name;
  };
  // Without a usable SHELL the account's login shell counts.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_shell && *pw->pw_shell);
  const std::string account = fs::path(pw->pw_shell).filename().string();
  // A trailing slash is ignored, so "/usr/local/bin/fish/" gives "fish". An unset, blank or
  // non-UTF-8 value falls back to the account's shell, while "/" is usable but has no file name
  // and ends as "sh".
  const Case cases[] = {
      {"/bin/bash", "bash"}, {"/usr/local/bin/fish/", "fish"}, {std::nullopt, account}, {"   ", account},
      {"/", "sh"},           {"/bin/\xff\xfe", account},
  };
  TempDir tmp;
  auto rt = SessionRuntime::create(tmp.path(), std::make_shared<RecordingSink>(), nullptr);
  DetectOptions o;
  // This folder is never created, so no program is found and no probe slows the loop.
  o.search_path = (tmp.path() / "empty").string();
  for (const auto& c : cases) {
    ScopedEnv shell("SHELL", c.shell);
    auto r = sessions_detect(rt, false, o);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["shell"], c.name) << c.shell.value_or("(unset)");
  }
}

TEST(VersionPick, TakesTheFirstNonBlankLine) {
  struct Case {
    std::string out, err;
    std::optional<std::string> version;
  };
  // Standard error counts only when standard output is blank: " \t\f\r\n" is, so "  v9  \r\n" is
  // taken and trimmed to "v9". An invalid byte becomes U+FFFD instead of spoiling the line. When
  // adding cases, note that a hex escape swallows any hex digits right after it; the spaces here
  // end it.
  const Case cases[] = {
      {"1.2.3\n", "ignored\n", "1.2.3"},
      {"\n\n", "from stderr\n", "from stderr"},
      {" \t\f\r\n", "  v9  \r\n", "v9"},
      {"\v\n", "err\n", std::nullopt},          // a vertical tab isn't blank for this choice; trimmed away after
      {"\xC2\xA0 v1\xE2\x80\x83\n", "", "v1"},  // Unicode spaces are trimmed
      {"bad \xff byte\n", "", "bad \xEF\xBF\xBD byte"},
      {"", "", std::nullopt},
      {"last line without break", "", "last line without break"},
      {std::string(90, 'a') + "\n", "", std::string(80, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_version_pick(c.out, c.err), c.version) << c.out;
}

TEST(SearchPath, JoinsTheLoginPathWithTheWellKnownFolders) {
  EXPECT_EQ(platform::search_path_join("/usr/bin:/bin", "/home/p"),
            "/usr/bin:/bin:/home/p/.local/bin:/home/p/.bun/bin:/home/p/.cargo/bin:/home/p/.deno/bin:"
            "/home/p/.volta/bin:/home/p/.npm-global/bin:/home/p/.local/share/pnpm:"
            "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin");
  // Each entry once, in its first place; no empty entries.
  auto joined = platform::search_path_join("/usr/local/bin::/bin:/home/p/.cargo/bin:/bin", "/home/p");
  // The empty entry and the second "/bin" drop out, so the first added folder follows ".cargo/bin"
  // directly, and that one isn't added again.
  EXPECT_TRUE(joined.starts_with("/usr/local/bin:/bin:/home/p/.cargo/bin:/home/p/.local/bin:")) << joined;
  EXPECT_EQ(joined.find("::"), std::string::npos);
  // "/usr/local/bin" is normally added last, but here it already stands first.
  EXPECT_FALSE(joined.ends_with("/usr/local/bin"));
  // Without HOME the folders hang off the root.
  EXPECT_TRUE(platform::search_path_join("", "").starts_with("/.local/bin:/.bun/bin:")) << joined;
}

TEST(SearchPath, ScrubsTheVariablesOfAgentToolsAndPackageRunners) {
  for (const char* n : {"CLAUDECODE", "CODEX_SANDBOX", "npm_execpath", "ORCA_X", "npm_config_cache",
                        "npm_lifecycle_event", "npm_package_name", "INIT_CWD"})
    EXPECT_TRUE(platform::agent_env_scrubbed(n)) << n;
  // Case matters, and a prefix counts only with its underscore: "npm_config_cache" is scrubbed but
  // "npm_config" isn't, and "ORCA_X" is but "ORCA" isn't.
  for (const char* n : {"PATH", "HOME", "claudecode", "NPM_EXECPATH", "ORCA", "npm_config"})
    EXPECT_FALSE(platform::agent_env_scrubbed(n)) << n;
}

class LoginShell : public ::testing::Test {
 protected:
  LoginShell() {
    fs::create_directories(tmp.path() / "home");
    fs::create_symlink(kFakes / "login-shell", shell());
    fs::create_symlink(kFakes / "login-shell-hangs", tmp.path() / "hangs");
  }
  fs::path shell() const { return tmp.path() / "login-shell"; }
  // Counts one line for each run of the fake shell. A missing file gives 0, since the first read
  // fails.
  int calls() const {
    std::ifstream in(tmp.path() / "login-shell.calls");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  TempDir tmp;
};

TEST_F(LoginShell, ReadsThePathBetweenTheMarkersWithoutTheScrubbedVariables) {
  ScopedEnv claude("CLAUDECODE", "1");
  auto path = platform::login_shell_path(shell().string(), 5s);
  // The login path comes back as the shell gave it, with its empty entry; only joining removes
  // that.
  EXPECT_EQ(path, "/opt/login-clean/bin:/usr/local/bin::/usr/bin:/bin");
}

TEST_F(LoginShell, GivesNothingForAShellThatHangsOrIsMissing) {
  EXPECT_EQ(platform::login_shell_path((tmp.path() / "hangs").string(), 300ms), std::nullopt);
  EXPECT_EQ(platform::login_shell_path((tmp.path() / "missing").string(), 5s), std::nullopt);
  // This program does start, but it prints no markers and exits with a failure.
  EXPECT_EQ(platform::login_shell_path("/bin/false", 5s), std::nullopt);
}

TEST_F(LoginShell, TheSearchPathIsProbedOnceAndAgainOnRefresh) {
  ScopedEnv shell_var("SHELL", shell().string());
  ScopedEnv home("HOME", (tmp.path() / "home").string());
  auto rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<RecordingSink>(), nullptr);
  auto home_dir = (tmp.path() / "home").string();
  // The empty entry of the login path is gone, and "/usr/local/bin" is missing from the end
  // because the login path already has it.
  auto expected = "/opt/login-clean/bin:/usr/local/bin:/usr/bin:/bin:" + home_dir + "/.local/bin:" + home_dir +
                  "/.bun/bin:" + home_dir + "/.cargo/bin:" + home_dir + "/.deno/bin:" + home_dir +
                  "/.volta/bin:" + home_dir + "/.npm-global/bin:" + home_dir +
                  "/.local/share/pnpm:/home/linuxbrew/.linuxbrew/bin";
  EXPECT_EQ(agent_search_path(rt, false), expected);
  EXPECT_EQ(agent_search_path(rt, false), expected);
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(agent_search_path(rt, true), expected);
  EXPECT_EQ(calls(), 2);
  // Detection probes again only when asked to.
  ASSERT_TRUE(sessions_detect(rt, std::nullopt, DetectOptions{1s, std::nullopt}));
  EXPECT_EQ(calls(), 2);
  ASSERT_TRUE(sessions_detect(rt, true, DetectOptions{1s, std::nullopt}));
  EXPECT_EQ(calls(), 3);
  // Each runtime keeps its own.
  auto other = SessionRuntime::create(tmp.path() / "data2", std::make_shared<RecordingSink>(), nullptr);
  agent_search_path(other, false);
  EXPECT_EQ(calls(), 4);
}

TEST_F(LoginShell, WithoutALoginPathTheProcessPathIsUsed) {
  ScopedEnv shell_var("SHELL", (tmp.path() / "missing").string());
  ScopedEnv path("PATH", "/only/this:/bin");
  ScopedEnv home("HOME", std::nullopt);
  // With no login path, PATH comes first, and the unset HOME puts the added folders directly under
  // the root.
  EXPECT_TRUE(platform::search_path_compute(5s).starts_with("/only/this:/bin:/.local/bin:"));
}

}  // namespace
}  // namespace orvanta
