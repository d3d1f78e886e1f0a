// The compiled-in provider table: every provider the desktop maps to the agent is there with
// usable models, and only a test can move a provider's base URL.
#include "known_providers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace orvanta::agent {
namespace {

// The agent provider ids the desktop maps catalog providers to.
const char* const kAgentIds[] = {"openai",   "anthropic",         "google",     "openrouter", "deepseek",
                                 "zai",      "moonshotai",        "minimax",    "xai",        "opencode-go",
                                 "opencode", "mistral",           "groq",       "together",   "fireworks",
                                 "cerebras", "vercel-ai-gateway", "huggingface"};
// The plan sign-ins the desktop lists.
const char* const kPlanIds[] = {"openai",     "anthropic", "openai-codex", "github-copilot",
                                "openrouter", "xai",       "kimi-coding"};

// Puts one environment variable into a known state for a scope and restores the earlier state on
// exit. The environment belongs to the whole process, so without the restore a value set here
// would leak into later tests.
class EnvGuard {
 public:
  // A null value means the variable must be absent, which differs from setting it to an empty
  // string.
  EnvGuard(const char* name, const char* value) : name(name) {
    // The old text is copied before the change because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) saved = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    // An empty optional means the variable did not exist, so it is removed again; a variable that
    // was set but empty comes back as empty.
    if (saved)
      ::setenv(name, saved->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name;
  std::optional<std::string> saved;
};

TEST(KnownProviders, EveryAgentAndPlanIdIsThere) {
  for (const char* id : kAgentIds) EXPECT_NE(known_provider_find(id), nullptr) << id;
  for (const char* id : kPlanIds) EXPECT_NE(known_provider_find(id), nullptr) << id;
  EXPECT_EQ(known_provider_find("kimi"), nullptr);  // the desktop's catalog id, not the agent's
  // Ids match with case respected, so a differently cased spelling finds nothing.
  EXPECT_EQ(known_provider_find("OpenAI"), nullptr);
  EXPECT_EQ(known_provider_find(""), nullptr);
  std::set<std::string> ids;
  // insert() reports false in second when the id was already in the set, which exposes a duplicate
  // row.
  for (auto& p : known_providers()) EXPECT_TRUE(ids.insert(p.id).second) << "twice: " << p.id;
}

TEST(KnownProviders, ModelsAreUsable) {
  for (auto& p : known_providers()) {
    SCOPED_TRACE(p.id);
    EXPECT_FALSE(p.name.empty());
    EXPECT_TRUE(p.base_url.starts_with("https://")) << p.base_url;
    EXPECT_FALSE(p.base_url.ends_with("/"));
    ASSERT_FALSE(p.models.empty());
    // Declared inside the provider loop, so model ids must be unique within a provider but may
    // repeat across providers.
    std::set<std::string> ids;
    for (auto& m : p.models) {
      SCOPED_TRACE(m.id);
      EXPECT_TRUE(ids.insert(m.id).second);
      EXPECT_FALSE(m.name.empty());
      EXPECT_GT(m.max_tokens, 0u);
      // The output limit may exceed the context window, but must stay near or below twice its
      // size: with max_tokens 8192 the window has to be above 4096.
      EXPECT_GT(m.context_window, m.max_tokens / 2);
      // Fatal, because the next check reads the first element.
      ASSERT_FALSE(m.input.empty());
      EXPECT_EQ(m.input[0], "text");
      for (auto& kind : m.input) EXPECT_TRUE(kind == "text" || kind == "image") << kind;
      // Levels are offered only for models that think.
      if (!m.reasoning) {
        EXPECT_TRUE(m.thinking_levels.empty());
      }
    }
  }
}

TEST(KnownProviders, ApiStylesAndPreferredDefaults) {
  // These lookups are dereferenced unchecked, so a missing id would crash here; each one is also
  // in kAgentIds, where the first test reports it by name.
  EXPECT_EQ(known_provider_find("openai")->api, ApiKind::OpenAIResponses);
  EXPECT_EQ(known_provider_find("anthropic")->api, ApiKind::AnthropicMessages);
  EXPECT_EQ(known_provider_find("google")->api, ApiKind::GoogleGenerative);
  EXPECT_EQ(known_provider_find("openrouter")->api, ApiKind::OpenAICompletions);
  EXPECT_EQ(known_provider_find("moonshotai")->api, ApiKind::OpenAICompletions);
  // The desktop picks defaults by words in the ids: each of these finds one.
  auto has = [](const char* provider, const char* word) {
    // A substring match is enough, so "gpt-5" would also be found in a longer id such as
    // "gpt-5-mini".
    for (auto& m : known_provider_find(provider)->models)
      if (m.id.find(word) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("openai", "gpt-5"));
  EXPECT_TRUE(has("anthropic", "sonnet"));
  EXPECT_TRUE(has("google", "gemini-2.5-pro"));
}

TEST(KnownProviders, ApiKindFromText) {
  EXPECT_EQ(api_kind_from_text("openai-completions"), ApiKind::OpenAICompletions);
  EXPECT_EQ(api_kind_from_text("openai-responses"), ApiKind::OpenAIResponses);
  EXPECT_EQ(api_kind_from_text("anthropic-messages"), ApiKind::AnthropicMessages);
  EXPECT_EQ(api_kind_from_text("google-generative-ai"), ApiKind::GoogleGenerative);
  // The text must match whole and in the same case: a bare prefix, different capitals or one
  // trailing space gives nullopt.
  for (const char* bad : {"", "openai", "OpenAI-Completions", "anthropic-messages ", "gemini"})
    EXPECT_EQ(api_kind_from_text(bad), std::nullopt) << bad;
}

TEST(KnownProviders, OnlyTheTestVariableMovesABaseUrl) {
  const KnownProvider& openai = *known_provider_find("openai");
  const KnownProvider& google = *known_provider_find("google");
  {
    // Unset explicitly, so a value inherited from the shell running the tests can't affect the
    // built-in URL.
    EnvGuard env("ORVANTA_AGENT_TEST_ENDPOINTS", nullptr);
    EXPECT_EQ(known_provider_base_url(openai), "https://api.openai.com/v1");
  }
  {
    // The override ends in a slash and the result does not, so trailing slashes are trimmed.
    // Google has no entry in the override and keeps its own URL.
    EnvGuard env("ORVANTA_AGENT_TEST_ENDPOINTS", R"({"openai":"http://127.0.0.1:5555/chat/a/v1/"})");
    EXPECT_EQ(known_provider_base_url(openai), "http://127.0.0.1:5555/chat/a/v1");
    EXPECT_EQ(known_provider_base_url(google), google.base_url);
  }
  // Anything that doesn't read as the table leaves every URL as it is.
  for (const char* bad : {"not json", R"(["openai"])", R"({"openai":5})", R"({"openai":""})",
                          R"({"openai":"http://a","openai":"http://b"})"}) {
    // Each bad value gets its own guard, undone before the next one is set. In the last case the
    // key appears twice, and neither URL is taken.
    EnvGuard env("ORVANTA_AGENT_TEST_ENDPOINTS", bad);
    EXPECT_EQ(known_provider_base_url(openai), openai.base_url) << bad;
  }
}

TEST(KnownProviders, CatalogLineListsTheTable) {
  Json line = catalog_line();
  EXPECT_EQ(line["t"], "catalog");
  // Sizes must agree before the loop indexes both lists by the same i, which also pins the line to
  // the table's order.
  ASSERT_EQ(line["providers"].size(), known_providers().size());
  for (std::size_t i = 0; i < known_providers().size(); ++i) {
    auto& p = line["providers"][i];
    auto& k = known_providers()[i];
    EXPECT_EQ(p["id"], k.id);
    EXPECT_EQ(p["signIn"], plan_sign_in_available(k.id));
    ASSERT_EQ(p["models"].size(), k.models.size());
    // Reading the first model relies on no provider having an empty list, which ModelsAreUsable
    // checks.
    EXPECT_EQ(p["models"][0]["contextWindow"], k.models[0].context_window);
  }
}

}  // namespace
}  // namespace orvanta::agent
