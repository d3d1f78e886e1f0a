// The agent's end of its line protocol with the desktop: one JSON object per line on standard
// input and output. One reader thread takes standard input apart: replies to our host requests
// ("res") go to the request that waits for them, every other line to the mode's handler. Writes
// are whole lines under one lock, so events, acks and requests of several threads never mix.
// A desktop that stops reading doesn't hold the agent for ever: a write that makes no progress
// for the stall limit gives up, and so, at once, does one that would wait after `hurry` (the
// end of input does that by itself).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"

namespace orvanta::agent {

inline constexpr std::chrono::milliseconds kWriteStallLimit{10000};

class LineChannel {
 public:
  // `in_fd`/`out_fd`: standard input and output in the program, pipes in tests. `out_fd` is
  // made non-blocking, so that a write can wait with a limit.
  LineChannel(int in_fd, int out_fd, std::chrono::milliseconds write_stall = kWriteStallLimit);
  ~LineChannel();  // stops and joins the reader
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  // The first line (init, init_login, init_ask), read before the reader thread starts: the next
  // line that is a JSON object, skipping others; none at the end of input or after `limit`.
  std::optional<Json> read_first(std::chrono::milliseconds limit);

  // Starts the reader thread. Each line that is a JSON object and not a "res" goes to
  // `on_line`, on the reader thread, in order. `on_end` runs once when input ends (after every
  // waiting request was failed with "closed").
  void start(std::function<void(Json)> on_line, std::function<void()> on_end);

  // Writes one object as one compact line. Fails ("closed") once standard output is gone, or
  // once a write gave up (the output can't be trusted to be whole lines any more).
  Status send(const Json& line);
  // The desktop is going (shutdown, or the end of input): writes no longer wait for room, and
  // one waiting now gives up.
  void hurry();

  // A host request: {"t":"req","id":"r-<n>","op":op, ...members}; waits for its "res" up to
  // `limit`. ok true: the `result` (null when missing). ok false: the error's code (mapped to
  // "agent_error" unless it is one of the known codes below) and message. Input ending fails
  // with "closed"; the limit with "timeout" (the request is then withdrawn with a "cancel"
  // line). `cancel`, when set while waiting, withdraws the request the same way and fails with
  // "cancelled".
  Result<Json> request(const std::string& op, const Json& members, std::chrono::milliseconds limit,
                       const std::atomic<bool>* cancel = nullptr);

  bool ended() const { return input_ended.load(); }

 private:
  struct Waiter {
    std::optional<Json> reply;
    bool closed = false;
  };
  void reader_loop();

  int in_fd;
  int out_fd;
  std::chrono::milliseconds write_stall;
  std::mutex out_mu;
  bool out_broken = false;
  std::atomic<bool> hurried{false};
  int hurry_read = -1;  // readable once hurried: wakes a write waiting for room
  int hurry_write = -1;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, Waiter> waiting;  // request id → its slot; guarded by mu
  std::uint64_t next_request = 0;         // guarded by mu
  std::atomic<bool> input_ended{false};
  std::function<void(Json)> line_handler;
  std::function<void()> end_handler;
  std::string pending_input;  // bytes read by read_first past its line
  int wake_read = -1;         // the destructor writes to wake_write to stop the reader
  int wake_write = -1;
  std::thread reader;
};

// The error code a host error carries: the known snake_case codes kept, anything else
// "agent_error". Codes are compile-time constants (AppError's rule).
const char* host_error_code(const std::string& code);

// The standard error line of a failure, never holding a secret: "orvanta-agent: <text>".
void log_line(const std::string& text);

}  // namespace orvanta::agent
