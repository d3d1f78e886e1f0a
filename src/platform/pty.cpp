#include "platform/pty.h"

#include "platform/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orvanta::platform {

namespace {

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t session = 0;
};

// Fields of /proc/<pid>/stat: the name in parentheses may hold anything, so fields are counted
// from the last ")".
std::optional<ProcStat> proc_stat(const char* pid_name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_name);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  char* close_paren = std::strrchr(buf, ')');
  if (!close_paren) return std::nullopt;
  ProcStat st;
  st.pid = static_cast<pid_t>(std::atol(pid_name));
  int ppid = 0, pgrp = 0, sid = 0;
  if (std::sscanf(close_paren + 1, " %c %d %d %d", &st.state, &ppid, &pgrp, &sid) != 4) return std::nullopt;
  st.session = sid;
  return st;
}

// Every process of the session, as /proc lists them now.
template <class F>
void each_in_session(pid_t sid, F&& f) {
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    auto st = proc_stat(e->d_name);
    if (st && st->session == sid) f(*st);
  }
  ::closedir(d);
}

}  // namespace

Result<std::shared_ptr<Pty>> Pty::spawn(const PtySpec& spec) {
  const std::string prog = spec.program.string();
  if (prog.empty()) return fail("io", "The program can’t be started: no program was named.");

  CStringArray argv(argv_of(prog, spec.args));
  CStringArray envp(spec.env);

  std::shared_ptr<Pty> pty(new Pty());
  pty->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty->master < 0) return fail("io", "A pseudo-terminal can’t be opened: " + errno_text(errno));
  if (::grantpt(pty->master) != 0 || ::unlockpt(pty->master) != 0)
    return fail("io", "A pseudo-terminal can’t be opened: " + errno_text(errno));
  char slave[128];
  if (int rc = ::ptsname_r(pty->master, slave, sizeof slave); rc != 0)
    return fail("io", "A pseudo-terminal can’t be opened: " + errno_text(rc));
  // Reads wait in poll and writes to a program that doesn't read wait there too, so a stuck
  // program never holds a thread in a system call that nothing can interrupt.
  int flags = ::fcntl(pty->master, F_GETFL);
  if (flags < 0 || ::fcntl(pty->master, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("io", "A pseudo-terminal can’t be opened: " + errno_text(errno));
  pty->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pty->wake_fd < 0) return fail("io", "A pseudo-terminal can’t be opened: " + errno_text(errno));
  TRY(pty->resize(spec.cols, spec.rows));

  SpawnGuards g;
  if (posix_spawn_file_actions_init(&g.actions) != 0) return fail("io", prog + " can’t be started.");
  g.has_actions = true;
  if (posix_spawnattr_init(&g.attr) != 0) return fail("io", prog + " can’t be started.");
  g.has_attr = true;
  // The child is a new session's leader before its file actions run, so opening the terminal
  // without O_NOCTTY makes it the controlling terminal. Only the child ever opens that side: its
  // end is what hangs the terminal up for our reader.
  int rc = posix_spawn_file_actions_addopen(&g.actions, 0, slave, O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&g.actions, 0, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&g.actions, 0, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&g.actions, 3);
  if (rc == 0 && spec.cwd) rc = posix_spawn_file_actions_addchdir_np(&g.actions, spec.cwd->c_str());
  if (rc != 0) return fail("io", prog + " can’t be started: " + errno_text(rc));
  spawn_attr_clean_signals(g.attr, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, prog.c_str(), &g.actions, &g.attr, argv.data(), envp.data());
  if (rc != 0) return fail("io", prog + " can’t be started: " + errno_text(rc));
  pty->child = pid;
  return pty;
}

Pty::~Pty() {
  if (child > 0 && !reaped.load()) {
    signal_session(SIGKILL);
    reap();
  }
  close_terminal();
}

PtyRead Pty::read(char* buf, std::size_t cap, std::size_t& got, int timeout_ms) {
  got = 0;
  // With no wait it is a look at what is already there: the descriptor doesn't block, so no
  // poll is needed.
  if (timeout_ms != 0) {
    pollfd pfds[2] = {{master, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(pfds, 2, timeout_ms);
    if (ready < 0) return errno == EINTR ? PtyRead::Again : PtyRead::End;
    if (pfds[1].revents) return PtyRead::End;
    if (ready == 0) return PtyRead::Again;
  }
  for (;;) {
    ssize_t n = ::read(master, buf, cap);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return PtyRead::Data;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return PtyRead::Again;
    return PtyRead::End;  // 0, or EIO once every holder of the terminal's other side has gone
  }
}

std::size_t Pty::available() const {
  int n = 0;
  if (master < 0 || ::ioctl(master, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

void Pty::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
}

Status Pty::write_all(std::string_view bytes, std::chrono::milliseconds stall) {
  if (master < 0) return fail("broken_pipe", errno_text(EPIPE));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  using Clock = std::chrono::steady_clock;
  const bool limited = stall != std::chrono::milliseconds::max();
  auto deadline = limited ? Clock::now() + stall : Clock::time_point::max();
  while (left > 0) {
    ssize_t n = ::write(master, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      if (limited) deadline = Clock::now() + stall;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (ended.load()) return fail("broken_pipe", errno_text(EPIPE));
      if (Clock::now() >= deadline) return fail("timeout", "the program took no input for a while");
      pollfd pfd{master, POLLOUT, 0};
      if (::poll(&pfd, 1, 100) < 0 && errno != EINTR) return fail("io", errno_text(errno));
      continue;
    }
    return fail("io", errno_text(n < 0 ? errno : EIO));
  }
  return {};
}

Result<std::size_t> Pty::write_some(std::string_view bytes) {
  if (master < 0) return fail("broken_pipe", errno_text(EPIPE));
  for (;;) {
    ssize_t n = ::write(master, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::size_t{0};
    return fail("io", errno_text(errno));
  }
}

Status Pty::resize(std::uint16_t cols, std::uint16_t rows) {
  if (master < 0) return fail("io", errno_text(EBADF));
  winsize ws{};
  ws.ws_col = std::max<std::uint16_t>(cols, 20);
  ws.ws_row = std::max<std::uint16_t>(rows, 2);
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return fail("io", errno_text(errno));
  return {};
}

Result<std::optional<PtyExit>> Pty::exit_status() {
  siginfo_t si{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(child), &si, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    return fail("io", errno_text(errno));
  }
  if (si.si_pid != child) return std::optional<PtyExit>();
  PtyExit e;
  if (si.si_code == CLD_EXITED)
    e.code = static_cast<std::uint32_t>(si.si_status);
  else
    e.signal = si.si_status;
  return std::optional<PtyExit>(e);
}

void Pty::mark_ended() { ended.store(true); }

void Pty::signal_session(int sig) {
  if (child <= 0 || reaped.load()) return;  // unreaped, the leader keeps its id from being reused
  ::killpg(child, sig);
  // Job-control shells put each job in a group of its own inside the session.
  each_in_session(child, [&](const ProcStat& st) {
    if (st.pid != child) ::kill(st.pid, sig);
  });
}

bool Pty::session_has_others() const {
  if (child <= 0) return false;
  bool any = false;
  each_in_session(child, [&](const ProcStat& st) {
    if (st.pid != child && st.state != 'Z' && st.state != 'X') any = true;
  });
  return any;
}

void Pty::close_terminal() {
  if (master >= 0) ::close(master);
  if (wake_fd >= 0) ::close(wake_fd);
  master = -1;
  wake_fd = -1;
}

void Pty::reap() {
  if (child <= 0 || reaped.exchange(true)) return;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace orvanta::platform
