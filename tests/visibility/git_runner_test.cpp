/*
 * Checks how a site folder is examined and how git is run in it, with real repositories in
 * temporary folders and with fake git scripts put on PATH. folder_git_state reports its findings
 * as plain fields, git_error among them, while site_folder_inspect answers with a state or with an
 * error worded for the user. git_capture gives one cleaned text, git_run the exit code and raw
 * output. PATH and the GIT_ variables belong to the whole process, so tests change them through
 * ScopedEnv, which limits a change to its scope.
 */
#include "visibility/git_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "git_fixture.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using testing::ScopedEnv;

class GitRunner : public GitFixture {
 protected:
  // A PATH holding only a `git` of the test's making.
  fs::path fake_git(const std::string& script) {
    // Every call writes the same file, so a second fake in one test replaces the first. With just
    // this folder on PATH, a script has to use shell built-ins or full paths such as /bin/sleep.
    auto bin = tmp.path() / "fake-bin";
    write(bin / "git", "#!/bin/sh\n" + script);
    ::chmod((bin / "git").c_str(), 0755);
    return bin;
  }
};

TEST_F(GitRunner, InspectRefusesWhatIsNotAFullPath) {
  for (const char* p : {"", "   ", "site", "C:site", "./site"}) {
    auto got = site_folder_inspect(p);
    ASSERT_FALSE(got) << p;
    EXPECT_STREQ(got.error().code, "invalid");
    EXPECT_EQ(got.error().message, "Choose the folder with its full path.");
  }
}

TEST_F(GitRunner, FoldersWithoutARepositoryNeverNeedGit) {
  write(tmp.path() / "file.html", "x");
  fs::create_directories(tmp.path() / "plain");
  // No git anywhere: a plain folder must not need it.
  ScopedEnv path("PATH", (tmp.path() / "empty-bin").string());
  // A file can't serve as the site folder, so it is reported just like a path that doesn't exist,
  // and without an error.
  for (auto p : {tmp.path() / "missing", tmp.path() / "file.html"}) {
    auto got = site_folder_inspect(p.string());
    ASSERT_TRUE(got) << p;
    EXPECT_EQ(folder_state_to_json(*got).dump(), R"({"exists":false,"git":false,"branch":null,"head":null})");
  }
  auto plain = site_folder_inspect((tmp.path() / "plain").string());
  ASSERT_TRUE(plain);
  EXPECT_EQ(folder_state_to_json(*plain).dump(), R"({"exists":true,"git":false,"branch":null,"head":null})");
}

TEST_F(GitRunner, RepositoryStates) {
  auto site = repo("site", {{"index.html", "x"}});
  std::string head = git(site, {"rev-parse", "HEAD"});

  auto top = site_folder_inspect(site.string());
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->git);
  EXPECT_EQ(top->branch, "main");
  EXPECT_EQ(top->head, head);

  auto empty = repo("empty", {});
  // Without a commit HEAD has nothing to resolve to, but the branch it points at can still be
  // read, so branch is trunk and head is null.
  git(empty, {"symbolic-ref", "HEAD", "refs/heads/trunk"});
  auto unborn = site_folder_inspect(empty.string());
  ASSERT_TRUE(unborn);
  EXPECT_EQ(folder_state_to_json(*unborn).dump(), R"({"exists":true,"git":true,"branch":"trunk","head":null})");

  git(site, {"checkout", "-q", "--detach"});
  auto detached = folder_git_state(site);
  // With no branch checked out the name reads "HEAD", not null as it does for a folder without a
  // repository.
  EXPECT_EQ(detached.branch, "HEAD");
  EXPECT_EQ(detached.head, head);

  // A repository of its own inside another one's folder is its own top.
  auto nested = repo("site/nested", {{"a.html", "a"}});
  auto inner = site_folder_inspect(nested.string());
  ASSERT_TRUE(inner);
  EXPECT_TRUE(inner->git);
}

TEST_F(GitRunner, SubfolderOfARepositoryIsNotItsTop) {
  auto site = repo("site", {{"pages/a.html", "a"}});
  auto state = folder_git_state(site / "pages");
  EXPECT_TRUE(state.exists);
  EXPECT_FALSE(state.git);
  EXPECT_EQ(state.git_error, std::string(kNotTopError));
  // Git reports its top folder with symbolic links resolved, so the expected path is made
  // canonical as well; a temporary folder can lie behind a link.
  EXPECT_EQ(state.git_top, fs::canonical(site).string());

  auto got = site_folder_inspect((site / "pages").string());
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "git_not_top");
  EXPECT_EQ(got.error().message, "This folder is inside a larger git repository (" + fs::canonical(site).string() +
                                     "), so orvanta won’t write into it. Choose the repository’s top folder, the one "
                                     "that holds .git, and accepted changes go on a new branch there.");
  EXPECT_EQ(got.error().details->dump(), Json({{"top", fs::canonical(site).string()}}).dump());
  // An unknown top drops the bracketed path from the sentence but keeps the key in the details as
  // null. The second argument goes on the end.
  auto unknown = git_not_top_error(std::nullopt, " Nothing was written.");
  EXPECT_EQ(unknown.message,
            "This folder is inside a larger git repository, so orvanta won’t write into it. Choose the repository’s "
            "top folder, the one that holds .git, and accepted changes go on a new branch there. Nothing was written.");
  EXPECT_EQ(unknown.details->dump(), R"({"top":null})");
}

TEST_F(GitRunner, DamagedRepositoryGivesGitsOwnText) {
  auto site = tmp.path() / "site";
  // A .git file can point to a repository kept elsewhere. This one points nowhere, so git itself
  // runs but fails.
  write(site / ".git", "gitdir: /nowhere/at/all\n");
  auto state = folder_git_state(site);
  EXPECT_FALSE(state.git);
  ASSERT_TRUE(state.git_error);
  EXPECT_NE(state.git_error->find("/nowhere/at/all"), std::string::npos) << *state.git_error;

  auto got = site_folder_inspect(site.string());
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "git_error");
  EXPECT_EQ(got.error().message, "Git couldn’t read this folder’s repository (" + *state.git_error +
                                     "). Fix the repository or choose another folder.");
  EXPECT_EQ(got.error().details->dump(), Json({{"cause", *state.git_error}}).dump());

  // Seen from a subfolder the damaged .git is named with the folder that holds it.
  fs::create_directories(site / "sub");
  auto below = folder_git_state(site / "sub");
  ASSERT_TRUE(below.git_error);
  EXPECT_TRUE(below.git_error->starts_with(fs::canonical(site).string() + " has a .git that git can’t read ("))
      << *below.git_error;
}

TEST_F(GitRunner, RepositoryWithoutGitOnThisComputer) {
  auto site = repo("site", {{"index.html", "x"}});
  ScopedEnv path("PATH", (tmp.path() / "empty-bin").string());
  auto got = site_folder_inspect(site.string());
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "git_unavailable");
  EXPECT_EQ(got.error().message,
            "The folder is a git repository, but git can’t run on this computer. Install git (on Debian: sudo apt "
            "install git), then try again.");
  EXPECT_EQ(got.error().details->dump(), R"({"cause":"No such file or directory"})");

  // This fake exits 0, so a good exit code isn't enough: what it prints is judged as well.
  ScopedEnv fake("PATH", fake_git("echo 'not git at all'\n").string());
  EXPECT_EQ(git_version_check(), "it didn’t answer as git");
}

TEST_F(GitRunner, RunsInTheGivenFolderWhateverTheEnvironmentSays) {
  auto site = repo("site", {{"index.html", "x"}});
  auto other = repo("other", {{"o.html", "o"}});
  // Git would follow these two variables to the other repository whatever folder it is started in,
  // so the runner has to keep them from it.
  ScopedEnv dir("GIT_DIR", (other / ".git").string());
  ScopedEnv work("GIT_WORK_TREE", other.string());
  auto top = git_capture(site, {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, fs::canonical(site).string());
  // Prompts are off, and standard input is empty: nothing waits for an answer.
  auto in = git_run(site, {"hash-object", "--stdin"});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->code, 0);
  EXPECT_EQ(in->out, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");  // the empty blob
}

TEST_F(GitRunner, CaptureGivesTheFirstErrorLineCleaned) {
  // The tab becomes a space and the second line is dropped, so the text fits on one line of a
  // message. The fake without any output, further down, gives "git failed" in its place.
  ScopedEnv path("PATH", fake_git("printf 'first\\tline\\nsecond\\n' >&2\nexit 3\n").string());
  auto got = git_capture(tmp.path(), {"status"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "first line");
  ScopedEnv silent("PATH", fake_git("exit 1\n").string());
  EXPECT_EQ(git_capture(tmp.path(), {"status"}).error().message, "git failed");
}

TEST_F(GitRunner, RunPastItsLimitIsStoppedWithItsGroup) {
  // One sleep runs in the background and one in front, and both inherit the script's output.
  // Stopping the shell alone would leave them holding it open for up to 30 seconds, so the whole
  // group has to go.
  ScopedEnv path("PATH", fake_git("/bin/sleep 30 &\n/bin/sleep 30\n").string());
  auto got = git_run(tmp.path(), {"status"}, std::chrono::milliseconds(500));
  ASSERT_FALSE(got);
  // The limit is told in whole seconds, rounded down: 500 ms reads as 0.
  EXPECT_EQ(got.error().message, "git didn’t finish within 0 seconds and was stopped");
  auto whole = git_run(tmp.path(), {"status"}, std::chrono::seconds(1));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "git didn’t finish within 1 seconds and was stopped");
  EXPECT_EQ(kGitLimit, std::chrono::seconds(120));
}

}  // namespace
}  // namespace orvanta
