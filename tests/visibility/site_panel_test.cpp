// The site-audit panel commands on a real open session: the context an agent audits in, and
// keeping its proposal with the view, supersede, prune and events that follow.
#include "visibility/site_panel.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "proposal_fixtures.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/session_fixtures.h"
#include "visibility/config.h"
#include "visibility/decisions.h"
#include "visibility/notify.h"
#include "visibility/site_paths.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::file_put;
using testing::snapshot_at;

// Runs the panel commands against a real open session on a temporary tree. A test writes settings
// with configure, lays out an agent's folder with prepare and hands it to propose; what is kept
// then lies under proposals(), and the sink holds the events sent on the way.
class SitePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first, so that the paths compared below hold no symlink even where the system's
    // temporary folder is reached through one.
    root = fs::canonical(tmp.path());
    data = root / "data";
    site = root / "site";
    fs::create_directories(site);
    file_put(site / "index.html", "<h1>Old</h1>");
    sink = std::make_shared<testing::RecordingSink>();
    rt = SessionRuntime::create(data, sink, nullptr);
    ProjectInfo project;
    project.id = "p1";
    project.name = "Acme";
    project.website = "https://acme.example";
    auto snap = session_create(rt, "u1", project, "Audit", "http://127.0.0.1:8780");
    ASSERT_TRUE(snap) << snap.error().message;
    // Creating a session returns only a JSON snapshot, so the open session is looked up by its id.
    // The events of opening are then drained, so tests see only their own.
    session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
    sink->take();
  }
  // Runs before the members are destroyed, so sessions close while their folder still exists. The
  // pointer is null when a test has already let the runtime go.
  void TearDown() override {
    if (rt) sessions_close_all(rt);
  }

  // Writes the settings directly, past the checks of visibility_config_set. That lets a test store
  // a folder that doesn't exist; without an argument the real site is used.
  void configure(std::optional<std::string> folder = std::nullopt) {
    VisibilityConfig c;
    c.project_id = "p1";
    c.site_folder = folder ? folder : std::optional<std::string>(site.string());
    ASSERT_TRUE(visibility_config_write(data, c));
  }

  // A proposal folder in the session with one "create" change per file.
  std::string prepare(const std::string& snapshot, std::vector<std::string> files = {"about.html"},
                      const std::string& check = "content.about") {
    // Only the first eight characters of the snapshot id name the folder, so two snapshots that
    // share them overwrite each other's manifest. Propose one before preparing the next.
    const std::string rel = "work/visibility/" + snapshot.substr(0, 8) + "/proposal";
    Json changes = Json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Ids follow the order of the files: c0 for the first, c1 for the second. Refusal messages
      // name changes by these ids, and the content path is relative to the proposal folder.
      const std::string id = "c" + std::to_string(i);
      file_put(session->dir / rel / "files" / id, "<p>" + files[i] + "</p>");
      changes.push_back(Json{{"id", id},
                             {"checkIds", {check}},
                             {"title", "Add " + files[i]},
                             {"summary", "s"},
                             {"why", "w"},
                             {"what", "x"},
                             {"impact", "medium"},
                             {"points", 3},
                             {"op", "create"},
                             {"file", files[i]},
                             {"content", "files/" + id}});
    }
    file_put(session->dir / rel / "proposal.json",
             Json{{"v", 1}, {"projectId", "p1"}, {"snapshotId", snapshot}, {"changes", changes}}.dump());
    return rel;
  }

  // The folder is given relative to the session's folder, as prepare returns it.
  PanelReply propose(const std::string& folder) {
    return panel_visibility_propose(session, "a1", {{"folder", folder}});
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& [name, payload] : sink->take())
      out.push_back(name == "session://panel" ? name + " " + payload["reason"].get<std::string>() : name);
    return out;
  }

  fs::path proposals() const { return data / "projects" / "p1" / "visibility" / "proposals"; }

  // Declared first and so destroyed last, after the session and runtime that work inside it.
  testing::TempDir tmp;
  fs::path root, data, site;
  std::shared_ptr<testing::RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
};

TEST_F(SitePanel, ContextTellsWhatTheAuditMayTouch) {
  // Without settings the call still succeeds: project and website are filled in, while the site
  // parts are null or empty.
  PanelReply bare = panel_visibility_context(session);
  ASSERT_EQ(bare.status, 200) << bare.body.dump();
  const Json& d0 = bare.body["data"];
  EXPECT_EQ(d0["projectId"], "p1");
  EXPECT_EQ(d0["website"], "https://acme.example");
  EXPECT_EQ(d0["setUp"], false);
  EXPECT_TRUE(d0["siteFolder"].is_null());
  EXPECT_TRUE(d0["folder"].is_null());
  EXPECT_EQ(d0["declined"], Json::array());

  configure();
  ASSERT_TRUE(declined_record(data, "p1", {{"seo.title", "index.html", 5, "s", "c"}}));
  ASSERT_TRUE(dismissed_add(data, "p1", "seo.sitemap"));
  const std::uint64_t now = unix_now_ms();
  // Milliseconds in a day: 24 × 60 × 60 × 1000. The two accepted changes lie 27 and 29 days back,
  // on either side of the age limit for what is still reported.
  const std::uint64_t day = 86400000;
  Json recent = testing::change_json("a", "accepted", "a.html");
  recent["decidedAt"] = now - 27 * day;
  recent["applied"] = Json{{"kind", "commit"}, {"branch", "orvanta/audit"}, {"commit", "abc"}, {"at", 1}};
  Json old = testing::change_json("b", "accepted", "b.html");
  old["decidedAt"] = now - 29 * day;
  testing::proposal_put(data, testing::proposal_json("p1", snapshot_at(5), 5, Json::array({recent, old})));

  PanelReply r = panel_visibility_context(session);
  ASSERT_EQ(r.status, 200);
  const Json& d = r.body["data"];
  EXPECT_EQ(d["setUp"], true);
  EXPECT_EQ(d["siteFolder"], site.string());
  // The folder exists but isn't a git repository, so branch and head are null, not left out.
  EXPECT_EQ(d["folder"], (Json{{"exists", true}, {"git", false}, {"branch", nullptr}, {"head", nullptr}}));
  // An agent gets only the check and the file of a declined change, not the other recorded fields.
  EXPECT_EQ(d["declined"], (Json::array({Json{{"checkId", "seo.title"}, {"file", "index.html"}}})));
  // Only the 27-day-old change is listed. Its time is the decision time, not the "at" of 1 inside
  // applied, and the commit id is left out while the branch is passed on.
  EXPECT_EQ(d["accepted"], (Json::array({Json{{"checkIds", {"seo.title"}},
                                              {"file", "a.html"},
                                              {"at", now - 27 * day},
                                              {"kind", "commit"},
                                              {"branch", "orvanta/audit"}}})));
  EXPECT_EQ(d["dismissed"], Json::array({"seo.sitemap"}));

  // Only the AI-answers half set up: not set up for site audits.
  VisibilityConfig answers_only;
  answers_only.project_id = "p1";
  answers_only.assistants = {"claude"};
  ASSERT_TRUE(visibility_config_write(data, answers_only));
  EXPECT_EQ(panel_visibility_context(session).body["data"]["setUp"], false);
  // Settings that can't be read must be an error. Answering "not set up" would hide the broken
  // file from the agent.
  file_put(data / "projects" / "p1" / "visibility" / "config.json", "{");
  PanelReply broken = panel_visibility_context(session);
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.body["error"]["message"].get<std::string>().starts_with(
      "Couldn’t read this project’s Visibility settings: config.json"))
      << broken.body.dump();
}

TEST_F(SitePanel, AProposalIsKeptShownAndReplacedWhileUndecided) {
  configure();
  // The id is made from a time five seconds back, which leaves room for the later snapshot b, one
  // second back, to count as newer.
  const std::string a = snapshot_at(unix_now_ms() - 5000);
  PanelReply first = propose(prepare(a, {"about.html"}));
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const Json& d = first.body["data"];
  EXPECT_EQ(d["snapshotId"], a);
  EXPECT_EQ(d["changes"], 1);
  EXPECT_EQ(d["superseded"], Json::array());
  EXPECT_EQ(d["view"]["name"], "visibility-" + a);
  EXPECT_EQ(d["view"]["kind"], "visibility");
  EXPECT_EQ(d["message"],
            "Proposed 1 change in the orvanta panel. The person reviews them in Visibility and accepts or declines "
            "each one; you can’t apply them yourself, and nothing is written to the site folder until they accept.");
  // The view is announced before the general change event, and each is sent once.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"session://panel created", "visibility://changed"}));

  auto kept = proposal_read(data, "p1", a);
  ASSERT_TRUE(kept);
  // The manifest holds none of these four fields. They are added on keeping, from the session, the
  // calling agent and the site folder.
  EXPECT_EQ((*kept)["sessionId"], session->id);
  EXPECT_EQ((*kept)["agentId"], "a1");
  EXPECT_EQ((*kept)["siteFolder"], site.string());
  EXPECT_EQ((*kept)["git"], false);
  // The content is copied along with the record, so the kept proposal doesn't depend on files the
  // agent can still change.
  EXPECT_EQ(testing::read_all(proposals() / a / "files" / "c0"), "<p>about.html</p>");
  const std::string text = testing::read_all(proposals() / a / "proposal.json");
  EXPECT_EQ(text, json_pretty(*kept));
  EXPECT_NE(text.back(), '\n');

  SessionMeta meta = session->record_copy();
  ASSERT_EQ(meta.views.size(), 1u);
  EXPECT_EQ(meta.views[0].title, "Proposed changes");
  // The view holds a summary worked out from the kept record, so it has to be refreshed whenever
  // that record changes.
  EXPECT_EQ(*meta.views[0].visibility, proposal_summary(*kept, "https://acme.example"));

  // Again from the same snapshot, two changes now: the same view, replaced whole.
  PanelReply again = propose(prepare(a, {"about.html", "team.html"}));
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["data"]["view"], d["view"]);
  EXPECT_EQ(again.body["data"]["changes"], 2);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"session://panel updated", "visibility://changed"}));
  EXPECT_EQ(session->record_copy().views.size(), 1u);
  EXPECT_EQ((*proposal_read(data, "p1", a))["changes"].size(), 2u);
  // Replacing must leave one folder, named after the snapshot, with no working copy beside it.
  for (const auto& e : fs::directory_iterator(proposals())) EXPECT_EQ(e.path().filename(), a);

  // A newer audit supersedes the undecided changes, and the older view shows it.
  const std::string b = snapshot_at(unix_now_ms() - 1000);
  PanelReply newer = propose(prepare(b, {"contact.html"}));
  ASSERT_EQ(newer.status, 200) << newer.body.dump();
  // Snapshot b is newer and the change of a is still pending, so a is named here and its change is
  // marked with b's id.
  EXPECT_EQ(newer.body["data"]["superseded"], Json::array({a}));
  EXPECT_TRUE(newer.body["data"]["message"].get<std::string>().ends_with(
      " This replaces the undecided changes of 1 earlier proposal."));
  Json older = *proposal_read(data, "p1", a);
  EXPECT_EQ(older["changes"][0]["state"], "superseded");
  EXPECT_EQ(older["changes"][0]["supersededBy"], b);
  // record_copy returns a copy that doesn't follow later changes, so it is taken again to see the
  // refreshed older view.
  meta = session->record_copy();
  ASSERT_EQ(meta.views.size(), 2u);
  EXPECT_EQ((*meta.views[0].visibility)["state"], "superseded");
  // The new view comes first, then the update of the superseded one, and a single change event
  // closes the whole step.
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"session://panel created", "session://panel updated", "visibility://changed"}));

  // Once a change of it is decided, the snapshot can't be proposed again.
  Json newest = *proposal_read(data, "p1", b);
  // The decision is written straight into the kept record. One decided change is enough to lock
  // the snapshot, because replacing it would lose the person's answer.
  newest["changes"][0]["state"] = "declined";
  ASSERT_TRUE(proposal_write_changes(data, "p1", newest));
  PanelReply decided = propose(prepare(b, {"contact.html"}));
  EXPECT_EQ(decided.status, 409);
  EXPECT_EQ(decided.body["error"]["code"], "proposal_decided");
}

TEST_F(SitePanel, EarlierDecisionsAndNewerAuditsRefuseTheProposal) {
  configure();
  const std::uint64_t now = unix_now_ms();
  // Plants the first reason for refusal: this check was declined for about.html. The accepted
  // change to team.html and the newer snapshot below add the other two.
  ASSERT_TRUE(declined_record(data, "p1", {{"content.about", "about.html", 1, "s", "c"}}));
  Json accepted = testing::change_json("x", "accepted", "team.html");
  accepted["checkIds"] = {"content.about"};
  accepted["decidedAt"] = now;
  accepted["applied"] = Json{{"kind", "write"}, {"sha256", "a"}, {"backup", nullptr}, {"at", now}};
  // Only 100 ms old, so it is newer than the snapshot proposed next, which lies 5 seconds back.
  const std::string newest = snapshot_at(now - 100);
  testing::proposal_put(data, testing::proposal_json("p1", newest, 1, Json::array({accepted})));

  // The three files become c0, c1 and c2. The first two meet earlier decisions and c2 has no issue
  // of its own; with the newer audit that makes 3 issues.
  PanelReply r = propose(prepare(snapshot_at(now - 5000), {"about.html", "team.html", "other.html"}));
  ASSERT_EQ(r.status, 422) << r.body.dump();
  EXPECT_EQ(r.body["error"]["code"], "proposal_refused");
  EXPECT_EQ(r.body["error"]["message"],
            "The proposal can’t be kept as it is: 3 issues. Fix the manifest or its files and propose again; nothing "
            "was kept.");
  // All issues come back in one reply, so the agent can mend them together: changes first, in
  // manifest order, then the one about the whole proposal.
  EXPECT_EQ(r.body["error"]["details"]["issues"],
            (Json::array({"change c0: the person declined a change to about.html for content.about; don’t propose it "
                          "again",
                          "change c1: the person accepted a change to team.html for content.about (written into the "
                          "site folder); it isn’t live until they merge or upload it, so don’t propose it again",
                          "a newer audit (snapshot " + newest +
                              ") already proposed changes; propose only from the newest audit"})));
  EXPECT_TRUE(event_names().empty());
  // The one proposal found is the planted one; the refused one left nothing behind.
  EXPECT_EQ(proposal_newest(data, "p1").size(), 1u);

  // A file with the declined check but another file, or the same file for another check, is fine.
  PanelReply ok = propose(prepare(snapshot_at(now), {"other.html"}));
  // This snapshot is taken at now, 100 ms after the planted one, so the newest-audit rule lets it
  // through.
  EXPECT_EQ(ok.status, 200) << ok.body.dump();
}

TEST_F(SitePanel, RefusalsBeforeAnythingIsKept) {
  const std::string snap = snapshot_at(unix_now_ms() - 1000);
  const std::string rel = prepare(snap);
  // Joins status and code, as in "409 no_site_folder", so one comparison checks both.
  auto code_of = [&](const PanelReply& r) {
    return std::to_string(r.status) + " " + r.body["error"].value("code", "");
  };

  EXPECT_EQ(code_of(propose(rel)), "409 no_site_folder");
  // The refusals are tried in turn on the same prepared folder, with just the settings changed
  // between them. A refused call doesn't use the folder up.
  configure(site.string() + "/gone");
  PanelReply gone = propose(rel);
  EXPECT_EQ(gone.body["error"]["message"], "The site folder " + site.string() +
                                               "/gone isn’t there any more. The person can choose it again in "
                                               "Visibility.");
  configure();
  EXPECT_EQ(propose("").body["error"]["message"], "Name the proposal folder: work/visibility/<date>/proposal.");
  EXPECT_EQ(code_of(propose("  ")), "400 usage");

  // A view of the proposal's name that shows something else: refused, and nothing is kept.
  session->with_record([&](SessionMeta& meta) {
    // The planted view has the very name a proposal of this snapshot would get, but its kind is
    // "page". Reusing it would overwrite something else the person sees.
    ViewMeta v;
    v.id = "v00000001";
    v.name = "visibility-" + snap;
    v.kind = "page";
    meta.views.push_back(v);
  });
  PanelReply taken = propose(rel);
  EXPECT_EQ(code_of(taken), "409 name_in_use");
  EXPECT_EQ(taken.body["error"]["message"],
            "“visibility-" + snap + "” is already a panel view that isn’t proposed changes.");
  // The name has to be checked before the proposal is stored, or a proposal without a view would
  // be left here.
  EXPECT_FALSE(fs::exists(proposals() / snap));
  EXPECT_TRUE(event_names().empty());

  // In a git repository without a commit there is nothing to branch from.
  ASSERT_EQ(std::system(("git init -q '" + site.string() + "'").c_str()), 0);
  // The view with the taken name is still in the record, so this answer also shows that the
  // repository is checked before the name.
  EXPECT_EQ(propose(rel).body["error"]["message"],
            "The site folder is a git repository with no commit yet; changes are made on a branch from a commit.");
}

// When an older proposal can't be rewritten, the agent hears the failure and nothing stays kept:
// proposals superseded before it are written back and the earlier proposal of the snapshot returns.
TEST_F(SitePanel, AFailedSupersedeTakesTheNewProposalBackOut) {
  configure();
  const std::uint64_t now = unix_now_ms();
  const std::string mine = snapshot_at(now - 1000);
  ASSERT_EQ(propose(prepare(mine)).status, 200);
  // The exact text is saved, so the later comparison proves that the earlier proposal came back
  // unchanged.
  const std::string first_kept = testing::read_all(proposals() / mine / "proposal.json");

  Json good = testing::proposal_json("p1", snapshot_at(now - 9000), now - 10, Json::array());
  // A pending change is needed: with an empty list there would be nothing to supersede and no
  // rewrite to undo.
  good["changes"].push_back(testing::change_json("g", "pending"));
  const fs::path good_folder = testing::proposal_put(data, good);
  const std::string good_text = testing::read_all(good_folder / "proposal.json");
  // Its record doesn't name a snapshot it can be written back to.
  Json bad = testing::proposal_json("p1", snapshot_at(now - 8000), 1, Json::array());
  bad["changes"].push_back(testing::change_json("b", "pending"));
  testing::proposal_put(data, bad);
  Json unnamed = *proposal_read(data, "p1", snapshot_at(now - 8000));
  // The id becomes a number inside the file while the folder keeps its proper name. The proposal
  // is still found, but writing it back fails for want of an id.
  unnamed["snapshotId"] = 5;
  file_put(proposals() / snapshot_at(now - 8000) / "proposal.json", json_pretty(unnamed));
  sink->take();

  // This proposal has two files where the kept one has one, so a replacement left in place would
  // show in the text compared below.
  PanelReply r = propose(prepare(mine, {"about.html", "team.html"}));
  ASSERT_EQ(r.status, 500) << r.body.dump();
  EXPECT_EQ(r.body["error"]["message"], "Couldn’t keep the proposal: no snapshot id");
  EXPECT_EQ(testing::read_all(proposals() / mine / "proposal.json"), first_kept);
  EXPECT_EQ(testing::read_all(good_folder / "proposal.json"), good_text);
  // The iterator skips only "." and "..", so any other name with a leading dot would be a real
  // leftover in the folder.
  for (const auto& e : fs::directory_iterator(proposals()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  // No event may go out for a proposal that was taken back, or listeners would show something that
  // isn't kept.
  EXPECT_TRUE(event_names().empty());
}

TEST_F(SitePanel, OnlyTheNewest26ProposalFoldersStay) {
  configure();
  const std::uint64_t now = unix_now_ms();
  // The 30 snapshots lie one millisecond apart and are all older than the one proposed next. Their
  // change lists are empty, so nothing gets superseded and only the pruning is at work.
  for (unsigned i = 0; i < 30; ++i)
    testing::proposal_put(data, testing::proposal_json("p1", snapshot_at(now - 100000 + i), i, Json::array()));
  const std::string newest = snapshot_at(now - 1000);
  ASSERT_EQ(propose(prepare(newest)).status, 200);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(proposals())) left.push_back(e.path().filename().string());
  // A directory is read in no fixed order. Sorting by name puts the snapshots in order of time, as
  // the ids sort that way.
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 26u);
  EXPECT_EQ(left.back(), newest);
  // 30 planted and 1 proposed make 31. Keeping 26 removes the five oldest, 0 to 4, so number 5 is
  // now the first.
  EXPECT_EQ(left.front(), snapshot_at(now - 100000 + 5));
}

TEST_F(SitePanel, ProposalViewsFollowTheirKeptProposals) {
  configure();
  const std::string a = snapshot_at(unix_now_ms() - 1000);
  ASSERT_EQ(propose(prepare(a)).status, 200);
  sink->take();
  // Another project's change refreshes nothing here.
  visibility_notify_changed(*rt, "p2");
  // The change event itself is still sent for p2; what must be missing is a panel update for this
  // session of p1.
  EXPECT_EQ(event_names(), std::vector<std::string>{"visibility://changed"});
  const std::string session_json = testing::read_all(session->dir / ".orvanta" / "session.json");

  Json kept = *proposal_read(data, "p1", a);
  kept["changes"][0]["state"] = "declined";
  // Writing the record alone doesn't touch the view. It shows the old state until a refresh or a
  // notification brings it up to date.
  ASSERT_TRUE(proposal_write_changes(data, "p1", kept));
  // On open: brought up to date and saved, silently.
  session_refresh_proposal_views(session, data, false);
  EXPECT_TRUE(event_names().empty());
  // The only change is now declined, so the proposal as a whole counts as decided.
  EXPECT_EQ((*session->record_copy().views[0].visibility)["state"], "decided");
  EXPECT_NE(testing::read_all(session->dir / ".orvanta" / "session.json"), session_json);

  kept["changes"][0]["title"] = "Renamed";
  ASSERT_TRUE(proposal_write_changes(data, "p1", kept));
  // Unlike the silent refresh above, a notification for the session's own project also announces
  // the updated view, ahead of the change event.
  visibility_notify_changed(*rt, "p1");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"session://panel updated", "visibility://changed"}));
  // Pruned: the view keeps its last summary.
  fs::remove_all(proposals() / a);
  visibility_notify_changed(*rt, "p1");
  EXPECT_EQ(event_names(), std::vector<std::string>{"visibility://changed"});
  // With the record gone there is nothing to build a new summary from, so the last one, with the
  // new title, must stay instead of being emptied.
  EXPECT_EQ((*session->record_copy().views[0].visibility)["changes"][0]["title"], "Renamed");
}

TEST_F(SitePanel, BothCommandsAnswerWhileTheAppCloses) {
  configure();
  // The folder is prepared while the session is still open, so the refusal below can't be blamed
  // on a missing proposal.
  const std::string rel = prepare(snapshot_at(unix_now_ms() - 1000));
  sessions_close_all(rt);
  // Drops the fixture's hold on the runtime while the session object lives on. Both commands must
  // notice that the runtime is gone and answer, not use it.
  rt.reset();
  for (const PanelReply& r : {panel_visibility_context(session), propose(rel)}) {
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body["error"]["code"], "internal");
    EXPECT_EQ(r.body["error"]["message"], "The app is closing.");
  }
  EXPECT_FALSE(fs::exists(proposals()));
}

}  // namespace
}  // namespace orvanta
