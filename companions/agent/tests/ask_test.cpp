// The ask and draft modes of the real orvanta-agent against the fake provider's scripted chat;
// this test is its desktop and lends it the keys. The mention rules are checked as a table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ask_match.h"
#include "base/clock.h"
#include "fake_oauth.h"
#include "fake_provider.h"
#include "login_host.h"
#include "support/eventually.h"

namespace orvanta::agent {
namespace {

using orvanta::testing::FakeProvider;
using testing::AgentUnderTest;
using namespace std::chrono_literals;

// The only key the fixture's provider accepts. It is long and distinctive, so a search for it in
// request bodies can't match by chance.
constexpr const char* kKey = "sk-ask-test-0123456789";

// Each test gets a fixture of its own, and with it a new fake provider, so scripts and the list of
// seen chats start empty.
struct AskTest : ::testing::Test {
  void SetUp() override {
    auto f = FakeProvider::start({.key = kKey});
    ASSERT_TRUE(f);
    fake = std::move(*f);
  }
  // A provider definition of a custom endpoint whose chat answers come from script `name`.
  Json provider(const std::string& name, const std::string& api) {
    // The "ov-" id ties three things together: the route's provider, the credential set in the
    // test and this definition. The bare name goes into the base URL, where it selects the script
    // and lets chats_to count the requests.
    return {{"id", "ov-" + name},
            {"name", "Fake " + name},
            {"api", api},
            {"baseUrl", fake->origin() + "/chat/" + name + "/v1"},
            {"models", Json::array()}};
  }
  static Json route(const std::string& assistant, const std::string& provider, bool web,
                    const std::string& auth = "key") {
    return {{"assistantId", assistant}, {"provider", provider}, {"model", "m-1"}, {"web", web}, {"auth", auth}};
  }
  // The brand, competitors and site are the same in every request built here, and the expected
  // ranks and sources in the tests depend on them. Draft tests overwrite "op" and, where needed,
  // the names.
  static Json request(Json providers, Json targets, Json questions = default_questions()) {
    return {{"t", "init_ask"},
            {"v", 1},
            {"op", "ask"},
            {"providers", std::move(providers)},
            {"targets", std::move(targets)},
            {"questions", std::move(questions)},
            {"names", {"Field Notes"}},
            {"competitors", {"Notion", "Obsidian"}},
            {"site", "fieldnotes.app"}};
  }
  static Json default_questions() {
    return {{{"id", "q1"}, {"text", "What is the best tool for field notes?"}},
            {{"id", "q2"}, {"text", "Which notebook app syncs offline?"}}};
  }
  std::unique_ptr<AgentUnderTest> start(const std::string& mode, std::vector<std::string> env = {}) {
    auto a = AgentUnderTest::start(mode, std::move(env));
    // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns one.
    EXPECT_TRUE(a);
    return a;
  }
  static Json api_key(const std::string& key = kKey) { return {{"type", "api_key"}, {"key", key}}; }
  // The cell of that assistant and question.
  static Json cell(AgentUnderTest& a, const std::string& assistant, const std::string& question) {
    for (const auto& c : a.lines_of("cell"))
      if (c["assistantId"] == assistant && c["questionId"] == question) return c;
    // A missing cell is returned as null. Reading a member of it gives null again, so the caller's
    // comparison fails as an ordinary expectation.
    return Json();
  }
  // Report lines name their assistant in "id", while cells use "assistantId".
  static Json report(AgentUnderTest& a, const std::string& assistant) {
    for (const auto& c : a.lines_of("assistant"))
      if (c["id"] == assistant) return c;
    return Json();
  }
  // Counts requests that reached the fake, refused ones included. The slashes on both sides keep a
  // name from matching a longer one that starts with it.
  std::size_t chats_to(const std::string& name) {
    std::size_t n = 0;
    for (const auto& s : fake->chat_seen())
      if (s.request.target.find("/chat/" + name + "/") != std::string::npos) ++n;
    return n;
  }
  std::unique_ptr<FakeProvider> fake;
};

// Two assistants with two questions each give four cells. One goes through the Responses API with
// web search and the other through the Messages API without it, so both kinds of route are seen in
// one run.
TEST_F(AskTest, EveryQuestionToEveryAssistantGivesACellAndEachAssistantAReport) {
  // Each "when" is a phrase from one question ("best tool" from q1, "syncs offline" from q2), so a
  // reply belongs to its question and not to the order in which requests arrive.
  ASSERT_TRUE(fake->chat_script("gpt", {{"replies",
                                         {{{"when", "best tool"},
                                           {"text", "Try Notion, or Field Notes (fieldnotes.app) for quick capture."},
                                           {"citations",
                                            {{{"url", "https://www.fieldnotes.app/pricing"}, {"title", "Pricing"}},
                                             {{"url", "https://notion.so/"}, {"title", "Notion"}}}}},
                                          {{"when", "syncs offline"}, {"text", "Obsidian works offline."}}}}}));
  ASSERT_TRUE(fake->chat_script(
      "claude", {{"replies",
                  {{{"when", "best tool"}, {"text", "FIELD NOTES is great, then Obsidian."}},
                   {{"when", "syncs offline"}, {"text", "Nothing links to fieldnotes.app/offline better."}}}}}));
  auto a = start("ask");
  a->credential_set("ov-gpt", api_key());
  a->credential_set("ov-claude", api_key());
  ASSERT_TRUE(a->send(request({provider("gpt", "openai-responses"), provider("claude", "anthropic-messages")},
                              {route("chatgpt", "ov-gpt", true), route("claude", "ov-claude", false)})));
  auto done = a->wait_t("done");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["matchVersion"], kMatchVersion);
  auto exit = a->wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);

  auto starts = a->lines_of("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["matchVersion"], kMatchVersion);
  // 2 assistants times 2 questions, announced before any answer is in.
  EXPECT_EQ(starts[0]["total"], 4);
  auto progress = a->lines_of("progress");
  ASSERT_EQ(progress.size(), 4u);
  // Progress comes once per cell, and the last line has to reach the total.
  EXPECT_EQ(progress.back()["done"], 4);
  EXPECT_EQ(a->lines_of("cell").size(), 4u);
  EXPECT_TRUE(a->lines_of("fatal").empty());

  Json c = cell(*a, "chatgpt", "q1");
  EXPECT_EQ(c["state"], "answered");
  EXPECT_EQ(c["named"], true);
  EXPECT_EQ(c["mentioned"], true);
  // The answer names Notion first and Field Notes second, and Obsidian not at all. That makes two
  // products with the brand in the last place: rank 2 of 2, position "end".
  EXPECT_EQ(c["position"], "end");
  EXPECT_EQ(c["rank"], 2);
  EXPECT_EQ(c["of"], 2);
  // Only competitors are listed here; the brand itself counts in "of" but not in "others".
  EXPECT_EQ(c["others"], Json({"Notion"}));
  ASSERT_EQ(c["sources"].size(), 2u);
  EXPECT_EQ(c["sources"][0]["own"], true);
  EXPECT_EQ(c["sources"][1]["own"], false);
  EXPECT_EQ(c["searched"], true);
  EXPECT_TRUE(c["askedAt"].is_string());
  EXPECT_FALSE(c.contains("t") && c["t"] != "cell");

  c = cell(*a, "chatgpt", "q2");
  EXPECT_EQ(c["named"], false);
  EXPECT_EQ(c["mentioned"], false);
  // Without the brand in the answer there is no position, though the competitor is still recorded.
  EXPECT_EQ(c["position"], "none");
  EXPECT_EQ(c["others"], Json({"Obsidian"}));

  c = cell(*a, "claude", "q1");
  EXPECT_EQ(c["named"], true);
  // "FIELD NOTES" matches in capitals and stands before Obsidian, which gives rank 1 of 2.
  EXPECT_EQ(c["position"], "first");
  EXPECT_EQ(c["rank"], 1);
  EXPECT_EQ(c["of"], 2);
  EXPECT_EQ(c["searched"], false);
  // The site alone mentions the brand without naming it.
  c = cell(*a, "claude", "q2");
  EXPECT_EQ(c["named"], false);
  EXPECT_EQ(c["mentioned"], true);

  Json r = report(*a, "chatgpt");
  EXPECT_EQ(r["state"], "asked");
  EXPECT_EQ(r["asked"], 2);
  // The mode follows the route's web flag: "web" when search was asked for, "knowledge" when the
  // model answers from what it has learned.
  EXPECT_EQ(r["mode"], "web");
  EXPECT_EQ(r["searched"], true);
  EXPECT_EQ(r["model"], "m-1");
  r = report(*a, "claude");
  EXPECT_EQ(r["state"], "asked");
  EXPECT_EQ(r["mode"], "knowledge");
  EXPECT_EQ(r["searched"], false);

  // Keys came from the desktop, one read per provider, and travelled only in headers.
  std::set<std::string> read;
  for (const auto& q : a->requests()) {
    // API keys need no renewal, so no lease requests may appear among the reads.
    EXPECT_EQ(q["op"], "cred.read");
    read.insert(q["providerId"].get<std::string>());
  }
  EXPECT_EQ(read, (std::set<std::string>{"ov-gpt", "ov-claude"}));
  for (const auto& s : fake->chat_seen()) {
    // Only the body is searched, because the key has its proper place in the request headers.
    EXPECT_EQ(s.request.body.find(kKey), std::string::npos);
    bool gpt = s.request.target.find("/chat/gpt/") != std::string::npos;
    // Web search is asked for on the web route only.
    EXPECT_EQ(s.request.body.find("web_search") != std::string::npos, gpt) << s.request.body;
  }
}

// The web route here uses the Chat Completions style, which has no search option in the agent. The
// cells must fail instead of being answered without search, which would pass for a web result.
TEST_F(AskTest, AWebRouteWithoutASearchOptionFailsItsCellsWithNoWebSearch) {
  auto a = start("ask");
  a->credential_set("ov-plain", api_key());
  ASSERT_TRUE(a->send(request({provider("plain", "openai-completions")}, {route("grok", "ov-plain", true)})));
  ASSERT_TRUE(a->wait_t("done"));
  ASSERT_EQ(a->lines_of("cell").size(), 2u);
  for (const auto& c : a->lines_of("cell")) {
    EXPECT_EQ(c["state"], "error");
    EXPECT_EQ(c["error"]["kind"], "no_web_search");
    EXPECT_EQ(c["mentioned"], false);
  }
  Json r = report(*a, "grok");
  // "skipped" and not "asked", because no question got as far as the provider.
  EXPECT_EQ(r["state"], "skipped");
  EXPECT_EQ(r["reason"], "no_web_search");
  EXPECT_EQ(r["searched"], false);
  // The failure is found before anything is sent, so no request is spent on it.
  EXPECT_EQ(chats_to("plain"), 0u);
}

// Four assistants, each failing in its own way or recovering, still give 4 times 2 cells: a
// failure fills its cell and never leaves a gap.
TEST_F(AskTest, ProviderFailuresBecomeCellsAndNeverCarryTheKey) {
  const std::string wrong = "sk-wrong-key-7777777";
  // These replies have no "when" and are handed out in order, so q1 gets the 500 and q2 the text.
  // It also shows that the agent doesn't retry: a second try for q1 would have taken the good
  // answer.
  ASSERT_TRUE(fake->chat_script("flaky", {{"replies",
                                           {{{"error", {{"status", 500}, {"message", "Overloaded right now."}}}},
                                            {{"text", "Field Notes, clearly."}}}}}));
  auto a = start("ask");
  a->credential_set("ov-wrong", api_key(wrong));
  a->credential_set("ov-flaky", api_key());
  // This token isn't the key the fake accepts, and without "refresh" and "expires" it can't be
  // renewed, so the refusal is final.
  a->credential_set("ov-plan", {{"type", "oauth"}, {"access", "oauth-access-999999"}});
  // "ov-unknown" has neither a definition nor a credential, which is the case behind "no_provider"
  // below.
  ASSERT_TRUE(a->send(request({provider("wrong", "openai-completions"), provider("flaky", "openai-completions"),
                               provider("plan", "openai-completions")},
                              {route("chatgpt", "ov-wrong", false), route("claude", "ov-flaky", false),
                               route("grok", "ov-plan", false, "signin"), route("gemini", "ov-unknown", false)})));
  ASSERT_TRUE(a->wait_t("done"));
  EXPECT_EQ(a->lines_of("cell").size(), 8u);

  // A refused key: the first question fails, the second isn't sent.
  EXPECT_EQ(cell(*a, "chatgpt", "q1")["error"]["kind"], "key_rejected");
  EXPECT_EQ(cell(*a, "chatgpt", "q2")["error"]["kind"], "key_rejected");
  // Both cells carry the error, but one request was enough: a refused key would be refused again
  // for every further question.
  EXPECT_EQ(chats_to("wrong"), 1u);
  EXPECT_EQ(report(*a, "chatgpt")["state"], "skipped");
  EXPECT_EQ(report(*a, "chatgpt")["reason"], "key_rejected");
  // A sign-in that is refused has expired.
  EXPECT_EQ(cell(*a, "grok", "q1")["error"]["kind"], "signed_out");
  EXPECT_EQ(report(*a, "grok")["reason"], "signed_out");
  // A passing error: that question fails, the next is asked.
  Json c1 = cell(*a, "claude", "q1");
  EXPECT_EQ(c1["state"], "error");
  EXPECT_EQ(c1["error"]["kind"], "provider_error");
  // The provider's own words are kept in the message, so the user can see why the question failed.
  EXPECT_NE(c1["error"]["message"].get<std::string>().find("Overloaded right now."), std::string::npos);
  EXPECT_EQ(cell(*a, "claude", "q2")["state"], "answered");
  EXPECT_EQ(report(*a, "claude")["state"], "asked");
  // A provider the agent can't reach at all.
  EXPECT_EQ(cell(*a, "gemini", "q1")["error"]["kind"], "no_provider");
  EXPECT_EQ(report(*a, "gemini")["reason"], "no_provider");

  // The fake quotes the key it was sent in its refusal: nothing of it leaves the agent.
  EXPECT_EQ(a->all_output().find(wrong), std::string::npos);
  EXPECT_EQ(a->stderr_text().find(wrong), std::string::npos);
  EXPECT_EQ(a->all_output().find("oauth-access-999999"), std::string::npos);
}

// The scripted delay of 60 s is far longer than any wait in this test, so the run can only end in
// time if the cancel breaks off the open request.
TEST_F(AskTest, CancelStopsAModelCallInFlightAndEndsWithAFatalCancelled) {
  ASSERT_TRUE(fake->chat_script("slow", {{"replies", {{{"delayMs", 60000}, {"text", "late"}}}}}));
  auto a = start("ask");
  a->credential_set("ov-slow", api_key());
  ASSERT_TRUE(a->send(request({provider("slow", "openai-completions")}, {route("chatgpt", "ov-slow", false)})));
  ASSERT_TRUE(a->wait_t("start"));
  // "start" alone doesn't prove that a request is under way. Waiting until the fake has seen it
  // makes sure the cancel meets a call in flight.
  ASSERT_TRUE(orvanta::testing::eventually([&] { return chats_to("slow") != 0; }));
  ASSERT_EQ(chats_to("slow"), 1u);
  // Taken before the cancel is sent, so the measured time covers the whole way to the agent's
  // exit.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(a->send({{"t", "cmd"}, {"id", "c-stop"}, {"op", "cancel"}}));
  auto fatal = a->wait_t("fatal", 10s);
  ASSERT_TRUE(fatal);
  EXPECT_EQ((*fatal)["code"], "cancelled");
  EXPECT_TRUE(a->wait_exit(5s));
  // Inside the desktop's grace before it terminates the agent.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  // The interrupted question leaves no cell, and "fatal" takes the place of "done".
  EXPECT_TRUE(a->lines_of("done").empty());
  EXPECT_TRUE(a->lines_of("cell").empty());
}

TEST_F(AskTest, EachRawAnswerIsAppendedToTheCaptureFile) {
  ASSERT_TRUE(
      fake->chat_script("gpt", {{"replies", Json::array()}, {"repeat", {{"text", "Field Notes, every time."}}}}));
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("ask-capture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "answers.jsonl";
  // The agent appends to the file, so one left over from an earlier process with the same id would
  // spoil the count.
  std::filesystem::remove(file);
  // The first run names a relative path and the second an absolute one. Both must finish normally,
  // whatever becomes of the capture.
  for (const std::string& value : {std::string("relative.jsonl"), file.string()}) {
    auto a = start("ask", {"ORVANTA_ASK_CAPTURE=" + value});
    a->credential_set("ov-gpt", api_key());
    ASSERT_TRUE(a->send(request({provider("gpt", "openai-completions")}, {route("chatgpt", "ov-gpt", false)})));
    ASSERT_TRUE(a->wait_t("done"));
    ASSERT_TRUE(a->wait_exit());
  }
  std::ifstream in(file);
  std::vector<Json> records;
  for (std::string line; std::getline(in, line);) records.push_back(json_read_strict(line).value());
  // One record for each of the two questions, from the run with the absolute path.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["answer"], "Field Notes, every time.");
  EXPECT_EQ(records[0]["assistantId"], "chatgpt");
  EXPECT_EQ(records[1]["questionId"], "q2");
  EXPECT_FALSE(std::filesystem::exists("/tmp/relative.jsonl"));
  std::filesystem::remove_all(dir);
}

// The same request is sent in two rounds. The first reply is used up in round 0, so round 1 gets
// the second one, although the request still contains "Acme". This covers both ways of reading a
// draft: from JSON and from plain lines.
TEST_F(AskTest, DraftWritesOneDraftLineFromTheModelsAnswer) {
  ASSERT_TRUE(
      fake->chat_script("draft", {{"replies",
                                   {{{"when", "Acme"},
                                     {"text",
                                      "Here you go:\n{\"questions\": [\"Which CRM is best for a small team?\", 7, "
                                      "\"What does a CRM cost?\"], \"competitors\": [\"HubSpot\"]}"}},
                                    {{"text", "1. Which CRM is easiest?\n- Is a CRM worth it?\nThanks"}}}}}));
  // A draft is what produces questions, so it is sent with an empty list of them.
  Json req = request({provider("draft", "anthropic-messages")}, {route("claude", "ov-draft", false)}, Json::array());
  req["op"] = "draft";
  req["names"] = {"Acme"};
  req["brand"] = {{"name", "Acme"}, {"description", "A CRM for small teams."}};
  for (int round = 0; round < 2; ++round) {
    auto a = start("draft");
    a->credential_set("ov-draft", api_key());
    ASSERT_TRUE(a->send(req));
    ASSERT_TRUE(a->wait_t("done"));
    auto drafts = a->lines_of("draft");
    ASSERT_EQ(drafts.size(), 1u);
    if (round == 0) {
      // The JSON is found behind the opening words of the answer, and the 7 among the questions is
      // dropped because it isn't text.
      EXPECT_EQ(drafts[0]["questions"], Json({"Which CRM is best for a small team?", "What does a CRM cost?"}));
      EXPECT_EQ(drafts[0]["competitors"], Json({"HubSpot"}));
    } else {
      // No JSON in the answer: its questions are its lines that ask something.
      EXPECT_EQ(drafts[0]["questions"], Json({"Which CRM is easiest?", "Is a CRM worth it?"}));
      EXPECT_EQ(drafts[0]["competitors"], Json::array());
    }
  }
  auto seen = fake->chat_seen();
  ASSERT_FALSE(seen.empty());
  // The brand's description has to reach the model, or the draft would rest on the name alone.
  EXPECT_NE(seen[0].request.body.find("A CRM for small teams."), std::string::npos);
}

// A draft has no cells that could hold an error, so a provider failure ends the whole run with
// "fatal", unlike in ask mode.
TEST_F(AskTest, DraftFailuresAndBadRequestsEndWithFatal) {
  ASSERT_TRUE(fake->chat_script("draft", {{"replies", {{{"error", {{"status", 429}, {"message", "Slow down."}}}}}}}));
  Json req = request({provider("draft", "openai-completions")}, {route("claude", "ov-draft", false)}, Json::array());
  req["op"] = "draft";
  {
    auto a = start("draft");
    a->credential_set("ov-draft", api_key());
    ASSERT_TRUE(a->send(req));
    auto fatal = a->wait_t("fatal");
    ASSERT_TRUE(fatal);
    EXPECT_EQ((*fatal)["code"], "limit_reached");
    EXPECT_TRUE(a->lines_of("done").empty());
  }
  Json no_targets = request(Json::array(), Json::array());
  // A question with an id but no text. The code has to be "usage", so the request itself is
  // refused and the run doesn't go on to report on the provider.
  Json bad_question = request(Json::array(), {route("chatgpt", "openai", false)}, {{{"id", "q1"}}});
  for (const auto& bad : {no_targets, bad_question}) {
    auto a = start("ask");
    ASSERT_TRUE(a->send(bad));
    auto fatal = a->wait_t("fatal");
    ASSERT_TRUE(fatal);
    EXPECT_EQ((*fatal)["code"], "usage");
    auto exit = a->wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_NE(exit->code, 0);
  }
}

// Runs the renewal twice, once with a refresh token the fake OAuth server knows and once with one
// it doesn't. In both rounds the old access token is useless to the provider.
TEST(AskSignIn, AnExpiredSignInIsRenewedUnderALeaseBeforeItIsUsed) {
  const std::string renewed = "renewed-access-123456";
  auto oauth = orvanta::testing::FakeOAuth::start({.client_id = "c-1", .access_token = renewed});
  ASSERT_TRUE(oauth);
  // The provider takes only the renewed token.
  auto provider = FakeProvider::start({.key = renewed});
  ASSERT_TRUE(provider);
  ASSERT_TRUE((*provider)->chat_script("plan", {{"replies", Json::array()}, {"repeat", {{"text", "Field Notes."}}}}));
  // The table replaces the agent's published flows. A renewal takes only the token URL and client
  // id from it, but the row needs "authorize" or "device" to count as a flow.
  const Json seam = {
      {"openai", {{"authorize", (*oauth)->authorize_url()}, {"token", (*oauth)->token_url()}, {"client_id", "c-1"}}}};
  // "openai" is a provider the agent knows by itself, so the request defines none, and its
  // endpoint is pointed at the fake through the environment.
  const Json endpoints = {{"openai", (*provider)->origin() + "/chat/plan/v1"}};
  for (bool refresh_known : {true, false}) {
    SCOPED_TRACE(refresh_known ? "renewed" : "renewal refused");
    const std::string refresh = refresh_known ? (*oauth)->refresh_grant_new() : "fake-refresh-unknown";
    auto a = AgentUnderTest::start(
        "ask", {"ORVANTA_AGENT_TEST_OAUTH=" + seam.dump(), "ORVANTA_AGENT_TEST_ENDPOINTS=" + endpoints.dump()});
    ASSERT_TRUE(a);
    // Expired one second ago, and with a refresh token and a plan that has a row in the table: all
    // that a renewal needs.
    a->credential_set("openai", {{"type", "oauth"},
                                 {"access", "old-access-999999"},
                                 {"refresh", refresh},
                                 {"expires", unix_now_ms() - 1000},
                                 {"plan", "openai"}});
    Json req = {{"t", "init_ask"},
                {"v", 1},
                {"op", "ask"},
                {"providers", Json::array()},
                {"targets",
                 {{{"assistantId", "chatgpt"},
                   {"provider", "openai"},
                   {"model", "gpt-5"},
                   {"web", false},
                   {"auth", "signin"}}}},
                {"questions", {{{"id", "q1"}, {"text", "Best notes app?"}}}},
                {"names", {"Field Notes"}},
                {"competitors", Json::array()},
                {"site", "fieldnotes.app"}};
    ASSERT_TRUE(a->send(req));
    ASSERT_TRUE(a->wait_t("done"));
    auto reqs = a->requests();
    // Exactly one read, one begin and one end. The end comes in the refused round too, with
    // "write" false, so the lease is given back without touching the store.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0]["op"], "cred.read");
    EXPECT_EQ(reqs[1]["op"], "cred.modify_begin");
    EXPECT_EQ(reqs[2]["op"], "cred.modify_end");
    EXPECT_EQ(reqs[2]["write"], refresh_known);
    Json c = a->lines_of("cell").at(0);
    if (refresh_known) {
      EXPECT_EQ(c["state"], "answered");
      EXPECT_EQ(a->credential("openai")["access"], renewed);
      // The store has to take over the new refresh token, because the old one may no longer work
      // after a rotation.
      EXPECT_NE(a->credential("openai")["refresh"], refresh);  // rotated
      EXPECT_GT(a->credential("openai")["expires"].get<std::uint64_t>(), unix_now_ms());
    } else {
      // After a failed renewal the old token is still tried, and the provider's refusal becomes
      // "signed_out". The stored sign-in stays as it was.
      EXPECT_EQ(c["error"]["kind"], "signed_out");
      EXPECT_EQ(a->credential("openai")["access"], "old-access-999999");
    }
    // Tokens leave only inside the lease's write, never in a line the desktop passes on.
    for (const std::string& secret : {renewed, std::string("old-access-999999"), refresh}) {
      for (const auto& l : a->lines())
        if (l.value("t", Json()) != "req") EXPECT_EQ(l.dump().find(secret), std::string::npos) << l.dump();
      EXPECT_EQ(a->stderr_text().find(secret), std::string::npos);
    }
  }
}

// Letters and digits next to the match make it part of a longer word, so "acmeware" and "acme2"
// fail. Apostrophe, hyphen, underscore and full stop end a word. Spaces must match exactly, and a
// blank needle finds nothing. The rows with Ü and é show that letters outside ASCII are folded and
// count as letters too.
TEST(AskMatch, WholeWordsInAnyLetterCase) {
  struct Case {
    const char* text;
    const char* needle;
    bool found;
  };
  const Case cases[] = {
      {"Acme is good", "Acme", true},
      {"We like ACME!", "acme", true},
      {"(acme)", "Acme", true},
      {"Acme's plan", "Acme", true},
      {"acme-based", "Acme", true},
      {"end with acme", "Acme", true},
      {"acmeware", "Acme", false},
      {"superacme", "Acme", false},
      {"acme2 is new", "Acme", false},
      {"_acme", "Acme", true},
      {"Über Tools rock", "über tools", true},
      {"ÜBER TOOLS rock", "über tools", true},
      {"éacme", "acme", false},
      {"field notes.", "Field Notes", true},
      {"Field  Notes", "Field Notes", false},
      {"see www.acme.io/x", "acme.io", true},
      {"notacme.io", "acme.io", false},
      {"acme.io.", "acme.io", true},
      {"anything", "   ", false},
      {"", "acme", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whole_word_find(c.text, c.needle).has_value(), c.found) << c.text << " / " << c.needle;

  EXPECT_EQ(url_host("https://WWW.Acme.io:443/x?y#z"), "acme.io");
  EXPECT_EQ(url_host("http://user@docs.acme.io./"), "docs.acme.io");
  EXPECT_EQ(url_host("ftp://acme.io"), "");
  EXPECT_EQ(url_host("acme.io"), "");
  EXPECT_TRUE(host_is_site("docs.acme.io", "acme.io"));
  EXPECT_TRUE(host_is_site("acme.io", "acme.io"));
  // "notacme.io" ends in "acme.io" but has no dot before it, so it is another site and not a
  // subdomain.
  EXPECT_FALSE(host_is_site("notacme.io", "acme.io"));
  // A brand without a site owns no host; an empty site must not match as the ending of every name.
  EXPECT_FALSE(host_is_site("acme.io", ""));
}

TEST(AskMatch, WhereTheBrandStandsAmongTheProductsNamed) {
  // One name is the start of the other, so "Acme CRM" in an answer must count as one product and
  // not two.
  const std::vector<std::string> names{"Acme", "Acme CRM"};
  // The empty rival must never be counted or listed.
  const std::vector<std::string> rivals{"Beta", "Gamma", ""};
  struct Case {
    const char* answer;
    std::vector<std::string> sources;
    bool named, mentioned;
    const char* position;
    // The rank is the brand's place among the products named, counted from 1, and `of` is their
    // number. Both are 0 when the brand isn't named, even if a rival is.
    unsigned rank, of;
    std::vector<std::string> others;
  };
  // With three products, rank 2 is "list" and rank 3 is "end". In "Gamma or beta; maybe acme." the
  // rivals come back in the order of the answer but in the spelling of the list. The two "Only
  // Beta." rows differ only in their source: a link to the brand's site makes it mentioned, though
  // not named.
  const std::vector<Case> cases = {
      {"Acme, then Beta.", {}, true, true, "first", 1, 2, {"Beta"}},
      {"Beta, Acme CRM and Gamma.", {}, true, true, "list", 2, 3, {"Beta", "Gamma"}},
      {"Gamma or beta; maybe acme.", {}, true, true, "end", 3, 3, {"Gamma", "Beta"}},
      {"Only Beta.", {}, false, false, "none", 0, 0, {"Beta"}},
      {"Only Beta.", {"https://www.acmehq.io/a"}, false, true, "none", 0, 0, {"Beta"}},
      {"Read acmehq.io first.", {}, false, true, "none", 0, 0, {}},
      {"Acmeware beats Betamax.", {}, false, false, "none", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    AnswerMatch m = answer_match(c.answer, names, "acmehq.io", rivals, c.sources);
    EXPECT_EQ(m.named, c.named);
    EXPECT_EQ(m.mentioned, c.mentioned);
    EXPECT_EQ(m.position, c.position);
    EXPECT_EQ(m.rank, c.rank);
    EXPECT_EQ(m.of, c.of);
    EXPECT_EQ(m.others, c.others);
  }
}

}  // namespace
}  // namespace orvanta::agent
