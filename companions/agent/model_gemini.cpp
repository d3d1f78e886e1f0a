// Google's Gemini API (generateContent).
#include "model_wire.h"

#include "base/text.h"

namespace orvanta::agent::wire {

namespace {

Json inline_data(const ImagePart& img) { return {{"inlineData", {{"mimeType", img.mime}, {"data", img.base64}}}}; }

// Gemini 3 and later refuse a model turn's function calls without the signature they were
// given. A turn that has none (it came from another model, or was kept without it) gets the
// value Google documents for exactly that case.
bool needs_signatures(std::string_view model) {
  // Looks at the digit right after "gemini-", wherever that stands in the name:
  // "models/gemini-3-pro" gives '3' and true, "gemini-2.5-pro" gives '2' and false. A name that
  // ends at the dash has no digit and gives false.
  auto at = model.find("gemini-");
  if (at == std::string_view::npos || at + 7 >= model.size()) return false;
  char major = model[at + 7];
  return major >= '3' && major <= '9';
}
constexpr const char* kNoSignature = "skip_thought_signature_validator";

}  // namespace

// Turns the conversation into Gemini's contents, where the assistant is called "model" and tool
// results travel under the role "user".
Plan gemini_plan(const ModelRequest& r) {
  Json contents = Json::array();
  // Tells whether the message before was a tool result, so that a run of them shares one content
  // while a user message in between ends the run.
  bool last_was_tool = false;
  for (const auto& m : r.messages) {
    bool tool = m.role == "tool";
    if (m.role == "user") {
      Json parts = Json::array();
      // Empty text is sent only when there are no images, so the parts list is never empty.
      if (!m.text.empty() || m.images.empty()) parts.push_back({{"text", m.text}});
      for (auto& img : m.images) parts.push_back(inline_data(img));
      contents.push_back({{"role", "user"}, {"parts", parts}});
    } else if (m.role == "assistant") {
      Json parts = Json::array();
      if (json_text(m.replay, "api") == "google-generative-ai" && m.replay.contains("parts") &&
          m.replay["parts"].is_array()) {
        // The replayed parts already hold the turn's text and function calls along with their
        // signatures. They replace the rebuilt parts; adding both would send everything twice.
        parts = m.replay["parts"];
      } else {
        if (!m.text.empty()) parts.push_back({{"text", m.text}});
        bool first = true;
        for (auto& c : m.tool_calls) {
          Json part = {
              {"functionCall", {{"name", c.name}, {"args", c.arguments.is_object() ? c.arguments : Json::object()}}}};
          // Only the first call of a turn carries a signature, also when the model asked for
          // several calls at once.
          if (first && needs_signatures(r.model)) part["thoughtSignature"] = kNoSignature;
          first = false;
          parts.push_back(std::move(part));
        }
      }
      if (parts.empty()) parts.push_back({{"text", " "}});
      contents.push_back({{"role", "model"}, {"parts", parts}});
    } else if (tool) {
      // Gemini's result has no error flag, so the member name tells a failure from a normal
      // output.
      Json response = m.is_error ? Json{{"error", m.text}} : Json{{"output", m.text}};
      // The result is tied to its call by the function's name and its order; the call id isn't
      // sent.
      Json part = {{"functionResponse", {{"name", m.tool_name}, {"response", response}}}};
      // Every answer to one model turn goes in one content.
      if (!last_was_tool || contents.empty()) contents.push_back({{"role", "user"}, {"parts", Json::array()}});
      contents.back()["parts"].push_back(part);
      // Images follow the result they belong to as further parts of the same content.
      for (auto& img : m.images) contents.back()["parts"].push_back(inline_data(img));
    }
    last_was_tool = tool;
  }

  Json body = {{"contents", contents}};
  if (!r.system.empty()) body["systemInstruction"] = {{"parts", Json::array({{{"text", r.system}}})}};
  Json tools = Json::array();
  if (!r.tools.empty()) {
    Json decls = Json::array();
    for (auto& t : r.tools)
      decls.push_back({{"name", t.name}, {"description", t.description}, {"parametersJsonSchema", t.parameters}});
    tools.push_back({{"functionDeclarations", decls}});
  }
  if (r.web_search) tools.push_back({{"google_search", Json::object()}});
  if (!tools.empty()) body["tools"] = tools;
  Json config = Json::object();
  if (r.max_tokens > 0) config["maxOutputTokens"] = r.max_tokens;
  if (r.effort && !r.effort->empty()) {
    const std::string& e = *r.effort;
    // Gemini 3 takes the level by name, while the other models get a token budget: 0 turns
    // thinking off, "low" gives 1024, and a level not listed, such as "high", gives 24576.
    if (r.model.find("gemini-3") != std::string::npos) {
      config["thinkingConfig"] = {{"thinkingLevel", e}};
    } else {
      int budget = e == "none" || e == "off" ? 0 : e == "minimal" || e == "low" ? 1024 : e == "medium" ? 8192 : 24576;
      config["thinkingConfig"] = {{"thinkingBudget", budget}};
    }
  }
  if (!config.empty()) body["generationConfig"] = config;

  std::vector<std::pair<std::string, std::string>> h;
  std::string secret = credential_secret(r.endpoint.credential);
  if (!secret.empty()) {
    if (credential_is_key(r.endpoint.credential))
      h.emplace_back("x-goog-api-key", secret);
    else
      h.emplace_back("Authorization", "Bearer " + secret);
  }
  std::string_view model = r.model;
  // The path below adds "models/" itself, so a name that already has the prefix loses it here and
  // the address doesn't hold it twice.
  if (model.starts_with("models/")) model.remove_prefix(7);
  return HttpPlan{r.endpoint.base_url + "/models/" + percent_encode(model) + ":generateContent", std::move(h),
                  std::move(body)};
}

// Reads the first candidate only. Parts go to the visible reply, to the replay data, or to both.
Reply gemini_read(const Json& a) {
  if (!a.is_object()) return std::unexpected(unreadable("not an object"));
  auto candidates = a.find("candidates");
  if (candidates == a.end() || !candidates->is_array() || candidates->empty()) {
    // A blocked prompt comes back with no candidates; the block reason is then reported in place
    // of a general complaint about the format.
    std::string blocked = json_text(a.value("promptFeedback", Json::object()), "blockReason");
    if (!blocked.empty())
      return std::unexpected(failure_new("provider_error", "The prompt was blocked (" + blocked + ")."));
    return std::unexpected(unreadable("no candidates"));
  }
  const Json& cand = (*candidates)[0];
  ModelReply reply;
  reply.message.role = "assistant";
  const Json* content = json_member(cand, "content");
  const Json* listed = content ? json_member(*content, "parts") : nullptr;
  // A candidate without content, as can happen when the token limit is used up by thinking, gives
  // an empty reply and not a failure.
  Json parts = listed && listed->is_array() ? *listed : Json::array();
  Json kept = Json::array();
  bool signed_parts = false;
  for (auto& part : parts) {
    if (!part.is_object()) continue;
    if (part.contains("thoughtSignature")) signed_parts = true;
    bool thought = json_true(part, "thought");
    // A thought without a signature is of no use in the next round and is dropped. One with a
    // signature is kept for replay, but the check after it keeps its text out of the answer.
    if (thought && !part.contains("thoughtSignature")) continue;
    kept.push_back(part);
    if (thought) continue;
    if (part.contains("text")) reply.message.text += json_text(part, "text");
    if (auto fc = part.find("functionCall"); fc != part.end() && fc->is_object()) {
      ToolCall call;
      call.id = json_text(*fc, "id");
      if (call.id.empty()) call.id = call_id_new();
      call.name = json_text(*fc, "name");
      Json args = fc->value("args", Json::object());
      call.arguments = args.is_object() ? args : Json{{"_raw", args.dump()}};
      reply.message.tool_calls.push_back(std::move(call));
    }
  }
  // One signature anywhere is enough to keep all the parts, since it has to go back in the part it
  // came with. With none, the next plan rebuilds the turn from text and calls.
  if (signed_parts) reply.message.replay = {{"api", "google-generative-ai"}, {"parts", kept}};
  Json grounding = cand.value("groundingMetadata", Json::object());
  for (auto& chunk : grounding.value("groundingChunks", Json::array())) {
    Json web = chunk.is_object() ? chunk.value("web", Json::object()) : Json::object();
    if (!json_text(web, "uri").empty()) reply.citations.push_back({json_text(web, "uri"), json_text(web, "title")});
  }
  std::string finish = json_text(cand, "finishReason");
  // Gemini reports a normal stop even when it asks for functions, so the calls themselves decide.
  reply.stop_reason = !reply.message.tool_calls.empty() ? "toolUse" : finish == "MAX_TOKENS" ? "length" : "stop";
  Json usage = a.value("usageMetadata", Json::object());
  std::uint64_t prompt = count_of(usage, "promptTokenCount");
  // The prompt count includes the cached part: 1000 with 600 cached gives cache_read 600 and input
  // 400. The min keeps the unsigned subtraction from wrapping when the figures disagree.
  std::uint64_t cached = std::min(prompt, count_of(usage, "cachedContentTokenCount"));
  reply.usage.cache_read = cached;
  reply.usage.input = prompt - cached;
  // Thinking tokens are counted apart from the answer's tokens, so both are added up as output.
  reply.usage.output = count_of(usage, "candidatesTokenCount") + count_of(usage, "thoughtsTokenCount");
  return reply;
}

}  // namespace orvanta::agent::wire
