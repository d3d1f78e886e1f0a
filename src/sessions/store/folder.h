// What a session folder holds for its agents, refilled at each open: the enabled skills copied
// into `.claude/skills` and `.agents/skills`, their names in `.orvanta/skills.json`, and the
// instructions file written twice, as AGENTS.md and CLAUDE.md.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sessions/args.h"
#include "sessions/skills/skills_list.h"
#include "sessions/store/record.h"

namespace orvanta {

// Fills the folder; only a failure to write AGENTS.md or CLAUDE.md is returned, everything else
// goes to standard error and the preparation goes on. A failure is "io" with the system's text.
Status session_folder_prepare(const std::filesystem::path& folder, const SessionMeta& meta, const ProjectInfo& project,
                              const SkillRoots& roots);

// The values put into the template.
struct InstructionValues {
  std::string project;
  std::string project_id;
  std::string shared;
  std::string brand;
  std::string instructions;
  std::string skills;
};
// One pass, left to right; values are never scanned again.
std::string instructions_fill(std::string_view tmpl, const InstructionValues& values);

// The brand context lines of a project, or the sentence that there is none.
std::string brand_text(const ProjectInfo& project);

// Up to `n` characters of a text file with the cut flag; nothing for a missing, unreadable,
// linked or blank file.
std::optional<std::pair<std::string, bool>> read_text_capped(const std::filesystem::path& path, std::size_t n);

// The person's instructions section of both scopes, or the empty text.
std::string instructions_text(const SkillRoots& roots);

// Makes the folder with its parents; the path when it then is a real folder.
std::optional<std::filesystem::path> project_shared_dir_make(const std::optional<std::filesystem::path>& dir);

bool skill_name_safe(std::string_view name);

// The built-in skills folder: the one recorded at start-up, else "skills" beside the executable.
std::filesystem::path builtin_skills_dir(const std::optional<std::filesystem::path>& recorded);

}  // namespace orvanta
