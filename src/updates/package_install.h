// Puts a verified update package's files in place of the installed ones.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvanta::updates {

// The package is a zip of the files beside the executable. Every entry is checked first, so a
// bad package writes nothing; then the files beside the executable are replaced (window module
// first, executable last), and a failure puts back every file already replaced.
Status package_install(const std::filesystem::path& package_zip, const std::filesystem::path& install_dir);

}  // namespace orvanta::updates
