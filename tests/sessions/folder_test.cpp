// The session folder: skills copied for the agents, their names recorded, the instructions file.
#include <gtest/gtest.h>

#include <functional>

#include "sessions/session_fixtures.h"
#include "sessions/skills/skills_list.h"
#include "sessions/store/folder.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempFolder;
using testing::write_all;

// Writes one skill folder under `root`: `front` goes between the two "---" lines of SKILL.md, and
// a non-empty `extra` adds notes/a.txt, so the skill has a subfolder as well.
void make_skill(const fs::path& root, const std::string& name, const std::string& front,
                const std::string& extra = {}) {
  write_all(root / name / "SKILL.md", "---\n" + front + "\n---\nBody\n");
  if (!extra.empty()) write_all(root / name / "notes" / "a.txt", extra);
}

// Each test gets its own data, built-in and session folders under `tmp`. A test puts files there,
// calls prepare() and compares the text it returns; a second call on the same folders plays the
// next opening of the session.
class SessionFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path() / "data";
    builtin = tmp.path() / "builtin";
    session = data / "sessions" / "s0123456789ab";
    fs::create_directories(session / ".orvanta");
    fs::create_directories(builtin);
    meta.id = "s0123456789ab";
    meta.project_id = "p1";
    // The stored name differs from the project's current name, so the text shows which of the two
    // was used.
    meta.project_name = "Stored name";
    project.id = "p1";
    project.name = "Acme";
  }
  SkillRoots roots() { return skill_roots(data, builtin, meta.project_id); }
  // Reads back AGENTS.md and checks that CLAUDE.md holds the same text, so each test that calls
  // this covers both files.
  std::string prepare() {
    auto r = session_folder_prepare(session, meta, project, roots());
    EXPECT_TRUE(r.has_value());
    std::string agents = read_all(session / "AGENTS.md");
    EXPECT_EQ(agents, read_all(session / "CLAUDE.md"));
    return agents;
  }

  TempFolder tmp;
  fs::path data, builtin, session;
  SessionMeta meta;
  ProjectInfo project;
};

TEST_F(SessionFolder, WithoutSkillsOrBrand) {
  std::string text = prepare();
  // With a start position of 0, rfind can only match at the very beginning, so this is a "starts
  // with" check.
  EXPECT_EQ(text.rfind("# orvanta session\n\n<!-- Written by orvanta each time this session opens;", 0), 0u);
  EXPECT_NE(text.find("for the project **Acme**\n(`p1`)."), std::string::npos);
  EXPECT_NE(text.find("## Brand context\n\nNo brand context yet. Ask the person if you need it.\n\n## The panel"),
            std::string::npos);
  // No root holds a skill here, and that gives the "could not copy" wording instead of an empty
  // list. ends_with also pins Skills as the last section.
  EXPECT_TRUE(
      text.ends_with("## Skills\n\norvanta could not copy its skills into this folder this time. If a job needs "
                     "one, tell the person; reopening the session tries again."));
  EXPECT_NE(text.find("on a Mac (https://brew.sh), give"), std::string::npos);
  // The project's shared folder is made and named.
  fs::path shared = data / "projects" / "p1" / "shared";
  EXPECT_TRUE(fs::is_directory(shared));
  EXPECT_NE(text.find("**shared folder**, `" + shared.string() + "` (also"), std::string::npos);
  // The names file is written even when nothing was copied, as an empty JSON array.
  EXPECT_EQ(read_all(session / ".orvanta" / "skills.json"), "[]");
  // A placeholder name still in the text would mean that its value was never filled in.
  for (const char* p : {"{PROJECT}", "{PROJECT_ID}", "{SHARED}", "{BRAND}", "{INSTRUCTIONS}", "{SKILLS}"})
    EXPECT_EQ(text.find(p), std::string::npos) << p;
}

TEST_F(SessionFolder, OnlyARealSharedFolderIsNamed) {
  const std::string none = "This project has no shared folder on this computer, so everything you make stays";
  struct Case {
    const char* what;
    // Builds what stands at `shared`, which doesn't exist yet; `elsewhere` is an empty folder
    // outside the project for links to point to.
    std::function<void(const fs::path& shared, const fs::path& elsewhere)> make;
    bool named;
  } cases[] = {
      {"a folder made earlier", [](const fs::path& s, const fs::path&) { fs::create_directories(s); }, true},
      {"a link to a folder", [](const fs::path& s, const fs::path& e) { fs::create_directory_symlink(e, s); }, false},
      {"a link to nothing", [](const fs::path& s, const fs::path& e) { fs::create_directory_symlink(e / "gone", s); },
       false},
      {"a file", [](const fs::path& s, const fs::path&) { write_all(s, "x"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path shared = data / "projects" / "p1" / "shared";
    // Clears what the previous case left. remove_all deletes a link itself and doesn't follow it,
    // so `elsewhere` survives.
    fs::remove_all(data / "projects");
    fs::create_directories(shared.parent_path());
    fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    c.make(shared, elsewhere);
    std::string text = prepare();
    // This check and the next go together: the text has either the folder's path or the sentence
    // saying there is none, not both.
    EXPECT_EQ(text.find("**shared folder**, `" + shared.string() + "`") != std::string::npos, c.named);
    EXPECT_EQ(text.find(none) != std::string::npos, !c.named);
    // Whatever was there stays as it was.
    EXPECT_TRUE(fs::exists(fs::symlink_status(shared)));
    // A file here would mean that something was written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(SessionFolder, BrandFieldsInstructionsAndCuts) {
  // 300 letters against a cut at 200: the checks below want a run of exactly 200 and no run of
  // 201.
  project.name = std::string(300, 'n');
  // Comes out trimmed, with the line break turned into a space. The {SKILLS} inside it must stay
  // as typed, because filled-in values aren't searched for placeholders.
  project.description = "  Makes {SKILLS} shoes\nfor runners ";
  project.voice = "   ";
  project.website = std::string(2500, 'w');
  write_all(data / "agent" / "AGENTS.md", std::string(9000, 'i'));
  // Built from pieces because a NUL inside one literal would end the string there. The NUL is
  // dropped, CR LF becomes LF and the outer blanks go, which leaves "Be brief.\nAlways.".
  write_all(data / "projects" / "p1" / "AGENTS.md", std::string("\r\n  Be br") + '\0' + "ief.\r\nAlways. \n");
  std::string text = prepare();
  EXPECT_NE(text.find("**" + std::string(200, 'n') + "**"), std::string::npos);
  EXPECT_EQ(text.find(std::string(201, 'n')), std::string::npos);
  // One long match, so it pins the order too: the brand fields, then the instructions for all
  // projects with the note on the cut, then those for this project.
  EXPECT_NE(
      text.find("- **Description:** Makes {SKILLS} shoes for runners\n- **Website:** " + std::string(2000, 'w') +
                "\n\n## The person's instructions\n\nThe person's own instructions for agents, kept in orvanta on "
                "this computer. Follow them unless they ask otherwise in this session.\n\n### For all their "
                "projects\n\n" +
                std::string(8000, 'i') + "\n\n*Cut for length. The rest is in `" +
                (data / "agent" / "AGENTS.md").string() + "`.*\n\n### For this project\n\nBe brief.\nAlways.\n\n"),
      std::string::npos);
  EXPECT_EQ(text.find("Audience"), std::string::npos);
  // A voice of only spaces counts as unset and gets no line.
  EXPECT_EQ(text.find("Voice:"), std::string::npos);

  // A name of spaces falls back to the record's project name.
  project.name = "   ";
  EXPECT_NE(prepare().find("for the project **Stored name**"), std::string::npos);
}

// Exactly 8,000 characters pass whole and without the note; the test above covers the cut with
// 9,000.
TEST_F(SessionFolder, InstructionsCapIsExact) {
  write_all(data / "agent" / "AGENTS.md", std::string(8000, 'i'));
  std::string text = prepare();
  EXPECT_NE(text.find("\n\n" + std::string(8000, 'i') + "\n\n## The panel"), std::string::npos);
  EXPECT_EQ(text.find("Cut for length"), std::string::npos);
  // A file of only white space counts as no instructions, so the heading goes too.
  write_all(data / "agent" / "AGENTS.md", "  \n\t ");
  EXPECT_EQ(prepare().find("The person's instructions"), std::string::npos);
}

TEST_F(SessionFolder, SkillsAreMirroredListedAndRemovedWhenTurnedOff) {
  // 1,001 letters come out as 999 and an ellipsis, which makes 1,000 characters.
  std::string long_desc(1001, 'd');
  make_skill(builtin, "alpha", "description: Does alpha things", "one");
  make_skill(builtin, "beta", "description: " + long_desc + "\ndisable-model-invocation: true");
  // Its front matter is fine; the folder's name is what keeps it out.
  make_skill(builtin, "Bad_Name", "description: x");
  make_skill(data / "agent" / "skills", "alpha", "description: 'My alpha'");
  // ">" starts a YAML folded block, so the two indented lines are joined into "Two lines".
  make_skill(data / "projects" / "p1" / "skills", "gamma", "description: >\n  Two\n  lines");
  std::string text = prepare();
  for (const char* folder : {".claude/skills", ".agents/skills"}) {
    // The person's alpha replaces the built-in one of the same name, and the copy is byte for byte
    // the source.
    EXPECT_EQ(read_all(session / folder / "alpha" / "SKILL.md"), "---\ndescription: 'My alpha'\n---\nBody\n");
    EXPECT_TRUE(fs::exists(session / folder / "beta" / "SKILL.md"));
    EXPECT_TRUE(fs::exists(session / folder / "gamma" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(session / folder / "Bad_Name"));
  }
  // alpha is listed once though two roots have it, and Bad_Name isn't listed.
  EXPECT_EQ(read_all(session / ".orvanta" / "skills.json"), R"(["alpha","beta","gamma"])");
  // The closing sentence on beta comes from its disable-model-invocation key; the notes in italics
  // tell which root a skill came from.
  EXPECT_NE(
      text.find("- `alpha` (`.claude/skills/alpha/SKILL.md`): My alpha *(the person's skill for all their "
                "projects; it replaces orvanta's skill of that name)*\n- `beta` (`.claude/skills/beta/SKILL.md`): " +
                std::string(999, 'd') +
                "… Use it only when the person asks for it by name.\n- `gamma` "
                "(`.claude/skills/gamma/SKILL.md`): Two lines *(the person's skill for this project)*"),
      std::string::npos);
  EXPECT_NE(text.find("Some are the person's own"), std::string::npos);

  // An agent's change to a copy is undone, its additions removed; a skill turned off goes.
  write_all(session / ".claude/skills/beta/SKILL.md", "changed");
  write_all(session / ".claude/skills/beta/added.txt", "x");
  // The 3 isn't a skill name. It must not stop "gamma" beside it from taking effect.
  write_all(data / "projects" / "p1" / "config.json", R"({"skills":{"off":["gamma",3]}})");
  text = prepare();
  // The source begins with "---", so finding it again shows that "changed" was overwritten.
  EXPECT_EQ(read_all(session / ".claude/skills/beta/SKILL.md").substr(0, 3), "---");
  EXPECT_FALSE(fs::exists(session / ".claude/skills/beta/added.txt"));
  EXPECT_FALSE(fs::exists(session / ".claude/skills/gamma"));
  EXPECT_FALSE(fs::exists(session / ".agents/skills/gamma"));
  EXPECT_EQ(read_all(session / ".orvanta" / "skills.json"), R"(["alpha","beta"])");
  EXPECT_EQ(text.find("`gamma`"), std::string::npos);
}

TEST_F(SessionFolder, ALinkedSkillFolderIsLeftAloneAndTheOtherIsNamed) {
  make_skill(builtin, "alpha", "description: A");
  fs::create_directories(tmp.path() / "elsewhere");
  // The whole .claude folder is a link out of the session, so copying into it would write to
  // `elsewhere`.
  fs::create_symlink(tmp.path() / "elsewhere", session / ".claude");
  std::string text = prepare();
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
  EXPECT_TRUE(fs::exists(session / ".agents/skills/alpha/SKILL.md"));
  // The list must give a path where the copy really exists, hence .agents here and not .claude.
  EXPECT_NE(text.find("- `alpha` (`.agents/skills/alpha/SKILL.md`): A"), std::string::npos);
  EXPECT_EQ(text.find("Some are the person's own"), std::string::npos);
}

TEST_F(SessionFolder, IncompleteListingRemovesNothing) {
  make_skill(builtin, "alpha", "description: A");
  prepare();
  // The built-in folder can no longer be read: the earlier copy and its name stay.
  fs::remove_all(builtin);
  // A root that can't be read doesn't prove that its skills are gone, so nothing is removed,
  // unlike a skill that is turned off.
  std::string text = prepare();
  EXPECT_TRUE(fs::exists(session / ".claude/skills/alpha/SKILL.md"));
  EXPECT_EQ(read_all(session / ".orvanta" / "skills.json"), R"(["alpha"])");
}

TEST(InstructionsFill, OnePassValuesAreNotScannedAgain) {
  InstructionValues v;
  v.project = "{SKILLS}";
  v.skills = "S";
  // The filled-in "{SKILLS}" stays as text while the template's own becomes "S". An unknown name
  // and a lone brace are kept, and {PROJECT_ID}, given no value here, becomes nothing.
  EXPECT_EQ(instructions_fill("a {PROJECT} b {SKILLS} {UNKNOWN} {PROJECT_ID}{", v), "a {SKILLS} b S {UNKNOWN} {");
}

TEST(SkillFrontMatter, Rules) {
  auto fm = skill_front_matter_parse("---\r\nname: x\r\ndescription: \"quoted\"\r\nname: y\r\nbad key: z\r\n---\r\n");
  ASSERT_TRUE(fm.has_value());
  // Two of the four lines count: the second `name` loses to the first, and a key with a space in
  // it is skipped.
  ASSERT_EQ(fm->size(), 2u);
  EXPECT_EQ((*fm)[0], (std::pair<std::string, std::string>{"name", "x"}));
  EXPECT_EQ((*fm)[1].second, "quoted");
  // The text must start with a bare "---" line: a byte order mark before it, or a space after it
  // as in the next check, means no front matter. So does a missing closing line.
  EXPECT_FALSE(skill_front_matter_parse("\xEF\xBB\xBF---\ndescription: x\n---\n").has_value());
  EXPECT_FALSE(skill_front_matter_parse("--- \ndescription: x\n---\n").has_value());
  EXPECT_FALSE(skill_front_matter_parse("---\ndescription: x\n").has_value());
  auto empty = skill_front_matter_parse("---\ndescription: ''\n---\n");
  EXPECT_EQ((*empty)[0].second, "");
}

}  // namespace
}  // namespace orvanta
