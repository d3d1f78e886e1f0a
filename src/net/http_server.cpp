#include "net/http_server.h"

#include "base/thread_pool.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace orvanta::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

std::string_view status_reason(unsigned status) {
  auto r = http::obsolete_reason(static_cast<http::status>(status));
  return {r.data(), r.size()};
}

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  ServerOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  // Plain: the server's one I/O thread, started once and joined when the server stops.
  std::thread io_thread;
  Handler handler;
  bool next_mode = false;
  std::atomic<bool> stopping{false};

  std::mutex mu;  // guards what follows
  std::condition_variable cv;
  std::size_t open = 0;                           // connections that count against the cap
  std::size_t closing = 0;                        // refused connections being closed
  std::size_t running = 0;                        // handlers in progress
  bool finished = false;                          // nothing may be posted to the I/O thread any more
  std::deque<std::shared_ptr<Connection>> ready;  // next mode: requests waiting for `next`
  std::optional<std::string> listen_error;

  // I/O thread only.
  std::unordered_map<Connection*, std::weak_ptr<Connection>> conns;
  std::unordered_map<WsConnection*, std::weak_ptr<WsConnection>> sockets;

  // Runs `fn` on the I/O thread unless the server has finished; false then.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (finished) return false;
    asio::post(io, std::move(fn));
    return true;
  }
};

namespace {

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Response text_answer(unsigned status, std::string text) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  r.body = std::move(text) + "\n";
  return r;
}

Response busy_answer(std::string text) {
  Response r = text_answer(503, std::move(text));
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// The head of an answer as Beast writes it; `length` goes out as Content-Length when set.
http::response<http::string_body> beast_message(const Response& res, bool keep_alive,
                                                std::optional<std::size_t> length) {
  http::response<http::string_body> m;
  m.version(11);
  m.result(res.status);
  m.reason(status_reason(res.status));
  for (const auto& [k, v] : res.headers) m.insert(k, v);
  if (length) m.content_length(*length);
  m.set(http::field::connection, keep_alive ? "keep-alive" : "close");
  return m;
}

// The head of an answer as Beast writes it (status line, the handler's headers in order,
// Content-Length, Connection), made here in one piece when the handler's headers are plain:
// each name once, none of those the server sets or that change how the body is framed, no
// spaces around a value. None otherwise, and Beast makes it.
std::optional<std::string> plain_head(const Response& res, bool keep_alive, std::size_t length) {
  if (res.status > 999) return std::nullopt;
  constexpr std::size_t kFieldMax = 60000;  // Beast's fields hold up to 64 KiB each
  std::size_t size = 64;
  for (std::size_t i = 0; i < res.headers.size(); ++i) {
    const auto& [k, v] = res.headers[i];
    if (k.size() > kFieldMax || v.size() > kFieldMax) return std::nullopt;
    if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Connection") ||
        beast::iequals(k, "Transfer-Encoding"))
      return std::nullopt;
    if (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t'))
      return std::nullopt;
    for (std::size_t j = 0; j < i; ++j)
      if (beast::iequals(res.headers[j].first, k)) return std::nullopt;
    size += k.size() + v.size() + 4;
  }
  auto reason = status_reason(res.status);
  char code[3] = {static_cast<char>('0' + res.status / 100), static_cast<char>('0' + res.status / 10 % 10),
                  static_cast<char>('0' + res.status % 10)};
  auto length_text = std::to_string(length);
  std::string head;
  head.reserve(size + reason.size() + length_text.size() + 40);
  head.append("HTTP/1.1 ").append(code, 3).append(" ").append(reason).append("\r\n");
  for (const auto& [k, v] : res.headers) head.append(k).append(": ").append(v).append("\r\n");
  head.append("Content-Length: ").append(length_text).append("\r\n");
  head.append(keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
  return head;
}

std::optional<std::size_t> declared_length(const Response& res) {
  for (const auto& [k, v] : res.headers)
    if (beast::iequals(k, "Content-Length")) {
      try {
        return static_cast<std::size_t>(std::stoull(v));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  return std::nullopt;
}

}  // namespace

// Reads a request straight into a connection's Request as Beast parses and checks it, with no
// copy of the head kept beside it; the strings of the request before it are written over, so a
// kept-alive connection reuses their room.
class RequestReader : public http::basic_parser<true> {
 public:
  RequestReader(Request& req, const ServerOptions& options) : req(req), options(options) {}
  // The head is in: fields past the ones this request sent are let go.
  void take_head() { req.headers.resize(fields); }
  // After a whole request was parsed on trial: a body sink takes the body read so far.
  void sink_body() {
    if (!options.body_sink) return;
    take_head();
    req.body_sink = options.body_sink(req);
    if (!req.body_sink) return;
    req.body_sink->write(req.body);
    req.body.clear();
  }
  std::size_t fields = 0;
  // Parsing a request that may not have fully arrived: no sink is made for it yet, since the
  // parse may be given up and the request read again.
  bool trial = false;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int,
                       beast::error_code&) override {
    req.method.assign(method.data(), method.size());
    req.target.assign(target.data(), target.size());
    req.body.clear();
    req.body_sink.reset();
    fields = 0;
    if (options.body_limit)
      if (auto limit = options.body_limit(std::string_view(method.data(), method.size()),
                                          std::string_view(target.data(), target.size())))
        body_limit(*limit);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = http::error::bad_version; }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    if (fields < req.headers.size()) {
      req.headers[fields].first.assign(name.data(), name.size());
      req.headers[fields].second.assign(value.data(), value.size());
    } else {
      req.headers.emplace_back(std::string(name), std::string(value));
    }
    ++fields;
  }
  void on_header_impl(beast::error_code&) override {
    if (trial || !options.body_sink) return;
    take_head();
    req.body_sink = options.body_sink(req);
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code& ec) override {
    // As Beast's string body: the declared length (already within the body limit) at once.
    if (!length || req.body_sink) return;
    // A trial reads only what has arrived; a large body is read for real, into its sink.
    if (trial) return;
    if (*length > req.body.max_size()) {
      ec = http::error::buffer_overflow;
      return;
    }
    req.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    take(body);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    take(body);
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  void take(beast::string_view piece) {
    if (req.body_sink)
      req.body_sink->write(std::string_view(piece.data(), piece.size()));
    else
      req.body.append(piece.data(), piece.size());
  }

  Request& req;
  const ServerOptions& options;
};

// One accepted connection; every socket operation runs on the I/O thread.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<ServerCore> core, tcp::socket socket)
      : core(std::move(core)), stream(std::move(socket)), timer(stream.get_executor()) {}

  std::shared_ptr<ServerCore> core;
  beast::tcp_stream stream;
  // Holds what was read and not yet parsed: a head at most, and pieces of a body on their way.
  beast::flat_buffer buffer{kMaxHeadBytes + 65536};
  std::optional<RequestReader> parser;
  Request req;
  std::string peer;
  bool keep_alive = false;
  bool counted = false;
  bool waiting_idle = false;  // waiting for a new request to begin
  bool handling = false;      // a handler has the request and hasn't answered yet
  bool watching = false;      // a wait for the client's hang-up is on
  bool done = false;
  std::atomic<bool> gone{false};  // the client went away or the connection closed
  // Held by a stream's thread while it writes to the socket itself, and by the I/O thread while it
  // closes the socket, so a write never reaches a descriptor that closed and was given out again.
  std::mutex direct_mu;
  // The deadline of the read or write in progress (max: none). One timer watches it, set again
  // only when a deadline comes sooner than the time it waits for: a request and its answer on a
  // kept-alive connection push the deadline on without touching the timer (no timer queue work,
  // no system call), and the timer, when it fires early, waits on for the deadline as it stands.
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point armed = Clock::time_point::max();  // when the timer fires; max: not waiting
  unsigned timer_turn = 0;                             // tells a wait set again from the current one

  void expire_in(Clock::duration d) {
    deadline = Clock::now() + d;
    if (deadline < armed) arm();
  }
  // The read or write the deadline was for has ended.
  void settle() { deadline = Clock::time_point::max(); }

  void arm() {
    armed = deadline;
    timer.expires_at(armed);
    timer.async_wait([self = shared_from_this(), turn = ++timer_turn](beast::error_code ec) {
      if (turn != self->timer_turn) return;
      self->armed = Clock::time_point::max();
      if (ec || self->done || self->deadline == Clock::time_point::max()) return;
      if (Clock::now() < self->deadline) return self->arm();
      // Too long: closing the socket ends the read or write with an error, whose handler closes
      // the connection as for any failed read or write.
      self->settle();
      beast::error_code e;
      self->stream.socket().close(e);
    });
  }

  void start() {
    beast::error_code ec;
    stream.socket().set_option(tcp::no_delay(true), ec);
    auto ep = stream.socket().remote_endpoint(ec);
    if (!ec) peer = ep.address().to_string();
    next_request();
  }

  // Waits for the first byte of the next request (or uses what was already sent). Just after an
  // answer, with nothing sent behind its request, the client has yet to read the answer before it
  // sends again: a read would find nothing, so the socket is only waited on.
  void next_request(bool answered = false) {
    if (buffer.size() > 0) return read_head();
    if (core->stopping) {
      // While stopping, only a request already sent is still read.
      beast::error_code e;
      if (stream.socket().available(e) == 0 || e) return close_now();
    }
    if (answered) return wait_for_request();
    // A request may be there already (a new connection's, one sent behind the last): read now,
    // and wait only when nothing is.
    switch (receive()) {
      case Received::Some:
        // Taken on the next turn, so that a client that keeps sending doesn't hold this thread.
        asio::post(stream.get_executor(), [self = shared_from_this()] { self->read_head(); });
        return;
      case Received::Nothing:
        return wait_for_request();
      case Received::Closed:
        return close_now();
    }
  }

  // Reads without waiting what the socket holds into the buffer, as much as a request head's
  // first piece: some, nothing, or the client has gone.
  enum class Received { Some, Nothing, Closed };
  static constexpr std::size_t kReadBytes = 4096;
  Received receive() {
    auto room = buffer.prepare(kReadBytes);
    ssize_t n;
    do {
      n = ::recv(stream.socket().native_handle(), room.data(), room.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return Received::Closed;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Nothing : Received::Closed;
    buffer.commit(static_cast<std::size_t>(n));
    return Received::Some;
  }

  // Waits, up to the idle deadline, for the next request's first piece and reads it. Asio reads
  // at once only when the last read filled its room: after a short request it goes straight to
  // waiting, so an idle keep-alive connection costs no failed read and no re-registration.
  void wait_for_request() {
    waiting_idle = true;
    expire_in(core->options.idle_timeout);
    stream.socket().async_read_some(buffer.prepare(kReadBytes),
                                    [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                      self->settle();
                                      self->waiting_idle = false;
                                      if (ec || n == 0) return self->close_now();
                                      self->buffer.commit(n);
                                      self->read_head();
                                    });
  }

  void new_parser() {
    parser.emplace(req, core->options);
    parser->header_limit(kMaxHeadBytes);
    parser->body_limit(core->options.max_body);
  }

  // A request already read whole (a short call arrives in one piece) is parsed here at once,
  // without the read operations' wake-ups and deadlines; true when it was, the buffer then past
  // it. Anything else (a part missing, a malformed or oversized request) leaves the buffer as it
  // was for the reads below, which answer it as they always do.
  bool parse_buffered() {
    if (buffer.size() == 0) return false;
    new_parser();
    parser->trial = true;
    parser->eager(true);
    auto data = buffer.data();
    std::size_t used = 0;
    beast::error_code ec;
    while (!parser->is_done()) {
      std::size_t n = parser->put(asio::buffer(static_cast<const char*>(data.data()) + used, data.size() - used), ec);
      if (ec || n == 0) break;
      used += n;
    }
    if (ec || !parser->is_done()) return false;
    buffer.consume(used);
    parser->sink_body();
    return true;
  }

  void read_head() {
    if (parse_buffered()) {
      take_head();
      return on_body({});
    }
    new_parser();
    expire_in(core->options.head_timeout);
    http::async_read_header(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->settle();
      // The head counts whole, however it arrived.
      if (!ec && n > kMaxHeadBytes) ec = http::error::header_limit;
      self->on_head(ec);
    });
  }

  void take_head() {
    parser->take_head();
    req.peer = peer;
  }

  void on_head(beast::error_code ec) {
    // A head that could not be read has no method to answer after.
    if (ec && ec != http::error::body_limit) req.method.clear();
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return answer_and_close(text_answer(431, "The request head is larger than 32 KB."));
    // A client too slow to send its head has had its connection closed by the deadline.
    if (ec == beast::error::timeout) return close_now();
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted)
      return close_now();
    if (ec == http::error::body_limit) {
      // The declared length is over the cap: the head is complete, the body is never read.
      take_head();
      return on_body(ec);
    }
    if (ec) return answer_and_close(text_answer(400, "The request could not be read."));
    take_head();
    auto expect = req.header("Expect");
    if (expect && beast::iequals(*expect, "100-continue") && !parser->is_done()) {
      // A client that waits for leave to send its body (curl does for large ones) gets it at once.
      auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      expire_in(core->options.write_timeout);
      asio::async_write(stream, asio::buffer(*text),
                        [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
                          self->settle();
                          if (ec) return self->close_now();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    expire_in(core->options.read_timeout);
    http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->settle();
      self->on_body(ec);
    });
  }

  void on_body(beast::error_code ec) {
    // The answers to a body that could not be read are made from the head alone.
    if (ec) {
      req.body.clear();
      req.body_sink.reset();
    }
    if (ec == http::error::body_limit) {
      Response res = Response::empty(413);
      if (core->options.too_large) res = call_hook(core->options.too_large, 413);
      return answer_and_close(std::move(res));
    }
    if (ec) {
      Response res = text_answer(400, "The request could not be read.");
      if (core->options.unreadable) res = call_hook(core->options.unreadable, 400);
      return answer_and_close(std::move(res));
    }
    keep_alive = parser->keep_alive();
    parser.reset();
    dispatch();
  }

  Response call_hook(const std::function<Response(const Request&)>& hook, unsigned fallback) {
    try {
      return hook(req);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvanta: the answer to %s %s failed: %s\n", req.method.c_str(), req.target.c_str(),
                   e.what());
      return text_answer(fallback, "The request could not be read.");
    }
  }

  void dispatch() {
    auto self = shared_from_this();
    if (core->next_mode) {
      std::lock_guard lock(core->mu);
      if (core->ready.size() < 64) {
        core->ready.push_back(self);
        core->cv.notify_all();
        return;
      }
    } else {
      std::function<Response()> rest;
      if (core->options.answer_inline) {
        InlineOutcome tried;
        try {
          tried = core->options.answer_inline(req);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "orvanta: the answer to %s %s failed: %s\n", req.method.c_str(), req.target.c_str(),
                       e.what());
          tried.answer = text_answer(500, "The server failed to answer this request.");
        }
        if (tried.answer) return answer_here(std::move(*tried.answer));
        rest = std::move(tried.rest);
      }
      auto job = [self, rest = std::move(rest)] { self->run_handler(rest); };
      bool queued = core->options.run_handler ? core->options.run_handler(job) : false;
      if (queued) {
        // A client that hangs up while its handler runs (blocked on something slow) gives its
        // place among the connections back at once, not when the handler is done.
        handling = true;
        watch_peer();
        return;
      }
    }
    answer_and_close(busy_answer("The server is busy; try again in a moment."));
  }

  // I/O thread: sends an answer made here. A stream is written from a handler thread, as the
  // I/O thread writes its pieces.
  void answer_here(Response res) {
    if (res.websocket) return upgrade(std::move(res.websocket));
    if (res.stream) {
      auto job = [self = shared_from_this(), made = std::make_shared<Response>(std::move(res))] {
        self->run_handler([made] { return std::move(*made); });
      };
      if (core->options.run_handler && core->options.run_handler(job)) {
        handling = true;
        watch_peer();
        return;
      }
      return answer_and_close(busy_answer("The server is busy; try again in a moment."));
    }
    if (req.method == "HEAD") res.head_only = true;
    write(std::move(res), keep_alive);
  }

  // On a handler thread: the handler's answer, or what `make` answers when given.
  void run_handler(const std::function<Response()>& make = nullptr) {
    {
      // A job that reaches a thread after the server finished has no one to answer.
      std::lock_guard lock(core->mu);
      if (core->finished) return;
      ++core->running;
    }
    Response res;
    try {
      res = make ? make() : core->handler(req);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvanta: the handler of %s %s failed: %s\n", req.method.c_str(), req.target.c_str(),
                   e.what());
      res = text_answer(500, "The server failed to answer this request.");
    } catch (...) {
      std::fprintf(stderr, "orvanta: the handler of %s %s failed\n", req.method.c_str(), req.target.c_str());
      res = text_answer(500, "The server failed to answer this request.");
    }
    deliver(std::move(res), keep_alive);
    std::lock_guard lock(core->mu);
    --core->running;
    core->cv.notify_all();
  }

  // Off the I/O thread: sends the answer (streams it here when it is a stream) and answers
  // whether it went out.
  bool deliver(Response res, bool keep) {
    if (res.websocket) {
      // When the server has finished, the WebSocket is dropped here and says so to its owner.
      return core->post(
          [self = shared_from_this(), ws = std::move(res.websocket)]() mutable { self->upgrade(std::move(ws)); });
    }
    if (req.method == "HEAD") res.head_only = true;
    if (!res.stream) {
      auto self = shared_from_this();
      auto sent = std::make_shared<std::promise<bool>>();
      auto fut = sent->get_future();
      if (!core->post([self, res = std::move(res), keep, sent]() mutable { self->write(std::move(res), keep, sent); }))
        return false;
      // Only `next`'s caller looks at the outcome; a handler thread doesn't wait for the write.
      if (!core->next_mode) return true;
      return fut.wait_for(core->options.write_timeout + std::chrono::seconds(1)) == std::future_status::ready &&
             fut.get();
    }
    return stream_answer(res, keep);
  }

  // Streams an answer from the calling thread; each piece is written by the I/O thread.
  bool stream_answer(const Response& res, bool keep) {
    auto length = declared_length(res);
    bool head = res.head_only;
    bool may_keep = keep && (length || head);
    auto m = beast_message(res, may_keep, std::nullopt);
    std::string head_text;
    {
      std::ostringstream os;
      os << m.base();
      head_text = os.str();
    }
    if (!write_piece(std::move(head_text), true)) return finish_stream(false);
    struct Writer : StreamWriter {
      Connection* c;
      std::size_t written = 0;
      explicit Writer(Connection* c) : c(c) {}
      // A stopping server still lets a stream finish what it writes; `closed` tells endless
      // streams to end.
      bool write(std::string_view data) override {
        if (c->gone.load()) return false;
        if (!c->write_piece(std::string(data), false)) return false;
        written += data.size();
        return true;
      }
      bool write_now(std::string& data) override { return c->send_now(data); }
      bool closed() const override { return c->gone.load() || c->core->stopping.load(); }
    } w(this);
    if (!head) {
      try {
        res.stream(w);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "orvanta: the stream of %s failed: %s\n", req.target.c_str(), e.what());
        return finish_stream(false);
      }
    }
    bool complete = head || (length && w.written == *length);
    return finish_stream(may_keep && complete && !gone.load());
  }

  // Sends what the socket takes at once from the calling thread: a piece of a stream (an event
  // say) then costs no hand-over to the I/O thread and back. Only between the stream's own
  // writes, each of which has finished before the next begins, so nothing else writes meanwhile.
  // Takes what went out off the front of `data`; false when the client has gone.
  bool send_now(std::string& data) {
    std::lock_guard lock(direct_mu);
    if (gone.load()) return false;
    ssize_t n = ::send(stream.socket().native_handle(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) data.erase(0, static_cast<std::size_t>(n));
    if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    gone = true;
    return false;
  }

  // One piece of a stream: what the socket takes at once from here, the rest through the I/O
  // thread, waited for with the write deadline.
  bool write_piece(std::string data, bool first) {
    if (gone.load()) return false;
    if (!first) {
      if (!send_now(data)) return false;
      if (data.empty()) return true;
    }
    auto self = shared_from_this();
    auto sent = std::make_shared<std::promise<bool>>();
    auto fut = sent->get_future();
    auto text = std::make_shared<std::string>(std::move(data));
    bool posted = core->post([self, text, sent, first] {
      self->expire_in(self->core->options.write_timeout);
      asio::async_write(self->stream, asio::buffer(*text),
                        [self, text, sent, first](beast::error_code ec, std::size_t) {
                          self->settle();
                          if (ec) self->gone = true;
                          sent->set_value(!ec);
                          if (!ec && first) self->watch_peer();
                        });
    });
    if (!posted) return false;
    if (fut.wait_for(core->options.write_timeout + std::chrono::seconds(1)) != std::future_status::ready) {
      gone = true;
      return false;
    }
    return fut.get();
  }

  // While a handler or a stream runs, notices a client that has closed its side. A client that
  // sends more meanwhile (the next request) is taken to be there still.
  void watch_peer() {
    if (watching || done) return;
    watching = true;
    stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->watching = false;
      if (ec || self->done) return;
      char c;
      beast::error_code peek_ec;
      std::size_t n = self->stream.socket().receive(asio::buffer(&c, 1), tcp::socket::message_peek, peek_ec);
      if (peek_ec || n == 0) {
        self->gone = true;
        if (self->handling) self->close_now();
      }
    });
  }

  // I/O thread: the handler has answered; the hang-up watch ends.
  void answered() {
    handling = false;
    if (watching) {
      beast::error_code ec;
      stream.socket().cancel(ec);
    }
  }

  bool finish_stream(bool keep) {
    auto self = shared_from_this();
    core->post([self, keep] {
      if (self->done) return;
      self->answered();
      if (keep && !self->gone) return self->next_request();
      self->close_now();
    });
    return !gone.load();
  }

  // I/O thread: hands the socket to a WebSocket connection, which keeps this one's place
  // among the open connections.
  void upgrade(std::shared_ptr<WebSocket> ws);

  // I/O thread.
  void write(Response res, bool keep, std::shared_ptr<std::promise<bool>> sent = nullptr) {
    if (done) {
      if (sent) sent->set_value(false);
      return;
    }
    answered();
    // While stopping, a connection stays open only for requests it has already sent.
    if (core->stopping && buffer.size() == 0) keep = false;
    auto then = [keep, sent](Connection& c, bool ok) {
      if (sent) sent->set_value(ok);
      if (!ok || !keep) return c.close_now();
      // A request sent behind this one is taken on the next turn, not from within this call.
      if (c.buffer.size() > 0)
        return asio::post(c.stream.get_executor(), [self = c.shared_from_this()] { self->next_request(); });
      c.next_request(true);
    };
    if (auto head = plain_head(res, keep, res.body.size())) {
      if (res.head_only) res.body.clear();
      return send_answer(std::move(*head), std::move(res.body), std::move(then));
    }
    auto m = std::make_shared<http::response<http::string_body>>(beast_message(res, keep, res.body.size()));
    if (!res.head_only) m->body() = std::move(res.body);
    expire_in(core->options.write_timeout);
    http::async_write(stream, *m, [self = shared_from_this(), m, then](beast::error_code ec, std::size_t) {
      self->settle();
      then(*self, !ec);
    });
  }

  // I/O thread: writes the head and body of an answer, then `then(*this, whether it went out)`.
  // A short answer fits the socket's buffer: it goes out here in one system call, and `then`
  // runs at once, without a write operation's round through the I/O loop.
  template <class Then>
  void send_answer(std::string head, std::string body, Then then) {
    iovec iov[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = body.empty() ? 1 : 2;
    std::size_t total = head.size() + body.size();
    ssize_t n;
    do {
      n = ::sendmsg(stream.socket().native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return then(*this, false);
    std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (sent == total) return then(*this, true);
    // The rest when the client takes it, within the write deadline.
    auto out = std::make_shared<std::pair<std::string, std::string>>(std::move(head), std::move(body));
    std::array<asio::const_buffer, 2> rest{
        asio::buffer(out->first) + sent,
        asio::buffer(out->second) + (sent > out->first.size() ? sent - out->first.size() : 0)};
    expire_in(core->options.write_timeout);
    asio::async_write(stream, rest,
                      [self = shared_from_this(), out, then = std::move(then)](beast::error_code ec, std::size_t) {
                        self->settle();
                        then(*self, !ec);
                      });
  }

  // Answers and closes, reading what the client still sends for a moment so that closing
  // doesn't reset the connection before the client has read the answer.
  void answer_and_close(Response res) {
    if (req.method == "HEAD") res.head_only = true;
    auto m = std::make_shared<http::response<http::string_body>>(beast_message(res, false, res.body.size()));
    if (!res.head_only) m->body() = std::move(res.body);
    expire_in(core->options.write_timeout);
    http::async_write(stream, *m, [self = shared_from_this(), m](beast::error_code ec, std::size_t) {
      self->settle();
      if (ec) return self->close_now();
      self->linger();
    });
  }

  void linger() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // One deadline for the whole drain.
    expire_in(std::chrono::seconds(2));
    drain(0);
  }

  void drain(std::size_t drained) {
    auto sink = std::make_shared<std::array<char, 16384>>();
    stream.async_read_some(asio::buffer(*sink),
                           [self = shared_from_this(), sink, drained](beast::error_code ec, std::size_t n) {
                             if (ec || drained + n > (64u << 20)) return self->close_now();
                             self->drain(drained + n);
                           });
  }

  void close_now() {
    if (done) return;
    done = true;
    gone = true;
    settle();
    timer.cancel();
    {
      std::lock_guard lock(direct_mu);
      beast::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      stream.close();
    }
    core->conns.erase(this);
    std::lock_guard lock(core->mu);
    if (counted)
      --core->open;
    else
      --core->closing;
    core->cv.notify_all();
  }
};

// An executor that runs each of its handlers holding one mutex, so that a thread of our own that
// holds it may use the objects those handlers use, as if it ran among them.
template <class Inner>
struct LockingExecutor {
  Inner inner;
  std::shared_ptr<std::recursive_mutex> mu;

  template <class F>
  void execute(F&& f) const {
    inner.execute([m = mu, f = std::forward<F>(f)]() mutable {
      std::lock_guard lock(*m);
      std::move(f)();
    });
  }
  template <class P>
  auto query(const P& p) const noexcept(noexcept(asio::query(std::declval<const Inner&>(), p)))
      -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner, p);
  }
  template <class P>
  auto require(const P& p) const
      -> LockingExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner, p), mu};
  }
  friend bool operator==(const LockingExecutor& a, const LockingExecutor& b) noexcept {
    return a.inner == b.inner && a.mu == b.mu;
  }
  friend bool operator!=(const LockingExecutor& a, const LockingExecutor& b) noexcept { return !(a == b); }
};

// A connection taken over as a WebSocket. Every handler of its socket runs on the I/O thread
// holding `mu`; a thread that sends may start a write itself while it holds `mu` (see
// WebSocket::send), and everything else posted to the I/O thread takes `mu` first.
struct WsConnection : std::enable_shared_from_this<WsConnection> {
  WsConnection(std::shared_ptr<ServerCore> core, std::shared_ptr<std::recursive_mutex> mu, beast::tcp_stream stream,
               std::shared_ptr<WebSocket> handle)
      : core(std::move(core)),
        mu(std::move(mu)),
        ws(std::move(stream)),
        handle(std::move(handle)),
        tick(ws.get_executor()) {}

  // The socket's stream moved onto an executor that holds `mu` for each handler.
  static std::optional<beast::tcp_stream> rehome(ServerCore& core, const std::shared_ptr<std::recursive_mutex>& mu,
                                                 beast::tcp_stream& from) {
    beast::error_code ec;
    auto protocol = from.socket().local_endpoint(ec).protocol();
    if (ec) return std::nullopt;
    auto fd = from.socket().release(ec);
    if (ec) return std::nullopt;
    beast::tcp_stream to(
        asio::any_io_executor(LockingExecutor<asio::io_context::executor_type>{core.io.get_executor(), mu}));
    to.socket().assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return std::nullopt;
    }
    return to;
  }

  // How long a closing handshake may wait (behind a write the peer doesn't take, say) before
  // the socket is cut.
  static constexpr auto kCloseGrace = std::chrono::seconds(3);
  static constexpr auto kTick = std::chrono::milliseconds(500);

  std::shared_ptr<ServerCore> core;
  std::shared_ptr<std::recursive_mutex> mu;
  websocket::stream<beast::tcp_stream> ws;
  std::shared_ptr<WebSocket> handle;
  std::shared_ptr<http::request<http::empty_body>> upgrade_request;
  beast::flat_buffer incoming;
  WebSocket::Out current;  // the message being written
  asio::steady_timer tick;
  Clock::time_point write_started{};
  Clock::time_point close_started{};
  bool opened = false;
  bool in_flight = false;
  bool close_begun = false;
  bool done = false;

  void accept(http::request<http::empty_body> req) {
    // The WebSocket keeps its own deadlines (handshake, idle with pings); the stream's would cut
    // a socket that is merely quiet.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(handle->options.max_message);
    // A message goes out as one frame in one write, not cut into pieces of the write buffer.
    ws.auto_fragment(false);
    upgrade_request = std::make_shared<http::request<http::empty_body>>(std::move(req));
    ws.async_accept(*upgrade_request, [self = shared_from_this()](beast::error_code ec) {
      self->upgrade_request.reset();
      if (ec) return self->finish();
      self->on_open();
    });
  }

  void on_open() {
    if (done) return;
    opened = true;
    bool start = false;
    std::optional<std::uint16_t> close_code;
    {
      std::lock_guard lock(handle->mu);
      handle->open = true;
      close_code = handle->close_code;
      if (!close_code && !handle->queue.empty() && !handle->writing) start = handle->writing = true;
    }
    arm_tick();
    read_next();
    if (close_code) return begin_close(*close_code);
    if (start) write_next();
  }

  void read_next() {
    ws.async_read(incoming, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      std::string message = beast::buffers_to_string(self->incoming.data());
      self->incoming.consume(self->incoming.size());
      if (self->incoming.capacity() > (1u << 20)) self->incoming.shrink_to_fit();
      bool binary = self->ws.got_binary();
      if (self->handle->on_message && !self->close_begun) {
        try {
          self->handle->on_message(self->handle, std::move(message), binary);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "orvanta: a message to %s failed: %s\n", self->handle->options.name.c_str(), e.what());
        }
      }
      self->read_next();
    });
  }

  void write_next() {
    if (done || close_begun) return;
    {
      std::lock_guard lock(handle->mu);
      if (handle->queue.empty()) {
        handle->writing = false;
        return;
      }
      current = std::move(handle->queue.front());
      handle->queue.pop_front();
    }
    in_flight = true;
    write_started = Clock::now();
    ws.binary(current.binary);
    ws.async_write(asio::buffer(current.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->in_flight = false;
      {
        std::lock_guard lock(self->handle->mu);
        if (self->current.counted) self->handle->queued -= self->current.data.size();
      }
      std::string().swap(self->current.data);
      if (ec) return self->finish();
      self->write_next();
    });
  }

  void begin_close(std::uint16_t code) {
    // Before the handshake is done the close waits for it (on_open reads the code).
    if (done || close_begun || !opened) return;
    close_begun = true;
    close_started = Clock::now();
    {
      std::lock_guard lock(handle->mu);
      handle->closing = true;
      for (auto& m : handle->queue)
        if (m.counted) handle->queued -= m.data.size();
      handle->queue.clear();
    }
    ws.async_close(websocket::close_reason(code), [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  // Cuts a write the peer hasn't taken within the write deadline, and a closing handshake that
  // doesn't end.
  void arm_tick() {
    tick.expires_after(kTick);
    tick.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->done) return;
      auto now = Clock::now();
      if (self->in_flight && now - self->write_started > self->core->options.write_timeout) {
        std::fprintf(stderr, "orvanta: %s took no data for %lld ms; closed\n", self->handle->options.name.c_str(),
                     static_cast<long long>(self->core->options.write_timeout.count()));
        return self->finish();
      }
      if (self->close_begun && now - self->close_started > kCloseGrace) return self->finish();
      self->arm_tick();
    });
  }

  void finish() {
    if (done) return;
    done = true;
    beast::error_code ec;
    tick.cancel();
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    core->sockets.erase(this);
    {
      std::lock_guard lock(core->mu);
      --core->open;
      core->cv.notify_all();
    }
    handle->closed_now();
  }
};

namespace {
// Runs `fn` on the I/O thread holding the socket's mutex, if the socket is still there then;
// false when the server has finished.
template <class F>
bool post_to_socket(ServerCore& core, std::weak_ptr<WsConnection> w, F fn) {
  return core.post([w = std::move(w), fn = std::move(fn)] {
    if (auto conn = w.lock()) {
      std::lock_guard hold(*conn->mu);
      fn(*conn);
    }
  });
}
}  // namespace

void Connection::upgrade(std::shared_ptr<WebSocket> ws) {
  if (done) return;
  answered();
  if (core->stopping) return close_now();
  http::request<http::empty_body> head;
  head.version(11);
  head.method_string(req.method);
  head.target(req.target);
  for (const auto& [k, v] : req.headers) head.insert(k, v);
  if (!websocket::is_upgrade(head)) {
    Response r = text_answer(426, "This address takes WebSocket connections only.");
    r.headers.emplace_back("Upgrade", "websocket");
    return answer_and_close(std::move(r));
  }
  auto mu = std::make_shared<std::recursive_mutex>();
  auto moved = WsConnection::rehome(*core, mu, stream);
  if (!moved) return close_now();
  auto conn = std::make_shared<WsConnection>(core, mu, std::move(*moved), ws);
  // The count of this connection passes to the WebSocket, which gives it back when it closes.
  done = true;
  gone = true;
  settle();
  timer.cancel();
  core->conns.erase(this);
  core->sockets.emplace(conn.get(), conn);
  {
    std::lock_guard lock(ws->mu);
    ws->core = core;
    ws->conn = conn;
  }
  std::lock_guard hold(*mu);
  conn->accept(std::move(head));
}

std::shared_ptr<WebSocket> WebSocket::create(Options options, MessageFn on_message, CloseFn on_close) {
  std::shared_ptr<WebSocket> ws(new WebSocket());
  ws->options = std::move(options);
  ws->on_message = std::move(on_message);
  ws->on_close = std::move(on_close);
  return ws;
}

WebSocket::~WebSocket() {
  // Never taken over (the upgrade was refused or the server finished first).
  if (!finished && on_close) {
    try {
      on_close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvanta: closing %s failed: %s\n", options.name.c_str(), e.what());
    }
  }
}

bool WebSocket::send(std::string message, bool binary, Limit limit) {
  std::shared_ptr<ServerCore> c;
  std::weak_ptr<WsConnection> w;
  bool overflow = false;
  std::size_t behind = 0;
  {
    std::lock_guard lock(mu);
    if (closing || finished) return false;
    bool counted = limit == Limit::Counted;
    if (counted && queued + message.size() > options.max_queued) {
      overflow = true;
      closing = true;
      close_code = 1008;
      behind = queued + message.size();
    } else {
      if (counted) queued += message.size();
      queue.push_back(Out{std::move(message), binary, counted});
      if (!open || writing) return true;
      writing = true;
    }
    c = core;
    w = conn;
  }
  if (overflow) {
    std::fprintf(stderr, "orvanta: %s fell %zu bytes behind (over %zu); closed\n", options.name.c_str(), behind,
                 options.max_queued);
    if (c) post_to_socket(*c, w, [](WsConnection& conn) { conn.begin_close(1008); });
    return false;
  }
  // The write starts here when no handler of the socket is running: its bytes then go out at
  // once (the socket takes them without waiting), with no hand-over to the I/O thread, which
  // only finishes the write. Only tried, never waited for: a handler holding the mutex may be
  // waiting for a lock that this thread holds.
  if (auto conn = w.lock()) {
    std::unique_lock hold(*conn->mu, std::try_to_lock);
    if (hold.owns_lock()) {
      conn->write_next();
      return true;
    }
  }
  if (c && !post_to_socket(*c, w, [](WsConnection& conn) { conn.write_next(); })) {
    std::lock_guard lock(mu);
    writing = false;
    return false;
  }
  return true;
}

void WebSocket::close(std::uint16_t code) {
  std::shared_ptr<ServerCore> c;
  std::weak_ptr<WsConnection> w;
  {
    std::lock_guard lock(mu);
    if (closing || finished) return;
    closing = true;
    close_code = code;
    if (!open) return;  // closed as soon as the handshake is done
    c = core;
    w = conn;
  }
  if (c) post_to_socket(*c, w, [code](WsConnection& conn) { conn.begin_close(code); });
}

bool WebSocket::closed() const {
  std::lock_guard lock(mu);
  return closing || finished;
}

std::size_t WebSocket::queued_bytes() const {
  std::lock_guard lock(mu);
  return queued;
}

void WebSocket::closed_now() {
  CloseFn fn;
  {
    std::lock_guard lock(mu);
    if (finished) return;
    finished = true;
    closing = true;
    open = false;
    queue.clear();
    queued = 0;
    fn = std::move(on_close);
    on_close = nullptr;
  }
  // The owner's callbacks may hold what holds this socket; they are let go here.
  on_message = nullptr;
  if (fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvanta: closing %s failed: %s\n", options.name.c_str(), e.what());
    }
  }
}

namespace {

// Serves a new connection, or refuses it when the server is at its cap.
void admit(const std::shared_ptr<ServerCore>& core, tcp::socket socket) {
  auto conn = std::make_shared<Connection>(core, std::move(socket));
  bool admitted;
  {
    std::lock_guard lock(core->mu);
    admitted = core->open < core->options.max_connections;
    if (admitted) {
      ++core->open;
      conn->counted = true;
    } else {
      ++core->closing;
    }
  }
  core->conns.emplace(conn.get(), conn);
  if (admitted) {
    conn->start();
  } else {
    conn->answer_and_close(busy_answer("Too many connections to this server; try again in a moment."));
  }
}

void accept_next(const std::shared_ptr<ServerCore>& core) {
  core->acceptor.async_accept([core](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      // A connection taken just as the server began to stop is still served: its request was
      // sent before the stop.
      admit(core, std::move(socket));
      if (!core->stopping && core->acceptor.is_open()) accept_next(core);
      return;
    }
    if (!core->acceptor.is_open()) return;
    // Out of descriptors and the like pass; a listener that fails for good is reported.
    if (ec != asio::error::no_descriptors && ec != asio::error::connection_aborted &&
        ec != asio::error::no_buffer_space && ec != asio::error::interrupted) {
      std::lock_guard lock(core->mu);
      core->listen_error = ec.message();
      core->cv.notify_all();
      return;
    }
    accept_next(core);
  });
}

}  // namespace

PendingRequest::PendingRequest(PendingRequest&& o) noexcept : req(std::move(o.req)), conn(std::move(o.conn)) {}
PendingRequest& PendingRequest::operator=(PendingRequest&& o) noexcept {
  req = std::move(o.req);
  conn = std::move(o.conn);
  return *this;
}

PendingRequest::~PendingRequest() {
  if (conn) conn->core->post([c = conn] { c->close_now(); });
}

bool PendingRequest::respond(const Response& res) {
  if (!conn) return false;
  auto c = std::move(conn);
  return c->deliver(res, false);
}

Result<std::unique_ptr<HttpServer>> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                     ServerOptions options) {
  beast::error_code ec;
  auto address = asio::ip::make_address_v4(host, ec);
  if (ec) return fail("invalid_address", "“" + host + "” is not an IPv4 address to listen on.");
  auto core = std::make_shared<ServerCore>();
  core->options = std::move(options);
  tcp::endpoint ep(address, port);
  auto& a = core->acceptor;
  if (a.open(ep.protocol(), ec); ec)
    return fail("listen_failed", "Could not open a socket to listen on.", ec.message());
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (a.bind(ep, ec); ec)
    return fail("listen_failed", "Could not listen on " + host + ":" + std::to_string(port) + ".", ec.message());
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec)
    return fail("listen_failed", "Could not listen on " + host + ":" + std::to_string(port) + ".", ec.message());
  auto local = a.local_endpoint(ec);
  if (ec) return fail("listen_failed", "The listening socket has no address.", ec.message());
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->bound_port = local.port();
  s->bound_host = host;
  s->core = std::move(core);
  return s;
}

Result<std::unique_ptr<HttpServer>> loopback_bind(ServerOptions options) {
  return HttpServer::bind("127.0.0.1", 0, std::move(options));
}

void HttpServer::start() {
  if (core->io_thread.joinable() || core->stopping) return;
  core->guard.emplace(core->io.get_executor());
  accept_next(core);
  core->io_thread = std::thread([c = core.get()] { c->io.run(); });
}

Result<std::optional<PendingRequest>> HttpServer::next(std::chrono::milliseconds wait) {
  if (!core->io_thread.joinable()) {
    core->next_mode = true;
    start();
  }
  std::unique_lock lock(core->mu);
  core->cv.wait_for(lock, wait, [&] { return !core->ready.empty() || core->listen_error || core->stopping; });
  if (core->listen_error) return fail("listen_failed", "The listening socket failed.", *core->listen_error);
  if (core->ready.empty()) return std::optional<PendingRequest>();
  PendingRequest p;
  p.conn = std::move(core->ready.front());
  core->ready.pop_front();
  p.req = p.conn->req;
  return std::optional<PendingRequest>(std::move(p));
}

void HttpServer::serve(Handler h) {
  core->handler = std::move(h);
  if (!core->options.run_handler) {
    pool = std::make_shared<ThreadPool>(0, core->options.handler_threads, core->options.max_queued);
    core->options.run_handler = [p = pool.get()](std::function<void()> job) {
      return p->post(std::move(job)).has_value();
    };
  }
  start();
}

void HttpServer::stop() {
  if (!core || core->stopping.exchange(true)) return;
  auto deadline = Clock::now() + core->options.stop_timeout;
  if (core->io_thread.joinable()) {
    // Refuse new connections and close the ones waiting for a request to begin; requests
    // already sent or being handled are answered.
    // The pending accept is cancelled first; a connection it had already taken comes to its
    // handler before the rest of the stop runs (one I/O thread, handlers in order).
    core->post([c = core.get()] {
      beast::error_code ec;
      c->acceptor.cancel(ec);
    });
    core->post([c = core.get()] {
      beast::error_code ec;
      // Connections already made wait in the backlog with what they sent: take them before
      // closing the listener, so their requests are answered too.
      c->acceptor.non_blocking(true, ec);
      for (;;) {
        tcp::socket socket(c->io);
        c->acceptor.accept(socket, ec);
        if (ec) break;
        admit(c->shared_from_this(), std::move(socket));
      }
      c->acceptor.close(ec);
      std::vector<std::shared_ptr<Connection>> idle;
      for (auto& [p, w] : c->conns)
        if (auto conn = w.lock(); conn && conn->waiting_idle && conn->buffer.size() == 0) {
          // Bytes already sent are a request that was queued before the stop: it is answered.
          beast::error_code e;
          if (conn->stream.socket().available(e) == 0 || e) idle.push_back(conn);
        }
      for (auto& conn : idle) {
        beast::error_code e;
        conn->stream.socket().cancel(e);
      }
      // WebSockets are told the server is going away; one still in its handshake is cut.
      std::vector<std::shared_ptr<WsConnection>> sockets;
      for (auto& [p, w] : c->sockets)
        if (auto s = w.lock()) sockets.push_back(s);
      for (auto& s : sockets) {
        std::lock_guard hold(*s->mu);
        if (s->opened)
          s->begin_close(static_cast<std::uint16_t>(websocket::close_code::going_away));
        else
          s->finish();
      }
    });
    {
      std::unique_lock lock(core->mu);
      core->cv.notify_all();
      core->cv.wait_until(lock, deadline, [&] { return core->open == 0 && core->closing == 0; });
      core->ready.clear();
    }
    // Whatever is left is closed now.
    core->post([c = core.get()] {
      std::vector<std::shared_ptr<Connection>> left;
      for (auto& [p, w] : c->conns)
        if (auto conn = w.lock()) left.push_back(conn);
      for (auto& conn : left) conn->close_now();
      std::vector<std::shared_ptr<WsConnection>> sockets;
      for (auto& [p, w] : c->sockets)
        if (auto s = w.lock()) sockets.push_back(s);
      for (auto& s : sockets) {
        std::lock_guard hold(*s->mu);
        s->finish();
      }
      c->guard.reset();
    });
    {
      std::lock_guard lock(core->mu);
      core->finished = true;
    }
    core->io_thread.join();
    core->conns.clear();
    core->sockets.clear();
  } else {
    std::lock_guard lock(core->mu);
    core->finished = true;
  }
  beast::error_code ec;
  core->acceptor.close(ec);
  if (pool) {
    pool->close();
    if (pool->wait_done(deadline)) pool->shutdown();
  }
}

HttpServer::~HttpServer() {
  stop();
  if (pool) pool->shutdown();
  if (core) {
    // Handlers on threads not ours still use what the owner gave; wait for them to end.
    std::unique_lock lock(core->mu);
    core->cv.wait(lock, [&] { return core->running == 0; });
  }
  // Operations cancelled by the close complete here, dropping what they held.
  if (core) {
    core->io.restart();
    core->io.poll();
  }
}

}  // namespace orvanta::net
