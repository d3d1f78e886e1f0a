// The review state and the change review over real kept proposals, plain site folders and git
// repositories.
#include <gtest/gtest.h>

#include "app/events.h"
#include "base/clock.h"
#include "proposal_fixtures.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "visibility/config.h"
#include "visibility/decisions.h"
#include "visibility/digest.h"
#include "visibility/site_commands.h"
#include "visibility/site_paths.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::file_put;
using testing::read_all;
using testing::snapshot_at;

// One change of a kept proposal as a test describes it. Fields left out keep their defaults, so
// {.id = "c1", .file = "a.html"} is a pending "create" whose content is "<p>new</p>". Only the
// hash of base is kept, never its text.
struct Spec {
  std::string id;
  std::string state = "pending";
  std::string op = "create";
  std::string file;
  std::string content = "<p>new</p>";
  std::optional<std::string> base;  // the text a "modify" was written against
};

// Gives a test a real runtime over a temporary root, with the data folder and the site folder side
// by side in it. No site folder is configured until a test calls configure().
class Review : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symlinks are resolved once here, because folder paths derived from root are compared as
    // text, as with config.siteFolder and site.string().
    root = fs::canonical(tmp.path());
    data = root / "data";
    site = root / "site";
    fs::create_directories(site);
    rt = SessionRuntime::create(data, std::make_shared<testing::RecordingSink>(), nullptr);
  }

  // Points project p1 at a folder; a second call replaces the setting. The assertion ends only
  // this helper when it fails, and the test goes on.
  void configure(const fs::path& folder) {
    VisibilityConfig c;
    c.project_id = "p1";
    c.site_folder = folder.string();
    ASSERT_TRUE(visibility_config_write(data, c));
  }

  // A kept proposal with its stored copies, as keeping one writes it.
  Json keep(const std::string& snapshot, std::uint64_t at, const std::vector<Spec>& specs, bool git = false,
            std::optional<std::string> folder = std::nullopt) {
    Json changes = Json::array();
    for (const auto& s : specs) {
      Json c = testing::change_json(s.id, s.state, s.file);
      c["op"] = s.op;
      // Size and hash come from the same text that is stored under files/<id> below. Overwriting
      // that file later breaks the match, which is how tests make a damaged copy.
      c["bytes"] = s.content.size();
      c["sha256"] = site_sha256_hex(s.content);
      // A change without a base gets null here. For a "modify" the review has to find a text with
      // this hash somewhere, since the proposal doesn't hold the old text itself.
      c["baseSha256"] = s.base ? Json(site_sha256_hex(*s.base)) : Json(nullptr);
      changes.push_back(c);
    }
    Json p = testing::proposal_json("p1", snapshot, at, changes);
    p["siteFolder"] = folder.value_or(site.string());
    p["git"] = git;
    const fs::path where = testing::proposal_put(data, p);
    // Stored copies are named by change id, not by site path, so ids must differ within one
    // proposal.
    for (const auto& s : specs) file_put(where / "files" / s.id, s.content);
    return p;
  }

  // The answer as plain Json, which doesn't keep the declared key order; the test of that order
  // calls visibility_state itself. On failure it records the error and returns null, since ASSERT
  // can't be used in a function that returns a value.
  Json state() {
    auto r = visibility_state(*rt, "p1");
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? Json(*r) : Json();
  }
  Result<OrderedJson> change(const std::string& snapshot, const std::string& id) {
    return visibility_change(*rt, "p1", snapshot, id);
  }

  // Runs git in the site folder and returns the shell's status, 0 for success. The identity is
  // given on the command line so that commits work on a machine without a git user configured.
  int git(const std::string& args) {
    return std::system(
        ("git -C '" + site.string() + "' -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1").c_str());
  }

  // Declared first and so destroyed last: the fixture drops its hold on the runtime before the
  // folder goes.
  testing::TempDir tmp;
  fs::path root, data, site;
  std::shared_ptr<SessionRuntime> rt;
};

// Missing settings are a normal answer with null config and folder and no folderError, while a bad
// project id or an unreadable config fails the whole call.
TEST_F(Review, WithoutSettingsEveryPendingChangeMissesItsFolder) {
  const std::string a = snapshot_at(100);
  Json kept = keep(a, 1, {{.id = "c1", .file = "a.html"}});
  Json s = state();
  EXPECT_EQ(s["projectId"], "p1");
  EXPECT_TRUE(s["config"].is_null());
  EXPECT_TRUE(s["folder"].is_null());
  EXPECT_TRUE(s["folderError"].is_null());
  EXPECT_EQ(s["pending"], 1);
  const Json& p = s["proposals"][0];
  EXPECT_EQ(p["sameFolder"], false);
  // The digest is taken over the proposal as kept, so the keys the review adds, such as fits and
  // misfit, must not enter into it.
  EXPECT_EQ(p["digest"], proposal_review_digest(kept));
  EXPECT_EQ(p["applied"], Json::array());
  EXPECT_EQ(p["changes"][0]["fits"], false);
  EXPECT_EQ(p["changes"][0]["misfit"],
            (Json{{"reason", "folder"}, {"message", "The site folder changed since the audit."}}));
  EXPECT_EQ(p["changes"][0]["title"], "Title c1");  // every kept key comes along

  auto bad = visibility_state(*rt, "no such/id");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "That isn’t a project id.");
  // Cut-off JSON must come back as an "io" error; taking it for "no settings" would hide a damaged
  // file.
  file_put(data / "projects" / "p1" / "visibility" / "config.json", "{");
  auto broken = visibility_state(*rt, "p1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(std::string(broken.error().code), "io");
}

TEST_F(Review, StateShowsWhatFitsAndWhatCanBeUndone) {
  configure(site);
  file_put(site / "index.html", "<h1>Old</h1>");
  file_put(site / "moved.html", "edited since");
  ASSERT_TRUE(declined_record(data, "p1", {{"seo.title", "x.html", 3, "s", "c"}}));
  ASSERT_TRUE(dismissed_add(data, "p1", "seo.sitemap"));
  // Snapshot times and proposal times disagree on purpose: the proposals are kept at 10, 20 and
  // 15, and the answer lists them as 20, 15, 10. Sorting by snapshot would put `other` first.
  const std::string older = snapshot_at(100), newer = snapshot_at(200), other = snapshot_at(300);
  keep(older, 10, {{.id = "w", .state = "accepted", .file = "w.html"}, {.id = "gone", .file = "g.html"}});
  // keep() writes no "applied" record, so the proposal is read back, given one and written again.
  Json old_kept = *proposal_read(data, "p1", older);
  old_kept["changes"][0]["applied"] = Json{{"kind", "write"}, {"sha256", "x"}, {"backup", nullptr}, {"at", 1}};
  ASSERT_TRUE(proposal_write_changes(data, "p1", old_kept));

  keep(newer, 20,
       {{.id = "fits", .op = "modify", .file = "index.html", .base = "<h1>Old</h1>"},
        {.id = "stale", .op = "modify", .file = "moved.html", .base = "as the audit saw it"},
        {.id = "copy", .file = "new.html"},
        {.id = "made", .state = "accepted", .file = "made.html"},
        {.id = "no", .state = "declined", .file = "no.html"}});
  Json newest = *proposal_read(data, "p1", newer);
  newest["changes"][3]["applied"] = Json{{"kind", "commit"}, {"branch", "b"}, {"commit", "c"}, {"at", 1}};
  ASSERT_TRUE(proposal_write_changes(data, "p1", newest));
  // The copy was kept as "<p>new</p>", so its hash no longer equals the change's sha256 and the
  // misfit becomes "copy".
  file_put(data / "projects" / "p1" / "visibility" / "proposals" / newer / "files" / "copy", "altered");
  keep(other, 15, {{.id = "elsewhere", .file = "e.html"}}, false, "/somewhere/else");

  Json s = state();
  EXPECT_EQ(s["config"]["siteFolder"], site.string());
  EXPECT_EQ(s["folder"], (Json{{"exists", true}, {"git", false}, {"branch", nullptr}, {"head", nullptr}}));
  // Three pending changes in newer (fits, stale, copy), one in other and one in older. Changes
  // that don't fit still count as pending.
  EXPECT_EQ(s["pending"], 5);
  ASSERT_EQ(s["proposals"].size(), 3u);
  const Json& n = s["proposals"][0];
  EXPECT_EQ(n["snapshotId"], newer);
  EXPECT_EQ(n["sameFolder"], true);
  EXPECT_EQ(n["state"], "pending");
  EXPECT_EQ(n["pending"], 3);
  EXPECT_EQ(n["changes"][0]["fits"], true);
  EXPECT_FALSE(n["changes"][0].contains("misfit"));
  EXPECT_EQ(n["changes"][1]["fits"], false);
  EXPECT_EQ(n["changes"][1]["misfit"]["reason"], "changed");
  EXPECT_EQ(n["changes"][2]["misfit"]["reason"], "copy");
  EXPECT_EQ(n["changes"][2]["misfit"]["message"],
            "orvanta’s stored copy of this change is damaged; the next audit proposes it again.");
  // A pending change is judged for fit and one written into the folder for undo. A change accepted
  // as a commit or declined gets neither, so the keys are absent rather than null.
  for (const char* key : {"fits", "misfit", "undoable", "undo"}) {
    EXPECT_FALSE(n["changes"][3].contains(key)) << key;  // accepted as a commit
    EXPECT_FALSE(n["changes"][4].contains(key)) << key;  // declined
  }
  const Json& e = s["proposals"][1];
  EXPECT_EQ(e["snapshotId"], other);
  EXPECT_EQ(e["sameFolder"], false);
  EXPECT_EQ(e["changes"][0]["misfit"]["reason"], "folder");
  const Json& o = s["proposals"][2];
  // `w` is accepted with an applied record of kind "write", so it carries undoable, and the reason
  // when undo is refused.
  EXPECT_EQ(o["changes"][0]["undoable"], false);
  EXPECT_EQ(o["changes"][0]["undo"]["reason"], "undo_expired");
  EXPECT_EQ(s["declined"],
            (Json::array({Json{
                {"checkId", "seo.title"}, {"file", "x.html"}, {"at", 3}, {"snapshotId", "s"}, {"changeId", "c"}}})));
  EXPECT_EQ(s["dismissed"], Json::array({"seo.sitemap"}));

  // The keys of the answer and of each review come in their declared order.
  auto ordered = visibility_state(*rt, "p1");
  // Read from the ordered result, because the copy made by state() would lose the order being
  // checked.
  std::vector<std::string> keys;
  for (auto& [k, v] : ordered->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"projectId", "config", "folder", "folderError", "pending", "proposals",
                                            "declined", "dismissed"}));
  keys.clear();
  for (auto& [k, v] : (*ordered)["proposals"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"snapshotId", "sessionId", "proposedAt", "siteFolder", "git", "branch",
                                            "head", "state", "pending", "digest", "sameFolder", "applied", "changes"}));
}

// Of 30 proposals kept at times 100 to 129, the newest 26 come back, starting with the one at 129.
// The four oldest are left out of the pending total too: one pending change in each gives 26, not
// 30.
TEST_F(Review, AtMost26ProposalsAreReviewedAndCounted) {
  configure(site);
  for (unsigned i = 0; i < 30; ++i) keep(snapshot_at(1000 + i), 100 + i, {{.id = "c", .file = "f.html"}});
  Json s = state();
  ASSERT_EQ(s["proposals"].size(), 26u);
  EXPECT_EQ(s["proposals"][0]["snapshotId"], snapshot_at(1029));
  EXPECT_EQ(s["pending"], 26);
}

// The repository starts at site while the configured folder is site/public. The call still
// succeeds and reports git_not_top in folderError, and the proposal doesn't count as the same
// folder even though its path equals the configured one.
TEST_F(Review, AFolderInsideALargerRepositoryIsAnErrorInTheAnswer) {
  ASSERT_EQ(git("init -q"), 0);
  fs::create_directories(site / "public");
  configure(site / "public");
  keep(snapshot_at(5), 1, {{.id = "c", .file = "f.html"}}, false, (site / "public").string());
  Json s = state();
  EXPECT_EQ(s["folder"], (Json{{"exists", true}, {"git", false}, {"branch", nullptr}, {"head", nullptr}}));
  EXPECT_EQ(s["folderError"]["code"], "git_not_top");
  EXPECT_EQ(s["proposals"][0]["sameFolder"], false);
  EXPECT_EQ(s["proposals"][0]["changes"][0]["misfit"]["reason"], "folder");
}

TEST_F(Review, AChangeShowsTheBaseItWasProposedAgainst) {
  configure(site);
  file_put(site / "index.html", "<h1>Old</h1>");
  // The last byte is not valid UTF-8. The base is matched by hash on the raw bytes, and only the
  // text in the answer has the byte replaced with U+FFFD.
  file_put(site / "bytes.html", "caf\xe9");
  const std::string a = snapshot_at(50);
  Json kept = keep(a, 1,
                   {{.id = "new", .file = "about.html", .content = "<p>About</p>"},
                    {.id = "mod", .op = "modify", .file = "index.html", .base = "<h1>Old</h1>"},
                    {.id = "latin", .op = "modify", .file = "bytes.html", .base = "caf\xe9"}});

  auto created = change(a, "new");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(Json(*created), (Json{{"id", "new"},
                                  {"file", "about.html"},
                                  {"op", "create"},
                                  {"base", nullptr},
                                  {"baseSource", nullptr},
                                  {"content", "<p>About</p>"},
                                  {"sha256", site_sha256_hex("<p>About</p>")},
                                  {"digest", proposal_review_digest(kept)}}));
  // The file still hashes to the change's baseSha256, so its present text can be shown as the
  // base.
  auto mod = change(a, "mod");
  ASSERT_TRUE(mod);
  EXPECT_EQ((*mod)["base"], "<h1>Old</h1>");
  EXPECT_EQ((*mod)["baseSource"], "folder");
  EXPECT_EQ((*change(a, "latin"))["base"], "caf\uFFFD");

  // Edited since the audit: only the proposed text is shown.
  file_put(site / "index.html", "<h1>Edited</h1>");
  // The edited file has another hash, so base and baseSource are null instead of showing a text
  // the change wasn't written against.
  EXPECT_TRUE((*change(a, "mod"))["base"].is_null());
  EXPECT_TRUE((*change(a, "mod"))["baseSource"].is_null());

  // Written into the folder: the kept original, whatever the file holds now.
  Json written = *proposal_read(data, "p1", a);
  // Index 1 is "mod", by the order given to keep(). The backup path in its applied record is
  // relative to the project's visibility folder.
  written["changes"][1]["state"] = "accepted";
  written["changes"][1]["applied"] =
      Json{{"kind", "write"}, {"sha256", "x"}, {"backup", "originals/" + a + "/mod"}, {"at", 1}};
  ASSERT_TRUE(proposal_write_changes(data, "p1", written));
  file_put(data / "projects" / "p1" / "visibility" / "originals" / a / "mod", "<h1>Original</h1>");
  mod = change(a, "mod");
  // The kept original is returned although its hash isn't baseSha256, which was made from
  // "<h1>Old</h1>", and although the folder holds "<h1>Edited</h1>".
  EXPECT_EQ((*mod)["base"], "<h1>Original</h1>");
  EXPECT_EQ((*mod)["baseSource"], "original");

  // Another site folder configured now: no base, no error.
  fs::create_directories(root / "other");
  // bytes.html in the first folder still matches its hash, but the proposal belongs to that
  // folder, so nothing is read as a base for the new one.
  configure(root / "other");
  EXPECT_TRUE((*change(a, "latin"))["base"].is_null());

  struct Refusal {
    std::string snapshot, id, code, message;
  };
  file_put(data / "projects" / "p1" / "visibility" / "proposals" / a / "files" / "new", "altered");
  // The rows go from a malformed snapshot id, to a well-formed one with nothing kept, to an
  // unknown change, to a known change whose stored copy fails its hash.
  const Refusal refusals[] = {
      {"not-a-snapshot", "new", "invalid", "That isn’t an audit’s snapshot id."},
      {snapshot_at(51), "new", "not_found", "These changes aren’t on this computer any more."},
      {a, "nope", "not_found", "That change isn’t in this audit’s proposal."},
      {a, "new", "refused", "orvanta’s stored copy of this change is damaged; the next audit proposes it again."},
  };
  for (const auto& r : refusals) {
    auto out = change(r.snapshot, r.id);
    ASSERT_FALSE(out) << r.message;
    EXPECT_EQ(std::string(out.error().code), r.code);
    EXPECT_EQ(out.error().message, r.message);
  }
}

// With a git proposal the base and the fit are judged against HEAD, so uncommitted edits in the
// working copy don't matter until they are committed.
TEST_F(Review, AGitChangeShowsTheFileAtTheLatestCommit) {
  ASSERT_EQ(git("init -q"), 0);
  file_put(site / "index.html", "<h1>Committed</h1>");
  ASSERT_EQ(git("add index.html"), 0);
  ASSERT_EQ(git("commit -qm one"), 0);
  configure(site);
  const std::string a = snapshot_at(60);
  keep(a, 1, {{.id = "mod", .op = "modify", .file = "index.html", .base = "<h1>Committed</h1>"}}, true);
  // Left uncommitted: HEAD still has the text the change was written against, so the change fits
  // and its base comes from "head".
  file_put(site / "index.html", "working copy differs");
  auto mod = change(a, "mod");
  ASSERT_TRUE(mod);
  EXPECT_EQ((*mod)["base"], "<h1>Committed</h1>");
  EXPECT_EQ((*mod)["baseSource"], "head");
  Json s = state();
  EXPECT_EQ(s["proposals"][0]["sameFolder"], true);
  EXPECT_EQ(s["proposals"][0]["changes"][0]["fits"], true);

  // Now HEAD itself holds "working copy differs", whose hash is not baseSha256, so the base
  // disappears and the change stops fitting.
  ASSERT_EQ(git("commit -qam two"), 0);
  EXPECT_TRUE((*change(a, "mod"))["base"].is_null());
  EXPECT_EQ(state()["proposals"][0]["changes"][0]["fits"], false);
}

}  // namespace
}  // namespace orvanta
