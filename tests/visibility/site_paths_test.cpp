/*
 * Checks how paths inside a site folder are judged and read, in three layers: rules on the text of
 * a path alone, a walk through real folders, and the content of a file on disk or in a commit. The
 * text checks answer with an optional message, where no value means the path passes. The tests of
 * commits build real repositories, so git itself supplies the answers. The batched reader
 * CommitFiles is held against head_tree_entry and site_file_current, which look up one path at a
 * time and serve as the reference for values and error texts alike.
 */
#include "visibility/site_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using testing::TempDir;

// The checks' answers are compared with these texts in full, down to the curly apostrophe in
// "don’t", so a change of wording in the checks has to be made here too.
constexpr const char* kControl = "has a control character";
constexpr const char* kInvisible = "has an invisible formatting character (such as a right-to-left override)";
constexpr const char* kAbsolute = "is absolute; give it relative to the folder";
constexpr const char* kEmptyPart = "has an empty part (// or a trailing /)";
constexpr const char* kDotDot = "has a .. part; it must stay inside the folder";
constexpr const char* kToolFolder = "is in a CI, hook or editor folder; site audit changes don’t touch those";
constexpr const char* kEnv = "is an environment file that can hold secrets; site audit changes don’t touch it";
constexpr const char* kGitFile =
    "is one of git’s own files (.gitignore, .gitattributes, .gitmodules…); site audit changes don’t touch it";
constexpr const char* kBuild = "is a build, package or CI file; site audit changes don’t touch it";
constexpr const char* kScript = "is a script; site audit changes don’t touch scripts";

// Takes a string rather than a char so that a character of several bytes can be repeated: "é" is
// two bytes in UTF-8.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A fragment of std::nullopt expects the check to let the path through.
struct PathCase {
  std::string path;
  std::optional<std::string> fragment;
};

// The length rows pin the limit from both sides: 512 characters pass, 513 don't. Where a path
// breaks two rules the row fixes which one is reported: "a/../.git/x" has both a .. part and a
// .git part, and the .. part wins. ".gitignore" passes here although ForbiddenPathCheck refuses
// it, so a caller that wants both kinds of rule has to run both checks.
TEST(ChangePathCheck, FirstBrokenRuleGivesItsFragment) {
  const PathCase cases[] = {
      {"", "is empty"},
      {repeat("a", 512), std::nullopt},
      {repeat("a", 513), "is longer than 512 characters"},
      {repeat("é", 300), std::nullopt},  // 600 bytes, 300 characters
      {"a\tb.html", kControl},
      {"a\nb.html", kControl},
      {std::string("a\x7f.html"), kControl},
      {"a\u0085.html", kControl},
      {"a\u202e.html", kInvisible},
      {"a\u200b.html", kInvisible},
      {"a\U000E0041.html", kInvisible},
      {"a\\b.html", "has a backslash; use / between folders"},
      {"/index.html", kAbsolute},
      {"~/index.html", kAbsolute},
      {"C:index.html", kAbsolute},
      {"c:/site/index.html", kAbsolute},
      {"a//b.html", kEmptyPart},
      {"blog/", kEmptyPart},
      {"./index.html", "has a . part"},
      {"x/.GIT/config", "is under .git/"},
      {"a/../.git/x", kDotDot},
      {".gitignore", std::nullopt},
      {"-n.html", std::nullopt},
      {"--output=x.html", std::nullopt},
      {"1:2.html", std::nullopt},  // a digit before the colon isn't a drive
      {"blog/post.md", std::nullopt},
  };
  // EXPECT keeps the loop going after a mismatch, and the streamed path tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(change_path_check(c.path), c.fragment) << c.path;
}

// Case is ignored ("JENKINSFILE", "deploy.SH"), and a folder's name counts as much as the last
// part: ".env/readme.md" is refused for its folder. "package.json.html" passes, so a listed name
// has to match as a whole and not just as a beginning.
TEST(ForbiddenPathCheck, KindsOfFilesAuditsNeverTouch) {
  const PathCase cases[] = {
      {".gitignore", kGitFile},
      {".gitlab-ci.yml", kGitFile},  // git's own before the build list
      {"Makefile", kBuild},
      {"site/Dockerfile", kBuild},
      {"JENKINSFILE", kBuild},
      {"package.json", kBuild},
      {"tools/deploy.SH", kScript},
      {"run.command", kScript},
      {"config/.env.production", kEnv},
      {".envrc", kEnv},
      {".env/readme.md", kEnv},
      {".vscode/settings.json", kToolFolder},
      {"docs/.github", kToolFolder},
      {".husky/pre-commit", kToolFolder},
      {"index.html", std::nullopt},
      {"blog/post.md", std::nullopt},
      {"package.json.html", std::nullopt},
      {"shop.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(forbidden_path_check(c.path), c.fragment) << c.path;
}

// A dash and an underscore are fine inside an id but not as its first character, and the length
// runs from 1 to 32.
TEST(IsChangeId, AcceptsOnlyTheIdAlphabet) {
  EXPECT_TRUE(is_change_id("fix-title_2"));
  EXPECT_TRUE(is_change_id("9"));
  EXPECT_TRUE(is_change_id(repeat("a", 32)));
  for (const char* bad : {"", "Fix", "-a", "_a", "a.b", "a/b"}) EXPECT_FALSE(is_change_id(bad)) << bad;
  EXPECT_FALSE(is_change_id(repeat("a", 33)));
}

// A success carries a bool: true when the path exists, false when some part of it is missing.
// Links and files used as folders are errors instead.
TEST(ResolveInSiteFolder, WalksWithoutFollowingLinks) {
  TempDir tmp;
  auto site = tmp.path() / "site";
  fs::create_directories(site / "assets");
  fs::create_directories(tmp.path() / "elsewhere");
  testing::write_file(site / "index.html", "x");
  // One link sits below a real folder and one directly in the site, so the refusal is tried at
  // both depths.
  fs::create_directory_symlink(tmp.path() / "elsewhere", site / "assets" / "img");
  fs::create_symlink(tmp.path() / "elsewhere", site / "top-link");

  EXPECT_EQ(resolve_in_site_folder(site, "index.html").value(), true);
  EXPECT_EQ(resolve_in_site_folder(site, "assets").value(), true);  // a folder as the last part: the caller decides
  // The missing part may be the first one or come after a folder that exists; neither is an error,
  // since a new file may need new folders.
  EXPECT_EQ(resolve_in_site_folder(site, "new/page.html").value(), false);
  EXPECT_EQ(resolve_in_site_folder(site, "assets/new/page.html").value(), false);

  // The message names the part where the walk stopped, not the whole path: "assets/img/logo.png"
  // is refused at "assets/img". A link is refused as the last part too.
  struct Refusal {
    const char* path;
    const char* message;
  } refusals[] = {
      {"assets/img/logo.png", "assets/img is a symbolic link"},
      {"assets/img", "assets/img is a symbolic link"},
      {"top-link", "top-link is a symbolic link"},
      {"index.html/x", "index.html isn’t a folder"},
  };
  for (const auto& r : refusals) {
    auto got = resolve_in_site_folder(site, r.path);
    // ASSERT leaves the test here, because error() below is meaningful only on a failed result.
    ASSERT_FALSE(got) << r.path;
    EXPECT_EQ(got.error().message, r.message);
  }
}

TEST(ResolveInSiteFolder, UnreadableFolderGivesThePrefixAndTheSystemText) {
  // Permission bits don't hold root back, so the lookup would get through and the expected error
  // would never come.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir tmp;
  // With mode 0 on "locked", that folder can still be examined from its parent, but nothing below
  // it can. The first part to fail is therefore "locked/inner", the prefix the message gives.
  fs::create_directories(tmp.path() / "locked" / "inner");
  ::chmod((tmp.path() / "locked").c_str(), 0);
  // The result is kept and the mode put back before anything is asserted; a failed ASSERT would
  // otherwise return with a folder whose contents can't be removed.
  auto got = resolve_in_site_folder(tmp.path(), "locked/inner/x.html");
  ::chmod((tmp.path() / "locked").c_str(), 0755);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "locked/inner: Permission denied");
}

TEST(SiteFileCurrent, PlainFolderReadsTheFileItself) {
  TempDir tmp;
  // The explicit length 4 keeps the zero byte, at which a plain literal would end after "a". With
  // \xff, which is never valid UTF-8, it shows that content is handled as raw bytes.
  testing::write_file(tmp.path() / "index.html", std::string("a\0b\xff", 4));
  fs::create_directories(tmp.path() / "blog");
  fs::create_symlink(tmp.path() / "index.html", tmp.path() / "link.html");

  EXPECT_EQ(site_file_current(tmp.path(), false, "", "index.html").value(),
            std::optional<std::string>(std::string("a\0b\xff", 4)));
  // A missing file is a success that holds an empty optional, which callers must keep apart from a
  // failure.
  EXPECT_EQ(site_file_current(tmp.path(), false, "", "missing.html").value(), std::optional<std::string>());
  // The link points at a regular file and is refused all the same, so it isn't followed.
  for (const char* p : {"blog", "link.html"}) {
    auto got = site_file_current(tmp.path(), false, "", p);
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error().message, "isn’t a regular file");
  }
}

class SiteFileCurrentGit : public GitFixture {};

TEST_F(SiteFileCurrentGit, ReadsTheCommitNotTheWorkingFiles) {
  auto site = repo("site", {{"index.html", "committed"}, {"blog/post.md", "post"}, {"-n.html", "dash"}});
  fs::create_symlink("index.html", site / "link.html");
  git(site, {"add", "link.html"});
  git(site, {"commit", "-q", "-m", "link"});
  // Both writes come after the last commit, so they exist only in the working folder and must not
  // show in any answer for HEAD.
  write(site / "index.html", "edited in the working folder");
  write(site / "new.html", "not committed");

  EXPECT_EQ(site_file_current(site, true, "HEAD", "index.html").value(), std::optional<std::string>("committed"));
  // A name that starts with a dash has to reach git as a path and not as an option.
  EXPECT_EQ(site_file_current(site, true, "HEAD", "-n.html").value(), std::optional<std::string>("dash"));
  EXPECT_EQ(site_file_current(site, true, "HEAD", "new.html").value(), std::optional<std::string>());
  // Literal pathspecs: a pattern names no file.
  EXPECT_EQ(site_file_current(site, true, "HEAD", "*.html").value(), std::optional<std::string>());

  // Git stores a link as a blob with mode 120000, so the type alone doesn't tell it from a file.
  auto link = site_file_current(site, true, "HEAD", "link.html");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "is a symbolic link in HEAD");
  auto folder = site_file_current(site, true, "HEAD", "blog");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "isn’t a regular file in HEAD");

  // Two layers to unwrap: the outer result fails when git can't answer, the inner optional is
  // empty when the commit has no such path.
  auto entry = head_tree_entry(site, "HEAD", "blog");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ((*entry)->type, "tree");
  EXPECT_EQ((*entry)->mode, "040000");
  EXPECT_EQ(head_tree_entry(site, "HEAD", "blog/none.md").value(), std::nullopt);
  // A well-formed id that names no commit must come back as a failure, not as a missing path.
  auto bad = head_tree_entry(site, "0000000000000000000000000000000000000001", "blog");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
}

TEST_F(SiteFileCurrentGit, SubmoduleIsNotARegularFile) {
  auto inner = repo("inner", {{"a.txt", "a"}});
  auto site = repo("site", {{"index.html", "x"}});
  // Git's default settings refuse to clone a submodule from a local path; -c lifts that for this
  // one command.
  git(site, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.string(), "vendor"});
  git(site, {"commit", "-q", "-m", "sub"});
  // In the tree a submodule is an entry of type commit, with no file content to read.
  auto got = site_file_current(site, true, "HEAD", "vendor");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "isn’t a regular file in HEAD");
}

// Both answers the same: equal values, or failures with the same message.
template <class T, class Same>
void expect_same_answer(const Result<T>& read_ahead, const Result<T>& alone, Same same, const std::string& what) {
  // The streamed text is built only when the two disagree, so exactly one side holds an error, and
  // the condition picks that side. ASSERT returns from this helper only; the caller goes on with
  // its next path.
  ASSERT_EQ(read_ahead.has_value(), alone.has_value())
      << what << ": " << (read_ahead ? alone.error().message : read_ahead.error().message);
  if (alone) {
    EXPECT_TRUE(same(*read_ahead, *alone)) << what;
  } else {
    EXPECT_EQ(read_ahead.error().message, alone.error().message) << what;
  }
}

// Two empty entries are equal. Testing a alone is enough after the first comparison, as b is then
// empty too.
bool same_entry(const std::optional<TreeEntry>& a, const std::optional<TreeEntry>& b) {
  return a.has_value() == b.has_value() && (!a || (a->mode == b->mode && a->type == b->type));
}

class CommitFilesGit : public GitFixture {
 protected:
  fs::path site;
  // The paths in plain can all be answered from a read-ahead; all adds three that need special
  // treatment.
  std::vector<std::string> plain, all;

  void SetUp() override {
    auto inner = repo("inner", {{"a.txt", "a"}});
    // The three part files hold 400000 bytes each: every one is below 1 MiB (1048576), but
    // together they make 1200000. The file big.html is over that size by a single byte.
    site = repo("site", {{"index.html", "index"},
                         {"blog/post.md", "post"},
                         {"blog/2025/deep.html", "deep"},
                         {"-n.html", "dash"},
                         {"*.txt", "a star in the name"},
                         {"tab\there.html", "tab"},
                         {"quote\"d.html", "quote"},
                         {"caf\xc3\xa9.html", "accent"},
                         {"sp ace.html", "space"},
                         {"part1.html", std::string(400000, '1')},
                         {"part2.html", std::string(400000, '2')},
                         {"part3.html", std::string(400000, '3')},
                         {"big.html", std::string((1 << 20) + 1, 'b')},
                         {"lost.html", "its object goes"}});
    fs::create_symlink("index.html", site / "link.html");
    fs::create_directory_symlink(tmp.path(), site / "out");
    git(site, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.string(), "vendor"});
    git(site, {"add", "link.html", "out"});
    git(site, {"commit", "-q", "-m", "links and a submodule"});
    // A loose object lies under the first two digits of its id, in a file named by the rest.
    // Removing it leaves the tree entry in place but its content unreadable. fs::remove doesn't
    // complain about a wrong path; the check on "lost.html" in the first test would catch that.
    std::string lost = git(site, {"rev-parse", "HEAD:lost.html"});
    fs::remove(site / ".git" / "objects" / lost.substr(0, 2) / lost.substr(2));

    // The list mixes paths that exist, paths that are missing at several depths, and paths that
    // lead through a file, a link and a submodule. "index.html" stands at both ends, so a repeated
    // path is covered.
    plain = {"index.html",
             "blog/post.md",
             "blog/2025/deep.html",
             "-n.html",
             "*.txt",
             "*.html",  // a pattern that would match, read literally: no such file
             "quote\"d.html",
             "caf\xc3\xa9.html",
             "sp ace.html",
             "part1.html",
             "part2.html",
             "part3.html",
             "link.html",
             "blog",
             "vendor",
             "index.html/inner.html",
             "out/escape.html",
             "vendor/a.txt",
             "new.html",
             "new/page.html",
             "blog/new/deeper/x.html",
             "index.html"};
    all = plain;
    all.push_back("tab\there.html");  // refused by the path rules: never read ahead
    all.push_back("big.html");
    all.push_back("lost.html");
  }

  // Every answer, for each path and each folder above it, as a lookup on its own gives it.
  void expect_same_answers(const CommitFiles& files, const std::string& commit) {
    for (const auto& p : all) {
      // For "blog/2025/deep.html" this asks for "blog", "blog/2025" and then the whole path. The
      // break has to come before the loop's step, because npos + 1 wraps to 0 and the search would
      // start over.
      for (auto slash = p.find('/');; slash = p.find('/', slash + 1)) {
        std::string part = p.substr(0, slash);
        expect_same_answer(files.entry(part), head_tree_entry(site, commit, part), same_entry, "entry " + part);
        if (slash == std::string::npos) break;
      }
      expect_same_answer(files.file(p), site_file_current(site, true, commit, p),
                         std::equal_to<std::optional<std::string>>(), "file " + p);
    }
  }
};

TEST_F(CommitFilesGit, ReadAheadAnswersAsEachLookupOnItsOwn) {
  for (std::string commit : {git(site, {"rev-parse", "HEAD"}), std::string("HEAD")}) {
    // A new reader for each spelling of the commit, so the second round can't lean on what the
    // first one read.
    CommitFiles files(site, commit);
    files.read_ahead(all);
    expect_same_answers(files, commit);
  }
  // The lookups on their own see the same as the read-ahead: the regular files are real.
  EXPECT_EQ(site_file_current(site, true, "HEAD", "part2.html").value(), std::string(400000, '2'));
  EXPECT_EQ(site_file_current(site, true, "HEAD", "tab\there.html").value(), "tab");
  EXPECT_FALSE(site_file_current(site, true, "HEAD", "big.html"));
  EXPECT_FALSE(site_file_current(site, true, "HEAD", "lost.html"));

  // A commit git can't read: nothing is read ahead, and every failure is the lookup's own.
  CommitFiles unknown(site, "0000000000000000000000000000000000000001");
  unknown.read_ahead(all);
  expect_same_answers(unknown, "0000000000000000000000000000000000000001");
}

TEST_F(CommitFilesGit, ReadAheadStartsGitAFewTimesForAllPaths) {
  auto bin = tmp.path() / "bin";
  auto log = tmp.path() / "git-runs";
  write(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
  ::chmod((bin / "git").c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  auto runs = [&] {
    std::string text = fs::exists(log) ? testing::read_all(log) : std::string();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };

  CommitFiles files(site, "HEAD");
  // Uses plain and not all: the path with a tab is never read ahead, so asking for it would start
  // git and upset the final count.
  files.read_ahead(plain);
  // The entries, those of the folders no listing showed, and the bytes of the files in two batches.
  EXPECT_LE(runs(), 4u) << testing::read_all(log);
  std::size_t before = runs();
  for (const auto& p : plain) {
    for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
      (void)files.entry(p.substr(0, slash));
    (void)files.entry(p);
    (void)files.file(p);
  }
  // No further run means that missing and refused paths are answered from memory too, not just the
  // files that were found.
  EXPECT_EQ(runs(), before) << testing::read_all(log);
}

}  // namespace
}  // namespace orvanta
