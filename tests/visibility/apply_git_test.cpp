/*
 * Checks what happens when accepted audit changes are applied to a site folder that is a git
 * repository: they must end up as one commit on a new branch, while the person's checkout, index
 * and files stay as they were. The fixture tests store a proposal with keep(), send decisions
 * through apply() and then read the result from git, from the kept proposal and from the folders
 * under vis(). set_site() and keep() have to come before apply(), which matches the decisions to
 * the stored proposal. Tests of refusals and failures also look for leftovers such as a branch, a
 * worktree or a recorded decision.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "apply_fixture.h"
#include "visibility/decisions.h"
#include "visibility/site_commit.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::ApplyFixture;
using testing::ChangeSpec;
using testing::kNewerSnapshot;
using testing::kProject;
using testing::kSnapshot;
using testing::write_file;

// Starts each test from a repository that already has a commit, whose id is kept in head, so a
// test can show that the person's HEAD didn't move.
class ApplyGit : public ApplyFixture {
 protected:
  fs::path site;
  std::string head;

  void SetUp() override {
    // The two ignore patterns matter later: *.log matches a new debug.log, and tracked.cache is a
    // file that one test adds by force.
    site = repo("site", {{"index.html", "<title>old</title>"},
                         {"about.html", "about"},
                         {".gitignore", "*.log\ntracked.cache\n"},
                         {"blog/old.md", "old"}});
    head = git(site, {"rev-parse", "HEAD"});
    set_site(site);
  }

  // Reads the file as stored in the commit, not the one in the working copy. Since the revision
  // comes first in the argument, a path such as -n.html can't be taken for an option.
  std::string show(const std::string& rev, const std::string& path) { return git(site, {"show", rev + ":" + path}); }
  bool branch_exists(const std::string& b) {
    auto r = testing::run_program("/usr/bin/git", {"git", "-C", site.string(), "rev-parse", "--verify", "-q", b},
                                  {{"HOME", (tmp.path() / "home").string()}}, tmp.path());
    return r.exit_code == 0;
  }
  // Counts the entries under vis()/worktrees. A folder that was never made counts as 0, because
  // the error from opening it ends the loop before its first pass.
  std::size_t worktree_leftovers() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(vis() / "worktrees", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST_F(ApplyGit, CommitsOnANewBranchAndLeavesThePersonsWorkAlone) {
  // Hooks everywhere git could look for them: none may run.
  install_marker_hooks(site / ".git" / "hooks");
  install_marker_hooks(tmp.path() / "person-hooks");
  // With core.hooksPath set, git looks in that folder instead of .git/hooks. Markers in both
  // places catch a run that follows the setting as well as one that goes back to the default.
  git(site, {"config", "core.hooksPath", (tmp.path() / "person-hooks").string()});
  // The person's own unfinished work: a staged file and an edited one.
  write_file(site / "staged.html", "staged");
  git(site, {"add", "staged.html"});
  write_file(site / "about.html", "about, edited");
  // Taken once the staged and the edited file exist, so the comparison after the apply covers the
  // index and the working copy together.
  std::string status_before = git(site, {"status", "--porcelain"});

  // The fields are id, operation, file, new content, the content the audit saw, and check ids. Two
  // of the file names look like options, so they show whether paths reach git in a form it can't
  // misread.
  keep(site, true,
       {ChangeSpec{"title", "modify", "index.html", "<title>new</title>", "<title>old</title>"},
        ChangeSpec{"post", "create", "blog/2025/post.html", "post"}, ChangeSpec{"dash", "create", "-n.html", "dash"},
        ChangeSpec{"opt", "create", "--output=x.html", "opt"},
        ChangeSpec{"no", "create", "no.html", "no", std::nullopt, {"seo.a", "seo.b"}}});
  fs::remove(markers());  // the set-up's own git runs may have run hooks
  auto got = apply({accept("title"), accept("post"), accept("dash"), accept("opt"), decline("no")});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(fs::exists(markers())) << testing::read_all(markers());

  EXPECT_EQ((*got)["kind"], "commit");
  // A fixed date can be expected because it is read from the snapshot id and not from the clock.
  // BranchDates below covers ids that hold no time.
  EXPECT_EQ((*got)["branch"], "orvanta/visibility-2025-03-04");
  std::string commit = (*got)["commit"];
  EXPECT_EQ(git(site, {"rev-parse", "orvanta/visibility-2025-03-04"}), commit);
  // The parent is the person's HEAD, so the branch is exactly one commit ahead of it.
  EXPECT_EQ(git(site, {"rev-parse", commit + "^"}), head);
  EXPECT_EQ(show(commit, "index.html"), "<title>new</title>");
  EXPECT_EQ(show(commit, "blog/2025/post.html"), "post");
  EXPECT_EQ(show(commit, "-n.html"), "dash");
  EXPECT_EQ(show(commit, "--output=x.html"), "opt");
  // Five changes were decided but the message counts 4: the declined one is left out of both the
  // number and the list.
  EXPECT_EQ(git(site, {"log", "-1", "--format=%B", commit}),
            "Visibility: 4 site audit changes\n\n- Fix index.html (index.html)\n- Fix blog/2025/post.html "
            "(blog/2025/post.html)\n- Fix -n.html (-n.html)\n- Fix --output=x.html (--output=x.html)\n\nProposed by "
            "orvanta's site audit (snapshot " +
                std::string(kSnapshot) + ") and accepted in Visibility.");
  // Git would have written x.html if it had read the name --output=x.html as its own option.
  EXPECT_FALSE(fs::exists(site / "x.html"));

  // The person's branch, index and files are as they were.
  EXPECT_EQ(git(site, {"symbolic-ref", "--short", "HEAD"}), "main");
  EXPECT_EQ(git(site, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git(site, {"status", "--porcelain"}), status_before);
  EXPECT_EQ(testing::read_all(site / "index.html"), "<title>old</title>");
  EXPECT_FALSE(fs::exists(site / "blog" / "2025"));
  EXPECT_EQ(worktree_leftovers(), 0u);
  // Git keeps its own list of worktrees, so deleting the folder alone would still leave an entry
  // here. The main checkout is always listed, which is why the search is for the folder name and
  // not for an empty answer.
  EXPECT_EQ(git(site, {"worktree", "list", "--porcelain"}).find("worktrees"), std::string::npos);

  // Recorded: states, the apply record, the declined items, and the digest of what is kept now.
  Json p = kept();
  EXPECT_EQ(change_of(p, "title")["state"], "accepted");
  // The time can't be known beforehand, so it is taken from the reply: what counts is that the
  // reply and the record agree.
  EXPECT_EQ(
      change_of(p, "title")["applied"],
      Json(
          {{"kind", "commit"}, {"branch", "orvanta/visibility-2025-03-04"}, {"commit", commit}, {"at", (*got)["at"]}}));
  EXPECT_EQ(change_of(p, "no")["state"], "declined");
  ASSERT_EQ(p["applied"].size(), 1u);
  EXPECT_EQ(p["applied"][0]["accepted"], Json({"title", "post", "dash", "opt"}));
  EXPECT_EQ(p["applied"][0]["declined"], Json({"no"}));
  // The reply must carry the digest of the proposal as it is after the states were written. The
  // next decisions are sent with a digest, and one that doesn't match is refused as changed.
  EXPECT_EQ((*got)["digest"], proposal_review_digest(p));
  auto declined = declined_load(data(), kProject);
  // One declined change gives two entries here, one for seo.a and one for seo.b, both naming
  // no.html.
  ASSERT_EQ(declined.size(), 2u);
  EXPECT_EQ(declined[0].check_id, "seo.a");
  EXPECT_EQ(declined[1].file, "no.html");
}

// The dated name is taken, so the new branch gets the ending -2 and the existing branch must not
// move. With HEAD detached there is no current branch to compare, so HEAD is checked as a commit
// id.
TEST_F(ApplyGit, TakenBranchNameGetsANumberAndDetachedCheckoutsWork) {
  git(site, {"branch", "orvanta/visibility-2025-03-04"});
  git(site, {"checkout", "-q", "--detach"});
  keep(site, true, {ChangeSpec{"a", "create", "a.html", "a"}});
  auto got = apply({accept("a")});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["branch"], "orvanta/visibility-2025-03-04-2");
  EXPECT_EQ(git(site, {"rev-parse", "orvanta/visibility-2025-03-04"}), head);
  EXPECT_EQ(git(site, {"rev-parse", "HEAD"}), head);
}

// Seven of the eight changes don't fit, and the eighth, ok, must not be written either: a set is
// applied whole or not at all. The decisions are sent in a different order from the proposal, and
// the refusals come back in the proposal's order.
TEST_F(ApplyGit, RefusalsWriteNothing) {
  // A committed link to a folder outside, and a submodule: neither may be written through.
  auto inner = repo("inner", {{"a.txt", "a"}});
  // By default git won't clone a submodule from a local path; -c allows it for this one command.
  git(site, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.string(), "vendor"});
  // The link leads to the temporary folder itself, so a write through out/escape.html would show
  // up as escape.html there.
  fs::create_directory_symlink(tmp.path(), site / "out");
  git(site, {"add", "out"});
  git(site, {"commit", "-q", "-m", "vendor and link"});
  write_file(site / "about.html", "about, edited since");  // the working copy doesn't count: the commit does
  // The change called edited claims the audit saw "something else", while the commit holds the old
  // title, so its base doesn't match. The one called sub names its base correctly; what stops it
  // is that git stores a submodule as a single entry, with no files below it.
  keep(site, true,
       {ChangeSpec{"exists", "create", "about.html", "x"},
        ChangeSpec{"edited", "modify", "index.html", "x", "something else"},
        ChangeSpec{"intoafile", "create", "index.html/inner.html", "x"}, ChangeSpec{"ok", "create", "fresh.html", "x"},
        ChangeSpec{"outside", "create", "out/escape.html", "x"}, ChangeSpec{"sub", "modify", "vendor/a.txt", "x", "a"},
        ChangeSpec{"hook", "create", ".git/hooks/post-commit", "x"},
        ChangeSpec{"attrs", "create", ".gitattributes", "x"}});
  auto got = apply({accept("ok"), accept("intoafile"), accept("edited"), accept("exists"), accept("outside"),
                    accept("sub"), accept("hook"), accept("attrs")});
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "stale");
  EXPECT_EQ(got.error().message,
            "7 accepted changes no longer fit the site folder, so nothing was written. Decide again; the next audit "
            "proposes them again.");
  // Three reasons appear: exists for a create whose file is already there, changed for a modify
  // with a different base, and path for a place that may not be written whatever the content is.
  Json expected = {
      {{"id", "exists"},
       {"file", "about.html"},
       {"reason", "exists"},
       {"message", "about.html exists now in the latest commit."}},
      {{"id", "edited"},
       {"file", "index.html"},
       {"reason", "changed"},
       {"message", "index.html changed in the latest commit since the audit."}},
      {{"id", "intoafile"},
       {"file", "index.html/inner.html"},
       {"reason", "path"},
       {"message", "index.html is a file in the latest commit, not a folder."}},
      {{"id", "outside"},
       {"file", "out/escape.html"},
       {"reason", "path"},
       {"message", "out is a symbolic link in the latest commit."}},
      {{"id", "sub"},
       {"file", "vendor/a.txt"},
       {"reason", "path"},
       {"message", "vendor is a file in the latest commit, not a folder."}},
      {{"id", "hook"}, {"file", ".git/hooks/post-commit"}, {"reason", "path"}, {"message", "The path is under .git/."}},
      {{"id", "attrs"},
       {"file", ".gitattributes"},
       {"reason", "path"},
       {"message",
        "The path is one of git’s own files (.gitignore, .gitattributes, .gitmodules…); site audit "
        "changes don’t touch it."}}};
  EXPECT_EQ((*got.error().details)["changes"], expected);
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.html"));
  // Index 3 is ok, the change that did fit. It stays pending and can be decided again.
  EXPECT_EQ(kept()["changes"][3]["state"], "pending");
  EXPECT_FALSE(kept().contains("applied"));
  EXPECT_EQ(git(site, {"branch", "--list", "orvanta/*"}), "");
}

// Ignore patterns hold back untracked files only. So debug.log, which is new, is refused, while
// tracked.cache, once added with -f, can be changed although a pattern still matches it.
TEST_F(ApplyGit, IgnoredFilesAreCommittedOnlyWhenTracked) {
  write_file(site / "tracked.cache", "v1");
  git(site, {"add", "-f", "tracked.cache"});
  git(site, {"commit", "-q", "-m", "cache"});
  head = git(site, {"rev-parse", "HEAD"});
  keep(site, true, {ChangeSpec{"fine", "create", "fine.html", "x"}, ChangeSpec{"log", "create", "debug.log", "x"}});
  auto ignored = apply({accept("fine"), accept("log")});
  ASSERT_FALSE(ignored);
  EXPECT_STREQ(ignored.error().code, "stale");
  EXPECT_EQ(ignored.error().message, "A change no longer fits the latest commit. Nothing was written.");
  // The list names just the change at fault, although fine.html wasn't written either.
  ASSERT_EQ((*ignored.error().details)["changes"].size(), 1u);
  EXPECT_EQ((*ignored.error().details)["changes"][0]["id"], "log");
  EXPECT_EQ((*ignored.error().details)["changes"][0]["reason"], "ignored");
  EXPECT_EQ((*ignored.error().details)["changes"][0]["message"],
            "debug.log is ignored by the repository’s .gitignore, so it can’t be committed.");
  EXPECT_EQ(worktree_leftovers(), 0u);

  keep(site, true, {ChangeSpec{"cache", "modify", "tracked.cache", "v2", "v1"}});
  auto tracked = apply({accept("cache")});
  ASSERT_TRUE(tracked) << tracked.error().message;
  EXPECT_EQ(show((*tracked)["commit"], "tracked.cache"), "v2");
}

// New and committed content are equal, so the commit would hold the same tree as HEAD. That is
// reported under a code of its own, and no empty commit, branch or worktree may remain.
TEST_F(ApplyGit, ContentAlreadyCommittedIsANoop) {
  keep(site, true, {ChangeSpec{"same", "modify", "index.html", "<title>old</title>", "<title>old</title>"}});
  auto got = apply({accept("same")});
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "noop");
  EXPECT_EQ(got.error().details, Json::object());
  EXPECT_EQ(worktree_leftovers(), 0u);
  EXPECT_EQ(git(site, {"branch", "--list", "orvanta/*"}), "");
}

TEST_F(ApplyGit, MissingIdentityStopsBeforeAnyWorktree) {
  auto anonymous = repo("anonymous", {{"index.html", "x"}}, /*identity=*/false);
  set_site(anonymous);
  keep(anonymous, true, {ChangeSpec{"a", "create", "a.html", "a"}, ChangeSpec{"d", "create", "d.html", "d"}});
  auto got = apply({accept("a"), decline("d")});
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "git_identity_missing");
  EXPECT_EQ(got.error().message,
            "Git doesn’t know your name and email, so orvanta can’t commit for you. In a terminal, run git config "
            "--global user.name \"Your Name\" and git config --global user.email \"you@example.com\", then press "
            "Commit again. Nothing was written.");
  // Holds both when the folder was never made and when it was made and emptied again.
  EXPECT_FALSE(fs::exists(vis() / "worktrees") && worktree_leftovers() > 0);
  // The declined item recorded ahead of the commit was taken back with it.
  EXPECT_FALSE(fs::exists(vis() / "declined.json"));
  // Index 1 is the declined change. It stays pending because the decisions of one call take effect
  // together or not at all.
  EXPECT_EQ(kept()["changes"][1]["state"], "pending");
}

TEST_F(ApplyGit, LeftoverWorktreeOfAnInterruptedApplyIsCleared) {
  // Stands for a run that ended before its clean-up: there is a folder under vis()/worktrees and
  // an entry in git's own list. The next apply has to clear both, so both are checked.
  git(site, {"worktree", "add", "-q", "--detach", (vis() / "worktrees" / "0123456789ab").string()});
  keep(site, true, {ChangeSpec{"a", "create", "a.html", "a"}});
  ASSERT_TRUE(apply({accept("a")}));
  EXPECT_EQ(worktree_leftovers(), 0u);
  EXPECT_EQ(git(site, {"worktree", "list", "--porcelain"}).find("0123456789ab"), std::string::npos);
}

// Goes through three folders that can't be committed to: a repository without a commit to build
// on, a plain folder that turned into a repository, and a folder below the top of its repository.
TEST_F(ApplyGit, FolderThatChangedSinceTheAuditIsRefused) {
  auto empty = repo("empty", {});
  set_site(empty);
  keep(empty, true, {ChangeSpec{"a", "create", "a.html", "a"}});
  auto none = apply({accept("a")});
  ASSERT_FALSE(none);
  EXPECT_STREQ(none.error().code, "git_no_commit");

  auto plain = tmp.path() / "plain";
  fs::create_directories(plain);
  set_site(plain);
  // The second argument says whether the folder was a git repository at the time of the audit. It
  // is false here and git init follows, so the proposal and the folder disagree.
  keep(plain, false, {ChangeSpec{"a", "create", "a.html", "a"}});
  git(plain, {"init", "-q"});
  auto became = apply({accept("a")});
  ASSERT_FALSE(became);
  EXPECT_STREQ(became.error().code, "folder_changed");
  EXPECT_EQ(became.error().message,
            "The site folder became, or stopped being, a git repository since the audit. The next audit prepares the "
            "changes again; nothing was written.");

  fs::create_directories(site / "pages");
  set_site(site / "pages");
  keep(site / "pages", true, {ChangeSpec{"a", "create", "a.html", "a"}});
  auto below = apply({accept("a")});
  ASSERT_FALSE(below);
  EXPECT_STREQ(below.error().code, "git_not_top");
  EXPECT_TRUE(below.error().message.ends_with(" Nothing was written.")) << below.error().message;
}

// The commit is made first and recording fails after it. Taking it back therefore means deleting a
// finished branch, restoring declined.json and leaving the changes pending.
TEST_F(ApplyGit, DecisionsThatCantBeRecordedTakeTheBranchBack) {
  // A `git` that lifts the size limit for itself, so only orvanta's own record fails to write.
  auto bin = tmp.path() / "bin";
  // The wrapper calls git by its full path. The bare name would lead back to the wrapper through
  // PATH and never reach the real program.
  write_file(bin / "git", "#!/bin/sh\nulimit -f unlimited\nexec /usr/bin/git \"$@\"\n");
  ::chmod((bin / "git").c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  // An entry from before the call, so the earlier file has to come back with its bytes. Deleting
  // it, which is right when there was none, would lose this entry.
  write_file(vis() / "declined.json", R"({"v":1,"items":[{"checkId":"seo.old","file":"old.html"}]})");
  std::string declined_before = testing::read_all(vis() / "declined.json");
  keep(site, true,
       {ChangeSpec{"a", "create", "a.html", std::string(100, 'a')}, ChangeSpec{"d", "create", "d.html", "d"}});
  std::string d = digest();
  // The limit ends with the lambda, so the checks below and their git runs work without it.
  Result<OrderedJson> got = [&] {
    testing::ScopedFileSizeLimit limit(800);  // declined.json is smaller, proposal.json larger
    return apply_decisions(data(), kProject, kSnapshot, {accept("a"), decline("d")}, d);
  }();
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "io");
  EXPECT_TRUE(got.error().message.starts_with("Couldn’t record your decisions (")) << got.error().message;
  EXPECT_TRUE(got.error().message.ends_with("), so what was written was taken back. Nothing changed; try again."));
  EXPECT_EQ(git(site, {"branch", "--list", "orvanta/*"}), "");
  EXPECT_EQ(testing::read_all(vis() / "declined.json"), declined_before);
  EXPECT_EQ(kept()["changes"][0]["state"], "pending");
  EXPECT_EQ(worktree_leftovers(), 0u);
}

// The wrapper adds one line to a log for each git run, and the count for two changes is compared
// with the count for eight. A git call per file or per folder would make the second count larger.
TEST_F(ApplyGit, GitRunsDontGrowWithTheNumberOfChanges) {
  auto bin = tmp.path() / "bin";
  auto log = tmp.path() / "git-runs";
  write_file(bin / "git", "#!/bin/sh\necho run >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
  ::chmod((bin / "git").c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  auto runs_of = [&](const std::vector<ChangeSpec>& changes, const char* snapshot) {
    keep(site, true, changes, snapshot);
    std::vector<Decision> all;
    for (const auto& c : changes) all.push_back(accept(c.id));
    std::error_code ec;
    // Starts the count at zero right before apply(), so git runs made while storing the proposal
    // don't count.
    fs::remove(log, ec);
    auto got = apply(all, snapshot);
    EXPECT_TRUE(got) << got.error().message;
    // Read before the branch is deleted below, so that git run can't add to the count.
    std::string text = testing::read_all(log);
    if (got) git(site, {"branch", "-D", "-q", (*got)["branch"].get<std::string>()});  // the next takes the same name
    return std::count(text.begin(), text.end(), '\n');
  };
  // Each with a file to read from the commit and a folder it doesn't hold yet.
  auto few = runs_of({ChangeSpec{"i", "modify", "index.html", "<title>new</title>", "<title>old</title>"},
                      ChangeSpec{"n", "create", "new/a.html", "a"}},
                     kSnapshot);
  auto many =
      runs_of({ChangeSpec{"i", "modify", "index.html", "<title>new</title>", "<title>old</title>"},
               ChangeSpec{"a", "modify", "about.html", "about, new", "about"},
               ChangeSpec{"o", "modify", "blog/old.md", "new", "old"}, ChangeSpec{"n", "create", "new/a.html", "a"},
               ChangeSpec{"m", "create", "new/deeper/b.html", "b"}, ChangeSpec{"b", "create", "blog/2025/c.html", "c"},
               ChangeSpec{"d", "create", "-n.html", "d"}, ChangeSpec{"x", "create", "x.html", "x"}},
              kNewerSnapshot);
  EXPECT_EQ(many, few);
}

// In a version 7 UUID the first 48 bits are milliseconds since 1970. 01956106-f200 is
// 1741089600000, which is 20151 and a half days, so noon on 2025-03-04. An id without a usable
// time falls back to the day of the second argument.
TEST(BranchDates, FromTheSnapshotsTimeOrToday) {
  EXPECT_EQ(civil_date_from_days(0), "1970-01-01");
  // 19723 is the first day of 2024, and 59 days later comes the leap day, 19782. The value -1
  // shows that days before 1970 count backwards.
  EXPECT_EQ(civil_date_from_days(19723), "2024-01-01");
  EXPECT_EQ(civil_date_from_days(19782), "2024-02-29");
  EXPECT_EQ(civil_date_from_days(-1), "1969-12-31");
  // Five milliseconds into day 19782, so the rest has to be dropped to get 2024-02-29. That date
  // differs from the one in the ids, which makes a fallback visible.
  const std::uint64_t today = 19782ull * 86400000 + 5;
  struct Case {
    const char* snapshot;
    const char* date;
  } cases[] = {
      {"01956106-f200-7abc-8def-0123456789ab", "2025-03-04"},
      {"01956106-F200-7ABC-8DEF-0123456789AB", "2025-03-04"},  // either case
      {"01956106-f200-4abc-8def-0123456789ab", "2024-02-29"},  // version 4: no time in it
      {"00000000-0000-7000-8000-000000000000", "2024-02-29"},  // a zero time
      {"0195610x-f200-7abc-8def-0123456789ab", "2024-02-29"},  // not hexadecimal
      {"short", "2024-02-29"},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_date_from_snapshot(c.snapshot, today), c.date) << c.snapshot;
}

}  // namespace
}  // namespace orvanta
