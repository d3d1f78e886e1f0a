// A loopback server of the test's own that stands where a session's server would: it records
// every request exactly as it arrived and answers each with the bytes the test scripted, then
// closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanta::testing {

class CannedPanel {
 public:
  // Answers the n-th request (from 0) given its raw bytes. An empty answer closes at once.
  using Script = std::function<std::string(std::size_t n, const std::string& request)>;

  explicit CannedPanel(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~CannedPanel() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t connections() const { return accepted_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The JSON bodies of the requests, in order.
  std::vector<nlohmann::json> bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : requests()) {
      auto sep = r.find("\r\n\r\n");
      out.push_back(nlohmann::json::parse(sep == std::string::npos ? "" : r.substr(sep + 4), nullptr, false));
    }
    return out;
  }

  // A whole HTTP answer with a JSON body, as the session's server writes it.
  static std::string json_answer(int status, const nlohmann::json& body) {
    std::string b = body.dump();
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  }
  static std::string ok(const nlohmann::json& data) { return json_answer(200, {{"ok", true}, {"data", data}}); }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      std::string req = read_request(c);
      std::size_t n;
      {
        std::lock_guard lock(mu_);
        n = requests_.size();
        requests_.push_back(req);
      }
      std::string answer = script_(n, req);
      // Written in two pieces, so a reader that stops at the first read is caught.
      std::size_t half = answer.size() / 2;
      ::send(c, answer.data(), half, MSG_NOSIGNAL);
      if (half < answer.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::send(c, answer.data() + half, answer.size() - half, MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  // The head, then as many body bytes as its Content-Length says (or none: a silent client
  // is given up after a second).
  static std::string read_request(int c) {
    std::string got;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (got.size() < want) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      auto sep = got.find("\r\n\r\n");
      if (sep != std::string::npos && want == std::string::npos) {
        auto at = got.find("Content-Length: ");
        std::size_t length =
            at == std::string::npos || at > sep ? 0 : std::strtoull(got.c_str() + at + 16, nullptr, 10);
        want = sep + 4 + length;
      }
    }
    return got;
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orvanta::testing
