// File access decisions: the glob language of file rules, case folding, the scope classes of
// paths and the file procedure's outcomes and cards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_rule_fixtures.h"
#include "chat/chat_state.h"
#include "chat/path_rules.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::rule_set;
using testing::TempFolder;
using testing::write_all;

TEST(PathGlob, Matches) {
  struct Case {
    std::string glob;
    std::string path;
    bool match;
  };
  const Case cases[] = {
      {".orvanta/**", ".orvanta", true},
      {".orvanta/**", ".orvanta/session.json", true},
      {".orvanta/**", ".orvanta/agents/a1/policy.json", true},
      {".orvanta/**", ".orvantas/x", false},
      {".orvanta/**", "x/.orvanta/y", false},
      {"*.md", "a.md", true},
      {"*.md", "docs/a.md", false},
      {"*.md", ".md", true},
      {"*", ".hidden", true},
      {"docs/**/*.md", "docs/a.md", true},
      {"docs/**/*.md", "docs/x/y/a.md", true},
      {"docs/**/*.md", "docs/x/y/a.txt", false},
      {"**/*.md", "a.md", true},
      {"**", "a/b/c", true},
      {"**/.git/**", "x/.git/config", true},
      {"a/**/b/**/c", "a/b/c", true},
      {"a/**/b/**/c", "a/x/b/y/z/c", true},
      {"a/**/b/**/c", "a/x/c", false},
      {"a?.txt", "ab.txt", true},
      {"a?.txt", "a\xc3\xa9.txt", false},  // "?" is one byte, not one letter
      {"a??.txt", "a\xc3\xa9.txt", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
      {"*a*b*", "xxaxxbxx", true},
      {"a*", "a/b", false},  // "*" never crosses "/"
      {"a//b", "a/b", true},
      {"a/b/", "a/b", true},
      {"/tmp/*", "/tmp/x", true},
      {"/tmp/*", "tmp/x", false},
      {"tmp/*", "/tmp/x", false},
      {"[ab]", "a", false},  // no brackets
      {"[ab]", "[ab]", true},
      {"\\*", "\\*", true},  // no escapes
      {"\\*", "x", false},
      {"", "", true},
      {"**", "", true},
      {"a", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.glob, c.path), c.match) << c.glob << " ~ " << c.path;
}

TEST(PathGlob, ManyStarsStayFast) {
  // Backtracking over every split would take forever here.
  const std::string glob = "**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/b";
  // The path is 200 "a" segments and a final "c", while the glob must end in "b". No split can
  // succeed, so a matcher can't stop early on a lucky guess and has to rule out every way of
  // sharing the segments among the "**" parts.
  std::string path;
  for (int i = 0; i < 200; ++i) path += "a/";
  path += "c";
  EXPECT_FALSE(glob_match(glob, path));
  // The same worst case inside a single segment: 60 stars and a "b" against 5000 letters without a
  // "b". Segment matching needs its own bound, separate from the one for "**".
  EXPECT_FALSE(glob_match(std::string(60, '*') + "b", std::string(5000, 'a')));
}

TEST(PathGlob, FullLowerCasing) {
  EXPECT_EQ(text_lower_full("Docs/*.MD"), "docs/*.md");
  EXPECT_EQ(text_lower_full("ÄÖÜ"), "äöü");
  // The result can be longer than the input: two bytes become three here, so callers can't reuse
  // offsets or lengths from the original text.
  EXPECT_EQ(text_lower_full("\xc4\xb0"), "i\xcc\x87");  // İ lower-cases to i and a combining dot
  EXPECT_EQ(text_lower_full("ΑΣ"), "ασ");               // no final sigma: each letter alone
  // The literal is split because a hex escape takes every hex digit that follows. Written in one
  // piece, "\xffB" would be read as one oversized escape instead of the byte 0xff and the letter
  // B.
  EXPECT_EQ(text_lower_full("a\xff"
                            "B"),
            "a\xff"
            "b");  // a stray byte is kept
}

// Builds a temporary tree with one folder for each kind of place the file procedure tells apart,
// and a context that points at them. Tests change copies of the context, so each case starts from
// the same agent "a1" in project "p1".
class FilePaths : public ::testing::Test {
 protected:
  TempFolder tmp;
  HostCallContext ctx;
  fs::path data, project, shared, personal, other, session, skills, outside;
  void SetUp() override {
    // The personal folder and both projects lie under data, while the session, the skills and the
    // outside folder are its siblings. A path's class therefore comes from its place in the tree,
    // and no two of these areas overlap except shared, which is inside its project.
    data = tmp.path() / "data";
    project = data / "projects" / "p1";
    shared = project / "shared";
    personal = data / "agent";
    other = data / "projects" / "p2";
    session = tmp.path() / "sessions" / "s1";
    skills = tmp.path() / "builtin-skills";
    outside = tmp.path() / "elsewhere";
    // Creating the nested folders also creates their parents. Files such as AGENTS.md are
    // deliberately not written, so most cases judge paths that don't exist yet, as a first write
    // would.
    for (const auto& d : {shared, personal, other, session / ".orvanta" / "agents" / "a1" / "out", skills, outside})
      fs::create_directories(d);
    ctx.session_dir = session;
    ctx.agent_id = "a1";
    ctx.project_id = "p1";
    ctx.data_dir = data;
    ctx.skills_dir = skills;
  }
  // Runs one decision with the fixture's context. The taint flag goes both to the rule set and to
  // the procedure, so the two always agree on it. Defaults are the "allowlist" mode, no taint and
  // no extra rules.
  RuleOutcome run(FileKind kind, const std::string& path, std::string_view mode = "allowlist", bool tainted = false,
                  const std::vector<testing::RuleText>& extra = {}) {
    return file_procedure(kind, path, rule_set(extra, tainted), mode, tainted, ctx);
  }
};

// The expected numbers mean: 1 for the current project's shared folder, 3 for the rest of that
// project and the personal folder, 2 for anything else under data/projects, and 0 for all other
// places. The narrower folder has to win, since shared also lies inside the project.
TEST_F(FilePaths, ScopeClasses) {
  struct Case {
    fs::path path;
    int scope;
  };
  // "projects-old" and "agents" sit next to "projects" and "agent" and must give 0. A plain text
  // prefix test would wrongly put "projects-old/x" in class 2 and "agents/x" in class 3.
  const Case cases[] = {
      {shared / "a.md", 1},
      {shared, 1},
      {project / "skills" / "x" / "SKILL.md", 3},
      {project / "AGENTS.md", 3},
      {project, 3},
      {personal / "AGENTS.md", 3},
      {other / "shared" / "a.md", 2},
      {data / "projects", 2},
      {data / "projects-old" / "x", 0},
      {data / "agents" / "x", 0},
      {data / "providers.json", 0},
      {session / "a.md", 0},
      {outside / "a.md", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_class(ctx, c.path), c.scope) << c.path;

  // Without a data folder there is nothing to compare against, so even a path in the personal
  // folder falls to 0.
  HostCallContext no_data = ctx;
  no_data.data_dir.reset();
  EXPECT_EQ(scope_class(no_data, personal / "x"), 0);
  HostCallContext bad_project = ctx;
  bad_project.project_id = "../p1";
  EXPECT_EQ(scope_class(bad_project, shared / "a.md"), 2);  // no project: just another project's folder
  // Joining an empty id to data/projects would give the projects folder itself, and every project
  // would then count as the current one. The id must be refused instead, which leaves class 2.
  bad_project.project_id = "";
  EXPECT_EQ(scope_class(bad_project, project / "AGENTS.md"), 2);
}

TEST_F(FilePaths, ScopeOfALinkedDataFolder) {
  // The data folder reached through a link: its canonical form counts too.
  const fs::path link = tmp.path() / "data-link";
  fs::create_directory_symlink(data, link);
  HostCallContext linked = ctx;
  linked.data_dir = link;
  // The context holds the link's path but this path is spelled through the real folder, so the two
  // share no common prefix as text. The next check uses the link's own spelling, and both must
  // reach the same class.
  EXPECT_EQ(scope_class(linked, fs::canonical(personal) / "AGENTS.md"), 3);
  EXPECT_EQ(scope_class(linked, link / "agent" / "AGENTS.md"), 3);
  EXPECT_EQ(scope_class(linked, fs::canonical(shared) / "x"), 1);
}

TEST_F(FilePaths, RuleMatching) {
  write_all(outside / "Notes.md", "x");
  // This file is never created: resolving has to work for a path that doesn't exist yet.
  const ResolvedPath inside = session_path_resolve(session, "drafts/A.md");
  const ResolvedPath out = session_path_resolve(session, (outside / "Notes.md").string());
  auto m = [](FileKind k, std::string glob) { return RuleMatcher{RuleMatcher::Type::File, std::move(glob), k}; };
  // Kinds are compared one way: an Edit rule also covers Write, but a Write rule doesn't cover
  // Edit, and a Read rule covers neither of the changing kinds.
  EXPECT_TRUE(file_rule_matches(m(FileKind::Edit, "drafts/**"), FileKind::Write, inside));
  EXPECT_TRUE(file_rule_matches(m(FileKind::Edit, "drafts/**"), FileKind::Edit, inside));
  EXPECT_FALSE(file_rule_matches(m(FileKind::Write, "drafts/**"), FileKind::Edit, inside));
  EXPECT_FALSE(file_rule_matches(m(FileKind::Read, "drafts/**"), FileKind::Write, inside));
  // Case is folded on both sides: the rule's "DRAFTS" meets "drafts", and "A.md" still matches
  // "*.md".
  EXPECT_TRUE(file_rule_matches(m(FileKind::Read, "DRAFTS/*.md"), FileKind::Read, inside));
  EXPECT_TRUE(file_rule_matches(m(FileKind::Read, (outside / "*.MD").string()), FileKind::Read, out));
  // The canonical path is tried as well as the shown one.
  EXPECT_TRUE(
      file_rule_matches(m(FileKind::Read, (fs::canonical(session) / "drafts/a.md").string()), FileKind::Read, inside));
  // A matcher of another type never applies to a file, even when its text looks like a folder name
  // in the path.
  EXPECT_FALSE(file_rule_matches(RuleMatcher{RuleMatcher::Type::ShellPrefix, "drafts"}, FileKind::Read, inside));
}

TEST_F(FilePaths, Procedure) {
  write_all(outside / "x.txt", "x");
  // Cards, messages and suggested rules show the resolved path. The temporary folder may itself be
  // reached through a link, so the expected text is built from the canonical form.
  const std::string out = (fs::canonical(outside) / "x.txt").string();
  const std::string kOutsideDetail = "It’s outside this session’s folder.";
  const std::string kTaintedRead =
      "This conversation read the web, so reading files outside this session’s folder asks every time.";
  const std::string kSkills =
      "It changes the person’s skills or instructions, which later sessions of the orvanta agent and CLI agents "
      "follow.";
  const std::string kSkillsDeny =
      "This conversation read the web, so it can’t change the person’s skills or instructions: later sessions would "
      "follow what it wrote. Draft the change in this session’s work/ folder and tell the person.";
  const std::string kShared =
      "This conversation read the web, so changing the project’s shared files, which later sessions read, asks every "
      "time.";
  const std::string personal_file = (personal / "AGENTS.md").string();
  const std::string shared_file = (shared / "brief.md").string();
  const std::string project_file = (project / "AGENTS.md").string();
  const std::string other_file = (other / "AGENTS.md").string();
  const std::string skill_file = (skills / "x" / "SKILL.md").string();

  using F = RuleOutcome::Form;
  struct Case {
    FileKind kind;
    std::string path;
    std::string mode;
    bool tainted;
    F form;
    std::string text;  // deny message or card detail
    // Left null, it demands that the card suggests no rule.
    Json suggested = nullptr;
  };
  // Rows fix the precedence. Unusable names and the deny on .orvanta hold even in "skip"; so does
  // the refusal to change skills or instructions under taint. Otherwise "skip" allows, and "ask"
  // asks. Paths are resolved first: from sessions/s1, "../../elsewhere/x.txt" climbs to the
  // temporary root and lands on the outside file, while "work/../.orvanta/x" meets the deny rule.
  // Under taint, reading the agent's own a1/out is allowed but a2/out asks. The explicit length 12
  // keeps the NUL, which a plain literal would drop.
  const Case cases[] = {
      {FileKind::Write, "notes/plan.md", "allowlist", false, F::Allow, ""},
      {FileKind::Write, "notes/plan.md", "allowlist", true, F::Allow, ""},
      {FileKind::Edit, ".orvanta/session.json", "allowlist", false, F::Deny,
       "A rule denies Edit(.orvanta/session.json). That folder holds the app’s own records for this session."},
      {FileKind::Write, ".orvanta/agents/a1/policy.json", "skip", false, F::Deny,
       "A rule denies Write(.orvanta/agents/a1/policy.json). That folder holds the app’s own records for this "
       "session."},
      {FileKind::Write, "work/../.orvanta/x", "allowlist", false, F::Deny,
       "A rule denies Write(.orvanta/x). That folder holds the app’s own records for this session."},
      {FileKind::Read, ".orvanta/session.json", "allowlist", false, F::Allow, ""},
      {FileKind::Read, ".orvanta/session.json", "allowlist", true, F::Ask, kTaintedRead},
      {FileKind::Read, ".orvanta/agents/a1/out/x.png", "allowlist", true, F::Allow, ""},
      {FileKind::Read, ".orvanta/agents/a2/out/x.png", "allowlist", true, F::Ask, kTaintedRead},
      {FileKind::Write, personal_file, "allowlist", false, F::Ask, kSkills},
      {FileKind::Write, personal_file, "ask", false, F::Ask, kSkills},
      {FileKind::Write, personal_file, "skip", false, F::Allow, ""},
      {FileKind::Write, personal_file, "skip", true, F::Deny, kSkillsDeny},
      {FileKind::Edit, project_file, "allowlist", true, F::Deny, kSkillsDeny},
      {FileKind::Edit, other_file, "allowlist", false, F::Ask, kSkills},
      {FileKind::Write, shared_file, "allowlist", false, F::Allow, ""},
      {FileKind::Write, shared_file, "allowlist", true, F::Ask, kShared},
      {FileKind::Write, shared_file, "ask", false, F::Ask, "Ask every time is on for this tab."},
      {FileKind::Read, personal_file, "allowlist", true, F::Allow, ""},
      {FileKind::Read, project_file, "allowlist", true, F::Allow, ""},
      {FileKind::Read, shared_file, "allowlist", true, F::Allow, ""},
      {FileKind::Read, other_file, "allowlist", true, F::Ask, kTaintedRead},
      {FileKind::Read, out, "allowlist", false, F::Allow, ""},
      {FileKind::Read, out, "allowlist", true, F::Ask, kTaintedRead},
      {FileKind::Read, out, "ask", false, F::Ask, "Ask every time is on for this tab."},
      {FileKind::Read, "notes.md", "ask", false, F::Ask, "Ask every time is on for this tab."},
      {FileKind::Read, skill_file, "allowlist", true, F::Allow, ""},
      {FileKind::Write, skill_file, "allowlist", false, F::Ask, kOutsideDetail,
       "Write(" + (fs::canonical(skills) / "x" / "SKILL.md").string() + ")"},
      {FileKind::Write, out, "allowlist", false, F::Ask, kOutsideDetail, "Write(" + out + ")"},
      {FileKind::Edit, out, "allowlist", true, F::Ask, kOutsideDetail, "Edit(" + out + ")"},
      {FileKind::Write, out, "ask", false, F::Ask, "Ask every time is on for this tab."},
      {FileKind::Write, out, "skip", false, F::Allow, ""},
      {FileKind::Write, "../../elsewhere/x.txt", "allowlist", false, F::Ask, kOutsideDetail, "Write(" + out + ")"},
      // A glob in the path would make "from now on" cover far more than this file.
      {FileKind::Write, (outside / "*").string(), "allowlist", false, F::Ask, kOutsideDetail},
      {FileKind::Write, "   ", "allowlist", false, F::Deny, "Name a file."},
      {FileKind::Read, "", "skip", false, F::Deny, "Name a file."},
      {FileKind::Read, ".", "allowlist", true, F::Allow, ""},
      // The system would end the name at the NUL: "config", not the "config\0" judged here.
      {FileKind::Write, std::string("work/config\0", 12), "skip", false, F::Deny,
       "Name a file without control characters."},
      {FileKind::Read, "notes\x1b.md", "allowlist", false, F::Deny, "Name a file without control characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(file_kind_verb(c.kind)) + " " + c.path + " / " + c.mode + (c.tainted ? " / tainted" : ""));
    const RuleOutcome r = run(c.kind, c.path, c.mode, c.tainted);
    // Stops the whole test on a wrong form, because the checks below read the message or the card
    // that belongs to that form.
    ASSERT_EQ(r.form, c.form);
    EXPECT_FALSE(r.taint.has_value());
    if (c.form == F::Deny) EXPECT_EQ(r.message, c.text);
    if (c.form != F::Ask) continue;
    EXPECT_EQ(r.card["kind"], "file");
    EXPECT_EQ(r.card["detail"], c.text);
    EXPECT_EQ(r.card["suggestedRule"], c.suggested);
    // The lasting choice is offered exactly when there is a rule to store, so the two card fields
    // can't drift apart.
    EXPECT_EQ(r.card["offerAlways"], !c.suggested.is_null());
    EXPECT_EQ(r.card["offerSession"], false);
  }
}

TEST_F(FilePaths, CardsAndStateRules) {
  write_all(outside / "x.txt", "x");
  const std::string out = (fs::canonical(outside) / "x.txt").string();
  const RuleOutcome card = run(FileKind::Edit, out);
  ASSERT_EQ(card.form, RuleOutcome::Form::Ask);
  // Compares the whole card, so an added, missing or renamed field fails here, unlike the
  // field-by-field checks above.
  EXPECT_EQ(card.card, (Json{{"kind", "file"},
                             {"tool", "edit"},
                             {"title", "Edit " + out + "?"},
                             {"detail", "It’s outside this session’s folder."},
                             {"path", out},
                             {"suggestedRule", "Edit(" + out + ")"},
                             {"offerAlways", true},
                             {"offerSession", false}}));

  using F = RuleOutcome::Form;
  // An Edit deny rule covers write too; a Write one doesn't cover edit.
  EXPECT_EQ(run(FileKind::Write, "drafts/a.md", "allowlist", false, {{"r1", "deny", "Edit(drafts/**)"}}).message,
            "A rule denies Write(drafts/a.md).");
  // With no rule that applies, the default for a path inside the session folder is to allow.
  EXPECT_EQ(run(FileKind::Edit, "drafts/a.md", "allowlist", false, {{"r1", "deny", "Write(drafts/**)"}}).form,
            F::Allow);
  // An ask rule inside the session folder.
  const RuleOutcome asked =
      run(FileKind::Write, "drafts/a.md", "allowlist", false, {{"r1", "ask", "Write(drafts/**)"}});
  ASSERT_EQ(asked.form, F::Ask);
  EXPECT_EQ(asked.card["detail"], "A rule asks before this file changes.");
  // The person's own ask rule caused this card, so it suggests no allow rule.
  EXPECT_EQ(asked.card["suggestedRule"], nullptr);
  // An allow rule outside the session folder, kept under taint since it is a file rule.
  const std::vector<testing::RuleText> allow = {{"r1", "allow", "Write(" + outside.string() + "/**)"},
                                                {"r2", "allow", "Read(" + outside.string() + "/**)"}};
  // Without these rules both calls would ask: the write because the file is outside the session
  // folder, the read because of the taint.
  EXPECT_EQ(run(FileKind::Write, out, "allowlist", false, allow).form, F::Allow);
  EXPECT_EQ(run(FileKind::Read, out, "allowlist", true, allow).form, F::Allow);
  // A deny rule wins over the mode "skip".
  EXPECT_EQ(run(FileKind::Read, out, "skip", false, {{"r1", "deny", "Read(" + out + ")"}}).form, F::Deny);
}

// A folder with HEAD, objects/, refs/ and a config file is a git repository to every git command
// run in it, and its config names programs that even git diff runs.
TEST_F(FilePaths, GitSettingsFilesAlwaysAsk) {
  using F = RuleOutcome::Form;
  const std::string kGit = "Git reads a file of this name as a repository’s settings, and runs programs they name.";
  // Only the last part of the path counts, at any depth and in any letter case. The contrasts
  // below are "config.json", a different name, and "config/a.md", where config is just a folder.
  for (std::string path : {"work/repo/config", "CONFIG", "work/Config"}) {
    SCOPED_TRACE(path);
    const RuleOutcome w = run(FileKind::Write, path);
    ASSERT_EQ(w.form, F::Ask);
    EXPECT_EQ(w.card["detail"], kGit);
    EXPECT_EQ(w.card["offerAlways"], false);
    // Taint doesn't harden this ask into a deny, as it does for skills and instructions.
    EXPECT_EQ(run(FileKind::Edit, path, "allowlist", true).form, F::Ask);
    EXPECT_EQ(run(FileKind::Write, path, "skip").form, F::Allow);
    EXPECT_EQ(run(FileKind::Read, path, "allowlist", true).form, F::Allow);
  }
  EXPECT_EQ(run(FileKind::Write, "work/config.json").form, F::Allow);
  EXPECT_EQ(run(FileKind::Write, "work/config/a.md").form, F::Allow);
  // Outside the session it asked anyway: no "from now on" for it.
  const RuleOutcome out = run(FileKind::Write, (outside / "config").string());
  ASSERT_EQ(out.form, F::Ask);
  EXPECT_EQ(out.card["detail"], "It’s outside this session’s folder.");
  // An ordinary outside file such as x.txt does get a suggested rule. The settings name removes it
  // even though the detail gives the outside reason.
  EXPECT_EQ(out.card["suggestedRule"], nullptr);
  EXPECT_EQ(out.card["offerAlways"], false);
  // A deny rule still denies.
  EXPECT_EQ(run(FileKind::Write, ".orvanta/config").form, F::Deny);
}

TEST_F(FilePaths, LinksAreJudgedWhereTheyLead) {
  // Each link sits inside the session folder and leads to a place with stricter treatment. Judged
  // by their spelling, these writes would be allowed as ordinary session files.
  fs::create_directory_symlink(session / ".orvanta", session / "records");
  fs::create_directory_symlink(outside, session / "away");
  using F = RuleOutcome::Form;
  const RuleOutcome through = run(FileKind::Write, "records/session.json");
  ASSERT_EQ(through.form, F::Deny);
  // The message names the real place rather than "records/", so the person sees which folder the
  // rule protects.
  EXPECT_EQ(through.message,
            "A rule denies Write(.orvanta/session.json). That folder holds the app’s own records for this session.");
  const RuleOutcome away = run(FileKind::Write, "away/new.txt");
  ASSERT_EQ(away.form, F::Ask);
  // new.txt doesn't exist, so only its folder can be followed through the link; the missing name
  // is then added to the real folder.
  EXPECT_EQ(away.card["path"], (fs::canonical(outside) / "new.txt").string());
  fs::create_directory_symlink(personal, session / "mine");
  // Through the link this is the personal AGENTS.md, so a tainted write is denied just as it is
  // with the direct path.
  EXPECT_EQ(run(FileKind::Write, "mine/AGENTS.md", "allowlist", true).form, F::Deny);
}

}  // namespace
}  // namespace orvanta
