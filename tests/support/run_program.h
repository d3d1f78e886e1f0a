// Runs a program to its end the way a shell would start it for a test: exact arguments, a fixed
// environment and folder, and what it writes on standard output and standard error collected.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testing {

struct ProgramRun {
  pid_t pid = -1;
  int exit_code = -1;  // -1 when it did not exit by itself (a signal, or never started)
  std::string out, err;
};

// Starts `program` with exactly `argv` (argument 0 included), `env` and `cwd`. Standard input is
// /dev/null, or with `input` a pipe that carries it and is then closed. Standard output is a pipe
// or, with `terminal`, a pseudo-terminal. A child still writing or holding its output open after
// 60 s is killed and the test fails.
inline ProgramRun run_program(const std::filesystem::path& program, std::vector<std::string> argv,
                              const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                              bool terminal = false, const std::optional<std::string>& input = std::nullopt) {
  ProgramRun r;
  int in_read = -1, in_write = -1;
  if (input) {
    int in_pipe[2];
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    in_read = in_pipe[0];
    in_write = in_pipe[1];
  } else {
    in_read = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  int err_pipe[2] = {-1, -1};
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  int out_read = -1, out_write = -1;
  if (terminal) {
    out_read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(out_read, 0);
    ::grantpt(out_read);
    ::unlockpt(out_read);
    out_write = ::open(::ptsname(out_read), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    int out_pipe[2] = {-1, -1};
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    out_read = out_pipe[0];
    out_write = out_pipe[1];
  }
  if (in_read < 0 || err_pipe[0] < 0 || out_read < 0 || out_write < 0) {
    for (int fd : {in_read, in_write, err_pipe[0], err_pipe[1], out_read, out_write})
      if (fd >= 0) ::close(fd);
    return r;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_read, 0);
  posix_spawn_file_actions_adddup2(&fa, out_write, 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> ev;
  for (const auto& [k, v] : env) ev.push_back(k + "=" + v);
  std::vector<char*> evp;
  for (auto& e : ev) evp.push_back(e.data());
  evp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, av.data(), evp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_read);
  ::close(out_write);
  ::close(err_pipe[1]);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  if (in_write >= 0) {
    if (rc == 0 && !input->empty()) (void)!::write(in_write, input->data(), input->size());
    ::close(in_write);
  }
  if (rc != 0) {
    ::close(out_read);
    ::close(err_pipe[0]);
    return r;
  }
  r.pid = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out_read, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // a pseudo-terminal ends with EIO
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (open_fds > 0) ::kill(pid, SIGKILL);  // hung: end the child we started
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(open_fds, 0) << "the program did not end";
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

}  // namespace orvanta::testing
