// Writing accepted changes straight into a plain site folder: every modified file's previous
// bytes kept first under `originals/<snapshotId>/<changeId>`, each file replaced whole through a
// hidden sibling, and everything put back when one write fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

// One accepted change (its kept object) with the stored content it writes.
struct AcceptedChange {
  Json change;
  std::string content;
};

// The `file`, `op`, `id`… of a kept change as text; empty when absent or not a string.
std::string change_text(const Json& change, const char* key);

// What was done to one file, for putting it back.
struct WrittenFile {
  std::filesystem::path target;
  std::vector<std::filesystem::path> created_folders;  // outermost first
  std::optional<std::string> previous;                 // none when the change created the file
};

struct PlainWrite {
  std::vector<std::optional<std::string>> backups;  // "originals/<snapshot>/<change>" per item, or none
  std::vector<WrittenFile> written;
};

// Backups first (a failure there changes nothing in the folder), then the writes in order; a
// failed write puts back everything written and removes the folders made for it.
Result<PlainWrite> write_changes_with_originals(const std::filesystem::path& data, std::string_view project_id,
                                                const std::filesystem::path& folder, std::string_view snapshot_id,
                                                const std::vector<AcceptedChange>& items);

// Replaces the file through a new hidden sibling ".<name>.orvanta-<8 hex>" (never an existing
// file or a link), flushed, given the target's permission bits, then renamed over the target.
Status atomic_replace_file(const std::filesystem::path& target, std::string_view bytes);

// Last written first: previous bytes back, created files deleted, created folders removed when
// empty. Failures are ignored.
void put_back_written(const std::vector<WrittenFile>& written);

// Removes every snapshot's backups but this one's. Failures are ignored.
void originals_prune(const std::filesystem::path& data, std::string_view project_id, std::string_view snapshot_id);

}  // namespace orvanta
