// Real git repositories in temporary folders for the site-folder tests: a HOME of the test's own
// (no person's configuration leaks in, none is written), an identity set per repository, and
// hooks that leave a marker file when git runs them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/process_env.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

// Writes the bytes whole, its folders made first.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class GitFixture : public ::testing::Test {
 protected:
  GitFixture()
      : home_env_("HOME", (tmp.path() / "home").string()),
        xdg_env_("XDG_CONFIG_HOME", (tmp.path() / "home" / ".config").string()),
        nosystem_env_("GIT_CONFIG_NOSYSTEM", std::string("1")),
        global_env_("GIT_CONFIG_GLOBAL", (tmp.path() / "home" / ".gitconfig").string()) {
    std::filesystem::create_directories(tmp.path() / "home");
  }

  // Runs git with the arguments in `dir`; fails the test when it doesn't exit 0. Answers stdout.
  std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = {
        {"PATH", ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", (tmp.path() / "home").string()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_CONFIG_GLOBAL", (tmp.path() / "home" / ".gitconfig").string()},
    };
    auto r = run_program("/usr/bin/git", argv, env, tmp.path());
    EXPECT_EQ(r.exit_code, 0) << "git " << args.front() << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  static void write(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }

  // A repository with one commit holding `files`, and an identity of its own.
  std::filesystem::path repo(const std::string& name, const std::map<std::string, std::string>& files,
                             bool identity = true) {
    auto dir = tmp.path() / name;
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    if (identity) {
      git(dir, {"config", "user.name", "Site Owner"});
      git(dir, {"config", "user.email", "owner@example.com"});
    }
    for (const auto& [path, bytes] : files) write(dir / path, bytes);
    if (!files.empty()) {
      git(dir, {"add", "-A"});
      git(dir, {"-c", "user.name=Setup", "-c", "user.email=setup@example.com", "commit", "-q", "-m", "start"});
    }
    return dir;
  }

  // Every hook git knows of, each writing its name into `markers` when run.
  void install_marker_hooks(const std::filesystem::path& hooks_dir) {
    std::filesystem::create_directories(hooks_dir);
    for (const char* hook : {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-checkout",
                             "reference-transaction", "pre-auto-gc", "post-index-change", "post-rewrite"}) {
      auto p = hooks_dir / hook;
      write(p, "#!/bin/sh\necho " + std::string(hook) + " >> '" + markers().string() + "'\nexit 0\n");
      ::chmod(p.c_str(), 0755);
    }
  }
  std::filesystem::path markers() const { return tmp.path() / "hook-markers"; }

  TempDir tmp;

 private:
  ScopedEnv home_env_;
  ScopedEnv xdg_env_;
  ScopedEnv nosystem_env_;
  ScopedEnv global_env_;
};

}  // namespace orvanta::testing
