// WebSocket routes of the HTTP server: the upgrade, ordered sending from any thread, the limits
// (incoming message size, outgoing queue, connections) and stop with sockets open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/websocket_client.h"

namespace orvanta::net {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::eventually;
using orvanta::testing::WsClient;
using Clock = std::chrono::steady_clock;

// A server whose /ws route echoes every message back (binary ones as binary), after a greeting
// sent before the handshake is done; every socket it made is kept for the test to push on.
struct EchoServer {
  explicit EchoServer(ServerOptions options = {}, WebSocket::Options ws_options = {}) {
    auto bound = loopback_bind(std::move(options));
    EXPECT_TRUE(bound.has_value());
    server = std::move(*bound);
    server->serve([this, ws_options](const Request& req) {
      if (req.target != "/ws") return Response::empty(404);
      auto ws = WebSocket::create(
          ws_options,
          [](const std::shared_ptr<WebSocket>& ws, std::string message, bool binary) {
            if (binary)
              ws->send_binary(std::move(message));
            else
              ws->send_text("echo " + message);
          },
          [this] { ++closed; });
      ws->send_text("hello");
      {
        std::lock_guard lock(mu);
        sockets.push_back(ws);
      }
      Response res;
      res.websocket = std::move(ws);
      return res;
    });
  }
  std::shared_ptr<WebSocket> socket(std::size_t i) {
    std::lock_guard lock(mu);
    return i < sockets.size() ? sockets[i] : nullptr;
  }
  std::uint16_t port() const { return server->port(); }

  std::unique_ptr<HttpServer> server;
  std::mutex mu;
  std::vector<std::shared_ptr<WebSocket>> sockets;
  std::atomic<int> closed{0};
};

TEST(WebSocketServer, EchoesInOrderWithTheGreetingFirstAndTellsTheClose) {
  EchoServer s;
  WsClient c(s.port(), "/ws");
  ASSERT_TRUE(c.open()) << c.status() << " " << c.error();
  auto greeting = c.read();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->data, "hello");
  EXPECT_FALSE(greeting->binary);

  for (int i = 0; i < 200; ++i) ASSERT_TRUE(c.send_text("m" + std::to_string(i)));
  std::string raw("\x00\x01\xff\x80 bytes", 10);
  ASSERT_TRUE(c.send_binary(raw));
  for (int i = 0; i < 200; ++i) {
    auto f = c.read();
    ASSERT_TRUE(f) << i << " " << c.error();
    EXPECT_EQ(f->data, "echo m" + std::to_string(i));
  }
  auto bin = c.read();
  ASSERT_TRUE(bin);
  EXPECT_TRUE(bin->binary);
  EXPECT_EQ(bin->data, raw);

  // Sent from other threads at once: every message arrives whole, each thread's in its order.
  auto ws = s.socket(0);
  ASSERT_TRUE(ws);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([ws, t] {
      for (int i = 0; i < 250; ++i) ws->send_text(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& t : senders) t.join();
  int next[4] = {0, 0, 0, 0};
  for (int i = 0; i < 1000; ++i) {
    auto f = c.read();
    ASSERT_TRUE(f) << c.error();
    int t = f->data[0] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, 4);
    EXPECT_EQ(f->data.substr(2), std::to_string(next[t]++));
  }

  c.close();
  EXPECT_TRUE(eventually([&] { return s.closed == 1; }));
  EXPECT_TRUE(ws->closed());
  EXPECT_FALSE(ws->send_text("after the close"));
}

TEST(WebSocketServer, MessagesFromOtherThreadsArriveWholeBetweenTheSocketsOwnFrames) {
  // Other threads send, some messages larger than the socket takes at once, while the client's
  // pings are answered and its messages echoed on the I/O thread: every frame arrives whole.
  EchoServer s;
  WsClient c(s.port(), "/ws");
  ASSERT_TRUE(c.open()) << c.status() << " " << c.error();
  ASSERT_TRUE(c.read());  // the greeting
  auto ws = s.socket(0);
  ASSERT_TRUE(ws);
  constexpr int kThreads = 4, kEach = 300, kAsked = 50;
  auto body = [](int t, int i) {
    std::string m = std::to_string(t) + ":" + std::to_string(i) + ":";
    return m + std::string(i % 5 == 0 ? 40000 : i % 17, static_cast<char>('a' + (t * 7 + i) % 26));
  };
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([ws, t, &body] {
      for (int i = 0; i < kEach; ++i) ws->send_text(body(t, i));
    });
  for (int k = 0; k < kAsked; ++k) {
    ASSERT_TRUE(c.ping("p" + std::to_string(k))) << c.error();
    ASSERT_TRUE(c.send_text("x" + std::to_string(k))) << c.error();
  }
  for (auto& t : senders) t.join();

  int next[kThreads] = {};
  int echoes = 0;
  for (int n = 0; n < kThreads * kEach + kAsked; ++n) {
    auto f = c.read();
    ASSERT_TRUE(f) << n << " " << c.error();
    if (f->data.rfind("echo x", 0) == 0) {
      EXPECT_EQ(f->data, "echo x" + std::to_string(echoes++));
      continue;
    }
    int t = f->data[0] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(f->data, body(t, next[t])) << n;
    ++next[t];
  }
  EXPECT_EQ(echoes, kAsked);
  // Pongs come in order, before the echo of the message sent after their ping at the latest.
  ASSERT_EQ(c.pongs().size(), static_cast<std::size_t>(kAsked));
  for (int k = 0; k < kAsked; ++k) EXPECT_EQ(c.pongs()[k], "p" + std::to_string(k));
}

TEST(WebSocketServer, RequestsThatArentUpgradesAreRefusedAndTheSocketLetGo) {
  EchoServer s;
  auto r = orvanta::testing::http_raw(s.port(), "GET", "/ws", {"Host: 127.0.0.1:" + std::to_string(s.port())});
  EXPECT_EQ(r.status, 426);
  EXPECT_NE(r.head.find("Upgrade: websocket"), std::string::npos) << r.head;
  // The socket the handler made never opened: its owner hears it is closed once it lets go.
  {
    std::lock_guard lock(s.mu);
    s.sockets.clear();
  }
  EXPECT_TRUE(eventually([&] { return s.closed == 1; }));
  // Other routes of the same server stay plain HTTP.
  WsClient missing(s.port(), "/elsewhere");
  EXPECT_EQ(missing.status(), 404);
}

TEST(WebSocketServer, AMessageOverTheLimitClosesWith1009) {
  WebSocket::Options o;
  o.max_message = 1000;
  EchoServer s({}, o);
  WsClient c(s.port(), "/ws");
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.read());  // greeting
  ASSERT_TRUE(c.send_text(std::string(1000, 'a')));
  auto f = c.read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, "echo " + std::string(1000, 'a'));
  c.send_text(std::string(1001, 'b'));
  EXPECT_FALSE(c.read());
  EXPECT_FALSE(c.timed_out());
  EXPECT_EQ(c.close_code(), 1009);
  EXPECT_TRUE(eventually([&] { return s.closed == 1; }));
}

TEST(WebSocketServer, AReaderThatDoesntReadIsClosedWith1008AndItsPlaceFreed) {
  ServerOptions options;
  options.max_connections = 1;
  WebSocket::Options o;
  o.max_queued = 1 << 20;
  EchoServer s(options, o);
  {
    WsClient c(s.port(), "/ws");
    ASSERT_TRUE(c.open());
    int small = 64 * 1024;
    ::setsockopt(c.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto ws = s.socket(0);
    ASSERT_TRUE(ws);
    // The client reads nothing: the socket buffers fill, then the queue, then it is dropped.
    std::string chunk(64 * 1024, 'x');
    int sent = 0;
    while (ws->send_text(chunk)) ASSERT_LT(++sent, 100000);
    EXPECT_TRUE(ws->closed());
    EXPECT_FALSE(ws->send_text("more"));
    // What the client then reads ends with the server's close (or a cut connection) in time.
    std::size_t frames = 0;
    while (c.read()) ++frames;
    EXPECT_FALSE(c.timed_out());
    EXPECT_GT(frames, 0u);
    if (c.close_code() != 0) {
      EXPECT_EQ(c.close_code(), 1008);
    }
    EXPECT_TRUE(eventually([&] { return s.closed == 1; }));
  }
  // Its place among the connections is free again.
  WsClient next(s.port(), "/ws");
  EXPECT_TRUE(next.open()) << next.status();
}

TEST(WebSocketServer, AnExemptMessageLargerThanTheLimitGoesToAReaderThatKeepsUp) {
  WebSocket::Options o;
  o.max_queued = 64 * 1024;
  EchoServer s({}, o);
  WsClient c(s.port(), "/ws");
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.read());  // greeting
  auto ws = s.socket(0);
  ASSERT_TRUE(ws);
  std::string big(1 << 20, 'e');
  ASSERT_TRUE(ws->send_binary(big, WebSocket::Limit::Exempt));
  // Counted messages behind it are measured without it.
  ASSERT_TRUE(ws->send_text("after"));
  auto f = c.read();
  ASSERT_TRUE(f) << c.error();
  EXPECT_EQ(f->data.size(), big.size());
  auto g = c.read();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->data, "after");
  // A counted one of that size is over the limit.
  EXPECT_FALSE(ws->send_text(big));
  EXPECT_FALSE(c.read());
  EXPECT_EQ(c.close_code(), 1008);
}

TEST(WebSocketServer, SocketsCountAgainstTheConnectionCap) {
  ServerOptions options;
  options.max_connections = 2;
  EchoServer s(options);
  auto a = std::make_unique<WsClient>(s.port(), "/ws");
  WsClient b(s.port(), "/ws");
  ASSERT_TRUE(a->open());
  ASSERT_TRUE(b.open());
  WsClient refused(s.port(), "/ws");
  EXPECT_EQ(refused.status(), 503);
  auto r = orvanta::testing::http_raw(s.port(), "GET", "/other", {"Host: x"});
  EXPECT_EQ(r.status, 503);

  a->close();
  a.reset();
  ASSERT_TRUE(eventually([&] { return s.closed == 1; }));
  WsClient again(s.port(), "/ws");
  EXPECT_TRUE(again.open()) << again.status();
  ASSERT_TRUE(b.read());
  ASSERT_TRUE(b.send_text("still here"));
  auto f = b.read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, "echo still here");
}

TEST(WebSocketServer, StopClosesOpenSocketsWithinItsDeadline) {
  ServerOptions options;
  options.stop_timeout = 2s;
  EchoServer s(options);
  WsClient reading(s.port(), "/ws");
  WsClient stuck(s.port(), "/ws");
  ASSERT_TRUE(reading.open());
  ASSERT_TRUE(stuck.open());
  ASSERT_TRUE(reading.read());
  // The second client never reads: a write to it stays in flight past the stop.
  auto ws = s.socket(1);
  ASSERT_TRUE(ws);
  std::string chunk(256 * 1024, 'y');
  for (int i = 0; i < 64 && ws->send_text(chunk); ++i) {}

  // The reading client answers the close on a thread of its own.
  std::thread reader([&] {
    while (reading.read()) {}
  });
  auto t0 = Clock::now();
  s.server->stop();
  auto took = Clock::now() - t0;
  reader.join();
  EXPECT_LT(took, 2s + 1500ms);
  EXPECT_EQ(reading.close_code(), 1001);
  EXPECT_EQ(s.closed, 2);
  EXPECT_FALSE(ws->send_text("after the stop"));
}

}  // namespace
}  // namespace orvanta::net
