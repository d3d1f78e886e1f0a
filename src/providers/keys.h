// Keys of AI providers: the checks of a pasted key and of a custom endpoint's base URL, the key
// test that leaves a draft (a tested key waiting in memory, never on disk), and adding,
// retesting and replacing keys of provider records.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/secret_store.h"
#include "providers/store.h"

namespace orvanta {

// The longest key taken. Far below what the keyring stores (16 KiB of UTF-8), so every key the
// check accepts can be stored.
inline constexpr std::size_t kApiKeyMaxBytes = 4096;
static_assert(kApiKeyMaxBytes <= platform::SecretStore::kMaxSecretBytes,
              "every key the check accepts must be storable");
inline constexpr std::size_t kBaseUrlMaxBytes = 2048;
// How many typed model ids a custom endpoint keeps when its server listed none.
inline constexpr std::size_t kCustomModelsMax = 50;
inline constexpr std::size_t kProviderNameChars = 80;

inline constexpr const char* kPasteKey = "Paste the API key.";
inline constexpr const char* kNotAKey = "That doesn’t look like an API key: it has spaces or line breaks in it.";
inline constexpr const char* kNeedsBaseUrl = "A custom endpoint needs its base URL.";
inline constexpr const char* kBadBaseUrl =
    "The base URL must start with https:// (or http:// for a server on this computer).";
inline constexpr const char* kCantConnect = "orvanta can’t connect to this provider yet.";
inline constexpr const char* kDraftGone = "The test ran out; paste the key and test it again.";

// The key trimmed of white space at both ends. `usage` "Paste the API key." when nothing is left;
// the not-a-key sentence when it is over 4096 bytes, holds white space or a control character,
// or isn't UTF-8 (which no keyring stores as text).
Result<std::string> api_key_check(std::string_view key);

// A custom endpoint's base URL trimmed of white space and of every trailing "/": https://, or
// http:// to localhost, 127.x.x.x or [::1]; at most 2048 bytes, something after the scheme, no
// white space or control character. Otherwise `usage` with the base-URL sentence.
Result<std::string> custom_base_url_check(const std::optional<std::string>& base_url);

// "custom-" followed by what `draw` gives (8 hexadecimal digits of the system random source by
// default), drawn again while a record of `config` has that id; `internal` only when 64 draws in
// a row were all taken.
Result<std::string> custom_id_new(const Config& config, const std::function<std::string()>& draw = {});

// Tests the key against the provider's model listing and keeps it as a draft for 900 s:
// {draft, failure | imageModels+models, last4, ok}. Refusals are `usage`; a provider's failure
// is `ok` false with its `failure`, and leaves a draft too.
Result<OrderedJson> providers_test(ProviderStore& store, const std::string& kind, const std::optional<std::string>& key,
                                   const std::optional<std::string>& base_url,
                                   const std::optional<std::string>& api_style);

// Drops the draft and the key it held; an unknown or expired token is no error.
void providers_discard_draft(ProviderStore& store, const std::string& draft);

// Makes a record of the draft (which is consumed), stores its key in the keyring and gives it
// the roles it can serve; answers the list object.
Result<OrderedJson> providers_add(ProviderStore& store, const std::string& draft,
                                  const std::optional<std::string>& name, const std::vector<std::string>& roles,
                                  const std::optional<std::vector<std::string>>& models);

// Tests the stored key again and records the outcome: {failure, list, ok}.
Result<OrderedJson> providers_retest(ProviderStore& store, const std::string& id);

// Tests a new key; when it works, stores it in place of the old one under the write lock, once
// the record is found again (a record removed meanwhile stores nothing: `not_found`):
// {list, ok: true} or {failure, list, ok: false}.
Result<OrderedJson> providers_replace(ProviderStore& store, const std::string& id, const std::string& key);

}  // namespace orvanta
