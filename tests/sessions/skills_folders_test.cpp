// Skill folders on disk: the front matter, the file-name test, the strict walk with its caps and
// refusals, the rules on SKILL.md, and the lenient reading under the same caps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sessions/session_fixtures.h"
#include "sessions/skills/skill_folders.h"
#include "sessions/skills/skills_list.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_all;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Makes a file of the wanted size by stretching an empty one, so a test can reach the 20 MiB cap
// without writing that many bytes. A failed ASSERT leaves this helper only; the calling test goes
// on.
void sparse_file(const fs::path& p, std::uint64_t size) {
  write_all(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

// Its name matches the folder that SkillWalk uses, as the check requires.
const char* kSkillMd = "---\nname: demo\ndescription: Does the demo.\n---\n\nBody\n";

// No value means there is no front matter at all, which differs from a front matter whose value is
// empty.
TEST(SkillFrontMatter, ReadsKeysAsTheRulesSay) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Pairs> want;
  };
  // Both block styles are joined with single spaces and their blank lines dropped, so the literal
  // block gives "one two" on one line. A block ends at the first line that isn't indented, which
  // is why "name: x" is read as a key again.
  const std::vector<Case> cases = {
      {"plain", "---\nname: a\ndescription: b\n---\nbody", Pairs{{"name", "a"}, {"description", "b"}}},
      {"CRLF line ends", "---\r\nname: a\r\ndescription: b\r\n---\r\n", Pairs{{"name", "a"}, {"description", "b"}}},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: a\n---\n", std::nullopt},
      {"space after the opening", "--- \nname: a\n---\n", std::nullopt},
      {"no closing line", "---\nname: a\ndescription: b\n", std::nullopt},
      {"quotes of any mix at both ends", "---\ndescription: \"'It works'\"\n---\n", Pairs{{"description", "It works"}}},
      {"two single quotes are empty", "---\ndescription: ''\n---\n", Pairs{{"description", ""}}},
      {"folded block", "---\ndescription: >\n  first line\n\n  second line\nname: x\n---\n",
       Pairs{{"description", "first line second line"}, {"name", "x"}}},
      {"literal block ended by the closing line", "---\ndescription: |-\n\tone\n  two\n---\n",
       Pairs{{"description", "one two"}}},
      {"repeated key keeps the first", "---\nname: first\nname: second\n---\n", Pairs{{"name", "first"}}},
      {"keys with digits, spaces or indentation are ignored",
       "---\nkey1: a\nmy key: b\n  name: c\n: d\nno colon\nargument-hint: <file>\n---\n",
       Pairs{{"argument-hint", "<file>"}}},
      {"value keeps later colons", "---\ndescription: a: b\n---\n", Pairs{{"description", "a: b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_front_matter_parse(c.text), c.want) << c.what;
}

// Device names are refused in any case, with an extension or with a space before it, but only as
// the whole stem: COM0 is refused, while COM10, nul1 and console pass. Length goes up to 255, and
// control characters are refused, including the two-byte one at U+0085.
TEST(SkillFileNames, SafeOnEverySystem) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"con.txt", false},
      {"Com1", false},
      {"lpt9.log", false},
      {"aux .md", false},
      {"COM0", false},
      {"LPT0.x", false},
      {"name.", false},
      {"name ", false},
      {"a:b", false},
      {"a\tb", false},
      {"a\\b", false},
      {"a/b", false},
      {".", false},
      {"..", false},
      {"", false},
      {std::string(256, 'a'), false},
      {"a\x7f", false},
      {"a\xC2\x85", false},
      {"COM10", true},
      {"console", true},
      {"what?.md", true},
      {".env", true},
      {"<a>|\"*\".txt", true},
      {std::string(255, 'a'), true},
      {"caf\xC3\xA9", true},
      {"nul1", true},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(file_name_safe(name), safe) << name;
}

// The skill folder isn't made until a test writes into it, so a test can also start from a missing
// one.
class SkillWalk : public ::testing::Test {
 protected:
  fs::path skill() const { return tmp.path() / "demo"; }
  // Walks the disk afresh on each call, so a test can change the folder and compare two walks.
  CollectedFiles walk() const { return skill_files_collect(skill()); }
  TempFolder tmp;
};

TEST_F(SkillWalk, TakesExactlyAThousandFilesAndRefusesTheFirstBeyond) {
  // The names run from 1000 to 1999, all four digits long, so their byte order is also their
  // number order.
  for (int i = 0; i < 1000; ++i) write_all(skill() / "f" / (std::to_string(1000 + i) + ".txt"), "x");
  auto taken = walk();
  EXPECT_TRUE(taken.refusals.empty());
  EXPECT_EQ(taken.files.size(), 1000u);

  // Names in byte order, each folder walked where its name falls: "g" comes after "f/…".
  for (int i = 0; i < 5; ++i) write_all(skill() / "g" / (std::to_string(i) + ".txt"), "x");
  auto over = walk();
  // Five files are over the limit but only the first is named: the walk stops there and keeps the
  // thousand it has.
  ASSERT_EQ(over.refusals.size(), 1u);
  EXPECT_EQ(over.refusals[0], (Refusal{"g/0.txt", "count", "A skill holds at most 1000 files."}));
  EXPECT_EQ(over.files.size(), 1000u);
}

TEST_F(SkillWalk, BytesUpToTheCapAreTakenAndTheFileCrossingItIsRefused) {
  // The cap less 10 bytes, plus the 10 of b.bin, comes to exactly the cap, which is allowed. With
  // 11 bytes the total is one over.
  sparse_file(skill() / "a.bin", kSkillBytesCap - 10);
  write_all(skill() / "b.bin", std::string(10, 'b'));
  auto exact = walk();
  EXPECT_TRUE(exact.refusals.empty());
  EXPECT_EQ(exact.files.size(), 2u);

  write_all(skill() / "b.bin", std::string(11, 'b'));
  write_all(skill() / "c.bin", "never read");
  auto over = walk();
  ASSERT_EQ(over.refusals.size(), 1u);
  EXPECT_EQ(over.refusals[0], (Refusal{"b.bin", "size", "The skill’s files come to more than the 20 MiB cap."}));
  EXPECT_EQ(over.files.size(), 1u);  // a.bin; c.bin after the cap is neither read nor refused
  EXPECT_TRUE(over.files.contains("a.bin"));
}

TEST_F(SkillWalk, OneFileOverTheCapIsNamedAsSuch) {
  // A file that is too big by itself gets its own message, not the one about the total of the
  // files.
  sparse_file(skill() / "big.bin", kSkillBytesCap + 1);
  auto over = walk();
  ASSERT_EQ(over.refusals.size(), 1u);
  EXPECT_EQ(over.refusals[0], (Refusal{"big.bin", "size", "Over the 20 MiB cap for a skill."}));
  EXPECT_TRUE(over.files.empty());
}

TEST_F(SkillWalk, SixteenLevelsAreWalkedAndTheSeventeenthRefused) {
  fs::path deep = skill();
  std::string rel;
  // Builds d1/d2/…/d16 twice: as a full path to write to, and as the path relative to the skill,
  // with slashes, that the walk reports.
  for (int i = 1; i <= 16; ++i) {
    deep /= "d" + std::to_string(i);
    rel += (i > 1 ? "/d" : "d") + std::to_string(i);
  }
  write_all(deep / "kept.txt", "k");
  fs::create_directories(deep / "d17");
  write_all(deep / "d17" / "lost.txt", "l");
  auto walked = walk();
  EXPECT_TRUE(walked.files.contains(rel + "/kept.txt"));
  // The folder at level 17 is refused as a whole, so lost.txt inside it isn't named.
  ASSERT_EQ(walked.refusals.size(), 1u);
  EXPECT_EQ(walked.refusals[0], (Refusal{rel + "/d17", "count", "Folders nest more than 16 deep."}));

  // The same limit holds for the lenient reading, which leaves the deeper folder out without
  // saying so.
  auto lenient = skill_folder_read(skill());
  EXPECT_TRUE(lenient.contains(rel + "/kept.txt"));
  EXPECT_EQ(lenient.size(), 1u);
}

TEST_F(SkillWalk, PipesLinksAndBadNamesAreRefusedWithoutWaiting) {
  write_all(skill() / "SKILL.md", kSkillMd);
  write_all(tmp.path() / "outside.txt", "secret");
  // Opening a pipe for reading normally waits until something opens it for writing. Nothing does
  // here, so a walk that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((skill() / "pipe").c_str(), 0644), 0);
  fs::create_symlink(tmp.path() / "outside.txt", skill() / "link.txt");
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", skill() / "linked-folder");
  write_all(skill() / "con.txt", "c");
  // The byte FF can't occur in UTF-8. The refusal shows U+FFFD in its place, so that the path
  // itself is valid text.
  write_all(skill() / std::string("bad\xFFname"), "b");
  // Neither taken nor refused: it is missing from both the list of refusals and the count of
  // files.
  write_all(skill() / "sub" / ".DS_Store", "ignored");
  auto walked = walk();
  // In byte order of the names; link.txt comes before linked-folder because a dot sorts before a
  // letter.
  std::vector<Refusal> want = {
      {"bad\xEF\xBF\xBDname", "name", "Its name isn’t valid text."},
      {"con.txt", "name", "Its name holds a character a file name can’t have."},
      {"link.txt", "link",
       "A link, to " + (tmp.path() / "outside.txt").string() + ". Install copies regular files only."},
      {"linked-folder", "link",
       "A link, to " + (tmp.path() / "elsewhere").string() + ". Install copies regular files only."},
      {"pipe", "special", "Not opened as a regular file (not a regular file)."},
  };
  EXPECT_EQ(walked.refusals, want);
  EXPECT_EQ(walked.files.size(), 1u);

  // The lenient reading leaves out, silently, what it can't show or must not open; it doesn't
  // judge names.
  auto lenient = skill_folder_read(skill());
  // con.txt is read here though the strict walk refused it. The pipe, both links, .DS_Store and
  // the name that isn't valid text are left out.
  EXPECT_EQ(lenient.size(), 2u);
  EXPECT_TRUE(lenient.contains("SKILL.md"));
  EXPECT_TRUE(lenient.contains("con.txt"));
}

TEST_F(SkillWalk, CheckRefusesTheFolderItselfFirst) {
  auto missing = skill_folder_check(skill(), "demo");
  ASSERT_FALSE(missing.has_value());
  ASSERT_EQ(missing.error().size(), 1u);
  EXPECT_EQ(missing.error()[0].kind, "skill");
  // Only the start is compared; the reason that follows is left open.
  EXPECT_TRUE(missing.error()[0].why.starts_with("The folder can’t be read: ")) << missing.error()[0].why;

  write_all(tmp.path() / "plain", "x");
  // The path "." stands for the skill's folder itself.
  EXPECT_EQ(skill_folder_check(tmp.path() / "plain", "plain").error(),
            (std::vector<Refusal>{{".", "skill", "Not a folder."}}));

  write_all(skill() / "SKILL.md", kSkillMd);
  // The link leads to a valid skill and the right name is passed, so the link is the only thing
  // wrong.
  fs::create_directory_symlink(skill(), tmp.path() / "alias");
  EXPECT_EQ(skill_folder_check(tmp.path() / "alias", "demo").error(),
            (std::vector<Refusal>{{".", "link", "The skill’s folder is a link. Install copies regular files only."}}));

  auto ok = skill_folder_check(skill(), "demo");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->description, "Does the demo.");
  EXPECT_EQ(skill_bytes_total(*ok), std::string(kSkillMd).size());
}

// The rules run in a fixed order and stop at the first that fails. "Demo" with no files also lacks
// a SKILL.md, yet only its name is reported.
TEST(SkillValidate, FirstFailingRuleIsTheOnlyRefusal) {
  // Makes a skill whose only file is a SKILL.md with this text.
  auto md = [](std::string text) { return SkillFiles{{"SKILL.md", std::move(text)}}; };
  struct Case {
    const char* what;
    std::string name;
    SkillFiles files;
    std::optional<Refusal> want;
  };
  // The front matter in the size cases is 4 + 15 + 4 = 23 bytes, so filling up with the cap less
  // 23 gives exactly the cap, and with the cap less 22 one byte over. A case without a wanted
  // refusal must validate.
  const std::vector<Case> cases = {
      {"bad name before anything",
       "Demo",
       {},
       Refusal{"Demo", "name", "A skill’s name is lower-case letters, digits and hyphens, up to 64."}},
      {"no SKILL.md at the top", "demo", SkillFiles{{"sub/SKILL.md", kSkillMd}, {"skill.md", kSkillMd}},
       Refusal{"SKILL.md", "skill", "There’s no SKILL.md at the top of the skill’s folder."}},
      {"exactly 256 KiB passes the size rule", "demo",
       md("---\ndescription: d\n---\n" + std::string(kSkillMdCap - 23, 'x')), std::nullopt},
      {"one byte more", "demo", md("---\ndescription: d\n---\n" + std::string(kSkillMdCap - 22, 'x')),
       Refusal{"SKILL.md", "size", "SKILL.md is over 256 KiB, so agents wouldn’t load it."}},
      {"no front matter", "demo", md("# Demo\n"),
       Refusal{"SKILL.md", "skill", "SKILL.md doesn’t start with a front matter between --- lines."}},
      {"empty description", "demo", md("---\ndescription: ''\n---\n"),
       Refusal{"SKILL.md", "skill", "SKILL.md’s front matter has no description, so agents would skip it."}},
      {"other name", "mine", md("---\nname: other\ndescription: d\n---\n"),
       Refusal{"SKILL.md", "name", "SKILL.md names it “other” but its folder is “mine”; they must match."}},
      {"empty name checks nothing", "mine", md("---\nname:\ndescription: d\n---\n"), std::nullopt},
      {"64-character name", std::string(64, 'a'), md("---\ndescription: d\n---\n"), std::nullopt},
      {"65-character name", std::string(65, 'a'), md("---\ndescription: d\n---\n"),
       Refusal{std::string(65, 'a'), "name", "A skill’s name is lower-case letters, digits and hyphens, up to 64."}},
  };
  for (const auto& c : cases) {
    auto got = skill_folder_validate(c.name, c.files);
    if (!c.want) {
      EXPECT_TRUE(got.has_value()) << c.what;
      // A valid result holds no error to read, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), std::vector<Refusal>{*c.want}) << c.what;
  }
}

// Only the exact word "true" makes a skill manual; "True" doesn't. A hint key with nothing after
// it counts as no hint, not as an empty one.
TEST(SkillValidate, TakesHintAndManualExactly) {
  auto v = skill_folder_validate(
      "demo",
      SkillFiles{{"SKILL.md", "---\ndescription: d\nargument-hint: <url>\ndisable-model-invocation: true\n---\n"}});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->argument_hint, "<url>");
  EXPECT_TRUE(v->manual);
  auto capital = skill_folder_validate(
      "demo", SkillFiles{{"SKILL.md", "---\ndescription: d\nargument-hint:\ndisable-model-invocation: True\n---\n"}});
  ASSERT_TRUE(capital.has_value());
  EXPECT_FALSE(capital->argument_hint.has_value());
  EXPECT_FALSE(capital->manual);
}

TEST(SkillRefusals, JsonKeepsPathKindWhyInOrder) {
  // The dumped text is compared, which fixes the order of the keys too: path, kind, why isn't
  // alphabetical, so sorted keys would fail.
  auto json = refusals_to_json({{"a", "link", "A link."}, {".", "skill", "Not a folder."}});
  EXPECT_EQ(json.dump(),
            R"([{"path":"a","kind":"link","why":"A link."},{"path":".","kind":"skill","why":"Not a folder."}])");
}

TEST_F(SkillWalk, LenientReadingStopsAtTheCaps) {
  // Five files over the limit are dropped without an error.
  for (int i = 0; i < 1005; ++i) write_all(skill() / (std::to_string(1000 + i) + ".txt"), "x");
  EXPECT_EQ(skill_folder_read(skill()).size(), 1000u);

  // The thousand files have to go first, or they would use up the count before the byte cap is
  // tested.
  fs::remove_all(skill());
  // This file fills the cap by itself, so b.bin can't be added without going over.
  sparse_file(skill() / "a.bin", kSkillBytesCap);
  write_all(skill() / "b.bin", "one more");
  auto capped = skill_folder_read(skill());
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : capped) total += bytes.size();
  EXPECT_LE(total, kSkillBytesCap);

  // The link leads to a folder that does hold files, so the empty result comes from refusing the
  // link. A missing folder gives the same empty result, with no error.
  fs::create_directory_symlink(skill(), tmp.path() / "alias");
  EXPECT_TRUE(skill_folder_read(tmp.path() / "alias").empty());
  EXPECT_TRUE(skill_folder_read(tmp.path() / "missing").empty());
}

}  // namespace
}  // namespace orvanta
