// The orvanta agent's choices and the assistants' availability through a real `orvanta --browser`
// with a seeded providers.json: orvanta runs from a folder of its own with the scripted stand-in
// beside it as its agent program (or with nothing beside it), and is asked over /ipc.
#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "integration/orvanta_process.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::AgentScriptDir;
using testing::OrvantaProcess;
using testing::TempDir;

// Starts from a complete record, with null for what isn't set, and lays `extra` over it, so a test
// names only what differs: {{"auth", "signin"}, {"last4", nullptr}} adds a key the other records
// lack and replaces "abcd".
Json record(const std::string& id, const std::string& kind, Json models, Json extra = Json::object()) {
  Json r = {{"id", id},
            {"kind", kind},
            {"name", "My " + id},
            {"baseUrl", nullptr},
            {"apiStyle", nullptr},
            {"models", models},
            {"imageModels", Json::array()},
            {"last4", "abcd"},
            {"addedAt", 1700000000000},
            {"testedAt", nullptr},
            {"status", "ok"},
            {"lastError", nullptr}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// All but the id and the name is the same for each model. The window of 400000 shows where a
// model's data came from: the test without the agent program expects 128000 for gpt-5.
Json catalog_model(const std::string& id) {
  return {{"id", id},          {"name", id},        {"contextWindow", 400000},          {"maxTokens", 128000},
          {"reasoning", true}, {"input", {"text"}}, {"thinkingLevels", {"low", "high"}}};
}

class AgentChoicesProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app && app->ready()) app->terminate();
  }

  fs::path data() const { return tmp.path() / "data"; }

  // To be called before start(). The temporary stream is closed at the end of its statement, so
  // the whole file is written when orvanta is launched.
  void seed(const Json& providers, const Json& roles) {
    fs::path file = data() / "com.orvanta.app" / "providers.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << Json{{"version", 1}, {"providers", providers}, {"roles", roles}}.dump();
  }

  // The ASSERT here leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop the test too. The first test looks for this HOME again in the agent program's
  // environment.
  void start(const fs::path& exe) {
    fs::create_directories(tmp.path() / "home");
    app = std::make_unique<OrvantaProcess>(
        data(), exe, std::vector<std::string>{"--browser"},
        std::vector<std::pair<std::string, std::string>>{{"HOME", (tmp.path() / "home").string()}});
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
  }

  // Another status is reported here and gives null; a 200 whose body isn't JSON gives a discarded
  // value instead of an exception. Either way a check such as is_object() tells the caller.
  Json ok(const std::string& cmd) {
    auto a = testing::ipc_call(*app, cmd, Json::object());
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body, nullptr, false) : Json();
  }

  // The pointer leads into `list`, which must outlive it; nullptr when no element has that id.
  static const Json* by_id(const Json& list, const std::string& id) {
    for (const auto& e : list)
      if (e.value("id", "") == id) return &e;
    return nullptr;
  }

  // Declared before `app` and so destroyed after it: the folder goes only once the process object
  // is gone.
  TempDir tmp;
  std::unique_ptr<OrvantaProcess> app;
};

TEST_F(AgentChoicesProcess, ChoicesAndAssistantsFromTheAgentsCatalog) {
  fs::create_directories(tmp.path() / "bin");
  AgentScriptDir agent(tmp.path() / "bin");
  // A line of plain text comes before the catalog message, so the expectations below hold only if
  // that line doesn't spoil the reading of the catalog.
  agent.script({{"log", true},
                {"catalog",
                 {{{"raw", "orvanta-agent: reading its tables"}},
                  {{"write",
                    {{"t", "catalog"},
                     {"providers",
                      {{{"id", "openai"},
                        {"name", "OpenAI"},
                        {"signIn", false},
                        {"models", {catalog_model("gpt-5"), catalog_model("gpt-5.1"), catalog_model("gpt-image-1")}}},
                       {{"id", "anthropic"},
                        {"name", "Anthropic"},
                        {"signIn", true},
                        {"models", {catalog_model("claude-sonnet-4-5")}}},
                       {{"id", "openai-codex"},
                        {"name", "Codex"},
                        {"signIn", true},
                        {"models", {catalog_model("gpt-5-codex")}}}}}}}}}}});
  // Only "c" brings a model of its own; the empty lists leave the others' models to the catalog.
  // The role points at "c", third in the file, so the expected order c, o, signin-openai-codex
  // can't come from file order alone.
  seed({record("o", "openai", Json::array()), record("codex", "codex", Json::array()),
        record("c", "custom", {"m1"}, {{"baseUrl", "https://llm.example.com/v1"}, {"apiStyle", "responses"}}),
        record("signin-openai-codex", "openai-codex", Json::array(), {{"auth", "signin"}, {"last4", nullptr}})},
       {{"agent", {{"provider", "c"}, {"model", nullptr}, {"shape", nullptr}}}});
  ASSERT_NO_FATAL_FAILURE(start(agent.with_orvanta(ORVANTA_EXE)));

  Json reply = ok("providers_agent_choices");
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  std::vector<std::string> ids;
  for (const auto& c : reply["choices"]) ids.push_back(c["id"]);
  // The agent role's record first, the others in file order; Codex is no choice.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "o", "signin-openai-codex"}));
  // The provider id is the record's id behind "ov-". The role names no model, so the default is
  // the record's only one, m1.
  const Json& custom = reply["choices"][0];
  EXPECT_EQ(custom["provider"], "ov-c");
  EXPECT_EQ(custom["auth"], "custom");
  EXPECT_EQ(custom["defaultModel"], "m1");
  const Json& openai = reply["choices"][1];
  EXPECT_EQ(openai["provider"], "openai");
  // It is gpt-5 here but gpt-5.1 for the ChatGPT assistant below, from the same record and
  // catalog: the two defaults are chosen by different rules.
  EXPECT_EQ(openai["defaultModel"], "gpt-5");
  ASSERT_EQ(openai["models"].size(), 3u);
  // Comparing the whole object also shows what is left out: the catalog's "maxTokens" isn't passed
  // on, while "chat" is added.
  EXPECT_EQ(openai["models"][0], Json::parse(R"({"id": "gpt-5", "name": "gpt-5", "contextWindow": 400000,
      "reasoning": true, "input": ["text"], "thinkingLevels": ["low", "high"], "chat": true})"));
  // gpt-image-1 stays in the list, only marked as unfit for chat.
  EXPECT_EQ(openai["models"][2]["chat"], false);
  EXPECT_EQ(reply["choices"][2]["auth"], "signin");
  EXPECT_EQ(reply["choices"][2]["unofficial"], true);
  // Anthropic can still be signed in to; Codex's plan already is.
  ASSERT_EQ(reply["signIns"].size(), 1u);
  EXPECT_EQ(reply["signIns"][0]["id"], "anthropic");
  EXPECT_EQ(reply["signIns"][0]["name"], "Claude Pro/Max");

  Json assistants = ok("visibility_assistants");
  ASSERT_TRUE(assistants.is_array()) << assistants.dump();
  ASSERT_EQ(assistants.size(), 6u);
  EXPECT_EQ(assistants[0], Json::parse(R"({"id": "chatgpt", "name": "ChatGPT", "available": true,
      "credential": "OpenAI key", "auth": "key", "mode": "web", "providerId": "o", "model": "gpt-5.1",
      "defaultOn": true})"));
  // No seeded record is for Anthropic, hence no "providerId" and an empty credential; the next
  // test has such a record, but without models.
  EXPECT_EQ(*by_id(assistants, "claude"), Json::parse(R"({"id": "claude", "name": "Claude", "available": false,
      "credential": "", "auth": "key", "mode": "web", "reason": "no_provider", "defaultOn": true})"));
  // The catalog ran once for both commands.
  EXPECT_EQ(agent.starts(), 1u);
  auto start = agent.log_of("start");
  EXPECT_EQ(start[0]["args"], Json::array({"catalog"}));
  // A closed list: if one more variable reaches the agent program, the test fails and prints its
  // name.
  for (auto it = start[0]["env"].begin(); it != start[0]["env"].end(); ++it)
    EXPECT_TRUE(it.key() == "HOME" || it.key() == "PATH" || it.key() == "TMPDIR" || it.key() == "LANG" ||
                it.key() == "USER" || it.key() == "SHELL")
        << it.key();
  EXPECT_EQ(start[0]["env"]["HOME"], (tmp.path() / "home").string());
}

TEST_F(AgentChoicesProcess, WithoutTheAgentProgram) {
  fs::create_directories(tmp.path() / "bare");
  fs::path exe = tmp.path() / "bare" / "orvanta";
  std::error_code ec;
  // A hard link has no path back to the build folder, as a symbolic link would. Linking fails
  // across file systems, and then a copy serves; that call takes no error code, so it throws if it
  // fails too.
  fs::create_hard_link(ORVANTA_EXE, exe, ec);
  if (ec) fs::copy_file(ORVANTA_EXE, exe);
  seed({record("o", "openai", {"gpt-5"}), record("ol", "ollama", {"llama3"}),
        record("signin-anthropic", "anthropic", Json::array(), {{"auth", "signin"}, {"last4", nullptr}})},
       Json::object());
  ASSERT_NO_FATAL_FAILURE(start(exe));

  Json reply = ok("providers_agent_choices");
  std::vector<std::string> ids;
  for (const auto& c : reply["choices"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"o", "ol"}));
  // The record holds just the model's id, so this is a value orvanta fills in itself, not the
  // catalog's 400000.
  EXPECT_EQ(reply["choices"][0]["models"][0]["contextWindow"], 128000);
  EXPECT_EQ(reply["choices"][1]["auth"], "local");
  EXPECT_EQ(reply["signIns"], Json::array());

  Json assistants = ok("visibility_assistants");
  ASSERT_EQ(assistants.size(), 6u);
  EXPECT_EQ(assistants[0]["model"], "gpt-5");
  // The Claude plan has no models without the agent's catalog.
  EXPECT_EQ(assistants[1]["available"], false);
  EXPECT_EQ(assistants[1]["reason"], "no_provider");
  // The reason is the same as with no record at all, but the record exists, so the answer still
  // names it and its credential.
  EXPECT_EQ(assistants[1]["providerId"], "signin-anthropic");
  EXPECT_EQ(assistants[1]["credential"], "Claude Pro/Max sign-in");
  EXPECT_EQ(assistants[1]["auth"], "signin");
}

}  // namespace
}  // namespace orvanta
