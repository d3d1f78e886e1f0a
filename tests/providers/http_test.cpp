/*
 * Tests the provider HTTP layer: the headers each protocol sends, the wording and kind of each
 * failure, and the listing and request calls with their retries, size limits and cancellation. The
 * first tests call the pure functions directly with tables of input. The ProviderHttp tests run
 * against a FakeProvider started afresh in SetUp, whose scripted behaviour is chosen by the path
 * in the target's base URL. They judge a call both by its result and by the requests the provider
 * recorded, so forget() is called where earlier requests would spoil a count.
 */
#include "providers/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "fake_provider.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeProviderOptions;
using testing::ScopedEnv;

// Both the key the fake provider asks for by default and the one target() sends. The masking case
// in ListingFailuresAreClassified spells the same value out in its path, so the two must change
// together.
const char* kKey = "sk-test-abcd1234";

// Joins kind and message so that one comparison checks both.
std::string describe(const Failure& f) { return f.kind + ": " + f.message; }

TEST(ProviderAuthHeaders, EachProtocolItsOwnAndNoneWithoutAKey) {
  // An empty key counts as no key. For Anthropic that drops anthropic-version as well, not just
  // x-api-key.
  struct Case {
    Proto proto;
    std::optional<std::string> key;
    HeaderList expected;
  } cases[] = {
      {Proto::OpenAI, "k1", {{"Authorization", "Bearer k1"}}},
      {Proto::OpenRouter, "k1", {{"Authorization", "Bearer k1"}}},
      {Proto::Ollama, "k1", {{"Authorization", "Bearer k1"}}},
      {Proto::Anthropic, "k1", {{"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}}},
      {Proto::Gemini, "k1", {{"x-goog-api-key", "k1"}}},
      {Proto::OpenAI, std::nullopt, {}},
      {Proto::OpenAI, "", {}},
      {Proto::Anthropic, "", {}},
      {Proto::Gemini, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ProviderTarget t{"X", "https://x", c.key, c.proto};
    EXPECT_EQ(provider_auth_headers(t), c.expected) << static_cast<int>(c.proto) << " key " << c.key.value_or("<none>");
  }
}

TEST(ProviderUnreachable, SentenceWithTheErrorCut) {
  auto f = provider_unreachable("OpenAI", "Could not resolve host");
  EXPECT_EQ(f.kind, "unreachable");
  EXPECT_EQ(f.message, "Couldn’t reach OpenAI (Could not resolve host). Check your connection and retry.");
  EXPECT_GT(f.at, 0u);
  // Cut by characters, not bytes: a character is never split.
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += "é";
  // The error is cut at 160 characters. Here 150 letters leave room for ten accents, which are 20
  // bytes in UTF-8, hence substr(0, 20). Counting bytes instead would keep only five of them.
  auto long_error = provider_unreachable("N", std::string(150, 'a') + accents);
  EXPECT_EQ(long_error.message, "Couldn’t reach N (" + std::string(150, 'a') + accents.substr(0, 20) +
                                    "). Check your connection and retry.");
}

TEST(ProviderErrorClassify, StatusesBodiesAndKeyWords) {
  const std::string rejected = "N rejected the key ({}). Check it was copied whole and hasn’t been revoked.";
  // Takes the sentence by value, so the template stays intact for the next row. The text must
  // contain "{}", because replace throws when find gives npos.
  auto fill = [](std::string s, const std::string& v) { return s.replace(s.find("{}"), 2, v); };
  const std::string declined = "N declined this prompt under its usage policies. Retrying the same prompt won’t help.";
  // A 401 always means a rejected key, while a 403 or 400 does so only if the body speaks of the
  // key. The reason API_KEY_INVALID counts, but the lower-case api_key_invalid in a message does
  // not. insufficient_quota makes a limit of a 400 or 500 alike. The quoted text is the first
  // string found among error.message, error itself, message and detail, so
  // {"error":{"code":1},"message":"second"} quotes "second". Line breaks and tabs in it become
  // spaces.
  struct Case {
    long status;
    std::string body;
    std::string kind;
    std::string message;
  } cases[] = {
      {401, "", "key_rejected", fill(rejected, "401")},
      {401, R"({"error":{"message":"bad"}})", "key_rejected", fill(rejected, "401")},
      {403, R"({"error":{"message":"Incorrect API key provided"}})", "key_rejected", fill(rejected, "403")},
      {403, R"({"error":{"message":"Region not served"}})", "provider_error", "N answered 403: Region not served"},
      {403, "", "provider_error", "N answered 403."},
      {403, "<html>Forbidden</html>", "provider_error", "N answered 403."},
      {402, R"({"message":"Pay up"})", "limit_reached", "N’s limit for this key is used up (402): Pay up"},
      {429, "", "limit_reached", "N’s limit for this key is used up (429)."},
      {400, R"({"error":{"message":"Flagged by MODERATION"}})", "declined", declined},
      {400, R"({"error":{"code":"content_policy_violation"}})", "declined", declined},
      {400, R"({"detail":"SAFETY"})", "declined", declined},
      {400, R"({"error":{"details":[{"reason":"API_KEY_INVALID"}]}})", "key_rejected", fill(rejected, "400")},
      {400, R"({"error":{"message":"api_key_invalid"}})", "provider_error", "N answered 400: api_key_invalid"},
      {400, R"({"error":{"message":"API key not valid. Please pass a valid API key."}})", "key_rejected",
       fill(rejected, "400")},
      {400, R"({"error":{"code":"insufficient_quota","message":"Quota"}})", "limit_reached",
       "N’s limit for this key is used up (400): Quota"},
      {400, R"({"error":"bad model"})", "provider_error", "N answered 400: bad model"},
      {500, R"({"error":{"type":"insufficient_quota"}})", "limit_reached", "N’s limit for this key is used up (500)."},
      {500, R"({"error":{"message":"first"},"message":"second"})", "provider_error", "N answered 500: first"},
      {500, R"({"error":{"code":1},"message":"second","detail":"third"})", "provider_error", "N answered 500: second"},
      {500, R"({"error":7,"detail":"third"})", "provider_error", "N answered 500: third"},
      {500, R"({"error":{"message":"line one\nline\ttwo"}})", "provider_error", "N answered 500: line one line two"},
      {500, R"(["not","an","object"])", "provider_error", "N answered 500."},
      {503, R"({"error":{"message":"overloaded"}})", "provider_error", "N answered 503: overloaded"},
  };
  for (const auto& c : cases) {
    auto f = provider_error_classify("N", c.status, std::nullopt, c.body, std::nullopt);
    EXPECT_EQ(f.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(f.message, c.message) << c.status << " " << c.body;
    EXPECT_EQ(f.status, c.status);
    // No Retry-After was passed, so even the 402 and 429 rows must have no reset time.
    EXPECT_FALSE(f.reset_at.has_value());
  }
}

TEST(ProviderErrorClassify, RetryAfterSetsTheResetOnlyForShortDecimalSeconds) {
  // Accepted values are plain decimal seconds below 604800, which is seven days: 604799 passes and
  // 604800 does not. Fractions are cut to whole milliseconds, so "2.0009" gives 2000. Surrounding
  // spaces are allowed, but a sign, an exponent, a bare trailing point or an HTTP date leaves the
  // reset unset.
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint64_t> after_ms;
  } cases[] = {
      {"30", 30000},
      {" 30 ", 30000},
      {"0", 0},
      {"1.5", 1500},
      {"2.0009", 2000},
      {"604799", 604799000},
      {"604800", std::nullopt},
      {"99999999999", std::nullopt},
      {"-1", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"1.", std::nullopt},
      {"1e3", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (long status : {429L, 402L}) {
    for (const auto& c : cases) {
      std::optional<std::string_view> ra;
      // The view points into the row's own string, which outlives the call.
      if (c.header) ra = *c.header;
      // The reset is reckoned from a clock read inside the call, so its exact value can't be
      // known. Reading the clock on both sides gives the bounds: for "30" it lies between before +
      // 30000 and after + 30000.
      auto before = unix_now_ms();
      auto f = provider_error_classify("N", status, ra, "", std::nullopt);
      auto after = unix_now_ms();
      EXPECT_EQ(f.kind, "limit_reached");
      ASSERT_EQ(f.reset_at.has_value(), c.after_ms.has_value()) << c.header.value_or("<none>");
      if (c.after_ms) {
        EXPECT_GE(*f.reset_at, before + *c.after_ms) << *c.header;
        EXPECT_LE(*f.reset_at, after + *c.after_ms) << *c.header;
      }
    }
  }
  // Only the limit case reads the header.
  EXPECT_FALSE(provider_error_classify("N", 500, "30", "", std::nullopt).reset_at.has_value());
}

TEST(ProviderErrorClassify, TheKeyIsMaskedAndTheMessageCut) {
  const std::string key = "sk-live-9f8e7d6c";
  auto f = provider_error_classify(
      "N", 500, std::nullopt, R"({"error":{"message":"Key sk-live-9f8e7d6c is bad; sk-live-9f8e7d6c again"}})", key);
  // Each occurrence is replaced, not just the first.
  EXPECT_EQ(f.message, "N answered 500: Key •••• is bad; •••• again");
  EXPECT_EQ(f.message.find(key), std::string::npos);

  // In every message form and every kind that quotes the provider.
  for (const char* body :
       {R"({"error":"sk-live-9f8e7d6c"})", R"({"message":"sk-live-9f8e7d6c"})", R"({"detail":"sk-live-9f8e7d6c"})"}) {
    for (long status : {400L, 402L, 500L}) {
      auto g = provider_error_classify("N", status, std::nullopt, body, key);
      EXPECT_EQ(g.message.find(key), std::string::npos) << status << " " << body << " -> " << g.message;
      EXPECT_NE(g.message.find("••••"), std::string::npos) << g.message;
    }
  }

  // A key of three bytes is too short to tell apart from ordinary text.
  auto short_key = provider_error_classify("N", 500, std::nullopt, R"({"error":{"message":"abc abc"}})", "abc");
  EXPECT_EQ(short_key.message, "N answered 500: abc abc");

  // The key is replaced before the cut, so a key across the 300th character never shows in part.
  std::string body = R"({"error":{"message":")" + std::string(295, 'm') + key + R"("}})";
  // With masking first, 295 letters and four bullets make 299 characters, so nothing is cut.
  // Cutting first would leave the key's opening five characters, which no longer match the whole
  // key and would be shown.
  auto cut = provider_error_classify("N", 500, std::nullopt, body, key);
  EXPECT_EQ(cut.message, "N answered 500: " + std::string(295, 'm') + "••••");

  std::string long_body = R"({"error":{"message":")" + std::string(500, 'z') + R"("}})";
  auto long_message = provider_error_classify("N", 500, std::nullopt, long_body, std::nullopt);
  // The limit of 300 characters applies to the quoted text alone, without the "N answered 500: "
  // before it.
  EXPECT_EQ(long_message.message, "N answered 500: " + std::string(300, 'z'));
}

// ---- against the fake provider ----

class ProviderHttp : public ::testing::Test {
 protected:
  // An unset key is filled in with kKey, so the provider started here always asks for one. Tests
  // that need other models call this again after SetUp, and must take their targets afterwards,
  // because the origin belongs to the new provider.
  void start(FakeProviderOptions o = {}) {
    if (o.key.empty()) o.key = kKey;
    auto f = FakeProvider::start(std::move(o));
    ASSERT_TRUE(f.has_value()) << f.error().message;
    fake = std::move(*f);
  }
  void SetUp() override { start(); }
  // Leaving out the key sends the right one. Passing nullopt stands for a provider without a key,
  // which differs from passing a wrong one.
  ProviderTarget target(const std::string& path, Proto proto = Proto::OpenAI,
                        std::optional<std::string> key = std::string(kKey)) {
    return ProviderTarget{"Fake", fake->origin() + path, std::move(key), proto};
  }
  std::unique_ptr<FakeProvider> fake;
};

TEST_F(ProviderHttp, ListingPerProtocol) {
  fake.reset();
  FakeProviderOptions o;
  o.models = {"gpt-4o", "dall-e-3", "gpt-image-1", "gemini-2.5-flash-image", "o4-mini"};
  start(o);
  // Each row gives the expected lists and also the exact requests in order. The same five models
  // yield different image lists: the openai row orders them by the catalog, Gemini leaves out
  // dall-e-3, and OpenRouter keeps the order of the listing. The OpenRouter row must ask for /key
  // before /models.
  struct Case {
    const char* what;
    std::string path;
    Proto proto;
    const char* row;
    std::optional<std::string> key;
    std::vector<std::string> models;
    std::vector<std::string> image_models;
    std::vector<std::string> requests;
  } cases[] = {
      {"OpenAI, images in the catalog's order",
       "/v1",
       Proto::OpenAI,
       "openai",
       kKey,
       o.models,
       {"gpt-image-1", "dall-e-3", "gemini-2.5-flash-image"},
       {"/v1/models"}},
      {"an OpenAI-style row without images", "/v1", Proto::OpenAI, "deepseek", kKey, o.models, {}, {"/v1/models"}},
      {"a custom endpoint has no image models", "/v1", Proto::OpenAI, nullptr, kKey, o.models, {}, {"/v1/models"}},
      {"Anthropic", "/v1", Proto::Anthropic, "anthropic", kKey, o.models, {}, {"/v1/models"}},
      {"Gemini: generateContent models without models/",
       "/v1beta",
       Proto::Gemini,
       "google",
       kKey,
       o.models,
       {"gemini-2.5-flash-image", "gpt-image-1"},
       {"/v1beta/models?pageSize=1000"}},
      {"OpenRouter: the key first, images by output modality",
       "/api/v1",
       Proto::OpenRouter,
       "openrouter",
       kKey,
       o.models,
       {"dall-e-3", "gpt-image-1", "gemini-2.5-flash-image"},
       {"/api/v1/key", "/api/v1/models"}},
      {"Ollama", "", Proto::Ollama, "ollama", std::nullopt, o.models, {}, {"/api/tags"}},
      {"trailing slashes give one slash", "/v1///", Proto::OpenAI, "deepseek", kKey, o.models, {}, {"/v1/models"}},
      {"an answer without data is an empty list",
       "/empty/v1",
       Proto::OpenAI,
       "openai",
       kKey,
       {},
       {},
       {"/empty/v1/models"}},
  };
  for (const auto& c : cases) {
    fake->forget();
    // A row without a catalog name is looked up by an empty id, and its listing is expected to
    // hold no image models.
    auto got = provider_models_list(target(c.path, c.proto, c.key), catalog_entry_find(c.row ? c.row : ""));
    ASSERT_TRUE(got.has_value()) << c.what << ": " << describe(got.error());
    EXPECT_EQ(got->models, c.models) << c.what;
    EXPECT_EQ(got->image_models, c.image_models) << c.what;
    std::vector<std::string> targets;
    for (auto& s : fake->seen()) targets.push_back(s.request.target);
    EXPECT_EQ(targets, c.requests) << c.what;
  }
}

TEST_F(ProviderHttp, ProxyVariablesAreNotFollowed) {
  // A proxy that refuses every connection: a call that went through it would fail.
  ScopedEnv http("http_proxy", "http://127.0.0.1:9"), https("https_proxy", "http://127.0.0.1:9"),
      all("ALL_PROXY", "http://127.0.0.1:9"), none("no_proxy", std::nullopt), none_upper("NO_PROXY", std::nullopt);
  auto got = provider_models_list(target("/v1"), catalog_entry_find("deepseek"));
  ASSERT_TRUE(got.has_value()) << describe(got.error());
  EXPECT_EQ(fake->seen().size(), 1u);
}

TEST_F(ProviderHttp, ListingSendsEachProtocolsHeaders) {
  struct Case {
    std::string path;
    Proto proto;
    std::optional<std::string> key;
    // A nullopt value means the header must be absent, which checks that a key isn't also sent in
    // another protocol's header.
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;
  } cases[] = {
      {"/v1", Proto::OpenAI, kKey, {{"authorization", std::string("Bearer ") + kKey}, {"x-api-key", std::nullopt}}},
      {"/v1",
       Proto::Anthropic,
       kKey,
       {{"x-api-key", kKey}, {"anthropic-version", "2023-06-01"}, {"authorization", std::nullopt}}},
      {"/v1beta", Proto::Gemini, kKey, {{"x-goog-api-key", kKey}, {"authorization", std::nullopt}}},
      {"", Proto::Ollama, std::nullopt, {{"authorization", std::nullopt}}},
      {"/v1", Proto::OpenAI, "", {{"authorization", std::nullopt}, {"x-api-key", std::nullopt}}},
  };
  for (const auto& c : cases) {
    fake->forget();
    (void)provider_models_list(target(c.path, c.proto, c.key), nullptr);
    auto seen = fake->seen();
    // Stops here when nothing was recorded, since seen[0] below would be out of range. The result
    // of the listing doesn't matter, only what was sent.
    ASSERT_FALSE(seen.empty());
    for (const auto& [name, value] : c.headers)
      EXPECT_EQ(seen[0].request.header(name), value) << static_cast<int>(c.proto) << " " << name;
  }
}

TEST_F(ProviderHttp, ListingCapsAndCuts) {
  fake.reset();
  FakeProviderOptions o;
  o.models.clear();
  // Sixty names that count as image models go past the limit of 50, while the 61 models in all
  // stay below the limit of 500. The long name added last is therefore still at the back of
  // models, cut from 250 to 200 characters.
  for (int i = 0; i < 60; ++i) o.models.push_back("img-image-" + std::to_string(i));
  o.models.push_back(std::string(250, 'q'));
  start(o);
  auto gemini = provider_models_list(target("/v1beta", Proto::Gemini), catalog_entry_find("google"));
  ASSERT_TRUE(gemini.has_value()) << describe(gemini.error());
  ASSERT_EQ(gemini->image_models.size(), 50u);
  EXPECT_EQ(gemini->image_models.front(), "img-image-0");
  EXPECT_EQ(gemini->image_models.back(), "img-image-49");
  EXPECT_EQ(gemini->models.back(), std::string(200, 'q'));

  // Of 600 models the first 500 are kept in the order they were listed, so the last one is
  // model-0500.
  auto many = provider_models_list(target("/count/600/v1"), catalog_entry_find("openai"));
  ASSERT_TRUE(many.has_value()) << describe(many.error());
  ASSERT_EQ(many->models.size(), 500u);
  EXPECT_EQ(many->models.front(), "model-0001");
  EXPECT_EQ(many->models.back(), "model-0500");
}

TEST_F(ProviderHttp, ListingFailuresAreClassified) {
  struct Case {
    const char* what;
    // Whole targets are stored, with the origin read while the table is built, so the provider
    // must not be restarted before the loop ends. The /message/ row has its text percent-encoded:
    // %20 and %21 come back as a space and "!", around a key that must be masked.
    ProviderTarget t;
    std::string kind;
    std::string message;
  } cases[] = {
      {"a wrong key", target("/v1", Proto::OpenAI, "sk-wrong-key"), "key_rejected",
       "Fake rejected the key (401). Check it was copied whole and hasn’t been revoked."},
      {"no key where one is needed", target("/v1", Proto::OpenAI, std::nullopt), "key_rejected",
       "Fake rejected the key (401). Check it was copied whole and hasn’t been revoked."},
      {"Gemini's bad key", target("/v1beta", Proto::Gemini, "nope-nope"), "key_rejected",
       "Fake rejected the key (400). Check it was copied whole and hasn’t been revoked."},
      {"OpenRouter's key check fails first", target("/api/v1", Proto::OpenRouter, "nope-nope"), "key_rejected",
       "Fake rejected the key (401). Check it was copied whole and hasn’t been revoked."},
      {"a limit with Retry-After", target("/status/429/retry-after/30/v1"), "limit_reached",
       "Fake’s limit for this key is used up (429): Scripted status 429."},
      {"the key quoted back is masked", target("/status/500/message/Bad%20key%20sk-test-abcd1234%21/v1"),
       "provider_error", "Fake answered 500: Bad key ••••!"},
      {"a web page instead of JSON", target("/html/v1"), "provider_error", "Fake sent an answer orvanta can’t read."},
      {"an error page", target("/status/403/html/v1"), "provider_error", "Fake answered 403."},
      {"a missing path", target("/nowhere"), "provider_error", "Fake answered 404: No route for GET /nowhere/models."},
      {"Codex has no HTTP listing", target("/v1", Proto::Codex), "provider_error", "Fake has no key to test."},
      {"nor has a provider without protocol", target("/v1", Proto::None), "provider_error", "Fake has no key to test."},
  };
  for (const auto& c : cases) {
    auto got = provider_models_list(c.t, nullptr);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
  }
  // Asked once more because the loop compares only kind and message, not the reset time or the
  // status.
  auto limit = provider_models_list(target("/status/429/retry-after/30/v1"), nullptr);
  ASSERT_FALSE(limit.has_value());
  ASSERT_TRUE(limit.error().reset_at.has_value());
  // The clock is read after the answer came, so the two times differ by the delay between. Five
  // seconds of slack allow for a slow machine.
  EXPECT_NEAR(static_cast<double>(*limit.error().reset_at), static_cast<double>(unix_now_ms() + 30000), 5000);
  EXPECT_EQ(limit.error().status, 429);
}

TEST_F(ProviderHttp, GetRetriesBusyAnswersThenSucceedsOrGivesUp) {
  auto t0 = std::chrono::steady_clock::now();
  auto ok = provider_models_list(target("/flaky/2/v1"), nullptr);
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
  // Two busy answers and the good one make three requests, which is also the most a GET gets.
  EXPECT_EQ(fake->seen_ending("/flaky/2/v1/models").size(), 3u);
  EXPECT_GE(waited, 1200ms);  // 0.4 s, then 0.8 s

  auto gone = provider_models_list(target("/flaky/9/v1"), nullptr);
  ASSERT_FALSE(gone.has_value());
  // Once the tries are used up, a 503 is reported as unreachable with the status in brackets, not
  // as the provider_error that a POST gets for the same answer.
  EXPECT_EQ(gone.error().kind, "unreachable");
  EXPECT_EQ(gone.error().message, "Couldn’t reach Fake (HTTP 503). Check your connection and retry.");
  EXPECT_EQ(fake->seen_ending("/flaky/9/v1/models").size(), 3u);
}

TEST_F(ProviderHttp, PostIsNotRepeatedOnceSentButIsWhenNothingWasSent) {
  // This path is busy only once, so a second try would succeed. A failure with a single recorded
  // request shows that the POST wasn't repeated, as the first one may already have taken effect.
  auto t = target("/flaky/1/v1");
  auto busy = provider_request(t, "POST", t.base_url + "/images/generations", provider_auth_headers(t), Json::object(),
                               nullptr);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(describe(busy.error()), "provider_error: Fake answered 503: The service is overloaded.");
  EXPECT_EQ(fake->seen_ending("/flaky/1/v1/images/generations").size(), 1u);

  // A refused connection sent nothing: tried three times, with the waits between.
  auto closed = testing::SilentPort::bind();
  ASSERT_TRUE(closed.has_value());
  // The port has to be read before reset() gives it up. After that nothing listens there and a
  // connection is refused.
  std::string refused = "http://127.0.0.1:" + std::to_string((*closed)->port());
  closed->reset();
  auto t0 = std::chrono::steady_clock::now();
  auto no = provider_request(t, "POST", refused + "/x", {}, Json::object(), nullptr);
  ASSERT_FALSE(no.has_value());
  EXPECT_EQ(no.error().kind, "unreachable");
  // No server is there to count the tries, so the time stands in for them: waits of 0.4 s and 0.8
  // s come only with three tries.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1200ms);
}

TEST_F(ProviderHttp, BodyIsJsonWithItsContentTypeUnlessOneIsGiven) {
  auto t = target("/v1");
  Json body = {{"model", "m"}, {"prompt", "a cat"}, {"n", 1}};
  auto r = provider_request(t, "POST", t.base_url + "/images/generations", provider_auth_headers(t), body, nullptr);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  auto seen = fake->seen_ending("/images/generations");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request.header("content-type"), "application/json");
  // Compared as parsed JSON, so spacing and the order of members don't matter.
  EXPECT_EQ(Json::parse(seen[0].request.body), body);

  fake->forget();
  HeaderList own = provider_auth_headers(t);
  // Given in lower case on purpose of the check below: the default must be left out whatever the
  // case of the caller's name.
  own.emplace_back("content-type", "application/json; charset=utf-8");
  (void)provider_request(t, "POST", t.base_url + "/images/generations", own, body, nullptr);
  seen = fake->seen_ending("/images/generations");
  ASSERT_EQ(seen.size(), 1u);
  int types = 0;
  // Adds one for each header under either spelling. A total of 2 would mean that the default was
  // sent beside the caller's own.
  for (const auto& [k, v] : seen[0].request.headers) types += k == "content-type" || k == "Content-Type";
  EXPECT_EQ(types, 1);
}

TEST_F(ProviderHttp, OversizedAnswersAreRefusedWithBoundedReads) {
  // 70 MB where at most 64 MiB is taken: the read stops at the cap.
  auto huge = provider_models_list(target("/huge/70/v1"), nullptr);
  // 64 MiB is 67,108,864 bytes, so 70 MB is over the limit and the whole answer is refused, not
  // cut to fit.
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(describe(huge.error()), "provider_error: Fake sent an answer orvanta can’t read.");

  // An error answer is read only to its first 64 KiB, then classified.
  auto error = provider_models_list(target("/status/500/huge/70/v1"), nullptr);
  ASSERT_FALSE(error.has_value());
  // The part that was read gives no message to quote, so the sentence ends after the status.
  EXPECT_EQ(describe(error.error()), "provider_error: Fake answered 500.");
  EXPECT_EQ(error.error().status, 500);
}

TEST_F(ProviderHttp, CancelStopsBeforeSendingAndWhileWaiting) {
  // The flag is shared between the request and the thread that sets it. It starts out true, so the
  // first call must return without the provider seeing anything.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto t = target("/v1");
  auto before = provider_request(t, "POST", t.base_url + "/images/generations", {}, Json::object(), cancel);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(describe(before.error()), "cancelled: Cancelled.");
  EXPECT_TRUE(fake->seen().empty());

  // A provider that never answers: the request ends soon after the flag is set.
  for (const char* method : {"GET", "POST"}) {
    // Cleared each time round, because the call before left it set and the next would end before
    // sending.
    cancel->store(false);
    // The count is captured by value as the thread is created, before the request goes out. Taken
    // inside the thread, it might already include that request, and the wait would then look for
    // one more that never comes.
    std::thread setter([&, sent = fake->seen().size()] {
      // Set while the answer is waited for: once the provider has the request.
      testing::eventually([&] { return fake->seen().size() > sent; });
      cancel->store(true);
    });
    auto silent = provider_request(t, method, fake->origin() + "/silent/v1/models", {}, std::nullopt, cancel);
    // Joined before the assertions, because a failed ASSERT returns at once, and destroying a
    // thread that is still joinable ends the whole program.
    setter.join();
    ASSERT_FALSE(silent.has_value()) << method;
    EXPECT_EQ(describe(silent.error()), "cancelled: Cancelled.") << method;
  }

  // Set while waiting to retry: no further attempt.
  cancel->store(false);
  // The setter waits for any recorded request, so those of the loop above must be gone or it would
  // set the flag too early.
  fake->forget();
  std::thread setter([&] {
    // Once the first attempt is answered, while the wait before the second runs (0.4 s).
    testing::eventually([&] { return !fake->seen().empty(); });
    cancel->store(true);
  });
  auto retry = provider_request(t, "GET", fake->origin() + "/flaky/5/v1/models", {}, std::nullopt, cancel);
  setter.join();
  ASSERT_FALSE(retry.has_value());
  EXPECT_EQ(retry.error().kind, "cancelled");
  // The path stays busy for five answers, so without the cancel a GET would have tried again. One
  // request shows that the flag ended the wait.
  EXPECT_EQ(fake->seen().size(), 1u);
}

}  // namespace
}  // namespace orvanta
