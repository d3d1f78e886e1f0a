// The version line of an installed program, as agent detection and the Codex look show it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// How long a version probe may run before its whole process group is killed.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{8000};

// Runs `program --version` with PATH set to `search_path` and answers its version line: the first
// non-blank line of standard output (standard error when standard output is blank), trimmed and
// cut to 80 characters. Nothing when it can't start, prints nothing, or outlives `limit`.
std::optional<std::string> cli_version_probe(const std::filesystem::path& program, const std::string& search_path,
                                             std::chrono::milliseconds limit = kVersionProbeLimit);

// The text of the version line picked from a program's two outputs (the rule above); exposed for
// tests.
std::optional<std::string> cli_version_pick(std::string_view out, std::string_view err);

}  // namespace orvanta
