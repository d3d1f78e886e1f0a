// The search path of agent programs: the PATH that the person's login shell sets up (where
// installers put their programs), then the usual per-user and system program folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

// The folders looked in after the login shell's PATH, in order; "~" stands for HOME.
const std::vector<std::string>& well_known_program_dirs();

// Variables of this process that agents and the login-shell probe must not inherit (those of
// the agent tools and package runners that may have started orvanta).
bool agent_env_scrubbed(std::string_view name);

// $SHELL when set, valid UTF-8 and not blank (used untrimmed); otherwise the account's login
// shell from the password database; otherwise "/bin/sh".
std::string user_shell_path();

inline constexpr std::chrono::milliseconds kLoginShellLimit{10000};

// Runs `shell -lc` printing PATH between markers, in this process's environment minus the
// scrubbed variables, and answers the login PATH; nothing when the shell can't start, prints no
// marker, prints a blank PATH or outlives `limit` (its process group is killed then).
std::optional<std::string> login_shell_path(const std::string& shell,
                                            std::chrono::milliseconds limit = kLoginShellLimit);

// The login PATH's entries, then the well-known folders with "~" replaced by `home`; empty entries
// dropped, each entry kept once (first place), joined with ":".
std::string search_path_join(std::string_view login_path, std::string_view home);

// The whole computation: login-shell PATH (or this process's PATH when the probe gives
// nothing), then the well-known folders under $HOME.
std::string search_path_compute(std::chrono::milliseconds limit = kLoginShellLimit);

// The first `<entry>/<name>` of the ":"-separated search path that is an existing file (not a
// folder); nothing otherwise.
std::optional<std::filesystem::path> find_program_in_path(std::string_view search_path, std::string_view name);

}  // namespace orvanta::platform
