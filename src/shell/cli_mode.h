// The in-session command line as a process: what the environment and arguments are, the
// session command line's answer printed, or the client program run in the process's place.
#pragma once

namespace orvanta::shell {

// Runs the in-session command line and ends the process (never returns).
[[noreturn]] void cli_mode_run(int argc, char** argv);

}  // namespace orvanta::shell
