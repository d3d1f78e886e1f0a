// The bodies sent over Gemini's generateContent and what only it sends back: the model in the
// path, function responses by name, thought signatures kept for the next round, grounding.
#include "model_fake_fixture.h"

namespace orvanta::agent::testing {
namespace {

// The body test below compares this base64 text unchanged, so the same literal is repeated in its
// inlineData check; change both together.
const ImagePart kPng{"image/png", "iVBORw0KGgo="};

class ModelGemini : public ModelFake {};

TEST_F(ModelGemini, Body) {
  script("s", {{"replies", {{{"text", "ok"}}}}});
  auto r = request(ApiKind::GoogleGenerative, "s", "google");
  // request() has already put in "Hello there". Clearing it makes contents[0] the turn with the
  // image.
  r.messages.clear();
  r.messages.push_back(user_msg("Look", {kPng}));
  r.messages.push_back(assistant_msg(
      "Reading both.", {ToolCall{"x1", "read", Json{{"path", "a"}}}, ToolCall{"x2", "read", Json{{"path", "b"}}}}));
  r.messages.push_back(tool_msg("x1", "read", "A"));
  r.messages.push_back(tool_msg("x2", "read", "no such file", true));
  r.tools.push_back({"read", "Reads.", {{"type", "object"}, {"additionalProperties", false}}});
  r.effort = "low";
  r.max_tokens = 3000;
  ASSERT_TRUE(model_call(r));
  auto req = last_request();
  EXPECT_TRUE(req.target.ends_with("/v1beta/models/gemini-2.5-pro:generateContent")) << req.target;
  EXPECT_EQ(req.header("x-goog-api-key"), kFakeKey);
  Json b = last_body();
  EXPECT_EQ(b["systemInstruction"]["parts"][0]["text"], "You are a test.");
  auto& c = b["contents"];
  // Four messages give three contents, because the two tool results that follow each other share
  // one. The assertion stops the test before the indexing below could reach past the end.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]["role"], "user");
  EXPECT_EQ(c[0]["parts"][0], (Json{{"text", "Look"}}));
  EXPECT_EQ(c[0]["parts"][1], (Json{{"inlineData", {{"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}}}));
  EXPECT_EQ(c[1]["role"], "model");
  // Part 0 is the text "Reading both.", so the first call, x1, stands at index 1.
  EXPECT_EQ(c[1]["parts"][1], (Json{{"functionCall", {{"name", "read"}, {"args", {{"path", "a"}}}}}}));
  // Both answers in one content, by function name.
  ASSERT_EQ(c[2]["parts"].size(), 2u);
  EXPECT_EQ(c[2]["parts"][0], (Json{{"functionResponse", {{"name", "read"}, {"response", {{"output", "A"}}}}}}));
  // The error flag changes the key: a good result goes under output, as for x1, and a failed one
  // under error.
  EXPECT_EQ(c[2]["parts"][1]["functionResponse"]["response"], (Json{{"error", "no such file"}}));
  // The whole JSON schema, as the tools give it.
  EXPECT_EQ(b["tools"][0]["functionDeclarations"][0]["parametersJsonSchema"]["additionalProperties"], false);
  EXPECT_EQ(b["generationConfig"]["maxOutputTokens"], 3000);
  // Gemini 2.5 takes effort as a token budget. The test fixes just that "low" gives a positive
  // one, not its size.
  EXPECT_GT(b["generationConfig"]["thinkingConfig"]["thinkingBudget"].get<int>(), 0);
}

TEST_F(ModelGemini, ThinkingLevelForGemini3AndModelIdInThePath) {
  auto r = request(ApiKind::GoogleGenerative, "s", "google");
  r.model = "gemini-3-flash-preview";
  r.effort = "high";
  ASSERT_TRUE(model_call(r));
  // The whole object is compared, so a thinkingBudget left in beside thinkingLevel would fail
  // here.
  EXPECT_EQ(last_body()["generationConfig"]["thinkingConfig"], (Json{{"thinkingLevel", "high"}}));
  EXPECT_TRUE(last_request().target.ends_with("/models/gemini-3-flash-preview:generateContent"));

  // A model id can't step out of its path segment.
  r.model = "../x?key=1";
  ASSERT_TRUE(model_call(r));
  // The slash becomes %2F, the question mark %3F and the equals sign %3D, while the dots stay. The
  // id thus remains one path segment and adds no query, and :generateContent still follows it.
  EXPECT_TRUE(last_request().target.ends_with("/models/..%2Fx%3Fkey%3D1:generateContent")) << last_request().target;
}

TEST_F(ModelGemini, ThoughtSignaturesComeBack) {
  // The replies are used in order: the first call gets the thought with a tool call, the second
  // gets "done".
  script("s", {{"replies",
                {{{"thinking", "hmm"}, {"toolCalls", {{{"name", "read"}, {"arguments", {{"path", "a"}}}}}}},
                 {{"text", "done"}}}}});
  auto r = request(ApiKind::GoogleGenerative, "s", "google");
  auto first = model_call(r);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->message.text, "");  // the thought is not the answer
  ASSERT_EQ(first->message.tool_calls.size(), 1u);
  // The reply's message goes back whole. One rebuilt from its text and calls would have lost the
  // signature that the second request must carry.
  r.messages.push_back(first->message);
  r.messages.push_back(tool_msg(first->message.tool_calls[0].id, "read", "A"));
  ASSERT_TRUE(model_call(r));
  Json body = last_body();
  // contents[0] is the fixture's "Hello there", so the replayed model turn comes next.
  auto& model_turn = body["contents"][1];
  ASSERT_EQ(model_turn["role"], "model");
  // The parts are searched rather than indexed, so the test holds wherever the call stands in the
  // turn.
  bool signed_call = false;
  for (auto& p : model_turn["parts"])
    if (p.contains("functionCall") && p.value("thoughtSignature", "") == "sig-fake") signed_call = true;
  EXPECT_TRUE(signed_call) << model_turn.dump();
}

TEST_F(ModelGemini, CallsWithoutSignatureGetTheDocumentedStandIn) {
  auto r = request(ApiKind::GoogleGenerative, "s", "google");
  // These calls are built by hand and so hold no signature, as opposed to those of a reply that
  // was read back. The same conversation serves all four cases below; only the model changes.
  r.messages.push_back(
      assistant_msg("", {ToolCall{"a", "read", Json{{"path", "1"}}}, ToolCall{"b", "read", Json{{"path", "2"}}}}));
  r.messages.push_back(tool_msg("a", "read", "1"));
  r.messages.push_back(tool_msg("b", "read", "2"));
  struct Case {
    const char* model;
    bool stand_in;
  };
  for (auto c : {Case{"gemini-3-flash-preview", true}, Case{"gemini-3.1-pro-preview", true},
                 Case{"gemini-2.5-pro", false}, Case{"gemini-2.0-flash", false}}) {
    r.model = c.model;
    ASSERT_TRUE(model_call(r)) << c.model;
    Json body = last_body();
    auto& parts = body["contents"][1]["parts"];
    // The empty assistant text gives no part of its own, which leaves the two calls at indices 0
    // and 1.
    ASSERT_EQ(parts.size(), 2u);
    // Only the first call of a turn carries one, as the model itself gives them.
    EXPECT_EQ(parts[0].contains("thoughtSignature"), c.stand_in) << c.model << " " << parts.dump();
    if (c.stand_in) {
      EXPECT_EQ(parts[0]["thoughtSignature"], "skip_thought_signature_validator");
    }
    EXPECT_FALSE(parts[1].contains("thoughtSignature")) << c.model;
  }
}

TEST_F(ModelGemini, GroundingAndSearchTool) {
  script("s",
         {{"replies", {{{"text", "Grounded."}, {"citations", {{{"url", "https://g.example/"}, {"title", "G"}}}}}}}});
  auto r = request(ApiKind::GoogleGenerative, "s", "google");
  r.web_search = true;
  auto reply = model_call(r);
  ASSERT_TRUE(reply) << reply.error().message;
  // No function tools were added to the request, so the search entry must be the only one in the
  // list.
  EXPECT_EQ(last_body()["tools"], Json::parse(R"([{"google_search":{}}])"));
  ASSERT_EQ(reply->citations.size(), 1u);
  EXPECT_EQ(reply->citations[0].url, "https://g.example/");
  EXPECT_EQ(reply->citations[0].title, "G");
}

}  // namespace
}  // namespace orvanta::agent::testing
