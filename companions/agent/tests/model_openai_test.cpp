// The bodies sent over OpenAI chat completions (plain, OpenAI itself, OpenRouter) and Responses,
// and what is read back that only these APIs have.
#include "model_fake_fixture.h"

namespace orvanta::agent::testing {
namespace {

// The data URLs expected below repeat this base64 text behind "data:image/png;base64,".
const ImagePart kPng{"image/png", "iVBORw0KGgo="};

// A conversation with an image, a tool call with its result (an error with an image) and a
// follow-up, as the host keeps it.
std::vector<ChatMessage> conversation() {
  std::vector<ChatMessage> m;
  m.push_back(user_msg("What is in this picture?", {kPng}));
  m.push_back(assistant_msg("I'll look closer.", {ToolCall{"call_7", "look", Json{{"path", "p.png"}}}}));
  // The result is both an error and a picture, so one message exercises how the two are carried in
  // each API style.
  m.push_back(tool_msg("call_7", "look", "zoomed", true, {kPng}));
  m.push_back(user_msg("And now?"));
  return m;
}

class ModelOpenAI : public ModelFake {};

TEST_F(ModelOpenAI, CompletionsBody) {
  script("s", {{"replies", {{{"text", "ok"}}}}});
  auto r = request(ApiKind::OpenAICompletions, "s");
  // Replaces the fixture's default message, so the counts and indices below come from
  // conversation() and the system text alone.
  r.messages = conversation();
  r.tools.push_back(
      {"look", "Looks at an image.", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}});
  r.max_tokens = 1000;
  r.effort = "high";
  ASSERT_TRUE(model_call(r));
  auto req = last_request();
  EXPECT_TRUE(req.target.ends_with("/v1/chat/completions")) << req.target;
  EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + kFakeKey);
  Json b = last_body();
  EXPECT_EQ(b["model"], "fake-model");
  auto& msgs = b["messages"];
  // Four stored messages become six: r.system adds one in front, and the picture in the tool
  // result adds one right after that result.
  ASSERT_EQ(msgs.size(), 6u);  // system, user, assistant, tool, the tool's images, user
  EXPECT_EQ(msgs[0], (Json{{"role", "system"}, {"content", "You are a test."}}));
  // A message with an image has an array of typed parts as its content. One with text alone has a
  // plain string, as msgs[5] shows.
  EXPECT_EQ(msgs[1]["content"][0], (Json{{"type", "text"}, {"text", "What is in this picture?"}}));
  EXPECT_EQ(msgs[1]["content"][1]["image_url"]["url"], "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(msgs[2]["role"], "assistant");
  EXPECT_EQ(msgs[2]["content"], "I'll look closer.");
  EXPECT_EQ(msgs[2]["tool_calls"][0]["id"], "call_7");
  EXPECT_EQ(msgs[2]["tool_calls"][0]["function"]["name"], "look");
  // This API carries arguments as JSON text inside a string. Parsing it first keeps spacing and
  // key order out of the comparison.
  EXPECT_EQ(Json::parse(msgs[2]["tool_calls"][0]["function"]["arguments"].get<std::string>()),
            (Json{{"path", "p.png"}}));
  // The comparison covers the whole object, so the result's error flag must leave no extra field
  // here: the text alone tells the model that the tool failed.
  EXPECT_EQ(msgs[3], (Json{{"role", "tool"}, {"tool_call_id", "call_7"}, {"content", "zoomed"}}));
  // A tool message can't hold images: they follow in a user message.
  EXPECT_EQ(msgs[4]["role"], "user");
  EXPECT_EQ(msgs[4]["content"][1]["type"], "image_url");
  EXPECT_EQ(msgs[5], (Json{{"role", "user"}, {"content", "And now?"}}));
  EXPECT_EQ(b["tools"][0]["type"], "function");
  EXPECT_EQ(b["tools"][0]["function"]["name"], "look");
  EXPECT_EQ(b["tools"][0]["function"]["parameters"]["properties"]["path"]["type"], "string");
  EXPECT_EQ(b["max_tokens"], 1000);
  EXPECT_EQ(b["reasoning_effort"], "high");
  EXPECT_FALSE(b.contains("plugins"));
}

// The API style is the same as in CompletionsBody; only the provider id "openai", in place of the
// fixture's "ov-test", switches the name of the limit field.
TEST_F(ModelOpenAI, OpenAIItselfTakesMaxCompletionTokens) {
  auto r = request(ApiKind::OpenAICompletions, "s", "openai");
  r.max_tokens = 500;
  ASSERT_TRUE(model_call(r));
  Json b = last_body();
  EXPECT_EQ(b["max_completion_tokens"], 500);
  EXPECT_FALSE(b.contains("max_tokens"));
}

TEST_F(ModelOpenAI, OpenRouterSearchesWithItsWebPluginAndTakesEffortItsWay) {
  script("s",
         {{"replies", {{{"text", "Found it."}, {"citations", {{{"url", "https://a.example/"}, {"title", "A"}}}}}}}});
  // The base URL still points at the fake, so what selects the OpenRouter form of the request is
  // the provider id, not the address.
  auto r = request(ApiKind::OpenAICompletions, "s", "openrouter");
  r.web_search = true;
  r.effort = "low";
  auto reply = model_call(r);
  ASSERT_TRUE(reply) << reply.error().message;
  Json b = last_body();
  EXPECT_EQ(b["plugins"], Json::parse(R"([{"id":"web"}])"));
  EXPECT_EQ(b["reasoning"], (Json{{"effort", "low"}}));
  // The nested reasoning object replaces the flat field that CompletionsBody expects; sending both
  // would fail here.
  EXPECT_FALSE(b.contains("reasoning_effort"));
  ASSERT_EQ(reply->citations.size(), 1u);
  EXPECT_EQ(reply->citations[0].url, "https://a.example/");
}

TEST_F(ModelOpenAI, ArgumentsThatAreNotJsonArriveRaw) {
  // A model that writes broken arguments: the host gets them as {"_raw": text}.
  script("s", {{"replies", {{{"toolCalls", {{{"name", "read"}, {"arguments", "{\"path\": "}}}}}}}});
  // The text sent parses as JSON, but as a string and not as an object, so it can't serve as
  // arguments. The call still succeeds: bad arguments are left for whoever runs the tool to
  // refuse.
  auto reply = model_call(request(ApiKind::OpenAICompletions, "s"));
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->message.tool_calls.size(), 1u);
  // The fake sends arguments as the JSON text of the value it was given: a JSON string here.
  EXPECT_TRUE(reply->message.tool_calls[0].arguments.contains("_raw"));
}

TEST_F(ModelOpenAI, ResponsesBody) {
  script("s", {{"replies", {{{"text", "ok"}}}}});
  auto r = request(ApiKind::OpenAIResponses, "s", "openai");
  r.messages = conversation();
  r.tools.push_back({"look", "Looks at an image.", {{"type", "object"}}});
  // Search and a function tool are asked for together, to show that neither pushes the other out
  // of the tools list.
  r.web_search = true;
  r.max_tokens = 2000;
  r.effort = "medium";
  ASSERT_TRUE(model_call(r));
  auto req = last_request();
  EXPECT_TRUE(req.target.ends_with("/v1/responses")) << req.target;
  Json b = last_body();
  EXPECT_EQ(b["instructions"], "You are a test.");
  EXPECT_EQ(b["store"], false);
  EXPECT_EQ(b["max_output_tokens"], 2000);
  EXPECT_EQ(b["reasoning"], (Json{{"effort", "medium"}}));
  // With store set to false the reasoning has to come back within the reply in its sealed form, or
  // a later request would have nothing to replay.
  EXPECT_EQ(b["include"], Json::array({"reasoning.encrypted_content"}));
  auto& in = b["input"];
  // The count is six as for completions, but split differently. The system text moves to
  // instructions, the assistant message becomes a text item and a function_call item, and the tool
  // result becomes its output and a message with the image.
  ASSERT_EQ(in.size(), 6u);  // user, assistant text, function_call, function_call_output, images, user
  EXPECT_EQ(in[0]["content"][0], (Json{{"type", "input_text"}, {"text", "What is in this picture?"}}));
  EXPECT_EQ(in[0]["content"][1], (Json{{"type", "input_image"}, {"image_url", "data:image/png;base64,iVBORw0KGgo="}}));
  EXPECT_EQ(in[1], (Json{{"role", "assistant"}, {"content", "I'll look closer."}}));
  EXPECT_EQ(in[2]["type"], "function_call");
  EXPECT_EQ(in[2]["call_id"], "call_7");
  EXPECT_EQ(in[2]["name"], "look");
  EXPECT_EQ(in[3], (Json{{"type", "function_call_output"}, {"call_id", "call_7"}, {"output", "zoomed"}}));
  EXPECT_EQ(in[4]["content"][1]["type"], "input_image");
  // The function comes first and the search entry after it; the checks below rely on that order.
  ASSERT_EQ(b["tools"].size(), 2u);
  EXPECT_EQ(b["tools"][0]["type"], "function");
  EXPECT_EQ(b["tools"][0]["name"], "look");
  EXPECT_EQ(b["tools"][1], (Json{{"type", "web_search"}}));
}

TEST_F(ModelOpenAI, ResponsesReasoningIsSentBackSealed) {
  // The first reply thinks and calls a tool, the second ends the exchange. The call needs the
  // fixed id "c1" because the tool result below names it.
  script("s", {{"replies",
                {{{"thinking", "Reading first."},
                  {"toolCalls", {{{"id", "c1"}, {"name", "read"}, {"arguments", Json::object()}}}}},
                 {{"text", "done"}}}}});
  auto r = request(ApiKind::OpenAIResponses, "s", "openai");
  r.effort = "high";
  auto first = model_call(r);
  ASSERT_TRUE(first) << first.error().message;
  // The replay field holds what has to go back to this API. If it were missing, the second request
  // below could carry no reasoning.
  ASSERT_TRUE(first->message.replay.is_object());
  r.messages.push_back(first->message);
  r.messages.push_back(tool_msg("c1", "read", "x"));
  ASSERT_TRUE(model_call(r));
  Json body = last_body();
  auto& in = body["input"];
  // At least the user message, the reasoning, the call and its output. The reasoning must come
  // directly before the call it led to.
  ASSERT_GE(in.size(), 4u);
  EXPECT_EQ(in[1]["type"], "reasoning");
  EXPECT_EQ(in[1]["encrypted_content"], "sig-fake");
  EXPECT_EQ(in[2]["type"], "function_call");

  // The same message sent to another API style leaves the sealed reasoning out.
  auto other = request(ApiKind::OpenAICompletions, "s");
  // The copied messages still hold the replay data of the Responses reply, so this request has
  // something to leave out.
  other.messages = r.messages;
  ASSERT_TRUE(model_call(other));
  // The raw body is searched, so the sealed text would be found under whatever field it had been
  // put.
  EXPECT_EQ(last_request().body.find("sig-fake"), std::string::npos);
}

TEST_F(ModelOpenAI, ResponsesIncompleteIsLength) {
  // The reply ends at the token limit with text already written. The partial text and the usage
  // must survive along with the stop reason.
  script("s", {{"replies", {{{"text", "par"}, {"stop", "length"}, {"usage", {{"input", 5}, {"output", 9}}}}}}});
  auto reply = model_call(request(ApiKind::OpenAIResponses, "s"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->stop_reason, "length");
  EXPECT_EQ(reply->message.text, "par");
  EXPECT_EQ(reply->usage.output, 9u);
}

}  // namespace
}  // namespace orvanta::agent::testing
