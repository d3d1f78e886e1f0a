// Which model and credentials the orvanta agent is given from the person's providers.
#include "chat/choices.h"

#include <gtest/gtest.h>

#include "chat/ops.h"
#include "chat/turns.h"
#include "chat_fixtures.h"
#include "providers/store.h"
#include "sessions/provider_commands.h"
#include "support/provider_store.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

CatalogModel model(std::string id, std::vector<std::string> levels = {}) {
  CatalogModel m;
  m.id = id;
  m.name = id;
  m.context_window = 100000;
  m.max_tokens = 8000;
  m.input = {"text"};
  m.thinking_levels = std::move(levels);
  m.reasoning = !m.thinking_levels.empty();
  return m;
}

const CatalogProviders& catalog() {
  static const CatalogProviders c{
      {"openai", "OpenAI", false, {model("gpt-4o"), model("gpt-5", {"low", "high"})}},
      {"anthropic", "Anthropic", true, {model("claude-sonnet-4-5", {"medium"})}},
  };
  return c;
}

Record record(std::string id, std::string kind, std::vector<std::string> models = {}, std::uint64_t added = 1000) {
  Record r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.name = "Name " + r.id;
  r.models = std::move(models);
  r.added_at = added;
  r.status = "ok";
  return r;
}

Record custom(std::string id, std::vector<std::string> models) {
  Record r = record(std::move(id), "custom", std::move(models));
  r.api_style = "chat";
  r.base_url = "https://llm.example.com/v1";
  return r;
}

AgentModelRef ref(std::string choice, std::string model, std::optional<std::string> effort = std::nullopt) {
  return AgentModelRef{std::move(choice), std::move(model), std::move(effort)};
}

class ChatChoices : public ::testing::Test {
 protected:
  ProviderStore& store_with(std::vector<Record> records, std::map<std::string, Role> roles = {}) {
    store = testing::provider_store_with(tmp.path(), "app.orvanta.providers.chat-choices-test", std::move(records),
                                         std::move(roles));
    return *store;
  }
  testing::TempDir tmp;
  std::unique_ptr<ProviderStore> store;
};

void expect_selected(const ChoiceSet& set, const std::optional<AgentModelRef>& want, const char* what) {
  ASSERT_EQ(set.selected.has_value(), want.has_value()) << what;
  ASSERT_EQ(set.agent_model.has_value(), want.has_value()) << what;
  if (!want) return;
  EXPECT_EQ(set.selected->choice_id, want->choice_id) << what;
  EXPECT_EQ(set.selected->model, want->model) << what;
  EXPECT_EQ(set.selected->effort, want->effort) << what;
  EXPECT_EQ((*set.agent_model)["model"], want->model) << what;
  EXPECT_EQ(set.agent_model->contains("thinkingLevel"), want->effort.has_value()) << what;
  if (want->effort) EXPECT_EQ((*set.agent_model)["thinkingLevel"], *want->effort) << what;
}

TEST_F(ChatChoices, TheRequestedChoiceModelAndEffortWhenOffered) {
  auto& s = store_with({record("o", "openai"), custom("c1", {"m1", "m2"})});
  struct Case {
    const char* what;
    std::optional<AgentModelRef> requested;
    std::optional<AgentModelRef> selected;
  };
  const Case cases[] = {
      {"nothing requested: the first choice's default", std::nullopt, ref("o", "gpt-5")},
      {"a model of the choice", ref("o", "gpt-4o"), ref("o", "gpt-4o")},
      {"an offered effort", ref("o", "gpt-5", "high"), ref("o", "gpt-5", "high")},
      {"an effort the model doesn't list", ref("o", "gpt-5", "medium"), ref("o", "gpt-5")},
      {"effort off", ref("o", "gpt-5", "off"), ref("o", "gpt-5")},
      {"a model without levels", ref("o", "gpt-4o", "low"), ref("o", "gpt-4o")},
      {"a model the choice doesn't offer", ref("o", "gpt-9", "low"), ref("o", "gpt-5")},
      {"another choice", ref("c1", "m2"), ref("c1", "m2")},
      {"a gone choice falls back to the first", ref("gone", "m2"), ref("o", "gpt-5")},
  };
  for (const auto& c : cases) {
    auto set = chat_model_choices(s, c.requested, catalog());
    expect_selected(set, c.selected, c.what);
  }
  auto set = chat_model_choices(s, ref("c1", "m1"), catalog());
  EXPECT_EQ(*set.agent_model, (Json{{"provider", "ov-c1"}, {"model", "m1"}}));
  EXPECT_EQ(agent_model_json(set), *set.agent_model);
  EXPECT_EQ(agent_model_json(ChoiceSet{}), Json(nullptr));
}

TEST_F(ChatChoices, ProvidersAndCredentials) {
  // Two custom endpoints and two OpenAI records: the OpenAI records share the agent's provider id.
  auto& s = store_with(
      {record("o1", "openai", {}, 1000), custom("c1", {"m1"}), record("o2", "openai", {}, 2000), custom("c2", {"m2"})});
  auto first = chat_model_choices(s, std::nullopt, catalog());
  ASSERT_EQ(first.providers.size(), 2u);
  EXPECT_EQ(first.providers[0].id, "ov-c1");
  EXPECT_EQ(first.providers[1].id, "ov-c2");
  ASSERT_EQ(first.credentials.size(), 3u);
  EXPECT_EQ(first.credentials.at("openai").account, "o1");
  EXPECT_EQ(first.credentials.at("ov-c1").account, "c1");
  EXPECT_EQ(first.credentials.at("ov-c2").account, "c2");

  // Choosing the second OpenAI record: its credential for that id.
  auto second = chat_model_choices(s, ref("o2", "gpt-4o"), catalog());
  EXPECT_EQ(second.credentials.at("openai").account, "o2");
  EXPECT_EQ(second.credentials.at("openai").stamp, 2000u);
  EXPECT_EQ(second.providers, first.providers);

  // A copy is deep and equal.
  auto copy = model_setup_clone(second);
  EXPECT_EQ(copy.providers, second.providers);
  EXPECT_EQ(copy.credentials, second.credentials);
  EXPECT_EQ(copy.agent_model, second.agent_model);
}

TEST_F(ChatChoices, NoUsableProviderGivesTheEmptySet) {
  for (auto* s : {&store_with({}), &store_with({record("cx", "codex")})}) {
    auto set = chat_model_choices(*s, ref("cx", "gpt-5"), catalog());
    EXPECT_TRUE(set.providers.empty());
    EXPECT_FALSE(set.selected);
    EXPECT_FALSE(set.agent_model);
    EXPECT_TRUE(set.credentials.empty());
  }
  // A choice without a model to offer keeps its credential but selects nothing.
  auto& bare = store_with({record("g", "groq")});
  auto set = chat_model_choices(bare, std::nullopt, {});
  EXPECT_FALSE(set.selected);
  EXPECT_EQ(set.credentials.size(), 1u);
}

TEST_F(ChatChoices, TheAgentRolesRecordComesFirst) {
  auto& s =
      store_with({record("o", "openai"), custom("c1", {"m1"})}, {{"agent", Role{"c1", std::nullopt, std::nullopt}}});
  expect_selected(chat_model_choices(s, std::nullopt, catalog()), ref("c1", "m1"), "role first");
}

// ---- the push to a running agent ----

using testing::eventually;

class ChatPush : public testing::ChatFixture {
 protected:
  // Starts the agent with the current providers; its generation.
  std::uint64_t run() {
    auto c = chat();
    auto gen = chat_start_gen(*c);
    EXPECT_TRUE(gen) << gen.error().message;
    EXPECT_TRUE(chat_wait_started(*c, *gen));
    return gen ? *gen : 0;
  }
  void change(const std::function<void(Config&)>& edit) {
    std::lock_guard lock(store->config_mu);
    edit(store->cfg);
  }
  ChoiceSet resolved() { return chat_agent_model_resolve(*chat(), *session()); }
};

TEST_F(ChatPush, ACredentialChangeAloneSendsCredentialsChanged) {
  add_provider();
  host({{"credentials_changed", Json::object()}, {"set_model", Json::object()}});
  run();
  change([](Config& c) { c.providers[0].key_at = 5000; });
  ASSERT_TRUE(chat_push_credentials(*chat(), resolved()));
  EXPECT_EQ(command_ops(), std::vector<std::string>{"credentials_changed"});

  // A model change alone sends set_model alone, with the agent model as model and sideModel.
  ChoiceSet next = resolved();
  next.agent_model = Json{{"provider", "openai"}, {"model", "gpt-4o"}};
  next.selected = AgentModelRef{"o1", "gpt-4o", std::nullopt};
  ASSERT_TRUE(chat_push_credentials(*chat(), next));
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1]["op"], "set_model");
  EXPECT_EQ(cmds[1]["params"]["model"], *next.agent_model);
  EXPECT_EQ(cmds[1]["params"]["sideModel"], *next.agent_model);
  // Nothing changed: nothing sent, the status emitted all the same.
  sink->take();
  ASSERT_TRUE(chat_push_credentials(*chat(), next));
  EXPECT_EQ(commands().size(), 2u);
  EXPECT_FALSE(turn_events().empty());
}

TEST_F(ChatPush, AFailedCommandPutsTheOldChoicesBack) {
  add_provider();
  // The agent refuses credentials_changed.
  Json steps = Json::array(
      {{{"expect", {{"t", "init"}}}},
       {{"write", {{"t", "ready"}}}},
       {{"expect", {{"t", "cmd"}, {"op", "credentials_changed"}}}, {"save", "c"}},
       {{"write",
         {{"t", "ack"}, {"id", "${c.id}"}, {"ok", false}, {"error", {{"code", "agent_error"}, {"message", "no"}}}}}},
       {{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}},
       {{"exit", 0}}});
  script.script(Json{{"host", steps}, {"catalog", catalog_steps()}, {"log", true}});
  run();
  CredentialTable before;
  {
    std::lock_guard lock(chat()->mu);
    before = chat()->state.choices.credentials;
  }
  change([](Config& c) { c.providers[0].key_at = 7000; });
  auto pushed = chat_push_credentials(*chat(), resolved());
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message, "no");
  std::lock_guard lock(chat()->mu);
  EXPECT_EQ(chat()->state.choices.credentials, before);
}

TEST_F(ChatPush, NewProviderDefinitionsRestartTheAgentNowOrAfterItsRun) {
  add_provider();
  host({});
  std::uint64_t first = run();
  auto custom_endpoint = [](std::string id) {
    Record r;
    r.id = id;
    r.kind = "custom";
    r.name = "Endpoint " + id;
    r.api_style = "chat";
    r.base_url = "https://llm.example.com/v1";
    r.models = {"m1"};
    r.added_at = 1;
    r.status = "ok";
    return r;
  };
  // Idle: restarted at once, with the new definitions.
  change([&](Config& c) { c.providers.push_back(custom_endpoint("c1")); });
  ASSERT_TRUE(chat_push_credentials(*chat(), resolved()));
  std::uint64_t second = 0;
  {
    std::lock_guard lock(chat()->mu);
    second = chat()->state.gen;
    EXPECT_EQ(chat()->state.choices.providers.size(), 1u);
  }
  EXPECT_GT(second, first);
  ASSERT_TRUE(chat_wait_started(*chat(), second));

  // Working: the restart waits for the run's end.
  chat_turn_runner(*chat(), second,
                   Json{{"t", "ev"}, {"seq", 1}, {"kind", "events"}, {"events", {{{"type", "run_start"}}}}});
  change([&](Config& c) { c.providers.push_back(custom_endpoint("c2")); });
  ASSERT_TRUE(chat_push_credentials(*chat(), resolved()));
  {
    std::lock_guard lock(chat()->mu);
    EXPECT_TRUE(chat()->state.restart_after_run);
    EXPECT_EQ(chat()->state.gen, second);
    EXPECT_EQ(chat()->state.choices.providers.size(), 1u);  // not stored: the restart resolves them
  }
  chat_turn_runner(*chat(), second,
                   Json{{"t", "ev"}, {"seq", 2}, {"kind", "events"}, {"events", {{{"type", "run_end"}}}}});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(chat()->mu);
    return chat()->state.gen > second && chat()->state.started;
  }));
  chat_threads_reap(true);
  std::lock_guard lock(chat()->mu);
  EXPECT_FALSE(chat()->state.restart_after_run);
  EXPECT_EQ(chat()->state.choices.providers.size(), 2u);
}

TEST_F(ChatPush, AProviderChangeReachesTheAgentsOfOpenSessions) {
  add_provider();
  host({{"credentials_changed", Json::object()}});
  run();
  change([](Config& c) { c.providers[0].key_at = 9000; });
  sessions_push_provider_change(*rt);
  ASSERT_TRUE(eventually([&] { return command_ops() == std::vector<std::string>{"credentials_changed"}; }));
  chat_threads_reap(true);
}

}  // namespace
}  // namespace orvanta
