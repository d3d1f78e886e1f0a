// Listing a folder's entries as the system gives them.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace orvanta::platform {

// The paths of the folder's entries ("." and ".." left out), in the order the system lists them.
// An error on one entry is logged and that entry skipped, and the listing goes on; only a folder
// that can't be opened at all fails ("not_found" when it doesn't exist, "io" otherwise).
Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder);

}  // namespace orvanta::platform
