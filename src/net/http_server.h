// One small blocking HTTP/1.1 server for loopback endpoints (the browser bridge, each session's
// server, the sign-in receiver). Either poll it for one request at a time (`next`) or let it
// serve every connection on threads of its own (`serve`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvanta::net {

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;  // the client's address ("127.0.0.1", "::1"), empty when unknown

  // The first header of this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// Writes pieces of a streaming answer; false once the client has gone.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view data) = 0;
  virtual bool closed() const = 0;
};

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the headers go out without a length and this writes the body until it returns
  // (the connection then closes); used for event streams.
  std::function<void(StreamWriter&)> stream;
  bool head_only = false;  // HEAD: headers (with the body's length) but no body

  static Response empty(unsigned status) { return Response{status, {}, {}, {}, false}; }
};

using Handler = std::function<Response(const Request&)>;

struct ServerOptions {
  std::size_t max_body = 1 << 20;          // larger bodies are answered 413
  std::chrono::milliseconds read_timeout{30000};
  // Answers a request whose body is over `max_body`, given its head (no body); unset: a bare 413.
  // Lets an endpoint refuse on its own terms (host, token) before it speaks of the size.
  std::function<Response(const Request&)> too_large;
};

class HttpServer;

// A request taken with `next`, answered once with `respond`.
class PendingRequest {
 public:
  PendingRequest(PendingRequest&&) noexcept;
  ~PendingRequest();
  const Request& request() const { return req; }
  // Sends the answer and closes the connection; false when it could not be delivered.
  bool respond(const Response& res);

 private:
  friend class HttpServer;
  PendingRequest() = default;
  Request req;
  int fd = -1;
};

class HttpServer {
 public:
  // Binds to host:port (port 0: the system picks one).
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const std::string& host,
                                                                      std::uint16_t port,
                                                                      ServerOptions options = {});
  ~HttpServer();

  std::uint16_t port() const { return bound_port; }
  const std::string& host() const { return bound_host; }

  // Waits up to `wait` for the next request. Empty when none came; an error when the listener
  // failed. Malformed requests are answered 400 here and not returned.
  std::expected<std::optional<PendingRequest>, std::string> next(std::chrono::milliseconds wait);

  // Serves every connection on its own thread until `stop`.
  void serve(Handler handler);
  // Closes the listener and every open connection, and joins the server's threads.
  void stop();

 private:
  HttpServer() = default;
  void accept_loop();
  void connection(int fd);

  int listen_fd = -1;
  std::uint16_t bound_port = 0;
  std::string bound_host;
  ServerOptions options;
  Handler handler;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mu;  // guards the connection table
  std::vector<std::pair<int, std::thread>> connections;
  std::vector<std::thread> finished;
  // Accepted by `next` but nothing read yet, with the time of acceptance.
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> idle;
};

// The small server of a loopback endpoint: 127.0.0.1, a port the system picks.
std::expected<std::unique_ptr<HttpServer>, std::string> loopback_bind(ServerOptions options = {});

// The reason phrase of a status ("OK", "Not Found", ...).
std::string_view status_reason(unsigned status);

}  // namespace orvanta::net
