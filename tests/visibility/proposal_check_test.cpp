/*
 * Builds a session folder, a site folder and a manifest on disk, then checks what
 * proposal_validate makes of them. A result is read in three ways: usage holds a message when the
 * named folder can't be used at all, issues lists what is wrong with the manifest and its changes,
 * and proposal is set when the changes are ready to keep. Tests edit the manifest in memory and
 * check() writes it out just before validating, so edits have to come before that call. The tables
 * of field edits call SetUp before each case, because an edit changes the shared manifest in
 * place.
 */
#include "visibility/proposal_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/clock.h"
#include "base/json_read.h"
#include "proposal_fixtures.h"
#include "support/temp_dir.h"
#include "visibility/site_paths.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::file_put;
using testing::snapshot_at;

// Both the bytes of the site's index.html and the input of the base hash in modify_change, so the
// hash goes on matching the file when this text changes.
const std::string kIndex = "<h1>Old</h1>\n";

// A session folder with a proposal folder in it, and a plain site folder holding index.html.
class ProposalCheckTest : public ::testing::Test {
 protected:
  // Tests also call this by hand to get back to the starting state. It rewrites the three files,
  // the time and the manifest, but deletes nothing: files a test added, and a git repository made
  // in the site folder, are still there afterwards.
  void SetUp() override {
    // The temp folder's own path can run through a symbolic link on some systems. Resolving it
    // first leaves only the links a test makes itself, which the link checks and the messages that
    // quote a path depend on.
    session = fs::canonical(tmp.path()) / "session";
    site = fs::canonical(tmp.path()) / "site";
    folder = session / "work" / "visibility" / "2026-01-01" / "proposal";
    fs::create_directories(folder / "files");
    file_put(site / "index.html", kIndex);
    file_put(folder / "files" / "index.html", "<h1>New</h1>\n");
    file_put(folder / "files" / "about.html", "<h1>About</h1>\n");
    now = unix_now_ms();
    manifest = Json{{"v", 1},
                    {"projectId", "p1"},
                    {"snapshotId", snapshot_at(now - 1000)},
                    {"changes", Json::array({modify_change(), create_change()})}};
  }

  // A change that passes as it stands: its file exists in the site, its hash is that of the file's
  // bytes, and its content differs from them. The spaces around the title are there for the
  // trimming check.
  Json modify_change() {
    return Json{{"id", "fix-title"},
                {"checkIds", {"seo.title"}},
                {"title", "  Better title  "},
                {"summary", "Line one\nline two"},
                {"why", "Because."},
                {"what", "A new title."},
                {"impact", "high"},
                {"points", 10},
                {"op", "modify"},
                {"file", "index.html"},
                {"baseSha256", site_sha256_hex(kIndex)},
                {"content", "files/index.html"}};
  }
  // Starts from modify_change and swaps what a new file needs: a file name the site doesn't have
  // and a null base hash. It names its check by the single checkId, so the default manifest covers
  // both ways of naming checks.
  Json create_change() {
    Json c = modify_change();
    c["id"] = "about";
    c.erase("checkIds");
    c["checkId"] = "content.about";
    c["op"] = "create";
    c["file"] = "about.html";
    c["baseSha256"] = nullptr;
    c["content"] = "files/about.html";
    return c;
  }

  // The manifest goes to the fixture's own proposal folder whatever `where` is, replacing the
  // proposal.json there. A test that puts something else at that path has to call
  // proposal_validate directly.
  ProposalCheck check(const fs::path& where, bool git = false) {
    file_put(folder / "proposal.json", manifest.dump());
    return proposal_validate({"p1", "s0123456789ab", "claude", session}, where, site, git, now);
  }
  ProposalCheck check() { return check(folder); }

  // The message after << is evaluated only when the expectation fails, so usage is dereferenced
  // only when it holds a value.
  std::vector<std::string> issues() {
    ProposalCheck c = check();
    EXPECT_FALSE(c.usage) << *c.usage;
    return c.issues;
  }

  testing::TempDir tmp;
  fs::path session, site, folder;
  // Passed to each validation in place of the clock, so tests of the time limits don't depend on
  // how long they run.
  std::uint64_t now = 0;
  Json manifest;
};

TEST_F(ProposalCheckTest, AGoodProposalIsReadyToKeep) {
  // Project and snapshot ids are compared without regard to case: P1 passes for the session's p1,
  // and the upper-case snapshot id comes back in lower case.
  manifest["projectId"] = "P1";
  std::string upper = manifest["snapshotId"];
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  manifest["snapshotId"] = upper;
  ProposalCheck c = check();
  ASSERT_TRUE(c.proposal) << (c.usage ? *c.usage : Json(c.issues).dump());
  EXPECT_EQ(c.proposal->snapshot_id, snapshot_at(now - 1000));
  ASSERT_EQ(c.proposal->changes.size(), 2u);
  const auto& m = c.proposal->changes[0];
  EXPECT_EQ(m.content, "<h1>New</h1>\n");
  // The two spaces at each end of the title are trimmed, while the line feed inside the summary is
  // kept.
  EXPECT_EQ(m.record.title, "Better title");
  EXPECT_EQ(m.record.summary, "Line one\nline two");
  EXPECT_EQ(m.record.base_sha256, site_sha256_hex(kIndex));
  EXPECT_EQ(m.record.bytes, m.content.size());
  EXPECT_EQ(m.record.sha256, site_sha256_hex(m.content));
  // A kept change names its content after its id, not after the path in the manifest:
  // files/index.html becomes files/fix-title.
  Json kept = kept_change_to_json(m.record);
  EXPECT_EQ(kept["content"], "files/fix-title");
  EXPECT_EQ(kept["state"], "pending");
  const auto& a = c.proposal->changes[1];
  // The single checkId ends up as a list of one, and the null baseSha256 as an absent value.
  EXPECT_EQ(a.record.check_ids, (std::vector<std::string>{"content.about"}));
  EXPECT_FALSE(a.record.base_sha256);

  // The manifest itself may be named, under any file name.
  fs::rename(folder / "proposal.json", folder / "manifest.json");
  c = proposal_validate({"p1", "s", "a", session}, folder / "manifest.json", site, false, now);
  EXPECT_TRUE(c.proposal) << (c.usage ? *c.usage : Json(c.issues).dump());
}

TEST_F(ProposalCheckTest, TheFolderMustBeAPlainFolderInsideTheSession) {
  // When validation gets past the folder checks there is no usage message, and the fallback text
  // makes that visible in the failed comparison.
  auto usage = [&](const fs::path& where) {
    ProposalCheck c = check(where);
    return c.usage.value_or("(no usage failure)");
  };
  const std::string inside =
      "Propose from a folder inside this session’s folder, such as work/visibility/<date>/proposal.";
  EXPECT_EQ(usage(""), "Name the proposal folder: work/visibility/<date>/proposal.");
  EXPECT_EQ(usage(session / "nope"), (session / "nope").string() + " doesn’t exist. Write the proposal there first.");
  // Being the session folder isn't enough, the proposal has to be in a folder below it. The site
  // folder is refused because it lies outside the session.
  EXPECT_EQ(usage(session), inside);
  EXPECT_EQ(usage(site), inside);
  // This folder is inside the session and has a manifest, so it is refused for being under
  // .orvanta and not for a missing file.
  fs::create_directories(session / ".orvanta" / "p");
  file_put(session / ".orvanta" / "p" / "proposal.json", manifest.dump());
  EXPECT_EQ(usage(session / ".orvanta" / "p"), inside);

  // The link leads to a folder that passes under its real path, so the link alone is the reason
  // for the refusal.
  fs::create_symlink(folder, session / "link");
  EXPECT_EQ(usage(session / "link"), "The proposal folder or its proposal.json can’t be a symbolic link.");
  // Here the last folder is a real one and the link is its parent, so looking at the last part of
  // the path alone wouldn't find it.
  fs::create_symlink(folder.parent_path(), session / "work" / "via");
  EXPECT_EQ(usage(session / "work" / "via" / "proposal"), "A folder on the way to the proposal is a symbolic link.");

  fs::create_directories(session / "work" / "empty");
  EXPECT_EQ(usage(session / "work" / "empty"),
            (session / "work" / "empty").string() + " has no proposal.json. Write the manifest there first.");
}

TEST_F(ProposalCheckTest, TheManifestIsRefusedWithOneIssue) {
  struct Case {
    std::function<void(const fs::path&)> make;
    std::string issue;
  };
  // A case passes when the issue starts with its text, which leaves room for the parser's own
  // words after "isn't valid JSON: ". The FIFO has no writer, so a plain blocking open for reading
  // would hang; its type has to be found out first. In the size case 262145 bytes is one more than
  // 256 * 1024, and the message rounds up to 257 KiB.
  const Case cases[] = {
      {[](const fs::path& m) { file_put(m, "{\"v\": 1,"); }, "proposal.json isn’t valid JSON: "},
      {[](const fs::path& m) { file_put(m, "[1]"); }, "proposal.json must be an object"},
      {[](const fs::path& m) { fs::create_directories(m); }, "proposal.json isn’t a regular file"},
      {[](const fs::path& m) { ::mkfifo(m.c_str(), 0600); }, "proposal.json isn’t a regular file"},
      {[&](const fs::path& m) {
         file_put(m.parent_path() / "real.json", "{}");
         fs::create_symlink(m.parent_path() / "real.json", m);
       },
       "proposal.json is a symbolic link"},
      {[](const fs::path& m) { file_put(m, std::string(262145, ' ')); },
       "proposal.json is 257 KiB; the most is 256 KiB"},
  };
  for (const auto& c : cases) {
    // One case leaves a folder at this path and another a link. remove_all clears either, and for
    // a link it removes the link and not its target.
    fs::remove_all(folder / "proposal.json");
    c.make(folder / "proposal.json");
    // Called directly because check() would write the good manifest over what the case just made.
    ProposalCheck r = proposal_validate({"p1", "s", "a", session}, folder, site, false, now);
    ASSERT_EQ(r.issues.size(), 1u) << c.issue;
    EXPECT_TRUE(r.issues[0].starts_with(c.issue)) << r.issues[0];
  }
  // 256 KiB exactly is read (and then judged on what it holds).
  std::string padded = manifest.dump();
  // Spaces after the closing brace are valid JSON, so the padding changes the size and not the
  // meaning. The manifest has to be shorter than 262144 bytes, or the unsigned subtraction would
  // wrap.
  padded += std::string(262144 - padded.size(), ' ');
  fs::remove_all(folder / "proposal.json");
  file_put(folder / "proposal.json", padded);
  EXPECT_TRUE(proposal_validate({"p1", "s", "a", session}, folder, site, false, now).proposal);
}

TEST_F(ProposalCheckTest, TopLevelFields) {
  struct Case {
    std::function<void(Json&)> edit;
    std::vector<std::string> issues;
  };
  const std::string stale = "snapshotId must be the snapshot id `orvanta visibility save` returned";
  // The version must be the integer 1, so 1.0 is refused although it is equal as a number. The
  // line feed in "p2\n" is shown as a space, which gives the two spaces in that message. The first
  // stale id is well formed but has version digit 4, and the time cases are 11 minutes ahead and
  // zero.
  const std::vector<Case> cases = {
      {[](Json& m) { m["v"] = 1.0; }, {"v must be 1"}},
      {[](Json& m) { m.erase("v"); }, {"v must be 1"}},
      {[](Json& m) { m["v"] = 2; }, {"v must be 1"}},
      {[](Json& m) { m.erase("projectId"); }, {"projectId is missing (this session’s project is p1)"}},
      {[](Json& m) { m["projectId"] = "p2\n"; }, {"projectId p2  isn’t this session’s project (p1)"}},
      {[](Json& m) { m["snapshotId"] = "0190a1b2-c3d4-4e5f-8a9b-0123456789ab"; }, {stale}},
      {[&](Json& m) { m["snapshotId"] = snapshot_at(now + 11 * 60000); }, {stale}},
      {[&](Json& m) { m["snapshotId"] = snapshot_at(0); }, {stale}},
      {[](Json& m) { m["snapshotId"] = 5; }, {stale}},
      {[](Json& m) { m["changes"] = Json::object(); }, {"changes must be a list"}},
      {[](Json& m) { m["changes"] = Json::array(); }, {"changes is empty; propose at least one change"}},
      {[](Json& m) { m["changes"] = Json::array({1}); }, {"changes[0]: must be an object"}},
  };
  for (const auto& c : cases) {
    SetUp();
    c.edit(manifest);
    EXPECT_EQ(issues(), c.issues) << manifest.dump();
  }
  // Nine minutes ahead is within the ten minutes allowed, the other side of the 11 minute case
  // above.
  SetUp();
  manifest["snapshotId"] = snapshot_at(now + 9 * 60000);
  EXPECT_TRUE(check().proposal);
}

TEST_F(ProposalCheckTest, EachChangesFieldsAreCheckedAndEveryIssueReported) {
  const std::string l = "changes[0] (fix-title): ";
  struct Case {
    std::function<void(Json&)> edit;
    std::vector<std::string> issues;
  };
  // Only changes[0] is edited and the other change stays good, so the expected list is the whole
  // result. A case that breaks one rule must keep the others: the hash of 64 zeros is well formed,
  // so it gets as far as the comparison with index.html.
  const std::vector<Case> cases = {
      {[](Json& c) { c["id"] = "Fix"; }, {"changes[0] (Fix): id must be lowercase letters, digits, - or _, up to 32"}},
      {[](Json& c) { c.erase("checkIds"); },
       {l + "checkIds must list the check ids from audit.json this change fixes, such as [\"seo.robots\"]"}},
      {[](Json& c) { c["checkIds"] = Json::array(); }, {l + "checkIds must list 1 to 10 check ids from audit.json"}},
      {[](Json& c) { c["checkIds"] = {"Seo"}; },
       {l + "checkIds must hold check ids from audit.json, such as seo.robots"}},
      {[](Json& c) {
         // The checkId isn't in the list either, yet only the repeated id is reported: one issue
         // for the check ids of a change.
         c["checkIds"] = {"seo.robots", "seo.robots"};
         c["checkId"] = "other";
       },
       {l + "checkIds names a check twice"}},
      {[](Json& c) { c["checkId"] = "seo.other"; }, {l + "checkId must be one of checkIds (or leave checkId out)"}},
      {[](Json& c) { c["checkIds"] = "seo.title"; }, {l + "checkIds must be a list of check ids"}},
      {[](Json& c) { c.erase("title"); }, {l + "title is missing (text up to 120 characters)"}},
      {[](Json& c) { c["why"] = " \n "; }, {l + "why is empty"}},
      {[](Json& c) { c["summary"] = std::string(301, 'x'); }, {l + "summary is longer than 300 characters"}},
      {[](Json& c) { c["what"] = "a\u202eb"; },
       {l + "what has an invisible formatting character (such as a right-to-left override); write plain text"}},
      {[](Json& c) { c["impact"] = "High"; }, {l + "impact must be high, medium or low"}},
      {[](Json& c) { c["points"] = 5.0; }, {l + "points must be a whole number from 0 to 50"}},
      {[](Json& c) { c["points"] = 51; }, {l + "points must be a whole number from 0 to 50"}},
      {[](Json& c) { c["op"] = "delete"; }, {l + "op must be modify or create"}},
      {[](Json& c) { c["file"] = "../x.html"; }, {l + "file has a .. part; it must stay inside the folder"}},
      {[](Json& c) { c["file"] = "package.json"; },
       {l + "file is a build, package or CI file; site audit changes don’t touch it"}},
      {[](Json& c) { c["file"] = "missing.html"; },
       {l + "file missing.html doesn’t exist; use op create for a new file"}},
      {[](Json& c) { c["baseSha256"] = "ABC"; },
       {l + "baseSha256 must be the 64 lowercase hex characters of the base’s SHA-256"}},
      {[](Json& c) { c["baseSha256"] = std::string(64, '0'); },
       {l + "baseSha256 doesn’t match index.html; hash the base again and rewrite the change from it"}},
      {[](Json& c) { c["content"] = "files/none.html"; },
       {l + "content files/none.html doesn’t exist in the proposal folder"}},
      {[](Json& c) { c["content"] = "/etc/passwd"; }, {l + "content is absolute; give it relative to the folder"}},
      {[](Json& c) { c["content"] = "files"; }, {l + "content files isn’t a regular file"}},
      // A change that changes nothing is reported only when nothing else is wrong with it.
      {[](Json& c) { c["content"] = "same.html"; },
       {l + "content is the same as index.html now; propose only changes that change something"}},
      {[](Json& c) {
         c["content"] = "same.html";
         c.erase("title");
       },
       {l + "title is missing (text up to 120 characters)"}},
      {[](Json& c) { c["content"] = "big.html"; }, {l + "content big.html is 257 KiB; the most is 256 KiB"}},
      {[](Json& c) { c["content"] = "latin1.html"; }, {l + "content latin1.html isn’t UTF-8 text"}},
      {[](Json& c) {
         // A create needs a null base hash, so it is cleared here to leave the existing file as
         // the only issue.
         c["op"] = "create";
         c["baseSha256"] = nullptr;
       },
       {l + "file index.html already exists; use op modify"}},
      {[](Json& c) {
         // Three bad fields give three issues, in the order title, impact, points.
         c["title"] = 3;
         c["impact"] = "none";
         c["points"] = -1;
       },
       {l + "title is missing (text up to 120 characters)", l + "impact must be high, medium or low",
        l + "points must be a whole number from 0 to 50"}},
  };
  for (const auto& c : cases) {
    SetUp();
    // Content files for the cases that name them. One holds the site's present bytes, one is a
    // byte over the limit, and the last ends in a lone 0xE9, which in UTF-8 has to be followed by
    // two more bytes.
    file_put(folder / "same.html", kIndex);
    file_put(folder / "big.html", std::string(262145, 'x'));
    file_put(folder / "latin1.html", "caf\xe9");
    c.edit(manifest["changes"][0]);
    EXPECT_EQ(issues(), c.issues) << manifest["changes"][0].dump();
  }
}

TEST_F(ProposalCheckTest, ChangesAcrossTheListAreCheckedTogether) {
  // The same file twice: the second change is refused even though the first has another issue.
  Json second = modify_change();
  second["id"] = "again";
  manifest["changes"][0]["title"] = "";
  manifest["changes"][1] = second;
  EXPECT_EQ(issues(), (std::vector<std::string>{"changes[0] (fix-title): title is empty",
                                                "changes[1] (again): file index.html has another change; one change "
                                                "per file"}));

  SetUp();
  // Only the id clashes: about.html differs from the first change's index.html, so the rule of one
  // change per file stays out of the result.
  Json same_id = create_change();
  same_id["id"] = "fix-title";
  manifest["changes"][1] = same_id;
  EXPECT_EQ(issues(), std::vector<std::string>{"changes[1] (fix-title): id is used twice"});

  // Past 20 changes only the first 20 are looked at.
  SetUp();
  Json many = Json::array();
  // Ids and file names are all different, so the empty title is the one issue of each change. They
  // share one content file, which is allowed.
  for (int i = 0; i < 25; ++i) {
    Json c = create_change();
    c["id"] = "c" + std::to_string(i);
    c["file"] = "page" + std::to_string(i) + ".html";
    c["title"] = "";
    many.push_back(c);
  }
  manifest["changes"] = many;
  auto found = issues();
  // One issue for the length of the list and one for each of the first 20 changes, so the last is
  // about index 19.
  ASSERT_EQ(found.size(), 21u);
  EXPECT_EQ(found[0], "25 changes; the most is 20");
  EXPECT_EQ(found[20], "changes[19] (c19): title is empty");
}

TEST_F(ProposalCheckTest, AGitSiteFolderIsJudgedAtItsLatestCommit) {
  // Runs git inside the site folder with its output thrown away. The result is 0 when the command
  // succeeded.
  auto git = [&](const std::string& args) {
    return std::system(("git -C '" + site.string() + "' " + args + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(git("init -q"), 0);
  // A commit needs a name and an email; giving them here avoids relying on the git configuration
  // of the user who runs the tests.
  ASSERT_EQ(git("-c user.name=t -c user.email=t@t add index.html"), 0);
  ASSERT_EQ(git("-c user.name=t -c user.email=t@t commit -qm one"), 0);
  // The working file differs from the commit: the commit is what counts.
  file_put(site / "index.html", "edited but not committed");
  EXPECT_TRUE(check(folder, true).proposal);

  SetUp();
  // With --cached the file leaves the index but stays on disk. After the second commit index.html
  // exists in the folder and not in HEAD, while other.html is in HEAD.
  ASSERT_EQ(git("rm -q --cached index.html"), 0);
  file_put(site / "other.html", "x");
  ASSERT_EQ(git("-c user.name=t -c user.email=t@t add other.html"), 0);
  ASSERT_EQ(git("-c user.name=t -c user.email=t@t commit -qm two"), 0);
  // A list of one change keeps the default create out of the result, and the same goes for the
  // list further down.
  manifest["changes"] = Json::array({modify_change()});
  EXPECT_EQ(check(folder, true).issues,
            std::vector<std::string>{
                "changes[0] (fix-title): file index.html doesn’t exist in HEAD; use op create for a new file"});
  Json create_other = create_change();
  create_other["file"] = "other.html";
  manifest["changes"] = Json::array({create_other});
  EXPECT_EQ(check(folder, true).issues,
            std::vector<std::string>{"changes[0] (about): file other.html already exists in HEAD; use op modify"});
}

TEST(SnapshotIdFresh, IsAVersion7TimeNotTooFarAhead) {
  const std::uint64_t now = 1'700'000'000'000;
  // There is no limit on age, so a time of 1 ms passes, but zero doesn't. Ahead of now the limit
  // is 600000 ms, ten minutes, with the limit itself included.
  EXPECT_TRUE(snapshot_id_fresh(snapshot_at(now), now));
  EXPECT_TRUE(snapshot_id_fresh(snapshot_at(1), now));
  EXPECT_TRUE(snapshot_id_fresh(snapshot_at(now + 600000), now));
  EXPECT_FALSE(snapshot_id_fresh(snapshot_at(now + 600001), now));
  EXPECT_FALSE(snapshot_id_fresh(snapshot_at(0), now));
  std::string v4 = snapshot_at(now);
  // Index 14 is the version digit: eight hex digits, a dash, four hex digits and a dash take up 0
  // to 13.
  v4[14] = '4';
  EXPECT_FALSE(snapshot_id_fresh(v4, now));
  EXPECT_FALSE(snapshot_id_fresh("0190a1b2-c3d4-7", now));
}

}  // namespace
}  // namespace orvanta
