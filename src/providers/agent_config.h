// The person's provider records as the orvanta agent can use them: one AgentChoice per usable
// record, with the agent's provider id, the models offered and the default one, how the agent
// authenticates, where its credential lives, and a full provider definition for endpoints the
// agent doesn't know by itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/agent_program.h"
#include "providers/store.h"

namespace orvanta {

enum class CredentialKind { Key, SignIn, None };

// Where the agent's credential for a choice lives. A new stamp means the stored credential was
// replaced.
struct CredentialSource {
  CredentialKind kind = CredentialKind::None;
  std::optional<std::uint64_t> stamp;  // key: keyAt, else addedAt; signin: addedAt
  std::optional<std::string> account;  // key: the record id; signin: "signin:" + kind
  bool operator==(const CredentialSource&) const = default;
};

// A provider definition for the agent (always "ov-" + the record id here).
struct AgentProvider {
  std::string id;
  std::string name;
  std::string api;  // "openai-completions", "openai-responses" or "anthropic-messages"
  std::string base_url;
  std::vector<CatalogModel> models;
  bool operator==(const AgentProvider&) const = default;
};

struct AgentChoice {
  CredentialSource credential_source;
  std::string id;
  std::string record_id;
  std::string provider;
  std::string label;
  std::vector<CatalogModel> models;
  std::optional<std::string> default_model;
  std::optional<AgentProvider> agent_provider;
  std::string auth;  // "key", "local", "custom" or "signin"
  bool unofficial = false;
};

// Every usable record in file order, the agent role's record first. Never fails.
std::vector<AgentChoice> agent_provider_configs(const ProviderStore& store, const CatalogProviders& catalog);
// The choice of one record, or none when the agent can't use it.
std::optional<AgentChoice> agent_choice_build(const ProviderStore& store, const CatalogProviders& catalog,
                                              const Record& r);
// The agent's own id of a catalog provider it knows ("kimi" → "moonshotai"); exact match.
std::optional<std::string_view> agent_provider_id(std::string_view catalog_id);
// The preferred chat model of the list for that kind, else its first chat model.
std::optional<std::string> default_model_pick(std::string_view kind, const std::vector<CatalogModel>& models);
// A model known only by its id: 128000 tokens of context, 8192 out, text only.
CatalogModel model_from_id(std::string_view id);
// The definition as the agent takes it (keys in byte order; `thinkingLevels` only when set).
Json agent_provider_to_json(const AgentProvider& p);

// The provider id of the catalog that `choice` uses, for lookups of its models.
const CatalogProvider* catalog_provider_find(const CatalogProviders& catalog, std::string_view id);

// {choices, signIns}: what the page shows of the agent's possibilities.
Json agent_choices_json(const ProviderStore& store, const CatalogProviders& catalog);
// The command's body: the catalog (run when needed) and the reply above.
Json providers_agent_choices(const ProviderStore& store, const std::optional<std::filesystem::path>& agent);

}  // namespace orvanta
