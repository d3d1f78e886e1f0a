// The bundled ai-answers skill as orvanta ships it beside the executable: a skill agents load, that
// tells them the commands the weekly AI-answers automation's prompt names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sessions/skills/skill_folders.h"

namespace orvanta {
namespace {

TEST(AiAnswersSkill, ShipsAsAValidSkillThatNamesTheCommands) {
  const auto folder = std::filesystem::path(ORVANTA_EXE).parent_path() / "skills" / "ai-answers";
  auto checked = skill_folder_check(folder, "ai-answers");
  ASSERT_TRUE(checked) << (checked ? "" : checked.error().front().why);
  EXPECT_NE(checked->description.find("orvanta visibility save --kind ai_answers"), std::string::npos);

  std::ifstream in(folder / "SKILL.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* needed : {"orvanta visibility ask --out", "answers.json", "next-steps.json", "--next-steps",
                             "orvanta visibility save --kind ai_answers --answers"})
    EXPECT_NE(text.str().find(needed), std::string::npos) << needed;
}

}  // namespace
}  // namespace orvanta
