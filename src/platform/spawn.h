// What the platform's process starters share: the system's error text, the posix_spawn objects
// released on every path, writes to a program's input without SIGPIPE, and the NULL-terminated
// argument and environment arrays.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>

#include <string>
#include <system_error>
#include <vector>

namespace orvanta::platform {

inline std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

struct SpawnGuards {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool has_actions = false;
  bool has_attr = false;
  SpawnGuards() = default;
  SpawnGuards(const SpawnGuards&) = delete;
  SpawnGuards& operator=(const SpawnGuards&) = delete;
  ~SpawnGuards() {
    if (has_actions) posix_spawn_file_actions_destroy(&actions);
    if (has_attr) posix_spawnattr_destroy(&attr);
  }
};

// Default signal handling and an empty mask in the new program, whatever this process has set up
// for itself, plus `extra_flags` (a new process group or a new session).
inline void spawn_attr_clean_signals(posix_spawnattr_t& attr, short extra_flags) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (extra_flags & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, static_cast<short>(extra_flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end a process that hasn't
// set it aside (a test program, say). The signal is blocked on this thread for the write and a
// pending one taken back, so the write just fails with EPIPE.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  }
  ~SigpipeBlock() {
    if (!was_pending) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {}
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old{};
  bool was_pending = false;
};

// Owns its texts and hands them out as the char* array execve and posix_spawn take.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> items) : texts(std::move(items)) {
    for (auto& t : texts) ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
  }
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;
  char** data() { return ptrs.data(); }

 private:
  std::vector<std::string> texts;
  std::vector<char*> ptrs;
};

// Argument 0 is the program itself, then its arguments.
inline std::vector<std::string> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  out.push_back(program);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace orvanta::platform
