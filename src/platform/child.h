// A long-lived child program that speaks over pipes (the orvanta agent, the Codex CLI): its
// three standard streams, in a process group of its own so that ending it ends everything it
// started, and always reaped by whoever owns it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanta::platform {

struct ChildSpec {
  std::filesystem::path program;  // started as given: no lookup on PATH
  std::vector<std::string> args;  // after argument 0, which is `program`
  // The whole environment as NAME=value entries; none inherits this process's environment.
  std::optional<std::vector<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  // Each stream not piped is the null device.
  bool pipe_stdin = true;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  // Pipes beyond the three streams, each at a descriptor of its own in the program (3 and up;
  // nothing above the highest is inherited). A browser's debugging pipe, say.
  struct ExtraPipe {
    int child_fd = 3;
    bool child_writes = false;  // false: the program reads it and this process writes
  };
  std::vector<ExtraPipe> extra_pipes;
  // The program is killed (SIGKILL) when the thread that starts it ends, this process's end
  // included, however it ends: for servers that must never outlive orvanta. Start it from a
  // thread that lives as long as the program may.
  bool end_with_starter = false;
};

struct ChildExit {
  std::optional<int> code;    // set when it exited on its own
  std::optional<int> signal;  // set when a signal ended it
};

class Child {
 public:
  // Starts the program in a new process group; nothing but the three streams is inherited.
  // Fails with "io", the sentence "Couldn’t start <file name> (<system text>)." and the system's
  // text as the cause.
  static Result<std::unique_ptr<Child>> start(const ChildSpec& spec);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the group (SIGKILL) when the program still runs, reaps it, closes every pipe.
  ~Child();

  pid_t pid() const { return child; }

  // The reading ends; -1 for a stream that isn't piped. Each belongs to one reader thread, which
  // reads until end of stream. They stay open until the Child is destroyed.
  int stdout_fd() const { return out_fd; }
  int stderr_fd() const { return err_fd; }
  // This process's end of the extra pipe at `child_fd` in the program; -1 when there is none.
  // It stays open until the Child is destroyed.
  int extra_fd(int child_fd) const;
  // Closes this process's end of that pipe now (a reader in the program then sees its end).
  void close_extra(int child_fd);

  // Writes every byte under the input lock, so concurrent writers of whole lines never mix.
  // "ended" once the input was closed; "io" with the system's text when the pipe broke.
  Status write_all(std::string_view bytes);
  // The text and a line feed in one write_all.
  Status write_line(const std::string& compact_json);
  // Closes the input (under the same lock); later writes answer "ended".
  void close_stdin();
  bool stdin_open() const;

  // The end of the program without blocking: none while it runs. The ended program is only
  // reaped by kill() (or the destructor), which also ends what it left running in its group.
  std::optional<ChildExit> try_wait();
  // Looks every 20 ms until the program ends or `limit` passes; none when it still runs.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds limit);

  // SIGTERM to the whole group; when the program hasn't ended 2 s later, SIGKILL to the group.
  // Blocks at most about 2 s; the program is reaped when it returns. Harmless after the end.
  void terminate();
  // SIGKILL to the whole group at once, then reaps. Harmless after the end.
  void kill();
  // After kill(): waits until no process of the group runs any more (what it started takes a
  // moment to go after the signal); false when some still run when `limit` passes.
  bool wait_group_gone(std::chrono::milliseconds limit);

 private:
  Child() = default;
  void signal_group(int sig);

  pid_t child = -1;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::vector<std::pair<int, int>> extra_fds;  // (the program's descriptor, our end)
  mutable std::mutex in_mu;
  // Guards the reaped state: a group is never signalled after its leader was reaped, so a
  // reused process id is never hit.
  mutable std::mutex wait_mu;
  std::optional<ChildExit> ended;
  bool reaped = false;
};

// Writes every byte to a pipe or file; a reader that is gone gives an "io" error (EPIPE), never a
// SIGPIPE that would end this process.
Status write_all_fd(int fd, std::string_view bytes);
// The same for a non-blocking `fd` whose reader may stop taking data: waits for room at most
// `stall` without progress ("timeout" past it), and not at all once `wake_fd` (when given) is
// readable: a write that would wait then fails ("timeout") at once.
Status write_all_fd_within(int fd, std::string_view bytes, std::chrono::milliseconds stall, int wake_fd = -1);

// Reads lines from a file descriptor through a buffer of its own size. Interrupted reads are
// retried. One reader per descriptor.
class LineReader {
 public:
  LineReader(int fd, std::size_t buffer_size);
  // The next line without its line feed (a last line without one counts); none at the end of
  // the stream or on a read error.
  std::optional<std::string> next();

 private:
  int fd;
  std::vector<char> buf;
  std::size_t start = 0;
  std::size_t end = 0;
  bool done = false;
};

}  // namespace orvanta::platform
