// The skill and instruction commands of the skills screens (read a skill, make one, turn one off
// or on, save the instructions, open a folder) and the writes other parts share with them: the
// staged install of a skill, the off-list update, the instructions write and the refresh of the
// open sessions a change concerns.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/skills/skill_folders.h"

namespace orvanta {

class SessionRuntime;

Result<Json> skills_skill(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                          const std::string& origin, const std::string& name);
Result<Json> skills_create(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                           const std::string& scope, const std::string& name, const std::string& description);
Result<Json> skills_set_off(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                            const std::string& name, bool off);
Result<Json> skills_instructions_save(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                                      const std::string& scope, const std::string& text,
                                      const std::optional<std::string>& base);
Status skills_open_folder(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                          const std::string& scope, const std::optional<std::string>& name);

// The description as SKILL.md's front matter carries it: white space runs made one space, and
// double-quoted (backslashes dropped, double quotes made single) where YAML would misread it bare.
std::string skill_description_prepared(std::string_view description);

// Puts the skill into `<skills_dir>/<name>` through a staging folder and a swap: a half-written
// skill is never visible under its name, and a failure puts back what was there. The error is
// "io" with a whole message.
Status skill_install_staged(const std::filesystem::path& skills_dir, const ValidatedSkill& skill);

// Rewrites the instructions and copied skills of the open sessions of the project, or of all of
// them without one. Failures go to standard error.
void sessions_refresh_instructions(SessionRuntime& rt, const std::optional<std::string>& project_id);

// Turns the name off or on in `<root>/config.json`; the new list, sorted. A file that holds no
// JSON object is kept as config.json.broken before it is replaced; one that can't be read is left
// alone and the update fails. The error's message is the reason alone ("io").
Result<std::vector<std::string>> skills_off_list_update(const std::filesystem::path& root, std::string_view name,
                                                        bool off);

// Writes `<root>/AGENTS.md` (LF line ends, one final line feed), holding the root's lock across the
// base check and the write. Errors: "changed" when the file no longer holds the base, "io" with a
// whole message otherwise.
Status instructions_write(const std::filesystem::path& root, std::string_view text,
                          const std::optional<std::string>& base);

// A real folder at the path, made with its parents when missing; "io" when a file or a link is there.
Status folder_ensure(const std::filesystem::path& path);

// Writes the file whole (a link at the path is written through to its file); "io" when a folder
// is there.
Status file_write_guarded(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvanta
