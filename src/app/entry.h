// The process entry's choice between the in-session command line and the desktop application
// (the command line itself is run by shell/cli_mode.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// True when both ORVANTA_PANEL_URL and ORVANTA_AGENT_TOKEN are defined (empty counts), the
// program name's file stem is exactly "orvanta", and the program name is a bare name or names
// a symbolic link.
bool session_cli_requested(const std::function<bool(const char*)>& env_defined,
                           const std::optional<std::string>& program_name);
bool session_cli_requested();

// The last path component without its last extension (a leading dot is not an extension).
std::string file_stem(const std::string& path);

}  // namespace orvanta
