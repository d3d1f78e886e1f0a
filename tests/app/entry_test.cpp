/*
 * Checks when the program should act as the session command line, and the file stem that decision
 * rests on. Most cases pass a fake environment and a program name, so neither the real variables
 * nor the real program matter; the last test uses the process's own. The expected rule is that
 * both variables are defined, the stem is exactly "orvanta", and a name given with a folder is a
 * symbolic link.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// The environment as the process would see it: only whether a name is there counts.
struct FakeEnv {
  std::map<std::string, std::string> vars;
  // The returned function keeps a pointer to this object, so the FakeEnv must outlive it. Here
  // each environment is a local that lasts for the whole test.
  std::function<bool(const char*)> lookup() const {
    return [this](const char* n) { return vars.count(n) > 0; };
  }
};

FakeEnv session_env() {
  return FakeEnv{{{"ORVANTA_PANEL_URL", "http://127.0.0.1:4000"}, {"ORVANTA_AGENT_TOKEN", "t"}}};
}

// Only the last extension goes, so "orvanta.tar.gz" gives "orvanta.tar". A leading dot starts no
// extension, "." and ".." stay whole, and a path ending in a slash has an empty stem.
TEST(FileStem, LastComponentWithoutItsLastExtension) {
  struct Case {
    std::string path, stem;
  } cases[] = {
      {"orvanta", "orvanta"},
      {"orvanta.exe", "orvanta"},
      {"/usr/bin/orvanta", "orvanta"},
      {"./bin/orvanta.exe", "orvanta"},
      {"orvanta.old.exe", "orvanta.old"},
      {"orvanta.tar.gz", "orvanta.tar"},
      {"..", ".."},
      {"a/..", ".."},
      {".", "."},
      {".hidden", ".hidden"},
      {"dir/.hidden", ".hidden"},
      {".hidden.txt", ".hidden"},
      {"name.", "name"},
      {"", ""},
      {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
}

// A name without a folder is judged by its stem alone, with no look at the disk. The match is
// exact and case counts: "orvanta.old.exe" has the stem "orvanta.old" and is refused, while
// "orvanta.old" is accepted.
TEST(SessionCliRequested, BareNames) {
  FakeEnv env = session_env();
  struct Case {
    std::string name;
    bool cli;
  } cases[] = {
      {"orvanta", true},
      {"orvanta.exe", true},
      {"orvanta.old", true},  // stem "orvanta": the last
                              // extension goes
      {"Orvanta", false},
      {"Orvanta.exe", false},
      {"ORVANTA", false},
      {"orvanta-cli", false},
      {"orvanta-cli.exe", false},
      {"orvanta.old.exe", false},
      {".orvanta", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(session_cli_requested(env.lookup(), c.name), c.cli) << c.name;
  // No program name at all also means no command line.
  EXPECT_FALSE(session_cli_requested(env.lookup(), std::nullopt));
}

TEST(SessionCliRequested, BothVariablesMustBeDefinedEmptyCounts) {
  FakeEnv both = session_env();
  FakeEnv only_url{{{"ORVANTA_PANEL_URL", "http://127.0.0.1:4000"}}};
  FakeEnv only_token{{{"ORVANTA_AGENT_TOKEN", "t"}}};
  FakeEnv empty_values{{{"ORVANTA_PANEL_URL", ""}, {"ORVANTA_AGENT_TOKEN", ""}}};
  FakeEnv none;
  EXPECT_TRUE(session_cli_requested(both.lookup(), "orvanta"));
  EXPECT_TRUE(session_cli_requested(empty_values.lookup(), "orvanta"));
  // One variable alone is as good as none, with or without the extension.
  for (const FakeEnv* e : {&only_url, &only_token, &none}) {
    EXPECT_FALSE(session_cli_requested(e->lookup(), "orvanta"));
    EXPECT_FALSE(session_cli_requested(e->lookup(), "orvanta.exe"));
  }
}

TEST(SessionCliRequested, PathsMustNameASymbolicLink) {
  TempDir tmp;
  FakeEnv env = session_env();
  // The target has a different name on purpose: the links below are accepted only if the link's
  // own name is compared, not that of the file it leads to.
  fs::path real = tmp.path() / "real-binary";
  std::ofstream(real) << "#!/bin/sh\n";
  fs::create_directories(tmp.path() / "links");
  fs::create_symlink(real, tmp.path() / "links" / "orvanta");
  fs::create_symlink(real, tmp.path() / "links" / "orvanta.exe");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "links" / "dangling");
  fs::create_directories(tmp.path() / "dangle");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangle" / "orvanta");
  fs::create_directories(tmp.path() / "files");
  std::ofstream(tmp.path() / "files" / "orvanta") << "x";
  std::ofstream(tmp.path() / "files" / "orvanta.exe") << "x";
  fs::create_directories(tmp.path() / "only-exe");
  std::ofstream(tmp.path() / "only-exe" / "orvanta.exe") << "x";
  fs::create_directories(tmp.path() / "folder" / "orvanta");
  // Stands beside the link `orvanta`, so the two names need a file system that tells case apart.
  fs::create_symlink(real, tmp.path() / "links" / "Orvanta");

  struct Case {
    fs::path name;
    bool cli;
  } cases[] = {
      {tmp.path() / "links" / "orvanta", true},
      {tmp.path() / "links" / "orvanta.exe", true},
      {tmp.path() / "dangle" / "orvanta", true},  // the link itself is what counts
      {tmp.path() / "files" / "orvanta", false},  // a regular file by path
      {tmp.path() / "files" / "orvanta.exe", false},
      {tmp.path() / "only-exe" / "orvanta", false},  // without the extension: names nothing
      {tmp.path() / "missing" / "orvanta", false},
      {tmp.path() / "folder" / "orvanta", false},  // a folder is no link
      {tmp.path() / "links" / "Orvanta", false},   // a link, but the stem's case differs
  };
  for (const auto& c : cases) EXPECT_EQ(session_cli_requested(env.lookup(), c.name.string()), c.cli) << c.name;

  // The same links with only one variable defined: desktop.
  FakeEnv only_url{{{"ORVANTA_PANEL_URL", "u"}}};
  // This path is accepted above with both variables, so here only the missing token can cause the
  // refusal.
  EXPECT_FALSE(session_cli_requested(only_url.lookup(), (tmp.path() / "links" / "orvanta").string()));
}

TEST(SessionCliRequested, TheTestProgramItselfIsNeverTheCommandLine) {
  // The real lookups: this process's program name is the test binary, whatever the variables.
  ::setenv("ORVANTA_PANEL_URL", "http://127.0.0.1:1", 1);
  ::setenv("ORVANTA_AGENT_TOKEN", "", 1);
  // With both variables defined, the token even as an empty text, only the program name can give
  // false. EXPECT lets the test go on after a failure, so the variables are still removed for the
  // tests that follow.
  EXPECT_FALSE(session_cli_requested());
  ::unsetenv("ORVANTA_PANEL_URL");
  ::unsetenv("ORVANTA_AGENT_TOKEN");
}

}  // namespace
}  // namespace orvanta
