/*
 * Drives `HttpServer` through real loopback sockets and checks the bytes that come back. Most
 * tests start a server with `serving`, send literal request text through `RawClient` and compare
 * whole answers, usually those of `echo`; the polling tests instead call `next` themselves and
 * answer the request it hands out. Handlers run on the server's threads, so what they share with a
 * test is atomic, locked or passed through a promise. A `Gate` pins requests inside their handlers
 * to create load on demand; it is declared before the server that uses it, so it outlives that
 * server. Effects the server reaches in its own time are polled with `eventually`.
 */
#include "net/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace orvanta::net {
namespace {

using namespace std::chrono_literals;

// A plain TCP client, so the tests see exactly the bytes that go over the wire.
class RawClient {
 public:
  // The timeout applies to each receive, so a silent server makes a read fail instead of hanging
  // the test. A failed connect is only recorded in `connected`, because some tests expect one.
  explicit RawClient(std::uint16_t port, std::chrono::seconds timeout = 20s) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Closing here is how tests play a client that hangs up: they let the object go out of scope.
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  // Loops because the kernel may take only part of the data. `MSG_NOSIGNAL` turns a closed peer
  // into a false return; without it SIGPIPE would end the test process.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads one response whose body has a Content-Length (or none when `head`).
  std::string response(bool head = false) {
    while (buf.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return take(buf.size());
    // The 4 takes in the blank line, so `end` is where the body starts.
    std::size_t end = buf.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    // Only a copy of the head is lowercased, so the name matches in whatever case while the
    // returned bytes stay untouched.
    std::string lower = buf.substr(0, end);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading `\r\n` ties the match to the start of a line, so "X-Content-Length" doesn't
    // count. The pattern is 17 characters long, and `stoul` skips the space and stops at the line
    // end: "Content-Length: 5" gives 5. A HEAD answer names a length but has no body, so using it
    // would wait for bytes that don't come.
    if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos && !head)
      length = std::stoul(lower.substr(p + 17));
    while (buf.size() < end + length)
      if (!fill()) break;
    // Takes just this answer and leaves any bytes after it in `buf`, so pipelined answers come out
    // one call at a time. If the connection ended early, the caller gets what there is.
    return take(std::min(buf.size(), end + length));
  }
  // Everything until the server closes; `timed_out` tells a close from a silent peer.
  std::string until_close() {
    // Also returns bytes that an earlier read left in `buf`.
    while (fill()) {}
    return take(buf.size());
  }
  // Once set it stays set, so it speaks for every read made so far.
  bool timed_out = false;
  bool connected = false;
  int fd = -1;

 private:
  // Returns false on a close, an error or a timeout alike. Only the timeout, which `SO_RCVTIMEO`
  // reports as `EAGAIN`, sets `timed_out`.
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out = true;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::string take(std::size_t n) {
    std::string out = buf.substr(0, n);
    buf.erase(0, n);
    return out;
  }
  // Bytes received but not yet returned to the test.
  std::string buf;
};

// An answer without a complete head gives an empty string, so comparing it with an expected body
// fails instead of throwing.
std::string body_of(const std::string& response) {
  auto p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

// Puts method, target, body and the X-Probe value into one line, with "-" when that header is
// absent: a plain GET of /a gives "GET /a [] -".
Response echo(const Request& r) {
  Response res;
  res.headers.emplace_back("Content-Type", "text/plain");
  res.headers.emplace_back("X-Target", r.target);
  res.body = r.method + " " + r.target + " [" + r.body + "] " + r.header("x-probe").value_or("-");
  return res;
}

// Uses `EXPECT_TRUE` because a fatal assertion can't be used in a function that returns a value.
std::unique_ptr<HttpServer> serving(Handler h, ServerOptions o = {}) {
  auto s = loopback_bind(o);
  EXPECT_TRUE(s.has_value()) << s.error().message;
  (*s)->serve(std::move(h));
  return std::move(*s);
}

// Threads of this process, counted from /proc.
std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

using testing::eventually;

// A handler that holds every request until released, counting those it holds.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Only ever goes up: it counts the requests that have entered, including those already let go.
  int inside = 0;
  Response hold(const Request& r) {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Waiting gives up `mu`, so more requests can enter and `count` can be called while others are
    // held.
    cv.wait(lock, [&] { return open; });
    return echo(r);
  }
  // `open` is never reset, so requests arriving after this pass straight through `hold`.
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lock(mu);
    return inside;
  }
};

TEST(HttpServerLimits, ConnectionsPastTheCapAre503WithRetryAfter) {
  ServerOptions o;
  o.max_connections = 2;
  auto server = serving(echo, o);
  RawClient a(server->port()), b(server->port());
  ASSERT_TRUE(a.connected && b.connected);
  ASSERT_TRUE(a.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Reading each answer proves that the connection was accepted. Both stay open on keep-alive and
  // so fill the two places before the third client comes.
  ASSERT_EQ(body_of(a.response()), "GET /a [] -");
  ASSERT_TRUE(b.send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(body_of(b.response()), "GET /b [] -");
  {
    RawClient c(server->port(), 5s);
    ASSERT_TRUE(c.send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::string r = c.until_close();
    EXPECT_FALSE(c.timed_out);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 503 ")) << r;
    EXPECT_NE(r.find("Retry-After: 1\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Too many connections"), std::string::npos) << r;
  }
  // Once a slot is free, new connections are served again.
  ::shutdown(a.fd, SHUT_RDWR);
  // The server notices the hang-up in its own time, so this retries. Each try asks to close, which
  // lets `until_close` return promptly and keeps the try from holding a place itself.
  EXPECT_TRUE(eventually([&] {
    RawClient d(server->port(), 5s);
    d.send("GET /d HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    return body_of(d.until_close()) == "GET /d [] -";
  }));
}

TEST(HttpServerLimits, ClientsThatHangUpWhileTheirHandlersAreHeldGiveTheirPlacesBack) {
  ServerOptions o;
  o.max_connections = 4;
  Gate gate;
  auto server = serving([&](const Request& r) { return r.target == "/held" ? gate.hold(r) : echo(r); }, o);
  {
    // Held through pointers because a growing vector would copy the clients, and destroying the
    // old ones would close their sockets.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<RawClient>(server->port()));
      ASSERT_TRUE(held.back()->send("POST /held HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx"));
    }
    // All four must be inside the handler before the next client tries; otherwise a place might
    // still be free.
    ASSERT_TRUE(eventually([&] { return gate.count() == 4; }));
    RawClient full(server->port(), 5s);
    ASSERT_TRUE(full.send("GET /quick HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::string r = full.until_close();
    EXPECT_TRUE(r.starts_with("HTTP/1.1 503 ")) << "every place is taken: " << r;
  }
  // The four have hung up while their handlers are still held: the next request is served.
  EXPECT_TRUE(eventually([&] {
    RawClient d(server->port(), 5s);
    d.send("GET /quick HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    return body_of(d.until_close()) == "GET /quick [] -";
  }));
  // Still 4 and the gate still shut: the places came back through the hang-ups and not because
  // handlers finished.
  EXPECT_EQ(gate.count(), 4);
  // The gate stays open from here, so the `/held` request below is answered without waiting.
  gate.release();
  // A client still there when its handler answers gets the answer as before.
  RawClient e(server->port());
  ASSERT_TRUE(e.send("POST /held HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\ny"));
  EXPECT_EQ(body_of(e.response()), "POST /held [y] -");
}

TEST(HttpServerLimits, SilentAndTricklingClientsAreCutOffAndStarveNoOne) {
  ServerOptions o;
  // The trickling client sends every 100 ms, inside this idle time, so it takes the head deadline
  // to stop it.
  o.idle_timeout = 300ms;
  o.head_timeout = 600ms;
  auto server = serving(echo, o);
  RawClient silent(server->port(), 10s);
  RawClient slow(server->port(), 10s);
  ASSERT_TRUE(silent.connected && slow.connected);
  // One byte every 100 ms: the head never completes within its deadline.
  std::atomic<bool> cut{false};
  std::thread trickle([&] {
    // The head is 240 bytes, so at one byte per 100 ms it would take about 24 s against a deadline
    // of 600 ms.
    std::string head = "GET /slow HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
    for (char ch : head) {
      if (!slow.send(std::string_view(&ch, 1))) {
        cut = true;
        return;
      }
      std::this_thread::sleep_for(100ms);
      if (cut) return;
    }
  });
  // Meanwhile another client is served at once.
  RawClient other(server->port());
  ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(other.response()), "GET /other [] -");

  std::string s = silent.until_close();
  EXPECT_FALSE(silent.timed_out) << "a connection that sends nothing stays open";
  // A client that sent nothing is closed without any answer.
  EXPECT_EQ(s, "");
  std::string t = slow.until_close();
  cut = true;
  trickle.join();
  EXPECT_FALSE(slow.timed_out) << "a client sending a byte at a time stays connected";
  EXPECT_EQ(t.find("200 OK"), std::string::npos) << t;
}

TEST(HttpServerLimits, AKeptConnectionsDeadlinesRunFromItsLastRequest) {
  ServerOptions o;
  o.idle_timeout = 400ms;
  o.head_timeout = 300ms;
  auto server = serving(echo, o);
  {
    // Requests spread over more than the idle time, each within it: the connection stays.
    RawClient c(server->port(), 10s);
    // Five rounds with a 150 ms pause add up to 750 ms, past the 400 ms idle time, so the
    // connection survives only if each request restarts the clock.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(c.send("GET /k" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n")) << i;
      ASSERT_EQ(body_of(c.response()), "GET /k" + std::to_string(i) + " [] -") << i;
      std::this_thread::sleep_for(150ms);
    }
    // Then silence: closed once the idle time has passed.
    EXPECT_EQ(c.until_close(), "");
    EXPECT_FALSE(c.timed_out) << "a kept connection that sends nothing stays open";
  }
  {
    // A head begun after an answer has the head's deadline, however much longer the idle time.
    ServerOptions patient = o;
    // With 60 s of idle time and a client that waits 30 s for data, a close seen here has to come
    // from the 300 ms head deadline.
    patient.idle_timeout = 60s;
    auto other = serving(echo, patient);
    RawClient c(other->port(), 30s);
    ASSERT_TRUE(c.send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(body_of(c.response()), "GET /first [] -");
    // 440 bytes at 50 ms each would take about 22 s.
    std::string head = "GET /slow HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n";
    bool cut = false;
    for (char ch : head) {
      if (!c.send(std::string_view(&ch, 1))) {
        cut = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::string rest = c.until_close();
    // The cut can show up in two ways: as a send that fails, or as a close seen while reading.
    EXPECT_TRUE(cut || !c.timed_out) << "a head sent a byte at a time was let run past its deadline";
    EXPECT_EQ(rest.find("200 OK"), std::string::npos) << rest;
  }
}

TEST(HttpServerLimits, AClientThatStopsReadingIsCutOffAtTheWriteDeadline) {
  ServerOptions o;
  // With a single place, the next client can be served only after the stuck connection has been
  // dropped.
  o.max_connections = 1;
  o.write_timeout = 300ms;
  auto server = serving(
      [](const Request& r) {
        if (r.target != "/big") return echo(r);
        Response res;
        // 64 MiB is far more than the socket buffers hold, so the write stalls until the client
        // reads.
        res.body = std::string(64u << 20, 'b');
        return res;
      },
      o);
  RawClient stuck(server->port());
  ASSERT_TRUE(stuck.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
  // It never reads: its place is given back once the write deadline has passed.
  EXPECT_TRUE(eventually([&] {
    RawClient next(server->port(), 5s);
    next.send("GET /next HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    return body_of(next.until_close()) == "GET /next [] -";
  }));
  // What it had been sent ends short of the answer: the connection was cut, not finished.
  std::string got = stuck.until_close();
  EXPECT_FALSE(stuck.timed_out);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 80);
  // `got` includes the head, so a total below 64 MiB means that the body itself is incomplete.
  EXPECT_LT(got.size(), std::size_t{64u << 20});
}

TEST(HttpServerLimits, AHeadOver32KBIs431) {
  std::atomic<int> handled{0};
  auto server = serving([&](const Request& r) {
    ++handled;
    return echo(r);
  });
  std::string head = "GET /many HTTP/1.1\r\nHost: h\r\n";
  // The lines grow from 9 to 12 bytes with the number, which makes the whole head 34921 bytes.
  // That is over 32768, and the two assertions below keep it so if the loop is changed.
  for (int i = 0; i < 3000; ++i) head += "X-H" + std::to_string(i) + ": v\r\n";
  head += "\r\n";
  ASSERT_GT(head.size(), 32u * 1024);
  ASSERT_LT(head.size(), 41u * 1024);
  RawClient c(server->port());
  ASSERT_TRUE(c.send(head));
  std::string r = c.response();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 431 ")) << r.substr(0, 80);
  // The refusal comes before the handler is called.
  EXPECT_EQ(handled, 0);
  // A head just under the limit is served.
  std::string fits = "GET /fits HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(30 * 1024, 'b') + "\r\n\r\n";
  RawClient d(server->port());
  ASSERT_TRUE(d.send(fits));
  EXPECT_EQ(body_of(d.response()), "GET /fits [] -");
}

TEST(HttpServerLimits, HandlerThreadsStayWithinTheirLimitAndTheQueueRefusesPastIt) {
  Gate gate;
  ServerOptions o;
  o.handler_threads = 2;
  o.max_queued = 1;
  // Taken before the server starts, so that the later difference counts the server's own threads.
  std::size_t before = thread_count();
  auto server = serving([&](const Request& r) { return gate.hold(r); }, o);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->port()));
    ASSERT_TRUE(clients.back()->send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Waits for each of the first two to occupy a handler thread before the next is sent. Sent
    // together, they could find the single queue place taken and be refused.
    if (i < 2) ASSERT_TRUE(eventually([&] { return gate.count() == i + 1; })) << "request " << i << " never ran";
  }
  // Two run, one waits; the fourth is refused at once.
  RawClient refused(server->port());
  ASSERT_TRUE(refused.send("GET /4 HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string r = refused.response();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 503 ")) << r;
  EXPECT_NE(r.find("Retry-After: 1\r\n"), std::string::npos) << r;
  EXPECT_EQ(gate.count(), 2);
  // The I/O thread and two handler threads, never more.
  EXPECT_LE(thread_count(), before + 3);
  gate.release();
  // The third request was only queued, so its answer shows that waiting requests run once a thread
  // is free.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body_of(clients[i]->response()), "GET /" + std::to_string(i) + " [] -");
}

TEST(HttpServerStop, AnswersRequestsInFlightAndIsBoundedWhenAHandlerHangs) {
  // Two gates, so the busy request can be let go while the other stays stuck.
  Gate gate, busy_gate;
  ServerOptions o;
  // Room for the busy request's answer on a loaded machine once the stop has begun.
  o.stop_timeout = 5s;
  auto server = serving([&](const Request& r) { return r.target == "/hang" ? gate.hold(r) : busy_gate.hold(r); }, o);
  const auto port = server->port();
  RawClient busy(port);
  ASSERT_TRUE(busy.send("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n"));
  RawClient hung(port);
  ASSERT_TRUE(hung.send("GET /hang HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Both requests must be in their handlers before the stop begins, so that they count as in
  // progress.
  ASSERT_TRUE(eventually([&] { return gate.count() == 1 && busy_gate.count() == 1; }));
  // `stop` blocks while requests are in progress, so it runs on another thread and leaves this one
  // to watch and release.
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  // The busy request finishes only once the stop is under way: its listener closed.
  EXPECT_TRUE(eventually([&] { return !RawClient(port, 2s).connected; })) << "the stop never closed the listener";
  busy_gate.release();
  // `/hang` is still held here, so `stop` can return only by giving up on it after its 5 s limit.
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop waited on a hanging handler";
  // The request in progress got its whole answer, and the connection closed after it.
  std::string r = busy.until_close();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200 ")) << r;
  EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << r;
  EXPECT_EQ(body_of(r), "GET /busy [] -");
  // No new connection is taken.
  RawClient late(server->port(), 2s);
  // Passes if the connect fails, the send fails or nothing comes back; only an actual answer is a
  // failure.
  EXPECT_FALSE(late.connected && late.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n") && !late.until_close().empty());
  // Has to come before the reset, which would otherwise wait forever for the held thread.
  gate.release();
  server.reset();  // joins the handler thread that was held
}

TEST(HttpServer, PipelinedStreamedAnswersWithALengthAreEachAnswered) {
  auto server = serving([](const Request& r) {
    Response res;
    // The handler states the length itself, which is what lets `response` find where each streamed
    // answer ends.
    res.headers = {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(r.target.size())}};
    // The target is copied into the callback because the callback runs after the handler has
    // returned, when `r` may be gone.
    res.stream = [t = r.target](StreamWriter& w) { w.write(t); };
    return res;
  });
  RawClient c(server->port());
  std::string all;
  // All fifty requests go out in one send, so later ones are already waiting while earlier streams
  // are written.
  for (int i = 0; i < 50; ++i) all += "GET /f" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(c.send(all));
  for (int i = 0; i < 50; ++i) {
    std::string r = c.response();
    ASSERT_TRUE(r.starts_with("HTTP/1.1 200 ")) << i << ": " << r;
    EXPECT_EQ(body_of(r), "/f" + std::to_string(i));
  }
}

TEST(HttpServer, ABodyThatCannotBeReadGoesToTheUnreadableAnswer) {
  ServerOptions o;
  // The hook gets a request whose head was read, so it can still use the target.
  o.unreadable = [](const Request& r) { return Response{422, {{"X-Target", r.target}}, "unreadable", {}, false}; };
  std::atomic<int> handled{0};
  auto server = serving(
      [&](const Request& r) {
        ++handled;
        return echo(r);
      },
      o);
  RawClient c(server->port());
  // "zz" isn't a hexadecimal chunk size: the head is fine and only the body is unreadable.
  ASSERT_TRUE(c.send("POST /broken HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"));
  std::string r = c.response();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 422 ")) << r;
  EXPECT_NE(r.find("X-Target: /broken\r\n"), std::string::npos) << r;
  EXPECT_EQ(body_of(r), "unreadable");
  EXPECT_EQ(handled, 0);
  // Without the hook: 400 with a sentence, never an empty answer.
  auto plain = serving(echo);
  RawClient d(plain->port());
  ASSERT_TRUE(d.send("POST /broken HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"));
  std::string e = d.response();
  EXPECT_TRUE(e.starts_with("HTTP/1.1 400 ")) << e;
  EXPECT_FALSE(body_of(e).empty());
}

TEST(HttpServer, BindsLoopbackOnAPortTheSystemPicks) {
  auto a = loopback_bind();
  auto b = loopback_bind();
  // Both servers stay alive through the checks below, so their ports have to differ.
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->port(), 0);
  EXPECT_NE((*a)->port(), (*b)->port());
  EXPECT_EQ((*a)->host(), "127.0.0.1");
  EXPECT_FALSE(HttpServer::bind("not-an-address", 0).has_value());
  // A port already taken is refused, not shared.
  EXPECT_FALSE(HttpServer::bind("127.0.0.1", (*a)->port()).has_value());
}

TEST(HttpServer, ServesAHandlerAndKeepsTheConnection) {
  auto server = serving(echo);
  RawClient c(server->port());
  ASSERT_TRUE(c.connected);
  // The query string stays part of the target, as the X-Target check below shows.
  ASSERT_TRUE(c.send("POST /a?x=1 HTTP/1.1\r\nHost: h\r\nX-Probe: p1\r\nContent-Length: 5\r\n\r\nhello"));
  std::string r1 = c.response();
  EXPECT_TRUE(r1.starts_with("HTTP/1.1 200 OK\r\n")) << r1;
  EXPECT_NE(r1.find("Connection: keep-alive\r\n"), std::string::npos) << r1;
  EXPECT_NE(r1.find("X-Target: /a?x=1\r\n"), std::string::npos) << r1;
  EXPECT_EQ(body_of(r1), "POST /a?x=1 [hello] p1");

  // The same connection carries the next request; this one asks to close.
  ASSERT_TRUE(c.send("GET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  // Reading to the close returns the last answer and, with `timed_out`, proves that the server did
  // hang up.
  std::string r2 = c.until_close();
  EXPECT_FALSE(c.timed_out);
  EXPECT_NE(r2.find("Connection: close\r\n"), std::string::npos) << r2;
  EXPECT_EQ(body_of(r2), "GET /b [] -");
}

// Compares every byte of the head, so an added, missing or reordered line fails. The handler's
// headers come first, then Content-Length and Connection, which the server sets itself. If the
// handler's length of 99 got through, `response` would also wait for bytes beyond the 5 in the
// body.
TEST(HttpServer, AnswerHeadsAreWrittenAlikeWhateverTheHandlersHeaders) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    unsigned status;
    Headers headers;
    std::string head;  // what goes out before the body
  } cases[] = {
      {"plain, in the handler's order",
       200,
       {{"Content-Type", "text/plain"}, {"X-A", "1"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
      {"none", 404, {}, "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
      {"a name twice keeps its values together",
       200,
       {{"A", "1"}, {"B", "2"}, {"a", "3"}},
       "HTTP/1.1 200 OK\r\nA: 1\r\na: 3\r\nB: 2\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
      {"the handler's own length and connection give way to the server's",
       200,
       {{"content-length", "99"}, {"X", "y"}, {"Connection", "close"}},
       "HTTP/1.1 200 OK\r\nX: y\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
      {"spaces around a value are dropped",
       201,
       {{"X", " \tv w\t "}},
       "HTTP/1.1 201 Created\r\nX: v w\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
  };
  for (const auto& k : cases) {
    // The handler refers to `k`, which is fine because this server is destroyed before the loop
    // moves to the next case.
    auto server = serving([&](const Request&) {
      Response r;
      r.status = k.status;
      r.headers = k.headers;
      r.body = "hello";
      return r;
    });
    RawClient c(server->port());
    ASSERT_TRUE(c.send("GET /h HTTP/1.1\r\nHost: h\r\n\r\n")) << k.what;
    EXPECT_EQ(c.response(), k.head + "hello") << k.what;
    // The connection carries on after each kind.
    ASSERT_TRUE(c.send("GET /h HTTP/1.1\r\nHost: h\r\n\r\n")) << k.what;
    EXPECT_EQ(c.response(), k.head + "hello") << k.what;
  }
}

TEST(HttpServer, ALargeAnswerGoesOutWholeAndTheConnectionCarriesOn) {
  // Larger than a socket's buffers: written in pieces as the client reads.
  std::string big(24u << 20, '\0');
  // The letters repeat every 26 bytes, so a lost or doubled piece shows. Dropping 65536 bytes, for
  // instance, would shift the rest by 16 letters.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto server = serving([&](const Request& r) {
    if (r.target != "/big") return echo(r);
    Response res;
    res.body = big;
    return res;
  });
  RawClient c(server->port());
  ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string r = c.response();
  // Compares with `==` so that a failure prints the size and not 24 MiB of text.
  EXPECT_TRUE(body_of(r) == big) << "the body came " << body_of(r).size() << " bytes long";
  ASSERT_TRUE(c.send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(c.response()), "GET /after [] -");
  // A request sent behind a large answer is answered after it, in order.
  ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\nGET /behind HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(body_of(c.response()) == big);
  EXPECT_EQ(body_of(c.response()), "GET /behind [] -");
}

TEST(HttpServer, PipelinedAndChunkedRequests) {
  auto server = serving(echo);
  RawClient c(server->port());
  // One send carries three requests, so the server must find where each ends. The chunks "abc" and
  // "de" join into the body "abcde", and the zero chunk ends it before `GET /3` starts.
  ASSERT_TRUE(
      c.send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"
             "POST /2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
             "GET /3 HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(c.response()), "GET /1 [] -");
  EXPECT_EQ(body_of(c.response()), "POST /2 [abcde] -");
  EXPECT_EQ(body_of(c.response()), "GET /3 [] -");
}

// Answers every request on the I/O thread except /slow and /held, which go to a handler thread.
ServerOptions inline_but_slow() {
  ServerOptions o;
  // Setting `answer` finishes the request on the spot; leaving it empty passes the request on to
  // the handler.
  o.answer_inline = [](const Request& r) {
    InlineOutcome out;
    if (r.target != "/slow" && r.target != "/held") out.answer = echo(r);
    return out;
  };
  return o;
}

TEST(HttpServer, InlineAnswersKeepTheConnectionHoweverTheNextRequestComes) {
  Gate gate;
  auto server =
      serving([&](const Request& r) { return r.target == "/held" ? gate.hold(r) : echo(r); }, inline_but_slow());
  RawClient c(server->port());
  // Each request is sent only after the previous answer was read, so each finds the connection
  // idle.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(c.send("GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(body_of(c.response()), "GET /n" + std::to_string(i) + " [] -") << i;
  }
  // A head and its body in separate writes, and a head in two pieces.
  ASSERT_TRUE(c.send("POST /split HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n"));
  // The handler's "[hello]" proves that the server waited for the body instead of answering when
  // the head came.
  ASSERT_TRUE(c.send("hello"));
  EXPECT_EQ(body_of(c.response()), "POST /split [hello] -");
  ASSERT_TRUE(c.send("GET /pie"));
  ASSERT_TRUE(c.send("ces HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(c.response()), "GET /pieces [] -");
  // Several in one write, and one sent while a handler thread has the request before it.
  ASSERT_TRUE(c.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(c.response()), "GET /a [] -");
  EXPECT_EQ(body_of(c.response()), "GET /b [] -");
  ASSERT_TRUE(c.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n"));
  // `/after` could be answered inline at once, but its answer has to wait behind the one from the
  // handler thread.
  EXPECT_EQ(body_of(c.response()), "GET /slow [] -");
  EXPECT_EQ(body_of(c.response()), "GET /after [] -");
  ASSERT_TRUE(c.send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Makes sure `/held` is in its handler, so that the next request arrives while the connection is
  // busy.
  ASSERT_TRUE(eventually([&] { return gate.count() == 1; }));
  ASSERT_TRUE(c.send("GET /behind-held HTTP/1.1\r\nHost: h\r\n\r\n"));
  gate.release();
  EXPECT_EQ(body_of(c.response()), "GET /held [] -");
  EXPECT_EQ(body_of(c.response()), "GET /behind-held [] -");
  // A request larger than one read of the socket.
  std::string big(20000, 'x');
  ASSERT_TRUE(c.send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 20000\r\n\r\n" + big));
  EXPECT_EQ(body_of(c.response()), "POST /big [" + big + "] -");
  ASSERT_TRUE(c.send("GET /last HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(c.response()), "GET /last [] -");
}

TEST(HttpServerLimits, AConnectionAnsweredInlineGivesItsPlaceBackWhenTheClientGoesOrIdles) {
  ServerOptions o = inline_but_slow();
  // With one place, the second client can be served only if the first one's was given back.
  o.max_connections = 1;
  o.idle_timeout = 300ms;
  auto server = serving(echo, o);
  {
    RawClient a(server->port());
    ASSERT_TRUE(a.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(body_of(a.response()), "GET /a [] -");
  }
  // `emplace` destroys the previous client before it makes a new one, so a refused try hangs up.
  // The client that succeeds stays open for the idle check.
  std::optional<RawClient> b;
  ASSERT_TRUE(eventually([&] {
    // Refused while the closed connection still counts; served once its place is free.
    b.emplace(server->port(), 10s);
    b->send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    return body_of(b->response()) == "GET /b [] -";
  }));
  // Then silence: closed at the idle deadline.
  EXPECT_EQ(b->until_close(), "");
  EXPECT_FALSE(b->timed_out) << "a kept connection that sends nothing stays open";
}

TEST(HttpServer, Http10ClosesUnlessAskedToKeepAlive) {
  auto server = serving(echo, ServerOptions{1 << 20, 60000ms});
  {
    RawClient c(server->port(), 20s);
    // HTTP/1.0 without a Connection header, so the server is expected to close after the answer.
    ASSERT_TRUE(c.send("GET /old HTTP/1.0\r\n\r\n"));
    std::string r = c.until_close();
    EXPECT_FALSE(c.timed_out) << "the server kept an HTTP/1.0 connection open";
    EXPECT_EQ(body_of(r), "GET /old [] -");
  }
  {
    RawClient c(server->port());
    ASSERT_TRUE(c.send("GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(body_of(c.response()), "GET /k [] -");
    // Without the header this time: keep-alive holds only for the request that asked for it.
    ASSERT_TRUE(c.send("GET /k2 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(body_of(c.until_close()), "GET /k2 [] -");
  }
  {
    // Header values are case-insensitive tokens.
    RawClient c(server->port());
    ASSERT_TRUE(c.send("GET /c HTTP/1.1\r\nHost: h\r\nConnection: CLOSE\r\n\r\n"));
    c.until_close();
    EXPECT_FALSE(c.timed_out);
  }
}

TEST(HttpServer, BodyOverTheCapIs413) {
  std::atomic<int> handled{0};
  auto server = serving(
      [&](const Request& r) {
        ++handled;
        return echo(r);
      },
      ServerOptions{1024, 30000ms});
  {
    RawClient c(server->port());
    ASSERT_TRUE(c.send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'x')));
    EXPECT_TRUE(c.response().starts_with("HTTP/1.1 200 ")) << "a body of exactly the cap is fine";
  }
  {
    RawClient c(server->port());
    // The result of the send is ignored because the server may refuse and close before it has
    // taken all 200000 bytes.
    c.send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x'));
    std::string r = c.response();
    EXPECT_TRUE(r.starts_with("HTTP/1.1 413 ")) << r.substr(0, 80);
  }
  {
    RawClient c(server->port());
    std::string chunks;
    // "200" is hexadecimal for 512, so four chunks make 2048 bytes. No length is declared up
    // front, so the cap has to be applied to what arrives.
    for (int i = 0; i < 4; ++i) chunks += "200\r\n" + std::string(512, 'y') + "\r\n";
    c.send("POST /chunks HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n");
    std::string r = c.response();
    EXPECT_TRUE(r.starts_with("HTTP/1.1 413 ")) << r.substr(0, 80);
  }
  // Only the body of exactly 1024 bytes reached the handler.
  EXPECT_EQ(handled, 1);
}

TEST(HttpServer, MalformedRequestsAre400) {
  std::atomic<int> handled{0};
  auto server = serving([&](const Request& r) {
    ++handled;
    return echo(r);
  });
  // In order: no request line, a length that isn't a number, an unknown version, a header without
  // a colon and a chunk size that isn't hexadecimal.
  for (const char* bad :
       {"GARBAGE\r\n\r\n", "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Header\r\n\r\n", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    // A new connection for each, since the server is expected to close after the 400.
    RawClient c(server->port());
    ASSERT_TRUE(c.send(bad));
    std::string r = c.until_close();
    EXPECT_FALSE(c.timed_out) << bad;
    EXPECT_TRUE(r.starts_with("HTTP/1.1 400 ")) << bad << " -> " << r;
  }
  EXPECT_EQ(handled, 0);
}

TEST(HttpServer, HeadSendsHeadersWithTheLengthButNoBody) {
  auto server = serving([](const Request&) {
    Response r;
    r.body = "hello";
    return r;
  });
  RawClient c(server->port());
  ASSERT_TRUE(c.send("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Passing true stops the read at the blank line; the 5 announced bytes aren't coming.
  std::string head = c.response(true);
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");
  // Had the body gone out, it would now show up in front of the next answer.
  ASSERT_TRUE(c.send("GET /y HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string next = c.response();
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 ")) << next;
  EXPECT_EQ(body_of(next), "hello");
}

TEST(HttpServer, AThrowingHandlerAnswers500AndTheServerGoesOn) {
  auto server = serving([](const Request& r) -> Response {
    if (r.target == "/throw") throw std::runtime_error("x");
    return echo(r);
  });
  RawClient c(server->port());
  ASSERT_TRUE(c.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(c.response().starts_with("HTTP/1.1 500 "));
  RawClient d(server->port());
  ASSERT_TRUE(d.send("GET /fine HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(d.response()), "GET /fine [] -");
}

TEST(HttpServer, NextPollsForOneRequestAtATime) {
  // `serve` isn't called here: the server makes progress through the test's own calls to `next`.
  auto bound = loopback_bind();
  ASSERT_TRUE(bound);
  auto& server = **bound;
  auto none = server.next(50ms);
  // Running out of time isn't an error: the result holds a value, and that value is an empty
  // optional.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The client blocks until it is answered, and this thread has to give the answer, so it runs on
  // a thread of its own.
  auto client = std::async(std::launch::async, [port = server.port()] {
    RawClient c(port);
    c.send("GET /callback?state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return c.until_close();
  });
  std::optional<PendingRequest> pending;
  // One call may return before a request is complete, so this polls for up to 200 × 100 ms = 20 s.
  for (int i = 0; i < 200 && !pending; ++i) {
    auto got = server.next(100ms);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    if (*got) pending.emplace(std::move(**got));
  }
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->request().method, "GET");
  EXPECT_EQ(pending->request().target, "/callback?state=s");
  EXPECT_EQ(pending->request().header("HOST"), "127.0.0.1");
  Response res;
  res.body = "done";
  // True means that the answer was sent; the second call below gets false, as the request has had
  // its answer.
  EXPECT_TRUE(pending->respond(res));
  std::string answer = client.get();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(body_of(answer), "done");
  EXPECT_FALSE(pending->respond(res));  // answered once only
}

TEST(HttpServer, NextAnswersHeadWithoutABody) {
  auto bound = loopback_bind();
  ASSERT_TRUE(bound);
  auto& server = **bound;
  auto client = std::async(std::launch::async, [port = server.port()] {
    RawClient c(port);
    c.send("HEAD /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return c.until_close();
  });
  std::optional<PendingRequest> pending;
  for (int i = 0; i < 200 && !pending; ++i) {
    auto got = server.next(100ms);
    ASSERT_TRUE(got.has_value());
    if (*got) pending.emplace(std::move(**got));
  }
  ASSERT_TRUE(pending.has_value());
  Response res = Response::empty(404);
  // 8 bytes: a HEAD answer must give this length and leave the text out.
  res.body = "not here";
  pending->respond(res);
  std::string answer = client.get();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 ")) << answer;
  EXPECT_NE(answer.find("Content-Length: 8\r\n"), std::string::npos) << answer;
  EXPECT_EQ(body_of(answer), "");
}

TEST(HttpServer, NextAnswersMalformedRequestsItself) {
  auto bound = loopback_bind();
  ASSERT_TRUE(bound);
  auto& server = **bound;
  auto client = std::async(std::launch::async, [port = server.port()] {
    RawClient c(port);
    c.send("NOT HTTP AT ALL\r\n\r\n");
    return c.until_close();
  });
  std::future_status st;
  // Keeps calling `next` so that the server can read the bad request and answer it, while checking
  // that it is never handed out. The client's own 20 s receive limit ends the loop if no answer
  // comes.
  do {
    auto got = server.next(100ms);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    st = client.wait_for(0ms);
  } while (st != std::future_status::ready);
  EXPECT_TRUE(client.get().starts_with("HTTP/1.1 400 "));
}

TEST(HttpServer, StopEndsAnOpenStreamAndIdleConnections) {
  // Declared before the server, like the flag below, because the stream callback refers to both
  // from a server thread.
  std::promise<void> streaming;
  std::atomic<bool> stream_returned{false};
  auto server = serving([&](const Request& r) {
    if (r.target != "/events") return echo(r);
    Response res;
    res.headers.emplace_back("Content-Type", "text/event-stream");
    res.stream = [&](StreamWriter& w) {
      w.write("event: hello\ndata: {}\n\n");
      // Signals that the stream is open, so the test doesn't call `stop` too early.
      streaming.set_value();
      // Waits for events the way the bridge does, checking for a gone client between them.
      for (int i = 0; i < 6000 && !w.closed(); ++i) std::this_thread::sleep_for(10ms);
      // The loop above would take 60 s by itself, twice what the test waits, so getting here in
      // time means `closed` turned true.
      stream_returned = true;
    };
    return res;
  });
  RawClient idle(server->port());
  ASSERT_TRUE(idle.send("GET /ping HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(body_of(idle.response()), "GET /ping [] -");  // now idle on keep-alive

  RawClient events(server->port());
  ASSERT_TRUE(events.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(streaming.get_future().wait_for(20s), std::future_status::ready);

  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "stop() did not return";
  // Checked right after `stop` returns, which shows that it waited for the stream callback to
  // finish.
  EXPECT_TRUE(stream_returned);
  std::string streamed = events.until_close();
  EXPECT_FALSE(events.timed_out);
  EXPECT_NE(streamed.find("data: {}\n\n"), std::string::npos);
  // The handler gave no length, and the server can't know one for an open stream, so none may be
  // sent.
  EXPECT_EQ(streamed.find("Content-Length"), std::string::npos);
  idle.until_close();
  EXPECT_FALSE(idle.timed_out);
}

TEST(HttpServer, StreamEndsWhenTheClientGoes) {
  std::promise<void> ended;
  std::promise<void> started;
  auto server = serving([&](const Request&) {
    Response res;
    res.stream = [&](StreamWriter& w) {
      w.write("data: 1\n\n");
      started.set_value();
      // Nothing more is written, so `closed` has to notice the missing client without the help of
      // a failed write.
      for (int i = 0; i < 6000 && !w.closed(); ++i) std::this_thread::sleep_for(10ms);
      ended.set_value();
    };
    return res;
  });
  {
    RawClient c(server->port());
    ASSERT_TRUE(c.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Waits for the stream to start; leaving the block then hangs up in the middle of it.
    ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
  }
  EXPECT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
}

TEST(HttpServer, ReasonPhrasesAndHeaderLookup) {
  EXPECT_EQ(status_reason(200), "OK");
  EXPECT_EQ(status_reason(404), "Not Found");
  EXPECT_EQ(status_reason(413), "Payload Too Large");
  Request r;
  r.headers = {{"Content-Type", "a"}, {"content-type", "b"}};
  // With a repeated name, the first value wins.
  EXPECT_EQ(r.header("CONTENT-TYPE"), "a");
  // A name that is only the start of a stored one must not match.
  EXPECT_FALSE(r.header("Content-Typ").has_value());
}

}  // namespace
}  // namespace orvanta::net

namespace orvanta::net {
namespace {

TEST(HttpServer, NextIsNotHeldUpByAConnectionThatSendsNothing) {
  auto bound = loopback_bind();
  ASSERT_TRUE(bound);
  auto& server = **bound;
  RawClient silent(server.port());  // a browser's spare connection
  // Let the silent connection be accepted first.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.next(20ms).has_value());
  auto client = std::async(std::launch::async, [port = server.port()] {
    RawClient c(port);
    c.send("GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return c.until_close();
  });
  auto start = std::chrono::steady_clock::now();
  std::optional<PendingRequest> pending;
  // The 3 s bound is shorter than the silent connection's 5 s, so waiting that connection out
  // would fail the test.
  while (!pending && std::chrono::steady_clock::now() - start < 3s) {
    auto got = server.next(100ms);
    ASSERT_TRUE(got.has_value());
    if (*got) pending.emplace(std::move(**got));
  }
  // The silent connection holds its read for 5 s; the request must come well before that.
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->request().target, "/callback");
  pending->respond(Response::empty(204));
  EXPECT_TRUE(client.get().starts_with("HTTP/1.1 204 "));
}

// Counts what a body sink is given and how many sinks were made.
struct CountingSink : BodySink {
  // Not owned: the string has to outlive the sink.
  std::string* into;
  explicit CountingSink(std::string* out) : into(out) {}
  void write(std::string_view piece) override { into->append(piece); }
};

TEST(HttpServer, OneRouteTakesALargeBodyIntoItsSinkWhileTheRestKeepTheCap) {
  // A deque, because adding at its end leaves existing elements in place. Each sink keeps a
  // pointer to its string, which a growing vector would invalidate.
  auto received = std::make_shared<std::deque<std::string>>();
  std::mutex mu;
  ServerOptions options{1024, 30000ms};
  // Raises the cap to 1048576 bytes for `PUT /upload` alone; `nullopt` leaves other requests with
  // the 1024 above.
  options.body_limit = [](std::string_view method, std::string_view target) -> std::optional<std::size_t> {
    if (method == "PUT" && target == "/upload") return 1 << 20;
    return std::nullopt;
  };
  // Runs once for each accepted upload and adds one string, so the size of `received` is the
  // number of sinks made. Returning null leaves the body in the request.
  options.body_sink = [&](const Request& head) -> std::shared_ptr<BodySink> {
    if (head.target != "/upload") return nullptr;
    std::lock_guard lock(mu);
    received->emplace_back();
    return std::make_shared<CountingSink>(&received->back());
  };
  auto server = serving(
      [](const Request& r) {
        Response res;
        // With a sink the request's own body stays empty, hence the "0 sink" expected below.
        res.body = std::to_string(r.body.size()) + (r.body_sink ? " sink" : " body");
        return res;
      },
      options);
  std::string large(300000, 'z');
  {
    // Sent in two pieces, behind a head that waits for leave: one sink all the same.
    RawClient c(server->port());
    c.send("PUT /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\nExpect: 100-continue\r\n\r\n");
    // The interim answer has no Content-Length, so `response` returns its head alone.
    EXPECT_TRUE(c.response().starts_with("HTTP/1.1 100 "));
    c.send(large.substr(0, 1000));
    c.send(large.substr(1000));
    EXPECT_EQ(body_of(c.response()), "0 sink");
    // A small upload that arrives whole with its head on the same connection.
    c.send("PUT /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(body_of(c.response()), "0 sink");
  }
  {
    // Locked only for this block. Holding `mu` through the requests below would block `body_sink`
    // if the server called it.
    std::lock_guard lock(mu);
    ASSERT_EQ(received->size(), 2u);
    EXPECT_EQ((*received)[0], large);
    EXPECT_EQ((*received)[1], "hello");
  }
  RawClient other(server->port());
  other.send("PUT /elsewhere HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n" + large);
  EXPECT_TRUE(other.response().starts_with("HTTP/1.1 413 "));
  RawClient over(server->port());
  // One byte over the raised cap, and no body is sent: the declared length is enough for the
  // refusal.
  over.send("PUT /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n");
  EXPECT_TRUE(over.response().starts_with("HTTP/1.1 413 "));
  std::lock_guard lock(mu);
  // Still two, so neither refused request was given a sink.
  EXPECT_EQ(received->size(), 2u);
}

TEST(HttpServer, ExpectContinueGetsLeaveToSendTheBody) {
  auto server = serving([](const Request& r) {
    Response res;
    res.body = std::to_string(r.body.size());
    return res;
  });
  RawClient c(server->port());
  c.send(
      "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  // Returns at the blank line of the interim answer, which has no length and no body.
  std::string first = c.response();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) << first;
  c.send("hello");
  std::string rest = first + c.until_close();
  EXPECT_NE(rest.find("HTTP/1.1 200 "), std::string::npos);
  // Starts from the final status line, because the first blank line in `rest` belongs to the 100
  // answer. The body "5" is the size of "hello" as the handler saw it.
  EXPECT_EQ(body_of(rest.substr(rest.find("HTTP/1.1 200 "))), "5");
}

}  // namespace
}  // namespace orvanta::net
