// The bodies sent over Anthropic's Messages API and what only it sends back: thinking blocks kept
// for the next round, web search results, sign-in tokens.
#include "model_fake_fixture.h"

namespace orvanta::agent::testing {
namespace {

const ImagePart kPng{"image/png", "iVBORw0KGgo="};

class ModelAnthropic : public ModelFake {};

TEST_F(ModelAnthropic, Body) {
  script("s", {{"replies", {{{"text", "ok"}}}}});
  auto r = request(ApiKind::AnthropicMessages, "s", "anthropic");
  r.messages.clear();
  r.messages.push_back(user_msg("Look", {kPng}));
  r.messages.push_back(assistant_msg(
      "", {ToolCall{"tu_1", "read", Json{{"path", "a"}}}, ToolCall{"tu_2", "look", Json{{"path", "b.png"}}}}));
  r.messages.push_back(tool_msg("tu_1", "read", "text of a"));
  r.messages.push_back(tool_msg("tu_2", "look", "denied", true, {kPng}));
  r.tools.push_back({"read", "Reads.", {{"type", "object"}}});
  r.web_search = true;
  ASSERT_TRUE(model_call(r));
  auto req = last_request();
  EXPECT_TRUE(req.target.ends_with("/v1/messages")) << req.target;
  EXPECT_EQ(req.header("x-api-key"), kFakeKey);
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(req.header("authorization"));
  Json b = last_body();
  EXPECT_EQ(b["system"], "You are a test.");
  EXPECT_EQ(b["max_tokens"], 8192);  // the API requires one
  auto& m = b["messages"];
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]["content"][0]["type"], "image");
  EXPECT_EQ(m[0]["content"][0]["source"],
            (Json{{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}));
  EXPECT_EQ(m[0]["content"][1], (Json{{"type", "text"}, {"text", "Look"}}));
  EXPECT_EQ(m[1]["role"], "assistant");
  EXPECT_EQ(m[1]["content"][0],
            (Json{{"type", "tool_use"}, {"id", "tu_1"}, {"name", "read"}, {"input", {{"path", "a"}}}}));
  // Both results in the one user message after the calls.
  EXPECT_EQ(m[2]["role"], "user");
  ASSERT_EQ(m[2]["content"].size(), 2u);
  EXPECT_EQ(m[2]["content"][0]["type"], "tool_result");
  EXPECT_EQ(m[2]["content"][0]["tool_use_id"], "tu_1");
  EXPECT_FALSE(m[2]["content"][0].contains("is_error"));
  EXPECT_EQ(m[2]["content"][1]["tool_use_id"], "tu_2");
  EXPECT_EQ(m[2]["content"][1]["is_error"], true);
  EXPECT_EQ(m[2]["content"][1]["content"][1]["type"], "image");
  ASSERT_EQ(b["tools"].size(), 2u);
  EXPECT_EQ(b["tools"][0], (Json{{"name", "read"}, {"description", "Reads."}, {"input_schema", {{"type", "object"}}}}));
  EXPECT_EQ(b["tools"][1]["type"], "web_search_20250305");
  EXPECT_EQ(b["tools"][1]["name"], "web_search");
}

TEST_F(ModelAnthropic, ThinkingBudgetAndItsBlocksComeBack) {
  script("s", {{"replies",
                {{{"thinking", "Plan: read."},
                  {"toolCalls", {{{"id", "t1"}, {"name", "read"}, {"arguments", Json::object()}}}}},
                 {{"text", "done"}}}}});
  auto r = request(ApiKind::AnthropicMessages, "s", "anthropic");
  r.effort = "medium";
  r.max_tokens = 4000;
  auto first = model_call(r);
  ASSERT_TRUE(first) << first.error().message;
  Json b = last_body();
  EXPECT_EQ(b["thinking"]["type"], "enabled");
  std::uint64_t budget = b["thinking"]["budget_tokens"];
  EXPECT_GT(budget, 0u);
  // The answer keeps its own room on top of the thinking budget.
  EXPECT_EQ(b["max_tokens"].get<std::uint64_t>(), 4000 + budget);
  EXPECT_EQ(first->message.text, "");
  ASSERT_EQ(first->message.tool_calls.size(), 1u);

  r.messages.push_back(first->message);
  r.messages.push_back(tool_msg("t1", "read", "x"));
  ASSERT_TRUE(model_call(r));
  Json body = last_body();
  auto& assistant = body["messages"][1];
  ASSERT_EQ(assistant["role"], "assistant");
  // The signed thinking block goes first, before the tool use, as the API requires.
  EXPECT_EQ(assistant["content"][0],
            (Json{{"type", "thinking"}, {"thinking", "Plan: read."}, {"signature", "sig-fake"}}));
  EXPECT_EQ(assistant["content"][1]["type"], "tool_use");
}

TEST_F(ModelAnthropic, ToolTurnWithoutItsThinkingTurnsThinkingOff) {
  // A tool round begun by another model (or kept without its thinking) can't go on with thinking
  // on: the API would refuse the whole request.
  auto r = request(ApiKind::AnthropicMessages, "s", "anthropic");
  r.effort = "high";
  r.messages.push_back(assistant_msg("", {ToolCall{"t1", "read", Json::object()}}));
  r.messages.push_back(tool_msg("t1", "read", "x"));
  ASSERT_TRUE(model_call(r));
  EXPECT_FALSE(last_body().contains("thinking"));
  // Once the person writes again the turn is over and thinking comes back.
  r.messages.push_back(assistant_msg("done"));
  r.messages.push_back(user_msg("next"));
  ASSERT_TRUE(model_call(r));
  EXPECT_TRUE(last_body().contains("thinking"));
}

TEST_F(ModelAnthropic, SearchResultsAreCitedOnce) {
  script("s",
         {{"replies",
           {{{"text", "Two sources."},
             {"citations",
              {{{"url", "https://a.example/"}, {"title", "A"}}, {{"url", "https://b.example/"}, {"title", "B"}}}}}}}});
  auto r = request(ApiKind::AnthropicMessages, "s", "anthropic");
  r.web_search = true;
  auto reply = model_call(r);
  ASSERT_TRUE(reply) << reply.error().message;
  // The fake names each source both as a search result and as a citation of the text.
  ASSERT_EQ(reply->citations.size(), 2u);
  EXPECT_EQ(reply->citations[0].url, "https://a.example/");
  EXPECT_EQ(reply->citations[1].title, "B");
  EXPECT_EQ(reply->message.text, "Two sources.");
}

TEST_F(ModelAnthropic, SignInTokenGoesAsBearer) {
  script("s", {{"replies", {{{"text", "ok"}}}}});
  auto r = request(ApiKind::AnthropicMessages, "s", "anthropic");
  r.endpoint.credential = Json{{"type", "oauth"}, {"access", kFakeKey}, {"refresh", "r-1"}};
  auto reply = model_call(r);
  ASSERT_TRUE(reply) << reply.error().message;
  auto req = last_request();
  EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + kFakeKey);
  EXPECT_FALSE(req.header("x-api-key"));
  EXPECT_TRUE(req.header("anthropic-beta"));
  EXPECT_EQ(req.body.find("r-1"), std::string::npos);
}

TEST_F(ModelAnthropic, CacheUsageIsRead) {
  script("s", {{"replies",
                {{{"text", "ok"}, {"usage", {{"input", 3}, {"output", 4}, {"cacheRead", 100}, {"cacheWrite", 50}}}}}}});
  auto reply = model_call(request(ApiKind::AnthropicMessages, "s"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->usage.input, 3u);
  EXPECT_EQ(reply->usage.output, 4u);
  EXPECT_EQ(reply->usage.cache_read, 100u);
  EXPECT_EQ(reply->usage.cache_write, 50u);
}

}  // namespace
}  // namespace orvanta::agent::testing
