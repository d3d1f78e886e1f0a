// The skill and instruction commands through the command table, as the page calls them: each
// command's errors in order, what lands on disk byte for byte, config.json kept when it is broken
// or unreadable, the staged install, and the refresh of the open sessions a change concerns.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/commands.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/skills/skill_commands.h"
#include "sessions/skills/skills_config.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "support/command_calls.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_all;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// Gives the whole error object, so a comparison with it fails on an extra key as well as on a
// changed code or word.
Json error_of(const std::string& code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// Each test gets its own temporary folder, a runtime whose data folder lies inside it, and an app
// that shares that runtime. Commands go in by name through app, and the tests then look at the
// disk, or open sessions straight through rt.
class SkillCommands : public ::testing::Test {
 protected:
  // The built-in folder is made before the runtime is told of it. The personal and project folders
  // are left unmade, so a test can show that a refused command created nothing there.
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    fs::create_directories(builtin());
    rt->set_builtin_skills(builtin());
    app = std::make_unique<shell::AppHandle>(std::make_shared<const shell::AppConfig>(shell::app_config_builtin()),
                                             tmp.path(), tmp.path());
    // The app's state holds the same runtime as rt, so a session opened directly through rt is one
    // that a command called through app can refresh.
    app->state().manage(rt);
  }
  // Runs before the members are destroyed, so sessions close while the runtime and the temporary
  // folder are still there.
  void TearDown() override { sessions_close_all(rt); }

  fs::path builtin() const { return tmp.path() / "builtin"; }
  fs::path data() const { return tmp.path() / "data"; }
  // Where the personal scope lands: beside the projects, not inside p1, although personal calls
  // still carry a projectId.
  fs::path personal() const { return data() / "agent"; }
  fs::path project() const { return data() / "projects" / "p1"; }

  // The raw reply, for tests that check its kind or parse its text themselves; ok and refused hand
  // back Json instead.
  Reply call(const std::string& cmd, Json args) { return testing::command_call(app.get(), cmd, std::move(args)); }
  Json ok(const std::string& cmd, Json args) { return testing::command_ok(app.get(), cmd, std::move(args)); }
  Json refused(const std::string& cmd, Json args) { return testing::command_refused(app.get(), cmd, std::move(args)); }
  // Only builds the arguments of skills_create, with the project fixed to p1. The caller still has
  // to pass them to ok or refused.
  Json create(const std::string& scope, const std::string& name, const std::string& description) {
    return {{"projectId", "p1"}, {"scope", scope}, {"name", name}, {"description", description}};
  }

  // Declared first, so it is destroyed last, after app, rt and sink have been released.
  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::unique_ptr<shell::AppHandle> app;
};

// Many of these calls are wrong in several ways at once, so the one error that comes back shows
// which check runs first.
TEST_F(SkillCommands, ErrorsComeInTheirOrder) {
  const Json bad_id = error_of("usage", "Not a project id.");
  const Json bad_scope = error_of("usage", "Choose this project or all your projects.");
  // A bad project id is the first error of every command, before the scope or the name.
  EXPECT_EQ(refused("skills_config", {{"userId", "u1"}, {"projectId", "p.1"}}), bad_id);
  // Project id, origin and name are all bad here, and only the project id is reported.
  EXPECT_EQ(refused("skills_skill", {{"projectId", "p.1"}, {"origin", "nope"}, {"name", "BAD"}}), bad_id);
  EXPECT_EQ(refused("skills_create", {{"projectId", ""}, {"scope", "Project"}, {"name", "BAD"}, {"description", ""}}),
            bad_id);
  // The letter p is allowed, as p1 shows, so the length of 65 alone makes this id bad.
  EXPECT_EQ(refused("skills_set_off", {{"projectId", std::string(65, 'p')}, {"name", "x"}, {"off", true}}), bad_id);
  EXPECT_EQ(
      refused("skills_instructions_save", {{"projectId", "p/1"}, {"scope", "x"}, {"text", ""}, {"base", nullptr}}),
      bad_id);
  EXPECT_EQ(refused("skills_open_folder", {{"projectId", "p 1"}, {"scope", "shared"}, {"name", nullptr}}), bad_id);

  // Then the scope, compared exactly.
  EXPECT_EQ(refused("skills_create", create("Project", "BAD", "")), bad_scope);
  // "builtin" is an origin that skills_skill can read from, but not a scope that can be saved to
  // or opened.
  EXPECT_EQ(
      refused("skills_instructions_save", {{"projectId", "p1"}, {"scope", "builtin"}, {"text", ""}, {"base", nullptr}}),
      bad_scope);
  EXPECT_EQ(refused("skills_open_folder", {{"projectId", "p1"}, {"scope", "builtin"}, {"name", "x"}}), bad_scope);

  // Then the name, then the origin.
  EXPECT_EQ(refused("skills_skill", {{"projectId", "p1"}, {"origin", "nope"}, {"name", "BAD"}}),
            error_of("usage", "Not a skill name."));
  // A capital letter is enough to make the origin unknown. The same call with "project" passes
  // that check and gets as far as looking for the skill.
  EXPECT_EQ(refused("skills_skill", {{"projectId", "p1"}, {"origin", "Project"}, {"name", "demo"}}),
            error_of("usage", "Not a skill origin."));
  EXPECT_EQ(refused("skills_skill", {{"projectId", "p1"}, {"origin", "project"}, {"name", "demo"}}),
            error_of("not_found", "This skill is no longer on this computer."));
  EXPECT_EQ(refused("skills_open_folder", {{"projectId", "p1"}, {"scope", "personal"}, {"name", "A"}}),
            error_of("usage", "Not a skill name."));
  // Here a bad name comes back as a failure to save, with the code "io", not as the "usage" error
  // that the other commands give.
  EXPECT_EQ(refused("skills_set_off", {{"projectId", "p1"}, {"name", "A b"}, {"off", true}}),
            error_of("io", "Couldn’t save config.json: not a skill name"));

  // skills_create: name, description, length, existence.
  const std::string words = "Use lower-case letters, digits and hyphens.";
  // One character too long, a capital, an underscore, and empty. The description is empty too, so
  // these also show that the name is checked before it.
  for (const std::string name : {std::string(65, 'a'), std::string("Demo"), std::string("my_skill"), std::string()})
    EXPECT_EQ(refused("skills_create", create("project", name, "")), error_of("invalid", words)) << name;
  // White space alone counts as no description.
  EXPECT_EQ(refused("skills_create", create("project", "demo", " \n\t ")),
            error_of("invalid", "Give it a description: agents choose a skill by it."));
  // One character over the limit.
  EXPECT_EQ(refused("skills_create", create("project", "demo", std::string(1001, 'd'))),
            error_of("invalid", "Keep the description to 1,000 characters."));
  // The name is taken by whatever is at its path; it needn't be a folder or a skill.
  write_all(project() / "skills" / "demo", "a file, not a folder");
  EXPECT_EQ(refused("skills_create", create("project", "demo", "d")),
            error_of("invalid", "There’s already a skill called “demo” here."));
  // Two quote characters aren't blank, so they pass the earlier description check. Reading the
  // front matter strips quotes from both ends and leaves nothing, so the finished SKILL.md is
  // refused.
  EXPECT_EQ(refused("skills_create", create("project", "quoted", "''")),
            error_of("invalid", "SKILL.md’s front matter has no description, so agents would skip it."));
  // Nothing was written by any refusal but the file put there by the test.
  EXPECT_FALSE(fs::exists(personal()));
  // The project folder exists by now because the test put a file under it, so the checks from here
  // on name single paths.
  EXPECT_FALSE(fs::exists(project() / "config.json"));
  EXPECT_FALSE(fs::exists(project() / "skills" / "quoted"));
}

TEST_F(SkillCommands, CreateWritesTheTemplateByteForByte) {
  // The longest name that is taken; 65 characters are refused in the test above.
  std::string name(64, 'x');
  // The description is 30 + 970 = 1,000 characters as sent. With its ends trimmed and each run of
  // white space folded to one space it is 25 + 970 = 995, which is what the template must hold.
  Json made = ok("skills_create", create("personal", name, "  Turns notes\ninto   a page.  " + std::string(970, 'x')));
  fs::path dir = personal() / "skills" / name;
  EXPECT_EQ(made, (Json{{"file", (dir / "SKILL.md").string()}, {"dir", dir.string()}}));
  EXPECT_EQ(read_all(dir / "SKILL.md"), "---\nname: " + name + "\ndescription: Turns notes into a page. " +
                                            std::string(970, 'x') + "\n---\n\n# " + name +
                                            "\n\nWrite the steps here.\n");
  // No staging or backup folder is left.
  std::vector<std::string> left;
  // The whole listing is compared, so a leftover under any name fails the test, hidden ones
  // included.
  for (const auto& e : fs::directory_iterator(personal() / "skills")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{name});

  // The new skill reads back through skills_skill.
  Json read = ok("skills_skill", {{"projectId", "p1"}, {"origin", "personal"}, {"name", name}});
  EXPECT_EQ(read["files"], Json::array({{{"path", "SKILL.md"}, {"bytes", read_all(dir / "SKILL.md").size()}}}));
  EXPECT_EQ(read["skillMd"], read_all(dir / "SKILL.md"));
}

TEST(SkillDescription, QuotedWhereFrontMatterWouldMisreadIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain words", "Plain words"},
      {"line\nbreaks  and\ttabs", "line breaks and tabs"},
      {"Use it: always", "\"Use it: always\""},
      {"Colon:without space", "Colon:without space"},
      {"Before #tag", "\"Before #tag\""},
      {"-starts with a hyphen", "\"-starts with a hyphen\""},
      {"@mention", "\"@mention\""},
      {"?why", "\"?why\""},
      {"'single", "\"'single\""},
      {"Say \"hi\": a \\back\\slash", "\"Say 'hi': a backslash\""},
      {"No \\ quoting here", "No \\ quoting here"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(skill_description_prepared(in), want) << in;
}

TEST_F(SkillCommands, QuotedDescriptionsReadBackWhole) {
  // The colon and space force double quotes round the text in SKILL.md. Reading takes the outer
  // pair off again, but the inner quotes were turned into single ones on writing, so "hi" comes
  // back as 'hi'.
  ok("skills_create", create("project", "quoted", "Say \"hi\": now"));
  Json config = ok("skills_config", {{"userId", "u1"}, {"projectId", "p1"}});
  // An assertion, because the next line indexes the first skill.
  ASSERT_EQ(config["skills"].size(), 1u);
  EXPECT_EQ(config["skills"][0]["description"], "Say 'hi': now");
}

TEST_F(SkillCommands, CreateRefusesALinkedSkillsFolderAndWritesNothing) {
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directories(project());
  // The link leads to a real, empty folder, so an install that followed it would work and leave a
  // skill there. The check below that the folder is still empty rules that out.
  fs::create_directory_symlink(tmp.path() / "elsewhere", project() / "skills");
  EXPECT_EQ(refused("skills_create", create("project", "demo", "d")),
            error_of("invalid", (project() / "skills").string() +
                                    " isn’t a folder (a link or a file is there), so nothing was installed"));
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));

  // Removes the link itself, not the folder it leads to, to make room for the second case.
  fs::remove(project() / "skills");
  write_all(project() / "skills", "a file");
  EXPECT_EQ(refused("skills_create", create("project", "demo", "d")),
            error_of("invalid", (project() / "skills").string() +
                                    " isn’t a folder (a link or a file is there), so nothing was installed"));
}

// Calls the install directly, because skills_create refuses a name that is already there and so
// can't show a replacement.
TEST_F(SkillCommands, StagedInstallReplacesWholeAndCleansUpAFailure) {
  fs::path skills = project() / "skills";
  // old/file.txt is in the first version only. Its absence after the second install shows that the
  // folder was swapped whole and not merged.
  ValidatedSkill first{"demo", "d", std::nullopt, {{"SKILL.md", "one"}, {"old/file.txt", "gone later"}}, false};
  ASSERT_TRUE(skill_install_staged(skills, first).has_value());
  ValidatedSkill second{"demo", "d", std::nullopt, {{"SKILL.md", "two"}}, false};
  ASSERT_TRUE(skill_install_staged(skills, second).has_value());
  EXPECT_EQ(read_all(skills / "demo" / "SKILL.md"), "two");
  EXPECT_FALSE(fs::exists(skills / "demo" / "old"));

  // A bad path midway: the files before it were written to the staging folder, which goes, and
  // the installed skill stays as it was.
  for (const std::string bad : {"a/../b", "a//b", "con.txt"}) {
    // A.md comes before each bad path, both as listed and in byte order, so something is already
    // staged when the install fails.
    ValidatedSkill broken{"demo", "d", std::nullopt, {{"A.md", "first"}, {bad, "x"}, {"SKILL.md", "three"}}, false};
    auto failed = skill_install_staged(skills, broken);
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().message, bad + ": not a path inside the skill");
  }
  // Still "two" after three failed attempts to install "three".
  EXPECT_EQ(read_all(skills / "demo" / "SKILL.md"), "two");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(skills)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"demo"});
}

TEST_F(SkillCommands, OffListStaysSortedAndKeepsOtherKeys) {
  // The list starts unsorted and with a number in it. Adding "c" to "b", 3, "a" gives a, b, c: the
  // number is dropped and the names are sorted. "theme" and "x" are there to show that unrelated
  // keys survive at both levels.
  write_all(project() / "config.json", R"({"theme": {"dark": true}, "skills": {"off": ["b", 3, "a"], "x": 1}})");
  EXPECT_EQ(ok("skills_set_off", {{"projectId", "p1"}, {"name", "c"}, {"off", true}}),
            (Json{{"off", {"a", "b", "c"}}}));
  // Turning off a name that is already off adds no second entry.
  EXPECT_EQ(ok("skills_set_off", {{"projectId", "p1"}, {"name", "c"}, {"off", true}}),
            (Json{{"off", {"a", "b", "c"}}}));
  EXPECT_EQ(ok("skills_set_off", {{"projectId", "p1"}, {"name", "a"}, {"off", false}}), (Json{{"off", {"b", "c"}}}));
  // Turning on a name that was never off is no error and changes nothing.
  EXPECT_EQ(ok("skills_set_off", {{"projectId", "p1"}, {"name", "zz"}, {"off", false}}), (Json{{"off", {"b", "c"}}}));
  std::string text = read_all(project() / "config.json");
  EXPECT_EQ(text.back(), '\n');
  // Compared as parsed values, so the spacing of the file isn't fixed by this test, only its
  // content and its final line feed.
  EXPECT_EQ(Json::parse(text), Json::parse(R"({"theme": {"dark": true}, "skills": {"off": ["b", "c"], "x": 1}})"));
  // A readable object is never set aside, even when its list held an entry that had to be dropped.
  EXPECT_FALSE(fs::exists(project() / "config.json.broken"));
}

TEST_F(SkillCommands, ABrokenConfigIsKeptBeforeItIsReplaced) {
  // The first text is valid JSON but not an object, the second isn't JSON; both count as broken.
  for (const std::string broken : {std::string("[1, 2]"), std::string("{not json")}) {
    write_all(project() / "config.json", broken);
    EXPECT_EQ(ok("skills_set_off", {{"projectId", "p1"}, {"name", "demo"}, {"off", true}}), (Json{{"off", {"demo"}}}));
    // In the second round a .broken file is already there from the first, so this also shows that
    // the newer text replaces the older one.
    EXPECT_EQ(read_all(project() / "config.json.broken"), broken);
    EXPECT_EQ(Json::parse(read_all(project() / "config.json")), (Json{{"skills", {{"off", {"demo"}}}}}));
  }
}

TEST_F(SkillCommands, AnUnreadableConfigIsLeftAloneAndTheToggleFails) {
  fs::create_directories(project());
  // A link to itself can't be opened by anyone, root included.
  fs::create_symlink("config.json", project() / "config.json");
  // Unlike a broken file, one that can't be read has no text to set aside, so the command must
  // fail and leave the link in place with no .broken copy.
  Json err = refused("skills_set_off", {{"projectId", "p1"}, {"name", "demo"}, {"off", true}});
  EXPECT_EQ(err["code"], "io");
  // Only the start is compared; the reason after it is left open.
  EXPECT_TRUE(err["message"].get<std::string>().starts_with("Couldn’t save config.json: ")) << err;
  EXPECT_TRUE(fs::is_symlink(project() / "config.json"));
  EXPECT_FALSE(fs::exists(project() / "config.json.broken"));

  fs::remove(project() / "config.json");
  fs::create_directories(project() / "config.json");
  EXPECT_EQ(refused("skills_set_off", {{"projectId", "p1"}, {"name", "demo"}, {"off", true}}),
            error_of("io", "Couldn’t save config.json: it isn’t a file"));
  // The same folder in place of config.json doesn't stop the reading side: skills_config still
  // answers, and gives the reason in configError.
  Json config = ok("skills_config", {{"userId", "u1"}, {"projectId", "p1"}});
  EXPECT_EQ(config["configError"], "it isn’t a file");
}

// A save that put a new file in place of the old one would turn each link into a plain file and
// leave the kept files stale. Both halves are checked: the links are still links, and the files
// they lead to hold the new content.
TEST_F(SkillCommands, LinksAtConfigAndInstructionsAreWrittenThrough) {
  fs::create_directories(project());
  write_all(tmp.path() / "kept" / "config.json", R"({"mine": 1})");
  write_all(tmp.path() / "kept" / "AGENTS.md", "old\n");
  fs::create_symlink(tmp.path() / "kept" / "config.json", project() / "config.json");
  fs::create_symlink(tmp.path() / "kept" / "AGENTS.md", project() / "AGENTS.md");
  ok("skills_set_off", {{"projectId", "p1"}, {"name", "demo"}, {"off", true}});
  // A linked AGENTS.md reads as none (it isn't shown to agents either), but a save still goes
  // to the file it leads to.
  ok("skills_instructions_save", {{"projectId", "p1"}, {"scope", "project"}, {"text", "new"}, {"base", ""}});
  EXPECT_TRUE(fs::is_symlink(project() / "config.json"));
  EXPECT_TRUE(fs::is_symlink(project() / "AGENTS.md"));
  // "mine" is still there, so the settings were read through the link before they were written.
  EXPECT_EQ(Json::parse(read_all(tmp.path() / "kept" / "config.json")),
            (Json{{"mine", 1}, {"skills", {{"off", {"demo"}}}}}));
  EXPECT_EQ(read_all(tmp.path() / "kept" / "AGENTS.md"), "new\n");
}

TEST_F(SkillCommands, InstructionsAreSavedWithLfAndOneFinalLineFeed) {
  // Uses call because the test expects both values and errors. A null base skips the comparison
  // with the file, while a string must match what is there.
  auto save = [&](const std::string& text, Json base) {
    return call("skills_instructions_save",
                {{"projectId", "p1"}, {"scope", "personal"}, {"text", text}, {"base", base}});
  };
  // On disk, CRLF becomes LF and the blank lines at the end shrink to one line feed, but the two
  // leading spaces stay. The reply trims both ends.
  Reply r = save("  Be brief.\r\nUse café.\r\n\r\n\n", nullptr);
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.text;
  EXPECT_EQ(read_all(personal() / "AGENTS.md"), "  Be brief.\nUse café.\n");
  // Characters are counted, not bytes: 9 for the first line, 1 for the line feed and 9 for the
  // second make 19, although é takes two bytes.
  EXPECT_EQ(Json::parse(r.text), (Json{{"text", "Be brief.\nUse café."}, {"chars", 19}}));

  // The base may differ in surrounding white space only.
  EXPECT_EQ(save("Second.", "\n Be brief.\nUse café.  ").kind, Reply::Kind::Value);
  // The file holds "Second." by now, so the base from the first save is out of date and the text
  // on disk must stay.
  Reply stale = save("Third.", "Be brief.");
  EXPECT_EQ(Json::parse(stale.text), error_of("changed", "AGENTS.md changed on disk after you opened it here."));
  EXPECT_EQ(read_all(personal() / "AGENTS.md"), "Second.\n");

  // Blank text leaves an empty file without the final line feed; the file isn't removed.
  Reply blank = save(" \n\t", nullptr);
  EXPECT_EQ(Json::parse(blank.text), (Json{{"text", ""}, {"chars", 0}}));
  EXPECT_EQ(read_all(personal() / "AGENTS.md"), "");

  // 262144 is 256 × 1024, the largest text taken; one more byte is refused.
  EXPECT_EQ(save(std::string(262144, 'a'), nullptr).kind, Reply::Kind::Value);
  EXPECT_EQ(Json::parse(save(std::string(262145, 'a'), nullptr).text),
            error_of("io", "Instructions are kept under 256 KiB; agents read the first 8,000 characters."));
}

// The comparison with the base and the write have to be one step. If two writers could both
// compare before either wrote, both would win and one text would be lost.
TEST_F(SkillCommands, ConcurrentSavesWithOneBaseHaveOneWinner) {
  // No base, so this first write isn't compared with anything.
  ASSERT_TRUE(instructions_write(project(), "start", std::nullopt).has_value());
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  std::atomic<int> won{0}, changed{0};
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      // Each writer's text differs from "start", so after the first write no other base can match:
      // one win and seven "changed".
      auto r = instructions_write(project(), "writer " + std::to_string(i), std::string("start"));
      if (r)
        ++won;
      else if (std::string_view(r.error().code) == "changed")
        ++changed;
    });
  // The threads use the counters by reference, so they are joined before the counts are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(changed.load(), kWriters - 1);
}

TEST_F(SkillCommands, SkillReadsAnyOriginAndAnswersGoneForEmptyOrLinkedFolders) {
  const std::string md = "---\ndescription: b\n---\n";
  write_all(builtin() / "tool" / "SKILL.md", md);
  write_all(builtin() / "tool" / "scripts" / "run.py", "print()");
  Json read = ok("skills_skill", {{"projectId", "p1"}, {"origin", "builtin"}, {"name", "tool"}});
  EXPECT_EQ(read["dir"], (builtin() / "tool").string());
  // The total covers both files; print() is 7 bytes.
  EXPECT_EQ(read["bytes"], md.size() + 7);
  // Second in byte order, because the capital S of SKILL.md sorts before the small s of scripts.
  EXPECT_EQ(read["files"][1], (Json{{"path", "scripts/run.py"}, {"bytes", 7}}));

  // A folder with files but no SKILL.md still reads, with an empty skillMd. The one byte in
  // notes.txt isn't valid UTF-8, and the command must answer all the same.
  write_all(project() / "skills" / "nomd" / "notes.txt", "\xFF");
  Json nomd = ok("skills_skill", {{"projectId", "p1"}, {"origin", "project"}, {"name", "nomd"}});
  EXPECT_EQ(nomd["skillMd"], "");

  const Json gone = error_of("not_found", "This skill is no longer on this computer.");
  fs::create_directories(project() / "skills" / "empty");
  // The link leads to a complete skill, so only its being a link can make the answer "gone".
  fs::create_directory_symlink(builtin() / "tool", project() / "skills" / "alias");
  for (const char* name : {"empty", "missing", "alias"})
    EXPECT_EQ(refused("skills_skill", {{"projectId", "p1"}, {"origin", "project"}, {"name", name}}), gone) << name;
}

TEST_F(SkillCommands, OpenFolderRefusesWhatItCantMake) {
  // A file where the shared folder goes: it can't be made.
  write_all(project() / "shared", "a file");
  EXPECT_EQ(refused("skills_open_folder", {{"projectId", "p1"}, {"scope", "shared"}, {"name", "ignored"}}),
            error_of("io", "The shared folder couldn’t be made."));
  // A file where the personal skills folder belongs, so no folder for the skill can be made under
  // it.
  write_all(personal() / "skills", "a file");
  Json err = refused("skills_open_folder", {{"projectId", "p1"}, {"scope", "personal"}, {"name", "demo"}});
  EXPECT_EQ(err["code"], "io");
}

TEST_F(SkillCommands, ChangesRefreshTheOpenSessionsTheyConcern) {
  ProjectInfo p1;
  p1.id = "p1";
  p1.name = "Acme";
  // The same project but for its id, so a difference between the two sessions below comes from the
  // id alone.
  ProjectInfo p2 = p1;
  p2.id = "p2";
  auto one = session_create(rt, "u1", p1, "One", "http://127.0.0.1:8780");
  auto two = session_create(rt, "u1", p2, "Two", "http://127.0.0.1:8780");
  // Both results are dereferenced next, so the test has to stop here if either session failed to
  // open.
  ASSERT_TRUE(one.has_value() && two.has_value());
  fs::path d1 = (*session_lookup_open(rt, (*one)["id"].get<std::string>()))->dir;
  fs::path d2 = (*session_lookup_open(rt, (*two)["id"].get<std::string>()))->dir;

  ok("skills_instructions_save",
     {{"projectId", "p1"}, {"scope", "project"}, {"text", "Only for p1."}, {"base", nullptr}});
  // Searched for, not compared whole, so other text in the session's file doesn't matter.
  EXPECT_NE(read_all(d1 / "AGENTS.md").find("Only for p1."), std::string::npos);
  EXPECT_NE(read_all(d1 / "CLAUDE.md").find("Only for p1."), std::string::npos);
  EXPECT_EQ(read_all(d2 / "AGENTS.md").find("Only for p1."), std::string::npos);

  // The call names p1, but a personal skill concerns each project, so the session of p2 gets it
  // too.
  ok("skills_create", create("personal", "everywhere", "For all projects."));
  EXPECT_TRUE(fs::exists(d1 / ".claude" / "skills" / "everywhere" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(d2 / ".claude" / "skills" / "everywhere" / "SKILL.md"));

  // The off list belongs to one project: p2's session loses its copy of the skill, and p1's keeps
  // it.
  ok("skills_set_off", {{"projectId", "p2"}, {"name", "everywhere"}, {"off", true}});
  EXPECT_TRUE(fs::exists(d1 / ".claude" / "skills" / "everywhere"));
  EXPECT_FALSE(fs::exists(d2 / ".claude" / "skills" / "everywhere"));
}

}  // namespace
}  // namespace orvanta
