// File operations that must be done carefully on this system: whole-file writes that a reader
// never sees half-done, reading a whole file, and flushing a folder after a rename.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace orvanta::platform {

// The temporary sibling that write_atomic uses: the extension replaced by ".tmp-" + 8 hex digits.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Writes the bytes whole: parent folders created, a temporary file beside the target flushed
// to disk and renamed over it, the folder flushed. The target never changes on failure.
// `mode` is the file's permission bits: 0600 for files that hold tokens.
std::error_code write_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// Writes the bytes to `temp`, flushes them to disk and renames `temp` over `target`, then
// flushes the folder. `temp` is created new (never an existing file or a link followed); on any
// failure it is removed. `mode` is the new
// file's permission bits (0600 for files that hold tokens), as the umask leaves them or, with
// `exact_mode`, exactly (a copy of the bits of the file it replaces).
std::error_code write_replace(const std::filesystem::path& temp, const std::filesystem::path& target,
                              std::string_view bytes, unsigned mode = 0644, bool exact_mode = false);

// Removes what interrupted atomic writes left in `folder` (not its sub-folders): regular files
// named exactly as atomic_temp_path names them ("<stem>.tmp-" + 8 lowercase hex digits) and
// "session.json.tmp". Nothing else goes, a file with a similar name included. Answers how many
// were removed; a missing folder removes none.
Result<std::size_t> sweep_atomic_temps(const std::filesystem::path& folder);

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes `bytes` as a new file in `base`/`folders`[0]/`folders`[1]/…, where nothing is followed
// and nothing is replaced: each folder is opened without following a link (made when missing), a
// temporary file there is flushed and renamed to `name(attempt)` only while that name is free,
// asking for the next name (attempt 1, 2, …) while it isn't. At most 64 names are tried.
// Answers the name used; a folder that is a link fails with ELOOP or ENOTDIR.
std::expected<std::string, std::error_code> write_new_file_in(const std::filesystem::path& base,
                                                              const std::vector<std::string>& folders,
                                                              const std::function<std::string(int attempt)>& name,
                                                              std::string_view bytes, unsigned mode = 0644);

// True when `path` itself (not followed) is a symbolic link.
bool is_symlink(const std::filesystem::path& path);

}  // namespace orvanta::platform
