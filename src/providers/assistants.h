// Which AI assistants (ChatGPT, Claude, Gemini, Grok, Perplexity, DeepSeek) the visibility
// feature can ask on this computer: through which of the person's provider records and which
// model, or why not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/agent_config.h"
#include "providers/agent_program.h"
#include "providers/store.h"

namespace orvanta {

struct ModelFamily {
  std::string_view prefix;
  std::optional<std::string_view> word;  // required among the extra words
};

struct AssistantRow {
  std::string_view id;
  std::string_view name;
  std::string_view mode;  // "web" or "knowledge"
  bool default_on = false;
  std::span<const std::string_view> key_kinds;
  std::span<const std::string_view> signin_kinds;
  std::span<const ModelFamily> families;
  std::span<const std::string_view> preferred;
  std::span<const std::string_view> fallback_prefixes;
  std::optional<std::string_view> filter_prefix;   // every model considered must begin with it
  std::optional<std::string_view> fallback_model;  // when nothing is listed at all
};

// The six rows in their order.
std::span<const AssistantRow> assistant_rows();

// A model id read as a flagship of a family: its version numbers and its extra words.
struct Flagship {
  std::vector<std::uint32_t> versions;
  std::vector<std::string> words;
};
// Lower-cased id = prefix, then "-"-separated version parts (numbers of 1–3 digits joined by
// "."), then word parts (ASCII letters and digits); no variant word but the required one.
std::optional<Flagship> flagship_parse(std::string_view id, const ModelFamily& family);
// One of the 32 words that mark a variant of a flagship ("mini", "preview", …).
bool variant_word(std::string_view lower_word);

// The model to ask for this row through record `r` and its choice `c`; none when there is none.
std::optional<std::string> assistant_model_choose(const AssistantRow& row, const Record& r, const AgentChoice& c,
                                                  const CatalogProviders& catalog);

struct AssistantAvailability {
  std::string id;
  std::string name;
  bool available = false;
  std::string credential;
  std::string auth;  // "signin" or "key"
  std::string mode;
  std::optional<std::string> reason;
  std::optional<std::string> provider_id;
  std::optional<std::string> model;
  bool default_on = false;
  // Not shown to the page; what an ask needs.
  CredentialSource credential_source;
  std::optional<AgentProvider> agent_provider;
  std::optional<Json> route;  // {assistantId, provider, model, web, auth[, unlisted]}
};

// The public keys in their declared order.
OrderedJson assistant_availability_to_json(const AssistantAvailability& a);

// The six entries in table order. Never fails.
std::vector<AssistantAvailability> assistants_availability(const ProviderStore& store, const CatalogProviders& catalog);
std::vector<CatalogModel> catalog_models_clone(const std::vector<CatalogModel>& models);
// "<sign-in row name> sign-in" or "<catalog name> key" (the record's name without a row), cut to
// 80 characters.
std::string credential_label(const Record& r);
AssistantAvailability assistant_unavailable_entry(const AssistantRow& row, std::string_view reason, const Record* r);

// The command's body: the catalog (run when needed) and the six entries' public JSON.
OrderedJson visibility_assistants(const ProviderStore& store, const std::optional<std::filesystem::path>& agent);

}  // namespace orvanta
