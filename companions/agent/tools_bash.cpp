// The bash tool: `shell_path -c <command>` in the session folder with exactly the shell
// environment the desktop gave, in a process group of its own. Output is drained as it comes
// (so the command never blocks on a full pipe) and kept bounded: its start and its end. The
// whole group is ended on abort, at the time limit, and when the command is done.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/child.h"
#include "tools.h"

namespace orvanta::agent::tools {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long long kDefaultTimeoutS = 120;
constexpr long long kMaxTimeoutS = 1800;
constexpr std::size_t kHeadKeep = 16 * 1024;
constexpr std::size_t kTailKeep = 32 * 1024;
// How long output may stay open after the shell itself has ended (something it left in the
// background still holds it) before the group is ended.
constexpr auto kAfterExitGrace = 500ms;

// The start of the output and a sliding window over its end.
struct CappedOutput {
  std::string head;
  std::string tail;
  std::size_t total = 0;

  void add(std::string_view bytes) {
    total += bytes.size();
    if (head.size() < kHeadKeep) {
      auto take = std::min(bytes.size(), kHeadKeep - head.size());
      head.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
    }
    if (bytes.empty()) return;
    tail.append(bytes);
    if (tail.size() > 2 * kTailKeep) tail.erase(0, tail.size() - kTailKeep);
  }

  std::string text() const {
    // Nothing was dropped while everything still fits.
    if (total <= head.size() + kTailKeep) return head + tail;
    std::string_view end(tail);
    if (end.size() > kTailKeep) end.remove_prefix(end.size() - kTailKeep);
    const std::size_t dropped = total - head.size() - end.size();
    return head + "\n… cut (" + std::to_string(dropped) + " bytes of output left out) …\n" + std::string(end);
  }
};

// Reads what is there on the open descriptors, waiting up to `wait`; a descriptor at its end
// is set to -1.
void drain(pollfd* fds, CappedOutput& out, int wait_ms) {
  int open = 0;
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) ++open;
  if (open == 0) return;
  for (int i = 0; i < 2; ++i) fds[i].events = POLLIN;
  int rc = ::poll(fds, 2, wait_ms);
  if (rc <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      out.add(std::string_view(buf, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fds[i].fd = -1;
    }
  }
}

}  // namespace

ToolOutcome bash(const Json& args, const ToolContext& ctx) {
  const std::string* command = json_text_member(args, "command");
  if (!command || trim_white_space(*command).empty()) return failure("Give a command to run.");
  // The shell takes its command as a C string: everything after a NUL would silently go.
  if (command->find('\0') != std::string::npos)
    return failure(
        "The command holds a NUL character; give it without one, or the shell would run only what comes "
        "before it.");
  if (ctx.shell_path.empty()) return failure("No shell is set up for this session, so commands can’t run.");
  const long long timeout_s =
      std::clamp<long long>(int_arg(args, "timeout").value_or(kDefaultTimeoutS), 1, kMaxTimeoutS);

  platform::ChildSpec spec;
  spec.program = ctx.shell_path;
  spec.args = {"-c", *command};
  spec.env = ctx.shell_env;
  spec.cwd = ctx.session_dir;
  spec.pipe_stdin = false;
  auto started = platform::Child::start(spec);
  if (!started) return failure(started.error().message);
  auto& child = **started;

  pollfd fds[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
  CappedOutput output;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  bool timed_out = false, aborted = false;
  std::optional<Clock::time_point> exited_at;
  for (;;) {
    drain(fds, output, 50);
    const bool open = fds[0].fd >= 0 || fds[1].fd >= 0;
    if (!exited_at && child.try_wait()) exited_at = Clock::now();
    if (exited_at && (!open || Clock::now() - *exited_at > kAfterExitGrace)) break;
    if (ctx.cancel && ctx.cancel->load()) {
      aborted = true;
      break;
    }
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    if (!open) std::this_thread::sleep_for(20ms);
  }
  if (aborted || timed_out) child.terminate();
  // Ends whatever the command left in its group and reaps the shell.
  child.kill();
  // What was written before the end is still in the pipes.
  const auto drain_until = Clock::now() + 200ms;
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < drain_until) drain(fds, output, 20);
  auto exit = child.try_wait();

  std::string text = output.total == 0 ? std::string("(no output)") : output.text();
  if (!text.empty() && text.back() != '\n') text += '\n';
  ToolOutcome out;
  out.details = {{"outputBytes", output.total}};
  if (aborted) {
    text += "\nStopped: the run was aborted, and the command and what it started were ended.";
    out.is_error = true;
    out.details["aborted"] = true;
  } else if (timed_out) {
    text += "\nStopped after the time limit of " + std::to_string(timeout_s) +
            " s; the command and what it started were ended. Pass a larger timeout if it needs longer.";
    out.is_error = true;
    out.details["timedOut"] = true;
  } else if (exit && exit->code) {
    text += "\nExit code " + std::to_string(*exit->code) + ".";
    out.is_error = *exit->code != 0;
    out.details["exitCode"] = *exit->code;
  } else if (exit && exit->signal) {
    text += "\nEnded by signal " + std::to_string(*exit->signal) + " (" + strsignal(*exit->signal) + ").";
    out.is_error = true;
    out.details["signal"] = *exit->signal;
  }
  out.text = std::move(text);
  return out;
}

}  // namespace orvanta::agent::tools
