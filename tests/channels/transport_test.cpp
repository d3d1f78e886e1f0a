// The broker's road to the backend: what a POST sends, how every kind of answer comes back (a
// redirect unchanged and never followed, bodies past 8 MiB, bodies that aren't UTF-8 or JSON),
// a service that can't be reached, and origins tokens may not travel to.
#include "channels/transport.h"

#include <gtest/gtest.h>

#include "channels/store.h"
#include "channels_fixture.h"

namespace orvanta {
namespace {

using testing::ScriptedBackend;

// The body goes out exactly as given, so a case can hold HTML, broken UTF-8 or nothing.
net::Response raw(unsigned status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  net::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// GoogleTest builds a new fixture for each test, so the requests a backend has seen come from that
// test alone. SetUp stops a test whose backend has no origin, since every URL here is built on it.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(backend.origin.empty()); }
  // The store serves to name the backend; the tests hand the bearer to the call themselves, so
  // they need no saved tokens.
  ChannelTokenStore store_at(const std::string& origin) {
    return ChannelTokenStore(origin, "/nonexistent/channels-refused.json", platform::SecretStore("unused"),
                             std::make_shared<BackendTransport>());
  }
  ScriptedBackend backend;
};

TEST_F(Transport, PostSendsTheBearerAndCompactJson) {
  auto store = store_at(backend.origin);
  auto answer = channels_http_post(store, "bearer-1", "/social/preflight", Json{{"a", 1}, {"b", "x"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  // The test registers no handler for this path, so this is the scripted backend's default answer.
  EXPECT_EQ(answer->body, (Json{{"ok", true}}));
  auto seen = backend.seen("/social/preflight");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].authorization, "Bearer bearer-1");
  EXPECT_EQ(seen[0].body, (Json{{"a", 1}, {"b", "x"}}));
}

TEST_F(Transport, AnswersComeBackAsTheyCame) {
  const std::size_t cap = kBackendAnswerMaxBytes;
  struct Case {
    const char* name;
    net::Response response;
    std::optional<std::uint16_t> status;  // none: a failure text
    Json body;
  };
  // As a whole this is valid JSON, three bytes longer than the cap. Its first cap bytes are a
  // bracket and spaces, which don't parse, so a null body shows that the answer was cut while its
  // status was kept.
  std::string json_array = "[" + std::string(cap, ' ') + "1]";
  // One single-byte letter puts every two-byte "é" at an odd offset: 1, 3, 5 and so on. With the
  // cap at 8 MiB, an even number, the cut falls between the two bytes of one character and leaves
  // text that is no longer UTF-8.
  std::string odd_then_wide = "a";
  while (odd_then_wide.size() < cap + 16) odd_then_wide += "é";
  // Two outcomes are kept apart: a body that is valid UTF-8 but doesn't parse as JSON gives a null
  // body with its status, while a body that isn't UTF-8 fails the whole send, even with status
  // 200.
  const Case cases[] = {
      {"409 json", raw(409, R"({"error":{"code":"channel_token_expiring"}})"), 409,
       Json{{"error", {{"code", "channel_token_expiring"}}}}},
      {"500 html", raw(500, "<html>oops</html>", {{"Content-Type", "text/html"}}), 500, Json()},
      {"204 empty", raw(204, ""), 204, Json()},
      {"redirect", raw(302, R"({"moved":true})", {{"Location", backend.origin + "/elsewhere"}}), 302,
       Json{{"moved", true}}},
      {"not json", raw(200, "hello"), 200, Json()},
      {"not utf-8", raw(200, "\"\xff\xfe\""), std::nullopt, Json()},
      {"2xx past the cap", raw(200, json_array), 200, Json()},
      {"error past the cap", raw(400, json_array), 400, Json()},
      {"cut inside a character", raw(200, odd_then_wide), std::nullopt, Json()},
  };
  for (const auto& c : cases) {
    // The handler holds its own copy of the answer, and each pass registers the same path again
    // for its case.
    backend.on("/case", [r = c.response](const testing::Seen&) { return r; });
    auto sent =
        backend_transport_send(store_at(backend.origin).backend(), backend.origin + "/case", "b", Json::object());
    if (!c.status) {
      ASSERT_FALSE(sent) << c.name;
      EXPECT_NE(sent.error().find("invalid data"), std::string::npos) << c.name << ": " << sent.error();
      continue;
    }
    ASSERT_TRUE(sent) << c.name << ": " << sent.error();
    EXPECT_EQ(sent->status, *c.status) << c.name;
    EXPECT_EQ(sent->body, c.body) << c.name;
  }
  // The redirect was the answer: nothing went to where it pointed.
  EXPECT_TRUE(backend.seen("/elsewhere").empty());
}

TEST_F(Transport, NoAnswerIsUnreachable) {
  // A port that was just free: nothing listens there.
  std::string closed;
  {
    // The inner block ends the backend's life, so its origin has to be copied out before the
    // closing brace.
    ScriptedBackend gone;
    closed = gone.origin;
  }
  auto store = store_at(closed);
  auto answer = channels_http_post(store, "b", "/social/preflight", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_STREQ(answer.error().code, "channels_unreachable");
  const std::string head = "Couldn’t reach orvanta (", tail = "). Check your connection and retry.";
  const std::string& m = answer.error().message;
  ASSERT_EQ(m.rfind(head, 0), 0u) << m;
  ASSERT_TRUE(m.ends_with(tail)) << m;
  // What stands between head and tail varies and may take up to 120 bytes. The two asserts above
  // have to pass first, or this unsigned subtraction could wrap.
  EXPECT_LE(m.size() - head.size() - tail.size(), 120u);
  EXPECT_NE(m.find(closed), std::string::npos) << m;
}

TEST_F(Transport, TokensTravelOnlyOverHttpsOrToThisComputer) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  // The whole 127.x.x.x range counts as this computer, as do ::1 and localhost in any case. A host
  // name that merely begins with "127." doesn't, nor does a private address such as 10.0.0.1.
  const Case cases[] = {
      {"https://api.example.com", true}, {"http://127.0.0.1:8780", true}, {"http://127.1.2.3", true},
      {"http://LOCALHOST:80", true},     {"http://[::1]:8780", true},     {"http://api.example.com", false},
      {"http://127.example.com", false}, {"http://10.0.0.1:80", false},   {"http://[::2]:80", false},
  };
  for (const auto& c : cases) {
    auto safe = channels_origin_safe(c.origin);
    EXPECT_EQ(safe.has_value(), c.allowed) << c.origin;
    if (safe) continue;
    EXPECT_STREQ(safe.error().code, "channels_invalid_request");
    EXPECT_EQ(safe.error().message, "Channel tokens travel only over https, or http to this computer.");
    auto store = store_at(c.origin);
    // The code differs from channels_unreachable, which shows that the post was refused for its
    // origin and not for a failed connection.
    auto post = channels_http_post(store, "b", "/social/preflight", Json::object());
    ASSERT_FALSE(post);
    EXPECT_STREQ(post.error().code, "channels_invalid_request") << c.origin;
  }
}

TEST(BackendErrors, CodeAndConnectionId) {
  struct Case {
    Json body;
    std::string code;
    std::optional<std::string> connection;
  };
  // The error may be a plain string or an object with a code. A value of the wrong type counts as
  // absent, and each part is read by itself: the second case keeps its code although its
  // connectionId is a number.
  const Case cases[] = {
      {{{"error", "channel_token_expiring"}, {"details", {{"connectionId", "c1"}}}}, "channel_token_expiring", "c1"},
      {{{"error", {{"code", "channel_authorization_lost"}}}, {"details", {{"connectionId", 5}}}},
       "channel_authorization_lost",
       std::nullopt},
      {{{"error", {{"code", 3}}}}, "", std::nullopt},
      {{{"error", true}, {"details", "c1"}}, "", std::nullopt},
      {Json::array({"error"}), "", std::nullopt},
      {Json(), "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend_error_code(c.body), c.code) << c.body.dump();
    EXPECT_EQ(backend_error_connection_id(c.body), c.connection) << c.body.dump();
  }
}

}  // namespace
}  // namespace orvanta
