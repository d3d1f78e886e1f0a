// Anthropic's Messages API.
#include "model_wire.h"

namespace orvanta::agent::wire {

namespace {

// The Messages API requires max_tokens, so this is sent when the request leaves it at 0.
constexpr std::uint64_t kDefaultMaxTokens = 8192;

Json image_block(const ImagePart& img) {
  return {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", img.mime}, {"data", img.base64}}}};
}

// Thinking budgets for the levels; the answer's own room comes on top.
std::uint64_t thinking_budget(const std::string& effort) {
  // Every other level, "high" or an unknown one, gets the largest budget. The values that turn
  // thinking off are filtered out by the caller.
  if (effort == "minimal" || effort == "low") return 2048;
  if (effort == "medium") return 8192;
  return 16384;
}

}  // namespace

// Builds the message list first, then the tools, then decides on thinking, because that decision
// depends on the last assistant turn and raises max_tokens.
Plan anthropic_plan(const ModelRequest& r) {
  Json messages = Json::array();
  // Every tool result of one assistant turn goes in the one user message after it.
  auto push_user_blocks = [&](Json blocks) {
    // Merges only when both the new block and the last block already there are tool results. Two
    // tool messages after one assistant turn become one user message with two blocks; a user
    // message that follows them starts its own.
    if (!messages.empty() && messages.back()["role"] == "user" && !blocks.empty() &&
        json_text(blocks.front(), "type") == "tool_result" && messages.back()["content"].is_array() &&
        !messages.back()["content"].empty() && json_text(messages.back()["content"].back(), "type") == "tool_result") {
      for (auto& b : blocks) messages.back()["content"].push_back(std::move(b));
      return;
    }
    messages.push_back({{"role", "user"}, {"content", std::move(blocks)}});
  };
  for (const auto& m : r.messages) {
    if (m.role == "user") {
      Json blocks = Json::array();
      for (auto& img : m.images) blocks.push_back(image_block(img));
      // A message with neither text nor images still gets one text block, so its content is never
      // an empty list.
      if (!m.text.empty() || blocks.empty())
        blocks.push_back({{"type", "text"}, {"text", m.text.empty() ? " " : m.text}});
      push_user_blocks(std::move(blocks));
    } else if (m.role == "assistant") {
      Json blocks = Json::array();
      // Only thinking that this API produced is replayed, and it goes ahead of the text and tool
      // calls, where the API expects it. Replay data from another API is ignored.
      if (json_text(m.replay, "api") == "anthropic-messages" && m.replay.contains("blocks") &&
          m.replay["blocks"].is_array())
        for (auto& b : m.replay["blocks"]) blocks.push_back(b);
      if (!m.text.empty()) blocks.push_back({{"type", "text"}, {"text", m.text}});
      for (auto& c : m.tool_calls)
        blocks.push_back({{"type", "tool_use"},
                          {"id", c.id},
                          {"name", c.name},
                          {"input", c.arguments.is_object() ? c.arguments : Json::object()}});
      if (blocks.empty()) blocks.push_back({{"type", "text"}, {"text", " "}});
      messages.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
    } else if (m.role == "tool") {
      Json content = Json::array();
      // A result with images only gets no text block; one with nothing at all says so in words.
      if (!m.text.empty() || m.images.empty())
        content.push_back({{"type", "text"}, {"text", m.text.empty() ? "(no output)" : m.text}});
      for (auto& img : m.images) content.push_back(image_block(img));
      Json block = {{"type", "tool_result"}, {"tool_use_id", m.tool_call_id}, {"content", content}};
      if (m.is_error) block["is_error"] = true;
      // Each result is passed as a list of one, and push_user_blocks decides whether it joins the
      // previous results.
      push_user_blocks(Json::array({std::move(block)}));
    }
  }

  std::uint64_t max_tokens = r.max_tokens > 0 ? r.max_tokens : kDefaultMaxTokens;
  Json body = {{"model", r.model}, {"messages", messages}};
  if (!r.system.empty()) body["system"] = r.system;
  Json tools = Json::array();
  for (auto& t : r.tools)
    tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.parameters}});
  if (r.web_search) tools.push_back({{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 5}});
  if (!tools.empty()) body["tools"] = tools;
  // With thinking on, the API wants the last assistant turn that called tools to begin with its
  // signed thinking; a turn kept without it (another model's, or an older one) gets none.
  bool thinking_fits = true;
  // Walks back from the end and stops at the latest assistant message. Without one, thinking stays
  // allowed.
  for (auto it = r.messages.rbegin(); it != r.messages.rend(); ++it) {
    if (it->role != "assistant") continue;
    bool has_thinking = json_text(it->replay, "api") == "anthropic-messages";
    thinking_fits = it->tool_calls.empty() || has_thinking;
    break;
  }
  if (thinking_fits && r.effort && !r.effort->empty() && *r.effort != "none" && *r.effort != "off") {
    std::uint64_t budget = thinking_budget(*r.effort);
    body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
    // The API counts thinking against max_tokens and wants the limit above the budget. With no
    // limit given and effort "medium" that makes 8192 + 8192 = 16384, which leaves 8192 for the
    // answer.
    max_tokens += budget;
  }
  body["max_tokens"] = max_tokens;

  std::vector<std::pair<std::string, std::string>> h;
  h.emplace_back("anthropic-version", "2023-06-01");
  std::string secret = credential_secret(r.endpoint.credential);
  // Without a secret no authorization header is sent at all.
  if (!secret.empty()) {
    if (credential_is_key(r.endpoint.credential)) {
      h.emplace_back("x-api-key", secret);
    } else {
      // A sign-in token goes as a bearer token and needs the beta header beside it; an API key
      // uses its own header instead.
      h.emplace_back("Authorization", "Bearer " + secret);
      h.emplace_back("anthropic-beta", "oauth-2025-04-20");
    }
  }
  return HttpPlan{r.endpoint.base_url + "/messages", std::move(h), std::move(body)};
}

// Walks the content blocks once and sorts them into text, tool calls, replay data and citations.
// Block types not named here are skipped.
Reply anthropic_read(const Json& a) {
  auto content = a.find("content");
  if (!a.is_object() || content == a.end() || !content->is_array()) return std::unexpected(unreadable("no content"));
  ModelReply reply;
  reply.message.role = "assistant";
  Json replay = Json::array();
  // Text citations and search results often name the same page. The first entry for a URL stays,
  // with its title, and later ones are dropped.
  auto cite = [&](const std::string& url, const std::string& title) {
    if (url.empty()) return;
    for (auto& c : reply.citations)
      if (c.url == url) return;
    reply.citations.push_back({url, title});
  };
  for (auto& block : *content) {
    std::string type = json_text(block, "type");
    if (type == "text") {
      // Text blocks are joined with nothing between them, since an answer with citations is split
      // into blocks in mid-sentence.
      reply.message.text += json_text(block, "text");
      for (auto& c : block.value("citations", Json::array())) cite(json_text(c, "url"), json_text(c, "title"));
    } else if (type == "tool_use") {
      ToolCall call;
      call.id = json_text(block, "id");
      if (call.id.empty()) call.id = call_id_new();
      call.name = json_text(block, "name");
      Json input = block.value("input", Json::object());
      call.arguments = input.is_object() ? input : Json{{"_raw", input.dump()}};
      reply.message.tool_calls.push_back(std::move(call));
    } else if (type == "thinking" || type == "redacted_thinking") {
      // Kept whole and unchanged because the signature covers the block; it goes into the replay
      // data, not the visible text.
      replay.push_back(block);
    } else if (type == "web_search_tool_result") {
      // A failed search carries an error object here in place of the list, and then yields no
      // citations.
      auto results = block.find("content");
      if (results != block.end() && results->is_array())
        for (auto& res : *results) cite(json_text(res, "url"), json_text(res, "title"));
    }
  }
  if (!replay.empty()) reply.message.replay = {{"api", "anthropic-messages"}, {"blocks", replay}};
  std::string reason = json_text(a, "stop_reason");
  // Tool calls decide first, so an answer cut at max_tokens that still holds a call is reported as
  // toolUse. Reasons other than max_tokens read as stop.
  reply.stop_reason = !reply.message.tool_calls.empty() || reason == "tool_use" ? "toolUse"
                      : reason == "max_tokens"                                  ? "length"
                                                                                : "stop";
  // A tool_use reason without any call would leave the caller waiting for tools that don't exist,
  // so it's turned back into stop.
  if (reason == "tool_use" && reply.message.tool_calls.empty()) reply.stop_reason = "stop";
  Json usage = a.value("usage", Json::object());
  // This API's input_tokens already leaves out cached tokens, so nothing is subtracted here,
  // unlike in the Gemini and OpenAI readers.
  reply.usage.input = count_of(usage, "input_tokens");
  reply.usage.output = count_of(usage, "output_tokens");
  reply.usage.cache_read = count_of(usage, "cache_read_input_tokens");
  reply.usage.cache_write = count_of(usage, "cache_creation_input_tokens");
  return reply;
}

}  // namespace orvanta::agent::wire
