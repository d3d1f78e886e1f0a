/*
 * Turns the stored provider records and a model catalog into the choices an agent can run with,
 * and writes them as JSON. agent_provider_configs copies the records and the agent role's provider
 * under config_mu, then agent_choice_build makes a choice of each usable record: a sign-in, a
 * provider the catalog knows, or one described in full from the record itself. Each choice carries
 * its models, a default model and where its credential comes from. agent_choices_json adds the
 * sign-ins still on offer. The store's lock is taken in short stretches and released before a call
 * that takes it again.
 */
#include "providers/agent_config.h"

#include <algorithm>
#include <array>
#include <utility>

#include "providers/list.h"

namespace orvanta {

namespace {

using sv = std::string_view;

// Record kind on the left, catalog provider id on the right. Most pairs are equal, but "kimi" maps
// to "moonshotai", so a kind can't be used directly as a catalog id.
constexpr std::array<std::pair<sv, sv>, 18> kAgentProviderIds{{
    {"openai", "openai"},
    {"anthropic", "anthropic"},
    {"google", "google"},
    {"openrouter", "openrouter"},
    {"deepseek", "deepseek"},
    {"zai", "zai"},
    {"kimi", "moonshotai"},
    {"minimax", "minimax"},
    {"xai", "xai"},
    {"opencode-go", "opencode-go"},
    {"opencode-zen", "opencode"},
    {"mistral", "mistral"},
    {"groq", "groq"},
    {"together", "together"},
    {"fireworks", "fireworks"},
    {"cerebras", "cerebras"},
    {"vercel", "vercel-ai-gateway"},
    {"huggingface", "huggingface"},
}};

constexpr std::array<sv, 1> kOpenAIWords{"gpt-5"};
constexpr std::array<sv, 2> kAnthropicWords{"sonnet", "opus"};
// Earlier words win, so the narrower "gemini-2.5-pro" must stand before "gemini", which would
// match it too.
constexpr std::array<sv, 2> kGoogleWords{"gemini-2.5-pro", "gemini"};

// The span points at the constant arrays above, so it stays valid after the return. An empty one
// sends default_model_pick straight to the first chat model.
std::span<const sv> preferred_words(sv kind) {
  if (kind == "openai") return kOpenAIWords;
  if (kind == "anthropic") return kAnthropicWords;
  if (kind == "google") return kGoogleWords;
  return {};
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The candidates whose id the record lists, in the candidates' order.
std::vector<CatalogModel> listed_only(const std::vector<CatalogModel>& candidates,
                                      const std::vector<std::string>& ids) {
  std::vector<CatalogModel> out;
  for (const auto& m : candidates)
    if (contains(ids, m.id)) out.push_back(m);
  return out;
}

// Takes config_mu itself and returns a copy, so the role can be read after the lock is released.
std::optional<Role> agent_role_of(const ProviderStore& store) {
  std::lock_guard lock(store.config_mu);
  auto it = store.cfg.roles.find("agent");
  if (it == store.cfg.roles.end()) return std::nullopt;
  return it->second;
}

// The agent role's model when the role is this record's and the model is offered; else the
// kind's preferred pick.
std::optional<std::string> default_model_of(const ProviderStore& store, const Record& r,
                                            const std::vector<CatalogModel>& models) {
  // The role's model needs only to be among `models`; the chat test applies to the fallback pick
  // alone.
  if (auto role = agent_role_of(store); role && role->provider == r.id && role->model)
    for (const auto& m : models)
      if (m.id == *role->model) return m.id;
  return default_model_pick(r.kind, models);
}

std::string trailing_slashes_cut(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Unlike agent_provider_to_json, this leaves out the token limit for output, adds the chat flag
// and writes thinkingLevels even when empty.
Json model_choice_json(const CatalogModel& m) {
  Json o = Json::object();
  o["id"] = m.id;
  o["name"] = m.name;
  o["contextWindow"] = m.context_window;
  o["reasoning"] = m.reasoning;
  o["input"] = m.input;
  o["thinkingLevels"] = m.thinking_levels;
  o["chat"] = model_is_chat(m.id);
  return o;
}

}  // namespace

// The pointer leads into `catalog` and holds only while that stays alive and unchanged;
// agent_choice_build copies the models out.
const CatalogProvider* catalog_provider_find(const CatalogProviders& catalog, std::string_view id) {
  for (const auto& p : catalog)
    if (p.id == id) return &p;
  return nullptr;
}

std::optional<std::string_view> agent_provider_id(std::string_view catalog_id) {
  for (const auto& [from, to] : kAgentProviderIds)
    if (from == catalog_id) return to;
  return std::nullopt;
}

// Word order outranks model order: for "anthropic", a list with an opus model before a sonnet one
// still gives the sonnet. Without a chat model there is no pick, even when `models` isn't empty.
std::optional<std::string> default_model_pick(std::string_view kind, const std::vector<CatalogModel>& models) {
  std::vector<const CatalogModel*> chat;
  for (const auto& m : models)
    if (model_is_chat(m.id)) chat.push_back(&m);
  for (auto word : preferred_words(kind))
    for (const auto* m : chat)
      if (m->id.find(word) != std::string::npos) return m->id;
  if (chat.empty()) return std::nullopt;
  return chat.front()->id;
}

// Stands in for catalog facts when only an id is known: the id doubles as the name, and the limits
// are fixed assumptions.
CatalogModel model_from_id(std::string_view id) {
  CatalogModel m;
  m.id = std::string(id);
  m.name = std::string(id);
  m.context_window = 128000;
  m.max_tokens = 8192;
  m.reasoning = false;
  m.input = {"text"};
  return m;
}

// Answers nothing when the record can't serve an agent. Takes config_mu through default_model_of,
// so agent_provider_configs calls it with the lock released.
std::optional<AgentChoice> agent_choice_build(const ProviderStore& store, const CatalogProviders& catalog,
                                              const Record& r) {
  AgentChoice c;
  c.id = r.id;
  c.record_id = r.id;
  c.label = r.name;

  if (record_is_signin(r)) {
    const SignInEntry* row = signin_entry_find(r.kind);
    if (!row) return std::nullopt;
    std::vector<CatalogModel> candidates;
    if (const auto* p = catalog_provider_find(catalog, r.kind)) candidates = p->models;
    std::vector<CatalogModel> models;
    if (!r.models.empty()) models = listed_only(candidates, r.models);
    // A record whose listed ids are all absent from the catalog gets the provider's whole list
    // instead of none.
    if (models.empty()) models = std::move(candidates);
    if (models.empty()) return std::nullopt;
    c.credential_source = {CredentialKind::SignIn, r.added_at, "signin:" + r.kind};
    c.provider = r.kind;
    c.auth = "signin";
    c.unofficial = row->unofficial;
    c.models = std::move(models);
    c.default_model = default_model_of(store, r, c.models);
    return c;
  }

  if (r.kind == "codex") return std::nullopt;
  if (!contains(record_capabilities(r), "agent")) return std::nullopt;
  auto proto = record_protocol(r.kind, r.api_style);
  if (!proto) return std::nullopt;

  if (auto known = agent_provider_id(r.kind)) {
    std::vector<CatalogModel> candidates;
    if (const auto* p = catalog_provider_find(catalog, *known)) candidates = p->models;
    // No listed ids means the whole catalog list; ids without catalog models are taken on trust;
    // otherwise the two are intersected, with the whole list again when nothing matches.
    if (r.models.empty()) {
      c.models = std::move(candidates);
    } else if (candidates.empty()) {
      for (const auto& id : r.models) c.models.push_back(model_from_id(id));
    } else {
      c.models = listed_only(candidates, r.models);
      if (c.models.empty()) c.models = std::move(candidates);
    }
    c.provider = std::string(*known);
    c.auth = "key";
  } else {
    // No catalog list exists to fall back on for this kind, so the record must name its models.
    if (r.models.empty()) return std::nullopt;
    std::vector<CatalogModel> models;
    for (const auto& id : r.models) models.push_back(model_from_id(id));
    std::string base = provider_base_url(r.kind, r.base_url);
    // Slashes are cut first so that a base ending in "/" doesn't become "//v1".
    if (*proto == Proto::Ollama) base = trailing_slashes_cut(std::move(base)) + "/v1";
    // The "responses" style is tested first and so outranks an Anthropic protocol; whatever
    // matches neither test keeps the completions API.
    std::string api = "openai-completions";
    if (r.api_style == "responses")
      api = "openai-responses";
    else if (r.api_style == "anthropic" || *proto == Proto::Anthropic)
      api = "anthropic-messages";
    if (r.kind == "custom") {
      c.auth = "custom";
    } else {
      const CatalogEntry* row = catalog_entry_find(r.kind);
      // A kind without a catalog entry counts as needing a key.
      c.auth = !row || row->needs_key ? "key" : "local";
    }
    // Built from the record's id, not its kind, so two records of one kind stay separate
    // providers.
    c.provider = "ov-" + r.id;
    // Copies `models`, which the next statement moves away; the order matters.
    c.agent_provider = AgentProvider{c.provider, r.name, std::move(api), std::move(base), models};
    c.models = std::move(models);
  }
  if (c.auth == "local")
    c.credential_source = {CredentialKind::None, std::nullopt, std::nullopt};
  else
    c.credential_source = {CredentialKind::Key, r.key_at ? *r.key_at : r.added_at, r.id};
  // Must follow the filling of c.models, from which the default is chosen.
  c.default_model = default_model_of(store, r, c.models);
  return c;
}

std::vector<AgentChoice> agent_provider_configs(const ProviderStore& store, const CatalogProviders& catalog) {
  std::vector<Record> records;
  std::optional<std::string> role_provider;
  {
    std::lock_guard lock(store.config_mu);
    records = provider_records_clone(store.cfg.providers);
    if (auto it = store.cfg.roles.find("agent"); it != store.cfg.roles.end()) role_provider = it->second.provider;
  }
  std::vector<AgentChoice> out;
  for (const auto& r : records)
    if (auto c = agent_choice_build(store, catalog, r)) out.push_back(std::move(*c));
  // Moves the role's choice to the front and keeps the others in record order: A, B, C with the
  // role on B gives B, A, C.
  if (role_provider)
    std::stable_partition(out.begin(), out.end(), [&](const AgentChoice& c) { return c.record_id == *role_provider; });
  return out;
}

Json agent_provider_to_json(const AgentProvider& p) {
  Json models = Json::array();
  for (const auto& m : p.models) {
    Json o = Json::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["contextWindow"] = m.context_window;
    o["maxTokens"] = m.max_tokens;
    o["reasoning"] = m.reasoning;
    o["input"] = m.input;
    // Left out when empty, so the key's presence means there are levels to choose from.
    if (!m.thinking_levels.empty()) o["thinkingLevels"] = m.thinking_levels;
    models.push_back(std::move(o));
  }
  Json o = Json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["api"] = p.api;
  o["baseUrl"] = p.base_url;
  o["models"] = std::move(models);
  return o;
}

Json agent_choices_json(const ProviderStore& store, const CatalogProviders& catalog) {
  Json choices = Json::array();
  // Runs before config_mu is taken below, because agent_provider_configs locks it itself.
  for (const auto& c : agent_provider_configs(store, catalog)) {
    Json models = Json::array();
    for (const auto& m : c.models) models.push_back(model_choice_json(m));
    Json o = Json::object();
    o["id"] = c.id;
    o["recordId"] = c.record_id;
    o["provider"] = c.provider;
    o["label"] = c.label;
    o["auth"] = c.auth;
    o["unofficial"] = c.unofficial;
    o["defaultModel"] = c.default_model ? Json(*c.default_model) : Json(nullptr);
    o["models"] = std::move(models);
    choices.push_back(std::move(o));
  }
  Json signins = Json::array();
  {
    std::lock_guard lock(store.config_mu);
    for (const auto& row : signin_entries()) {
      const auto* p = catalog_provider_find(catalog, row.id);
      if (!p || !p->sign_in) continue;
      // Sign-in records are recognised by this id form, with a hyphen; the credential source in
      // agent_choice_build uses "signin:" instead.
      std::string record_id = "signin-" + std::string(row.id);
      bool signed_in = std::any_of(store.cfg.providers.begin(), store.cfg.providers.end(),
                                   [&](const Record& r) { return r.id == record_id; });
      if (!signed_in) signins.push_back(Json(signin_row_json(row)));
    }
  }
  Json o = Json::object();
  o["choices"] = std::move(choices);
  o["signIns"] = std::move(signins);
  return o;
}

Json providers_agent_choices(const ProviderStore& store, const std::optional<std::filesystem::path>& agent) {
  // The local keeps the catalog alive while the JSON is built from pointers into it.
  auto catalog = agent_catalog_run(agent);
  return agent_choices_json(store, *catalog);
}

}  // namespace orvanta
