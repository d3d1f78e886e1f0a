/*
 * Reads process facts afresh from /proc on each call and signals process groups, keeping nothing
 * in between. process_group_end signals first, then polls process_group_running, which scans /proc
 * through read_stat, until the group is gone or the grace is over. States Z and X count as ended,
 * so unreaped zombies don't prolong that wait.
 */
#include "platform/proc.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace orvanta::platform {

namespace {

constexpr std::chrono::milliseconds kPollStep{20};
// Longer command lines aren't a program of ours; reading stops there.
constexpr std::size_t kCommandLineCap = 1u << 20;

struct StatFields {
  std::string state;
  pid_t group = -1;
};

// "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ")".
std::optional<StatFields> read_stat(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // For "7 (a) b) S 1 7" this leaves " S 1 7": state S, group 7. Stopping at the first ")" would
  // take "b)" for the state.
  auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close_paren + 1));
  StatFields out;
  std::string ppid;
  long group = -1;
  if (!(fields >> out.state >> ppid >> group)) return std::nullopt;
  out.group = static_cast<pid_t>(group);
  return out;
}

bool ended_state(const std::string& state) { return state == "Z" || state == "X"; }

}  // namespace

std::optional<std::vector<std::string>> process_command_line(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buf[4096];
  // A short last read fails the stream but still delivers bytes: of 5000, the second read fails
  // with 904 counted.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kCommandLineCap) return std::nullopt;
  }
  // A zombie or a kernel thread has none.
  if (bytes.empty()) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // Empty arguments are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
    auto nul = bytes.find('\0', start);
    if (nul == std::string::npos) nul = bytes.size();
    args.emplace_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

bool process_leads_group(pid_t pid) {
  if (pid <= 0) return false;
  auto stat = read_stat("/proc/" + std::to_string(pid) + "/stat");
  return stat && !ended_state(stat->state) && stat->group == pid;
}

bool process_group_running(pid_t group) {
  if (group <= 0) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    // Entries without a stat file, and processes that vanish during the scan, give none and are
    // skipped.
    auto stat = read_stat(it->path() / "stat");
    if (stat && stat->group == group && !ended_state(stat->state)) return true;
  }
  return false;
}

void process_group_end(pid_t group, std::chrono::milliseconds grace) {
  // Never a group id of 0 or 1: killpg would reach this process's own group or init's.
  if (group <= 1) return;
  if (::killpg(group, SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (process_group_running(group)) {
    // Tested after the scan, so even a grace of 0 looks at the group once before SIGKILL.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::killpg(group, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace orvanta::platform
