// Which AI assistants the visibility feature can ask: flagship parsing, the model chosen for each
// assistant, and the availability entries with their reasons, labels and routes.
#include "providers/assistants.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

// Checks the path from provider records and catalog models to what each assistant can be asked
// with. The tests go from the inside out: flagship_parse splits a model id into versions and
// words, assistant_model_choose picks one id for an assistant's row, and assistants_availability
// turns a whole store into one entry per assistant, with its reason, label and route. Small
// builders make records, catalog providers and failures with fixed defaults, so each test sets
// only the fields it is about. Lookups such as row() throw on an unknown id, which fails the test
// instead of comparing the wrong entry.
const AssistantRow& row(std::string_view id) {
  for (const auto& r : assistant_rows())
    if (r.id == id) return r;
  throw std::runtime_error("no row");
}

TEST(Flagship, Parse) {
  // A family is the prefix an id must begin with, plus an optional word that must appear after the
  // version.
  const ModelFamily gpt{"gpt-", std::nullopt};
  const ModelFamily flash{"gemini-", "flash"};
  const ModelFamily pro{"gemini-", "pro"};
  const ModelFamily sonnet{"claude-sonnet-", std::nullopt};
  struct Case {
    const char* id;
    const ModelFamily* family;
    // When set, this holds the version numbers in order; `words` then lists what follows them,
    // including the family's required word.
    std::optional<std::vector<std::uint32_t>> versions;  // none: no flagship
    std::vector<std::string> words;
  };
  // Numbers count as versions whether split by dots or hyphens, so "claude-sonnet-4-5" gives {4,
  // 5}. A part of four or more digits such as 1106 or 20250929 rejects the id, while 333 is
  // accepted and "0613x", not being purely digits, becomes a word. A number after a word, an empty
  // part or an underscore also rejects it. Case is ignored, and the prefix must stand at the very
  // start, so "chatgpt-5" fails.
  const Case cases[] = {
      {"gpt-5.2", &gpt, std::vector<std::uint32_t>{5, 2}, {}},
      {"GPT-5", &gpt, std::vector<std::uint32_t>{5}, {}},
      {"gpt-5-mini", &gpt, std::nullopt, {}},
      {"gpt-4o", &gpt, std::nullopt, {}},
      {"gpt-4-1106-preview", &gpt, std::nullopt, {}},
      {"gpt-4-1106", &gpt, std::nullopt, {}},
      {"gpt-4-0613x", &gpt, std::vector<std::uint32_t>{4}, {"0613x"}},
      {"gpt-5-2025", &gpt, std::nullopt, {}},
      {"gpt-5-turbo", &gpt, std::nullopt, {}},
      {"gpt-5-omni", &gpt, std::vector<std::uint32_t>{5}, {"omni"}},
      {"gpt-5-omni-6", &gpt, std::nullopt, {}},
      {"gpt-", &gpt, std::nullopt, {}},
      {"gpt-5..1", &gpt, std::nullopt, {}},
      {"gpt-5.", &gpt, std::nullopt, {}},
      {"gpt-5--x", &gpt, std::nullopt, {}},
      {"gpt-5_x", &gpt, std::nullopt, {}},
      {"chatgpt-5", &gpt, std::nullopt, {}},
      {"gpt-1.22.333", &gpt, std::vector<std::uint32_t>{1, 22, 333}, {}},
      {"gemini-2.5-flash", &flash, std::vector<std::uint32_t>{2, 5}, {"flash"}},
      {"gemini-2.5-flash-lite", &flash, std::nullopt, {}},
      {"gemini-2.5-pro", &flash, std::nullopt, {}},
      // The required word may itself be a variant word.
      {"gemini-2.5-pro", &pro, std::vector<std::uint32_t>{2, 5}, {"pro"}},
      {"gemini-3-pro-preview", &pro, std::nullopt, {}},
      {"claude-sonnet-4-5", &sonnet, std::vector<std::uint32_t>{4, 5}, {}},
      {"claude-sonnet-4-5-20250929", &sonnet, std::nullopt, {}},
      {"claude-opus-4-1", &sonnet, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto f = flagship_parse(c.id, *c.family);
    if (!c.versions) {
      EXPECT_FALSE(f) << c.id;
      continue;
    }
    ASSERT_TRUE(f) << c.id;
    EXPECT_EQ(f->versions, *c.versions) << c.id;
    EXPECT_EQ(f->words, c.words) << c.id;
  }
}

TEST(AssistantRows, TheSixInOrder) {
  std::vector<std::string> ids;
  for (const auto& r : assistant_rows()) ids.emplace_back(r.id);
  // The order matters to callers that index the result: the NoProviders test takes deepseek from
  // position 5.
  EXPECT_EQ(ids, (std::vector<std::string>{"chatgpt", "claude", "gemini", "grok", "perplexity", "deepseek"}));
  EXPECT_EQ(row("deepseek").mode, "knowledge");
  EXPECT_FALSE(row("deepseek").default_on);
  EXPECT_TRUE(variant_word("customtools"));
  EXPECT_FALSE(variant_word("flash"));
}

CatalogModel model(std::string id) { return model_from_id(id); }

CatalogProvider provider(std::string id, std::vector<std::string> models, bool sign_in = false) {
  CatalogProvider p;
  p.id = id;
  p.name = id;
  p.sign_in = sign_in;
  for (auto& m : models) p.models.push_back(model(m));
  return p;
}

Record record(std::string id, std::string kind, std::vector<std::string> models = {}) {
  Record r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  // Reads r.id, not `id`, because the parameter has already been moved from.
  r.name = "Name " + r.id;
  r.models = std::move(models);
  // A fixed time lets tests tell it apart from key_at, which is left unset here.
  r.added_at = 1000;
  r.status = "ok";
  return r;
}

Record signin(std::string kind) {
  // The "signin-" prefix keeps the id different from a key record of the same kind, so a test can
  // hold both and see which one was picked.
  Record r = record("signin-" + kind, kind);
  r.auth = "signin";
  return r;
}

Failure failure(std::string kind) {
  Failure f;
  f.kind = std::move(kind);
  f.message = "Something went wrong.";
  return f;
}

// The model chosen for a row from a choice offering exactly these ids.
std::optional<std::string> choose(std::string_view row_id, std::vector<std::string> ids) {
  Record r = record("r", "custom", ids);
  AgentChoice c;
  c.record_id = "r";
  c.provider = "ov-r";
  for (const auto& id : ids) c.models.push_back(model(id));
  // Must come after the loop, since it copies the models gathered so far.
  c.agent_provider = AgentProvider{"ov-r", "r", "openai-completions", "", c.models};
  return assistant_model_choose(row(row_id), r, c, {});
}

TEST(AssistantModel, Choice) {
  struct Case {
    const char* row;
    std::vector<std::string> ids;
    std::optional<std::string> model;
  };
  // In the first case "gpt-4o", "gpt-5-mini" and the embedding model are no flagships, which
  // leaves {5} and {5, 1}, and the higher version wins. Family comes before version:
  // "claude-sonnet-4" beats "claude-opus-4-1", and the higher opus is taken only when no sonnet is
  // offered. Gemini likewise prefers flash to pro at the same version. An empty result means that
  // nothing in the list suits the assistant.
  const Case cases[] = {
      {"chatgpt", {"gpt-4o", "gpt-5", "gpt-5.1", "gpt-5-mini", "text-embedding-3-small"}, "gpt-5.1"},
      // Equal versions: fewer extra words, then the smaller id.
      {"chatgpt", {"gpt-5-omni", "gpt-5"}, "gpt-5"},
      {"chatgpt", {"gpt-5-zeta", "gpt-5-alpha"}, "gpt-5-alpha"},
      // A shorter version list before a longer one it begins.
      {"chatgpt", {"gpt-5.0", "gpt-5"}, "gpt-5.0"},
      // No flagship: the preferred list, then the fallback prefixes without variant words.
      {"chatgpt", {"gpt-4o", "gpt-4o-mini"}, "gpt-4o"},
      {"chatgpt", {"gpt-4-turbo", "gpt-4-0613x"}, "gpt-4-0613x"},
      {"chatgpt", {"gpt-4-turbo", "o3"}, "gpt-4-turbo"},
      {"chatgpt", {"gpt-image-1"}, std::nullopt},
      {"claude", {"claude-opus-4-1", "claude-sonnet-4"}, "claude-sonnet-4"},
      {"claude", {"claude-opus-4-1", "claude-opus-4"}, "claude-opus-4-1"},
      {"claude", {"claude-3-haiku"}, "claude-3-haiku"},
      {"claude", {"claude-3-5-haiku-latest", "claude-3-opus-latest"}, "claude-3-5-haiku-latest"},
      {"gemini", {"gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.0-flash"}, "gemini-2.5-flash"},
      {"gemini", {"gemini-2.5-pro", "gemini-2.0-pro"}, "gemini-2.5-pro"},
      {"gemini", {"gemini-3-flash-preview", "gemini-exp-1206"}, "gemini-3-flash-preview"},
      {"grok", {"grok-3", "grok-4", "grok-4-fast"}, "grok-4"},
      {"grok", {"grok-beta"}, "grok-beta"},
      {"deepseek", {"deepseek-reasoner", "deepseek-chat"}, "deepseek-chat"},
      {"deepseek", {"deepseek-reasoner", "deepseek-v3"}, "deepseek-v3"},
      {"perplexity", {"perplexity/sonar", "perplexity/sonar-pro", "openai/gpt-5"}, "perplexity/sonar-pro"},
      {"perplexity",
       {"perplexity/sonar-deep-research", "perplexity/sonar-reasoning"},
       "perplexity/sonar-deep-research"},
      {"perplexity", {"openai/gpt-5"}, std::nullopt},
  };
  // Each case needs at least one id, because the failure text reads the first.
  for (const auto& c : cases) EXPECT_EQ(choose(c.row, c.ids), c.model) << c.row << " " << c.ids.front();
}

// Builds a store in memory from a test's records and computes the availability entries from it.
// The keyring service has a fixed name, as these tests never write a secret.
class Assistants : public ::testing::Test {
 protected:
  ProviderStore& store_with(std::vector<Record> records) {
    Config c;
    c.providers = std::move(records);
    // Replaces the previous store, so a reference returned by an earlier call is dead after this.
    store = std::make_unique<ProviderStore>(tmp.path() / "providers.json",
                                            platform::SecretStore("app.orvanta.providers.assistants-test"), c);
    return *store;
  }
  std::vector<AssistantAvailability> of(std::vector<Record> records, const CatalogProviders& catalog = {}) {
    return assistants_availability(store_with(std::move(records)), catalog);
  }
  // The result points into `all`. Passing a temporary, as in entry(of(...), "perplexity").model,
  // works only within that one expression; keep the vector in a variable to hold on to an entry.
  static const AssistantAvailability& entry(const std::vector<AssistantAvailability>& all, std::string_view id) {
    for (const auto& a : all)
      if (a.id == id) return a;
    throw std::runtime_error("no entry");
  }

  // Declared before `store` so that the folder outlives it: members are destroyed in reverse
  // order.
  testing::TempDir tmp;
  std::unique_ptr<ProviderStore> store;
};

TEST_F(Assistants, NoProviders) {
  auto all = of({});
  ASSERT_EQ(all.size(), 6u);
  for (const auto& a : all) {
    EXPECT_FALSE(a.available);
    EXPECT_EQ(a.reason, "no_provider");
    EXPECT_EQ(a.credential, "");
    EXPECT_EQ(a.auth, "key");
    EXPECT_FALSE(a.provider_id);
    EXPECT_FALSE(a.model);
    EXPECT_FALSE(a.route);
    EXPECT_EQ(a.credential_source.kind, CredentialKind::None);
    EXPECT_EQ(a.default_on, a.id != "deepseek");
  }
  // Converting to Json compares content without regard to key order. It also shows that unset
  // fields such as the provider id and the model are left out and not written as null.
  EXPECT_EQ(Json(assistant_availability_to_json(all[5])), Json::parse(R"({
    "id": "deepseek", "name": "DeepSeek", "available": false, "credential": "", "auth": "key",
    "mode": "knowledge", "reason": "no_provider", "defaultOn": false})"));
  std::vector<std::string> keys;
  auto json = assistant_availability_to_json(all[0]);
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The expected order isn't alphabetical, so the returned object has to keep the order in which
  // its keys were added.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "available", "credential", "auth", "mode", "reason", "defaultOn"}));
}

TEST_F(Assistants, OnlyACodexRecord) {
  auto all = of({record("codex", "codex")});
  const auto& chatgpt = entry(all, "chatgpt");
  EXPECT_FALSE(chatgpt.available);
  EXPECT_EQ(chatgpt.reason, "no_provider");
  // The record can't be used for asking, yet the entry still names it and carries its label, even
  // though the reason is "no_provider". Claude's entry, which the record has nothing to do with,
  // names none.
  EXPECT_EQ(chatgpt.provider_id, "codex");
  EXPECT_EQ(chatgpt.credential, "Codex key");
  EXPECT_FALSE(entry(all, "claude").provider_id);
}

TEST_F(Assistants, BadRecordsAndTheirReasons) {
  struct Case {
    const char* what;
    Record r;
    const char* reason;
  };
  Record limit = record("o", "openai", {"gpt-5"});
  // The bad status is what blocks the record. The cases below copy this one and change only the
  // failure, so any difference in the reason comes from there.
  limit.status = "bad";
  limit.last_error = failure("limit_reached");
  Record signed_out = limit;
  signed_out.last_error = failure("signed_out");
  Record no_error = limit;
  no_error.last_error.reset();
  // Has no failure recorded at all, so "signed_out" follows from the sign-in itself, whereas a key
  // in the same state gives "key_rejected".
  Record plan = signin("openai");
  plan.status = "bad";
  const Case cases[] = {
      {"a key whose last failure is a limit", limit, "key_rejected"},
      {"a key signed out", signed_out, "signed_out"},
      {"a key with no failure recorded", no_error, "key_rejected"},
      {"a plan sign-in", plan, "signed_out"},
  };
  for (const auto& c : cases) {
    // The catalog offers "gpt-5" to every case, including the sign-in that lists no models, so a
    // missing model can't be the cause of the unavailability.
    auto all = of({c.r}, {provider("openai", {"gpt-5"})});
    const auto& chatgpt = entry(all, "chatgpt");
    EXPECT_FALSE(chatgpt.available) << c.what;
    EXPECT_EQ(chatgpt.reason, c.reason) << c.what;
    EXPECT_EQ(chatgpt.provider_id, c.r.id) << c.what;
  }
  // A failing record is reported even when a later one had no usable choice; a working later
  // record wins over both.
  Record custom_like = record("o2", "openai");  // no models and no catalog: no model to ask
  auto all = of({limit, custom_like});
  EXPECT_EQ(entry(all, "chatgpt").reason, "key_rejected");
  auto works = of({limit, record("o3", "openai", {"gpt-5"})});
  EXPECT_TRUE(entry(works, "chatgpt").available);
  EXPECT_EQ(entry(works, "chatgpt").provider_id, "o3");
}

TEST_F(Assistants, AnAvailableEntry) {
  Record o = record("o", "openai", {"gpt-4o", "gpt-5", "gpt-5.1", "gpt-5-mini", "text-embedding-3-small"});
  // With status "ok" the same failure doesn't block the record: the entry stays available and
  // passes "limit_reached" on as its reason. With status "bad" it turned into "key_rejected"
  // above.
  o.last_error = failure("limit_reached");
  // Differs from the record's added_at of 1000, so the check on the credential source proves which
  // of the two times is used.
  o.key_at = 4242;
  auto all = of({o});
  const auto& chatgpt = entry(all, "chatgpt");
  EXPECT_TRUE(chatgpt.available);
  EXPECT_EQ(chatgpt.model, "gpt-5.1");
  EXPECT_EQ(chatgpt.reason, "limit_reached");
  EXPECT_EQ(chatgpt.credential, "OpenAI key");
  EXPECT_EQ(chatgpt.auth, "key");
  EXPECT_EQ(chatgpt.provider_id, "o");
  EXPECT_EQ(chatgpt.credential_source, (CredentialSource{CredentialKind::Key, 4242, "o"}));
  EXPECT_FALSE(chatgpt.agent_provider);
  ASSERT_TRUE(chatgpt.route);
  EXPECT_EQ(*chatgpt.route, Json::parse(R"({"assistantId": "chatgpt", "provider": "openai", "model": "gpt-5.1",
                                            "web": true, "auth": "key"})"));
  // The route and the credential source are set on the entry but don't appear in its JSON.
  EXPECT_EQ(Json(assistant_availability_to_json(chatgpt)), Json::parse(R"({
    "id": "chatgpt", "name": "ChatGPT", "available": true, "credential": "OpenAI key", "auth": "key",
    "mode": "web", "reason": "limit_reached", "providerId": "o", "model": "gpt-5.1", "defaultOn": true})"));
}

TEST_F(Assistants, PlanSignInsAndCatalogModels) {
  // The sign-in's models come from the catalog; key records come before sign-ins.
  CatalogProviders catalog{provider("anthropic", {"claude-opus-4-1", "claude-sonnet-4"}, true)};
  auto all = of({signin("anthropic")}, catalog);
  const auto& claude = entry(all, "claude");
  EXPECT_TRUE(claude.available);
  EXPECT_EQ(claude.model, "claude-sonnet-4");
  EXPECT_EQ(claude.auth, "signin");
  EXPECT_EQ(claude.credential, "Claude Pro/Max sign-in");
  EXPECT_EQ((*claude.route)["auth"], "signin");
  EXPECT_EQ(claude.credential_source.kind, CredentialKind::SignIn);

  // The sign-in is listed first on purpose: the key record still wins, so the order in the store
  // doesn't decide between the two kinds.
  auto both = of({signin("anthropic"), record("an", "anthropic", {"claude-3-haiku"})}, catalog);
  EXPECT_EQ(entry(both, "claude").provider_id, "an");
  // The key record lists only an id the catalog lacks, so its choice offers the catalog's models.
  EXPECT_EQ(entry(both, "claude").model, "claude-sonnet-4");

  // Without a catalog there is nothing to replace the record's own list, so its model is used as
  // it stands.
  auto only_haiku = of({record("an", "anthropic", {"claude-3-haiku"})});
  EXPECT_EQ(entry(only_haiku, "claude").model, "claude-3-haiku");
}

TEST_F(Assistants, Perplexity) {
  // No sonar model anywhere and a short hand-picked list: not offered.
  auto picked = of({record("or", "openrouter", {"openai/gpt-5"})});
  // The record is still named although it can't serve, which lets the entry say where the model is
  // lacking.
  EXPECT_FALSE(entry(picked, "perplexity").available);
  EXPECT_EQ(entry(picked, "perplexity").reason, "not_offered");
  EXPECT_EQ(entry(picked, "perplexity").provider_id, "or");
  // An empty list: the fallback model, unlisted.
  auto empty = of({record("or", "openrouter")});
  const auto& p = entry(empty, "perplexity");
  EXPECT_TRUE(p.available);
  EXPECT_EQ(p.model, "perplexity/sonar-pro");
  EXPECT_EQ(*p.route, Json::parse(R"({"assistantId": "perplexity", "provider": "openrouter",
                                      "model": "perplexity/sonar-pro", "web": true, "auth": "key",
                                      "unlisted": true})"));
  // 500 listed ids: also the fallback.
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("vendor/model-" + std::to_string(i));
  EXPECT_EQ(entry(of({record("or", "openrouter", many)}), "perplexity").model, "perplexity/sonar-pro");
  // Leaves 499 ids, one below the point where a list without a sonar model stops counting as
  // hand-picked. The result flips from the fallback model to "not_offered".
  many.pop_back();
  EXPECT_EQ(entry(of({record("or", "openrouter", many)}), "perplexity").reason, "not_offered");
  // A sonar model in the catalog: listed, no "unlisted".
  auto listed = of({record("or", "openrouter")}, {provider("openrouter", {"perplexity/sonar", "openai/gpt-5"})});
  // The record lists nothing, so the catalog's models are offered, and "openai/gpt-5" is passed
  // over because it isn't a sonar model.
  EXPECT_EQ(entry(listed, "perplexity").model, "perplexity/sonar");
  EXPECT_FALSE(entry(listed, "perplexity").route->contains("unlisted"));
  // The record's own sonar id that the catalog lacks: chosen, unlisted.
  auto own = of({record("or", "openrouter", {"perplexity/sonar-pro"})}, {provider("openrouter", {"openai/gpt-5"})});
  EXPECT_EQ(entry(own, "perplexity").model, "perplexity/sonar-pro");
  // Unlike the Claude key record earlier, whose unknown id gave way to the catalog's models, a
  // sonar id of the record's own is kept and marked.
  EXPECT_EQ((*entry(own, "perplexity").route)["unlisted"], true);
}

TEST_F(Assistants, KnowledgeModeAndARecordWithNothingToAsk) {
  // A DeepSeek key record without models and no catalog: no choice models → no model → the
  // record is noted for "no_provider".
  auto none = of({record("ds", "deepseek")});
  EXPECT_EQ(entry(none, "deepseek").reason, "no_provider");
  EXPECT_EQ(entry(none, "deepseek").provider_id, "ds");
  EXPECT_EQ(entry(none, "deepseek").credential, "DeepSeek key");
  auto ds = of({record("ds", "deepseek", {"deepseek-chat"})});
  EXPECT_TRUE(entry(ds, "deepseek").available);
  // Follows from the row's "knowledge" mode; the web-mode assistants above get true.
  EXPECT_EQ((*entry(ds, "deepseek").route)["web"], false);
}

TEST(AssistantLabels, NamesAndTheirLength) {
  Record custom = record("c", "custom");
  custom.name = std::string(100, 'x');
  // A custom record is labelled with its bare name, without " key" after it, and cut at 80.
  EXPECT_EQ(credential_label(custom), std::string(80, 'x'));
  Record unicode = record("c", "custom");
  // The two-byte "é" replaces two of the 60 y's, which gives 99 characters in 100 bytes. Cutting
  // at 80 bytes would leave 79 characters, so a count of 80 proves that the limit is in
  // characters.
  unicode.name = std::string(40, 'a') + std::string(60, 'y').replace(0, 2, "é");
  EXPECT_EQ(char_count(credential_label(unicode)), 80u);
  EXPECT_EQ(credential_label(record("o", "kimi")), "Moonshot (Kimi) key");
  EXPECT_EQ(credential_label(signin("openai-codex")), "Codex (ChatGPT plan) sign-in");
  Record unknown_plan = signin("someplan");
  // An unknown kind has no fixed label, so the record's name is used with " sign-in" added. For a
  // known kind, such as "kimi" above, the name plays no part.
  EXPECT_EQ(credential_label(unknown_plan), "Name signin-someplan sign-in");
  // The record passed by pointer supplies the auth and the provider id even though its kind is
  // unknown; an unavailable entry has no route.
  auto e = assistant_unavailable_entry(row("grok"), "signed_out", &unknown_plan);
  EXPECT_EQ(e.auth, "signin");
  EXPECT_EQ(e.provider_id, "signin-someplan");
  EXPECT_FALSE(e.route);
}

}  // namespace
}  // namespace orvanta
