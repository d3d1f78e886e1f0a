/*
 * Checks applying and undoing changes in a site folder without git, where files are written in
 * place and the earlier bytes go to a backup under originals, sorted by snapshot and change id.
 * apply() takes a change from pending to accepted or declined, and undo() takes a written one to
 * undone, using the backup for a modified file and deleting a created one. Site files, backups and
 * the kept proposal have to agree after each call. So the tests make calls fail at different
 * points and compare what is left with the state before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apply_fixture.h"
#include "visibility/decisions.h"
#include "visibility/site_write.h"
#include "visibility/undo.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::ApplyFixture;
using testing::ChangeSpec;
using testing::kNewerSnapshot;
using testing::kProject;
using testing::kSnapshot;
using testing::read_all;
using testing::write_file;

// The 12 bytes are 4 for "old ", 2 that are invalid in UTF-8 and 6 for " bytes". The space after
// \xfe ends the escape; a b directly behind it would be read as one more hexadecimal digit.
const std::string kOld("old \xff\xfe bytes", 12);  // not UTF-8: backups are bytes, not text

// index.html is read-only from the start, so replacing it has to work in spite of its mode and
// keep that mode.
class ApplyPlain : public ApplyFixture {
 protected:
  fs::path site;

  void SetUp() override {
    site = tmp.path() / "site";
    write_file(site / "index.html", kOld);
    write_file(site / "about.html", "about");
    ::chmod((site / "index.html").c_str(), 0444);
    set_site(site);
  }

  // One of each operation: a modify, which needs a backup, and a create inside folders that don't
  // exist yet, which has nothing to back up.
  std::vector<ChangeSpec> two_changes() {
    return {ChangeSpec{"title", "modify", "index.html", "new title", kOld},
            ChangeSpec{"post", "create", "blog/2024/post.html", "post"}};
  }

  Result<OrderedJson> undo(const std::string& id, const char* snapshot = kSnapshot) {
    return undo_change(data(), kProject, snapshot, id);
  }

  // Looks for names holding .orvanta- directly in dir, not in the folders below it. Such a name
  // left after a call means that a write beside its target wasn't finished or cleared.
  bool leftover_siblings(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".orvanta-") != std::string::npos) return true;
    return false;
  }
};

TEST_F(ApplyPlain, WritesWithBackupsAndPrunesOlderOnes) {
  // A backup under another snapshot, which the apply has to prune while it adds its own.
  write_file(vis() / "originals" / "older-snapshot" / "x", "older backup");
  keep(site, false, two_changes());
  auto got = apply({accept("title"), accept("post")});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["kind"], "write");
  EXPECT_EQ((*got)["branch"], nullptr);
  EXPECT_EQ(read_all(site / "index.html"), "new title");
  EXPECT_EQ(read_all(site / "blog/2024/post.html"), "post");
  struct stat st {};
  ASSERT_EQ(::stat((site / "index.html").c_str(), &st), 0);
  // The mask drops the file type from st_mode and leaves the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0444u) << "a read-only file stays read-only";
  EXPECT_FALSE(leftover_siblings(site));

  EXPECT_EQ(read_all(vis() / "originals" / kSnapshot / "title"), kOld);
  EXPECT_FALSE(fs::exists(vis() / "originals" / "older-snapshot"));
  Json p = kept();
  // The path is stored relative to vis(), the form that undo_backup_path turns back into a full
  // path.
  EXPECT_EQ(change_of(p, "title")["applied"]["backup"], std::string("originals/") + kSnapshot + "/title");
  // The recorded hash is that of the new content, which gives a later undo something to compare
  // the file with.
  EXPECT_EQ(change_of(p, "title")["applied"]["sha256"], change_of(p, "title")["sha256"]);
  EXPECT_EQ(change_of(p, "post")["applied"]["backup"], nullptr);
  EXPECT_EQ((*got)["digest"], proposal_review_digest(p));
}

TEST_F(ApplyPlain, DecliningEverythingNeverLooksAtTheFolder) {
  keep(site, false,
       {ChangeSpec{"a", "create", "a.html", "a", std::nullopt, {"seo.a", "seo.b"}},
        ChangeSpec{"b", "create", "b.html", "b", std::nullopt, {}}});
  fs::remove_all(site);  // a missing folder doesn't matter when nothing is written
  auto got = apply({decline("a"), decline("b")});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["kind"], "none");
  EXPECT_EQ((*got)["commit"], nullptr);
  EXPECT_EQ((*got)["declined"], OrderedJson({"a", "b"}));
  auto items = declined_load(data(), kProject);
  ASSERT_EQ(items.size(), 2u);  // one per check id; a change without any gives none
  EXPECT_EQ(items[1].check_id, "seo.b");
  EXPECT_EQ(items[1].change_id, "a");
  EXPECT_EQ(items[1].snapshot_id, kSnapshot);
}

// The cases can share one proposal because a refused call leaves it unchanged. The hash of 64
// zeros belongs to a single change, so it is refused without the rest of the proposal being in
// question.
TEST_F(ApplyPlain, DecisionRefusals) {
  keep(site, false, two_changes());
  struct Case {
    std::vector<Decision> decisions;
    const char* code;
    const char* message;
  } cases[] = {
      {{}, "invalid", "Accept or decline a change first."},
      {{accept("title"), decline("title")}, "invalid", "A change was decided twice."},
      {{accept("nope")}, "not_found", "A decided change isn’t in this audit’s proposal."},
      {{Decision{"title", "maybe", std::nullopt}}, "invalid", "A decision is accept or decline."},
      {{Decision{"title", "accept", std::string(64, '0')}},
       "changed",
       "A change is no longer the one the review showed. Nothing was written; review them again."},
  };
  for (const auto& c : cases) {
    auto got = apply(c.decisions);
    ASSERT_FALSE(got) << c.message;
    EXPECT_STREQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
  // The last argument is the digest of the whole proposal the person saw. This one doesn't match,
  // so the call is refused although the decision itself names no hash.
  auto moved = apply_decisions(data(), kProject, kSnapshot, {accept("title")}, std::string(64, 'f'));
  ASSERT_FALSE(moved);
  EXPECT_STREQ(moved.error().code, "changed");
  EXPECT_EQ(apply_decisions(data(), kProject, kNewerSnapshot, {accept("title")}, "").error().code,
            std::string("not_found"));
  EXPECT_EQ(apply_decisions(data(), "bad id", kSnapshot, {accept("title")}, "").error().code, std::string("invalid"));
  EXPECT_EQ(read_all(site / "index.html"), kOld);

  // After a real apply, post is no longer pending. Deciding it a second time is refused, even with
  // the same answer.
  ASSERT_TRUE(apply({accept("post")}));
  auto again = apply({accept("post")});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "A change was already decided or replaced. Nothing was written; review them again.");
}

TEST_F(ApplyPlain, StaleCopiesAndEditedFilesAreListed) {
  // The four changes fail for different reasons: a base that differs, a kept copy of 262145 bytes
  // (one more than 256 KiB), a path through a link, and a script. They are reported together, so
  // the person sees the whole list at once.
  keep(site, false,
       {ChangeSpec{"title", "modify", "index.html", "new", "what the audit saw"},
        ChangeSpec{"big", "create", "big.html", std::string(262145, 'x')},
        ChangeSpec{"link", "create", "via/page.html", "x"}, ChangeSpec{"script", "create", "deploy.sh", "x"}});
  // Made after keep(), so the link is found only if the path is checked against the folder as it
  // is when applying.
  fs::create_directory_symlink(tmp.path(), site / "via");
  auto got = apply({accept("title"), accept("big"), accept("link"), accept("script")});
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "stale");
  Json changes = (*got.error().details)["changes"];
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0]["message"], "index.html changed since the audit.");
  EXPECT_EQ(changes[1]["reason"], "copy");
  EXPECT_EQ(changes[2]["message"], "via is a symbolic link.");
  EXPECT_EQ(changes[3]["message"], "The path is a script; site audit changes don’t touch scripts.");
  EXPECT_FALSE(fs::exists(tmp.path() / "page.html"));
}

// Calls the writer directly, without the checks of apply_decisions, so the last create meets a
// file that is already there.
TEST_F(ApplyPlain, FailedWriteMidwayPutsEverythingBack) {
  write_file(site / "taken.html", "someone else's");
  std::vector<AcceptedChange> items;
  // The order matters: taken.html comes last, so a create and a modify are already done when it
  // fails and both have to be put back.
  for (auto [id, op, file, content] :
       {std::tuple{"post", "create", "blog/2024/post.html", "post"}, std::tuple{"title", "modify", "index.html", "new"},
        std::tuple{"taken", "create", "taken.html", "mine"}})
    items.push_back(AcceptedChange{Json{{"id", id}, {"op", op}, {"file", file}}, content});
  auto got = write_changes_with_originals(data(), kProject, site, kSnapshot, items);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "Couldn’t write taken.html: taken.html appeared while writing. What was written is back as it was.");
  // A failed write also removes the folders it made, unlike an undo, which leaves them.
  EXPECT_FALSE(fs::exists(site / "blog"));
  EXPECT_EQ(read_all(site / "index.html"), kOld);
  EXPECT_EQ(read_all(site / "taken.html"), "someone else's");
  EXPECT_FALSE(leftover_siblings(site));
}

// A list that can't be parsed stops the call while the site is still untouched. It also keeps its
// bytes, as starting a new list would drop the earlier declines.
TEST_F(ApplyPlain, DamagedDeclinedListRefusesBeforeAnythingIsWritten) {
  write_file(vis() / "declined.json", "{not json");
  keep(site, false, two_changes());
  auto got = apply({accept("title"), decline("post")});
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "io");
  EXPECT_NE(got.error().message.find("declined.json"), std::string::npos) << got.error().message;
  EXPECT_EQ(read_all(vis() / "declined.json"), "{not json");
  EXPECT_EQ(read_all(site / "index.html"), kOld);
  EXPECT_EQ(kept()["changes"][0]["state"], "pending");
}

// Both files are written before recording fails, so the way back covers the old bytes of
// index.html, the new folders and the backup that was just made.
TEST_F(ApplyPlain, DecisionsThatCantBeRecordedPutTheFilesBack) {
  keep(site, false, two_changes());
  std::string d = digest();
  Result<OrderedJson> got = [&] {
    testing::ScopedFileSizeLimit limit(600);  // the files fit; proposal.json doesn't
    return apply_decisions(data(), kProject, kSnapshot, {accept("title"), accept("post")}, d);
  }();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("Couldn’t record your decisions (")) << got.error().message;
  EXPECT_EQ(read_all(site / "index.html"), kOld);
  EXPECT_FALSE(fs::exists(site / "blog"));
  EXPECT_FALSE(fs::exists(vis() / "originals" / kSnapshot / "title"));
  EXPECT_EQ(kept()["changes"][0]["state"], "pending");
}

// Covers both forms of undo: deleting a created file and writing a backup back. The backup goes
// once it has been used, and the state undone makes a second try fail.
TEST_F(ApplyPlain, UndoPutsTheOriginalBackOnce) {
  keep(site, false, two_changes());
  ASSERT_TRUE(apply({accept("title"), accept("post")}));

  auto created = undo("post");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_FALSE(fs::exists(site / "blog/2024/post.html"));
  EXPECT_TRUE(fs::exists(site / "blog/2024")) << "folders made for it stay";

  auto modified = undo("title");
  ASSERT_TRUE(modified) << modified.error().message;
  EXPECT_EQ(read_all(site / "index.html"), kOld);
  EXPECT_FALSE(fs::exists(vis() / "originals" / kSnapshot / "title"));
  EXPECT_EQ((*modified)["file"], "index.html");
  // Undo changes the kept proposal, so the reply has to carry a new digest.
  EXPECT_EQ((*modified)["digest"], proposal_review_digest(kept()));
  EXPECT_EQ(change_of(kept(), "title")["state"], "undone");

  auto twice = undo("title");
  ASSERT_FALSE(twice);
  EXPECT_STREQ(twice.error().code, "undo_unavailable");
  EXPECT_EQ(twice.error().message, "Only a change written into a folder that isn’t a git repository can be undone.");
  EXPECT_STREQ(undo("nope").error().code, "not_found");
}

TEST_F(ApplyPlain, UndoRefusesWhatCouldLoseSomething) {
  keep(site, false, two_changes());
  ASSERT_TRUE(apply({accept("title"), accept("post")}));

  write_file(site / "blog/2024/post.html", "edited by the person");
  auto edited = undo("post");
  ASSERT_FALSE(edited);
  EXPECT_STREQ(edited.error().code, "outside_edit");
  EXPECT_EQ(edited.error().message,
            "blog/2024/post.html changed after orvanta wrote it, so Undo would lose that edit. Nothing was changed; "
            "edit the file yourself.");

  // The site file itself is unedited here, so the missing backup alone stands in the way.
  fs::remove(vis() / "originals" / kSnapshot / "title");
  auto gone = undo("title");
  ASSERT_FALSE(gone);
  EXPECT_STREQ(gone.error().code, "undo_unavailable");
  EXPECT_EQ(gone.error().message,
            "orvanta’s copy of the original is gone, so this change can’t be undone. Nothing was changed.");
  EXPECT_EQ(read_all(site / "index.html"), "new title");

  // undo() asks for the older snapshot by default. Once a newer proposal is kept, that gives
  // undo_expired and not not_found.
  keep(site, false, {ChangeSpec{"x", "create", "x.html", "x"}}, kNewerSnapshot, 2000);
  auto expired = undo("title");
  ASSERT_FALSE(expired);
  EXPECT_STREQ(expired.error().code, "undo_expired");
}

// A failed undo has to leave the file, the backup and the state accepted together. If the backup
// went before the record was written, the second try below would have nothing to restore.
TEST_F(ApplyPlain, UndoThatCantBeRecordedLeavesTheWrittenFileAndItsBackup) {
  keep(site, false, two_changes());
  ASSERT_TRUE(apply({accept("title")}));
  Result<OrderedJson> got = [&] {
    testing::ScopedFileSizeLimit limit(600);
    return undo("title");
  }();
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "io");
  EXPECT_EQ(read_all(site / "index.html"), "new title");
  EXPECT_EQ(read_all(vis() / "originals" / kSnapshot / "title"), kOld);
  EXPECT_EQ(change_of(kept(), "title")["state"], "accepted");
  // With room again, the same undo goes through.
  ASSERT_TRUE(undo("title"));
  EXPECT_EQ(read_all(site / "index.html"), kOld);
}

// Runs the rules on hand-made JSON that is altered step by step, so each check depends on the
// lines before it. At the end the bad path is still there, yet the answer is undo_unavailable: the
// state is looked at before the path.
TEST_F(ApplyPlain, UndoRulesForOtherKindsOfChanges) {
  Json proposal = {{"git", true}};
  Json change = {{"state", "accepted"}, {"file", "a.html"}, {"applied", {{"kind", "commit"}}}};
  EXPECT_STREQ(undo_rules_check(site, proposal, change, true)->code, "undo_unavailable");
  proposal["git"] = false;
  change["applied"] = {{"kind", "write"}, {"sha256", "x"}};
  EXPECT_STREQ(undo_rules_check(std::nullopt, proposal, change, true)->code, "folder_missing");
  change["file"] = "../a.html";
  EXPECT_STREQ(undo_rules_check(site, proposal, change, true)->code, "refused");
  change["state"] = "declined";
  EXPECT_STREQ(undo_rules_check(site, proposal, change, true)->code, "undo_unavailable");

  Json backup = {{"applied", {{"backup", "originals/s/c"}}}};
  EXPECT_EQ(undo_backup_path(vis(), backup), vis() / "originals/s/c");
  // The accepted form is originals, then a snapshot part, then a change part. An empty part, a
  // step upwards or another first folder gives no path, so a damaged record can't lead an undo to
  // a file elsewhere.
  for (const char* bad : {"originals/", "originals/../../x", "elsewhere/s/c", "originals//c"}) {
    backup["applied"]["backup"] = bad;
    EXPECT_EQ(undo_backup_path(vis(), backup), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvanta
