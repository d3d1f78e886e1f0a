// The person's own shell as a session terminal (agent kind "terminal"): its program, arguments
// and extra variables, and the start-up files orvanta writes so that the shell runs the person's
// own files and then finds the in-session command line first.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/agents/agent_env.h"

namespace orvanta {

struct ShellLaunch {
  std::string program;            // the shell path as given, not looked up
  std::vector<std::string> args;  // after argument 0
  EnvPairs env;                   // ORVANTA_BIN, then ORVANTA_USER_ZDOTDIR and ZDOTDIR for zsh
};

// Writes the start-up files the shell kind needs under `<data>/shell` (only when changed) and
// answers how to start it. Fails with "io" and the system's text when a folder or file can't be
// written.
Result<ShellLaunch> terminal_shell_prepare(const std::filesystem::path& data_dir);

// The same for a given shell path (tests).
Result<ShellLaunch> terminal_shell_prepare(const std::filesystem::path& data_dir, const std::string& shell);

// Writes `text` unless the file already holds exactly it (an unchanged file keeps its time).
Status file_write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace orvanta
