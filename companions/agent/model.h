// One model round: the conversation so far and the tools in, the model's answer (text, tool
// calls, usage) out, over the provider's own HTTP API. Every API style sits behind model_call;
// the host loop, the ask and the draft modes use nothing else to reach a model.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvanta::agent {

// The API styles the agent speaks.
enum class ApiKind { OpenAICompletions, OpenAIResponses, AnthropicMessages, GoogleGenerative };

// "openai-completions", "openai-responses", "anthropic-messages", "google-generative-ai".
std::optional<ApiKind> api_kind_from_text(const std::string& text);

struct ToolSpec {
  std::string name;
  std::string description;
  Json parameters;  // JSON schema of the arguments
};

struct ToolCall {
  std::string id;  // the provider's call id (made up when the provider gives none)
  std::string name;
  Json arguments;  // an object; arguments that weren't JSON arrive as {"_raw": text}
};

struct ImagePart {
  std::string mime;    // "image/png", …
  std::string base64;  // the bytes, Base64
};

struct ChatMessage {
  std::string role;  // "user", "assistant" or "tool"
  std::string text;
  std::vector<ImagePart> images;     // user and tool messages
  std::vector<ToolCall> tool_calls;  // assistant messages
  std::string tool_call_id;          // tool messages
  std::string tool_name;             // tool messages
  bool is_error = false;             // tool messages
  // Assistant messages: what the provider needs to see again of its own answer in the next
  // round (thinking blocks with their signatures, reasoning items, thought signatures), opaque
  // to everyone else. Keep it with the message and send it back unchanged; null when none.
  Json replay;
};

struct Usage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
};

// Where and how to reach the model.
struct ModelEndpoint {
  std::string provider_id;  // the agent's provider id ("openai", "ov-<record>", …)
  ApiKind api = ApiKind::OpenAICompletions;
  std::string base_url;  // without trailing "/"
  // The credential from cred.read: {"type":"api_key","key":…}, a sign-in object, or null.
  Json credential;
};

struct ModelRequest {
  ModelEndpoint endpoint;
  std::string model;
  std::string system;
  std::vector<ChatMessage> messages;
  std::vector<ToolSpec> tools;
  std::optional<std::string> effort;  // a thinking level, for models that take one
  bool web_search = false;            // ask the provider's own web search tool
  std::uint64_t max_tokens = 0;       // 0: the provider's default
  const std::atomic<bool>* cancel = nullptr;
};

struct Citation {
  std::string url;
  std::string title;
};

struct ModelReply {
  ChatMessage message;  // role "assistant"
  // "stop", "length", "toolUse" (the answer holds tool calls).
  std::string stop_reason;
  Usage usage;
  std::vector<Citation> citations;  // web search sources, when the provider gives them
};

struct ModelFailure {
  long status = 0;   // the HTTP status; 0 when no answer came
  std::string kind;  // "key_rejected", "limit_reached", "no_credit", "unreachable",
                     // "provider_error", "cancelled", "no_web_search"
  // Never holds the key. With an HTTP answer "<status>: <the provider's message>", as the
  // transcript keeps it; without one a sentence whose words tell what happened ("Connection
  // error: …", "Request timed out.", "Request was aborted.").
  std::string message;
};

// One round. Never throws; every failure is a ModelFailure.
std::expected<ModelReply, ModelFailure> model_call(const ModelRequest& request);

}  // namespace orvanta::agent
