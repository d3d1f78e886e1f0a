/*
 * Sends requests to AI providers and turns each outcome into parsed JSON or a `Failure` worded for
 * a person. provider_request is the centre: it takes headers that provider_auth_headers has built,
 * uses one client for all its attempts, and passes HTTP error answers to provider_error_classify,
 * while transport errors and used-up retries go to provider_unreachable. provider_models_list sits
 * on top through `get`: it picks ids out of each protocol's own answer shape, then orders and caps
 * them. No state is kept between calls.
 */
#include "providers/http.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/text.h"
#include "providers/store.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kUnreachableErrorChars = 160;
constexpr std::size_t kProviderMessageChars = 300;
// The bound itself is refused: 604799 seconds is accepted, 604800 is not.
constexpr std::uint64_t kRetryAfterMaxSeconds = 604800;  // seven days

// HTTP header names ignore case, so "retry-after" has to match "Retry-After". The casts matter
// because std::tolower is undefined for a negative char, which a byte above 127 can be.
bool same_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Gives a copy of the first match when a header is repeated, so the result doesn't depend on the
// answer staying alive.
std::optional<std::string> header_value(const net::ClientResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (same_ascii_case(k, name)) return v;
  return std::nullopt;
}

bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

Failure cancelled_failure() { return failure_new("cancelled", "Cancelled."); }

// Waits `d` in short slices; false when the flag was set meanwhile.
bool wait_unless_cancelled(std::chrono::milliseconds d, const CancelFlag& cancel) {
  // A 400 ms wait is about twenty slices of 20 ms, so a cancel is noticed within roughly one
  // slice. The last slice is cut to the time that remains; if the deadline passes between the two
  // clock reads the duration is negative and sleep_for returns at once.
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (cancelled(cancel)) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(20ms, until - std::chrono::steady_clock::now()));
  }
  // Catches a flag set during the last slice, after the loop's own check.
  return !cancelled(cancel);
}

// Provider answers are not ours: a key twice is taken as most readers do, nesting stays bounded.
Result<Json> read_answer(std::string_view text) {
  JsonReadOptions o;
  o.allow_duplicate_keys = true;
  return json_read_strict(text, o);
}

// The text of the provider's own message in an error body, if it has one.
std::optional<std::string> error_message_of(std::string_view body) {
  // A body that isn't a JSON object, such as an HTML error page, gives nothing, and the classifier
  // then ends its sentence with a plain full stop.
  auto j = read_answer(body);
  if (!j || !j->is_object()) return std::nullopt;
  // Tried in order: {"error": {"message": "…"}}, then {"error": "…"}, then a top-level "message",
  // then "detail". The first text found wins.
  if (const Json* e = json_member(*j, "error")) {
    if (const std::string* m = json_text_member(*e, "message")) return *m;
    if (e->is_string()) return e->get<std::string>();
  }
  for (const char* k : {"message", "detail"})
    if (const std::string* m = json_text_member(*j, k)) return *m;
  return std::nullopt;
}

// Seconds as a plain decimal ("30", "1.5") in milliseconds, below seven days; else nothing.
std::optional<std::uint64_t> retry_after_ms(std::string_view text) {
  text = trim_white_space(text);
  auto dot = text.find('.');
  // Without a dot, `dot` is npos and substr takes the whole text, leaving `frac` empty.
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // A date, a sign or a second dot fails the digit test. ".5" passes as 500 ms, while "." and "5."
  // are refused.
  if (text.empty() || !digits(whole) || !digits(frac) || (whole.empty() && frac.empty())) return std::nullopt;
  if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
  // Leading zeros go first so that the length test counts real digits: "00000030" becomes "30". A
  // whole part of only zeros becomes empty and counts as 0 seconds. Seven digits are enough for
  // any value under the cap and can't overflow the sum below.
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.size() > 7) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : whole) seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
  if (seconds >= kRetryAfterMaxSeconds) return std::nullopt;
  std::uint64_t ms = seconds * 1000;
  std::uint64_t scale = 100;
  // Only three decimals count, weighted 100, 10 and 1: "1.5" gives 1000 + 5 * 100 = 1500, and
  // "0.0309" gives 30. Further digits are dropped, not rounded.
  for (std::size_t i = 0; i < frac.size() && i < 3; ++i, scale /= 10)
    ms += static_cast<std::uint64_t>(frac[i] - '0') * scale;
  return ms;
}

// `what` must not be empty, since an empty search matches everywhere and the loop would never end.
// The position moves past the inserted text, so a replacement that contains `what` isn't replaced
// again.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size())
    s.replace(pos, what.size(), with);
}

// The ids of `list` found under `key`, each cut to 200 characters.
std::vector<std::string> ids_of(const Json& answer, const char* list, const char* key) {
  // A missing list, or one that isn't an array, gives an empty result and not a failure; entries
  // without a text under `key` are skipped.
  std::vector<std::string> out;
  const Json* a = json_member(answer, list);
  if (!a || !a->is_array()) return out;
  for (const auto& e : *a)
    if (const std::string* id = json_text_member(e, key)) out.push_back(cut_chars(*id, kProviderModelIdChars));
  return out;
}

// Follows the object keys in `path` down from `obj`, then looks for an exact match in the array
// there. A missing step or a value that isn't an array counts as "no", so the caller skips that
// entry.
bool array_has_text(const Json& obj, std::initializer_list<const char*> path, std::string_view text) {
  const Json* at = &obj;
  for (const char* k : path)
    if (!(at = json_member(*at, k))) return false;
  if (!at->is_array()) return false;
  return std::any_of(at->begin(), at->end(),
                     [&](const Json& v) { return v.is_string() && v.get<std::string>() == text; });
}

// Passes a null cancel flag, so a model listing can't be cancelled; it ends by its answer, a time
// limit or the last retry.
ProviderResult<Json> get(const ProviderTarget& t, const std::string& url) {
  return provider_request(t, "GET", url, provider_auth_headers(t), std::nullopt, nullptr);
}

}  // namespace

std::string provider_url_base(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

HeaderList provider_auth_headers(const ProviderTarget& target) {
  // An empty key counts as no key, which avoids sending a bare "Bearer " to a server that wants
  // none.
  if (!target.key || target.key->empty()) return {};
  switch (target.protocol) {
    case Proto::Anthropic:
      return {{"x-api-key", *target.key}, {"anthropic-version", "2023-06-01"}};
    case Proto::Gemini:
      return {{"x-goog-api-key", *target.key}};
    default:
      return {{"Authorization", "Bearer " + *target.key}};
  }
}

net::ClientSettings provider_http_settings() {
  net::ClientSettings s;
  s.connect_timeout = 10s;
  s.read_timeout = 180s;
  s.write_timeout = 30s;
  // Zero means no overall deadline, so a long answer may take its time; the separate limits above
  // and the cancel flag are what end a stuck request.
  s.total_timeout = 0ms;
  s.max_redirects = 5;
  s.max_body = kProviderBodyMax;
  s.max_error_body = kProviderErrorBodyMax;
  s.user_agent = "orvanta";
  s.use_proxy = false;
  return s;
}

net::HttpClient provider_http_client() { return net::HttpClient(provider_http_settings()); }

Failure provider_unreachable(std::string_view name, std::string_view error) {
  return failure_with_message("unreachable", "Couldn’t reach " + std::string(name) + " (" +
                                                 cut_chars(error, kUnreachableErrorChars) +
                                                 "). Check your connection and retry.");
}

Failure provider_error_classify(std::string_view name, long status, std::optional<std::string_view> retry_after,
                                std::string_view body, std::optional<std::string_view> key) {
  std::string n(name);
  std::string s = std::to_string(status);
  std::string detail = ".";
  if (auto m = error_message_of(body)) {
    std::string text = sanitize_text(*m, false);
    // The key is replaced before the text is cut: a key lying across the 300-character cut would
    // lose its end, no longer match, and leave its first part visible. The minimum length also
    // keeps an empty key out of replace_all.
    if (key && key->size() >= 4) replace_all(text, *key, "••••");
    detail = ": " + cut_chars(text, kProviderMessageChars);
  }
  // The search runs over the whole body, not just the extracted message, so codes in other fields
  // count too.
  std::string lower = ascii_lower(body);
  bool key_words = contains(lower, "api key not valid") || contains(lower, "invalid_api_key") ||
                   contains(lower, "invalid api key") || contains(lower, "incorrect api key");
  auto rejected = [&] {
    return failure_with_message(
        "key_rejected", n + " rejected the key (" + s + "). Check it was copied whole and hasn’t been revoked.");
  };
  auto limit = [&] {
    Failure f = failure_with_message("limit_reached", n + "’s limit for this key is used up (" + s + ")" + detail);
    // A header that retry_after_ms can't read leaves reset_at unset. "30" sets it to 30000 ms from
    // now.
    if (retry_after)
      if (auto ms = retry_after_ms(*retry_after)) f.reset_at = unix_now_ms() + *ms;
    return f;
  };
  auto generic = [&] { return failure_with_message("provider_error", n + " answered " + s + detail); };

  // The order decides when several signs are present. In a 400, key words win over quota words,
  // and those over policy words. A 403 is a rejected key only with key words; otherwise it goes on
  // to the quota check and then to the generic sentence. Policy words count only in a 400, so a
  // 500 that mentions "safety" stays a provider_error.
  Failure f;
  if (status == 401 || (status == 403 && key_words)) {
    f = rejected();
  } else if (status == 402 || status == 429) {
    f = limit();
  } else if (status == 400) {
    if (key_words || contains(body, "API_KEY_INVALID")) {
      f = rejected();
    } else if (contains(lower, "insufficient_quota")) {
      f = limit();
    } else if (contains(lower, "content_policy") || contains(lower, "moderation") || contains(lower, "safety") ||
               contains(lower, "policy_violation")) {
      f = failure_with_message(
          "declined", n + " declined this prompt under its usage policies. Retrying the same prompt won’t help.");
    } else {
      f = generic();
    }
  } else if (contains(lower, "insufficient_quota")) {
    f = limit();
  } else {
    f = generic();
  }
  // The range check keeps the narrowing cast from wrapping; a status outside it leaves the field
  // as it was.
  if (status >= 0 && status <= 65535) f.status = static_cast<std::uint16_t>(status);
  return f;
}

ProviderResult<Json> provider_request(const ProviderTarget& target, std::string_view method, const std::string& url,
                                      const HeaderList& headers, const std::optional<Json>& body,
                                      const CancelFlag& cancel) {
  net::HttpClient client = provider_http_client();
  net::ClientRequest req;
  req.method = std::string(method);
  req.url = url;
  req.headers = headers;
  if (body) {
    // A caller's own Content-Type is kept, whatever its case, so the header isn't sent twice.
    bool typed = std::any_of(headers.begin(), headers.end(),
                             [](const auto& h) { return same_ascii_case(h.first, "Content-Type"); });
    if (!typed) req.headers.emplace_back("Content-Type", "application/json");
    // With `replace`, invalid UTF-8 in a prompt becomes the replacement character; the default
    // handler would throw from dump.
    req.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  bool is_get = req.method == "GET";
  std::string last_error;
  // Attempts two and three wait 400 ms and 800 ms first. A `continue` on the third attempt leaves
  // the loop for the unreachable failure at the end, which reports the latest error.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !wait_unless_cancelled(400ms * attempt, cancel)) return std::unexpected(cancelled_failure());
    if (cancelled(cancel)) return std::unexpected(cancelled_failure());
    auto res = client.send(req, cancel.get());
    if (!res) {
      std::string_view code = res.error().code;
      if (code == net::kClientCancelled) return std::unexpected(cancelled_failure());
      // An answer past the cap is not read further: what was taken can't be the whole JSON.
      if (code == net::kClientTooLarge)
        return std::unexpected(
            failure_with_message("provider_error", target.name + " sent an answer orvanta can’t read."));
      last_error = res.error().message;
      // A redirect that isn't followed gives the same outcome every time.
      if (code == net::kClientRedirect) break;
      // Only a GET is safe to send twice; anything else only when nothing was sent.
      if (!is_get && code != net::kClientConnect) break;
      continue;
    }
    if (res->status < 400) {
      // Checked before parsing so that a binary or wrongly encoded answer gets a sentence of its
      // own.
      if (!utf8_valid(res->body))
        return std::unexpected(provider_unreachable(target.name, "the answer isn’t UTF-8 text"));
      auto json = read_answer(res->body);
      if (!json)
        return std::unexpected(
            failure_with_message("provider_error", target.name + " sent an answer orvanta can’t read."));
      return std::move(*json);
    }
    // These gateway errors are often brief, so a GET tries again. A POST falls through and is
    // classified at once, as the provider may already have acted on it.
    if (is_get && (res->status == 502 || res->status == 503 || res->status == 504)) {
      last_error = "HTTP " + std::to_string(res->status);
      continue;
    }
    // `ra` and `key` are views into this string and into `target`, so both owners must outlive the
    // classify call.
    auto retry_after = header_value(*res, "Retry-After");
    std::optional<std::string_view> ra;
    if (retry_after) ra = *retry_after;
    std::optional<std::string_view> key;
    if (target.key) key = *target.key;
    return std::unexpected(provider_error_classify(target.name, res->status, ra, res->body, key));
  }
  return std::unexpected(provider_unreachable(target.name, last_error));
}

ProviderResult<ProviderModels> provider_models_list(const ProviderTarget& target, const CatalogEntry* row) {
  std::string u = provider_url_base(target.base_url);
  ProviderModels out;
  auto image_like = [](const std::string& id) { return contains(id, "image") || id.rfind("dall-e", 0) == 0; };
  switch (target.protocol) {
    case Proto::OpenAI:
    case Proto::Anthropic: {
      auto answer = TRY(get(target, u + "/models"));
      out.models = ids_of(answer, "data", "id");
      // This answer doesn't say which models make images, so the id decides, and only when the
      // catalog row offers images at all.
      if (row && row->image)
        for (const auto& id : out.models)
          if (image_like(id)) out.image_models.push_back(id);
      break;
    }
    case Proto::Gemini: {
      auto answer = TRY(get(target, u + "/models?pageSize=1000"));
      if (const Json* list = json_member(answer, "models"); list && list->is_array())
        for (const auto& m : *list) {
          if (!array_has_text(m, {"supportedGenerationMethods"}, "generateContent")) continue;
          const std::string* name = json_text_member(m, "name");
          if (!name) continue;
          // Names arrive as "models/gemini-x", and the prefix is 7 characters long. The bare id is
          // what gets listed.
          std::string_view id = *name;
          while (id.starts_with("models/")) id.remove_prefix(7);
          out.models.push_back(cut_chars(id, kProviderModelIdChars));
        }
      for (const auto& id : out.models)
        if (contains(id, "image")) out.image_models.push_back(id);
      break;
    }
    case Proto::OpenRouter: {
      // Only success matters here, and the answer is dropped. A refused key ends the listing
      // before the models are asked for.
      TRY(get(target, u + "/key"));
      auto answer = TRY(get(target, u + "/models"));
      out.models = ids_of(answer, "data", "id");
      if (const Json* data = json_member(answer, "data"); data && data->is_array())
        for (const auto& m : *data) {
          if (!array_has_text(m, {"architecture", "output_modalities"}, "image")) continue;
          if (const std::string* id = json_text_member(m, "id"))
            out.image_models.push_back(cut_chars(*id, kProviderModelIdChars));
        }
      break;
    }
    case Proto::Ollama: {
      auto answer = TRY(get(target, u + "/api/tags"));
      out.models = ids_of(answer, "models", "name");
      break;
    }
    default:
      return std::unexpected(failure_with_message("provider_error", target.name + " has no key to test."));
  }
  if (row) {
    // An id's rank is its place in the catalog row. One that isn't there gets the list's size and
    // so sorts after every listed id; the stable sort keeps such ids in the provider's order.
    auto rank = [&](const std::string& id) {
      auto it = std::find(row->image_models.begin(), row->image_models.end(), id);
      return static_cast<std::size_t>(it - row->image_models.begin());
    };
    std::stable_sort(out.image_models.begin(), out.image_models.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  }
  // unique drops only neighbouring repeats; the sort has already brought equal catalog ids
  // together. The caps come after the sort so that preferred image models are the ones kept.
  out.image_models.erase(std::unique(out.image_models.begin(), out.image_models.end()), out.image_models.end());
  if (out.models.size() > kProviderModelsMax) out.models.resize(kProviderModelsMax);
  if (out.image_models.size() > kProviderImageModelsMax) out.image_models.resize(kProviderImageModelsMax);
  return out;
}

}  // namespace orvanta
