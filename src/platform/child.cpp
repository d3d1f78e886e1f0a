/*
 * Starts programs in process groups of their own with chosen descriptors piped, then feeds,
 * watches and ends them. `Child::start` makes the pipes and goes through posix_spawn, or through
 * fork and exec when the program must end with its starter. An exit is handled in two steps:
 * `try_wait` notes it but leaves the zombie, and `kill` reaps it, so the group id stays valid for
 * signals in between. `wait_mu` covers that state, while `in_mu` keeps writes to stdin and its
 * closing apart. `LineReader` splits what a descriptor delivers into lines.
 */
#include "platform/child.h"

#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvanta::platform {

namespace {

// A line longer than this is skipped whole rather than held in memory.
constexpr std::size_t kLineCap = 64u << 20;
constexpr std::chrono::milliseconds kPollStep{20};
// How long `terminate` waits after SIGTERM before the group gets SIGKILL.
constexpr std::chrono::milliseconds kTermGrace{2000};

// Resetting to -1 makes a second close do nothing; otherwise it could hit a descriptor that has
// since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// `si_status` holds the exit code after a normal exit and the signal number after a death by
// signal, so `si_code` decides which field is filled.
ChildExit exit_from_siginfo(const siginfo_t& si) {
  ChildExit e;
  if (si.si_code == CLD_EXITED) {
    e.code = si.si_status;
  } else {
    e.signal = si.si_status;
  }
  return e;
}

// fork and exec for a program that must end with the thread starting it: posix_spawn can't ask
// for the parent-death signal. Between fork and exec the new process only makes calls that are
// safe after a fork in a threaded program; an exec failure comes back through `report`.
struct ForkPlan {
  const char* program;
  char** argv;
  char** envp;
  const char* cwd;                  // null: stays
  int in = -1, out = -1, err = -1;  // -1: the null device
  const std::vector<std::pair<int, int>>* extra;
  int highest_fd = 2;
};

[[noreturn]] void forked_child(const ForkPlan& plan, pid_t parent, int report) {
  auto die = [&](int e) {
    ssize_t ignored = ::write(report, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  };
  // Ignored signals and the signal mask survive exec, so both are reset. Dispositions go first, so
  // that a signal let through by the new mask can't run one of the starter's handlers in this
  // copy.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The program leads its own group, which lets `killpg` reach it and its descendants by its
  // process id. The starter waits for exec to succeed or fail, so the group exists before
  // `fork_exec` returns.
  if (::setpgid(0, 0) != 0) die(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
  // This process may have ended before the signal was asked for; nothing would come then.
  if (::getppid() != parent) ::_exit(127);
  // The report pipe sits above every descriptor placed below, so none overwrites it.
  int moved = ::fcntl(report, F_DUPFD_CLOEXEC, plan.highest_fd + 1);
  if (moved < 0) die(errno);
  // `die` captures `report` by reference, so later failures go through the moved descriptor; the
  // old number may be overwritten below.
  report = moved;
  auto place = [&](int from, int to, int null_flags) {
    if (from < 0) {
      from = ::open("/dev/null", null_flags | O_CLOEXEC);
      if (from < 0) die(errno);
    }
    // dup2 clears close-on-exec on the copy it makes but does nothing when both numbers are equal,
    // so the flag is cleared by hand then. Otherwise exec would close the descriptor.
    if (from == to) {
      if (::fcntl(to, F_SETFD, 0) != 0) die(errno);
    } else if (::dup2(from, to) < 0) {
      die(errno);
    }
  };
  place(plan.in, 0, O_RDONLY);
  place(plan.out, 1, O_WRONLY);
  place(plan.err, 2, O_WRONLY);
  for (const auto& [target, fd] : *plan.extra) place(fd, target, O_RDWR);
  // Closes everything above the placed descriptors except `report`. With `highest_fd` 4 and
  // `report` 7, this closes 5 and 6 and the next call closes 8 and up; with `report` 5 there is
  // nothing between, and the range would be invalid.
  if (report > plan.highest_fd + 1) ::close_range(static_cast<unsigned>(plan.highest_fd + 1), report - 1, 0);
  ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
  // Changing directory before exec means a relative `program` is looked up from the new directory.
  if (plan.cwd && ::chdir(plan.cwd) != 0) die(errno);
  ::execve(plan.program, plan.argv, plan.envp);
  die(errno);
}

// The new process id, or the errno of a fork or exec that failed (the failed child reaped).
std::pair<pid_t, int> fork_exec(const ForkPlan& plan) {
  // Both ends are close-on-exec: a successful exec closes the writing end and the read below gets
  // 0 bytes, while a failure delivers a whole errno.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {-1, e};
  }
  if (pid == 0) forked_child(plan, parent, report[1]);
  ::close(report[1]);
  // The starter's own writing end has to be closed by now, or this read would never see the end of
  // the pipe after a successful exec.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return {-1, child_errno};
  }
  return {pid, 0};
}

ChildExit exit_from_status(int status) {
  ChildExit e;
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

}  // namespace

// The new `Child` owns this side's pipe ends as soon as they are stored in it, so an early return
// closes them with it. The program's ends are plain locals, and each return after they are made
// has to call `close_child_ends` first.
Result<std::unique_ptr<Child>> Child::start(const ChildSpec& spec) {
  const std::string prog = spec.program.string();
  // A path ending in a slash has no file name: "/usr/bin/tool" is shown as "tool", but
  // "/opt/tool/" in full.
  const std::string name = spec.program.filename().string().empty() ? prog : spec.program.filename().string();
  auto start_failed = [&](int e) {
    return fail("io", "Couldn’t start " + name + " (" + errno_text(e) + ").", errno_text(e));
  };
  if (prog.empty()) return start_failed(ENOENT);

  std::unique_ptr<Child> c(new Child());
  int in_w = -1, out_w = -1, err_w = -1, in_r = -1;
  std::vector<std::pair<int, int>> extra_child_ends;  // (the program's descriptor, its end here)
  // Needed after a successful start too: while this process held a writing end, reading the
  // program's output would never reach its end.
  auto close_child_ends = [&] {
    close_fd(in_r);
    close_fd(out_w);
    close_fd(err_w);
    for (auto& [target, fd] : extra_child_ends) close_fd(fd);
  };
  int fds[2];
  if (spec.pipe_stdin) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return start_failed(errno);
    in_r = fds[0];
    in_w = fds[1];
    c->in_fd = in_w;
  }
  if (spec.pipe_stdout) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      int e = errno;
      close_child_ends();
      return start_failed(e);
    }
    c->out_fd = fds[0];
    out_w = fds[1];
  }
  if (spec.pipe_stderr) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      int e = errno;
      close_child_ends();
      return start_failed(e);
    }
    c->err_fd = fds[0];
    err_w = fds[1];
  }
  // The highest number the program is to see. Extra pipes at 3 and 5 make it 5, so their ends are
  // parked at 6 or above until they are placed.
  int highest_fd = 2;
  for (const auto& extra : spec.extra_pipes) highest_fd = std::max(highest_fd, extra.child_fd);
  for (const auto& extra : spec.extra_pipes) {
    // 0 to 2 belong to the standard streams.
    if (extra.child_fd < 3) {
      close_child_ends();
      return start_failed(EBADF);
    }
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      int e = errno;
      close_child_ends();
      return start_failed(e);
    }
    int ours = extra.child_writes ? fds[0] : fds[1];
    int theirs = extra.child_writes ? fds[1] : fds[0];
    c->extra_fds.emplace_back(extra.child_fd, ours);
    // Above every target descriptor, so that placing one pipe never overwrites another's end.
    int moved = ::fcntl(theirs, F_DUPFD_CLOEXEC, highest_fd + 1);
    int e = errno;
    ::close(theirs);
    if (moved < 0) {
      close_child_ends();
      return start_failed(e);
    }
    extra_child_ends.emplace_back(extra.child_fd, moved);
  }

  CStringArray argv(argv_of(prog, spec.args));
  std::optional<CStringArray> envp;
  char** env = environ;
  if (spec.env) env = envp.emplace(*spec.env).data();

  if (spec.end_with_starter) {
    // The plan holds bare pointers into `argv`, `envp` and `spec`, all prepared before the fork
    // because the child must not allocate memory.
    ForkPlan plan{prog.c_str(), argv.data(),       env,       spec.cwd ? spec.cwd->c_str() : nullptr, in_r, out_w,
                  err_w,        &extra_child_ends, highest_fd};
    auto [pid, e] = fork_exec(plan);
    close_child_ends();
    if (pid < 0) return start_failed(e);
    c->child = pid;
    return c;
  }

  SpawnGuards g;
  if (int rc = posix_spawn_file_actions_init(&g.actions); rc != 0) {
    close_child_ends();
    return start_failed(rc);
  }
  g.has_actions = true;
  if (int rc = posix_spawnattr_init(&g.attr); rc != 0) {
    close_child_ends();
    return start_failed(rc);
  }
  g.has_attr = true;
  // The posix_spawn family returns its error number instead of setting errno, hence `rc`; after a
  // failure the remaining steps are skipped.
  int rc = spec.pipe_stdin ? posix_spawn_file_actions_adddup2(&g.actions, in_r, 0)
                           : posix_spawn_file_actions_addopen(&g.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = spec.pipe_stdout ? posix_spawn_file_actions_adddup2(&g.actions, out_w, 1)
                          : posix_spawn_file_actions_addopen(&g.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0)
    rc = spec.pipe_stderr ? posix_spawn_file_actions_adddup2(&g.actions, err_w, 2)
                          : posix_spawn_file_actions_addopen(&g.actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto& [target, fd] : extra_child_ends)
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&g.actions, fd, target);
  // Actions run in the order added, so this must follow the dup2 actions, whose sources lie above
  // `highest_fd`.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&g.actions, highest_fd + 1);
  if (rc == 0 && spec.cwd) rc = posix_spawn_file_actions_addchdir_np(&g.actions, spec.cwd->c_str());
  if (rc != 0) {
    close_child_ends();
    return start_failed(rc);
  }
  spawn_attr_clean_signals(g.attr, POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, prog.c_str(), &g.actions, &g.attr, argv.data(), env);
  close_child_ends();
  if (rc != 0) return start_failed(rc);  // the Child's own ends close with it
  c->child = pid;
  return c;
}

// Dropping a `Child` kills its whole group and waits for the program. The descriptors are closed
// without `in_mu`, so no other thread may still be using the object.
Child::~Child() {
  kill();
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);
  for (auto& [target, fd] : extra_fds) close_fd(fd);
}

// The descriptor stays owned by the `Child`. The result is -1 for an unknown number and also after
// `close_extra`.
int Child::extra_fd(int child_fd) const {
  for (const auto& [target, fd] : extra_fds)
    if (target == child_fd) return fd;
  return -1;
}

void Child::close_extra(int child_fd) {
  for (auto& [target, fd] : extra_fds)
    if (target == child_fd) close_fd(fd);
}

// Loops because a write may take only part of the bytes. After an error some of them may already
// have gone out.
Status write_all_fd(int fd, std::string_view bytes) {
  SigpipeBlock block;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int e = n < 0 ? errno : EIO;
    return fail("io", errno_text(e), errno_text(e));
  }
  return {};
}

// `fd` must be non-blocking, or the write itself would block and neither limit would work. `stall`
// bounds the time without progress, not the total: with 1000 ms, a reader taking a piece every 900
// ms is never cut off.
Status write_all_fd_within(int fd, std::string_view bytes, std::chrono::milliseconds stall, int wake_fd) {
  SigpipeBlock block;
  auto deadline = std::chrono::steady_clock::now() + stall;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      deadline = std::chrono::steady_clock::now() + stall;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      int e = n < 0 ? errno : EIO;
      return fail("io", errno_text(e), errno_text(e));
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t count = wake_fd >= 0 ? 2 : 1;
    // Looked at only once a write would block, so a wake-up doesn't stop bytes the reader still
    // has room for.
    if (wake_fd >= 0 && ::poll(&p[1], 1, 0) > 0) return fail("timeout", "the reader is going and took nothing");
    // Rounded up so that 0.4 ms left waits 1 ms instead of counting as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return fail("timeout", "the reader took nothing for " + std::to_string(stall.count()) + " ms");
    if (::poll(p, count, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return fail("io", errno_text(errno), errno_text(errno));
  }
  return {};
}

// The lock is held for the whole write, so messages from several threads don't mix; `close_stdin`
// and `stdin_open` wait meanwhile.
Status Child::write_all(std::string_view bytes) {
  std::lock_guard lock(in_mu);
  if (in_fd < 0) return fail("io", "ended");
  return write_all_fd(in_fd, bytes);
}

Status Child::write_line(const std::string& compact_json) {
  std::string line;
  line.reserve(compact_json.size() + 1);
  line += compact_json;
  // Joined to the text so that both go out under one lock. The text must hold no newline of its
  // own, or the reader sees two lines.
  line += '\n';
  return write_all(line);
}

void Child::close_stdin() {
  std::lock_guard lock(in_mu);
  close_fd(in_fd);
}

bool Child::stdin_open() const {
  std::lock_guard lock(in_mu);
  return in_fd >= 0;
}

std::optional<ChildExit> Child::try_wait() {
  std::lock_guard lock(wait_mu);
  if (ended || child <= 0) return ended;
  // WNOWAIT: the ended program stays a zombie, so its group id can't be reused while what it
  // started may still be signalled; it is reaped by kill() or the destructor.
  siginfo_t si{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(child), &si, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return std::nullopt;
  }
  // With WNOHANG, waitid also succeeds when nothing has ended; `si_pid` is then still 0.
  if (si.si_pid == child) ended = exit_from_siginfo(si);
  return ended;
}

// Looks at least once, even with a limit of 0. The last sleep is cut to fit: 50 ms is slept as
// about 20, 20 and 10.
std::optional<ChildExit> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto e = try_wait()) return e;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollStep, deadline - now));
  }
}

void Child::signal_group(int sig) {
  std::lock_guard lock(wait_mu);
  // Once the program is reaped its id may pass to an unrelated group, so `reaped` is checked under
  // the lock `kill` reaps under.
  if (child > 0 && !reaped) ::killpg(child, sig);
}

// The grace period watches only the program itself; whatever else remains in its group gets
// SIGKILL from `kill`. A program that has already ended skips SIGTERM and the wait.
void Child::terminate() {
  if (!try_wait()) {
    signal_group(SIGTERM);
    wait_for(kTermGrace);
  }
  kill();
}

void Child::kill() {
  std::lock_guard lock(wait_mu);
  if (child <= 0 || reaped) return;
  // Whatever is left of the group goes too, the ended program's children included.
  ::killpg(child, SIGKILL);
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, 0) == child) {
      // An exit already noted by `try_wait` is kept; otherwise the status just reaped is recorded.
      if (!ended) ended = exit_from_status(status);
      break;
    }
    if (errno != EINTR) break;
  }
  reaped = true;
}

// Sends no signal, only watches. `kill` reaps just the program, so its descendants may take a
// moment longer to go; zombies count as gone.
bool Child::wait_group_gone(std::chrono::milliseconds limit) {
  if (child <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string group = std::to_string(child);
  for (;;) {
    bool running = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end && !running; it.increment(ec)) {
      std::ifstream stat(it->path() / "stat");
      std::string line;
      // Entries without a readable `stat`, such as a process that ended since it was listed, are
      // passed over.
      if (!std::getline(stat, line)) continue;
      // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ")".
      auto close_paren = line.rfind(')');
      if (close_paren == std::string::npos) continue;
      // For "41 (a) b) S 1 40" this leaves " S 1 40", so the group is 40.
      std::istringstream fields(line.substr(close_paren + 1));
      std::string state, ppid, pgrp;
      fields >> state >> ppid >> pgrp;
      if (pgrp == group && state != "Z" && state != "X") running = true;
    }
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

// A size of 0 is replaced because a read into an empty buffer returns 0, which would look like the
// end.
LineReader::LineReader(int fd_, std::size_t buffer_size) : fd(fd_), buf(buffer_size == 0 ? 4096 : buffer_size) {}

// Blocks until a line is complete and returns it without its newline. An empty line comes back as
// an empty string, the end as nothing. Bytes past the newline stay in `buf` for the next call.
std::optional<std::string> LineReader::next() {
  std::string line;
  bool skipping = false;
  for (;;) {
    if (start < end) {
      const char* begin = buf.data() + start;
      const void* nl = std::memchr(begin, '\n', end - start);
      std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : end - start;
      if (!skipping) {
        if (line.size() + take > kLineCap) {
          skipping = true;
          line.clear();
        } else {
          line.append(begin, take);
        }
      }
      start += take;
      if (nl) {
        ++start;
        if (!skipping) return line;
        // The overlong line ends here; the same call goes on to the line after it.
        skipping = false;
        continue;
      }
    }
    if (done) {
      // A last line without a newline still counts, unless it was being skipped.
      if (!line.empty() && !skipping) return line;
      return std::nullopt;
    }
    // Reached only when the buffer is used up, so the reset loses nothing.
    start = end = 0;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = true;
      continue;
    }
    end = static_cast<std::size_t>(n);
  }
}

}  // namespace orvanta::platform
