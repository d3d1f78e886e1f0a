// Running a short-lived program to completion: started directly (no shell) in a process group
// of its own, its outputs captured, and the whole group killed when it outlives its time limit,
// so neither the program nor anything it started is left running. The program is always reaped.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanta::platform {

struct ProcessSpec {
  std::filesystem::path program;  // run as given: no lookup on PATH
  std::vector<std::string> args;  // after argument 0, which is `program`
  // The whole environment as NAME=value entries; none inherits this process's environment.
  std::optional<std::vector<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  bool capture_stdout = true;  // otherwise the null device
  bool capture_stderr = true;  // otherwise the null device
  // Written to standard input, which is then closed; without it standard input is the null
  // device. A program that stops reading takes no more of it and is not held up by it.
  std::optional<std::string> input;
};

struct ProcessOutcome {
  bool timed_out = false;        // still running at the limit: its group was killed
  std::optional<int> exit_code;  // set when it exited on its own
  std::optional<int> signal;     // set when a signal ended it
  std::string out;
  std::string err;
};

// Fails ("io" with a sentence) only when the program can't be
// started; a program that runs at all gives an outcome, whatever its status.
Result<ProcessOutcome> run_process(const ProcessSpec& spec, std::chrono::milliseconds limit);

// This process's environment as NAME=value entries, with `overrides` replacing or adding
// variables and every name for which `drop` answers true left out.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides,
                                          bool (*drop)(std::string_view name) = nullptr);

// Raises this process's soft limit of open descriptors to its hard limit: every running agent
// holds a terminal and an event descriptor, every open session its server, and the usual soft
// limit of 1,024 runs out long before the system's. A refusal leaves the limit as it was.
void raise_open_file_limit();

// Lowers the calling thread's scheduling priority by `steps` nice values, and only this thread's:
// for a thread of bulk work that should give way to the thread that feeds it. A refusal leaves the
// priority as it was.
void lower_this_thread_priority(int steps);

}  // namespace orvanta::platform
