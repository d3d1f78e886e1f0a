// Starts the real orvanta executable in browser mode with a data folder of its own and talks
// to it over HTTP, for the integration tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

class OrvantaProcess {
 public:
  // Starts `orvanta --browser` with XDG_DATA_HOME = data_home and waits for its page line.
  explicit OrvantaProcess(const std::filesystem::path& data_home, std::vector<std::string> extra = {})
      : OrvantaProcess(data_home, ORVANTA_EXE, with_browser(std::move(extra)), {}) {}

  // Starts `exe` with exactly `args`, the environment variables `env` set on top of the usual
  // ones (a display among them is the caller's business), and waits for its page line.
  OrvantaProcess(const std::filesystem::path& data_home, const std::filesystem::path& exe,
                 std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      unsetenv("ORVANTA_PANEL_URL");
      unsetenv("ORVANTA_AGENT_TOKEN");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      args.insert(args.begin(), exe.string());
      auto& all = args;
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    read_page_line(std::chrono::seconds(20));
  }

  ~OrvantaProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  bool ready() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& stdout_line() const { return line_; }

  // Sends SIGTERM and waits up to `limit`; the exit status, or nothing when it didn't end.
  std::optional<int> terminate(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return std::nullopt;
  }

  std::string stderr_text() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(err_fd_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }

 private:
  static std::vector<std::string> with_browser(std::vector<std::string> extra) {
    extra.insert(extra.begin(), "--browser");
    return extra;
  }

  void read_page_line(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string buf;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out_fd_, &c, 1) != 1) return;
      if (c != '\n') {
        buf.push_back(c);
        continue;
      }
      line_ = buf;
      const std::string head = "orvanta: page at http://127.0.0.1:";
      if (buf.rfind(head, 0) != 0) return;
      auto rest = buf.substr(head.size());
      port_ = std::atoi(rest.c_str());
      auto t = rest.find("/#token=");
      if (t != std::string::npos) token_ = rest.substr(t + 8);
      return;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool exited_ = false;
  int port_ = 0;
  std::string token_, line_;
};

// One command through the running process's /ipc, as the page calls it.
inline HttpAnswer ipc_call(const OrvantaProcess& app, const std::string& cmd, const nlohmann::json& args) {
  return http_raw(app.port(), "POST", "/ipc",
                  {"Host: 127.0.0.1:" + std::to_string(app.port()), "Authorization: Bearer " + app.token(),
                   "Content-Type: application/json"},
                  nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
}

// A command through /ipc that is expected to answer 200: its answer, or a discarded value when it
// isn't JSON.
inline nlohmann::json ipc_ok(const OrvantaProcess& app, const std::string& cmd, const nlohmann::json& args) {
  auto a = ipc_call(app, cmd, args);
  EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
  return nlohmann::json::parse(a.body, nullptr, false);
}

// A connection to orvanta's event stream at `port` with the subscription sent; -1 when it can't
// connect. Read it with read_event_blocks.
inline int events_subscribe(int port, const std::string& token) {
  int fd = connect_loopback(port);
  if (fd < 0) return -1;
  std::string sub =
      "GET /ipc/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  send(fd, sub.data(), sub.size(), MSG_NOSIGNAL);
  return fd;
}

// Reads the answer of an /ipc/events subscription on `fd` until the stream ends or `stopping` is
// set: skips the HTTP head and hands each event block (the text between blank lines) to `take`.
inline void read_event_blocks(int fd, const std::atomic<bool>& stopping,
                              const std::function<void(std::string_view)>& take) {
  std::string got;
  bool head = false;
  char buf[65536];
  while (!stopping) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (!head) {
      auto end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      got.erase(0, end + 4);
      head = true;
    }
    std::size_t at = 0;
    for (auto end = got.find("\n\n"); end != std::string::npos; end = got.find("\n\n", at)) {
      take(std::string_view(got).substr(at, end - at));
      at = end + 2;
    }
    got.erase(0, at);
  }
}

}  // namespace orvanta::testing
