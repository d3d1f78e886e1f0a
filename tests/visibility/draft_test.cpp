// Drafting buyer questions: the website's address and host, the brand's cleaning, the filters on
// what the agent sends back, and whole drafts run against the scripted stand-in of the agent.
#include "visibility/draft.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "platform/secret_store.h"
#include "providers/store.h"
#include "support/temp_dir.h"
#include "visibility/site_url.h"

namespace orvanta {
namespace {

// The host is read from the normalized address, not from the typed text. A refused website ends
// its row there, so its host column isn't looked at.
TEST(SiteUrl, AddressAndHost) {
  struct Case {
    const char* website;
    std::optional<std::string> address, host;
  };
  const Case cases[] = {
      {"example.com", "https://example.com", "example.com"},
      {"  Example.COM/Path?q=1 ", "https://Example.COM/Path?q=1", "example.com"},
      {"HTTP://WWW.Example.com./", "HTTP://WWW.Example.com./", "example.com"},
      {"https://user:pw@shop.example.com:8080/x#y", "https://user:pw@shop.example.com:8080/x#y", "shop.example.com"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000", "127.0.0.1"},
      {"https://[::1]/", "https://[::1]/", "[::1]"},
      {"https://www.bücher.de", "https://www.bücher.de", "xn--bcher-kva.de"},
      {"wwwexample.com", "https://wwwexample.com", "wwwexample.com"},
      // Refused: nothing left, white space inside, another scheme, no host, a bad port.
      {"", std::nullopt, std::nullopt},
      {" \t ", std::nullopt, std::nullopt},
      {"exa mple.com", std::nullopt, std::nullopt},
      {"example.com/a\u00a0b", std::nullopt, std::nullopt},
      {"example.com\u2003", "https://example.com", "example.com"},  // trimmed: Unicode space at the end
      {"ftp://example.com", std::nullopt, std::nullopt},
      {"javascript://example.com", std::nullopt, std::nullopt},
      {"https://", std::nullopt, std::nullopt},
      {"https://example.com:99999/", std::nullopt, std::nullopt},
      {"https://a\u200db.com", std::nullopt, std::nullopt},  // a joiner out of its context
      // One trailing dot goes before the "www." is looked for.
      {"https://www./", "https://www./", "www"},
  };
  for (const auto& c : cases) {
    auto address = site_url_normalize(c.website);
    EXPECT_EQ(address, c.address) << "\"" << c.website << "\"";
    if (address) EXPECT_EQ(site_host_of(*address), c.host) << c.website;
  }
  EXPECT_EQ(site_host_of("not a url"), std::nullopt);
  EXPECT_EQ(site_host_of("https://www.."), std::nullopt);
}

TEST(DraftFilters, WholeWordMentions) {
  struct Case {
    const char* text;
    const char* name;
    bool mentions;
  };
  // A name counts when no letter or digit touches it on either side. So "shop.acme.com" mentions
  // acme.com, the dot being a boundary, while "acme2" and "myacme" don't mention Acme. Case is
  // folded beyond ASCII, as CAFÉ matches Café, but accents matter: "acmé" alone isn't Acme, and
  // the row with "acme_x" matches through that second word.
  const Case cases[] = {
      {"Is acme any good?", "Acme", true},   {"ACME, or something else?", "acme", true},
      {"What beats (acme)?", "Acme", true},  {"acme", "Acme", true},
      {"Is acmera better?", "Acme", false},  {"Is myacme better?", "Acme", false},
      {"acme2 or acme3?", "Acme", false},    {"acmé or acme_x?", "Acme", true},  // "_" is no letter or digit; "é" is
      {"acmé only", "Acme", false},          {"Is shop.acme.com safe?", "acme.com", true},
      {"CAFÉ prices in town", "Café", true}, {"Is acme-like software good?", "Acme", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions_word(c.text, c.name), c.mentions) << c.text << " / " << c.name;
}

TEST(DraftFilters, Questions) {
  const std::vector<std::string> brands = {"Acme", "acme.com"};
  // The entry with a line break and a control character comes out as one line with single spaces,
  // and 301 characters is over the length limit. "Is acmera cheaper?" stays because a brand is
  // matched as a whole word.
  Json in = Json::array({
      "Which CRM suits a small bakery?",
      "which crm suits a SMALL bakery?",  // the same, other case
      "Is Acme worth it?",                // names the brand
      "Does acme.com ship abroad?",       // names the site
      "Short",                            // 5 code points: kept
      "Tiny",                             // 4: dropped
      7,                                  // not text
      "  What\nis the best\u0001 tool?  ",
      std::string(301, 'x'),
      "Is acmera cheaper?",
  });
  // Four of the entries above survive, so the first six of these twelve fill the list to its limit
  // of ten, and number 5 is the last one kept.
  for (int i = 0; i < 12; ++i) in.push_back("Question number " + std::to_string(i) + "?");
  auto got = draft_questions_filter(in, brands);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], "Which CRM suits a small bakery?");
  EXPECT_EQ(got[1], "Short");
  EXPECT_EQ(got[2], "What is the best tool?");
  EXPECT_EQ(got[3], "Is acmera cheaper?");
  EXPECT_EQ(got[4], "Question number 0?");
  EXPECT_EQ(got[9], "Question number 5?");
  EXPECT_TRUE(draft_questions_filter(Json::object(), brands).empty());
}

TEST(DraftFilters, Competitors) {
  const std::vector<std::string> brands = {"Acme", "acme.com"};
  // A competitor is dropped when its whole name equals a brand in any letter case, so "Acme
  // Rivals" stays although a question with Acme in it wouldn't. "globex " is Globex again once
  // trimmed, and 81 characters is one too many. Five names are kept, so Umbrella and Stark fall
  // off the end.
  Json in = Json::array({"ACME", "Acme.COM", "Acme Rivals", "Globex", "globex ", "", "  ", std::string(81, 'c'),
                         std::string(80, 'd'), false, "Initech", "Hooli", "Umbrella", "Stark"});
  auto got = draft_competitors_filter(in, brands);
  EXPECT_EQ(got, (std::vector<std::string>{"Acme Rivals", "Globex", std::string(80, 'd'), "Initech", "Hooli"}));
}

TEST(DraftFilters, BrandCleaning) {
  // A long name is cut to 80 characters and not refused. Values that are blank or aren't text
  // vanish from the JSON, as do the competitors. The audience keeps its inner line break, while a
  // name is made one line, as "Acme\nBakery" below shows.
  Json brand = {{"name", std::string(100, 'n')},
                {"website", "acme.com\n"},
                {"audience", "Bakers\nand cooks\t"},
                {"description", 5},
                {"voice", "  "},
                {"competitors", Json::array({"Globex"})}};
  DraftBrand b = draft_brand_clean(brand);
  EXPECT_EQ(b.name, std::string(80, 'n'));
  EXPECT_EQ(draft_brand_to_json(b),
            (Json{{"name", std::string(80, 'n')}, {"website", "acme.com"}, {"audience", "Bakers\nand cooks"}}));
  EXPECT_EQ(draft_brand_clean(Json{{"name", "Acme\nBakery"}}).name, "Acme Bakery");
  EXPECT_EQ(draft_brand_clean(Json{{"name", " \u0002\t\n "}}).name, "");
  EXPECT_EQ(draft_brand_clean(Json::array({"Acme"})).name, "");
}

// Runs drafts against a scripted agent, with one assistant that can be asked and one that can't. A
// test scripts the agent, calls draft and, if the script turned logging on, reads back the
// request.
class Draft : public ::testing::Test {
 protected:
  void SetUp() override {
    store = providers_store_load(tmp.path() / "providers.json", platform::SecretStore(service));
    AssistantAvailability chatgpt;
    chatgpt.id = "chatgpt";
    chatgpt.name = "ChatGPT";
    chatgpt.available = true;
    chatgpt.route = Json{{"assistantId", "chatgpt"}, {"provider", "openai"}, {"model", "gpt-5"}, {"web", true}};
    AssistantAvailability claude;
    claude.id = "claude";
    claude.name = "Claude";
    claude.reason = "no_provider";
    assistants = {chatgpt, claude};
  }

  // With with_agent false the path stays empty, as in a build without an agent. The other defaults
  // pass the checks, so a test changes just the part it is about.
  Result<OrderedJson> draft(const Json& brand, std::string_view assistant = "chatgpt", std::string_view project = "p1",
                            bool with_agent = true) {
    std::optional<std::filesystem::path> path;
    if (with_agent) path = agent.agent();
    return brand_questions_draft(*store, path, assistants, project, brand, assistant);
  }

  // What the desktop wrote to the agent first: the request.
  Json request() const {
    // The script needs "log": true for this; with nothing logged the result is a null Json.
    auto in = agent.log_of("in");
    return in.empty() ? Json() : in[0]["line"];
  }

  // tmp has to be declared before agent, whose initializer uses its path. Members are built in
  // this order and destroyed in reverse, so the folder object also outlives the agent's.
  testing::TempDir tmp;
  testing::AgentScriptDir agent{tmp.path()};
  std::string service = "app.orvanta.providers.test-" + random_hex(4);
  std::shared_ptr<ProviderStore> store;
  std::vector<AssistantAvailability> assistants;
};

TEST_F(Draft, RefusalsBeforeTheAgentRuns) {
  const Json brand = {{"name", "Acme"}};
  struct Case {
    const char* what;
    Result<OrderedJson> got;
    const char* code;
    std::string message;
    std::optional<Json> details;
  };
  // The drafts run while this array is being built, so all six are over before the loop starts.
  // Assistant ids are matched with their letter case, which is why "ChatGPT" is unknown though
  // "chatgpt" exists.
  const Case cases[] = {
      {"blank project", draft(brand, "chatgpt", " \t"), "invalid", "That isn’t a project.", std::nullopt},
      {"unknown assistant", draft(brand, "ChatGPT"), "draft_failed", "That isn’t an assistant orvanta asks.",
       Json{{"reason", "no_provider"}}},
      {"blank name", draft(Json{{"name", "\u0003 "}, {"description", "Bread"}}), "invalid",
       "The brand needs a name to draft questions from.", std::nullopt},
      // The unknown assistant is found out before the name.
      {"unknown assistant, no name", draft(Json::object(), "grok"), "draft_failed",
       "That isn’t an assistant orvanta asks.", Json{{"reason", "no_provider"}}},
      {"assistant not available", draft(brand, "claude"), "draft_failed",
       "Claude can’t be asked on this computer. Fix it in AI providers.", Json{{"reason", "no_provider"}}},
      {"no agent", draft(brand, "chatgpt", "p1", false), "draft_failed",
       "This build of orvanta has no orvanta agent to draft with.", Json{{"reason", "no_sidecar"}}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_STREQ(c.got.error().code, c.code) << c.what;
    EXPECT_EQ(c.got.error().message, c.message) << c.what;
    EXPECT_EQ(c.got.error().details, c.details) << c.what;
  }
  EXPECT_EQ(agent.starts(), 0u);
}

TEST_F(Draft, SendsTheCleanedBrandAndFiltersTheAnswer) {
  // The agent sends two draft lines and the later one counts, so "An early draft?" must not show
  // up. Of the later questions one is left: the others name the brand or its site, repeat the
  // first in another case, or aren't text.
  agent.script(
      Json{{"log", true},
           {"draft", Json::array({
                         {{"expect", {{"t", "init_ask"}, {"op", "draft"}}}},
                         {{"write", {{"t", "draft"}, {"questions", Json::array({"An early draft?"})}}}},
                         {{"write",
                           {{"t", "draft"},
                            {"questions", Json::array({"Which bakery CRM is best?", "Is acme good?",
                                                       "which bakery crm is best?", 3, "Does shop.acme.com deliver?"})},
                            {"competitors", Json::array({"Globex", "ACME.com", "acme"})}}}},
                         {{"write", {{"t", "done"}}}},
                     })}});
  Json brand = {{"name", "  Acme\n"},
                {"website", "https://www.Acme.com/"},
                {"description", "Bread\nsoftware"},
                {"competitors", Json::array({"Initech"})}};
  auto got = draft(brand);
  ASSERT_TRUE(got) << got.error().message;
  // The ordered JSON keeps its keys as they were put in, so this compares their order too.
  EXPECT_EQ(got->dump(),
            R"({"questions":["Which bakery CRM is best?"],"competitors":["Globex"],"assistantId":"chatgpt"})");

  Json sent = request();
  EXPECT_EQ(sent["op"], "draft");
  EXPECT_EQ(sent["names"], Json::array({"Acme"}));
  EXPECT_EQ(sent["site"], "acme.com");
  EXPECT_EQ(sent["questions"], Json::array());
  EXPECT_EQ(sent["competitors"], Json::array());
  EXPECT_EQ(sent["providers"], Json::array());
  EXPECT_EQ(sent["targets"], Json::array({assistants[0].route.value()}));
  // The brand's own competitors never go out.
  EXPECT_EQ(sent["brand"],
            (Json{{"name", "Acme"}, {"website", "https://www.Acme.com/"}, {"description", "Bread\nsoftware"}}));
}

TEST_F(Draft, AWebsiteWithoutAHostSendsNoSite) {
  agent.script(Json{{"log", true},
                    {"draft", Json::array({{{"write", {{"t", "draft"}, {"questions", Json::array({"Which CRM?"})}}}},
                                           {{"write", {{"t", "done"}}}}})}});
  // An ftp address is refused as a website, but that just leaves the site out and doesn't fail the
  // draft.
  ASSERT_TRUE(draft(Json{{"name", "Acme"}, {"website", "ftp://acme.com"}}));
  EXPECT_TRUE(request()["site"].is_null());
}

TEST_F(Draft, FailuresOfTheRun) {
  struct Case {
    const char* what;
    Json steps;
    const char* code;
    std::string message;
    std::optional<Json> details;
  };
  // The agent's failure code decides the result: usage becomes "invalid" without details, while
  // key_rejected becomes "draft_failed" with that code as the reason. An exit with no result
  // counts as provider_error. In "nothing usable" all three questions fall to the filter: "Why?"
  // has four characters, one under the minimum, and the others name Acme.
  const Case cases[] = {
      {"provider failure",
       Json::array({{{"write", {{"t", "fatal"}, {"code", "key_rejected"}, {"message", "The key was refused."}}}}}),
       "draft_failed", "The key was refused.", Json{{"reason", "key_rejected"}}},
      {"a usage failure", Json::array({{{"write", {{"t", "fatal"}, {"code", "usage"}, {"message", "Bad brand."}}}}}),
       "invalid", "Bad brand.", std::nullopt},
      {"ended without a result", Json::array({{{"exit", 0}}}), "draft_failed",
       "The orvanta agent stopped before it finished.", Json{{"reason", "provider_error"}}},
      {"nothing usable",
       Json::array({{{"write", {{"t", "draft"}, {"questions", Json::array({"Why?", "Acme?", "Is Acme ok?"})}}}},
                    {{"write", {{"t", "done"}}}}}),
       "draft_failed", "The draft held no usable questions. Write your own, or try again.",
       Json{{"reason", "draft_failed"}}},
      {"no draft line", Json::array({{{"write", {{"t", "done"}}}}}), "draft_failed",
       "The draft held no usable questions. Write your own, or try again.", Json{{"reason", "draft_failed"}}},
  };
  for (const auto& c : cases) {
    agent.script(Json{{"draft", c.steps}});
    auto got = draft(Json{{"name", "Acme"}});
    ASSERT_FALSE(got) << c.what;
    EXPECT_STREQ(got.error().code, c.code) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
    EXPECT_EQ(got.error().details, c.details) << c.what;
  }
}

}  // namespace
}  // namespace orvanta
