// Applying the person's decisions on one kept proposal: refused when the review moved on or the
// accepted changes no longer fit the site; otherwise the accepted changes become one commit on a
// new branch (git folder) or are written with backups (plain folder), and every decision is
// recorded, all or nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "visibility/args.h"
#include "visibility/digest.h"
#include "visibility/site_paths.h"

namespace orvanta {

// The site folder the proposal was made for, checked again as it is now.
Result<std::filesystem::path> site_folder_recheck(const std::filesystem::path& data, std::string_view project_id,
                                                  const Json& proposal);

// The change's stored content, intact (at most 256 KiB, its digest, UTF-8), or the misfit `copy`.
std::expected<std::string, Misfit> stored_copy_check(const std::filesystem::path& data, std::string_view project_id,
                                                     std::string_view snapshot_id, const Json& change);

// None when the change still fits the file it targets in `commit` (git) or the folder (plain).
// `read_ahead`, when given, holds what `commit` of `folder` has at the change's path.
std::optional<Misfit> change_fits_head(const std::filesystem::path& folder, bool git, std::string_view commit,
                                       const Json& change, const CommitFiles* read_ahead = nullptr);

// The whole apply (the caller holds `visibility_write_lock`): the `ApplyResult` or the error.
Result<OrderedJson> apply_decisions(const std::filesystem::path& data, std::string_view project_id,
                                    std::string_view snapshot_id, const std::vector<Decision>& decisions,
                                    std::string_view digest);

}  // namespace orvanta
