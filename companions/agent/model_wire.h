// What model.cpp shares with the files of each API style: one request planned as URL, headers
// and JSON body, and the reading of the answer back into a ModelReply. Internal to model_call.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "model.h"

namespace orvanta::agent::wire {

struct HttpPlan {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Json body;
};

using Plan = std::expected<HttpPlan, ModelFailure>;
using Reply = std::expected<ModelReply, ModelFailure>;

// The key or the sign-in's access token of the endpoint's credential; empty when there is none.
std::string credential_secret(const Json& credential);
bool credential_is_key(const Json& credential);

// A failure that came without an HTTP answer.
ModelFailure failure_new(const char* kind, std::string message);
// A success answer that can't be read as the API's answer.
ModelFailure unreadable(const std::string& what);

// The image as a data URL.
std::string data_url(const ImagePart& image);

// Tool call arguments as the API sent them (a JSON text): the object, {} for an empty text, or
// {"_raw": text} for anything that isn't a JSON object.
Json arguments_from_text(const std::string& text);

// A call id for providers that give none.
std::string call_id_new();

// A token count: the member when it is a whole number that isn't negative, else 0.
std::uint64_t count_of(const Json& object, const char* key);

Plan openai_completions_plan(const ModelRequest& request);
Reply openai_completions_read(const Json& answer);
Plan openai_responses_plan(const ModelRequest& request);
Reply openai_responses_read(const Json& answer);
Plan anthropic_plan(const ModelRequest& request);
Reply anthropic_read(const Json& answer);
Plan gemini_plan(const ModelRequest& request);
Reply gemini_read(const Json& answer);

}  // namespace orvanta::agent::wire
