// The export of one scope's agent configuration: what it would hold (the preview), and the zip
// itself, built in memory, read back with the zip reader and written in one atomic write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sessions/skills/skill_folders.h"
#include "sessions/skills/skills_config.h"

namespace orvanta {

class SessionRuntime;

inline constexpr std::size_t kExportFilesCap = 5000;         // manifest included: at most 4999 others
inline constexpr std::uint64_t kExportBytesCap = 104857600;  // 100 MiB of files

// What an export takes from one root.
struct ExportConfig {
  std::optional<std::string> instructions;
  std::vector<std::string> off;
  std::vector<ValidatedSkill> skills;                         // byte order of folder names
  std::vector<std::pair<std::string, std::string>> left_out;  // (name, why of the first refusal)
};

ExportConfig export_config_collect(const std::filesystem::path& root, bool project);

struct ExportCounts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
ExportCounts export_config_counts(const ExportConfig& config);

// Nothing when the shared files may join the export, else why not.
std::optional<std::string> shared_fit_check(const ExportFiles& shared, std::uint64_t config_files,
                                            std::uint64_t config_bytes);

// The zip of a collected configuration, with the shared files of `shared` read from
// `shared_dir` as it is built. "io" with a whole message when a file or the writer fails.
Result<std::string> export_zip_build(const ExportConfig& config, bool project, std::uint64_t exported_at,
                                     const std::filesystem::path& shared_dir, const ExportFiles* shared);

Result<Json> skills_export_preview(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                                   const std::string& scope);
Result<Json> skills_export(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                           const std::string& scope, const std::string& file_name, bool include_shared);

}  // namespace orvanta
