#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>

namespace orvanta::net {
namespace http = boost::beast::http;

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

std::string_view status_reason(unsigned status) {
  auto r = http::obsolete_reason(static_cast<http::status>(status));
  return {r.data(), r.size()};
}

namespace {

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string head_text(const Response& res, bool keep_alive, bool with_length, std::size_t length) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(status_reason(res.status)) + "\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(length) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

class FdWriter : public StreamWriter {
 public:
  explicit FdWriter(int fd) : fd(fd) {}
  bool write(std::string_view data) override {
    if (gone) return false;
    if (!send_all(fd, data)) gone = true;
    return !gone;
  }
  bool closed() const override {
    if (gone) return true;
    // A peer that has closed shows as readable with nothing to read.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      if (p.revents & (POLLHUP | POLLERR)) return true;
      char c;
      ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) return true;
    }
    return false;
  }

 private:
  int fd;
  bool gone = false;
};

enum class ReadOutcome { Ok, Closed, Malformed, TooLarge };

// Reads one request from the connection; `buf` keeps bytes that belong to the next one.
// `keep_alive` tells whether the client wants the connection kept (HTTP/1.1 unless it says
// "close", HTTP/1.0 only when it asks for keep-alive; tokens compared without case).
// The numeric address of the connected client, or "" when the system can't say.
std::string peer_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (addr.ss_family == AF_INET)
    raw = &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr;
  else if (addr.ss_family == AF_INET6)
    raw = &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
  if (!raw || !::inet_ntop(addr.ss_family, raw, text, sizeof text)) return {};
  return text;
}

ReadOutcome read_request(int fd, std::string& buf, std::size_t max_body, Request& out, bool* keep_alive = nullptr) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(max_body);
  parser.header_limit(32 * 1024);
  parser.eager(true);
  bool got_any = !buf.empty();
  bool sent_continue = false;
  for (;;) {
    if (!buf.empty()) {
      boost::beast::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(buf.data(), buf.size()), ec);
      buf.erase(0, used);
      if (ec == http::error::need_more) {
        ec = {};
      } else if (ec == http::error::body_limit) {
        // The head is complete; keep it for the caller's answer.
        auto& head = parser.get();
        out.method = std::string(head.method_string());
        out.target = std::string(head.target());
        out.headers.clear();
        for (const auto& f : head) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        out.body.clear();
        return ReadOutcome::TooLarge;
      } else if (ec) {
        return ReadOutcome::Malformed;
      }
      if (parser.is_done()) break;
      if (parser.is_header_done() && !sent_continue) {
        // A client that waits for leave to send its body (curl does for large ones) gets it at once.
        sent_continue = true;
        auto expect = parser.get()[http::field::expect];
        if (expect.size() == 12 && boost::beast::iequals(expect, "100-continue"))
          send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      if (used > 0 && !buf.empty()) continue;
    }
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!got_any) return ReadOutcome::Closed;
      return ReadOutcome::Malformed;
    }
    got_any = true;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  auto& msg = parser.get();
  out.method = std::string(msg.method_string());
  out.target = std::string(msg.target());
  out.headers.clear();
  for (const auto& f : msg) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(msg.body());
  if (keep_alive) *keep_alive = msg.keep_alive();
  return ReadOutcome::Ok;
}

bool write_response(int fd, const Response& res, bool keep_alive) {
  if (res.stream) {
    if (!send_all(fd, head_text(res, false, false, 0))) return false;
    FdWriter w(fd);
    res.stream(w);
    return false;  // a stream always ends the connection
  }
  std::string text = head_text(res, keep_alive, true, res.body.size());
  if (!res.head_only) text += res.body;
  return send_all(fd, text) && keep_alive;
}

// After answering a request whose body was left unread: stops sending and reads what the client
// still sends for a short while, so that closing doesn't reset the connection before the client
// has read the answer.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t drained = 0;
  char sink[16384];
  while (drained < (64u << 20) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void set_timeout(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

PendingRequest::PendingRequest(PendingRequest&& o) noexcept : req(std::move(o.req)), fd(o.fd) { o.fd = -1; }

PendingRequest::~PendingRequest() {
  if (fd >= 0) ::close(fd);
}

bool PendingRequest::respond(const Response& res) {
  if (fd < 0) return false;
  bool no_body = res.head_only || req.method == "HEAD";
  bool ok = res.stream ? (write_response(fd, res, false), true)
                       : send_all(fd, head_text(res, false, true, res.body.size()) + (no_body ? std::string() : res.body));
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  fd = -1;
  return ok;
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                                         ServerOptions options) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return std::unexpected("invalid address " + host);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(sys_error("socket"));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    auto e = sys_error("bind");
    ::close(fd);
    return std::unexpected(e);
  }
  if (::listen(fd, 128) != 0) {
    auto e = sys_error("listen");
    ::close(fd);
    return std::unexpected(e);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    auto e = sys_error("getsockname");
    ::close(fd);
    return std::unexpected(e);
  }
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->listen_fd = fd;
  s->bound_port = ntohs(addr.sin_port);
  s->bound_host = host;
  s->options = options;
  return s;
}

std::expected<std::unique_ptr<HttpServer>, std::string> loopback_bind(ServerOptions options) {
  return HttpServer::bind("127.0.0.1", 0, options);
}

HttpServer::~HttpServer() {
  for (auto& [fd, since] : idle) ::close(fd);
  idle.clear();
  stop();
  if (listen_fd >= 0) ::close(listen_fd);
}

std::expected<std::optional<PendingRequest>, std::string> HttpServer::next(std::chrono::milliseconds wait) {
  // Connections that are open but haven't sent anything yet (a browser's spare connection) wait
  // beside the listener, so they never hold up a request that arrives on another connection.
  auto now = std::chrono::steady_clock::now();
  for (auto it = idle.begin(); it != idle.end();) {
    if (now - it->second > std::chrono::seconds(10)) {
      ::close(it->first);
      it = idle.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<pollfd> fds;
  fds.push_back(pollfd{listen_fd, POLLIN, 0});
  for (auto& [fd, since] : idle) fds.push_back(pollfd{fd, POLLIN, 0});
  int r = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  if (r < 0) {
    if (errno == EINTR) return std::optional<PendingRequest>();
    return std::unexpected(sys_error("poll"));
  }
  if (r == 0) return std::optional<PendingRequest>();
  if (fds[0].revents & (POLLERR | POLLNVAL)) return std::unexpected(std::string("listener failed"));
  if (fds[0].revents & POLLIN) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return std::unexpected(sys_error("accept"));
    } else {
      set_timeout(fd, std::chrono::milliseconds(5000));
      idle.emplace_back(fd, std::chrono::steady_clock::now());
    }
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    int fd = fds[i].fd;
    std::erase_if(idle, [fd](const auto& e) { return e.first == fd; });
    std::string buf;
    PendingRequest pending;
    pending.fd = fd;
    pending.req.peer = peer_address(fd);
    switch (read_request(fd, buf, options.max_body, pending.req)) {
      case ReadOutcome::Ok: return std::optional<PendingRequest>(std::move(pending));
      case ReadOutcome::TooLarge: pending.respond(Response::empty(413)); break;
      case ReadOutcome::Malformed: pending.respond(Response::empty(400)); break;
      case ReadOutcome::Closed: break;
    }
  }
  return std::optional<PendingRequest>();
}

void HttpServer::serve(Handler h) {
  handler = std::move(h);
  acceptor = std::thread([this] { accept_loop(); });
}

void HttpServer::accept_loop() {
  while (!stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu);
    // Join connection threads that have ended, so the table stays small.
    for (auto& t : finished)
      if (t.joinable()) t.join();
    finished.clear();
    if (stopping) {
      ::close(fd);
      break;
    }
    connections.emplace_back(fd, std::thread([this, fd] { connection(fd); }));
  }
}

void HttpServer::connection(int fd) {
  set_timeout(fd, options.read_timeout);
  const std::string peer = peer_address(fd);
  std::string buf;
  for (;;) {
    Request req;
    req.peer = peer;
    bool keep_alive = false;
    auto outcome = read_request(fd, buf, options.max_body, req, &keep_alive);
    if (outcome == ReadOutcome::Closed) break;
    if (outcome == ReadOutcome::TooLarge) {
      Response res = Response::empty(413);
      if (options.too_large) {
        try {
          res = options.too_large(req);
        } catch (...) {
          res = Response::empty(413);
        }
      }
      if (req.method == "HEAD") res.head_only = true;
      write_response(fd, res, false);
      linger_close(fd);
      break;
    }
    if (outcome == ReadOutcome::Malformed) {
      write_response(fd, Response::empty(400), false);
      break;
    }
    Response res;
    try {
      res = handler(req);
    } catch (...) {
      res = Response::empty(500);
    }
    if (req.method == "HEAD") res.head_only = true;
    if (!write_response(fd, res, keep_alive && !stopping)) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mu);
  for (auto it = connections.begin(); it != connections.end(); ++it)
    if (it->first == fd) {
      finished.push_back(std::move(it->second));
      connections.erase(it);
      break;
    }
  ::close(fd);
}

void HttpServer::stop() {
  if (stopping.exchange(true)) {
    if (acceptor.joinable()) acceptor.join();
    return;
  }
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mu);
    for (auto& [fd, t] : connections) ::shutdown(fd, SHUT_RDWR);
  }
  // Connection threads remove themselves; wait until they all have.
  for (;;) {
    {
      std::lock_guard lock(mu);
      for (auto& t : finished) joining.push_back(std::move(t));
      finished.clear();
      if (connections.empty()) break;
      for (auto& [fd, t] : connections) ::shutdown(fd, SHUT_RDWR);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& t : joining)
    if (t.joinable()) t.join();
  if (listen_fd >= 0) {
    ::close(listen_fd);
    listen_fd = -1;
  }
}

}  // namespace orvanta::net
