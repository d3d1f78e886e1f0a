// OpenAI's two APIs: chat completions (also OpenRouter, every OpenAI-style gateway, custom
// endpoints, Ollama and LM Studio through /v1) and Responses.
#include "model_wire.h"

namespace orvanta::agent::wire {

namespace {

// The address is checked too, so a custom endpoint under another provider id that points at
// OpenRouter gets the same treatment.
bool is_openrouter(const ModelRequest& r) {
  return r.endpoint.provider_id == "openrouter" || r.endpoint.base_url.find("openrouter.ai") != std::string::npos;
}

// Keys and sign-in tokens both go as bearer tokens, so the credential's type doesn't matter here.
// Without a secret the list is empty, which suits local servers such as Ollama.
std::vector<std::pair<std::string, std::string>> bearer_headers(const ModelRequest& r) {
  std::vector<std::pair<std::string, std::string>> h;
  std::string secret = credential_secret(r.endpoint.credential);
  if (!secret.empty()) h.emplace_back("Authorization", "Bearer " + secret);
  return h;
}

std::string tool_text(const ChatMessage& m) { return m.text.empty() ? std::string("(no output)") : m.text; }

// The replay items of an assistant message when they came from this API.
const Json* replay_items(const ChatMessage& m, const char* api) {
  // Reasoning items from another API mean nothing here, so the tag must match. The pointer leads
  // into the message itself and is good only as long as that message lives.
  if (json_text(m.replay, "api") != api) return nullptr;
  auto it = m.replay.find("items");
  return it != m.replay.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// Builds a chat completions request. It refuses web search early, before any work, for everyone
// but OpenRouter.
Plan openai_completions_plan(const ModelRequest& r) {
  bool openrouter = is_openrouter(r);
  if (r.web_search && !openrouter)
    return std::unexpected(failure_new("no_web_search", "This provider's chat completions API has no web search."));
  Json messages = Json::array();
  if (!r.system.empty()) messages.push_back({{"role", "system"}, {"content", r.system}});
  // Images from tool results wait here, because a tool message in this API takes text. The
  // pointers lead into r.messages, which must stay unchanged until the flush.
  std::vector<const ImagePart*> tool_images;
  auto flush_tool_images = [&] {
    if (tool_images.empty()) return;
    Json parts = Json::array({{{"type", "text"}, {"text", "Images from the tool results above:"}}});
    for (auto* img : tool_images) parts.push_back({{"type", "image_url"}, {"image_url", {{"url", data_url(*img)}}}});
    messages.push_back({{"role", "user"}, {"content", parts}});
    tool_images.clear();
  };
  for (const auto& m : r.messages) {
    // Tool messages must follow the assistant turn that called them without a break, so the images
    // wait until the run is over. A result with an image, a second result and then an assistant
    // message become tool, tool, user with the image, assistant.
    if (m.role != "tool") flush_tool_images();
    if (m.role == "user") {
      // Content is a plain string unless there are images; only then is it a list of parts.
      if (m.images.empty()) {
        messages.push_back({{"role", "user"}, {"content", m.text}});
      } else {
        Json parts = Json::array();
        if (!m.text.empty()) parts.push_back({{"type", "text"}, {"text", m.text}});
        for (auto& img : m.images) parts.push_back({{"type", "image_url"}, {"image_url", {{"url", data_url(img)}}}});
        messages.push_back({{"role", "user"}, {"content", parts}});
      }
    } else if (m.role == "assistant") {
      // A turn that only calls tools has null as its content, not an empty string.
      Json msg = {{"role", "assistant"}, {"content", m.text.empty() ? Json() : Json(m.text)}};
      if (!m.tool_calls.empty()) {
        Json calls = Json::array();
        // This API takes the arguments as JSON text inside a string, so the object is dumped here
        // and parsed again by arguments_from_text on the way back.
        for (auto& c : m.tool_calls)
          calls.push_back({{"id", c.id},
                           {"type", "function"},
                           {"function", {{"name", c.name}, {"arguments", c.arguments.dump()}}}});
        msg["tool_calls"] = calls;
      }
      messages.push_back(msg);
    } else if (m.role == "tool") {
      messages.push_back({{"role", "tool"}, {"tool_call_id", m.tool_call_id}, {"content", tool_text(m)}});
      for (auto& img : m.images) tool_images.push_back(&img);
    }
  }
  // The conversation usually ends with tool results in a tool loop, and then no later message
  // triggers the flush.
  flush_tool_images();

  Json body = {{"model", r.model}, {"messages", messages}};
  if (!r.tools.empty()) {
    Json tools = Json::array();
    for (auto& t : r.tools)
      tools.push_back({{"type", "function"},
                       {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
    body["tools"] = tools;
  }
  // OpenAI itself gets the newer name of the limit, everyone else the older one that compatible
  // servers know. A limit of 0 sends neither.
  if (r.max_tokens > 0)
    body[r.endpoint.provider_id == "openai" ? "max_completion_tokens" : "max_tokens"] = r.max_tokens;
  if (r.effort && !r.effort->empty()) {
    // OpenRouter takes the effort inside an object, the others as a flat field.
    if (openrouter)
      body["reasoning"] = {{"effort", *r.effort}};
    else
      body["reasoning_effort"] = *r.effort;
  }
  // Only OpenRouter can get this far with web search on, so its plugin form needs no further
  // check.
  if (r.web_search) body["plugins"] = Json::array({{{"id", "web"}}});
  return HttpPlan{r.endpoint.base_url + "/chat/completions", bearer_headers(r), std::move(body)};
}

// Reads the first choice. Missing parts of the message leave the matching parts of the reply
// empty; only an answer without any choice fails.
Reply openai_completions_read(const Json& a) {
  auto choices = a.find("choices");
  if (!a.is_object() || choices == a.end() || !choices->is_array() || choices->empty())
    return std::unexpected(unreadable("no choices"));
  const Json& choice = (*choices)[0];
  const Json message = choice.is_object() ? choice.value("message", Json::object()) : Json::object();
  ModelReply reply;
  reply.message.role = "assistant";
  // Content comes as a string or as a list of parts, depending on the server. Null, usual beside
  // tool calls, leaves the text empty.
  if (auto c = message.find("content"); c != message.end()) {
    if (c->is_string()) {
      reply.message.text = c->get<std::string>();
    } else if (c->is_array()) {
      for (auto& part : *c) reply.message.text += json_text(part, "text");
    }
  }
  if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
    for (auto& c : *calls) {
      // An entry that isn't an object is skipped, and the calls around it still count.
      if (!c.is_object()) continue;
      Json fn = c.value("function", Json::object());
      ToolCall call;
      call.id = json_text(c, "id");
      if (call.id.empty()) call.id = call_id_new();
      call.name = json_text(fn, "name");
      // The standard form is a string of JSON, but some servers send the object itself, which is
      // taken as it is. Missing arguments are read as blank text and become {}.
      auto args = fn.find("arguments");
      if (args != fn.end() && args->is_object())
        call.arguments = *args;
      else
        call.arguments = arguments_from_text(args != fn.end() && args->is_string() ? args->get<std::string>() : "");
      reply.message.tool_calls.push_back(std::move(call));
    }
  }
  if (auto ann = message.find("annotations"); ann != message.end() && ann->is_array()) {
    for (auto& n : *ann) {
      Json cite = n.is_object() ? n.value("url_citation", Json::object()) : Json::object();
      if (!json_text(cite, "url").empty())
        reply.citations.push_back({json_text(cite, "url"), json_text(cite, "title")});
    }
  }
  std::string finish = json_text(choice, "finish_reason");
  // Any tool call makes it toolUse whatever finish_reason says, so a server that reports "stop"
  // beside its calls still gets its tools run.
  reply.stop_reason = !reply.message.tool_calls.empty() ? "toolUse" : finish == "length" ? "length" : "stop";
  Json usage = a.value("usage", Json::object());
  // prompt_tokens includes the cached tokens. With 1200 in the prompt and 1024 cached, cache_read
  // is 1024 and input 176; the min below keeps the subtraction from going under zero.
  std::uint64_t prompt = count_of(usage, "prompt_tokens");
  std::uint64_t cached = count_of(usage.value("prompt_tokens_details", Json::object()), "cached_tokens");
  if (cached == 0) cached = count_of(usage, "prompt_cache_hit_tokens");  // DeepSeek
  reply.usage.cache_read = std::min(cached, prompt);
  reply.usage.input = prompt - reply.usage.cache_read;
  reply.usage.output = count_of(usage, "completion_tokens");
  return reply;
}

// Builds a flat list of input items: messages, reasoning, function calls and their outputs stand
// side by side, where chat completions nests the calls in the assistant message.
Plan openai_responses_plan(const ModelRequest& r) {
  Json input = Json::array();
  std::vector<const ImagePart*> tool_images;
  auto flush_tool_images = [&] {
    if (tool_images.empty()) return;
    Json parts = Json::array({{{"type", "input_text"}, {"text", "Images from the tool results above:"}}});
    // The image address is a plain string in this API, not an object with a "url" member.
    for (auto* img : tool_images) parts.push_back({{"type", "input_image"}, {"image_url", data_url(*img)}});
    input.push_back({{"role", "user"}, {"content", parts}});
    tool_images.clear();
  };
  for (const auto& m : r.messages) {
    // As in the chat completions plan, collected images are sent only once the run of tool results
    // has ended.
    if (m.role != "tool") flush_tool_images();
    if (m.role == "user") {
      Json parts = Json::array();
      if (!m.text.empty() || m.images.empty()) parts.push_back({{"type", "input_text"}, {"text", m.text}});
      for (auto& img : m.images) parts.push_back({{"type", "input_image"}, {"image_url", data_url(img)}});
      input.push_back({{"role", "user"}, {"content", parts}});
    } else if (m.role == "assistant") {
      // Reasoning goes ahead of the text and the calls it led to, the order in which the model
      // produced it.
      if (const Json* items = replay_items(m, "openai-responses"))
        for (auto& item : *items) input.push_back(item);
      if (!m.text.empty()) input.push_back({{"role", "assistant"}, {"content", m.text}});
      for (auto& c : m.tool_calls)
        input.push_back(
            {{"type", "function_call"}, {"call_id", c.id}, {"name", c.name}, {"arguments", c.arguments.dump()}});
    } else if (m.role == "tool") {
      // The call_id pairs this output with its function_call item, so it must be the id that
      // anthropic_read's counterpart here, openai_responses_read, gave the call.
      input.push_back({{"type", "function_call_output"}, {"call_id", m.tool_call_id}, {"output", tool_text(m)}});
      for (auto& img : m.images) tool_images.push_back(&img);
    }
  }
  flush_tool_images();

  // With storage off the provider can't look up earlier turns, so the whole conversation goes
  // along in every request.
  Json body = {{"model", r.model}, {"input", input}, {"store", false}};
  if (!r.system.empty()) body["instructions"] = r.system;
  Json tools = Json::array();
  for (auto& t : r.tools)
    tools.push_back({{"type", "function"},
                     {"name", t.name},
                     {"description", t.description},
                     {"parameters", t.parameters},
                     {"strict", false}});
  if (r.web_search) tools.push_back({{"type", "web_search"}});
  if (!tools.empty()) body["tools"] = tools;
  // A limit of 0 is left out, and the provider's own default applies.
  if (r.max_tokens > 0) body["max_output_tokens"] = r.max_tokens;
  if (r.effort && !r.effort->empty()) {
    body["reasoning"] = {{"effort", *r.effort}};
    // Nothing is stored at the provider, so its reasoning comes back sealed and is sent again.
    body["include"] = Json::array({"reasoning.encrypted_content"});
  }
  return HttpPlan{r.endpoint.base_url + "/responses", bearer_headers(r), std::move(body)};
}

// Walks the output items once: messages give text and citations, function calls give tool calls,
// and sealed reasoning is put aside for the next round.
Reply openai_responses_read(const Json& a) {
  if (!a.is_object()) return std::unexpected(unreadable("not an object"));
  std::string status = json_text(a, "status");
  // A response can fail after the HTTP exchange went well, so the body's own status is checked
  // before the output is looked at.
  if (status == "failed") {
    Json e = a.value("error", Json::object());
    std::string message = json_text(e, "message");
    return std::unexpected(failure_new("provider_error", message.empty() ? "The response failed." : message));
  }
  auto output = a.find("output");
  if (output == a.end() || !output->is_array()) return std::unexpected(unreadable("no output"));
  ModelReply reply;
  reply.message.role = "assistant";
  Json replay = Json::array();
  for (auto& item : *output) {
    std::string type = json_text(item, "type");
    if (type == "message") {
      for (auto& part : item.value("content", Json::array())) {
        std::string ptype = json_text(part, "type");
        if (ptype == "output_text") reply.message.text += json_text(part, "text");
        // A refusal is shown as ordinary text, so the user sees why there is no other answer.
        if (ptype == "refusal") reply.message.text += json_text(part, "refusal");
        for (auto& ann : part.value("annotations", Json::array()))
          if (json_text(ann, "type") == "url_citation" && !json_text(ann, "url").empty())
            reply.citations.push_back({json_text(ann, "url"), json_text(ann, "title")});
      }
    } else if (type == "function_call") {
      ToolCall call;
      // The call_id is what the output must quote later; the item's separate "id" isn't used for
      // calls.
      call.id = json_text(item, "call_id");
      if (call.id.empty()) call.id = call_id_new();
      call.name = json_text(item, "name");
      call.arguments = arguments_from_text(json_text(item, "arguments"));
      reply.message.tool_calls.push_back(std::move(call));
    } else if (type == "reasoning" && !json_text(item, "encrypted_content").empty()) {
      // Builds the item anew with only the fields needed to send it back. Reasoning without
      // encrypted content never gets here, because with storage off it couldn't be used again.
      Json kept = {{"type", "reasoning"}, {"encrypted_content", item["encrypted_content"]}};
      kept["summary"] = item.value("summary", Json::array());
      if (item.contains("id")) kept["id"] = item["id"];
      replay.push_back(std::move(kept));
    }
  }
  // The tag is what replay_items compares, so the two texts must stay equal. Without reasoning the
  // replay stays null.
  if (!replay.empty()) reply.message.replay = {{"api", "openai-responses"}, {"items", replay}};
  // An incomplete answer counts as length only when the token limit caused it; with any other
  // reason it's reported as stop, unless it holds tool calls.
  std::string incomplete = json_text(a.value("incomplete_details", Json::object()), "reason");
  reply.stop_reason = !reply.message.tool_calls.empty()                               ? "toolUse"
                      : (status == "incomplete" && incomplete == "max_output_tokens") ? "length"
                                                                                      : "stop";
  Json usage = a.value("usage", Json::object());
  std::uint64_t in = count_of(usage, "input_tokens");
  // Cached tokens are part of input_tokens, so they're limited to that count and then taken off:
  // 500 with 200 cached gives input 300 and cache_read 200.
  std::uint64_t cached = std::min(in, count_of(usage.value("input_tokens_details", Json::object()), "cached_tokens"));
  reply.usage.cache_read = cached;
  reply.usage.input = in - cached;
  reply.usage.output = count_of(usage, "output_tokens");
  return reply;
}

}  // namespace orvanta::agent::wire
