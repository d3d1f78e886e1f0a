// The listing of the three roots (shadows, skips, the off list) and the skills overview built
// from it: rows, the shared folder's summary and the proposals waiting in the user's sessions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/skills/skill_folders.h"
#include "sessions/skills/skills_config.h"
#include "sessions/skills/skills_list.h"
#include "sessions/store/store.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// Builds the smallest SKILL.md the listing accepts: front matter with a description and no name,
// so a row's name has to come from the folder. The description goes in unquoted on one line, so
// pass plain text that YAML reads as it stands.
std::string skill_md(const std::string& description) { return "---\ndescription: " + description + "\n---\n"; }

class SkillListingTest : public ::testing::Test {
 protected:
  // The built-in folder is made up front because a listing without it comes out incomplete. The
  // personal and project folders are left unmade; each test writes what it needs, and their
  // absence counts as empty rather than as a failure.
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(data(), sink, nullptr);
    fs::create_directories(builtin());
    rt->set_builtin_skills(builtin());
  }
  // Runs before the members are destroyed, so the sessions close while their folder still exists.
  void TearDown() override { sessions_close_all(rt); }
  fs::path builtin() const { return tmp.path() / "builtin"; }
  fs::path data() const { return tmp.path() / "data"; }
  fs::path personal() const { return data() / "agent" / "skills"; }
  fs::path project() const { return data() / "projects" / "p1"; }
  // Gives skills_list_folder the same three places the helpers above point at. The id "p1" must
  // stay in step with project(), or files written there would not be found.
  SkillRoots roots() const { return skill_roots(data(), builtin(), "p1"); }
  // Asks the runtime for the whole overview, as user u1 in project p1. The error is read only when
  // the expectation fails, since gtest evaluates the streamed message on failure alone. After a
  // failure the test goes on with a null Json, and its own expectations then fail too.
  Json config() {
    auto r = skills_config(rt, "u1", "p1");
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r.value_or(Json());
  }

  // Declared first so that it is destroyed last: the runtime below works inside this folder.
  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
};

// Four files share two names, so two skills stay in use and the other two copies of "same" are
// reported as hidden.
TEST_F(SkillListingTest, ProjectWinsOverPersonalOverBuiltIn) {
  write_all(project() / "skills" / "same" / "SKILL.md", skill_md("project's"));
  write_all(personal() / "same" / "SKILL.md", skill_md("personal's"));
  write_all(builtin() / "same" / "SKILL.md", skill_md("built-in's"));
  write_all(builtin() / "only" / "SKILL.md", skill_md("b"));
  SkillListing l = skills_list_folder(roots());
  ASSERT_EQ(l.skills.size(), 2u);
  // Rows are ordered by name, not by root: "only" comes before "same" although it is built in and
  // the winning "same" is the project's.
  EXPECT_EQ(l.skills[0].name, "only");
  EXPECT_EQ(l.skills[1].description, "project's");
  // The winner names the nearest copy it shadows. With both a personal and a built-in "same"
  // present, that is the personal one.
  EXPECT_EQ(l.skills[1].replaces, SkillOrigin::Personal);
  // Hidden copies of one name follow the order of precedence, personal before built-in.
  ASSERT_EQ(l.hidden.size(), 2u);
  EXPECT_EQ(l.hidden[0].origin, SkillOrigin::Personal);
  EXPECT_EQ(l.hidden[1].origin, SkillOrigin::Builtin);
  EXPECT_TRUE(l.complete);
}

TEST_F(SkillListingTest, FoldersBreakingARuleAreSkippedWithTheirReason) {
  fs::path p = project() / "skills";
  // Makes a folder called SKILL.md, so the name is there but can't be read as a file.
  fs::create_directories(p / "folder-md" / "SKILL.md");
  write_all(tmp.path() / "real.md", skill_md("d"));
  fs::create_directories(p / "linked-md");
  // The link's target is a valid skill text, so the skip can only come from SKILL.md being a link.
  fs::create_symlink(tmp.path() / "real.md", p / "linked-md" / "SKILL.md");
  // The front matter is 23 bytes and the filler alone fills the cap, so the file is 23 bytes too
  // big. Its front matter is valid, which leaves size as the one rule broken.
  write_all(p / "huge" / "SKILL.md", skill_md("d") + std::string(kSkillMdCap, 'x'));
  write_all(p / "Bad_Name" / "SKILL.md", skill_md("d"));
  write_all(p / "no-front" / "SKILL.md", "# Just a title\n");
  write_all(p / "no-desc" / "SKILL.md", "---\ndescription: ''\n---\n");
  write_all(p / "other-name" / "SKILL.md", "---\nname: other\ndescription: fine\n---\n");
  // This folder and "no-skill" below appear in neither list: a dot folder and a folder without a
  // SKILL.md are passed over without a reason being given.
  write_all(p / ".hidden" / "SKILL.md", skill_md("d"));
  write_all(p / "no-skill" / "README.md", "not a skill");
  write_all(personal() / "zz-bad" / "SKILL.md", "nothing");
  // Points at the one valid skill. A linked folder gives neither a second row nor a skip, which
  // the counts below confirm.
  fs::create_directory_symlink(p / "other-name", p / "linked-skill");

  SkillListing l = skills_list_folder(roots());
  // Reduced to name and reason so that one comparison covers the entries, their wording and their
  // order. Upper case sorts first, hence "Bad_Name" before "folder-md".
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& s : l.skipped) skipped.emplace_back(s.name, s.why);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {"Bad_Name", "its folder name isn't lower-case letters, digits and hyphens"},
                         {"folder-md", "its SKILL.md isn't a file"},
                         {"huge", "its SKILL.md is over 256 KiB"},
                         {"linked-md", "its SKILL.md isn't a file"},
                         {"no-desc", "its front matter has no description"},
                         {"no-front", "its SKILL.md has no front matter"},
                         {"zz-bad", "its SKILL.md has no front matter"},
                     }));
  EXPECT_EQ(l.skipped.back().origin, SkillOrigin::Personal);
  // The front matter's name isn't compared by the listing.
  ASSERT_EQ(l.skills.size(), 1u);
  EXPECT_EQ(l.skills[0].name, "other-name");
  // A skipped folder was still looked at and judged, so skips alone don't make a listing
  // incomplete.
  EXPECT_TRUE(l.complete);
}

// Absent personal and project folders are normal, but the built-in one is expected to exist, so
// its loss is reported through the complete flag. Making it again is enough to recover, so the
// answer follows the disk on each call.
TEST_F(SkillListingTest, AMissingBuiltInFolderMakesTheListingIncomplete) {
  fs::remove_all(builtin());
  EXPECT_FALSE(skills_list_folder(roots()).complete);
  fs::create_directories(builtin());
  EXPECT_TRUE(skills_list_folder(roots()).complete);
}

TEST_F(SkillListingTest, APipeInPlaceOfSkillMdIsNeverWaitedOn) {
  fs::create_directories(personal() / "piped");
  // Opening a pipe to read blocks until someone writes to it, and nobody does here. If the listing
  // opened it that way, this test would hang instead of failing an expectation.
  ASSERT_EQ(::mkfifo((personal() / "piped" / "SKILL.md").c_str(), 0644), 0);
  SkillListing l = skills_list_folder(roots());
  EXPECT_TRUE(l.skills.empty());
  // Unlike a folder or a link in the place of SKILL.md, which is skipped with the listing still
  // complete, a pipe clears the flag.
  EXPECT_FALSE(l.complete);
}

TEST_F(SkillListingTest, OffListKeepsTextsInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> off;
  };
  // The first case shows both rules for a proper list: the number 3 is dropped, and the repeated
  // "a" is kept, giving two entries. In the others the list, the skills object or the whole file
  // has the wrong shape, or the text doesn't parse, and each gives an empty list instead of an
  // error.
  const std::vector<Case> cases = {
      {R"({"skills": {"off": ["a", 3, "a"]}})", {"a", "a"}},
      {R"({"skills": {"off": "a"}})", {}},
      {R"({"skills": []})", {}},
      {R"([1, 2])", {}},
      {"{not json", {}},
  };
  for (const auto& c : cases) {
    write_all(project() / "config.json", c.text);
    EXPECT_EQ(skills_off_list_read(project()), c.off) << c.text;
  }
  // With no folder at all the answer is the same empty list.
  EXPECT_TRUE(skills_off_list_read(std::nullopt).empty());
}

TEST_F(SkillListingTest, EmptyProjectAnswersEmptyRowsAndAnAbsentSharedFolder) {
  // Nothing has been written for p1, so its folder doesn't exist yet. The answer still carries
  // every key, with empty arrays in place of missing ones.
  Json c = config();
  EXPECT_EQ(c["skills"], Json::array());
  EXPECT_EQ(c["skipped"], Json::array());
  EXPECT_EQ(c["off"], Json::array());
  EXPECT_EQ(c["proposals"], Json::array());
  EXPECT_EQ(c["complete"], true);
  // A missing config.json is not an error; null here means there is nothing to report.
  EXPECT_EQ(c["configError"], nullptr);
  EXPECT_EQ(c["projectDir"], project().string());
  EXPECT_EQ(c["personalDir"], (data() / "agent").string());
  EXPECT_EQ(c["instructions"], (Json::array({{{"scope", "personal"},
                                              {"path", (data() / "agent" / "AGENTS.md").string()},
                                              {"text", ""},
                                              {"chars", 0},
                                              {"cap", 8000}},
                                             {{"scope", "project"},
                                              {"path", (project() / "AGENTS.md").string()},
                                              {"text", ""},
                                              {"chars", 0},
                                              {"cap", 8000}}})));
  // An absent shared folder is described by an object with exists set to false and zero counts,
  // not by null.
  EXPECT_EQ(c["shared"], (Json{{"path", (project() / "shared").string()},
                               {"exists", false},
                               {"files", 0},
                               {"bytes", 0},
                               {"top", Json::array()},
                               {"leftOut", 0},
                               {"unreadable", false},
                               {"truncated", false}}));
}

TEST_F(SkillListingTest, RowsShowShadowsOffAndCutDescriptions) {
  // 1500 characters, to be cut to 1000 in the row; the 250-character argument hint below is cut to
  // 200.
  write_all(project() / "skills" / "tool" / "SKILL.md", skill_md(std::string(1500, 'd')));
  write_all(builtin() / "tool" / "SKILL.md", skill_md("built in"));
  write_all(builtin() / "quiet" / "SKILL.md",
            "---\ndescription: q\nargument-hint: " + std::string(250, 'h') + "\ndisable-model-invocation: true\n---\n");
  // "nothing-here" matches no skill. It must still come back in the off list, so names without a
  // skill aren't lost from the overview.
  write_all(project() / "config.json", R"({"skills": {"off": ["quiet", "nothing-here"]}})");
  Json c = config();
  ASSERT_EQ(c["skills"].size(), 3u);
  // Skills in use come first, by name, and shadowed ones after them: quiet, tool, then the hidden
  // built-in tool.
  const Json& quiet = c["skills"][0];
  EXPECT_EQ(quiet["name"], "quiet");
  EXPECT_EQ(quiet["off"], true);
  EXPECT_EQ(quiet["manual"], true);
  EXPECT_EQ(quiet["argumentHint"], std::string(200, 'h'));
  const Json& tool = c["skills"][1];
  EXPECT_EQ(tool["origin"], "project");
  EXPECT_EQ(tool["hidden"], false);
  EXPECT_EQ(tool["replaces"], "builtin");
  EXPECT_EQ(tool["description"], std::string(1000, 'd'));
  EXPECT_EQ(tool["off"], false);
  const Json& shadowed = c["skills"][2];
  EXPECT_EQ(shadowed["origin"], "builtin");
  EXPECT_EQ(shadowed["hidden"], true);
  // Being shadowed shows in hidden; replaces is filled in only on the copy that wins.
  EXPECT_EQ(shadowed["replaces"], nullptr);
  EXPECT_EQ(shadowed["argumentHint"], nullptr);
  EXPECT_EQ(c["off"], (Json{"quiet", "nothing-here"}));

  // An array is valid JSON, so it gives no error and just yields no names. The lone brace further
  // down doesn't parse, and that is what sets configError.
  write_all(project() / "config.json", "[1, 2]");
  Json array_config = config();
  EXPECT_EQ(array_config["configError"], nullptr);
  EXPECT_EQ(array_config["off"], Json::array());
  write_all(project() / "config.json", "{");
  EXPECT_EQ(config()["configError"], "it isn’t JSON");
}

TEST_F(SkillListingTest, SharedFolderIsGroupedBySizeWithEachSeriesApart) {
  fs::path shared = project() / "shared";
  write_all(shared / "a.txt", "1");
  write_all(shared / "docs" / "x.md", "1234");
  write_all(shared / "docs" / "y.md", "12345");
  write_all(shared / "series" / "s1" / "e1.md", "12");
  write_all(shared / "series" / "s1" / "e2.md", "34");
  write_all(shared / "series" / "top.md", "123");
  // Kept outside the shared folder, so its byte would show up in the totals only if the link were
  // followed.
  write_all(tmp.path() / "target", "x");
  fs::create_symlink(tmp.path() / "target", shared / "link");
  ASSERT_EQ(::mkfifo((shared / "pipe").c_str(), 0644), 0);
  Json s = config()["shared"];
  EXPECT_EQ(s["exists"], true);
  EXPECT_EQ(s["files"], 6);
  // 1 + 4 + 5 + 2 + 2 + 3 bytes over the six regular files. The link and the pipe add to neither
  // count and make up the 2 in leftOut.
  EXPECT_EQ(s["bytes"], 17);
  EXPECT_EQ(s["leftOut"], 2);
  // Largest first: 9, 4, 3, 1. Each folder under series gets a row of its own, and the "series"
  // row holds just what lies directly in it, here top.md with 3 bytes.
  EXPECT_EQ(s["top"], (Json::array({{{"name", "docs"}, {"folder", true}, {"files", 2}, {"bytes", 9}},
                                    {{"name", "series/s1"}, {"folder", true}, {"files", 2}, {"bytes", 4}},
                                    {{"name", "series"}, {"folder", true}, {"files", 1}, {"bytes", 3}},
                                    {{"name", "a.txt"}, {"folder", false}, {"files", 1}, {"bytes", 1}}})));
}

TEST_F(SkillListingTest, ProposalsWaitingAreListedNewestFirstIncludingUnsavedOnes) {
  ProjectInfo project_info;
  project_info.id = "p1";
  auto open = session_create(rt, "u1", project_info, "Open one", "http://127.0.0.1:8780");
  auto closed = session_create(rt, "u1", project_info, "Closed one", "http://127.0.0.1:8780");
  ASSERT_TRUE(open.has_value() && closed.has_value());
  std::string open_id = (*open)["id"], closed_id = (*closed)["id"];
  // Builds a view whose skill field is whatever the test passes in, so malformed values can be
  // planted as well.
  auto view = [](std::string id, Json skill) {
    ViewMeta v;
    v.id = v.name = v.title = std::move(id);
    v.kind = "skill";
    v.skill = std::move(skill);
    return v;
  };
  auto closing = *session_lookup_open(rt, closed_id);
  // The changes are saved explicitly inside the same hold on the record, so that they are on disk
  // when the session closes.
  closing->with_record([&](SessionMeta& m) {
    m.views.push_back(view("v1", {{"name", "old"}, {"state", "proposed"}, {"proposedAt", 100}}));
    // Has the newest time of all but is already installed, so it must not be listed.
    m.views.push_back(view("v2", {{"name", "done"}, {"state", "installed"}, {"proposedAt", 900}}));
    m.views.push_back(view("v3", {{"name", "tie"}, {"state", "proposed"}, {"proposedAt", 500}}));
    (void)session_save(*closing, m);
  });
  session_close(rt, closed_id);
  // Not saved yet: the open session's live record counts.
  (*session_lookup_open(rt, open_id))->with_record([&](SessionMeta& m) {
    m.views.push_back(view("w1", {{"name", "fresh"}, {"state", "proposed"}, {"proposedAt", 500}}));
    // A negative time doesn't drop the proposal; it just sorts last.
    m.views.push_back(view("w2", {{"name", "odd"}, {"state", "proposed"}, {"proposedAt", -4}}));
    // A skill that isn't an object gives no row and must not upset the rows around it.
    m.views.push_back(view("w3", Json("not an object")));
  });
  // A damaged record elsewhere is passed over.
  write_all(session_meta_path(sessions_root(data()) / "s0123456789ab"), "{\"id\": ");
  Json rows = config()["proposals"];
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r["name"]);
  // Six views were planted; the installed one and the malformed one fall out. The times left are
  // 500, 500, 100 and -4.
  ASSERT_EQ(rows.size(), 4u);
  // Equal times keep the session scan's order, which is newest activity first.
  EXPECT_EQ(names[2], "old");
  EXPECT_EQ(names[3], "odd");
  // Compared as a set because "fresh" and "tie" share the time 500, so the test doesn't fix which
  // of them comes first.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"fresh", "tie"}));
  for (const auto& r : rows) {
    EXPECT_TRUE(r.contains("sessionId") && r.contains("sessionName") && r.contains("viewId")) << r;
    if (r["name"] == "fresh") EXPECT_EQ(r["sessionName"], "Open one");
  }
}

}  // namespace
}  // namespace orvanta
