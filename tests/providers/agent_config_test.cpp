// The provider records as the orvanta agent can use them: which records become choices, with
// which provider id, models, default model, credential and provider definition; and the reply of
// providers_agent_choices.
#include "providers/agent_config.h"

#include <gtest/gtest.h>

#include "support/provider_store.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// These values differ from those model_from_id fills in (128000, 8192, text only, the id as name),
// so a comparison tells a catalog entry from a model made of a bare id.
CatalogModel model(std::string id) {
  CatalogModel m;
  m.id = id;
  m.name = "Name of " + id;
  m.context_window = 200000;
  m.max_tokens = 32000;
  m.input = {"text", "image"};
  return m;
}

CatalogProvider provider(std::string id, std::vector<std::string> models, bool sign_in = false) {
  CatalogProvider p;
  p.id = id;
  p.name = id;
  p.sign_in = sign_in;
  for (auto& m : models) p.models.push_back(model(m));
  return p;
}

// Built once on first use and handed out by const reference, so the tests share one list. Several
// expectations rely on its model order, such as gpt-4o before gpt-5.
const CatalogProviders& catalog() {
  static const CatalogProviders c{
      provider("openai", {"gpt-4o", "gpt-5", "gpt-image-1", "text-embedding-3-small"}),
      provider("anthropic", {"claude-opus-4-1", "claude-sonnet-4-5"}, true),
      provider("moonshotai", {"kimi-k2"}),
      provider("vercel-ai-gateway", {"vercel/model"}),
      provider("opencode", {"zen-model"}),
      provider("openai-codex", {"gpt-5-codex"}, true),
      provider("xai", {"grok-4"}, false),
      provider("openrouter", {}, true),
      // The catalog's id for Kimi is the agent's: a "kimi" entry must not be used.
      provider("kimi", {"wrong"}),
  };
  return c;
}

Record record(std::string id, std::string kind, std::vector<std::string> models = {}) {
  Record r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.name = "Name " + r.id;
  r.models = std::move(models);
  r.added_at = 1000;
  r.status = "ok";
  return r;
}

// auth is what marks a sign-in: without it the same kind is read as a provider reached with a key.
Record signin(std::string kind, std::vector<std::string> models = {}) {
  Record r = record("signin-" + kind, kind, std::move(models));
  r.auth = "signin";
  return r;
}

Record custom(std::string id, std::optional<std::string> api_style, std::vector<std::string> models) {
  Record r = record(std::move(id), "custom", std::move(models));
  r.api_style = std::move(api_style);
  r.base_url = "https://llm.example.com/v1";
  return r;
}

std::vector<std::string> ids_of(const std::vector<CatalogModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

class AgentChoices : public ::testing::Test {
 protected:
  // Each call replaces the fixture's store, so a reference returned by an earlier call is dead
  // after the next one. Finish with one store before asking for another.
  ProviderStore& store_with(std::vector<Record> records, std::map<std::string, Role> roles = {}) {
    store = testing::provider_store_with(tmp.path(), "app.orvanta.providers.choices-test", std::move(records),
                                         std::move(roles));
    return *store;
  }
  // The record is alone in its store and no role is set, so the default model comes from the
  // record and the catalog alone.
  std::optional<AgentChoice> build(const Record& r, const CatalogProviders& cat = catalog()) {
    return agent_choice_build(store_with({r}), cat, r);
  }

  // Declared before store and so destroyed after it: tmp outlives the store that was set up in its
  // path.
  testing::TempDir tmp;
  std::unique_ptr<ProviderStore> store;
};

TEST_F(AgentChoices, RecordsTheAgentCantUseAreNoChoice) {
  struct Case {
    const char* what;
    Record r;
  };
  Record codex = record("codex", "codex", {"gpt-5"});
  Record later = record("bedrock", "bedrock", {"m"});
  Record fal = record("fal", "fal", {"m"});
  Record signin_unknown = signin("google", {"gemini"});
  Record ollama_empty = record("ollama", "ollama");
  const Case cases[] = {
      {"codex", codex},
      {"custom chat without models", custom("c1", "chat", {})},
      {"custom with another api style", custom("c2", "completions", {"m"})},
      {"custom without an api style", custom("c3", std::nullopt, {"m"})},
      {"a catalog row without agent use", fal},
      {"a catalog row without a protocol", later},
      {"a sign-in without a table row", signin_unknown},
      {"a sign-in whose catalog provider has no models", signin("openrouter")},
      {"a sign-in the catalog doesn't list", signin("kimi-coding")},
      {"a local provider without models", ollama_empty},
      {"an unknown kind", record("x", "no-such-kind", {"m"})},
  };
  for (const auto& c : cases) EXPECT_FALSE(build(c.r)) << c.what;

  // A Codex record with the agent role is still no choice.
  Record cx = record("codex", "codex");
  // The role names the record and a model, yet a record that can't become a choice isn't let in by
  // its role.
  auto& s = store_with({cx}, {{"agent", Role{"codex", "gpt-5", std::nullopt}}});
  EXPECT_TRUE(agent_provider_configs(s, catalog()).empty());
  EXPECT_TRUE(agent_provider_configs(store_with({}), catalog()).empty());
}

TEST_F(AgentChoices, KnownProvidersUseTheAgentsIdAndItsCatalogModels) {
  struct Case {
    const char* kind;
    const char* provider;
    std::vector<std::string> models;
  };
  const Case cases[] = {
      {"kimi", "moonshotai", {"kimi-k2"}},
      {"vercel", "vercel-ai-gateway", {"vercel/model"}},
      {"opencode-zen", "opencode", {"zen-model"}},
      {"openai", "openai", {"gpt-4o", "gpt-5", "gpt-image-1", "text-embedding-3-small"}},
  };
  for (const auto& c : cases) {
    // The record's id is r while its kind varies: the id must come back as the choice's id and
    // record_id, and the kind alone picks the provider.
    auto choice = build(record("r", c.kind));
    ASSERT_TRUE(choice) << c.kind;
    EXPECT_EQ(choice->provider, c.provider);
    EXPECT_EQ(ids_of(choice->models), c.models) << c.kind;
    EXPECT_EQ(choice->auth, "key");
    // No definition goes with these, because the agent already has the provider under this id.
    EXPECT_FALSE(choice->agent_provider);
    EXPECT_FALSE(choice->unofficial);
    EXPECT_EQ(choice->id, "r");
    EXPECT_EQ(choice->record_id, "r");
    EXPECT_EQ(choice->label, "Name r");
  }
  // The catalog's full model entries are kept.
  auto openai = build(record("o", "openai"));
  // Index 1 is gpt-5 in the catalog's order. Comparing with model() covers the name and the 200000
  // window too, which an entry built from the id would not have.
  EXPECT_EQ(openai->models[1], model("gpt-5"));

  for (const char* id : {"openai", "anthropic", "google", "openrouter", "deepseek", "zai", "minimax", "xai",
                         "opencode-go", "mistral", "groq", "together", "fireworks", "cerebras", "huggingface"})
    EXPECT_EQ(agent_provider_id(id), id);
  EXPECT_EQ(agent_provider_id("kimi"), "moonshotai");
  EXPECT_EQ(agent_provider_id("vercel"), "vercel-ai-gateway");
  EXPECT_EQ(agent_provider_id("opencode-zen"), "opencode");
  // The lookup goes from a record's kind to the agent's id and is case-sensitive: OpenAI finds
  // nothing, and neither does moonshotai, which is a result of the lookup and not a kind it knows.
  for (const char* id : {"codex", "qwen", "ollama", "lmstudio", "custom", "OpenAI", "moonshotai", ""})
    EXPECT_EQ(agent_provider_id(id), std::nullopt) << id;
}

// Three outcomes are told apart: a list that overlaps the catalog narrows it, one with no overlap
// is ignored, and one for a provider the catalog lacks is used as it stands.
TEST_F(AgentChoices, ARecordsOwnModelListNarrowsOrStandsInForTheCatalog) {
  // One listed id the catalog has: only that one.
  EXPECT_EQ(ids_of(build(record("o", "openai", {"gpt-5"}))->models), std::vector<std::string>{"gpt-5"});
  // In the catalog's order, not the record's.
  EXPECT_EQ(ids_of(build(record("o", "openai", {"gpt-5", "gpt-4o"}))->models),
            (std::vector<std::string>{"gpt-4o", "gpt-5"}));
  // None of the listed ids in the catalog: all catalog models.
  EXPECT_EQ(build(record("o", "openai", {"gpt-unknown"}))->models.size(), 4u);
  // No catalog entry for the provider: the record's ids as models of their own, in its order.
  auto deepseek = build(record("d", "deepseek", {"ds-2", "ds-1"}));
  ASSERT_TRUE(deepseek);
  ASSERT_EQ(deepseek->models.size(), 2u);
  // A model known only by its id gets that id as its name, a 128000 window, 8192 as max_tokens, no
  // reasoning and text input.
  EXPECT_EQ(deepseek->models[0], (CatalogModel{"ds-2", "ds-2", 128000, 8192, false, {"text"}, {}}));
  // The default is the first of the record's ids here; sorting them would have given ds-1.
  EXPECT_EQ(deepseek->default_model, "ds-2");
  // No catalog at all (the agent program is missing): the same.
  EXPECT_EQ(ids_of(build(record("o", "openai", {"gpt-5"}), {})->models), std::vector<std::string>{"gpt-5"});
  // Neither models nor a catalog entry: still a choice, with nothing to offer.
  auto bare = build(record("g", "groq"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->models.empty());
  EXPECT_FALSE(bare->default_model);
}

// A record the agent has no provider for is described to it in full. The provider id is ov- plus
// the record id, so c1 becomes ov-c1 and two custom records don't clash.
TEST_F(AgentChoices, EndpointsTheAgentDoesntKnowGetADefinition) {
  auto chat = build(custom("c1", "chat", {"m1"}));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->provider, "ov-c1");
  EXPECT_EQ(chat->auth, "custom");
  ASSERT_TRUE(chat->agent_provider);
  EXPECT_EQ(
      *chat->agent_provider,
      (AgentProvider{"ov-c1", "Name c1", "openai-completions", "https://llm.example.com/v1", {model_from_id("m1")}}));
  // The offered list and the definition hold the same models, so a pick from the choice is one the
  // agent has been told about.
  EXPECT_EQ(chat->models, chat->agent_provider->models);
  EXPECT_EQ(chat->credential_source, (CredentialSource{CredentialKind::Key, 1000, "c1"}));
  EXPECT_EQ(chat->default_model, "m1");

  // api_style maps to the agent's api name: chat to openai-completions, responses to
  // openai-responses, anthropic to anthropic-messages. Another style, such as completions, gives
  // no choice.
  EXPECT_EQ(build(custom("c2", "responses", {"m"}))->agent_provider->api, "openai-responses");
  EXPECT_EQ(build(custom("c3", "anthropic", {"m"}))->agent_provider->api, "anthropic-messages");

  struct Local {
    const char* what;
    Record r;
    const char* base;
  };
  Record ollama = record("ol", "ollama", {"llama3"});
  Record ollama_slashes = ollama;
  // Two slashes at the end: both are stripped before /v1 is added, so the result has no double
  // slash in its path.
  ollama_slashes.base_url = "http://10.0.0.2:11434//";
  Record lmstudio = record("lm", "lmstudio", {"qwen"});
  Record lmstudio_own = lmstudio;
  // For lmstudio a base set on the record is kept as written, slash included; /v1 isn't added a
  // second time.
  lmstudio_own.base_url = "http://127.0.0.1:9999/v1/";
  const Local locals[] = {
      {"ollama, catalog base", ollama, "http://127.0.0.1:11434/v1"},
      {"ollama, trailing slashes", ollama_slashes, "http://10.0.0.2:11434/v1"},
      {"lm studio, catalog base", lmstudio, "http://127.0.0.1:1234/v1"},
      {"lm studio, own base unchanged", lmstudio_own, "http://127.0.0.1:9999/v1/"},
  };
  for (const auto& l : locals) {
    auto c = build(l.r);
    ASSERT_TRUE(c) << l.what;
    EXPECT_EQ(c->agent_provider->base_url, l.base) << l.what;
    EXPECT_EQ(c->agent_provider->api, "openai-completions") << l.what;
    EXPECT_EQ(c->auth, "local") << l.what;
    // A local provider needs no credential, so its source equals a default-built one.
    EXPECT_EQ(c->credential_source, CredentialSource{}) << l.what;
    EXPECT_EQ(c->provider, "ov-" + l.r.id);
  }

  // A catalog provider the agent doesn't know, reached with a key: the catalog's base URL.
  auto qwen = build(record("q", "qwen", {"qwen-max"}));
  ASSERT_TRUE(qwen);
  EXPECT_EQ(qwen->auth, "key");
  EXPECT_EQ(qwen->agent_provider->base_url, "https://dashscope-intl.aliyuncs.com/compatible-mode/v1");
  EXPECT_EQ(qwen->provider, "ov-q");
}

TEST_F(AgentChoices, PlanSignIns) {
  auto anthropic = build(signin("anthropic"));
  ASSERT_TRUE(anthropic);
  EXPECT_EQ(anthropic->provider, "anthropic");
  EXPECT_EQ(anthropic->auth, "signin");
  EXPECT_TRUE(anthropic->unofficial);
  EXPECT_FALSE(anthropic->agent_provider);
  // The credential's name is built from the kind, with a colon; it is not the record's id, which
  // is signin-anthropic.
  EXPECT_EQ(anthropic->credential_source, (CredentialSource{CredentialKind::SignIn, 1000, "signin:anthropic"}));
  EXPECT_EQ(ids_of(anthropic->models), (std::vector<std::string>{"claude-opus-4-1", "claude-sonnet-4-5"}));

  // The record's models narrow the list; none of them listed: all of them.
  EXPECT_EQ(ids_of(build(signin("anthropic", {"claude-sonnet-4-5"}))->models),
            std::vector<std::string>{"claude-sonnet-4-5"});
  EXPECT_EQ(build(signin("anthropic", {"claude-x"}))->models.size(), 2u);
  // A sign-in's stamp is when it was added, even when a key time is set.
  Record stamped = signin("openai-codex");
  // A key time would move the stamp of a key record, as the next test shows, but must leave a
  // sign-in's at 1000.
  stamped.key_at = 5000;
  auto codex_plan = build(stamped);
  ASSERT_TRUE(codex_plan);
  EXPECT_EQ(codex_plan->credential_source.stamp, 1000u);
  EXPECT_TRUE(codex_plan->unofficial);
  // Without a catalog there are no plan models: no choice.
  EXPECT_FALSE(build(signin("anthropic"), {}));
}

// The stamp starts as the added time, 1000, and follows key_at once that is set, so a replaced key
// gives a different credential_source while the record id stays o.
TEST_F(AgentChoices, KeyStampIsTheKeyTimeWhenThereIsOne) {
  Record r = record("o", "openai");
  EXPECT_EQ(build(r)->credential_source, (CredentialSource{CredentialKind::Key, 1000, "o"}));
  r.key_at = 7777;
  EXPECT_EQ(build(r)->credential_source, (CredentialSource{CredentialKind::Key, 7777, "o"}));
}

TEST_F(AgentChoices, TheAgentRolesRecordComesFirstAndOthersKeepFileOrder) {
  // Five records but four choices: cx is a codex record and drops out, which the expected orders
  // show by its absence.
  std::vector<Record> records{record("a", "openai"), custom("b", "chat", {"m"}), record("c", "kimi"),
                              record("cx", "codex"), record("d", "deepseek", {"x"})};
  auto order = [](const std::vector<AgentChoice>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.record_id);
    return out;
  };
  EXPECT_EQ(order(agent_provider_configs(store_with(records), catalog())),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(
      order(agent_provider_configs(store_with(records, {{"agent", Role{"c", std::nullopt, std::nullopt}}}), catalog())),
      (std::vector<std::string>{"c", "a", "b", "d"}));
  // A role on a record that is no choice, or another role, changes nothing.
  EXPECT_EQ(order(agent_provider_configs(store_with(records, {{"agent", Role{"cx", std::nullopt, std::nullopt}},
                                                              {"image", Role{"d", std::nullopt, std::nullopt}}}),
                                         catalog())),
            (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(AgentChoices, DefaultModel) {
  Record r = record("an", "anthropic");
  // "sonnet" is tried before "opus", whatever the order of the models.
  EXPECT_EQ(build(r)->default_model, "claude-sonnet-4-5");
  // The role's model when it is this record's and among the models.
  auto& with_role = store_with({r}, {{"agent", Role{"an", "claude-opus-4-1", std::nullopt}}});
  EXPECT_EQ(agent_choice_build(with_role, catalog(), r)->default_model, "claude-opus-4-1");
  // claude-3-haiku isn't among the record's models, so the role's model is passed over and the
  // usual pick applies.
  auto& other_model = store_with({r}, {{"agent", Role{"an", "claude-3-haiku", std::nullopt}}});
  EXPECT_EQ(agent_choice_build(other_model, catalog(), r)->default_model, "claude-sonnet-4-5");
  // The model is one this record has, but the role belongs to record zz and must not decide for
  // record an.
  auto& other_record = store_with({r}, {{"agent", Role{"zz", "claude-opus-4-1", std::nullopt}}});
  EXPECT_EQ(agent_choice_build(other_record, catalog(), r)->default_model, "claude-sonnet-4-5");

  // pick is nullopt when no model in the list can chat, and also for an empty list.
  struct Case {
    const char* kind;
    std::vector<std::string> models;
    std::optional<std::string> pick;
  };
  // A preferred word may be part of an id, and the first model holding it wins: gpt-5 matches
  // gpt-5-mini before gpt-5 itself is reached, with gpt-image-1 and gpt-4o passed over. Without a
  // preferred word the first chat model is taken, as with gemma-3. The gpt-5 among the deepseek
  // models isn't picked, since the words depend on the kind.
  const Case cases[] = {
      {"openai", {"gpt-image-1", "gpt-4o", "gpt-5-mini", "gpt-5"}, "gpt-5-mini"},
      {"openai", {"dall-e-3", "gpt-4o"}, "gpt-4o"},
      {"anthropic", {"claude-opus-4", "claude-sonnet-4"}, "claude-sonnet-4"},
      {"anthropic", {"claude-3-haiku", "claude-opus-4"}, "claude-opus-4"},
      {"google", {"gemini-2.0-flash", "gemini-2.5-pro", "imagen-4"}, "gemini-2.5-pro"},
      {"google", {"gemma-3", "gemini-2.0-flash"}, "gemini-2.0-flash"},
      {"google", {"gemma-3"}, "gemma-3"},
      {"deepseek", {"deepseek-embed", "deepseek-chat", "gpt-5"}, "deepseek-chat"},
      {"openai", {"gpt-image-1", "text-embedding-3-small"}, std::nullopt},
      {"openai", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<CatalogModel> models;
    for (const auto& id : c.models) models.push_back(model_from_id(id));
    EXPECT_EQ(default_model_pick(c.kind, models), c.pick) << c.kind << " " << c.models.size();
  }
}

TEST(AgentProviderJson, KeysAndThinkingLevelsOnlyWhenSet) {
  CatalogModel thinking = model_from_id("r1");
  thinking.reasoning = true;
  thinking.thinking_levels = {"low", "high"};
  // The empty base URL is still written as an empty string, and m1 gets no thinkingLevels key,
  // while r1 with two levels does.
  AgentProvider p{"ov-x", "Mine", "openai-responses", "", {model_from_id("m1"), thinking}};
  EXPECT_EQ(agent_provider_to_json(p), Json::parse(R"({
    "id": "ov-x", "name": "Mine", "api": "openai-responses", "baseUrl": "",
    "models": [
      {"id": "m1", "name": "m1", "contextWindow": 128000, "maxTokens": 8192, "reasoning": false, "input": ["text"]},
      {"id": "r1", "name": "r1", "contextWindow": 128000, "maxTokens": 8192, "reasoning": true, "input": ["text"],
       "thinkingLevels": ["low", "high"]}]})"));
  // Written as the agent receives it: keys in byte order.
  EXPECT_EQ(agent_provider_to_json(p).dump().rfind(R"({"api":"openai-responses","baseUrl":"","id":"ov-x",)", 0), 0u);
}

TEST_F(AgentChoices, TheCommandsReply) {
  auto& s = store_with({record("o", "openai", {"gpt-image-1"}), custom("c", "chat", {"m1"}), signin("openai-codex")});
  Json reply = agent_choices_json(s, catalog());
  ASSERT_EQ(reply["choices"].size(), 3u);
  // The reply differs from the agent's definition: defaultModel is null when nothing can chat,
  // thinkingLevels is there even when empty, maxTokens is left out, and chat says whether the
  // model can be talked to.
  EXPECT_EQ(reply["choices"][0], Json::parse(R"({
    "id": "o", "recordId": "o", "provider": "openai", "label": "Name o", "auth": "key", "unofficial": false,
    "defaultModel": null,
    "models": [{"id": "gpt-image-1", "name": "Name of gpt-image-1", "contextWindow": 200000, "reasoning": false,
                "input": ["text", "image"], "thinkingLevels": [], "chat": false}]})"));
  EXPECT_EQ(reply["choices"][1]["models"][0]["chat"], true);
  EXPECT_EQ(reply["choices"][1]["defaultModel"], "m1");
  EXPECT_EQ(reply["choices"][2]["auth"], "signin");
  EXPECT_EQ(reply["choices"][2]["unofficial"], true);
  // Plans the catalog can sign in to and the person hasn't: anthropic and openrouter, in table
  // order (openai-codex is signed in; openai and xai aren't signIn in the catalog).
  ASSERT_EQ(reply["signIns"].size(), 2u);
  // name, mono and host can't come from the test catalog, where the name is just the id; they
  // belong to the table of sign-ins.
  EXPECT_EQ(reply["signIns"][0], Json::parse(R"({"id": "anthropic", "name": "Claude Pro/Max", "mono": "CL",
                                                 "unofficial": true, "host": "claude.ai"})"));
  EXPECT_EQ(reply["signIns"][1]["id"], "openrouter");
}

TEST_F(AgentChoices, WithoutTheAgentProgram) {
  // The cache lasts for the whole process. A catalog kept by an earlier test would be handed out
  // even with no program, and the plan sign-in could turn up as a choice.
  agent_catalog_cache_reset_for_test();
  auto& s = store_with({record("o", "openai", {"gpt-5"}), record("an", "anthropic"), custom("c", "chat", {"m1"}),
                        record("ol", "ollama", {"llama3"}), signin("anthropic")});
  Json reply = providers_agent_choices(s, std::nullopt);
  std::vector<std::string> ids;
  for (const auto& c : reply["choices"]) ids.push_back(c["id"]);
  // Known key providers offer their own model ids (none for anthropic here); no plan sign-in.
  EXPECT_EQ(ids, (std::vector<std::string>{"o", "an", "c", "ol"}));
  EXPECT_EQ(reply["choices"][0]["models"][0]["id"], "gpt-5");
  // 128000 is the value given to a model made from an id; the test catalog would have said 200000.
  EXPECT_EQ(reply["choices"][0]["models"][0]["contextWindow"], 128000);
  EXPECT_EQ(reply["choices"][1]["models"], Json::array());
  EXPECT_EQ(reply["signIns"], Json::array());
}

}  // namespace
}  // namespace orvanta
