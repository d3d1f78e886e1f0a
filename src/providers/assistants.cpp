/*
 * Works out, for each assistant row, which provider record and model could answer for it, or the
 * reason none can. assistants_availability copies the records under the store's lock, gathers the
 * agent's choices, and hands both to row_entry once per row. row_entry walks the matching records,
 * keys before sign-ins, and the first one with a choice and a model wins. The model comes from
 * assistant_model_choose, which prefers the newest flagship that flagship_parse recognises, then
 * falls back through the row's lists. Row order and list order are therefore behaviour: moving an
 * entry changes what is picked.
 */
#include "providers/assistants.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace orvanta {

namespace {

using sv = std::string_view;

constexpr std::array<sv, 0> kNone{};
constexpr std::array<ModelFamily, 0> kNoFamilies{};

constexpr std::array<sv, 1> kOpenAIKinds{"openai"};
// Sign-in kinds are tried in this order, so an "openai" sign-in is used before an "openai-codex"
// one, and both only after every "openai" key.
constexpr std::array<sv, 2> kOpenAISignIns{"openai", "openai-codex"};
constexpr std::array<ModelFamily, 1> kGptFamilies{{{"gpt-", std::nullopt}}};
constexpr std::array<sv, 6> kGptPreferred{"gpt-5.5", "gpt-5.2", "gpt-5.1", "gpt-5", "gpt-4.1", "gpt-4o"};
constexpr std::array<sv, 2> kGptFallback{"gpt-5", "gpt-4"};

constexpr std::array<sv, 1> kAnthropic{"anthropic"};
// Families are tried in order and the first with a match ends the search, so a Sonnet flagship is
// taken even when a newer Opus is listed.
constexpr std::array<ModelFamily, 2> kClaudeFamilies{
    {{"claude-sonnet-", std::nullopt}, {"claude-opus-", std::nullopt}}};
constexpr std::array<sv, 3> kClaudeFallback{"claude-sonnet", "claude-opus", "claude"};

constexpr std::array<sv, 1> kGoogle{"google"};
// Both families share a prefix and differ only in the required word. With gemini-2.5-flash and
// gemini-3-pro listed, flash wins because its family comes first, despite the lower version.
constexpr std::array<ModelFamily, 2> kGeminiFamilies{{{"gemini-", "flash"}, {"gemini-", "pro"}}};
constexpr std::array<sv, 2> kGeminiPreferred{"gemini-2.5-flash", "gemini-2.5-pro"};
constexpr std::array<sv, 3> kGeminiFallback{"gemini-3", "gemini-2.5-flash", "gemini"};

constexpr std::array<sv, 1> kXai{"xai"};
constexpr std::array<ModelFamily, 1> kGrokFamilies{{{"grok-", std::nullopt}}};
constexpr std::array<sv, 2> kGrokPreferred{"grok-4", "grok-3"};
constexpr std::array<sv, 2> kGrokFallback{"grok-4", "grok"};

constexpr std::array<sv, 1> kOpenRouter{"openrouter"};
constexpr std::array<sv, 2> kSonarPreferred{"perplexity/sonar-pro", "perplexity/sonar"};
constexpr std::array<sv, 1> kSonarFallback{"perplexity/sonar"};

constexpr std::array<sv, 1> kDeepSeek{"deepseek"};
constexpr std::array<sv, 2> kDeepSeekPreferred{"deepseek-chat", "deepseek-flash"};
constexpr std::array<sv, 1> kDeepSeekFallback{"deepseek"};

// The spans point into the arrays above, which live as long as the program, so rows can be handed
// out by reference. A kNone in the sign-in column (gemini, deepseek) means only a key can serve
// that assistant. Perplexity alone sets the last two columns, the filter prefix and the fallback
// model.
const std::array<AssistantRow, 6> kRows{{
    {"chatgpt", "ChatGPT", "web", true, kOpenAIKinds, kOpenAISignIns, kGptFamilies, kGptPreferred, kGptFallback,
     std::nullopt, std::nullopt},
    {"claude", "Claude", "web", true, kAnthropic, kAnthropic, kClaudeFamilies, kNone, kClaudeFallback, std::nullopt,
     std::nullopt},
    {"gemini", "Gemini", "web", true, kGoogle, kNone, kGeminiFamilies, kGeminiPreferred, kGeminiFallback, std::nullopt,
     std::nullopt},
    {"grok", "Grok", "web", true, kXai, kXai, kGrokFamilies, kGrokPreferred, kGrokFallback, std::nullopt, std::nullopt},
    {"perplexity", "Perplexity", "web", true, kOpenRouter, kOpenRouter, kNoFamilies, kSonarPreferred, kSonarFallback,
     "perplexity/sonar", "perplexity/sonar-pro"},
    {"deepseek", "DeepSeek", "knowledge", false, kDeepSeek, kNone, kNoFamilies, kDeepSeekPreferred, kDeepSeekFallback,
     std::nullopt, std::nullopt},
}};

// Entries must be lower case: both users of this list lower-case the id first and compare whole
// words.
constexpr std::array<sv, 32> kVariantWords{
    "mini",   "nano",     "lite",        "pro",       "max",     "codex",    "spark",        "chat",
    "latest", "realtime", "audio",       "search",    "preview", "exp",      "experimental", "beta",
    "live",   "image",    "customtools", "luna",      "astra",   "oss",      "turbo",        "fast",
    "deep",   "research", "reasoner",    "reasoning", "coder",   "thinking", "instruct",     "vision"};

// The Perplexity fallback model applies when the record lists no models or a listing too long to
// have been chosen by hand.
constexpr std::size_t kWholeListing = 500;

// Changes A–Z alone, so the result does not depend on the locale and other bytes pass through as
// they are.
std::string ascii_lower(sv s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty pieces are kept and the result has at least one: "5--1" gives "5", "", "1". flagship_parse
// relies on this to reject doubled or trailing dashes.
std::vector<std::string> split(sv s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == sv::npos ? sv::npos : at - start));
    if (at == sv::npos) return out;
    start = at + 1;
  }
}

enum class PartKind { Version, Word, Bad };

// A part of digits and dots only is meant as a version: each number 1–3 digits.
PartKind part_read(const std::string& part, std::vector<std::uint32_t>& versions) {
  if (part.empty()) return PartKind::Bad;
  bool digits_dots = std::all_of(part.begin(), part.end(), [](char c) { return ascii_digit(c) || c == '.'; });
  // Tested before the word case, because "5" would also pass as letters and digits. "4o" fails
  // here and becomes a Word; "5.1a" fails both tests and is Bad.
  if (digits_dots) {
    std::vector<std::uint32_t> numbers;
    for (const auto& n : split(part, '.')) {
      // Three digits at most keeps dates such as 20250514 from counting as huge versions, and
      // keeps stoul below 1000 so it cannot throw.
      if (n.empty() || n.size() > 3) return PartKind::Bad;
      numbers.push_back(static_cast<std::uint32_t>(std::stoul(n)));
    }
    // Appended only once every number has passed, so a Bad part leaves the caller's list
    // untouched. "4-5" and "4.5" both end up as {4, 5}.
    versions.insert(versions.end(), numbers.begin(), numbers.end());
    return PartKind::Version;
  }
  if (std::all_of(part.begin(), part.end(), ascii_alnum)) return PartKind::Word;
  return PartKind::Bad;
}

// Words of a model id: maximal runs of ASCII letters and digits, lower-cased.
bool has_variant_word(sv id) {
  std::string lower = ascii_lower(id);
  std::size_t i = 0;
  while (i < lower.size()) {
    if (!ascii_alnum(lower[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < lower.size() && ascii_alnum(lower[i])) ++i;
    // Matching whole words matters: "gemini" contains "mini" but is not a variant, while
    // "gpt-4o-mini" is.
    if (variant_word(sv(lower).substr(start, i - start))) return true;
  }
  return false;
}

// substr clamps to the length of s, so a string shorter than the prefix simply compares unequal.
// The comparison is case-sensitive.
bool begins_with(sv s, sv prefix) { return s.substr(0, prefix.size()) == prefix; }

bool in_models(const std::vector<CatalogModel>& models, sv id) {
  return std::any_of(models.begin(), models.end(), [&](const CatalogModel& m) { return m.id == id; });
}

// The pointer refers into `choices` and is valid only while that vector lives unchanged.
const AgentChoice* choice_of(const std::vector<AgentChoice>& choices, const std::string& record_id) {
  for (const auto& c : choices)
    if (c.record_id == record_id) return &c;
  return nullptr;
}

AssistantAvailability available_entry(const AssistantRow& row, const Record& r, const AgentChoice& c,
                                      const std::string& model, const CatalogProviders& catalog) {
  AssistantAvailability a;
  a.id = std::string(row.id);
  a.name = std::string(row.name);
  a.available = true;
  a.credential = credential_label(r);
  a.auth = record_is_signin(r) ? "signin" : "key";
  a.mode = std::string(row.mode);
  // The entry stays available here; the reason only tells that this record last ran into its
  // limit.
  if (r.last_error && r.last_error->kind == "limit_reached") a.reason = "limit_reached";
  a.provider_id = r.id;
  a.model = model;
  a.default_on = row.default_on;
  a.credential_source = c.credential_source;
  // The provider is copied so that the chosen model can be added without touching the shared
  // choice. The model may be absent from its list, for example when it came from the record's own
  // models or from the row's fallback.
  if (c.agent_provider) {
    AgentProvider p = *c.agent_provider;
    p.models = catalog_models_clone(p.models);
    if (!in_models(p.models, model)) p.models.push_back(model_from_id(model));
    a.agent_provider = std::move(p);
  }
  Json route = Json::object();
  route["assistantId"] = row.id;
  route["provider"] = c.provider;
  route["model"] = model;
  route["web"] = row.mode == "web";
  route["auth"] = a.auth;
  // A Perplexity model can come from the record or the fallback and so be unknown to the catalog.
  // The flag marks that case; with an agent provider it isn't needed, since the model was added to
  // that provider's list above.
  if (row.id == "perplexity" && !c.agent_provider) {
    const auto* p = catalog_provider_find(catalog, c.provider);
    if (!p || !in_models(p->models, model)) route["unlisted"] = true;
  }
  a.route = std::move(route);
  return a;
}

// When nothing could be asked and no record was even considered.
AssistantAvailability no_candidates_entry(const AssistantRow& row, const std::vector<Record>& records) {
  // "codex" is in neither kind list of the chatgpt row, so such a record is never a candidate. It
  // is still named in the entry, which then carries its label and id instead of being blank.
  if (row.id == "chatgpt")
    for (const auto& r : records)
      if (r.kind == "codex") return assistant_unavailable_entry(row, "no_provider", &r);
  return assistant_unavailable_entry(row, "no_provider", nullptr);
}

AssistantAvailability row_entry(const AssistantRow& row, const std::vector<Record>& records,
                                const std::vector<AgentChoice>& choices, const CatalogProviders& catalog) {
  // The pointers refer into `records`, which must not change while this runs. Within a kind,
  // records keep their stored order.
  std::vector<const Record*> candidates;
  for (auto kind : row.key_kinds)
    for (const auto& r : records)
      if (!record_is_signin(r) && r.kind == kind) candidates.push_back(&r);
  for (auto kind : row.signin_kinds)
    for (const auto& r : records)
      if (record_is_signin(r) && r.kind == kind) candidates.push_back(&r);
  if (candidates.empty()) return no_candidates_entry(row, records);

  const Record* failing = nullptr;
  std::string failing_reason;
  const Record* no_provider = nullptr;
  const Record* not_offered = nullptr;
  const bool perplexity = row.id == "perplexity";
  // The first record that yields a model returns at once. Failures are only remembered, the first
  // of each sort, so a bad key does not hide a working sign-in further on.
  for (const Record* r : candidates) {
    if (r->status == "bad") {
      if (!failing) {
        failing = r;
        std::string kind = r->last_error ? r->last_error->kind : "";
        // Just these two kinds are passed on as reasons. Any other, or no error at all, is mapped
        // by credential type: a bad key whose last error is "limit_reached" is reported as
        // "key_rejected".
        if (kind == "signed_out" || kind == "key_rejected")
          failing_reason = kind;
        else
          failing_reason = record_is_signin(*r) ? "signed_out" : "key_rejected";
      }
      continue;
    }
    const AgentChoice* c = choice_of(choices, r->id);
    if (!c) {
      if (!no_provider) no_provider = r;
      continue;
    }
    auto model = assistant_model_choose(row, *r, *c, catalog);
    if (!model) {
      // Perplexity is asked through OpenRouter, so having no model there means the record does not
      // offer a Sonar model, not that the provider is missing.
      if (perplexity) {
        if (!not_offered) not_offered = r;
      } else if (!no_provider) {
        no_provider = r;
      }
      continue;
    }
    return available_entry(row, *r, *c, *model, catalog);
  }
  // A failing credential outranks the other reasons, whatever the order of the records.
  if (failing) return assistant_unavailable_entry(row, failing_reason, failing);
  if (no_provider) return assistant_unavailable_entry(row, "no_provider", no_provider);
  if (not_offered) return assistant_unavailable_entry(row, "not_offered", not_offered);
  return no_candidates_entry(row, records);
}

}  // namespace

std::span<const AssistantRow> assistant_rows() { return kRows; }

bool variant_word(std::string_view lower_word) {
  return std::find(kVariantWords.begin(), kVariantWords.end(), lower_word) != kVariantWords.end();
}

// "gemini-2.5-flash" with the flash family gives versions {2, 5} and words {"flash"}.
// "gemini-2.5-flash-lite" is refused for "lite", and "gpt-4o" because "4o" is a word with no
// version before it.
std::optional<Flagship> flagship_parse(std::string_view id, const ModelFamily& family) {
  std::string lower = ascii_lower(id);
  if (!begins_with(lower, family.prefix)) return std::nullopt;
  Flagship f;
  bool in_words = false;
  bool any_version = false;
  for (const auto& part : split(sv(lower).substr(family.prefix.size()), '-')) {
    switch (part_read(part, f.versions)) {
      case PartKind::Version:
        if (in_words) return std::nullopt;
        any_version = true;
        break;
      case PartKind::Word:
        if (!any_version) return std::nullopt;
        in_words = true;
        f.words.push_back(part);
        break;
      case PartKind::Bad:
        return std::nullopt;
    }
  }
  if (!any_version) return std::nullopt;
  if (family.word && std::find(f.words.begin(), f.words.end(), *family.word) == f.words.end()) return std::nullopt;
  // Without a required word the first comparison holds for each word, so every variant word is
  // refused. With "pro" required, "pro" itself passes although it is in the variant list.
  for (const auto& w : f.words)
    if (w != family.word && variant_word(w)) return std::nullopt;
  return f;
}

std::optional<std::string> assistant_model_choose(const AssistantRow& row, const Record& r, const AgentChoice& c,
                                                  const CatalogProviders& catalog) {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const auto& m : c.models) ids.push_back(m.id);
  // The catalog is consulted only when the choice brings no agent provider of its own.
  if (!c.agent_provider)
    if (const auto* p = catalog_provider_find(catalog, c.provider))
      for (const auto& m : p->models) add(m.id);
  if (row.id == "perplexity")
    for (const auto& id : r.models) add(id);

  std::vector<std::string> f;
  for (auto& id : ids)
    if (model_is_chat(id) && (!row.filter_prefix || begins_with(id, *row.filter_prefix))) f.push_back(id);
  // Byte order makes the outcome independent of the listing order, and unique removes only
  // neighbours, so the sort must come first.
  std::sort(f.begin(), f.end());
  f.erase(std::unique(f.begin(), f.end()), f.end());

  for (const auto& family : row.families) {
    const std::string* best = nullptr;
    std::optional<Flagship> best_f;
    for (const auto& id : f) {
      auto parsed = flagship_parse(id, family);
      if (!parsed) continue;
      // Versions compare number by number, and a longer list beats its own beginning: {5, 5} > {5,
      // 2} > {5}. On equal versions the id with fewer extra words wins.
      bool better = !best_f || parsed->versions > best_f->versions ||
                    (parsed->versions == best_f->versions && parsed->words.size() < best_f->words.size());
      // F is in byte order, so on a full tie the earlier id (the smaller) stays.
      if (better) {
        best = &id;
        best_f = std::move(parsed);
      }
    }
    if (best) return *best;
  }
  // These are exact ids and variant words are not checked, which is how "perplexity/sonar-pro" and
  // "deepseek-chat" can be picked despite "pro" and "chat".
  if (row.id != "claude")
    for (auto p : row.preferred)
      if (std::find(f.begin(), f.end(), p) != f.end()) return std::string(p);
  // The order of prefixes outranks the order of ids. "claude-sonnet-4-20250514" is no flagship
  // because of its date, but the "claude-sonnet" prefix finds it here.
  for (auto prefix : row.fallback_prefixes)
    for (const auto& id : f)
      if (begins_with(id, prefix) && !has_variant_word(id)) return id;
  if (!f.empty()) return f.front();
  // Reached only when no usable id is left. A record with 3 models and no Sonar among them gets
  // none, which row_entry turns into "not_offered"; one with 0 or 500 models gets the fallback.
  if (row.fallback_model && (r.models.empty() || r.models.size() >= kWholeListing))
    return std::string(*row.fallback_model);
  return std::nullopt;
}

OrderedJson assistant_availability_to_json(const AssistantAvailability& a) {
  OrderedJson o = OrderedJson::object();
  o["id"] = a.id;
  o["name"] = a.name;
  o["available"] = a.available;
  o["credential"] = a.credential;
  o["auth"] = a.auth;
  o["mode"] = a.mode;
  // Unset values are left out rather than written as null, so readers must test for the key.
  if (a.reason) o["reason"] = *a.reason;
  if (a.provider_id) o["providerId"] = *a.provider_id;
  if (a.model) o["model"] = *a.model;
  o["defaultOn"] = a.default_on;
  return o;
}

std::vector<AssistantAvailability> assistants_availability(const ProviderStore& store,
                                                           const CatalogProviders& catalog) {
  std::vector<Record> records;
  {
    // The lock covers only the copy; the rest works on this snapshot, which also keeps row_entry's
    // record pointers valid.
    std::lock_guard lock(store.config_mu);
    records = provider_records_clone(store.cfg.providers);
  }
  auto choices = agent_provider_configs(store, catalog);
  std::vector<AssistantAvailability> out;
  for (const auto& row : kRows) out.push_back(row_entry(row, records, choices, catalog));
  return out;
}

std::vector<CatalogModel> catalog_models_clone(const std::vector<CatalogModel>& models) { return models; }

std::string credential_label(const Record& r) {
  std::string label;
  // The same kind can be in both tables under different names: "openai" gives "ChatGPT sign-in"
  // for a sign-in and "OpenAI key" for a key.
  if (record_is_signin(r)) {
    const SignInEntry* row = signin_entry_find(r.kind);
    label = (row ? std::string(row->name) : r.name) + " sign-in";
  } else {
    const CatalogEntry* row = catalog_entry_find(r.kind);
    label = (row ? std::string(row->name) : r.name) + " key";
  }
  // The cut comes after the suffix is added, so a very long record name can lose the suffix.
  return cut_chars(label, 80);
}

// `r` may be null: the credential is then empty, auth reads "key" and no provider id is set. The
// model stays unset in either case.
AssistantAvailability assistant_unavailable_entry(const AssistantRow& row, std::string_view reason, const Record* r) {
  AssistantAvailability a;
  a.id = std::string(row.id);
  a.name = std::string(row.name);
  a.available = false;
  a.credential = r ? credential_label(*r) : "";
  a.auth = r && record_is_signin(*r) ? "signin" : "key";
  a.mode = std::string(row.mode);
  a.reason = std::string(reason);
  if (r) a.provider_id = r->id;
  a.default_on = row.default_on;
  return a;
}

OrderedJson visibility_assistants(const ProviderStore& store, const std::optional<std::filesystem::path>& agent) {
  auto catalog = agent_catalog_run(agent);
  OrderedJson out = OrderedJson::array();
  for (const auto& a : assistants_availability(store, *catalog)) out.push_back(assistant_availability_to_json(a));
  return out;
}

}  // namespace orvanta
