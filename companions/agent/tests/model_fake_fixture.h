// The fake provider in-process, with a key, for the model call tests: requests for each API
// style under a chat script, and what the fake received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_provider.h"
#include "model.h"

namespace orvanta::agent::testing {

inline constexpr const char* kFakeKey = "sk-fake-key-0042";

inline ChatMessage user_msg(std::string text, std::vector<ImagePart> images = {}) {
  ChatMessage m;
  m.role = "user";
  m.text = std::move(text);
  m.images = std::move(images);
  return m;
}
inline ChatMessage assistant_msg(std::string text, std::vector<ToolCall> calls = {}) {
  ChatMessage m;
  m.role = "assistant";
  m.text = std::move(text);
  m.tool_calls = std::move(calls);
  return m;
}
inline ChatMessage tool_msg(std::string call_id, std::string name, std::string text, bool is_error = false,
                            std::vector<ImagePart> images = {}) {
  ChatMessage m;
  m.role = "tool";
  m.tool_call_id = std::move(call_id);
  m.tool_name = std::move(name);
  m.text = std::move(text);
  m.is_error = is_error;
  m.images = std::move(images);
  return m;
}

class ModelFake : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = orvanta::testing::FakeProvider::start({.key = kFakeKey});
    ASSERT_TRUE(f) << f.error().message;
    fake = std::move(*f);
  }

  void script(const std::string& name, const Json& s) {
    auto set = fake->chat_script(name, s);
    ASSERT_TRUE(set) << set.error().message;
  }

  static std::string api_path(ApiKind api) { return api == ApiKind::GoogleGenerative ? "/v1beta" : "/v1"; }

  // A request to the script `name` in the API style `api`, with one user message.
  ModelRequest request(ApiKind api, const std::string& name, const std::string& provider_id = "ov-test") {
    ModelRequest r;
    r.endpoint.provider_id = provider_id;
    r.endpoint.api = api;
    r.endpoint.base_url = fake->origin() + "/chat/" + name + api_path(api);
    r.endpoint.credential = Json{{"type", "api_key"}, {"key", kFakeKey}};
    r.model = api == ApiKind::GoogleGenerative ? "gemini-2.5-pro" : "fake-model";
    r.system = "You are a test.";
    r.messages.push_back(user_msg("Hello there"));
    return r;
  }

  // The body of the last chat request the fake received.
  Json last_body() const {
    auto seen = fake->chat_seen();
    if (seen.empty()) return nullptr;
    return Json::parse(seen.back().request.body, nullptr, false);
  }
  net::Request last_request() const {
    auto seen = fake->chat_seen();
    return seen.empty() ? net::Request{} : seen.back().request;
  }

  std::unique_ptr<orvanta::testing::FakeProvider> fake;
};

}  // namespace orvanta::agent::testing
