// The browser bridge's WebSocket, served on loopback in this process: its handshake checks,
// calls answered exactly as POST /ipc answers them, events as frames in order, and its limits.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "shell/app.h"
#include "shell/browser_bridge.h"
#include "shell/config.h"
#include "shell/grants.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/websocket_client.h"

namespace orvanta::shell {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::HttpAnswer;
using orvanta::testing::TempDir;
using orvanta::testing::WsClient;

// A real bridge on a loopback port with the built-in configuration, plugins and grants. Tests
// reach it as a socket client, by POST /ipc or through the event stream, and send events through
// the app handle.
struct BridgeFixture : ::testing::Test {
  void SetUp() override {
    app = std::make_unique<AppHandle>(std::make_shared<AppConfig>(app_config_builtin()), home.path(), home.path());
    auto bound = BrowserBridge::bind(*app, plugins, grants, page);
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // the bridge for null.
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    bridge = std::move(*bound);
    bridge->start();
    host = "127.0.0.1:" + std::to_string(bridge->port());
  }
  // The bridge goes before the app it was bound to. StopWithSocketsOpenEndsInBoundedTime has
  // already reset it by the time this runs.
  void TearDown() override {
    if (bridge) bridge->stop();
    bridge.reset();
  }

  std::string target() const { return "/ipc/socket?token=" + bridge->token(); }
  // Opens a socket the way the bridge's own page would. A refused handshake is recorded as a
  // failure, but the client is still returned.
  std::unique_ptr<WsClient> connect() {
    auto c = std::make_unique<WsClient>(bridge->port(), target(), host, "http://" + host);
    EXPECT_TRUE(c->open()) << c->status() << " " << c->error();
    return c;
  }
  // The same call over HTTP, with the token in a header instead of the query. Tests use its answer
  // as the expected body for the socket.
  HttpAnswer post(const std::string& body) {
    return orvanta::testing::http_raw(
        bridge->port(), "POST", "/ipc",
        {"Host: " + host, "Authorization: Bearer " + bridge->token(), "Content-Type: application/json"}, body);
  }
  // The payload is handed over as text and not checked here, so tests can send malformed ones too.
  void emit(const std::string& name, const std::string& payload) {
    app->events().emit_text_to(kMainWindow, name, payload);
  }
  // A connection to the event stream, subscribed (its first comment read, and taken out of
  // `got`); -1 when that failed. A receive buffer of `rcvbuf` bytes when one is given.
  int events_stream(std::string& got, int rcvbuf = 0) {
    int fd = orvanta::testing::connect_loopback(bridge->port());
    if (fd < 0) {
      ADD_FAILURE() << "no connection to the bridge";
      return -1;
    }
    // Set before the request goes out, so that the small buffer is in place before the stream has
    // anything to send.
    if (rcvbuf) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    std::string sub = "GET /ipc/events?token=" + bridge->token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ::send(fd, sub.data(), sub.size(), MSG_NOSIGNAL);
    char buf[65536];
    // Waits for the greeting, since an event emitted before the subscription stands would not
    // reach this reader and the test would wait for it in vain.
    while (got.find(": connected\n\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ADD_FAILURE() << "the stream ended before it was subscribed";
        ::close(fd);
        return -1;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    got.erase(0, got.find(": connected\n\n") + 14);
    return fd;
  }

  TempDir home;
  std::unique_ptr<AppHandle> app;
  PluginSet plugins = plugins_builtin({"orvanta"});
  GrantTable grants = grant_table_builtin();
  // No page files are given: the tests only use addresses under /ipc.
  PageFiles page{nullptr, 0};
  // Declared after the app, plugins, grants and page it is bound to, so it would also be destroyed
  // before them.
  std::unique_ptr<BrowserBridge> bridge;
  std::string host;
};

using BrowserSocket = BridgeFixture;

TEST_F(BrowserSocket, TheHandshakeChecksTokenHostAndOrigin) {
  std::string port = std::to_string(bridge->port());
  // Each refused case spoils one thing and leaves the rest right, so the status tells which check
  // refused it: 401 for the token, 403 for the Origin, 421 for the Host. A missing Origin passes,
  // but a missing token doesn't.
  struct Case {
    const char* what;
    std::string target, host;
    std::optional<std::string> origin;
    unsigned status;
  } cases[] = {
      {"the page's own", target(), host, "http://" + host, 101},
      {"no Origin (not a browser)", target(), host, std::nullopt, 101},
      {"no token", "/ipc/socket", host, "http://" + host, 401},
      {"an empty token", "/ipc/socket?token=", host, "http://" + host, 401},
      {"a wrong token", "/ipc/socket?token=" + std::string(64, 'a'), host, "http://" + host, 401},
      {"the token cut short", target().substr(0, target().size() - 1), host, "http://" + host, 401},
      {"a foreign Origin", target(), host, "http://evil.example", 403},
      {"the Origin of another port", target(), host, "http://127.0.0.1:1", 403},
      {"a wrong Host", target(), "localhost:" + port, "http://" + host, 421},
      {"a rebinding Host", target(), "evil.example:" + port, std::nullopt, 421},
  };
  for (const auto& c : cases) {
    // The constructor performs the handshake, so the status can be read at once.
    WsClient client(bridge->port(), c.target, c.host, c.origin);
    EXPECT_EQ(client.status(), c.status) << c.what;
  }
  // A plain GET of the socket's address is told to upgrade, after the same checks.
  auto plain = orvanta::testing::http_raw(bridge->port(), "GET", target(), {"Host: " + host});
  // 426 is given only to a caller with a valid token; without one the answer is 401, as for a
  // socket.
  EXPECT_EQ(plain.status, 426);
  auto plain_no_token = orvanta::testing::http_raw(bridge->port(), "GET", "/ipc/socket", {"Host: " + host});
  EXPECT_EQ(plain_no_token.status, 401);
}

TEST_F(BrowserSocket, CallsAreAnsweredWithTheBodiesOfPostIpc) {
  auto c = connect();
  // The explicit length of 11 keeps the two zero bytes, at which a plain C string would end. With
  // the line break, the zeros and the 0xff, the content would be damaged by handling it as text.
  std::string file_bytes("\x89PNG\r\n\x1a\n\0\0\xff", 11);
  file_bytes += std::string(300000, '\x7f');
  auto file = home.path() / "picture.png";
  std::ofstream(file, std::ios::binary) << file_bytes;

  struct Case {
    const char* what;
    Json call;
    unsigned status;
  } cases[] = {
      {"a value", Json{{"cmd", "plugin:app|version"}, {"args", Json::object()}}, 200},
      {"a value without args", Json{{"cmd", "plugin:app|name"}}, 200},
      {"an unknown command", Json{{"cmd", "sessions_lis"}, {"args", Json::object()}}, 400},
      {"a call the grants refuse", Json{{"cmd", "plugin:fs|write_file"}, {"args", Json::object()}}, 400},
      {"arguments refused", Json{{"cmd", "sessions_list"}, {"args", Json{{"userId", "u"}}}}, 400},
      {"a missing file", Json{{"cmd", "plugin:fs|read_file"}, {"args", {{"path", (home.path() / "none").string()}}}},
       400},
  };
  // Starts above 2147483647, the largest signed 32-bit number, so an id kept in a signed int would
  // come back changed. The first one sent is 4000000001.
  std::uint32_t id = 4000000000u;
  for (const auto& k : cases) {
    // POST /ipc is the reference: the call goes there first without an id, then over the socket
    // with one, and both must carry the same body.
    auto expected = post(k.call.dump());
    ASSERT_EQ(expected.status, static_cast<int>(k.status)) << k.what << ": " << expected.body;
    Json frame = k.call;
    frame["id"] = ++id;
    ASSERT_TRUE(c->send_text(frame.dump()));
    auto f = c->read();
    ASSERT_TRUE(f) << k.what << ": " << c->error();
    EXPECT_FALSE(f->binary) << k.what;
    // Compared as text, not as parsed JSON, so the order of the members and the bytes of the body
    // have to match too.
    EXPECT_EQ(f->data, "{\"id\":" + std::to_string(id) + ",\"status\":" + std::to_string(k.status) +
                           ",\"body\":" + expected.body + "}")
        << k.what;
  }

  // Raw bytes come back as a binary frame: 0x01, the id in four bytes big-endian, the bytes.
  Json read_file{{"id", 0x01020304}, {"cmd", "plugin:fs|read_file"}, {"args", {{"path", file.string()}}}};
  auto expected = post(read_file.dump());
  ASSERT_EQ(expected.status, 200);
  ASSERT_EQ(expected.body, file_bytes);
  ASSERT_TRUE(c->send_text(read_file.dump()));
  auto f = c->read();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->binary);
  // The length of 5 is spelled out so that the five-byte head is taken as raw bytes, followed by
  // the 300011 bytes of the file.
  EXPECT_EQ(f->data, std::string("\x01\x01\x02\x03\x04", 5) + file_bytes);
}

TEST_F(BrowserSocket, AnAnswerLargerThanTheQueueLimitReachesAReaderThatKeepsUp) {
  auto c = connect();
  // Eight MiB past the queue's limit. The limit is there for readers that fall behind, so one
  // large answer must get through to a client that keeps reading.
  std::string bytes(kSocketQueueLimit + (8u << 20), '\0');
  // Marks the start of each 4096-byte block with its number modulo 256, so a block lost or out of
  // place would show in the comparison.
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
  auto file = home.path() / "large.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  Json call{{"id", 9}, {"cmd", "plugin:fs|read_file"}, {"args", {{"path", file.string()}}}};
  ASSERT_TRUE(c->send_text(call.dump()));
  // Events that come while it is on its way are still sent.
  emit("app://during", "1");
  std::optional<WsClient::Frame> answer, event;
  // The answer and the event may come in either order. They are told apart by kind: file bytes
  // come as a binary frame, the event as text.
  while (!answer || !event) {
    auto f = c->read();
    ASSERT_TRUE(f) << c->error();
    (f->binary ? answer : event) = std::move(*f);
  }
  EXPECT_EQ(answer->data.size(), 5 + bytes.size());
  EXPECT_EQ(answer->data.substr(0, 5), std::string("\x01\0\0\0\x09", 5));
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of data.
  EXPECT_TRUE(answer->data.compare(5, std::string::npos, bytes) == 0);
  EXPECT_EQ(event->data, R"({"event":"app://during","payload":1})");
}

TEST_F(BrowserSocket, MalformedFramesGetTheRoutingSentence) {
  auto c = connect();
  const std::string needs_id = Json("The call needs id, a whole number from 1 to 4294967295.").dump();
  // Text that can't be read as a call object is answered with id null. Once a usable id has been
  // read it is echoed, even when cmd or args is wrong. Ids of 0, below 0, with a fraction, as a
  // string or at 4294967296, one past the 32-bit range, count as missing.
  struct Case {
    std::string frame;
    std::string id;    // as the answer carries it
    std::string body;  // empty: the body POST /ipc answers for the same text
  } cases[] = {
      {"not json", "null", ""},
      {"[1,2]", "null", ""},
      {"{\"id\":1,\"id\":2,\"cmd\":\"plugin:app|version\"}", "null", ""},
      {"{\"id\":3}", "3", ""},
      {"{\"id\":4,\"cmd\":7}", "4", ""},
      {"{\"id\":5,\"cmd\":\"plugin:app|version\",\"args\":[]}", "5", ""},
      {"{\"cmd\":\"plugin:app|version\"}", "null", needs_id},
      {"{\"id\":0,\"cmd\":\"plugin:app|version\"}", "null", needs_id},
      {"{\"id\":-1,\"cmd\":\"plugin:app|version\"}", "null", needs_id},
      {"{\"id\":1.5,\"cmd\":\"plugin:app|version\"}", "null", needs_id},
      {"{\"id\":\"6\",\"cmd\":\"plugin:app|version\"}", "null", needs_id},
      {"{\"id\":4294967296,\"cmd\":\"plugin:app|version\"}", "null", needs_id},
  };
  for (const auto& k : cases) {
    std::string body = k.body;
    // For these the routing error is the same as over HTTP, so the expected body is fetched from
    // there instead of being written out twice.
    if (body.empty()) {
      auto expected = post(k.frame);
      ASSERT_EQ(expected.status, 400) << k.frame;
      body = expected.body;
    }
    ASSERT_TRUE(c->send_text(k.frame));
    auto f = c->read();
    ASSERT_TRUE(f) << k.frame;
    EXPECT_EQ(f->data, "{\"id\":" + k.id + ",\"status\":400,\"body\":" + body + "}") << k.frame;
  }
  // The frame holds a valid call with id 9, yet the answer has id null: a binary frame is refused
  // without its content being read as a call.
  ASSERT_TRUE(c->send_binary("{\"id\":9,\"cmd\":\"plugin:app|version\"}"));
  auto f = c->read();
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->binary);
  EXPECT_EQ(f->data,
            "{\"id\":null,\"status\":400,\"body\":" + Json("The socket takes calls as text frames.").dump() + "}");

  // The socket still serves after all of that.
  ASSERT_TRUE(c->send_text(R"({"id":10,"cmd":"plugin:app|version"})"));
  auto ok = c->read();
  ASSERT_TRUE(ok);
  // rfind with position 0 can match only at the start, so this is a prefix test. The version
  // itself is left open.
  EXPECT_EQ(ok->data.rfind("{\"id\":10,\"status\":200,", 0), 0u) << ok->data;

  // A message over the body cap of POST /ipc closes the socket with 1009.
  c->send_text(std::string(kIpcBodyCap + 1, ' '));
  EXPECT_FALSE(c->read());
  // 1009 is the WebSocket close code for a message that is too big.
  EXPECT_EQ(c->close_code(), 1009);
}

TEST_F(BrowserSocket, EventsComeInOrderWithPtyOutputAsRawBytes) {
  auto c = connect();
  // Terminal output with escape sequences, a zero byte and two bytes that are not valid UTF-8; the
  // length of 16 keeps the zero in. A text frame could not carry this as it is.
  std::string output("\x1b[32mok\x1b[0m\r\n\0\xff\xfe", 16);
  std::string pty =
      "{\"agentId\":\"a-1\",\"at\":42,\"data\":\"" + base64_encode(output) + "\",\"sessionId\":\"s\\u00e9\"}";
  std::string pty_head = R"({"agentId":"a-1","at":42,"sessionId":"s\u00e9"})";
  // Keys stay in the order the payload had them, whatever it was.
  std::string pty_unsorted = "{\"sessionId\":\"s\",\"data\":\"" + base64_encode("x") + "\",\"agentId\":\"b\"}";

  // Two kinds of event in turn, one sent as text and one as binary, so that a separate path for
  // either would show as a change of order.
  for (int i = 0; i < 50; ++i) {
    emit("session://agent", "{\"n\":" + std::to_string(i) + "}");
    emit("session://pty", pty);
  }
  emit("session://pty", pty_unsorted);
  // Data that isn't Base64 (or is missing) is dropped; what follows still comes.
  emit("session://pty", R"({"agentId":"a","at":1,"data":"not base64!","sessionId":"s"})");
  emit("session://pty", R"({"agentId":"a","at":1,"sessionId":"s"})");
  emit("session://pty", "[]");
  emit("session://detect", R"({"checked":1,"total":2})");

  // The frame of terminal output: 0x02, the length of the head in two bytes with the high one
  // first, the head as JSON, then the decoded bytes. This head is 47 bytes long, so its length is
  // written 00 2f.
  std::string head_frame = std::string(1, '\x02') + static_cast<char>(pty_head.size() >> 8) +
                           static_cast<char>(pty_head.size() & 0xff) + pty_head + output;
  for (int i = 0; i < 50; ++i) {
    auto e = c->read();
    ASSERT_TRUE(e) << c->error();
    EXPECT_FALSE(e->binary);
    EXPECT_EQ(e->data, "{\"event\":\"session://agent\",\"payload\":{\"n\":" + std::to_string(i) + "}}");
    auto p = c->read();
    ASSERT_TRUE(p) << c->error();
    EXPECT_TRUE(p->binary);
    EXPECT_EQ(p->data, head_frame);
  }
  auto unsorted = c->read();
  ASSERT_TRUE(unsorted);
  // Thirty-one bytes, so the high byte of its length is zero and the low one holds it all.
  std::string unsorted_head = R"({"sessionId":"s","agentId":"b"})";
  EXPECT_EQ(unsorted->data,
            std::string(1, '\x02') + '\0' + static_cast<char>(unsorted_head.size()) + unsorted_head + "x");
  // Had one of the three unusable payloads been sent, it would be read here in place of the last
  // event.
  auto last = c->read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, R"({"event":"session://detect","payload":{"checked":1,"total":2}})");

  // Answers and events share the one stream.
  ASSERT_TRUE(c->send_text(R"({"id":1,"cmd":"plugin:app|version"})"));
  auto answer = c->read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->data.rfind("{\"id\":1,", 0), 0u);
}

// A terminal's output emitted with its bytes goes out on the socket as they are, the same frame
// as one whose payload came as text; another event with bytes goes as text with its data in
// Base64. The event stream gets every one of them as text.
TEST_F(BrowserSocket, ByteEventsGoOutWithoutBeingWrittenAsText) {
  auto c = connect();
  std::string stream;
  // A socket and an event stream listen at the same time, so one emit can be compared in both
  // forms.
  int fd = events_stream(stream);
  ASSERT_GE(fd, 0);
  HubEventSink sink(app->events());
  std::string output;
  // Each byte value once, from 255 down to 0, so no value may be altered or taken for an end on
  // the way.
  for (int b = 255; b >= 0; --b) output.push_back(static_cast<char>(b));
  std::string head = R"({"agentId":"a-1","at":42,"sessionId":"s"})";
  // The head and the bytes are passed separately and no Base64 is written for the socket. The
  // third event carries the same content as text and must give the same frame.
  sink.emit_bytes("session://pty", head, output);
  sink.emit_bytes("app://blob", R"({"n":1})", "foo");
  emit("session://pty", bytes_payload_text(head, output));

  // One type byte, two for the length, a 41-byte head and 256 bytes of output: 300 in all. A zero
  // high byte is right as long as the head is shorter than 256 bytes.
  std::string frame = std::string(1, '\x02') + '\0' + static_cast<char>(head.size()) + head + output;
  auto pty = c->read();
  ASSERT_TRUE(pty) << c->error();
  EXPECT_TRUE(pty->binary);
  EXPECT_EQ(pty->data, frame);
  auto blob = c->read();
  ASSERT_TRUE(blob) << c->error();
  EXPECT_FALSE(blob->binary);
  // "foo" is Zm9v in Base64, and data is put behind the members the head already had.
  EXPECT_EQ(blob->data, R"({"event":"app://blob","payload":{"n":1,"data":"Zm9v"}})");
  auto again = c->read();
  ASSERT_TRUE(again) << c->error();
  EXPECT_EQ(again->data, frame);

  const std::string pty_text = "event: session://pty\ndata: " + bytes_payload_text(head, output) + "\n\n";
  const std::string expected = pty_text + "event: app://blob\ndata: {\"n\":1,\"data\":\"Zm9v\"}\n\n" + pty_text;
  char buf[65536];
  // TCP may cut the stream anywhere, so it is read until the expected length is there and compared
  // once as a whole. Extra bytes that came with the last read would show as well.
  while (stream.size() < expected.size()) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << stream;
    stream.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(stream, expected);
  ::close(fd);
}

TEST_F(BrowserSocket, PtyPayloadsOfEveryShapeKeepTheirOtherMembers) {
  auto c = connect();
  std::string b64 = base64_encode("out\x01");
  // Each payload with the head that must be left once its top-level data is taken out. Spaces
  // around members go and those inside stay; a member called data inside another object is kept,
  // and braces or escaped quotes within strings must not be taken for structure.
  struct Case {
    std::string payload, head;
  } cases[] = {
      {"{\"data\":\"" + b64 + "\",\"agentId\":\"a\"}", R"({"agentId":"a"})"},
      // Members are kept as their text stands, spaces inside them too.
      {" { \"agentId\" : \"a\" , \"data\" : \"" + b64 + "\" } ", R"({"agentId" : "a"})"},
      {"{\"meta\":{\"data\":\"x\",\"list\":[1,{\"y\":\"}\"}]},\"data\":\"" + b64 + "\",\"n\":null}",
       R"({"meta":{"data":"x","list":[1,{"y":"}"}]},"n":null})"},
      {"{\"agentId\":\"q\\\"d\",\"data\":\"" + b64 + "\"}", R"({"agentId":"q\"d"})"},
      // An escaped backslash just before a closing quote, and an escaped quote after another escape.
      {"{\"agentId\":\"a\\\\\",\"s\":\"\\n\\\"\",\"data\":\"" + b64 + "\"}", R"({"agentId":"a\\","s":"\n\""})"},
      // Data with escapes is read with the JSON reader instead.
      {"{\"agentId\":\"a\",\"data\":\"" + base64_encode("\xff\xfe\xfd") + "\"}", R"({"agentId":"a"})"},
      {"{\"data\":\"\\/w==\",\"agentId\":\"a\"}", R"({"agentId":"a"})"},
  };
  for (const auto& k : cases) emit("session://pty", k.payload);
  // A marker behind the cases: reading it next shows that none of them produced a second frame.
  emit("app://end", "0");
  for (const auto& k : cases) {
    auto f = c->read();
    ASSERT_TRUE(f) << k.payload;
    ASSERT_TRUE(f->binary) << k.payload << " " << f->data;
    ASSERT_GE(f->data.size(), 3u);
    // The length is two bytes, high one first. They are cast to unsigned first, because a char of
    // 0x80 or more may be negative and would spoil the sum.
    std::size_t h = static_cast<unsigned char>(f->data[1]) << 8 | static_cast<unsigned char>(f->data[2]);
    EXPECT_EQ(f->data.substr(3, h), k.head) << k.payload;
    // Reads the payload with the full JSON parser, independently of how the bridge cut it, to get
    // the bytes the frame must end with.
    auto payload = Json::parse(k.payload, nullptr, false);
    ASSERT_FALSE(payload.is_discarded());
    EXPECT_EQ(f->data.substr(3 + h), base64_decode(payload["data"].get<std::string>()).value()) << k.payload;
  }
  auto end = c->read();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->data, R"({"event":"app://end","payload":0})");
}

TEST_F(BrowserSocket, EverySocketGetsEveryEventAndAClosedOneUnsubscribes) {
  auto a = connect();
  auto b = connect();
  emit("app://one", "1");
  for (auto* c : {a.get(), b.get()}) {
    auto f = c->read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, R"({"event":"app://one","payload":1})");
  }
  a->close();
  a.reset();
  // The closed socket's subscription goes; the other keeps its own.
  emit("app://two", "2");
  auto f = b->read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, R"({"event":"app://two","payload":2})");
}

TEST_F(BrowserSocket, AReaderThatFallsTooFarBehindIsClosed) {
  auto c = connect();
  // A small receive buffer leaves the kernel less room to hide the backlog, so more of it stays in
  // the bridge's queue.
  int small = 64 * 1024;
  ::setsockopt(c->socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Past the queue's limit and whatever the sockets buffer, with nothing read meanwhile.
  std::string payload = "\"" + std::string(1 << 20, 'z') + "\"";
  std::size_t emitted = 0;
  // Emits 24 MiB more than the queue holds, in pieces of just over one MiB, while the client reads
  // nothing.
  while (emitted < kSocketQueueLimit + (24u << 20)) {
    emit("app://big", payload);
    emitted += payload.size();
  }
  std::size_t frames = 0;
  while (c->read()) ++frames;
  // The reads must have ended because the bridge closed the socket, not because the client gave up
  // waiting.
  EXPECT_FALSE(c->timed_out());
  EXPECT_LT(frames * payload.size(), emitted);
  // The close frame may not reach a client that is this far behind, and the code is then 0. If one
  // does arrive, it has to be 1008, policy violation.
  if (c->close_code() != 0) {
    EXPECT_EQ(c->close_code(), 1008);
  }

  // A new socket is served as before.
  auto next = connect();
  emit("app://after", "true");
  auto f = next->read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, R"({"event":"app://after","payload":true})");
}

// Tests the queue alone, without sockets: push refuses what doesn't fit, take hands over the
// waiting items, and written gives their room back.
TEST(EventQueue, BoundedInBytesCountingWhatIsBeingWritten) {
  EventQueue q(10);
  struct Step {
    const char* what;
    std::string push;
    bool taken;
    std::size_t bytes;
  };
  const Step steps[] = {
      {"fits", "abcd", true, 4},
      {"fits exactly", "efghij", true, 10},
      {"one byte over", "k", false, 0},
      {"nothing after that", "", false, 0},
  };
  for (const auto& s : steps) {
    // Both items are taken out just before the push that must fail. Their 10 bytes still count
    // until written() is called, so one more would make 11. The string_view compares the text; two
    // const char pointers would be compared by address.
    if (std::string_view(s.what) == "one byte over") {
      auto b = q.take(0ms);
      ASSERT_EQ(b.items.size(), 2u);
      EXPECT_EQ(q.bytes(), 10u) << "taken but not written";
    }
    // After one refusal the queue stays shut: even the empty string, which would need no room, is
    // not taken.
    EXPECT_EQ(q.push(s.push), s.taken) << s.what;
    if (s.taken) EXPECT_EQ(q.bytes(), s.bytes) << s.what;
  }
  auto last = q.take(0ms);
  // The batch reports that the limit was passed and carries no items, so the stream can end
  // instead of going on with a gap.
  EXPECT_TRUE(last.over);
  EXPECT_TRUE(last.items.empty());
  q.written(10);
  EXPECT_EQ(q.bytes(), 0u);

  // Room comes back as pieces are written.
  EventQueue r(8);
  EXPECT_TRUE(r.push("12345678"));
  EXPECT_EQ(r.take(0ms).items.size(), 1u);
  // Half of the taken item is written, so 4 of the 8 bytes are free again and the next 4 just fit.
  r.written(4);
  EXPECT_EQ(r.bytes(), 4u);
  EXPECT_TRUE(r.push("abcd"));
  EXPECT_FALSE(r.take(0ms).over);
}

// Follows one queue through its states: before the first look for events, while a batch is being
// written, idle, blocked by a full socket, and detached.
TEST(EventQueue, AnEventWhileTheStreamIsIdleGoesOutFromThePushingThread) {
  EventQueue q(100);
  std::string sent;
  // Stands for the space in the socket's send buffer.
  std::size_t room = 1000;
  // The sender takes what it can from the front of the item and erases it there. What is left in
  // the item tells the queue how much still has to wait.
  q.attach([&](std::string& item) {
    std::size_t n = std::min(room, item.size());
    sent += item.substr(0, n);
    room -= n;
    item.erase(0, n);
    return true;
  });
  // Until the stream has written its greeting and looked for events, everything waits for it.
  EXPECT_TRUE(q.push("a"));
  EXPECT_EQ(sent, "");
  EXPECT_EQ(q.take(0ms).items.size(), 1u);
  EXPECT_TRUE(q.push("b")) << "the stream's thread is writing a batch";
  EXPECT_EQ(sent, "");
  EXPECT_EQ(q.take(0ms).items.front(), "b");
  // Covers "a" and "b", one byte each, so nothing is counted when the idle part begins.
  q.written(2);
  // Idle: straight out, nothing queued or counted.
  EXPECT_TRUE(q.take(0ms).items.empty());
  EXPECT_TRUE(q.push("cd"));
  EXPECT_EQ(sent, "cd");
  EXPECT_EQ(q.bytes(), 0u);
  // What the socket didn't take waits, and so does everything behind it, in order.
  room = 1;
  EXPECT_TRUE(q.push("ef"));
  EXPECT_TRUE(q.push("g"));
  EXPECT_EQ(sent, "cde");
  auto rest = q.take(0ms);
  ASSERT_EQ(rest.items.size(), 2u);
  EXPECT_EQ(rest.items[0] + rest.items[1], "fg");
  // Once detached, nothing reaches the sender.
  EXPECT_TRUE(q.take(0ms).items.empty());
  q.detach();
  // There is room again, so "h" staying in the queue is due to the detach and not to a full
  // socket.
  room = 1000;
  EXPECT_TRUE(q.push("h"));
  EXPECT_EQ(sent, "cde");
  EXPECT_EQ(q.take(0ms).items.front(), "h");
}

// The order between threads is left open, but one thread's events must arrive complete and in the
// order it sent them. Each event carries its thread's number and a running count, so a loss, a
// repeat or a swap shows at once.
TEST_F(BrowserSocket, EventsFromManyThreadsReachTheStreamWholeAndInTheirOrder) {
  std::string in;
  int fd = events_stream(in);
  ASSERT_GE(fd, 0);
  char buf[65536];
  // Some events go out from the emitting threads, some wait for the stream's thread: a quick
  // burst from several threads mixes both.
  constexpr int kThreads = 4, kEach = 3000;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t)
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) emit("app://n", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
    });
  // The count expected next from each thread.
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  while (seen < kThreads * kEach) {
    // Blocks end with an empty line. The socket is read only when no complete block is left, since
    // one read may bring many blocks or part of one.
    auto end = in.find("\n\n");
    if (end == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << "the stream ended after " << seen << " events";
      in.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    std::string block = in.substr(0, end);
    in.erase(0, end + 2);
    int t = -1, i = -1;
    // Both numbers must be found in the exact form; a block with pieces of two events mixed into
    // each other would not match.
    ASSERT_EQ(std::sscanf(block.c_str(), "event: app://n\ndata: [%d,%d]", &t, &i), 2) << block;
    ASSERT_TRUE(t >= 0 && t < kThreads) << block;
    ASSERT_EQ(i, next[t]) << "thread " << t << "'s events out of order or lost";
    ++next[t];
    ++seen;
  }
  for (auto& e : emitters) e.join();
  ::close(fd);
}

TEST_F(BrowserSocket, AnEventsReaderThatFallsTooFarBehindIsDropped) {
  std::string got;
  // The 64 KiB receive buffer keeps what the kernel can hold small beside the flood.
  int fd = events_stream(got, 64 * 1024);
  ASSERT_GE(fd, 0);
  char buf[65536];
  // A flood past the limit and whatever the sockets buffer, with nothing read meanwhile.
  std::string payload = "\"" + std::string(1 << 20, 'z') + "\"";
  std::size_t emitted = 0, events = 0;
  // The events are counted here so that the number received can be compared with the number sent.
  while (emitted < kEventsQueueLimit + (24u << 20)) {
    emit("app://big", payload);
    emitted += payload.size();
    ++events;
  }
  // The stream ends once read again, short of the flood: the backlog was never kept.
  std::size_t received = 0, bytes = 0;
  got.clear();
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A negative result means an error or a timeout, while zero is the server's close, which is
    // the end this test waits for.
    ASSERT_GE(n, 0) << "the stream neither ended nor went on";
    if (n == 0) break;
    bytes += static_cast<std::size_t>(n);
    got.append(buf, static_cast<std::size_t>(n));
    for (auto at = got.find("event: app://big\n"); at != std::string::npos; at = got.find("event: app://big\n")) {
      ++received;
      // Removes just the first character of the marker found, enough that it can't be counted
      // twice. The marker is 17 characters long, so the 32 kept between reads cover a cut one.
      got.erase(0, at + 1);
    }
    // Enough to hold the start of a marker cut between two reads.
    if (got.size() > 32) got.erase(0, got.size() - 32);
  }
  ::close(fd);
  EXPECT_LT(received, events);
  EXPECT_LT(bytes, emitted);

  // A new reader is served as before.
  const std::string sub = "GET /ipc/events?token=" + bridge->token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  // Connected by hand because the reading thread below has to see the greeting itself and emit in
  // answer to it.
  int next = orvanta::testing::connect_loopback(bridge->port());
  ASSERT_GE(next, 0);
  ASSERT_EQ(::send(next, sub.data(), sub.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sub.size()));
  std::vector<std::string> blocks;
  // The thread uses buf and blocks by reference; the test's own thread leaves both alone until it
  // has joined.
  std::thread reader([&] {
    // Each block as it comes; the reader ends once the marker has come.
    std::string in;
    bool head = false;
    while (true) {
      ssize_t n = ::recv(next, buf, sizeof buf, 0);
      // If the stream ends early the thread just returns, and the check of the last block fails
      // afterwards.
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      if (!head) {
        // The HTTP header is cut off first, or it would become part of the first block and ":
        // connected" would not be recognised.
        auto end = in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in.erase(0, end + 4);
        head = true;
      }
      for (auto end = in.find("\n\n"); end != std::string::npos; end = in.find("\n\n")) {
        blocks.push_back(in.substr(0, end));
        in.erase(0, end + 2);
        // The event is sent once the greeting is in, when the subscription is known to stand.
        if (blocks.back() == ": connected") emit("app://after", "true");
        if (blocks.back().starts_with("event: app://after")) return;
      }
    }
  });
  reader.join();
  ::close(next);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back(), "event: app://after\ndata: true");
}

TEST_F(BrowserSocket, ConnectionsPastTheServersCapAreRefused) {
  std::vector<std::unique_ptr<WsClient>> open;
  for (;;) {
    auto c = std::make_unique<WsClient>(bridge->port(), target(), host, "http://" + host);
    // Opens sockets until one is refused. The refusal is an ordinary 503 answer to the handshake.
    if (!c->open()) {
      EXPECT_EQ(c->status(), 503u) << c->error();
      break;
    }
    open.push_back(std::move(c));
    // An upper bound for the loop, so a server without a cap fails the test instead of using up
    // the descriptors.
    ASSERT_LE(open.size(), 1024u) << "no cap on connections";
  }
  // The number must match the server's default exactly, which also shows that an open socket holds
  // one connection and nothing else here takes a place.
  EXPECT_EQ(open.size(), net::ServerOptions{}.max_connections);
  // Those already open still work.
  ASSERT_TRUE(open.back()->send_text(R"({"id":2,"cmd":"plugin:app|version"})"));
  auto f = open.back()->read();
  ASSERT_TRUE(f);
  // The socket opened last, just below the cap, is still answered after the refusal.
  EXPECT_EQ(f->data.rfind("{\"id\":2,\"status\":200,", 0), 0u);
}

TEST_F(BrowserSocket, StopWithSocketsOpenEndsInBoundedTime) {
  auto reading = connect();
  auto idle = connect();
  // Output waiting for a reader that never reads.
  std::string payload = "\"" + std::string(1 << 20, 'q') + "\"";
  // About 12 MiB for each of the two sockets. One is drained by the thread below, and the other
  // leaves its output waiting in the bridge.
  for (int i = 0; i < 12; ++i) emit("app://big", payload);
  // Reads until the socket ends, so that the close frame behind the output can arrive and its code
  // be checked.
  std::thread reader([&] {
    while (reading->read()) {}
  });
  auto t0 = std::chrono::steady_clock::now();
  bridge->stop();
  auto took = std::chrono::steady_clock::now() - t0;
  // The client belongs to the reader thread until it ends, so its close code is looked at after
  // the join.
  reader.join();
  // Two seconds on top of the server's own limit leave room for a slow machine. A stop that waited
  // for the idle client to read would not return in time.
  EXPECT_LT(took, net::ServerOptions{}.stop_timeout + 2s);
  // 1001 is the close code for an endpoint that is going away.
  EXPECT_EQ(reading->close_code(), 1001);
  // Destroyed while both clients still exist, so the bridge must not depend on their having gone
  // first.
  bridge.reset();
}

}  // namespace
}  // namespace orvanta::shell
