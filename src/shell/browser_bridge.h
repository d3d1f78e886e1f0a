// Browser mode: the page served on 127.0.0.1 with the IPC bridge beside it.
//   POST /ipc            Authorization: Bearer <token>, body {"cmd", "args"}
//   GET  /ipc/events     ?token=<token>, a Server-Sent-Events stream of every event
//   GET  /ipc/socket     ?token=<token>, a WebSocket carrying both, one ordered stream a socket:
//     page -> desktop    text {"id": n, "cmd", "args"}, run as a POST /ipc body
//     desktop -> page    text {"id": n, "status": 200|400|503|504, "body": <JSON as POST /ipc answers>};
//                        binary 0x01, id (u32 big-endian), raw bytes: a raw-bytes answer;
//                        text {"event": <name>, "payload": <JSON>}: every event, except
//                        binary 0x02, H (u16 big-endian), H bytes of the payload without `data`,
//                        then the output bytes: a `session://pty` event
// A wrong Host answers 421, a foreign Origin 403, a wrong or missing token 401.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/http_server.h"
#include "shell/embedded_page.h"
#include "shell/shell.h"

namespace orvanta::shell {

// The largest /ipc body the bridge takes; larger ones answer 413.
inline constexpr std::size_t kIpcBodyCap = 32 * 1024 * 1024;
// The most a socket's reader may fall behind (bytes not yet written) before it is closed.
inline constexpr std::size_t kSocketQueueLimit = 32 * 1024 * 1024;
// The same for a reader of /ipc/events: past it the stream ends.
inline constexpr std::size_t kEventsQueueLimit = 32 * 1024 * 1024;

// One /ipc/events stream's queue: filled on the emitting threads, drained by the stream. Bounded
// in bytes, counting the events taken and not yet written as well: a reader this far behind is
// dropped rather than buffered, and once over the limit the queue takes nothing more.
class EventQueue {
 public:
  explicit EventQueue(std::size_t limit = kEventsQueueLimit) : limit(limit) {}
  // False when the event would pass the limit (the queue is then over it for good) or already is.
  bool push(std::string item);
  struct Batch {
    std::deque<std::string> items;
    bool over = false;
  };
  // Waits up to `wait` for events and takes them all; they stay counted until `written`.
  Batch take(std::chrono::milliseconds wait);
  void written(std::size_t bytes);
  // Bytes queued or taken and not yet written.
  std::size_t bytes() const;
  // While set, an event pushed when nothing waits and the stream isn't writing goes out from the
  // pushing thread through `send` (what the socket takes at once; the rest is queued), sparing a
  // quiet stream's events the hand-over to its thread. `detach` waits for a send under way.
  void attach(std::function<bool(std::string&)> send);
  void detach();

 private:
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> items;
  std::size_t counted = 0;
  std::size_t limit;
  bool over = false;
  std::function<bool(std::string&)> direct;
  bool writing = true;  // the stream's thread has taken events (or its greeting) and writes them
};

class BrowserBridge {
 public:
  static Result<std::unique_ptr<BrowserBridge>> bind(AppHandle& app, const PluginSet& plugins, const GrantTable& grants,
                                                     const PageFiles& page, std::uint16_t port = 0);
  ~BrowserBridge();

  // Starts answering; calls made before this wait in the connection queue.
  void start();
  void stop();

  std::uint16_t port() const { return server->port(); }
  const std::string& token() const { return secret; }
  // "http://127.0.0.1:<port>/#token=<token>"
  std::string page_url() const;

  net::Response handle(const net::Request& req);

 private:
  BrowserBridge(AppHandle& app, const PluginSet& plugins, const GrantTable& grants, const PageFiles& page)
      : app(app), plugins(plugins), grants(grants), page(page) {}
  net::Response route(const net::Request& req);
  net::Response call(const net::Request& req);
  // On the server's I/O thread: a call of a short command, run and answered there.
  net::InlineOutcome answer_inline(const net::Request& req);
  net::Response events(const net::Request& req);
  net::Response socket(const net::Request& req);
  // On the server's I/O thread: hands the message to the blocking pool, or answers 503.
  void socket_message(const std::shared_ptr<net::WebSocket>& ws, std::string message, bool binary);
  // On the blocking pool: runs one call of the socket and answers it.
  void socket_call(net::WebSocket& ws, const std::string& message, bool binary);
  // Runs a parsed call as POST /ipc runs it; none when it didn't answer within the deadline.
  std::optional<Reply> run(Invocation inv);
  net::Response page_file(const net::Request& req);
  bool token_ok(std::string_view given) const;
  // The request's `Authorization: Bearer <token>` holds this run's token.
  bool bearer_ok(const net::Request& req) const;

  AppHandle& app;
  const PluginSet& plugins;
  const GrantTable& grants;
  const PageFiles& page;
  std::unique_ptr<net::HttpServer> server;
  std::string secret;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  // Socket calls queued or running on the blocking pool; the bridge waits for them at the end.
  std::mutex jobs_mu;
  std::condition_variable jobs_cv;
  std::size_t jobs = 0;
};

}  // namespace orvanta::shell
