/*
 * Carries one model round over HTTP: model_call picks the endpoint's API style, has its plan
 * function turn the request into a URL, headers and JSON body, posts that, and hands the parsed
 * answer to the read function of the same style. The wire helpers at the top are shared by those
 * plan and read functions. Whatever goes wrong on the way ends as a ModelFailure with a kind, and
 * provider or transport text passes through redaction before it gets into one. One HTTP client,
 * built on first use, serves every call.
 */
#include "model.h"

#include <atomic>
#include <string_view>

#include "base/json_read.h"
#include "base/random.h"
#include "base/redact.h"
#include "base/text.h"
#include "model_wire.h"
#include "net/http_client.h"
#include "net/http_server.h"

namespace orvanta::agent {

namespace wire {

// Tries the names in order, and the first one holding a string wins, even an empty string. An
// empty result makes the plan functions leave out the authorization header.
std::string credential_secret(const Json& credential) {
  if (!credential.is_object()) return {};
  for (const char* key : {"key", "access", "token"}) {
    auto it = credential.find(key);
    if (it != credential.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

bool credential_is_key(const Json& credential) { return json_text(credential, "type") == "api_key"; }

ModelFailure failure_new(const char* kind, std::string message) { return ModelFailure{0, kind, std::move(message)}; }

// The status stays 0 although an HTTP answer usually did arrive, so a status of 0 alone doesn't
// prove that the provider was silent.
ModelFailure unreadable(const std::string& what) {
  return ModelFailure{0, "provider_error", "The provider's answer couldn't be read (" + what + ")."};
}

std::string data_url(const ImagePart& image) { return "data:" + image.mime + ";base64," + image.base64; }

// Blank text means a call without arguments and gives {}. Text that parses to something other than
// an object is kept as text: [1,2] becomes {"_raw": "[1,2]"}, so callers get an object in every
// case.
Json arguments_from_text(const std::string& text) {
  if (trim_white_space(text).empty()) return Json::object();
  auto parsed = json_read_strict(text, {.max_depth = 64, .allow_duplicate_keys = true});
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return Json{{"_raw", text}};
}

// Stands in when the provider sends no id, so that a tool result can still name the call it
// answers.
std::string call_id_new() { return "call_" + random_hex(12); }

// A missing member or one that doesn't read as an unsigned number counts as 0, so odd usage
// figures never fail a reply.
std::uint64_t count_of(const Json& object, const char* key) {
  const Json* m = json_member(object, key);
  return m ? JsonFields::read<std::uint64_t>(*m, key).value_or(0) : 0;
}

}  // namespace wire

namespace {

using namespace wire;

// The largest successful answer read, and the part of an error answer kept.
constexpr std::size_t kAnswerMax = 32u << 20;
constexpr std::size_t kErrorAnswerMax = 64u << 10;
constexpr std::size_t kMessageChars = 300;

// The provider's own message out of an error answer: each API's "error" object, a bare text, or
// the start of whatever came.
std::string provider_message(long status, const std::string& body, std::string* code) {
  // Each later source is tried only while the message is still empty: the "error" member, then
  // top-level "message" and "detail", then the raw body, and last the standard phrase for the
  // status.
  std::string message;
  auto parsed = json_read_strict(body, {.max_depth = 64, .allow_duplicate_keys = true});
  if (parsed) {
    const Json* j = &*parsed;
    if (j->is_array() && !j->empty()) j = &(*j)[0];  // Gemini answers some errors as a list
    if (j->is_object()) {
      auto e = j->find("error");
      if (e != j->end() && e->is_object()) {
        message = json_text(*e, "message");
        // The code falls back to the error's "type", and a detail with the reason API_KEY_INVALID
        // overrides both. That lets http_failure report key_rejected even when the status is a
        // plain 400.
        if (code) {
          *code = json_text(*e, "code");
          if (code->empty()) *code = json_text(*e, "type");
          if (auto d = e->find("details"); d != e->end() && d->is_array())
            for (auto& item : *d)
              if (json_text(item, "reason") == "API_KEY_INVALID") *code = "API_KEY_INVALID";
        }
      } else if (e != j->end() && e->is_string()) {
        message = e->get<std::string>();
      }
      if (message.empty()) message = json_text(*j, "message");
      if (message.empty()) message = json_text(*j, "detail");
    }
  }
  if (message.empty()) message = std::string(trim_white_space(utf8_lossy(body)));
  if (message.empty()) message = std::string(net::status_reason(static_cast<unsigned>(status)));
  return message;
}

std::string one_line(std::string_view text) {
  return cut_chars(trim_white_space(sanitize_text(utf8_lossy(text), false)), kMessageChars);
}

ModelFailure http_failure(long status, const std::string& body, const SecretSet& secrets) {
  std::string code;
  // Redaction runs on the full message before one_line shortens it, so the cut can't split a key
  // into a piece that no longer matches.
  std::string message = one_line(redact(provider_message(status, body, &code), secrets));
  // The order of the tests decides: status 429 with code insufficient_quota becomes no_credit, not
  // limit_reached, because the credit test comes first.
  const char* kind = "provider_error";
  if (status == 401 || status == 403 || code == "API_KEY_INVALID")
    kind = "key_rejected";
  else if (status == 402 || code == "insufficient_quota")
    kind = "no_credit";
  else if (status == 429)
    kind = "limit_reached";
  return ModelFailure{status, kind, std::to_string(status) + ": " + message};
}

// Anything the client reports that isn't named here, such as a failed connection, counts as
// unreachable.
ModelFailure transport_failure(const AppError& e, const SecretSet& secrets) {
  std::string_view code = e.code;
  if (code == net::kClientCancelled) return failure_new("cancelled", "Request was aborted.");
  if (code == net::kClientTimeout) return failure_new("unreachable", "Request timed out.");
  if (code == net::kClientTooLarge) return failure_new("provider_error", "The provider's answer was too large.");
  if (code == net::kClientRedirect)
    return failure_new("provider_error", one_line(redact("Redirect not followed: " + app_error_log_text(e), secrets)));
  return failure_new("unreachable", one_line(redact("Connection error: " + app_error_log_text(e), secrets)));
}

net::HttpClient& client() {
  static net::HttpClient c([] {
    net::ClientSettings s;
    s.connect_timeout = std::chrono::milliseconds(10000);
    // No plan asks for a streamed answer, so the connection may stay silent while the model works;
    // three minutes of that are allowed.
    s.read_timeout = std::chrono::milliseconds(180000);
    s.write_timeout = std::chrono::milliseconds(30000);
    s.max_redirects = 5;  // the client drops the key headers when the origin changes
    s.max_body = kAnswerMax;
    s.max_error_body = kErrorAnswerMax;
    s.user_agent = "orvanta-agent";
    // Model calls carry keys and often go to servers on the loopback address: never through a
    // proxy named by the environment.
    s.use_proxy = false;
    return s;
  }());
  return c;
}

// A new ApiKind needs a case here and in read_for, since the answer is read by the same api value
// that chose the plan.
Plan plan_for(const ModelRequest& r) {
  switch (r.endpoint.api) {
    case ApiKind::OpenAICompletions:
      return openai_completions_plan(r);
    case ApiKind::OpenAIResponses:
      return openai_responses_plan(r);
    case ApiKind::AnthropicMessages:
      return anthropic_plan(r);
    case ApiKind::GoogleGenerative:
      return gemini_plan(r);
  }
  return std::unexpected(failure_new("provider_error", "Unknown API style."));
}

Reply read_for(ApiKind api, const Json& answer) {
  switch (api) {
    case ApiKind::OpenAICompletions:
      return openai_completions_read(answer);
    case ApiKind::OpenAIResponses:
      return openai_responses_read(answer);
    case ApiKind::AnthropicMessages:
      return anthropic_read(answer);
    case ApiKind::GoogleGenerative:
      return gemini_read(answer);
  }
  return std::unexpected(unreadable("unknown API style"));
}

// A null cancel pointer means the request can't be cancelled.
bool cancelled(const ModelRequest& r) { return r.cancel && r.cancel->load(); }

}  // namespace

std::expected<ModelReply, ModelFailure> model_call(const ModelRequest& request) {
  if (cancelled(request)) return std::unexpected(failure_new("cancelled", "Request was aborted."));
  if (request.model.empty()) return std::unexpected(failure_new("provider_error", "No model was chosen."));
  // The credential's texts never go out in a message: providers quote keys back, whole or cut.
  SecretSet secrets;
  secrets.collect(request.endpoint.credential);
  try {
    HttpPlan plan = TRY(plan_for(request));
    net::ClientRequest req;
    req.method = "POST";
    req.url = std::move(plan.url);
    req.headers = std::move(plan.headers);
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("Accept", "application/json");
    // Invalid UTF-8 in the conversation, such as raw tool output, is written as replacement
    // characters; the default dump would throw.
    req.body = plan.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto answer = client().send(req, request.cancel);
    if (!answer) return std::unexpected(transport_failure(answer.error(), secrets));
    // A cancel that came while the answer was arriving still wins, and the answer is dropped.
    if (cancelled(request)) return std::unexpected(failure_new("cancelled", "Request was aborted."));
    if (answer->status >= 400) return std::unexpected(http_failure(answer->status, answer->body, secrets));
    if (answer->status < 200 || answer->status >= 300)
      return std::unexpected(
          ModelFailure{answer->status, "provider_error", std::to_string(answer->status) + ": Unexpected answer."});
    auto json = json_read_strict(answer->body, {.max_depth = 256, .allow_duplicate_keys = true});
    if (!json) return std::unexpected(unreadable(json.error().message));
    // Some gateways answer a failure with status 200 and an "error" object.
    if (json->is_object() && json->contains("error") && !(*json)["error"].is_null() && !json->contains("choices") &&
        !json->contains("candidates") && !json->contains("content") && !json->contains("output")) {
      // The object's numeric "code" is used as the status when it lies in 400 to 599, otherwise
      // 500. A code of 429 in a 200 answer thus gives limit_reached, as a real 429 would.
      auto& e = (*json)["error"];
      long status = e.is_object() ? static_cast<long>(count_of(e, "code")) : 0;
      if (status < 400 || status > 599) status = 500;
      return std::unexpected(http_failure(status, json->dump(), secrets));
    }
    return read_for(request.endpoint.api, *json);
  } catch (const std::exception& e) {
    // The JSON library throws on members of unexpected types; catching that here keeps the promise
    // that model_call returns failures as values.
    return std::unexpected(unreadable(redact(e.what(), secrets)));
  }
}

}  // namespace orvanta::agent
