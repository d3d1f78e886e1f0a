/*
 * Builds the failure object that a transcript entry gets when its first model message stopped with
 * "error". The raw error text is redacted first, then sorted by its start: exactly three digits
 * count as an HTTP status and go to the provider classifier, other text is searched for network
 * words, and the rest is quoted in shortened form. The provider's name for the message comes from
 * the store, then the catalog, then the agent's own id.
 */
#include "chat/failure.h"

#include <array>
#include <optional>

#include "base/json_read.h"
#include "base/text.h"
#include "providers/agent_config.h"
#include "providers/catalog.h"
#include "providers/http.h"
#include "providers/leases.h"
#include "providers/store.h"

namespace orvanta {

namespace {

constexpr std::array<std::string_view, 10> kNetworkWords = {
    "connection error", "fetch failed", "econnrefused", "enotfound",      "econnreset",
    "etimedout",        "network",      "timed out",    "socket hang up", "unable to connect",
};

// Limits the quoted error text alone; the provider name and ": " come on top.
constexpr std::size_t kProviderErrorChars = 300;

// Changes A to Z only, so the bytes of UTF-8 characters pass through and the locale plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name the person gave the provider: the record assigned to the agent role first, then any
// matching record, then the catalog's name, then the agent's own id.
std::string display_name(const std::string& provider, const ProviderStore* store) {
  if (store) {
    // Held while the records are read; the name is returned as a copy, so it stays valid after the
    // unlock.
    std::lock_guard lock(store->config_mu);
    const Config& cfg = store->cfg;
    auto role = cfg.roles.find("agent");
    const Record* first = nullptr;
    for (const auto& r : cfg.providers) {
      if (!provider_name_matches(provider, r)) continue;
      // A matching record of the agent role ends the search at once, while `first` only remembers
      // a fallback. If records 1 and 2 both match and the role names 2, the name of 2 is returned.
      if (role != cfg.roles.end() && role->second.provider == r.id) return r.name;
      if (!first) first = &r;
    }
    if (first) return first->name;
  }
  if (const CatalogEntry* row = catalog_entry_find(provider)) return std::string(row->name);
  return provider;
}

}  // namespace

// Tries the three forms in turn. For example "ov-7" names the record with id "7", whatever its
// kind.
bool provider_name_matches(std::string_view name, const Record& record) {
  if (auto id = agent_provider_id(record.kind); id && *id == name) return true;
  if (name.starts_with("ov-") && name.substr(3) == record.id) return true;
  return record_is_signin(record) && name == record.kind;
}

// Stops at the first other character: "429: busy" appends "429", "x429" appends nothing. `out` is
// not cleared first.
void take_leading_digits(std::string_view text, std::string& out) {
  for (char c : text) {
    if (c < '0' || c > '9') break;
    out.push_back(c);
  }
}

// Each check guards the access after it, so an entry of another shape is returned unchanged.
void chat_failure_classify(Json& entry, const ProviderStore* store, const SecretSet& secrets) {
  if (!entry.is_object()) return;
  auto model = entry.find("model");
  if (model == entry.end() || !model->is_array() || model->empty()) return;
  Json& message = (*model)[0];
  if (!message.is_object()) return;
  auto stop = message.find("stopReason");
  if (stop == message.end() || !stop->is_string() || stop->get_ref<const std::string&>() != "error") return;

  const std::string provider = json_text(message, "provider");
  const std::string name = display_name(provider, store);
  std::string error = json_text(message, "errorMessage");
  // Done before the text is classified, so the failure message is built from the redacted text
  // too.
  if (!secrets.empty() && !error.empty()) {
    std::string clean = redact(error, secrets);
    if (clean != error) {
      message["errorMessage"] = clean;
      error = std::move(clean);
    }
  }

  std::string digits;
  take_leading_digits(error, digits);
  Failure failure;
  // "429: slow down" gives status 429 and the body "slow down"; "4290 x" has four digits and takes
  // the other branch. Three digits also keep `std::stol` within range.
  if (digits.size() == 3) {
    std::string_view body = std::string_view(error).substr(3);
    while (!body.empty() && body.front() == ':') body.remove_prefix(1);
    body = trim_white_space(body);
    failure = provider_error_classify(name, std::stol(digits), std::nullopt, body, std::nullopt);
  } else {
    // The word list is in lower case, so the text has to be as well.
    std::string lower = ascii_lower(error);
    bool network = false;
    for (auto word : kNetworkWords)
      if (lower.find(word) != std::string::npos) {
        network = true;
        break;
      }
    if (network) {
      failure.kind = "unreachable";
      failure.message = "Couldn’t reach " + name + ". Check your connection and retry.";
    } else {
      failure.kind = "provider_error";
      std::string text = sanitize_text(trim_white_space(error), false);
      failure.message = name + ": " + cut_chars(text, kProviderErrorChars);
    }
  }
  // A second pass over the finished message, which also contains text that the first pass didn't
  // see, such as the provider's name.
  if (!secrets.empty()) failure.message = redact(failure.message, secrets);

  Json out = Json::object();
  out["kind"] = failure.kind;
  out["message"] = failure.message;
  out["provider"] = provider;
  if (digits.size() == 3 && failure.status) out["status"] = *failure.status;
  entry["failure"] = std::move(out);
}

}  // namespace orvanta
