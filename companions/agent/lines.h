// The agent's end of its line protocol with the desktop: one JSON object per line on standard
// input and output. One reader thread takes standard input apart: replies to our host requests
// ("res") go to the request that waits for them, every other line to the mode's handler. Writes
// are whole lines under one lock, so events, acks and requests of several threads never mix.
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

class LineChannel {
 public:
  // `in_fd`/`out_fd`: standard input and output in the program, pipes in tests.
  LineChannel(int in_fd, int out_fd);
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

  // Writes one object as one compact line. Fails ("closed") once standard output is gone.
  Status send(const Json& line);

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
  std::mutex out_mu;
  bool out_broken = false;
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
