// The sign-in loopback receiver over real sockets: requests are written by hand so the request
// line and the Host header are exactly what each case needs.
#include "app/auth_loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/icon.h"
#include "base/base64.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "support/eventually.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// One answer taken apart by raw_http. The headers stay a list of pairs in arrival order, so a test
// can check their order and would see a repeated one, which a map would hide.
struct RawResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Ten seconds for a blocked send or receive, so a receiver that stops answering fails the test
  // instead of hanging it.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and wait_closed has to tell ECONNREFUSED from other failures, so
    // the value from connect is put back afterwards.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends the bytes as they stand and reads the answer up to the server's close.
std::optional<RawResponse> raw_http(std::uint16_t port, const std::string& request) {
  // No connection and a malformed answer both come back as nullopt, so callers assert on the
  // result before they look at the status.
  int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  std::string_view out = request;
  while (!out.empty()) {
    // send may take only part of the bytes, so the loop drops what went out and goes on with the
    // rest. MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
    // SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    // A failed send ends the writing but not the exchange: the receiver may have answered already,
    // so the answer is still read.
    if (n <= 0) break;
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string in;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the server's close, the normal end here because request() asks for "Connection:
    // close". An error or the ten-second timeout ends the loop too, and what came so far is
    // parsed.
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos || !in.starts_with("HTTP/1.1 ")) return std::nullopt;
  RawResponse r;
  // "HTTP/1.1 " is nine characters long, so the three digits of the status start at offset 9.
  r.status = static_cast<unsigned>(std::stoul(in.substr(9, 3)));
  // Header lines start behind the status line. `end` is where the last header's own line break
  // begins, so after that header pos is end + 2 and the loop stops. With no headers pos starts
  // there at once and the loop doesn't run.
  std::size_t pos = in.find("\r\n") + 2;
  while (pos < end) {
    auto eol = in.find("\r\n", pos);
    auto line = in.substr(pos, eol - pos);
    auto colon = line.find(": ");
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = eol + 2;
  }
  r.body = in.substr(end + 4);
  return r;
}

// Builds a request without a body. The host line is passed in whole, name included, so a test can
// change its spelling, and an empty one leaves the header out.
std::string request(std::string_view method, std::string_view target, std::string_view host_line) {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  if (!host_line.empty()) r += std::string(host_line) + "\r\n";
  // A POST states its empty body, so the receiver has no reason to wait for more bytes and the
  // answer depends on the method alone.
  if (method == "POST") r += "Content-Length: 0\r\n";
  return r + "Connection: close\r\n\r\n";
}

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port); }

// A GET with the Host header the receiver accepts, for the cases where something else is being
// tested.
std::optional<RawResponse> get(std::uint16_t port, std::string_view target) {
  return raw_http(port, request("GET", target, host_line(port)));
}

// True once nothing listens on the port any more.
bool wait_closed(std::uint16_t port, std::chrono::milliseconds limit) {
  return orvanta::testing::eventually(
      [&] {
        // Tries to connect again until the port refuses. Only ECONNREFUSED counts: a timeout or a
        // lack of descriptors would also give -1 without showing that the listener is gone. A
        // connection that succeeds is closed before the next try.
        int fd = connect_to(port);
        bool refused = fd < 0 && errno == ECONNREFUSED;
        if (fd >= 0) ::close(fd);
        return refused;
      },
      limit);
}

// Watches the active receiver for `limit`: false as soon as it is told to stop or its thread
// ends, true when it is still serving at the deadline.
bool active_receiver_lives(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      // The lock is taken anew for each look and given up before the sleep, so the receiver's
      // thread and the commands can use the slot in between.
      auto slot = auth_loopback_lock();
      // A null flag means no receiver is active, and a set one means it has been told to stop.
      if (!slot->stop || slot->stop->load()) return false;
      // The list may still hold threads of replaced receivers. Only the one sharing the slot's
      // stop flag is the active receiver, so the end of an older one is ignored.
      for (auto& t : slot->threads)
        if (t.stop == slot->stop && t.ended->load()) return false;
    }
    // The deadline is checked after the state, so even a limit of zero looks at the slot once.
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(10ms);
  }
}

// Runs the two commands through a command table, as the page's calls would, and records the events
// and window raises they lead to. The callbacks may run on a receiver's thread while the test
// waits, so mu guards both records and cv wakes the waiter.
class AuthLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::register_auth_loopback_commands(table);
    // The process id in the directory name keeps test processes running at the same time apart.
    app = std::make_unique<shell::AppHandle>(
        std::make_shared<const shell::AppConfig>(shell::app_config_builtin()),
        std::filesystem::temp_directory_path() / ("orvanta-auth-loopback-" + std::to_string(::getpid())),
        std::filesystem::path());
    // Runs for each event the app sends, whatever its name; wait_events checks the name later on
    // the test's own thread.
    app->events().subscribe([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(name, payload);
      cv.notify_all();
    });
    app->set_window_raiser([this] {
      std::lock_guard lock(mu);
      ++raised;
      cv.notify_all();
    });
  }

  // The handle must outlive every receiver that uses it.
  void TearDown() override {
    // Stopping comes before app.reset() because the receivers use the handle to send events and
    // raise the window.
    auth_loopback_stop_all();
    EXPECT_TRUE(auth_loopback_wait_ended(0s));
    app.reset();
  }

  // Invokes a command by name and returns its reply. The reply callback holds a reference to the
  // local `got`, which works because these commands answer before the handler returns;
  // CommandsAreSynchronous pins that down.
  Reply call(const std::string& cmd, Json args) {
    std::optional<Reply> got;
    Invocation inv;
    inv.cmd = cmd;
    inv.args = std::move(args);
    inv.app = app.get();
    inv.reply = [&](Reply r) { got = std::move(r); };
    EXPECT_TRUE(ipc_invoke_handler(table, std::move(inv)));
    // Synchronous: the answer is there when the handler returns.
    EXPECT_TRUE(got.has_value());
    // When no reply came, the failure is already recorded above. The stand-by Reject lets the
    // caller go on without reading an empty optional.
    return got.value_or(Reply{Reply::Kind::Reject, "\"no reply\""});
  }

  // Starts a receiver for the state and returns its port.
  std::uint16_t start(const std::string& state) {
    auto r = call("auth_loopback_start", {{"state", state}});
    EXPECT_EQ(r.kind, Reply::Kind::Value) << r.text;
    // Read as unsigned and range-checked before narrowing: 65536 cast straight to 16 bits would
    // become 0 and hide the mistake.
    auto port = Json::parse(r.text).get<unsigned>();
    EXPECT_GT(port, 0u);
    EXPECT_LT(port, 65536u);
    return static_cast<std::uint16_t>(port);
  }

  // The command answers null whether or not the port matches a running receiver, so tests also use
  // this for ports that must have no effect.
  void stop(std::uint16_t port) {
    auto r = call("auth_loopback_stop", {{"port", port}});
    EXPECT_EQ(r.kind, Reply::Kind::Value);
    EXPECT_EQ(r.text, "null");
  }

  // The payloads of the first `n` sign-in events, once that many have come (or after 10 s).
  std::vector<std::string> wait_events(std::size_t n) {
    std::unique_lock lock(mu);
    // The predicate is checked before sleeping, so events that arrived before the call are not
    // missed.
    cv.wait_for(lock, 10s, [&] { return events.size() >= n; });
    std::vector<std::string> out;
    // Everything received so far is returned, not cut to n. An extra event that is already in, or
    // one missing after the timeout, makes the caller's comparison fail.
    for (auto& [name, payload] : events) {
      EXPECT_EQ(name, "auth-loopback");
      out.push_back(payload);
    }
    return out;
  }

  // The times the main window was raised, once it has been `n` times (or after 10 s). The
  // window is raised after the event is out.
  int wait_raised(int n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return raised >= n; });
    return raised;
  }

  static std::string url_event(std::uint16_t port, std::string_view target) {
    return Json("http://127.0.0.1:" + std::to_string(port) + std::string(target)).dump();
  }

  CommandTable table;
  // Reset in TearDown, not left to the destructor: mu, cv and events are declared later, so they
  // would be destroyed first while the app's callbacks still refer to them.
  std::unique_ptr<shell::AppHandle> app;
  std::mutex mu;
  std::condition_variable cv;
  // Name and payload in order of arrival, guarded by mu.
  std::vector<std::pair<std::string, std::string>> events;
  int raised = 0;
};

// Mixes upper and lower case, a digit, "_" and "-", so AnythingElseIsNotFound can swap the case or
// write "_" as %5F and get a state that differs only in that way.
const std::string kState = "Ab9_x-Q";

// call() reads the reply as soon as the handler returns, so a change to another RunsOn would break
// the other tests too.
TEST_F(AuthLoopbackTest, CommandsAreSynchronous) {
  ASSERT_NE(table.find("auth_loopback_start"), nullptr);
  ASSERT_NE(table.find("auth_loopback_stop"), nullptr);
  EXPECT_EQ(table.find("auth_loopback_start")->runs_on, RunsOn::Sync);
  EXPECT_EQ(table.find("auth_loopback_stop")->runs_on, RunsOn::Sync);
}

TEST_F(AuthLoopbackTest, StateIsCheckedBeforeAnythingStarts) {
  // Samples from each permitted range plus both punctuation marks, 18 characters. Repeated up to
  // 128 they go round seven times and two characters more, so each one is tried at the greatest
  // accepted length.
  std::string allowed = "ABCXYZabcxyz0189-_";
  std::string s128;
  while (s128.size() < 128) s128 += allowed[s128.size() % allowed.size()];
  const std::uint16_t port = start(s128);

  struct Case {
    std::string state;
    const char* why;
  };
  // Each entry breaks one rule. The first is the accepted 128-byte state with one byte added,
  // which puts the limit exactly at 128; "%2D" shows that the state is not percent-decoded before
  // it is checked.
  const Case refused[] = {
      {s128 + "a", "129 bytes"}, {"", "empty"},        {"abc.def", "dot"},
      {"abc+def", "plus"},       {"abc def", "space"}, {"abc\xc3\xa9", "non-ASCII"},
      {"abc%2D", "percent"},
  };
  for (const auto& c : refused) {
    auto r = call("auth_loopback_start", {{"state", c.state}});
    EXPECT_EQ(r.kind, Reply::Kind::Reject) << c.why;
    EXPECT_EQ(r.text, "\"invalid state\"") << c.why;
  }
  // The refused starts left the slot and the running receiver alone.
  {
    auto slot = auth_loopback_lock();
    EXPECT_EQ(slot->port, port);
    EXPECT_NE(slot->stop, nullptr);
    EXPECT_FALSE(slot->stop->load());
  }
  // The receiver still answers to its own state after the seven refusals.
  auto res = get(port, "/callback?state=" + s128);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200u);
}

TEST_F(AuthLoopbackTest, ArgumentsAreDecodedByTheCommandLayerRules) {
  // A missing key, a wrong type and a number out of range each fail while the arguments are
  // decoded, before the command itself does anything.
  auto r = call("auth_loopback_start", Json::object());
  EXPECT_EQ(r.kind, Reply::Kind::Reject);
  EXPECT_EQ(Json::parse(r.text).get<std::string>(),
            "invalid args `state` for command `auth_loopback_start`: command auth_loopback_start missing "
            "required key state");
  r = call("auth_loopback_start", {{"state", 5}});
  EXPECT_EQ(Json::parse(r.text).get<std::string>(),
            "invalid args `state` for command `auth_loopback_start`: invalid type: integer `5`, expected a string");
  // One above 65535 would do as well; 70000 can't be held in a 16-bit port and must be refused,
  // not wrapped round to 4464.
  r = call("auth_loopback_stop", {{"port", 70000}});
  EXPECT_EQ(r.kind, Reply::Kind::Reject);
  EXPECT_TRUE(Json::parse(r.text).get<std::string>().starts_with(
      "invalid args `port` for command `auth_loopback_stop`: invalid value"))
      << r.text;
  // No thread was started by the refused calls. The lock goes when the body returns, before
  // TearDown stops the receivers.
  auto slot = auth_loopback_lock();
  EXPECT_TRUE(slot->threads.empty());
}

TEST_F(AuthLoopbackTest, GoodCallbackAnswersThePageEmitsAndRaises) {
  const auto port = start(kState);
  // The code holds an escaped slash, and the event checked below carries it still as %2F: the URL
  // is passed on as it was requested, undecoded.
  const std::string target = "/callback?state=" + kState + "&code=C0de%2F1";
  auto res = get(port, target);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200u);
  const std::vector<std::pair<std::string, std::string>> first_four = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'; base-uri 'none'; "
       "form-action 'none'"},
      {"X-Frame-Options", "DENY"},
  };
  // Stops the test when there are fewer headers, since the range built on the next line would run
  // past the end.
  ASSERT_GE(res->headers.size(), first_four.size());
  // Compares names, values and order at the front of the list. Headers the server adds behind them
  // are not looked at.
  EXPECT_EQ(std::vector(res->headers.begin(), res->headers.begin() + first_four.size()), first_four);

  const auto& body = res->body;
  EXPECT_TRUE(body.starts_with("<!doctype html>"));
  EXPECT_NE(body.find("<h1>Sign-in received</h1>"), std::string::npos);
  EXPECT_NE(body.find("<p>Return to orvanta to finish signing in.</p>"), std::string::npos);
  EXPECT_NE(body.find("<main class=\"done\">"), std::string::npos);
  EXPECT_NE(body.find("aria-label=\"Done\""), std::string::npos);
  EXPECT_NE(body.find("<path d=\"M20 6 9 17l-5-5\"/>"), std::string::npos);
  EXPECT_EQ(body.find("Sign-in didn’t finish"), std::string::npos);

  EXPECT_EQ(wait_events(1), std::vector{url_event(port, target)});
  EXPECT_EQ(wait_raised(1), 1);
}

TEST_F(AuthLoopbackTest, PageCarriesTheProductIconAndNothingFromOutside) {
  // The one embedded copy is the page's own file, byte for byte.
  std::ifstream in(std::string(ORVANTA_SOURCE_DIR) + "/frontend/src/assets/orvanta-icon.png", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file would read as empty, and the comparison below would then say nothing useful.
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(product_icon_png(), png);
  for (auto kind : {AuthCallbackKind::Done, AuthCallbackKind::Failed}) {
    auto page = auth_loopback_page(kind);
    EXPECT_NE(page.find("<img src=\"data:image/png;base64," + base64_encode(png) + "\" alt=\"\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Sign-in — orvanta</title>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"hint\">You can close this tab.</p>"), std::string::npos);
    EXPECT_NE(page.find("<footer>Marketing agents for solo builders</footer>"), std::string::npos);
    EXPECT_NE(page.find("@media (prefers-color-scheme:dark)"), std::string::npos);
    // Signs that the page would load or send something. The embedded icon can't set them off,
    // because Base64 has no colon, parenthesis, quote, "<" or "@".
    for (const char* outside : {"<script", "<form", "http:", "https:", "url(", "@import", "src=\"/"})
      EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST_F(AuthLoopbackTest, ErrorPieceDecidesTheKind) {
  const auto port = start(kState);
  struct Case {
    std::string query;
    bool failed;
  };
  // A piece named exactly "error" makes the callback a failed one, even with an empty value and
  // wherever it stands. A longer name, another case, or "error=" inside the value of code does
  // not.
  const Case cases[] = {
      {"state=" + kState + "&error=access_denied", true}, {"error=&state=" + kState, true},
      {"state=" + kState + "&errors=x&code=C", false},    {"state=" + kState + "&ERROR=x&code=C", false},
      {"state=" + kState + "&code=error=x", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string target = "/callback?" + c.query;
    auto res = get(port, target);
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, 200u) << c.query;
    const auto& body = res->body;
    if (c.failed) {
      EXPECT_NE(body.find("<h1>Sign-in didn’t finish</h1>"), std::string::npos) << c.query;
      EXPECT_NE(body.find("<p>Return to orvanta to try again or sign in with email.</p>"), std::string::npos);
      EXPECT_NE(body.find("<main class=\"failed\">"), std::string::npos);
      EXPECT_NE(body.find("aria-label=\"Failed\""), std::string::npos);
      EXPECT_NE(body.find("<path d=\"M18 6 6 18\"/><path d=\"m6 6 12 12\"/>"), std::string::npos);
    } else {
      EXPECT_NE(body.find("<h1>Sign-in received</h1>"), std::string::npos) << c.query;
      EXPECT_EQ(body.find("didn’t finish"), std::string::npos) << c.query;
    }
    expected.push_back(url_event(port, target));
  }
  // Failed callbacks are reported too: the page reads the error itself.
  EXPECT_EQ(wait_events(expected.size()), expected);
}

TEST_F(AuthLoopbackTest, HostMustBeTheReceiversOwnAddress) {
  const auto port = start(kState);
  const std::string p = std::to_string(port);
  struct Case {
    std::string host_line;
    unsigned status;
  };
  // The neighbouring port is port + 1, except at 65535, where adding one would leave the port
  // range and 1 is used instead.
  const Case cases[] = {
      {"Host: localhost:" + p, 421}, {"", 421},
      {"Host: 127.0.0.1", 421},      {"Host: 127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1), 421},
      {"Host: [::1]:" + p, 421},     {"HOST: 127.0.0.1:" + p, 200},
      {"host: 127.0.0.1:" + p, 200},
  };
  std::vector<std::string> expected;
  int n = 0;
  for (const auto& c : cases) {
    // A running number in code makes each target different, so a wrong event in the list shows
    // which request sent it.
    const std::string target = "/callback?state=" + kState + "&code=" + std::to_string(n++);
    auto res = raw_http(port, request("GET", target, c.host_line));
    ASSERT_TRUE(res) << c.host_line;
    EXPECT_EQ(res->status, c.status) << c.host_line;
    if (c.status == 421) {
      EXPECT_TRUE(res->body.empty());
    } else {
      expected.push_back(url_event(port, target));
    }
  }
  // Events come in request order, so a last good callback shows that the refused ones sent none.
  const std::string last = "/callback?state=" + kState + "&code=last";
  ASSERT_TRUE(get(port, last));
  expected.push_back(url_event(port, last));
  EXPECT_EQ(wait_events(expected.size()), expected);
  // Two of the cases are accepted and one callback follows, so three raises: a refused request
  // raises no window either.
  EXPECT_EQ(wait_raised(static_cast<int>(expected.size())), static_cast<int>(expected.size()));
}

TEST_F(AuthLoopbackTest, AnythingElseIsNotFound) {
  const auto port = start(kState);
  const std::string h = host_line(port);
  struct Case {
    std::string method, target;
  };
  // State missing, given twice, in the wrong case, one character too long, percent-encoded, under
  // another name or empty; then wrong paths and methods. All are answered alike, so the caller
  // can't tell which part was wrong.
  const Case cases[] = {
      {"GET", "/callback?code=C"},           {"GET", "/callback?state=" + kState + "&state=" + kState + "&code=C"},
      {"GET", "/callback?state=aB9_X-q"},    {"GET", "/callback?state=" + kState + "x"},
      {"GET", "/callback?state=Ab9%5Fx-Q"},  {"GET", "/callback?xstate=" + kState},
      {"GET", "/callback?state="},           {"GET", "/callback"},
      {"GET", "/callback/?state=" + kState}, {"GET", "/Callback?state=" + kState},
      {"GET", "/?state=" + kState},          {"POST", "/callback?state=" + kState},
      {"HEAD", "/callback?state=" + kState},
  };
  for (const auto& c : cases) {
    auto res = raw_http(port, request(c.method, c.target, h));
    ASSERT_TRUE(res) << c.method << " " << c.target;
    EXPECT_EQ(res->status, 404u) << c.method << " " << c.target;
    EXPECT_TRUE(res->body.empty());
  }
  // A good callback after the refused ones: if one of those had sent an event, it would stand
  // ahead of this one in the list.
  const std::string good = "/callback?state=" + kState + "&code=C";
  ASSERT_TRUE(get(port, good));
  EXPECT_EQ(wait_events(1), std::vector{url_event(port, good)});
  EXPECT_EQ(wait_raised(1), 1);
}

TEST_F(AuthLoopbackTest, EachCallbackGetsItsOwnPageAndEvent) {
  const auto port = start(kState);
  const std::string a = "/callback?state=" + kState + "&code=first";
  // The state comes last here, so its place in the query doesn't matter. The second request also
  // shows that a receiver goes on serving after its first callback.
  const std::string b = "/callback?code=second&state=" + kState;
  for (const auto& t : {a, b}) {
    auto res = get(port, t);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200u);
    EXPECT_NE(res->body.find("Sign-in received"), std::string::npos);
  }
  EXPECT_EQ(wait_events(2), (std::vector{url_event(port, a), url_event(port, b)}));
  EXPECT_EQ(wait_raised(2), 2);
}

TEST_F(AuthLoopbackTest, StopClosesOnlyTheMatchingReceiver) {
  const auto port = start(kState);
  // The nearest other port, chosen to stay valid: 1 has only 0 below it, so 2 is taken there.
  stop(port == 1 ? 2 : port - 1);
  stop(0);
  // Longer than a pass: a receiver stopped by mistake would have closed by then.
  EXPECT_TRUE(active_receiver_lives(3 * kAuthLoopbackPass));
  {
    auto slot = auth_loopback_lock();
    EXPECT_EQ(slot->port, port);
    ASSERT_NE(slot->stop, nullptr);
    EXPECT_FALSE(slot->stop->load());
  }
  auto res = get(port, "/callback?state=" + kState);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200u);

  stop(port);
  {
    auto slot = auth_loopback_lock();
    // The flag leaves the slot as soon as the command returns; the thread may take longer, which
    // is why the port is waited for below.
    EXPECT_EQ(slot->stop, nullptr);
    EXPECT_EQ(slot->port, port);  // the port stays
  }
  EXPECT_TRUE(wait_closed(port, 10s));
  stop(port);  // again: nothing left to stop
  EXPECT_TRUE(auth_loopback_wait_ended(10s));
}

TEST_F(AuthLoopbackTest, NewStartReplacesTheEarlierReceiver) {
  const auto first = start("first");
  const auto second = start("second");
  // The earlier receiver may not have closed its socket yet, so the new one has to listen on a
  // port of its own.
  EXPECT_NE(first, second);
  {
    auto slot = auth_loopback_lock();
    EXPECT_EQ(slot->port, second);
  }
  EXPECT_TRUE(wait_closed(first, 10s));

  // The replaced state is worth nothing at the new receiver, and the single event expected below
  // shows that this request sent none.
  auto wrong = get(second, "/callback?state=first");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 404u);
  const std::string target = "/callback?state=second&code=C";
  auto res = get(second, target);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200u);
  EXPECT_EQ(wait_events(1), std::vector{url_event(second, target)});

  // Stopping the replaced port now does nothing to the active one.
  stop(first);
  EXPECT_TRUE(active_receiver_lives(3 * kAuthLoopbackPass));
  auto still = get(second, target);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200u);
}

TEST_F(AuthLoopbackTest, ReceiverClosesWhenItsLifetimeRunsOut) {
  // Called directly, past the command, so that a lifetime of one second can be given.
  auto port = auth_loopback_start({}, kState, 1s);
  ASSERT_TRUE(port) << port.error().message;
  auto res = get(*port, "/callback?state=" + kState);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200u);
  // Nobody stops it.
  EXPECT_TRUE(wait_closed(*port, 15s));
  EXPECT_TRUE(auth_loopback_wait_ended(10s));
  // Its flag may still sit in the slot; stopping it then is harmless.
  {
    // The block gives the lock up before the stop below is called.
    auto slot = auth_loopback_lock();
    EXPECT_EQ(slot->port, *port);
    EXPECT_NE(slot->stop, nullptr);
  }
  auth_loopback_stop(*port);
  auto slot = auth_loopback_lock();
  EXPECT_EQ(slot->stop, nullptr);
}

}  // namespace
}  // namespace orvanta
