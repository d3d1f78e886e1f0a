// One small HTTP/1.1 server for loopback endpoints (the browser bridge, each session's server,
// the sign-in receiver, the backend service), on Boost.Beast and Boost.Asio. One I/O thread does
// every socket read and write with a deadline on each; handlers run on a bounded set of threads.
// Either poll it for one request at a time (`next`) or let it serve every connection (`serve`).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanta {
class ThreadPool;
}

namespace orvanta::net {

// Takes a request's body piece by piece as it arrives, in place of `Request::body`, so that a
// large body goes straight to where it is kept. Called on the I/O thread: each piece must be
// quick (a write to a file, a digest update). A sink that fails remembers it and drops the rest;
// the handler finds that out from the sink.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void write(std::string_view piece) = 0;
};

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;  // the client's address ("127.0.0.1", "::1"), empty when unknown
  // Where the body went instead of `body`, when the server's `body_sink` gave one.
  std::shared_ptr<BodySink> body_sink;

  // The first header of this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// Writes pieces of a streaming answer; false once the client has gone.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view data) = 0;
  // Sends from any thread what the socket takes at once, taken off the front of `data`; only
  // while none of the stream's own writes is under way. False once the client has gone.
  virtual bool write_now(std::string& data) = 0;
  // True once the client has gone or the server is stopping.
  virtual bool closed() const = 0;
};

class WebSocket;

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the headers go out and this writes the body until it returns. Without a
  // Content-Length header of the handler's the connection then closes; with one, it stays open
  // for the next request when exactly that many bytes were written.
  std::function<void(StreamWriter&)> stream;
  bool head_only = false;  // HEAD: headers (with the body's length) but no body
  // When set, the request is taken over as a WebSocket (status, headers and body unused); a
  // request that isn't a WebSocket upgrade is answered 426 and the socket closed.
  std::shared_ptr<WebSocket> websocket = nullptr;

  static Response empty(unsigned status) { return Response{status, {}, {}, {}, false}; }
};

using Handler = std::function<Response(const Request&)>;

// What a request tried on the I/O thread came to: answered there, or begun there with the rest
// of the work for a handler thread, or (both empty) left to the handler as any other request.
struct InlineOutcome {
  std::optional<Response> answer;
  std::function<Response()> rest;
};

struct ServerOptions {
  std::size_t max_body = 1 << 20;  // larger bodies are answered 413
  // Longest time to receive a request's body once its head is in.
  std::chrono::milliseconds read_timeout{30000};
  // A body limit of its own for a request, given its method and target (before the headers are
  // read); nothing: `max_body`. Lets a few endpoints take large bodies while the rest keep a small cap.
  std::function<std::optional<std::size_t>(std::string_view method, std::string_view target)> body_limit;
  // Given a request's head, where its body goes instead of `Request::body` (null: into `body`).
  // Runs on the I/O thread, so it must be quick.
  std::function<std::shared_ptr<BodySink>(const Request& head)> body_sink;
  // Answers a request whose body is over its limit, given its head (no body); unset: a bare 413.
  // Lets an endpoint refuse on its own terms (host, token) before it speaks of the size.
  std::function<Response(const Request&)> too_large;
  // Answers a request whose head was read but whose body could not be (broken chunked
  // encoding, the client stopped sending), given its head; unset: 400 with a short text.
  std::function<Response(const Request&)> unreadable;

  // Open connections at once; past it a new connection is answered 503 with Retry-After and closed.
  std::size_t max_connections = 128;
  // Threads that run handlers (never more), and requests that may wait for one; past the
  // queue a request is answered 503 with Retry-After.
  std::size_t handler_threads = 16;
  std::size_t max_queued = 256;
  // Where handlers run instead of the server's own threads: takes the job or answers false
  // (full, shutting down), in which case the request is answered 503.
  std::function<bool(std::function<void()>)> run_handler;
  // Tried on the I/O thread with each whole request before it is handed to a handler thread: a
  // short request it answers is read, run and answered on that one thread, without a hand-over
  // to a handler thread and back. It holds up every other connection while it runs, so it takes
  // only work of microseconds; anything longer it leaves to the handler or hands on as `rest`.
  // Not used by `next`.
  std::function<InlineOutcome(const Request&)> answer_inline;

  // A connection with no request begun is closed after this long.
  std::chrono::milliseconds idle_timeout{30000};
  // The whole head of a request must arrive within this (a client sending a byte a second is cut off).
  std::chrono::milliseconds head_timeout{10000};
  // Longest time one write of an answer may take.
  std::chrono::milliseconds write_timeout{30000};
  // How long `stop` lets requests in progress finish before it closes what is left.
  std::chrono::milliseconds stop_timeout{5000};
};

// The largest request head (request line and headers); larger heads are answered 431.
inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;

class HttpServer;
struct ServerCore;
struct Connection;
struct WsConnection;

// A WebSocket connection an answer takes its request over to. Messages sent from any thread go
// out in the order sent, one write at a time, each as soon as the previous one is out; messages
// sent before the handshake has finished wait for it. It keeps its place among the server's
// connections until it closes.
class WebSocket {
 public:
  struct Options {
    // A larger incoming message closes the socket with 1009.
    std::size_t max_message = 1 << 20;
    // Outgoing bytes not yet written; past it the socket is closed with 1008 (a reader this far
    // behind is dropped rather than buffered) and a line is logged. Messages sent as `Exempt`
    // don't count.
    std::size_t max_queued = 32 << 20;
    // What the log line names the socket by.
    std::string name = "a WebSocket";
  };
  // Each incoming message, in order, on the server's I/O thread: hand anything slow elsewhere.
  using MessageFn = std::function<void(const std::shared_ptr<WebSocket>&, std::string message, bool binary)>;
  // Once, when the socket has closed or the upgrade did not happen; on the I/O thread, or on the
  // thread that drops the last reference when the server never took it over.
  using CloseFn = std::function<void()>;

  static std::shared_ptr<WebSocket> create(Options options, MessageFn on_message, CloseFn on_close);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // How a message stands to `max_queued`: a `Counted` one past it closes the socket; an `Exempt`
  // one (an answer to one request, whose size its maker has already capped) is queued whatever
  // the backlog, so that one large answer doesn't drop a reader that keeps up.
  enum class Limit { Counted, Exempt };
  // Queues a message; false once the socket is closed or closing (the message is dropped). When
  // nothing is being written it usually starts out from the calling thread, before this returns.
  bool send_text(std::string message, Limit limit = Limit::Counted) { return send(std::move(message), false, limit); }
  bool send_binary(std::string message, Limit limit = Limit::Counted) { return send(std::move(message), true, limit); }
  // Starts the closing handshake with this code; the socket is cut if the peer doesn't answer.
  void close(std::uint16_t code);
  // True once the socket is closed or closing.
  bool closed() const;
  // Outgoing bytes of counted messages queued and not yet written.
  std::size_t queued_bytes() const;

 private:
  friend struct WsConnection;
  friend struct Connection;
  struct Out {
    std::string data;
    bool binary = false;
    bool counted = true;
  };
  WebSocket() = default;
  bool send(std::string message, bool binary, Limit limit);
  void closed_now();

  Options options;
  MessageFn on_message;
  CloseFn on_close;
  mutable std::mutex mu;  // guards what follows
  std::deque<Out> queue;
  std::size_t queued = 0;                   // bytes of counted messages queued or being written
  bool writing = false;                     // a write is in flight or posted
  bool open = false;                        // the handshake is done
  bool closing = false;                     // no more messages are taken
  bool finished = false;                    // on_close has run
  std::optional<std::uint16_t> close_code;  // the close asked for before the handshake was done
  std::shared_ptr<ServerCore> core;
  std::weak_ptr<WsConnection> conn;
};

// A request taken with `next`, answered once with `respond`.
class PendingRequest {
 public:
  PendingRequest(PendingRequest&&) noexcept;
  PendingRequest& operator=(PendingRequest&&) noexcept;
  ~PendingRequest();
  const Request& request() const { return req; }
  // Sends the answer and closes the connection; false when it could not be delivered.
  bool respond(const Response& res);

 private:
  friend class HttpServer;
  PendingRequest() = default;
  Request req;
  std::shared_ptr<Connection> conn;
};

class HttpServer {
 public:
  // Binds to host:port (port 0: the system picks one).
  static Result<std::unique_ptr<HttpServer>> bind(const std::string& host, std::uint16_t port,
                                                  ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return bound_port; }
  const std::string& host() const { return bound_host; }

  // Waits up to `wait` for the next request. Empty when none came; an error when the listener
  // failed. Malformed requests are answered here and not returned.
  Result<std::optional<PendingRequest>> next(std::chrono::milliseconds wait);

  // Serves every connection until `stop`.
  void serve(Handler handler);
  // Stops accepting, lets requests already read or in progress be answered (up to
  // `stop_timeout`), then closes every connection and joins the I/O thread. Handler threads
  // still busy past the deadline are joined when the server is destroyed.
  void stop();

 private:
  HttpServer() = default;
  void start();

  std::uint16_t bound_port = 0;
  std::string bound_host;
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<ThreadPool> pool;
};

// The small server of a loopback endpoint: 127.0.0.1, a port the system picks.
Result<std::unique_ptr<HttpServer>> loopback_bind(ServerOptions options = {});

// The reason phrase of a status ("OK", "Not Found", ...).
std::string_view status_reason(unsigned status);

}  // namespace orvanta::net
