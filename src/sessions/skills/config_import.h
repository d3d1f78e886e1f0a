// The import of an agent configuration: the pick opens the zip once and keeps it under a token,
// the review shows what it would change in either scope, and the apply writes it (adding and
// replacing, never deleting), then refreshes the open sessions it concerns.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "sessions/skills/skill_folders.h"

namespace orvanta {

class SessionRuntime;

Result<Json> skills_import_pick(const std::shared_ptr<SessionRuntime>& rt);
Result<Json> skills_import_review(const std::shared_ptr<SessionRuntime>& rt, const std::string& token,
                                  const std::string& project_id, const std::string& scope);
Result<Json> skills_import_apply(const std::shared_ptr<SessionRuntime>& rt, const std::string& token,
                                 const std::string& project_id, const std::string& scope);

// One word per zip file, in path order ("new", "replaces" or "same"), or why the folder can't
// take them. Nothing is followed: a link on the way refuses.
std::expected<std::vector<std::string>, std::string> shared_files_compare(const std::filesystem::path& shared_dir,
                                                                          const SkillFiles& files);

// Writes one shared file below `shared_dir` (made folders included) without following a link
// anywhere on the way: each folder is opened with O_NOFOLLOW and checked before anything is made
// inside it, and the file lands through a temporary name and a rename. The error's message is the
// reason alone.
Status shared_file_write(const std::filesystem::path& shared_dir, const std::string& rel, std::string_view bytes);

}  // namespace orvanta
