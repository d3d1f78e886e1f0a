// Handing things to the desktop: opening a link with the default program and showing a file in
// the file manager. Programs started here run in their own process group and are reaped.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta::platform {

// Opens the URL with the desktop's default program (xdg-open). The error is "io" with a sentence.
Status open_url(std::string_view url);

// Shows the items selected in the file manager (org.freedesktop.FileManager1.ShowItems over
// the session bus); without such a file manager, opens `fallback_folder` instead, or the first
// item's folder when none is given.
Status reveal_items(const std::vector<std::filesystem::path>& items, const std::filesystem::path& fallback_folder = {});

// The program's full path from PATH, when it is there and executable.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Starts `program` with `args` in a process group of its own, standard input and output on
// /dev/null, and waits up to `wait` for it to end. Ending with a non-zero status is an error;
// still running when the wait is over counts as started (xdg-open may stay for as long as the
// browser it started), and the program is left to the system, which reaps it.
Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds wait);

}  // namespace orvanta::platform
