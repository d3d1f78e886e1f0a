// orvanta in browser mode as a child of a benchmark: started with its own variables, its page
// line read for the port and token, stopped with SIGTERM; and /ipc calls on one keep-alive
// connection to it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_client.h"

namespace bench {

struct BrowserChild {
  pid_t pid = -1;
  int out = -1;
  int port = 0;
  std::string token;
};

// Each variable set to its value, or unset when it has none.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The orvanta under measure: ORVANTA_EXE from the environment (another build, e.g. an earlier
// one for a before-and-after), else the one built beside the bench.
inline const char* orvanta_exe(const char* built) {
  const char* given = std::getenv("ORVANTA_EXE");
  return given && *given ? given : built;
}

// Starts `exe --browser` with `env` applied and its standard error in `stderr_file`; `port` is 0
// when the page line didn't come.
inline BrowserChild browser_child_start(const char* exe, const std::filesystem::path& stderr_file,
                                        const EnvChanges& env) {
  int p[2];
  if (pipe(p) != 0) return {};
  BrowserChild c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    std::FILE* err = std::fopen(stderr_file.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    for (const auto& [name, value] : env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    execl(exe, exe, "--browser", nullptr);
    _exit(127);
  }
  close(p[1]);
  c.out = p[0];
  std::string line;
  char ch;
  while (read(c.out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  auto at = line.find("127.0.0.1:");
  auto tok = line.find("#token=");
  if (at == std::string::npos || tok == std::string::npos) return c;
  c.port = std::atoi(line.c_str() + at + 10);
  c.token = line.substr(tok + 7);
  return c;
}

inline void browser_child_stop(BrowserChild& c) {
  if (c.pid > 0) {
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
    c.pid = -1;
  }
  if (c.out >= 0) {
    close(c.out);
    c.out = -1;
  }
}

inline std::string bearer_header(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

// /ipc requests on one keep-alive connection; the body is the command's JSON text.
class IpcConnection {
 public:
  IpcConnection(int port, const std::string& token) : port_(port), auth_(bearer_header(token)) {
    fd_ = connect_loopback(port);
  }
  ~IpcConnection() {
    if (fd_ >= 0) close(fd_);
  }
  IpcConnection(const IpcConnection&) = delete;
  IpcConnection& operator=(const IpcConnection&) = delete;

  std::string request(const std::string& call_json) const { return post_request(port_, "/ipc", call_json, auth_); }
  // A connection left idle past the server's idle limit (during a long measurement) is closed
  // by it; the request then goes again on a new one.
  Answer send(const std::string& request_text) const {
    Answer a = exchange(fd_, request_text);
    if (a.status == 0 && (a.failure == "closed before any answer" || a.failure.starts_with("send: "))) {
      if (fd_ >= 0) close(fd_);
      fd_ = connect_loopback(port_);
      a = exchange(fd_, request_text);
    }
    return a;
  }

 private:
  int port_;
  std::string auth_;
  mutable int fd_ = -1;
};

}  // namespace bench
