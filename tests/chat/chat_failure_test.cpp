// Failed model calls of the orvanta agent as the page sees them: the failure object's kind,
// sentence, provider and status, and the provider's name as the person knows it.
#include "chat/failure.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "providers/store.h"
#include "support/provider_store.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

Json errored(std::string provider, Json error, std::string stop = "error") {
  Json m = Json::object();
  m["stopReason"] = stop;
  m["provider"] = provider;
  m["errorMessage"] = std::move(error);
  Json e = Json::object();
  e["id"] = "e1";
  e["model"] = Json::array({m, Json::object()});
  return e;
}

Record record(std::string id, std::string kind, std::string name) {
  Record r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.name = std::move(name);
  r.status = "ok";
  return r;
}

class ChatFailure : public ::testing::Test {
 protected:
  ProviderStore& store_with(std::vector<Record> records, std::map<std::string, Role> roles = {}) {
    store = testing::provider_store_with(tmp.path(), "app.orvanta.providers.failure-test", std::move(records),
                                         std::move(roles));
    return *store;
  }
  testing::TempDir tmp;
  std::unique_ptr<ProviderStore> store;
};

TEST_F(ChatFailure, ErrorTextsAreClassified) {
  struct Case {
    const char* what;
    Json error;
    const char* kind;
    std::optional<int> status;
    std::string message;
  };
  const Case cases[] = {
      {"429 with a colon and a sentence", "429: Slow down please", "limit_reached", 429,
       "OpenAI’s limit for this key is used up (429)."},
      {"429 with a JSON body", "429 {\"error\":{\"message\":\"quota gone\"}}", "limit_reached", 429,
       "OpenAI’s limit for this key is used up (429): quota gone"},
      {"several colons and spaces", "402:: :  out of credit ", "limit_reached", 402,
       "OpenAI’s limit for this key is used up (402)."},
      {"401", "401 Unauthorized", "key_rejected", 401,
       "OpenAI rejected the key (401). Check it was copied whole and hasn’t been revoked."},
      {"500", "500", "provider_error", 500, "OpenAI answered 500."},
      {"four digits are no status", "4290 things went wrong", "provider_error", std::nullopt,
       "OpenAI: 4290 things went wrong"},
      {"four digits with a network word", "5000 ms: request timed out", "unreachable", std::nullopt,
       "Couldn’t reach OpenAI. Check your connection and retry."},
      {"two digits", "42: nope", "provider_error", std::nullopt, "OpenAI: 42: nope"},
      {"capital ECONNREFUSED", "connect ECONNREFUSED 127.0.0.1:1", "unreachable", std::nullopt,
       "Couldn’t reach OpenAI. Check your connection and retry."},
      {"fetch failed", "TypeError: Fetch Failed", "unreachable", std::nullopt,
       "Couldn’t reach OpenAI. Check your connection and retry."},
      {"socket hang up", "socket hang up", "unreachable", std::nullopt,
       "Couldn’t reach OpenAI. Check your connection and retry."},
      {"plain text, trimmed, one line", "  model overloaded\nretry later \n", "provider_error", std::nullopt,
       "OpenAI: model overloaded retry later"},
      {"missing text", nullptr, "provider_error", std::nullopt, "OpenAI: "},
      {"not a text", 42, "provider_error", std::nullopt, "OpenAI: "},
  };
  for (const auto& c : cases) {
    Json e = errored("openai", c.error);
    chat_failure_classify(e, nullptr);
    ASSERT_TRUE(e.contains("failure")) << c.what;
    const Json& f = e["failure"];
    EXPECT_EQ(f["kind"], c.kind) << c.what;
    EXPECT_EQ(f["message"], c.message) << c.what;
    EXPECT_EQ(f["provider"], "openai") << c.what;
    if (c.status)
      EXPECT_EQ(f["status"], *c.status) << c.what;
    else
      EXPECT_FALSE(f.contains("status")) << c.what;
  }
}

TEST_F(ChatFailure, LongTextsAreCutToOneLineOf300Characters) {
  std::string text;
  while (text.size() < 500) text += "line x\n";
  text.resize(500);
  Json e = errored("openai", text);
  chat_failure_classify(e, nullptr);
  std::string message = e["failure"]["message"];
  ASSERT_TRUE(message.starts_with("OpenAI: "));
  std::string rest = message.substr(8);
  EXPECT_EQ(rest.find('\n'), std::string::npos);
  EXPECT_EQ(char_count(rest), 300u);
}

TEST_F(ChatFailure, EntriesThatDidntFailAreLeftAsTheyAre) {
  Json stopped = errored("openai", "429: x", "stop");
  stopped["failure"] = "kept";
  Json length = errored("openai", "429: x", "length");
  const Json others[] = {stopped,
                         length,
                         Json::object(),
                         Json::array(),
                         Json("text"),
                         Json{{"model", Json::array()}},
                         Json{{"model", "no array"}},
                         Json{{"model", Json::array({Json::object()})}},
                         Json{{"model", Json::array({Json{{"stopReason", 1}}})}}};
  for (Json e : others) {
    Json before = e;
    chat_failure_classify(e, nullptr);
    EXPECT_EQ(e, before) << before.dump();
  }
  // A failure of an earlier classification is replaced.
  Json again = errored("openai", "401");
  again["failure"] = "old";
  chat_failure_classify(again, nullptr);
  EXPECT_EQ(again["failure"]["kind"], "key_rejected");
}

TEST_F(ChatFailure, TheProviderIsNamedAsThePersonKnowsIt) {
  auto& store = store_with({record("mine", "custom", "My endpoint"), record("o1", "openai", "Work OpenAI"),
                            record("o2", "openai", "Home OpenAI"), record("cl", "anthropic", "Claude plan")},
                           {{"agent", Role{"o2", std::nullopt, std::nullopt}}});
  {
    std::lock_guard lock(store.config_mu);
    store.cfg.providers[3].auth = "signin";
  }
  struct Case {
    const char* provider;
    const ProviderStore* store;
    const char* name;
  };
  const Case cases[] = {
      {"ov-mine", &store, "My endpoint"},
      // Both OpenAI records match: the one with the agent role names the failure.
      {"openai", &store, "Home OpenAI"},
      {"anthropic", &store, "Claude plan"},
      // No record: the catalog's name, then the agent's own id.
      {"xai", &store, "xAI"},
      {"openai", nullptr, "OpenAI"},
      {"ov-gone", &store, "ov-gone"},
      {"", &store, ""},
  };
  for (const auto& c : cases) {
    Json e = errored(c.provider, "boom");
    chat_failure_classify(e, c.store);
    EXPECT_EQ(e["failure"]["message"], std::string(c.name) + ": boom") << c.provider;
    EXPECT_EQ(e["failure"]["provider"], c.provider);
  }
  // Without the role, the first matching record.
  auto& plain = store_with({record("o1", "openai", "Work OpenAI"), record("o2", "openai", "Home OpenAI")});
  Json e = errored("openai", "boom");
  chat_failure_classify(e, &plain);
  EXPECT_EQ(e["failure"]["message"], "Work OpenAI: boom");
}

TEST_F(ChatFailure, ProviderNamesMatchRecords) {
  Record kimi = record("k", "kimi", "Kimi");
  Record custom = record("c1", "custom", "C");
  Record signin = record("s", "anthropic", "Plan");
  signin.auth = "signin";
  Record keyed_anthropic = record("a", "anthropic", "Key");
  EXPECT_TRUE(provider_name_matches("moonshotai", kimi));
  EXPECT_FALSE(provider_name_matches("kimi", kimi));
  EXPECT_TRUE(provider_name_matches("ov-c1", custom));
  EXPECT_FALSE(provider_name_matches("ov-c", custom));
  EXPECT_FALSE(provider_name_matches("ov-c1x", custom));
  EXPECT_FALSE(provider_name_matches("c1", custom));
  EXPECT_TRUE(provider_name_matches("ov-k", kimi));
  EXPECT_TRUE(provider_name_matches("anthropic", signin));
  EXPECT_TRUE(provider_name_matches("anthropic", keyed_anthropic));  // the agent's own id of the kind
  Record codex = record("cx", "openai-codex", "Codex plan");
  EXPECT_FALSE(provider_name_matches("openai-codex", codex));
  codex.auth = "signin";
  EXPECT_TRUE(provider_name_matches("openai-codex", codex));
}

TEST_F(ChatFailure, LeadingDigits) {
  const std::pair<std::string_view, std::string> cases[] = {{"429: x", "429"},  {"", ""},     {"x1", ""},
                                                            {"12345", "12345"}, {"1 2", "1"}, {"٣3", ""}};
  for (const auto& [text, digits] : cases) {
    std::string out = "p";
    take_leading_digits(text, out);
    EXPECT_EQ(out, "p" + digits) << text;
  }
}

TEST_F(ChatFailure, CredentialTextsAreRedacted) {
  Json e = errored("openai", "bad request for key sk-secret-1234 at host");
  chat_failure_classify(e, nullptr, {"sk-secret-1234"});
  EXPECT_EQ(e["failure"]["message"], "OpenAI: bad request for key [redacted] at host");
  EXPECT_EQ(e["model"][0]["errorMessage"], "bad request for key [redacted] at host");
  Json limited = errored("openai", "429 {\"error\":{\"message\":\"key sk-secret-1234 is out\"}}");
  chat_failure_classify(limited, nullptr, {"sk-secret-1234"});
  EXPECT_EQ(limited["failure"]["message"].get<std::string>().find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace orvanta
