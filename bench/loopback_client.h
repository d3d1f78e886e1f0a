// A small blocking HTTP/1.1 client over one keep-alive loopback socket, for the benchmarks: the
// same client measures orvanta's endpoints and the bare servers they are compared with.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 at a port the system picks, told in `port`; -1 when it can't
// be made.
inline int listen_loopback(int backlog, int& port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listener);
    return -1;
  }
  port = ntohs(a.sin_port);
  return listener;
}

// A connected socket with Nagle off, or -1.
inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct Answer {
  int status = 0;       // 0: no whole answer came (see `failure`)
  bool closes = false;  // the server said Connection: close
  std::string failure;  // what went wrong when status is 0
  std::string body;
};

inline bool head_has(std::string_view head, std::string_view name, std::string_view value) {
  // Header names and these values compared without regard to ASCII case.
  auto lower = [](std::string_view s) {
    std::string o(s);
    for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
  };
  std::string h = lower(head);
  auto at = h.find("\r\n" + lower(name) + ":");
  if (at == std::string::npos) return false;
  auto end = h.find("\r\n", at + 2);
  return h.substr(at, end - at).find(lower(value)) != std::string::npos;
}

// Sends `request` whole and reads one answer (Content-Length framed).
inline Answer exchange(int fd, const std::string& request) {
  Answer a;
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      a.failure = std::string("send: ") + std::strerror(errno);
      return a;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  char buf[16384];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      a.failure = std::string("recv: ") + std::strerror(errno);
      return a;
    }
    if (n == 0) {
      a.failure = got.empty() ? "closed before any answer" : "closed inside an answer";
      return a;
    }
    got.append(buf, static_cast<std::size_t>(n));
    auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::string_view head(got.data(), end + 2);
    std::size_t len = 0;
    std::string lower_head(head);
    for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto cl = lower_head.find("\r\ncontent-length:"); cl != std::string::npos)
      len = std::strtoul(lower_head.c_str() + cl + 17, nullptr, 10);
    if (got.size() < end + 4 + len) continue;
    if (got.size() > end + 4 + len) {
      a.failure = "bytes past the answer";
      return a;
    }
    if (got.compare(0, 9, "HTTP/1.1 ") != 0) {
      a.failure = "not an HTTP/1.1 answer: " + got.substr(0, 40);
      return a;
    }
    a.status = std::atoi(got.c_str() + 9);
    a.closes = head_has(head, "Connection", "close");
    a.body = got.substr(end + 4);
    return a;
  }
}

inline std::string post_request(int port, std::string_view target, std::string_view body,
                                std::string_view extra_headers = {}) {
  std::string r = "POST ";
  r.append(target);
  r += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  r.append(extra_headers);
  r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r.append(body);
  return r;
}

// Quantile of microsecond samples (sorts them).
inline double quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Runs `measured` and `reference` `rounds` times each, alternating (order swapped every round);
// microseconds of each. A call answering false marks the run failed and ends it.
inline void alternate(int rounds, const std::function<bool()>& measured, const std::function<bool()>& reference,
                      std::vector<double>& m, std::vector<double>& r, bool& failed) {
  for (int i = 0; i < rounds && !failed; ++i) {
    for (int k = 0; k < 2; ++k) {
      bool first = (i % 2 == 0) == (k == 0);
      auto t0 = Clock::now();
      bool ok = first ? measured() : reference();
      auto t = micros(Clock::now() - t0);
      if (!ok) failed = true;
      (first ? m : r).push_back(t);
    }
  }
}

inline std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "unknown";
  char line[128] = {};
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  std::string s(line);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace bench
