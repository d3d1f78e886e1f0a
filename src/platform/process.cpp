#include "platform/process.h"

#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

extern char** environ;

namespace orvanta::platform {

namespace {

// A captured stream beyond this is read and thrown away, so a chatty program can't exhaust memory.
constexpr std::size_t kOutputCap = 1 << 20;
// After the group is killed, how long leftover output may still arrive from processes that left it.
constexpr std::chrono::milliseconds kDrainGrace{200};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads what is there; false at end of file or on an error (the stream is then finished).
bool read_some(int fd, std::string& into) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = kOutputCap > into.size() ? kOutputCap - into.size() : 0;
      into.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Writes what the pipe takes now; false once everything is written or the program stopped
// reading (the input is then finished and closed).
bool write_some(int fd, std::string_view& rest) {
  SigpipeBlock block;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return false;
}

// Reaps the program; the wait status, or -1.
int reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides,
                                          bool (*drop)(std::string_view name)) {
  std::vector<std::string> out;
  std::map<std::string, std::size_t, std::less<>> index;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    auto name = entry.substr(0, eq);
    if (drop && drop(name)) continue;
    if (index.contains(name)) continue;  // the first of a duplicated name is the one getenv sees
    index.emplace(std::string(name), out.size());
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    std::string entry = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      out[it->second] = std::move(entry);
    } else {
      index.emplace(name, out.size());
      out.push_back(std::move(entry));
    }
  }
  return out;
}

Result<ProcessOutcome> run_process(const ProcessSpec& spec, std::chrono::milliseconds limit) {
  const std::string prog = spec.program.string();
  const std::string label = prog.empty() ? std::string("the program") : prog;
  if (prog.empty()) return fail("io", "The program can’t be started: no program was named.");

  CStringArray argv(argv_of(prog, spec.args));
  std::optional<CStringArray> envp;
  char** env = environ;
  if (spec.env) env = envp.emplace(*spec.env).data();

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  int fds[2];
  if (spec.input) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("io", label + " can’t be started: " + errno_text(errno));
    in_r.fd = fds[0];
    in_w.fd = fds[1];
    // Written between reads of the outputs: a blocking write could wait on a program that is
    // itself waiting for us to read what it wrote.
    if (::fcntl(in_w.fd, F_SETFL, O_NONBLOCK) != 0)
      return fail("io", label + " can’t be started: " + errno_text(errno));
  }
  if (spec.capture_stdout) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("io", label + " can’t be started: " + errno_text(errno));
    out_r.fd = fds[0];
    out_w.fd = fds[1];
  }
  if (spec.capture_stderr) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("io", label + " can’t be started: " + errno_text(errno));
    err_r.fd = fds[0];
    err_w.fd = fds[1];
  }

  SpawnGuards g;
  if (posix_spawn_file_actions_init(&g.actions) != 0) return fail("io", label + " can’t be started.");
  g.has_actions = true;
  if (posix_spawnattr_init(&g.attr) != 0) return fail("io", label + " can’t be started.");
  g.has_attr = true;

  int rc = spec.input ? posix_spawn_file_actions_adddup2(&g.actions, in_r.fd, 0)
                      : posix_spawn_file_actions_addopen(&g.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = spec.capture_stdout ? posix_spawn_file_actions_adddup2(&g.actions, out_w.fd, 1)
                             : posix_spawn_file_actions_addopen(&g.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0)
    rc = spec.capture_stderr ? posix_spawn_file_actions_adddup2(&g.actions, err_w.fd, 2)
                             : posix_spawn_file_actions_addopen(&g.actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours reaches the program, whether or not its opener remembered O_CLOEXEC.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&g.actions, 3);
  if (rc == 0 && spec.cwd) rc = posix_spawn_file_actions_addchdir_np(&g.actions, spec.cwd->c_str());
  if (rc != 0) return fail("io", label + " can’t be started: " + errno_text(rc));

  // A group of its own, so a time-out can end everything it started; default signal handling
  // and an empty mask, whatever this process has set up for itself.
  spawn_attr_clean_signals(g.attr, POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, prog.c_str(), &g.actions, &g.attr, argv.data(), env);
  out_w.reset();
  err_w.reset();
  in_r.reset();
  if (rc != 0) return fail("io", label + " can’t be started: " + errno_text(rc));
  std::string_view to_write = spec.input ? std::string_view(*spec.input) : std::string_view();
  if (in_w.fd >= 0 && to_write.empty()) in_w.reset();

  // The program's exit is watched through a process descriptor; it stays unreaped (a zombie)
  // until the end, so its process group id can't be handed to anyone else while we may kill it.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ProcessOutcome outcome;
  bool leader_done = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;

  for (;;) {
    if (leader_done && out_r.fd < 0 && err_r.fd < 0) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      outcome.timed_out = !leader_done;
      break;
    }
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd pfds[4];
    int n = 0;
    int out_i = -1, err_i = -1, pid_i = -1, in_i = -1;
    if (out_r.fd >= 0) pfds[out_i = n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) pfds[err_i = n++] = {err_r.fd, POLLIN, 0};
    if (in_w.fd >= 0) pfds[in_i = n++] = {in_w.fd, POLLOUT, 0};
    int wait_ms = static_cast<int>(std::min<long long>(remaining.count(), 1000 * 60));
    if (!leader_done) {
      if (pidfd.fd >= 0) {
        pfds[pid_i = n++] = {pidfd.fd, POLLIN, 0};
      } else {
        wait_ms = std::min(wait_ms, 10);  // no process descriptor: look at the program now and then
      }
    }
    int ready = ::poll(pfds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (out_i >= 0 && (pfds[out_i].revents & (POLLIN | POLLHUP | POLLERR)))
      if (!read_some(out_r.fd, outcome.out)) out_r.reset();
    if (err_i >= 0 && (pfds[err_i].revents & (POLLIN | POLLHUP | POLLERR)))
      if (!read_some(err_r.fd, outcome.err)) err_r.reset();
    if (in_i >= 0 && (pfds[in_i].revents & (POLLOUT | POLLHUP | POLLERR)))
      if (!write_some(in_w.fd, to_write)) in_w.reset();
    if (!leader_done && (pid_i < 0 || (pfds[pid_i].revents & POLLIN))) {
      siginfo_t si{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
        leader_done = true;
    }
  }

  // Anything still running of the program's group (the program itself past its limit, or
  // children of it holding the outputs open) is ended now.
  if (!leader_done || out_r.fd >= 0 || err_r.fd >= 0) {
    ::killpg(pid, SIGKILL);
    const auto grace_end = std::chrono::steady_clock::now() + kDrainGrace;
    while (out_r.fd >= 0 || err_r.fd >= 0) {
      auto now = std::chrono::steady_clock::now();
      if (now >= grace_end) break;
      pollfd pfds[2];
      int n = 0;
      int out_i = -1, err_i = -1;
      if (out_r.fd >= 0) pfds[out_i = n++] = {out_r.fd, POLLIN, 0};
      if (err_r.fd >= 0) pfds[err_i = n++] = {err_r.fd, POLLIN, 0};
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(grace_end - now).count());
      if (::poll(pfds, static_cast<nfds_t>(n), ms) < 0 && errno != EINTR) break;
      if (out_i >= 0 && (pfds[out_i].revents & (POLLIN | POLLHUP | POLLERR)))
        if (!read_some(out_r.fd, outcome.out)) out_r.reset();
      if (err_i >= 0 && (pfds[err_i].revents & (POLLIN | POLLHUP | POLLERR)))
        if (!read_some(err_r.fd, outcome.err)) err_r.reset();
    }
  }

  int status = reap(pid);
  if (status >= 0) {
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

void raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

void lower_this_thread_priority(int steps) {
  // On Linux a thread's id names that thread alone for these calls, not its whole process.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(now + steps, 19));
}

}  // namespace orvanta::platform
