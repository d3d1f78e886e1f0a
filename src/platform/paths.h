// Where things are on this system: the user's data folder, the running executable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or empty (or not absolute).
std::expected<std::filesystem::path, std::string> user_data_dir();

// The running executable as the kernel reports it (/proc/self/exe), links resolved.
std::optional<std::filesystem::path> current_exe();

// The process's current folder; empty when it can't be read.
std::filesystem::path current_dir();

std::optional<std::string> env_get(const char* name);

}  // namespace orvanta::platform
