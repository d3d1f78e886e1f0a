// The browser bridge's WebSocket on a real `orvanta --browser`: calls answered as POST /ipc
// answers them, an event a call causes reaching the socket before the call's answer, and the
// socket ending with the process.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "support/raw_http.h"
#include "support/websocket_client.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::OrvantaProcess;
using testing::TempDir;
using testing::WsClient;

class BrowserSocketProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<OrvantaProcess>(home.path());
    ASSERT_TRUE(app->ready()) << "orvanta printed: " << app->stdout_line() << app->stderr_text();
    host = "127.0.0.1:" + std::to_string(app->port());
  }
  std::unique_ptr<WsClient> connect(const std::string& token) {
    return std::make_unique<WsClient>(static_cast<std::uint16_t>(app->port()), "/ipc/socket?token=" + token, host,
                                      "http://" + host);
  }
  testing::HttpAnswer post(const std::string& body) {
    return testing::http_raw(
        app->port(), "POST", "/ipc",
        {"Host: " + host, "Authorization: Bearer " + app->token(), "Content-Type: application/json"}, body);
  }

  TempDir home;
  std::unique_ptr<OrvantaProcess> app;
  std::string host;
};

TEST_F(BrowserSocketProcess, CallsAndEventsShareTheSocket) {
  EXPECT_EQ(connect(std::string(64, '0'))->status(), 401u);
  auto c = connect(app->token());
  ASSERT_TRUE(c->open()) << c->status() << " " << c->error();

  struct Case {
    Json call;
    int status;
  } cases[] = {
      {Json{{"cmd", "sessions_list"}, {"args", {{"userId", "u"}, {"projectId", "p"}}}}, 200},
      {Json{{"cmd", "sessions_list"}, {"args", {{"userId", "u"}}}}, 400},
      {Json{{"cmd", "skills_export_preview"}, {"args", {{"projectId", "p"}, {"scope", "everyone"}}}}, 400},
      {Json{{"cmd", "plugin:app|version"}, {"args", Json::object()}}, 200},
  };
  int id = 0;
  for (const auto& k : cases) {
    auto expected = post(k.call.dump());
    ASSERT_EQ(expected.status, k.status) << k.call.dump() << " " << expected.body;
    Json frame = k.call;
    frame["id"] = ++id;
    ASSERT_TRUE(c->send_text(frame.dump()));
    auto f = c->read();
    ASSERT_TRUE(f) << c->error();
    EXPECT_EQ(f->data, "{\"id\":" + std::to_string(id) + ",\"status\":" + std::to_string(k.status) +
                           ",\"body\":" + expected.body + "}");
  }

  // The event the call emits is in the stream before the call's own answer.
  ASSERT_TRUE(c->send_text(
      R"({"id":77,"cmd":"plugin:event|emit","args":{"event":"session://session","payload":{"sessionId":"s1"}}})"));
  auto event = c->read();
  ASSERT_TRUE(event) << c->error();
  EXPECT_EQ(event->data, R"({"event":"session://session","payload":{"sessionId":"s1"}})");
  auto answer = c->read();
  ASSERT_TRUE(answer) << c->error();
  EXPECT_EQ(answer->data, R"({"id":77,"status":200,"body":null})");

  // The process ends on SIGTERM with the socket open, and the socket ends with it.
  auto code = app->terminate();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(c->read(10s));
  EXPECT_FALSE(c->timed_out());
}

}  // namespace
}  // namespace orvanta
