/*
 * Checks how kept proposals are summed up and how they are stored. The first tests work on JSON in
 * memory and derive a proposal's state, check ids and summary, including from records with missing
 * or mistyped fields. The rest use a temp data folder where each proposal is a folder named by its
 * snapshot id with a proposal.json in it, and go through reading, listing, rewriting, pruning and
 * staging. Folders whose names start with .tmp- or .old- share that place and must not be taken
 * for proposals. The last tests cover finding the configured site folder and the form of a
 * snapshot id.
 */
#include "visibility/proposals.h"

#include <gtest/gtest.h>

#include "base/json_read.h"
#include "proposal_fixtures.h"
#include "support/temp_dir.h"
#include "visibility/config.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::change_json;
using testing::file_put;
using testing::proposal_json;
using testing::proposal_put;
using testing::snapshot_at;

// Gives one change for each state, with ids c0, c1 and so on in order, so a test can spell out a
// proposal by its states alone.
Json changes_in(std::initializer_list<const char*> states) {
  Json list = Json::array();
  int i = 0;
  for (const char* s : states) list.push_back(change_json("c" + std::to_string(i++), s));
  return list;
}

TEST(ProposalState, DerivedFromTheStatesOfItsChanges) {
  struct Case {
    Json changes;
    std::size_t pending;
    const char* state;
  };
  // One pending change makes the whole proposal pending. Without any, it is superseded only if
  // there is at least one state and each is superseded; a single declined or undone change makes
  // it decided, and so does an empty list. States are matched by exact case, so PENDING counts as
  // neither pending nor superseded.
  const Case cases[] = {
      {changes_in({"pending"}), 1, "pending"},
      {changes_in({"pending", "accepted", "pending"}), 2, "pending"},
      {changes_in({"superseded", "superseded"}), 0, "superseded"},
      {changes_in({"superseded", "declined"}), 0, "decided"},
      {changes_in({"superseded", "undone"}), 0, "decided"},
      {changes_in({"accepted"}), 0, "decided"},
      {Json::array(), 0, "decided"},
      {nullptr, 0, "decided"},
      // Only objects with a string state take part.
      {Json::array({Json(3), Json{{"state", 1}}, Json{{"state", "superseded"}}}), 0, "superseded"},
      {Json::array({Json{{"state", "PENDING"}}}), 0, "decided"},
  };
  for (const auto& c : cases) {
    Json p = Json::object();
    // A null in the table stands for a proposal with no changes key at all, which has to give the
    // same result as an empty list.
    if (!c.changes.is_null()) p["changes"] = c.changes;
    ProposalState s = proposal_state(p);
    EXPECT_EQ(s.pending, c.pending) << c.changes.dump();
    EXPECT_EQ(s.state, c.state) << c.changes.dump();
  }
  // Not the same question as the derived state: a proposal with a pending and a declined change
  // has the state pending, yet proposal_is_decided is true for it. A superseded change beside a
  // pending one doesn't count as a decision.
  EXPECT_FALSE(proposal_is_decided(Json{{"changes", changes_in({"pending", "superseded"})}}));
  EXPECT_TRUE(proposal_is_decided(Json{{"changes", changes_in({"pending", "declined"})}}));
  EXPECT_EQ(proposal_state(Json("not an object")).state, "decided");
}

TEST(ProposalState, CheckIdsComeFromTheListOrTheSingleId) {
  struct Case {
    Json change;
    std::vector<std::string> ids;
  };
  // The list wins whenever it is a list, even an empty one, and entries that aren't strings are
  // skipped. Only when checkIds is missing or has another type is checkId used, and then only if
  // it is a string.
  const Case cases[] = {
      {Json{{"checkIds", {"a", "b", 3}}, {"checkId", "z"}}, {"a", "b"}},
      {Json{{"checkIds", Json::array()}, {"checkId", "z"}}, {}},
      {Json{{"checkId", "z"}}, {"z"}},
      {Json{{"checkIds", "a"}, {"checkId", "z"}}, {"z"}},
      {Json{{"checkIds", nullptr}, {"checkId", 4}}, {}},
      {Json(7), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(change_check_ids(c.change), c.ids) << c.change.dump();
}

TEST(ProposalSummary, CountsPendingPointsAndCopiesEachChange) {
  Json changes = Json::array();
  changes.push_back(change_json("a", "pending", "a.html", 10));
  changes.push_back(change_json("b", "accepted", "b.html", 20));
  changes.push_back(change_json("c", "pending", "c.html", 7));
  // The same object is appended twice with different values. push_back copies it, so the later
  // edits leave the entry already in the list alone.
  Json odd = change_json("d", "pending", "d.html");
  odd["points"] = 4.5;
  changes.push_back(odd);
  odd["id"] = "e";
  odd["points"] = -1;
  changes.push_back(odd);
  // Only the state is set, to show that the summary fills in the other keys and doesn't fail on
  // them.
  Json bare = Json{{"state", "pending"}};
  changes.push_back(bare);
  Json p = proposal_json("p1", snapshot_at(1000), 42, changes);

  Json s = proposal_summary(p, " https://example.com ");
  EXPECT_EQ(s["projectId"], "p1");
  EXPECT_EQ(s["snapshotId"], snapshot_at(1000));
  EXPECT_EQ(s["proposedAt"], 42);
  EXPECT_EQ(s["git"], false);
  // The address is passed on as given, with its spaces. Only a blank one is turned into null, as
  // the loop below checks.
  EXPECT_EQ(s["siteUrl"], " https://example.com ");
  EXPECT_EQ(s["count"], 6);
  // Each change but the accepted b is pending, including the two with odd points and the bare one.
  // The points add up to 10 + 7.
  EXPECT_EQ(s["pending"], 5);
  EXPECT_EQ(s["points"], 17);  // 4.5 and -1 don't count, nor the accepted change's 20
  EXPECT_EQ(s["state"], "pending");
  ASSERT_EQ(s["changes"].size(), 6u);
  // The whole object is compared, so it also shows that the texts in summary, why and what are
  // left out of the copy.
  EXPECT_EQ(s["changes"][0], (Json{{"id", "a"},
                                   {"checkId", "seo.title"},
                                   {"checkIds", {"seo.title"}},
                                   {"title", "Title a"},
                                   {"file", "a.html"},
                                   {"op", "create"},
                                   {"impact", "high"},
                                   {"points", 10},
                                   {"state", "pending"}}));
  // Missing fields become null and not absent keys, apart from checkIds, which is an empty list.
  EXPECT_EQ(s["changes"][5], (Json{{"id", nullptr},
                                   {"checkId", nullptr},
                                   {"checkIds", Json::array()},
                                   {"title", nullptr},
                                   {"file", nullptr},
                                   {"op", nullptr},
                                   {"impact", nullptr},
                                   {"points", nullptr},
                                   {"state", "pending"}}));

  for (std::string_view blank : {"", "   ", "\t\n"}) EXPECT_TRUE(proposal_summary(p, blank)["siteUrl"].is_null());
  Json empty = proposal_summary(Json::object(), "");
  EXPECT_TRUE(empty["projectId"].is_null());
  EXPECT_EQ(empty["count"], 0);
  EXPECT_EQ(empty["state"], "decided");
  EXPECT_EQ(empty["changes"], Json::array());
}

TEST(KeptProposalFile, IsWrittenWithSortedKeysTwoSpacesAndNoFinalLineFeed) {
  Json p = proposal_json("p1", snapshot_at(1), 5, Json::array({change_json("a", "pending")}));
  std::string text = json_pretty(p);
  EXPECT_NE(text.back(), '\n');
  // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
  // text begins with this prefix.
  EXPECT_EQ(text.rfind(
                "{\n  \"agentId\": \"claude\",\n  \"branch\": null,\n  \"changes\": [\n    {\n      \"baseSha256\"", 0),
            0u)
      << text;
  // The kept form has a checkId beside the checkIds, taken here from a list of one, and a content
  // path made from the change's id.
  Json c = p["changes"][0];
  EXPECT_EQ(c["checkId"], "seo.title");
  EXPECT_EQ(c["content"], "files/a");
  EXPECT_TRUE(c["baseSha256"].is_null());
}

TEST(KeptProposalFiles, ReadListAndRewrite) {
  testing::TempDir tmp;
  const fs::path data = tmp.path();
  // The ids sort a < b < c < d by their times, while the proposedAt values below go 10, 30, 20 and
  // none. An order taken from the ids would therefore differ from the expected one.
  const std::string a = snapshot_at(100), b = snapshot_at(200), c = snapshot_at(300), d = snapshot_at(400);
  proposal_put(data, proposal_json("p1", a, 10, changes_in({"pending"})));
  proposal_put(data, proposal_json("p1", b, 30, changes_in({"pending"})));
  proposal_put(data, proposal_json("p1", c, 20, changes_in({"pending"})));
  Json without_time = proposal_json("p1", d, 0, changes_in({"pending"}));
  without_time.erase("proposedAt");
  proposal_put(data, without_time);
  const fs::path folder = proposal_path(data, "p1").value();
  // The folder name is a well-formed snapshot id, so only the broken JSON inside keeps this one
  // out of the list.
  file_put(folder / "e0000000-0000-7000-8000-000000000000" / "proposal.json", "{not json");
  // Both records can be read, and their times 99 and 98 would put them at the top, so they would
  // show up in the order if the folder names weren't checked.
  file_put(folder / (".tmp-" + a + "-0badf00d") / "proposal.json", json_pretty(proposal_json("p1", a, 99, {})));
  file_put(folder / (".old-" + a + "-0badf00d") / "proposal.json", json_pretty(proposal_json("p1", a, 98, {})));

  std::vector<std::string> order;
  for (const auto& p : proposal_newest(data, "p1")) order.push_back(p["snapshotId"]);
  // Newest proposedAt first: 30, 20, 10, and the one without a time last, although its snapshot id
  // is the greatest.
  EXPECT_EQ(order, (std::vector<std::string>{b, c, a, d}));

  EXPECT_TRUE(proposal_read(data, "p1", b).has_value());
  EXPECT_FALSE(proposal_read(data, "p1", "e0000000-0000-7000-8000-000000000000").has_value());
  // The snapshot id becomes part of a path, so one that climbs out of the folder is refused, as is
  // a malformed project id.
  EXPECT_FALSE(proposal_read(data, "p1", "../p1").has_value());
  EXPECT_FALSE(proposal_read(data, "bad id", b).has_value());
  EXPECT_TRUE(proposal_newest(data, "p2").empty());
  EXPECT_TRUE(proposal_newest(data, "bad id").empty());

  // The usual way to record a decision: read the record, edit it, write the whole of it back. The
  // folder to write to is found from the record's own snapshotId, which is why the numeric one
  // further down is refused.
  Json changed = *proposal_read(data, "p1", a);
  changed["changes"][0]["state"] = "declined";
  changed["changes"][0]["decidedAt"] = 7;
  ASSERT_TRUE(proposal_write_changes(data, "p1", changed));
  EXPECT_EQ(*proposal_read(data, "p1", a), changed);
  EXPECT_EQ(testing::read_all(folder / a / "proposal.json"), json_pretty(changed));

  Json no_id = changed;
  no_id["snapshotId"] = 3;
  auto refused = proposal_write_changes(data, "p1", no_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no snapshot id");
  // A proposal that was never kept isn't made by a rewrite.
  Json never = proposal_json("p1", snapshot_at(999), 1, changes_in({"pending"}));
  EXPECT_FALSE(proposal_write_changes(data, "p1", never));
  // The refused write must not leave an empty folder behind either.
  EXPECT_FALSE(fs::exists(folder / snapshot_at(999)));
  EXPECT_FALSE(proposal_write_changes(data, "bad id", changed));
}

TEST(KeptProposalFiles, OnlyStagingFoldersListAsEmpty) {
  testing::TempDir tmp;
  const fs::path folder = proposal_path(tmp.path(), "p1").value();
  file_put(folder / (".tmp-" + snapshot_at(1) + "-01234567") / "proposal.json",
           json_pretty(proposal_json("p1", snapshot_at(1), 1, {})));
  EXPECT_TRUE(proposal_newest(tmp.path(), "p1").empty());
}

TEST(KeptProposalFiles, PruneKeepsTheGreatestSnapshotIdsAndLeavesOtherEntries) {
  testing::TempDir tmp;
  const fs::path folder = tmp.path() / "proposals";
  // The folders are empty, so pruning can go only by their names and not by any record inside.
  for (unsigned i = 0; i < 30; ++i) fs::create_directories(folder / snapshot_at(1000 + i));
  fs::create_directories(folder / (".tmp-" + snapshot_at(1) + "-01234567"));
  fs::create_directories(folder / "notes");
  proposals_prune(folder);
  // Of the 30 folders the 26 with the greatest ids stay, so exactly i = 0 to 3 are gone.
  for (unsigned i = 0; i < 30; ++i) EXPECT_EQ(fs::exists(folder / snapshot_at(1000 + i)), i >= 4) << i;
  // The time in this name is older than that of each pruned folder, yet it stays: names that
  // aren't plain snapshot ids are neither counted nor removed.
  EXPECT_TRUE(fs::exists(folder / (".tmp-" + snapshot_at(1) + "-01234567")));
  EXPECT_TRUE(fs::exists(folder / "notes"));
  proposals_prune(tmp.path() / "missing");  // nothing to list: nothing happens
}

TEST(KeptProposalFiles, StagingWritesEveryContentThenTheRecord) {
  testing::TempDir tmp;
  ValidatedChange one{"<h1>a</h1>", {}};
  one.record.id = "one";
  // The length is given because the bytes begin with a zero, where a string made from the bare
  // literal would end. Reading them back shows that content is written as bytes, with neither the
  // zero nor the final line feed changed.
  ValidatedChange two{std::string("\0bytes\n", 7), {}};
  two.record.id = "two";
  Json record = Json{{"v", 1}};
  const fs::path staging = tmp.path() / "proposals" / ".tmp-x";
  ASSERT_TRUE(proposal_stage_write(staging, {one, two}, record));
  EXPECT_EQ(testing::read_all(staging / "files" / "one"), one.content);
  EXPECT_EQ(testing::read_all(staging / "files" / "two"), two.content);
  EXPECT_EQ(testing::read_all(staging / "proposal.json"), json_pretty(record));

  // A name that can't be written stops staging with what failed.
  file_put(tmp.path() / "blocked", "a file where the staging folder would go");
  // A regular file stands where a parent folder is needed, so the staging folder can't be made and
  // the error has the code io.
  auto failed = proposal_stage_write(tmp.path() / "blocked" / "s", {one}, record);
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::string(failed.error().code), "io");
}

TEST(KeptProposalFiles, SiteFolderCurrentIsTheConfiguredFolderWhenItExists) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(tmp.path() / "site");
  fs::create_directories(tmp.path() / "x");
  auto none = site_folder_current(data, "p1");
  // The result has two layers: the outer one says whether the lookup worked, the inner one whether
  // there is a folder. No configuration at all is a lookup that worked and found nothing.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  VisibilityConfig c;
  c.project_id = "p1";
  // The path goes through x/.. so that the stored text differs from the resolved path. The folder
  // x has to exist for that step to resolve on disk.
  c.site_folder = (tmp.path() / "x" / ".." / "site").string();
  ASSERT_TRUE(visibility_config_write(data, c));
  auto found = site_folder_current(data, "p1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, fs::canonical(tmp.path() / "site"));

  // The configured path still exists but is no longer a folder, which counts as having no folder
  // and not as an error.
  fs::remove_all(tmp.path() / "site");
  file_put(tmp.path() / "site", "now a file");
  found = site_folder_current(data, "p1");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);

  // Unreadable configuration is the case that fails in the outer layer, so a caller can tell it
  // from a folder that isn't there.
  file_put(data / "projects" / "p1" / "visibility" / "config.json", "{");
  EXPECT_FALSE(site_folder_current(data, "p1"));
}

TEST(KeptProposalFiles, SnapshotIdCheck) {
  // Hex digits of either case pass. The refused ones are empty, without dashes, one digit short,
  // with a letter past f, and a path.
  EXPECT_TRUE(snapshot_id_check("0190a1b2-C3D4-7e5f-8a9b-0123456789AB"));
  for (std::string_view bad : {"", "0190a1b2c3d47e5f8a9b0123456789ab", "0190a1b2-c3d4-7e5f-8a9b-0123456789a",
                               "0190a1b2-c3d4-7e5f-8a9b-0123456789ag", "../../../../etc/passwd-aaaaaaaaaaaaa"}) {
    auto r = snapshot_id_check(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(std::string(r.error().code), "invalid");
    EXPECT_EQ(r.error().message, "That isn’t an audit’s snapshot id.");
  }
}

}  // namespace
}  // namespace orvanta
