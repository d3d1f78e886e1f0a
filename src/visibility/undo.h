// Taking back one change that was written into a plain site folder: the backed-up bytes go back
// (or the created file goes), and the change is marked undone. Refused whenever it could lose
// something: commits, older proposals, another site folder, files edited since the write.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace orvanta {

// None when the change can be undone; otherwise the refusal. `current`: the proposal is the
// project's newest and was made for the site folder configured now.
std::optional<AppError> undo_rules_check(const std::optional<std::filesystem::path>& folder, const Json& proposal,
                                         const Json& change, bool current);

// `<visibility>/originals/…` of a written modification, when its `applied.backup` names one.
std::optional<std::filesystem::path> undo_backup_path(const std::filesystem::path& visibility_folder,
                                                      const Json& change);

// The whole undo (the caller holds `visibility_write_lock`).
Result<OrderedJson> undo_change(const std::filesystem::path& data, std::string_view project_id,
                                std::string_view snapshot_id, std::string_view change_id);

}  // namespace orvanta
