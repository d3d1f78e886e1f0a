// The skills overview of a project: every skill of the three roots with its state, the folders
// skipped, both instructions, the off list, the shared folder's summary and the proposals waiting
// for review; and the walk that collects a folder's files for export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sessions/skills/skill_folders.h"

namespace orvanta {

class SessionRuntime;

// What a walk for export collects: regular files with their sizes (in the walk's order) and what
// it left out.
struct ExportFiles {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  std::vector<Refusal> refused;
  std::uint64_t bytes = 0;
  bool unreadable = false;  // a folder couldn't be listed or an entry queried
  bool truncated = false;   // stopped at the cap of visited entries
};

inline constexpr std::uint64_t kExportVisitCap = 100000;

// The folder's files for export (links followed to the folder itself); empty when there is none.
ExportFiles shared_files_collect(const std::filesystem::path& folder);
void export_files_collect(const std::filesystem::path& folder, const std::string& prefix, int depth,
                          ExportFiles& collection, std::uint64_t& visits);

Result<Json> skills_config(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                           const std::string& project_id);

}  // namespace orvanta
