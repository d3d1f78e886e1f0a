// The skills that apply to a project's sessions: the three roots (built in, the person's own for
// all projects, the project's) and the listing of the skills found in them, as the session folder
// copies them and the skills screens show them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {

struct SkillRoots {
  std::optional<std::filesystem::path> builtin;
  std::optional<std::filesystem::path> personal;  // <app data>/agent
  std::optional<std::filesystem::path> project;   // <app data>/projects/<projectId>
};

enum class SkillOrigin { Project, Personal, Builtin };

// "project", "personal" or "builtin".
const char* skill_origin_text(SkillOrigin origin);

struct ListedSkill {
  std::string name;
  std::filesystem::path dir;
  std::string description;
  std::optional<std::string> argument_hint;
  bool manual = false;
  SkillOrigin origin = SkillOrigin::Builtin;
  std::optional<SkillOrigin> replaces;
};

// A folder that looks like a skill but breaks a rule; `why` is the listing's reason.
struct SkippedSkill {
  std::string name;
  std::filesystem::path dir;
  std::string why;
  SkillOrigin origin = SkillOrigin::Builtin;
};

struct SkillListing {
  std::vector<ListedSkill> skills;  // visible, one per name, by name
  std::vector<ListedSkill> hidden;  // in root order, by name within a root
  std::vector<SkippedSkill> skipped;
  std::vector<std::string> off;  // the project's off list
  bool complete = true;
};

// The size SKILL.md may have, so that agents load it: 256 KiB, that size included.
inline constexpr std::size_t kSkillMdCap = 262144;

// A skill's name: 1 to 64 bytes of a-z 0-9 "-".
bool skill_name_valid(std::string_view name);

// Never fails and touches nothing on disk.
SkillRoots skill_roots(const std::filesystem::path& data_dir, std::optional<std::filesystem::path> builtin,
                       std::string_view project_id);

// Never fails: what can't be read goes to standard error and makes the listing incomplete.
SkillListing skills_list_folder(const SkillRoots& roots);

// The front matter of a SKILL.md: (key, value) pairs in file order, first value of a key kept;
// nothing when the file has none.
std::optional<std::vector<std::pair<std::string, std::string>>> skill_front_matter_parse(std::string_view text);

// The project's off list from `<root>/config.json`.
std::vector<std::string> skills_off_list_read(const std::optional<std::filesystem::path>& root);

}  // namespace orvanta
