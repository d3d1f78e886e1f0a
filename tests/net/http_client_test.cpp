/*
 * Checks `HttpClient::send` against peers whose behaviour is fixed by the test. Most cases use a
 * fixture that runs a real `HttpServer` on loopback, picks its answer from the request target and
 * records what arrived. The others use bare sockets: one that never reads, one that never listens,
 * and a peer that sends chosen bytes and hangs up. The fixture's handler runs on the server's
 * threads while the test thread reads the record, so `seen` is guarded by `mu` and `release` is
 * atomic. An HTTP error status comes back as a value; only a failed exchange comes back as an
 * error.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "net/http_server.h"
#include "support/eventually.h"

namespace orvanta::net {
namespace {

using namespace std::chrono_literals;

// Returns the first match, ignoring ASCII case. Comparing lengths first keeps `name[i]` in range
// in the loop below.
std::optional<std::string> header(const ClientResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size(); ++i)
      same =
          same && std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

// Each test gets a fresh fixture, so `seen` starts empty and `release` starts false.
class ClientAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first option caps request bodies at 4096 bytes, which is what the 413 test runs into.
    auto s = loopback_bind(ServerOptions{4096, 30000ms});
    // A fatal failure here skips the test body but still runs `TearDown`, which therefore checks
    // `server` for null.
    ASSERT_TRUE(s.has_value()) << s.error().message;
    server = std::move(*s);
    server->serve([this](const Request& r) { return handle(r); });
    // Set after `serve` because no request can arrive before the test body sends one, so the
    // handler doesn't read `base` early.
    base = "http://127.0.0.1:" + std::to_string(server->port());
  }
  // The handler uses `mu`, `seen` and `base` through `this`. `server` is declared first and so
  // destroyed last, which is why it is stopped here while the others still exist.
  void TearDown() override {
    if (server) server->stop();
  }

  Response handle(const Request& r) {
    {
      // The lock covers only the recording. Holding it through the `/slow` wait would block
      // `requests_to`, which the cancel test polls during that wait.
      std::lock_guard lock(mu);
      seen.push_back(r);
    }
    Response res;
    if (r.target == "/redirect") {
      res.status = 302;
      res.headers.emplace_back("Location", base + "/target");
      res.body = "moved";
    } else if (r.target == "/missing") {
      res.status = 404;
      res.headers.emplace_back("Content-Type", "application/json");
      res.body = R"({"error":"not_found"})";
    } else if (r.target == "/large") {
      res.body = std::string(300000, 'L');
    } else if (r.target == "/slow") {
      // Waits at most 500 × 10 ms = 5 s; setting `release` ends it within one step.
      for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
      res.body = "late";
    } else {
      res.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      res.headers.emplace_back("X-Echo-Method", r.method);
      res.headers.emplace_back("X-Spaced", "  padded value  ");
      res.body = "body of " + r.target + ":" + r.body;
    }
    return res;
  }

  // Matches the whole target, query included, and returns copies so that callers can look at them
  // without the lock.
  std::vector<Request> requests_to(const std::string& target) {
    std::lock_guard lock(mu);
    std::vector<Request> out;
    for (const auto& r : seen)
      if (r.target == target) out.push_back(r);
    return out;
  }

  std::unique_ptr<HttpServer> server;
  std::string base;
  std::mutex mu;
  std::vector<Request> seen;
  std::atomic<bool> release{false};
};

TEST_F(ClientAgainstServer, StatusHeadersAndBody) {
  HttpClient client;
  auto r = client.send(ClientRequest{"GET", base + "/hello?q=1", {{"X-Probe", "p"}}, ""});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "body of /hello?q=1:");
  // An absent header gives `nullopt`, which never equals a string, so these checks also prove
  // presence.
  EXPECT_EQ(header(*r, "content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(*r, "X-Echo-Method"), "GET");
  EXPECT_EQ(header(*r, "X-Spaced"), "padded value");
  auto seen = requests_to("/hello?q=1");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-probe"), "p");

  auto missing = client.send(ClientRequest{"GET", base + "/missing", {}, ""});
  // A 404 is still an answer, so `send` succeeds and the caller has to look at the status.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"error":"not_found"})");
}

TEST_F(ClientAgainstServer, MethodsAndBodies) {
  HttpClient client;
  struct Case {
    const char* method;
    // A `std::string`, since one body contains a NUL byte: built with length 3, "a\0b" keeps all
    // three bytes on the way out and back.
    std::string body;
  } cases[] = {{"POST", "{\"a\":1}"}, {"PUT", "x"}, {"PATCH", ""},
               {"DELETE", ""},        {"POST", ""}, {"POST", std::string("a\0b", 3)}};
  for (const auto& c : cases) {
    std::string target = std::string("/m-") + c.method;
    auto r = client.send(ClientRequest{c.method, base + target, {{"Content-Type", "application/json"}}, c.body});
    ASSERT_TRUE(r.has_value()) << c.method << ": " << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(header(*r, "X-Echo-Method"), c.method);
    EXPECT_EQ(r->body, "body of " + target + ":" + c.body);
  }
  // The HEAD answer announces the 11 bytes of "body of /h:" but carries none, so the client must
  // finish without waiting for them.
  auto head = client.send(ClientRequest{"HEAD", base + "/h", {}, ""});
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(header(*head, "Content-Length"), std::to_string(std::string("body of /h:").size()));
}

TEST_F(ClientAgainstServer, RedirectIsReturnedNotFollowed) {
  HttpClient client;
  auto r = client.send(ClientRequest{"POST", base + "/redirect", {{"Authorization", "Bearer secret"}}, "x"});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(header(*r, "Location"), base + "/target");
  EXPECT_EQ(r->body, "moved");
  // The server's record shows that no second request, with its `Authorization` header, went out.
  EXPECT_TRUE(requests_to("/target").empty());
}

TEST_F(ClientAgainstServer, BodyOverTheServersCapComesBackAs413) {
  HttpClient client;
  // 2 MiB against a cap of 4096 bytes: the client has to deliver the server's 413 rather than
  // report a failed upload.
  auto r = client.send(ClientRequest{"POST", base + "/upload", {}, std::string(2 << 20, 'z')});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 413);
}

TEST_F(ClientAgainstServer, AnAnswerOverTheBodyCapIsAClearError) {
  ClientSettings s;
  s.max_body = 100000;
  auto over = HttpClient(s).send(ClientRequest{"GET", base + "/large", {}, {}});
  ASSERT_FALSE(over.has_value());
  // The code is a C string, so `EXPECT_STREQ` compares its text and not the pointers.
  EXPECT_STREQ(over.error().code, kClientTooLarge);
  EXPECT_EQ(over.error().message, "the answer is larger than 100000 bytes");
  s.max_body = 300000;  // exactly the cap is taken
  auto fits = HttpClient(s).send(ClientRequest{"GET", base + "/large", {}, {}});
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->body.size(), 300000u);
}

TEST_F(ClientAgainstServer, SilenceLongerThanTheReadLimitTimesOut) {
  ClientSettings s;
  // One second is well short of the 5 s that `/slow` may take, so the read limit expires first.
  s.read_timeout = 1000ms;
  s.write_timeout = 1000ms;
  HttpClient client(s);
  auto r = client.send(ClientRequest{"GET", base + "/slow", {}, ""});
  // Comes before the assertions, since a fatal one returns at once and would leave the handler
  // waiting out its 5 s.
  release = true;
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().code, kClientTimeout) << r.error().message;
  // The request was out: the silence came while waiting for the answer.
  EXPECT_EQ(r.error().cause, "");
}

TEST(HttpClient, SilenceWhileTheRequestGoesOutIsTheWriteLimitsTimeout) {
  // A peer that takes the connection but never reads: the body stops going out once the
  // socket buffers are full. The read limit is long, so only the write limit can end it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nothing calls `accept`: the kernel completes the handshake from the backlog, so the client
  // connects and begins sending.
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ClientSettings s;
  s.read_timeout = 600000ms;
  s.write_timeout = 1000ms;
  auto r = HttpClient(s).send(ClientRequest{
      "POST", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", {}, std::string(64u << 20, 'x')});
  ::close(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().code, kClientTimeout) << r.error().message;
  // The cause tells this timeout from one spent waiting for an answer, where it is empty.
  EXPECT_EQ(r.error().cause, kClientSilentSending);
}

TEST_F(ClientAgainstServer, ReadLimitAppliesOnceTheRequestIsSentAndCancelEndsAWait) {
  // A long write limit doesn't stretch the wait for an answer (the server answers after 5 s).
  ClientSettings s;
  s.read_timeout = 1000ms;
  s.write_timeout = 60000ms;
  // The abandoned request stays in `seen`, so the GET below is the second one for `/slow`.
  auto r = HttpClient(s).send(ClientRequest{"POST", base + "/slow", {}, "x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().code, kClientTimeout) << r.error().message;

  std::atomic<bool> cancel{false};
  std::thread setter([&] {
    // Set while the answer is waited for: once the server has the request (the one before is
    // the POST).
    testing::eventually([&] { return requests_to("/slow").size() == 2; });
    cancel = true;
  });
  // The default read limit is 120 s, so only `cancel` can end this wait before the server answers.
  auto cancelled = HttpClient().send(ClientRequest{"GET", base + "/slow", {}, ""}, &cancel);
  // Joined before the assertions: returning with a joinable thread would call `std::terminate`.
  setter.join();
  release = true;
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_STREQ(cancelled.error().code, kClientCancelled);
}

TEST_F(ClientAgainstServer, ErrorBodiesCanBeCutWithoutFailing) {
  ClientSettings s;
  // The first 10 bytes of the 404's JSON are `{"error":"`, exactly what is expected below.
  s.max_error_body = 10;
  auto missing = HttpClient(s).send(ClientRequest{"GET", base + "/missing", {}, ""});
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"error":")");
  // Successful answers keep the ordinary cap.
  auto large = HttpClient(s).send(ClientRequest{"GET", base + "/large", {}, ""});
  ASSERT_TRUE(large.has_value()) << large.error().message;
  EXPECT_EQ(large->body.size(), 300000u);
}

TEST(HttpClient, ConnectionRefusedIsAConnectError) {
  // A bound socket that doesn't listen: connecting to it is refused, and no other test can
  // take the port meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; `getsockname` then reads the choice back for the URL.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  HttpClient client;
  auto r = client.send(ClientRequest{"GET", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", {}, ""});
  ::close(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().code, kClientConnect) << r.error().message;
  EXPECT_FALSE(r.error().message.empty());
  // The system's own words, for callers that show them.
  EXPECT_EQ(r.error().cause, "Connection refused");
}

// A peer of the test's own that answers one connection with exactly `raw`, whatever it is, once
// the request's head has come, then hangs up.
class RawPeer {
 public:
  // The socket listens before the constructor returns, so a client may connect to `url` straight
  // away, even if the thread hasn't reached `accept4`.
  explicit RawPeer(std::string raw) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    thread = std::thread([this, raw = std::move(raw)] {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      // Searches everything received so far, because the blank line may be split between two
      // reads.
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      ::send(c, raw.data(), raw.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~RawPeer() {
    // Waits for the one exchange to end before closing the listener the thread uses. Every peer
    // must therefore be sent a request, or `accept4` and this join would block.
    thread.join();
    ::close(fd);
  }
  std::string url;

 private:
  int fd;
  std::thread thread;
};

// Extra spaces, a missing reason phrase and bare `\n` line ends are accepted. Without a
// Content-Length the body runs until the peer hangs up, as with "rest".
TEST(HttpClient, AnAnswerIsWholeOnlyWithAReadableStatusLineAndAnEndedHead) {
  struct Case {
    std::string raw;
    std::optional<long> status;  // none: a `kClientOther` failure
    std::string body;
  } cases[] = {
      {"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 201, "ok"},
      {"HTTP/1.1   200\r\n\r\nrest", 200, "rest"},
      {"HTTP/1.1 204\r\n\r\n", 204, ""},
      {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok"},
      // Cut off inside the head: libcurl alone would call these a 200 with an empty body.
      {"HTTP/1.1 200 OK\r\n", std::nullopt, ""},
      {"HTTP/1.1 200 OK\r\n{\"ok\":true}", std::nullopt, ""},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", std::nullopt, ""},
      // Status lines that can't be read.
      {"HTTP/x\r\n\r\n<html>", std::nullopt, ""},
      {"HTTP/1.1 2OO OK\r\n\r\n{}", std::nullopt, ""},
      {"HTTP/1.1 +201 Created\r\n\r\n{}", std::nullopt, ""},
      {"HTTP/1.1 70000 Big\r\n\r\n1", std::nullopt, ""},
      {"garbage\r\n\r\n{}", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A new peer for each case, since each answers a single connection.
    RawPeer peer(c.raw);
    auto r = HttpClient().send(ClientRequest{"POST", peer.url, {}, "x"});
    if (!c.status) {
      ASSERT_FALSE(r.has_value()) << c.raw << " answered " << r->status;
      EXPECT_STREQ(r.error().code, kClientOther) << c.raw << ": " << r.error().message;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.raw << ": " << r.error().message;
    EXPECT_EQ(r->status, *c.status) << c.raw;
    EXPECT_EQ(r->body, c.body) << c.raw;
  }
}

TEST(HttpClient, OnlyHttpAndHttpsUrls) {
  // The client speaks HTTP; a URL from a setting must never read a local file or reach
  // another protocol.
  HttpClient client;
  for (const char* url :
       {"file:///etc/hostname", "dict://127.0.0.1:1/x", "gopher://127.0.0.1:1/x", "ftp://127.0.0.1:1/"}) {
    auto r = client.send(ClientRequest{"GET", url, {}, ""});
    // `r->body` may be read only when `r` holds a value, hence the conditional in the message.
    EXPECT_FALSE(r.has_value()) << url << " answered: " << (r ? r->body : "");
  }
}

TEST(HttpClient, SettingsDefaults) {
  HttpClient client;
  EXPECT_EQ(client.settings().connect_timeout, 10000ms);
  EXPECT_EQ(client.settings().read_timeout, 120000ms);
  EXPECT_EQ(client.settings().write_timeout, 60000ms);
  EXPECT_EQ(client.settings().total_timeout, 0ms);
  // Zero redirects by default is what the redirect test above relies on.
  EXPECT_EQ(client.settings().max_redirects, 0);
}

}  // namespace
}  // namespace orvanta::net
