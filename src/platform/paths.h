// Where things are on this system: the user's data folder, the running executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvanta::platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or empty (or not absolute); "not_found"
// when neither is known.
Result<std::filesystem::path> user_data_dir();

// The running executable as the kernel reports it (/proc/self/exe), links resolved.
std::optional<std::filesystem::path> current_exe();

// The process's current folder; empty when it can't be read.
std::filesystem::path current_dir();

std::optional<std::string> env_get(const char* name);

}  // namespace orvanta::platform
