// Looking at and ending processes this process didn't start in this run (a preview server an
// earlier run left behind, say), through /proc and process groups.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform {

// The process's arguments as /proc/<pid>/cmdline holds them; none when it can't be read (no such
// process, or one of another account that hides them).
std::optional<std::vector<std::string>> process_command_line(pid_t pid);

// Whether the process runs and leads its own process group.
bool process_leads_group(pid_t pid);

// Whether any process of the group still runs (ended ones that wait to be reaped don't count).
bool process_group_running(pid_t group);

// SIGTERM to the whole group; when some of it still runs after `grace`, SIGKILL to the group.
// Waits at most about `grace`.
void process_group_end(pid_t group, std::chrono::milliseconds grace);

}  // namespace orvanta::platform
