// Every HTTP call orvanta makes to an AI provider: the provider's authentication headers, one
// client with fixed time limits, bounded retries, a cancel flag, and every failure turned into a
// `Failure` whose sentence names the provider and never holds its key. Model listing sits on top.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/failure.h"
#include "base/error.h"
#include "net/http_client.h"
#include "providers/catalog.h"

namespace orvanta {

// What a provider call needs.
struct ProviderTarget {
  std::string name;      // as the person knows it: "OpenAI", a custom endpoint's name, "The endpoint"
  std::string base_url;  // trailing "/" are removed before paths are appended
  std::optional<std::string> key;
  Proto protocol = Proto::OpenAI;
};

// A provider's models for agent work (at most 500) and image models (at most 50); every id is
// cut to 200 characters.
struct ProviderModels {
  std::vector<std::string> models;
  std::vector<std::string> image_models;
};

// The outcome of a provider call: its value, or the `Failure` the person is shown.
template <class T>
using ProviderResult = std::expected<T, Failure>;

// Shared with the thread that may cancel; null means never cancelled.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kProviderModelsMax = 500;
inline constexpr std::size_t kProviderImageModelsMax = 50;
inline constexpr std::size_t kProviderModelIdChars = 200;
// The largest successful answer read, and the part of an error answer read.
inline constexpr std::size_t kProviderBodyMax = 64u << 20;
inline constexpr std::size_t kProviderErrorBodyMax = 64u << 10;

// The base URL without its trailing "/".
std::string provider_url_base(std::string_view base_url);

// Nothing without a key; Anthropic: `x-api-key` and `anthropic-version`; Gemini:
// `x-goog-api-key`; every other protocol: `Authorization: Bearer {key}`.
HeaderList provider_auth_headers(const ProviderTarget& target);

// The client settings of one provider request: connect 10 s, read 180 s, write 30 s, no overall
// deadline, at most 5 redirects followed by the client itself (credentials dropped when the
// origin changes, never from https to anything else), answers up to 64 MiB.
net::ClientSettings provider_http_settings();
net::HttpClient provider_http_client();

// One request with up to three attempts: the answer's JSON, or the classified `Failure`.
// `url` is whole; `body`, when given, is sent as JSON. The cancel flag is read before every
// attempt and while a transfer runs.
ProviderResult<Json> provider_request(const ProviderTarget& target, std::string_view method, const std::string& url,
                                      const HeaderList& headers, const std::optional<Json>& body,
                                      const CancelFlag& cancel);

// Kind "unreachable": "Couldn’t reach {name} ({error}). Check your connection and retry." with the
// error text cut to 160 characters.
Failure provider_unreachable(std::string_view name, std::string_view error);

// The `Failure` of an HTTP error answer (status 400 or above). `retry_after` is the header's
// text; the key, when given and at least 4 bytes, is replaced by "••••" in the provider's message.
Failure provider_error_classify(std::string_view name, long status, std::optional<std::string_view> retry_after,
                                std::string_view body, std::optional<std::string_view> key);

// Lists the provider's models with its protocol's request(s); `row` is the provider's catalog
// row (none for custom endpoints), which decides image models and their order.
ProviderResult<ProviderModels> provider_models_list(const ProviderTarget& target, const CatalogEntry* row);

}  // namespace orvanta
