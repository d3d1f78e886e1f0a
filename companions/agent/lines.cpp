/*
 * Carries JSON objects as text lines over two descriptors and hands each reply to the thread that
 * asked for it. read_first may run only before start, since it and the reader both use
 * pending_input without a lock. After that, request opens a slot in waiting, sends its line and
 * sleeps on cv until the reader fills the slot or marks it closed. mu guards the slots and out_mu
 * the output, and the two are never held together, so a stalled write doesn't keep the reader from
 * delivering replies.
 */
#include "lines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/json_read.h"
#include "platform/child.h"

namespace orvanta::agent {

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
// A line past this is dropped whole: nothing the desktop sends comes near it.
constexpr std::size_t kLineCap = 64u << 20;
// The cancel flag is a plain atomic and setting it doesn't notify cv, so request looks at it this
// often; a cancel is noticed up to about 50 ms late.
constexpr std::chrono::milliseconds kCancelPoll{50};

// Blank lines, malformed JSON and values such as [1] all give nullopt, which callers treat as a
// line to skip. One trailing carriage return is cut first.
std::optional<Json> parse_object(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto parsed = json_read_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Takes the next whole line out of `buffer`, if there is one.
std::optional<std::string> take_line(std::string& buffer) {
  auto nl = buffer.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, nl);
  buffer.erase(0, nl + 1);
  return line;
}

}  // namespace

const char* host_error_code(const std::string& code) {
  static constexpr std::array kKnown = {"usage",      "not_found", "unknown_op",   "no_provider",   "unsupported",
                                        "closed",     "timeout",   "not_running",  "lease",         "store",
                                        "signed_out", "changed",   "key_rejected", "limit_reached", "cancelled",
                                        "denied",     "io",        "internal",     "agent_error",   "invalid_input",
                                        "busy",       "not_open",  "no_sidecar",   "provider_error"};
  for (const char* k : kKnown)
    if (code == k) return k;
  return "agent_error";
}

void log_line(const std::string& text) {
  std::string line = "orvanta-agent: " + text + "\n";
  (void)platform::write_all_fd(2, line);
}

LineChannel::LineChannel(int in, int out, std::chrono::milliseconds stall)
    : in_fd(in), out_fd(out), write_stall(stall) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    hurry_read = fds[0];
    hurry_write = fds[1];
  }
  if (int flags = ::fcntl(out_fd, F_GETFL); flags >= 0) (void)::fcntl(out_fd, F_SETFL, flags | O_NONBLOCK);
}

LineChannel::~LineChannel() {
  // The byte makes wake_read readable, which ends the reader's endless poll; joining without it
  // would wait for the input to end. The pipes may close only after the join, because the reader
  // polls one and calls hurry on the other.
  if (wake_write >= 0) {
    char c = 0;
    (void)!::write(wake_write, &c, 1);
  }
  if (reader.joinable()) reader.join();
  for (int fd : {wake_read, wake_write, hurry_read, hurry_write})
    if (fd >= 0) ::close(fd);
}

void LineChannel::hurry() {
  // The byte is written once and never taken out in this class, so hurry_read stays readable for
  // later writes as well.
  if (hurried.exchange(true)) return;
  if (hurry_write >= 0) {
    char c = 0;
    (void)!::write(hurry_write, &c, 1);
  }
}

std::optional<Json> LineChannel::read_first(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    while (auto line = take_line(pending_input))
      if (auto obj = parse_object(*line)) return obj;
    if (pending_input.size() > kLineCap) return std::nullopt;
    // Rounded up: with 0.4 ms left poll gets 1, where rounding down would give 0 and end the wait
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{in_fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(in_fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The first line may end the input without a line feed.
      if (auto obj = parse_object(pending_input)) {
        pending_input.clear();
        return obj;
      }
      return std::nullopt;
    }
    pending_input.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

void LineChannel::start(std::function<void(Json)> on_line, std::function<void()> on_end) {
  // Both handlers are set before the thread exists, so the reader uses them without a lock. They
  // run on that thread and must not call request: its reply couldn't be read while they wait for
  // it.
  line_handler = std::move(on_line);
  end_handler = std::move(on_end);
  reader = std::thread([this] { reader_loop(); });
}

void LineChannel::reader_loop() {
  std::string buffer = std::move(pending_input);
  std::string chunk(kReadChunk, '\0');
  bool skipping = false;
  auto handle = [&](std::string_view line) {
    auto obj = parse_object(line);
    if (!obj) return;
    if (json_text(*obj, "t") == "res") {
      std::string key = json_text(*obj, "id");
      std::lock_guard lock(mu);
      auto it = waiting.find(key);
      // Only the first reply to an id is kept, and one for a request that has given up finds no
      // slot and is dropped.
      if (it != waiting.end() && !it->second.reply) {
        it->second.reply = std::move(*obj);
        cv.notify_all();
      }
      return;
    }
    if (line_handler) line_handler(std::move(*obj));
  };
  for (;;) {
    for (;;) {
      auto nl = buffer.find('\n');
      if (nl == std::string::npos) break;
      if (!skipping) handle(std::string_view(buffer).substr(0, nl));
      skipping = false;
      buffer.erase(0, nl + 1);
    }
    // What is left here has no line feed yet. Past the cap it is thrown away and skipping stays
    // set until the next line feed, so the tail of the long line isn't mistaken for a line of its
    // own.
    if (buffer.size() > kLineCap) {
      buffer.clear();
      skipping = true;
    }
    pollfd p[2] = {{in_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    int r = ::poll(p, wake_read >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (wake_read >= 0 && (p[1].revents & POLLIN))) break;
    ssize_t n = ::read(in_fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!skipping && !buffer.empty()) handle(buffer);
      break;
    }
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
  }
  {
    // Flag and marks change under the lock that request registers under: a request is either
    // refused by its own check or already in the map and marked here, so none waits on ended
    // input.
    std::lock_guard lock(mu);
    input_ended = true;
    for (auto& [id, w] : waiting) w.closed = true;
  }
  cv.notify_all();
  // No more commands can come: a write waiting on a desktop that stopped reading ends now.
  hurry();
  if (end_handler) end_handler();
}

Status LineChannel::send(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  std::lock_guard lock(out_mu);
  if (out_broken) return fail("closed", "The desktop has gone.");
  if (auto written = platform::write_all_fd_within(out_fd, text, write_stall, hurry_read); !written) {
    out_broken = true;
    if (written.error().code == std::string_view("timeout")) log_line("output stopped: " + written.error().message);
    return fail("closed", "The desktop has gone.", written.error().message);
  }
  return {};
}

Result<Json> LineChannel::request(const std::string& op, const Json& members, std::chrono::milliseconds limit,
                                  const std::atomic<bool>* cancel) {
  std::string id;
  {
    std::lock_guard lock(mu);
    if (input_ended) return fail("closed", "The desktop has gone.");
    id = "r-" + std::to_string(++next_request);
    // The slot exists before the line goes out, since the reply may arrive before this thread gets
    // back to waiting.
    waiting[id];
  }
  Json line = members.is_object() ? members : Json::object();
  line["t"] = "req";
  line["id"] = id;
  line["op"] = op;
  if (auto sent = send(line); !sent) {
    std::lock_guard lock(mu);
    waiting.erase(id);
    return std::unexpected(sent.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu);
  const char* gave_up = nullptr;
  for (;;) {
    auto& w = waiting[id];
    // Checked before closed, cancel and deadline: a reply that has arrived is used even if one of
    // them holds as well.
    if (w.reply) break;
    if (w.closed) {
      waiting.erase(id);
      return fail("closed", "The desktop has gone.");
    }
    if (cancel && cancel->load()) {
      gave_up = "cancelled";
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      gave_up = "timeout";
      break;
    }
    auto step = cancel ? std::min<std::chrono::steady_clock::duration>(kCancelPoll, deadline - now) : deadline - now;
    cv.wait_for(lock, step);
  }
  if (gave_up) {
    waiting.erase(id);
    // Released first because send may block for the stall limit, and the reader needs mu to
    // deliver other replies.
    lock.unlock();
    (void)send(Json{{"t", "cancel"}, {"id", id}});
    if (std::string_view(gave_up) == "cancelled") return fail("cancelled", "Cancelled.");
    return fail("timeout", "The desktop didn’t answer " + op + " in time.");
  }
  Json reply = std::move(*waiting[id].reply);
  waiting.erase(id);
  lock.unlock();
  if (const Json* ok = json_member(reply, "ok"); ok && JsonFields::read<bool>(*ok, "ok").value_or(false)) {
    const Json* result = json_member(reply, "result");
    return result ? *result : Json(nullptr);
  }
  static const Json kNoError;
  const Json* err = json_member(reply, "error");
  const Json& error = err ? *err : kNoError;
  return fail(host_error_code(json_text(error, "code")),
              json_text_or(error, "message", "The desktop refused " + op + "."));
}

}  // namespace orvanta::agent
