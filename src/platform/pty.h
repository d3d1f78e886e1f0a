// A program in a pseudo-terminal of its own: the terminal's master side for its input and
// output, its size, and the program's session, which is also its process group, so that stopping
// it ends everything it started there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta::platform {

struct PtySpec {
  std::filesystem::path program;  // started as given: no lookup on PATH
  std::vector<std::string> args;  // after argument 0, which is `program`
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::optional<std::filesystem::path> cwd;
  std::uint16_t cols = 100;  // raised to at least 20
  std::uint16_t rows = 30;   // raised to at least 2
};

struct PtyExit {
  std::optional<std::uint32_t> code;  // none when a signal ended it
  std::optional<int> signal;
};

// Answers from `read`.
enum class PtyRead { Data, Again, End };

class Pty {
 public:
  // Opens the terminal at the size given and starts the program as the leader of a new session
  // with the terminal as its controlling terminal. Fails with "io" and the system's text.
  static Result<std::shared_ptr<Pty>> spawn(const PtySpec& spec);

  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // Ends what is left of the program's session and reaps the program when nobody did.
  ~Pty();

  pid_t pid() const { return child; }

  // Waits up to `timeout_ms` (-1: no limit) for output or for `wake`, then reads at most `cap`
  // bytes into `buf`. End: the terminal has hung up, a read failed, or `wake` was called. With 0
  // it only takes what is already there and doesn't look at `wake`.
  PtyRead read(char* buf, std::size_t cap, std::size_t& got, int timeout_ms);
  // How many bytes of output are there to read now, looked at without waiting and without the
  // kernel handing on what the program wrote a moment ago (which `read` waits for); 0 when none,
  // or once the terminal is closed.
  std::size_t available() const;
  // Makes a waiting or later `read` answer End.
  void wake();

  // Writes every byte. A program that doesn't read makes this wait, and only this caller; the
  // wait ends with a broken-pipe error once the program has ended (`mark_ended`), and with
  // "timeout" once the program has taken nothing for `stall`.
  Status write_all(std::string_view bytes, std::chrono::milliseconds stall = std::chrono::milliseconds::max());
  // One write that never waits: how many bytes the terminal took (0 when it has no room now).
  Result<std::size_t> write_some(std::string_view bytes);

  // Rows and columns raised to at least 2 and 20; "io" with the system's text on failure.
  Status resize(std::uint16_t cols, std::uint16_t rows);

  // The program's end without reaping it, so its process group id stays its own while what it
  // started may still be signalled. None while it runs; an error when the query failed.
  Result<std::optional<PtyExit>> exit_status();
  // Writers waiting for a program that has ended give up.
  void mark_ended();

  // Sends the signal to every process of the program's session (its process group and any
  // groups its shell made for jobs). Processes that left the session are out of reach.
  void signal_session(int sig);
  // Whether a process of the program's session other than the ended program itself still runs.
  bool session_has_others() const;

  // Reaps the program (after `exit_status` said it ended, or after SIGKILL).
  void reap();

  // Closes the terminal's side and the wake descriptor once the program has ended and nothing
  // reads any more: an ended program's terminal would otherwise hold two descriptors for as long
  // as its owner is kept. The caller keeps every `read`, `write_all`, `resize` and `wake` away
  // from this call; afterwards writes fail with a broken pipe and resizes with "io".
  void close_terminal();

 private:
  Pty() = default;
  int master = -1;
  int wake_fd = -1;  // eventfd
  pid_t child = -1;
  std::atomic<bool> ended{false};
  std::atomic<bool> reaped{false};
};

}  // namespace orvanta::platform
