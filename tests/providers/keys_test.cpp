// The key test, drafts, adding, retesting and replacing keys, against the fake provider on
// loopback, real files and the real keyring (scripts/test starts gnome-keyring in a D-Bus
// session of its own; without one these tests are skipped).
#include "providers/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/random.h"
#include "fake_provider.h"
#include "providers/roles.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fake is started with this key, so another key is rejected. Its last four characters are the
// "0001" that the tests expect as last4.
const std::string kGoodKey = "sk-good-key-0001";
const std::string kNotAKeySentence = "That doesn’t look like an API key: it has spaces or line breaks in it.";

using testing::read_all;

// Each test gets its own folder, fake provider and keyring service name. SetUp doesn't create the
// store: a test calls load() first, with the records it wants on disk, and the other helpers then
// work on that store.
class Keys : public ::testing::Test {
 protected:
  // A skip in SetUp leaves before the fake starts and the test body doesn't run, but TearDown
  // still does. That is why TearDown has to cope with a store that is null.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    start_fake(kGoodKey);
  }
  // This is apart from SetUp so that the fixture without a keyring can start the fake with an
  // empty key. An ASSERT in a helper returns from the helper alone.
  void start_fake(const std::string& key) {
    auto started = testing::FakeProvider::start({.key = key});
    ASSERT_TRUE(started) << started.error().message;
    fake = std::move(*started);
    file = tmp.path() / "data" / "providers.json";
  }
  // The keyring outlives the test, so its entries are deleted here by hand. The config names the
  // accounts of records still present; extra_accounts covers keys whose record is gone or was
  // never made. Results are dropped because an account may well have no key.
  void TearDown() override {
    if (!store) return;
    for (const auto& r : store->config().providers) (void)store->secret_store().remove(r.id);
    for (const auto& account : extra_accounts) (void)store->secret_store().remove(account);
  }

  // The store over a file holding `records` (none: no file at all).
  void load(std::vector<Record> records = {}) {
    // With no records nothing is written, so the store starts from a missing file, as on a first
    // run.
    if (!records.empty()) {
      Config c;
      c.providers = std::move(records);
      ASSERT_TRUE(providers_file_write(file, c));
    }
    store = providers_store_load(file, platform::SecretStore(service));
  }

  // The behaviour becomes a path segment before /v1, which tells the fake how to answer:
  // "status/500" gives the origin followed by /status/500/v1. Without one the fake answers
  // normally.
  std::string url(const std::string& behaviour = {}) const {
    return fake->origin() + (behaviour.empty() ? "" : "/" + behaviour) + "/v1";
  }
  // The names "old-model" and "old-image" are not in the fake's listing, so a test can tell
  // whether a call replaced the lists, kept them or emptied them. Tests change the other fields as
  // they need.
  Record custom(const std::string& id, const std::string& behaviour = {}) const {
    Record r;
    r.id = id;
    r.kind = "custom";
    r.name = "Workbench";
    r.base_url = url(behaviour);
    r.api_style = "chat";
    r.models = {"old-model"};
    r.image_models = {"old-image"};
    r.added_at = 1000;
    r.status = "untested";
    return r;
  }
  Result<OrderedJson> test_custom(const std::optional<std::string>& key, const std::string& behaviour = {},
                                  const std::string& style = "chat") {
    return providers_test(*store, "custom", key, url(behaviour), style);
  }
  // Nothing comes back both for an account without a key and for a failed read, but a failed read
  // also fails the test, so a comparison with nullopt can't pass by mistake.
  std::optional<std::string> key_of(const std::string& account) const {
    auto got = store->secret_store().get(account);
    EXPECT_TRUE(got) << got.error().message;
    return got ? *got : std::nullopt;
  }
  Record only_record() const {
    auto c = store->config();
    EXPECT_EQ(c.providers.size(), 1u);
    return c.providers.empty() ? Record{} : c.providers.front();
  }
  // It takes drafts_mu itself. Tests that hold the lock to look inside the map do so in a block
  // that ends before they call this.
  std::size_t drafts() const {
    std::lock_guard lock(store->drafts_mu);
    return store->drafts.size();
  }
  // A draft of a catalog provider, as a passing test would leave it (their test reaches the
  // provider's public address, which tests don't).
  std::string put_draft(const std::string& kind, std::vector<std::string> models,
                        std::vector<std::string> image_models) {
    ProviderDraft d;
    d.kind = kind;
    d.key = kGoodKey;
    d.models = std::move(models);
    d.image_models = std::move(image_models);
    // The age limit is counted from this stamp, so the draft has to be fresh or adding it would
    // answer that it is gone. No failure is set, which is what marks the draft as passed.
    d.created = std::chrono::steady_clock::now();
    std::string token = random_hex(8);
    std::lock_guard lock(store->drafts_mu);
    store->drafts[token] = std::move(d);
    return token;
  }

  // Members are destroyed in reverse order, so the store goes first, then the fake, and the folder
  // last, when nothing uses its files any more.
  testing::TempDir tmp;
  std::unique_ptr<testing::FakeProvider> fake;
  fs::path file;
  // The random part keeps keys left by an earlier run, or stored by another test at the same time,
  // out of this test's sight.
  std::string service = "app.orvanta.providers.test-" + random_hex(4);
  std::shared_ptr<ProviderStore> store;
  std::vector<std::string> extra_accounts;
};

// The ASSERT prints the reply that came instead of an error and keeps the next lines from reading
// an error that isn't there. It leaves this helper only, so the calling test goes on with its next
// step.
void expect_error(const Result<OrderedJson>& got, const char* code, const std::string& message) {
  ASSERT_FALSE(got.has_value()) << got->dump();
  EXPECT_STREQ(got.error().code, code);
  EXPECT_EQ(got.error().message, message);
}

TEST_F(Keys, TestRefusalsLeaveNoDraft) {
  load();
  using S = std::optional<std::string>;
  // For "custom" a missing key is no refusal: the last row, without a key, is answered about its
  // URL. A catalog provider such as "openai" does need one. A malformed key is refused for both,
  // here even with a good URL and style.
  struct Case {
    std::string kind;
    S key, base_url, style;
    std::string message;
  } cases[] = {
      {"custom", kGoodKey, "https://api.example.com/v1", std::nullopt, kCantConnect},
      {"custom", kGoodKey, "https://api.example.com/v1", "completions", kCantConnect},
      {"codex", kGoodKey, std::nullopt, std::nullopt, kCantConnect},
      {"no-such-provider", kGoodKey, std::nullopt, std::nullopt, kCantConnect},
      {"fal", kGoodKey, std::nullopt, std::nullopt, kCantConnect},
      {"openai", std::nullopt, std::nullopt, std::nullopt, kPasteKey},
      {"openai", "   ", std::nullopt, std::nullopt, kPasteKey},
      {"openai", "sk-a b", std::nullopt, std::nullopt, kNotAKeySentence},
      {"openai", "sk-a\tb", std::nullopt, std::nullopt, kNotAKeySentence},
      {"openai", std::string(4097, 'k'), std::nullopt, std::nullopt, kNotAKeySentence},
      {"custom", "sk-a\nb", "https://api.example.com/v1", "chat", kNotAKeySentence},
      {"custom", kGoodKey, std::nullopt, "chat", kNeedsBaseUrl},
      {"custom", kGoodKey, "http://192.168.1.10:11434", "chat", kBadBaseUrl},
      {"custom", std::nullopt, "https://", "anthropic", kBadBaseUrl},
  };
  for (const auto& c : cases) {
    // Twenty characters are enough to tell the rows apart and keep the 4097-byte key out of the
    // trace.
    SCOPED_TRACE(c.kind + " " + c.key.value_or("null").substr(0, 20));
    expect_error(providers_test(*store, c.kind, c.key, c.base_url, c.style), "usage", c.message);
  }
  // One check after the loop is enough, since a draft or a request left by any row would still be
  // there.
  EXPECT_EQ(drafts(), 0u);
  EXPECT_THAT(fake->seen(), IsEmpty()) << "a refused test asks no provider";
}

TEST_F(Keys, TestAnswersTheListingAndKeepsTheKeyInADraft) {
  load();
  auto reply = test_custom("  " + kGoodKey + "\n", "", "chat");
  // The token is random, so it is read from the reply and put into the expected text. The
  // comparison is between dumped strings, which makes the order of the members count as well as
  // their values.
  ASSERT_TRUE(reply) << reply.error().message;
  // Keys in ascending byte order; the key itself never comes back.
  const std::string token = (*reply)["draft"];
  EXPECT_EQ(reply->dump(), OrderedJson({{"draft", token},
                                        {"imageModels", Json::array()},
                                        {"last4", "0001"},
                                        {"models", {"gpt-4o", "gpt-image-1", "o4-mini", "dall-e-3"}},
                                        {"ok", true}})
                               .dump());
  EXPECT_EQ(token.size(), 16u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The key was passed with spaces and a line feed around it; the header and the draft must both
  // hold the trimmed form. Exactly one listing request is expected for one test.
  auto seen = fake->seen_ending("/v1/models");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request.header("Authorization"), "Bearer " + kGoodKey);
  {
    std::lock_guard lock(store->drafts_mu);
    ASSERT_TRUE(store->drafts.contains(token));
    const auto& d = store->drafts.at(token);
    EXPECT_EQ(d.kind, "custom");
    EXPECT_EQ(d.key, kGoodKey);
    EXPECT_EQ(d.base_url, url());
    EXPECT_EQ(d.api_style, "chat");
    // A draft without a failure is one that providers_add may turn into a tested record.
    EXPECT_FALSE(d.failure);
  }

  // A second test is a second draft beside the first.
  auto again = test_custom(kGoodKey, "", "anthropic");
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["draft"], token);
  EXPECT_EQ(drafts(), 2u);
  // The fake keeps all requests it has seen, so the list now has two and the second is at index 1.
  // The "anthropic" style sends the key in x-api-key and must not send an Authorization header
  // beside it.
  auto anthropic = fake->seen_ending("/v1/models");
  ASSERT_EQ(anthropic.size(), 2u);
  EXPECT_EQ(anthropic[1].request.header("x-api-key"), kGoodKey);
  EXPECT_FALSE(anthropic[1].request.header("Authorization"));
}

TEST_F(Keys, TestFailuresAreOutcomesWithADraft) {
  load();
  // A base URL with trailing slashes and spaces: the draft keeps it without them.
  auto refused = providers_test(*store, "custom", "sk-wrong-key-9999", "  " + url() + "//  ", "chat");
  // A provider's refusal is a successful result whose "ok" is false; an error result is kept for
  // input that was never sent. The reply then has "failure" in place of "models", and a draft all
  // the same.
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["failure"]["kind"], "key_rejected");
  EXPECT_EQ((*refused)["last4"], "9999");
  EXPECT_FALSE(refused->contains("models"));
  {
    std::lock_guard lock(store->drafts_mu);
    EXPECT_EQ(store->drafts.at((*refused)["draft"]).base_url, url());
  }

  // A key of spaces for a custom endpoint: the test runs without one.
  auto keyless = test_custom("   ");
  // The fake wants a key, so a request without one is rejected. That gives the same failure kind
  // as a wrong key, and the missing header and the null last4 are what show that no key was sent.
  ASSERT_TRUE(keyless);
  EXPECT_EQ((*keyless)["last4"], nullptr);
  EXPECT_EQ((*keyless)["failure"]["kind"], "key_rejected");
  EXPECT_FALSE(fake->seen().back().request.header("Authorization"));

  // Nothing listens: "unreachable", and still a draft.
  auto closed = testing::SilentPort::bind();
  // Binding a port and then letting it go gives a port number on which nothing listens, without
  // guessing one that another program might use.
  ASSERT_TRUE(closed);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string((*closed)->port());
  closed->reset();
  auto unreachable = providers_test(*store, "custom", kGoodKey, nowhere, "responses");
  ASSERT_TRUE(unreachable);
  EXPECT_EQ((*unreachable)["ok"], false);
  EXPECT_EQ((*unreachable)["failure"]["kind"], "unreachable");
  // The three are the wrong key, the missing key and the closed port: each failure has left its
  // own draft.
  EXPECT_EQ(drafts(), 3u);
}

// A draft that was discarded, used or has expired gives the same answer, "not_found" with one
// sentence, so a caller can't tell these apart and has to run the test again.
TEST_F(Keys, DraftsAreConsumedDiscardedAndExpire) {
  load();
  auto first = test_custom(kGoodKey);
  ASSERT_TRUE(first);
  const std::string token = (*first)["draft"];
  providers_discard_draft(*store, token);
  providers_discard_draft(*store, "ffffffffffffffff");  // unknown: no error
  expect_error(providers_add(*store, token, std::nullopt, {}, std::nullopt), "not_found", kDraftGone);

  // Used once only.
  auto second = test_custom(kGoodKey);
  ASSERT_TRUE(second);
  ASSERT_TRUE(providers_add(*store, (*second)["draft"], std::nullopt, {}, std::nullopt));
  expect_error(providers_add(*store, (*second)["draft"], std::nullopt, {}, std::nullopt), "not_found", kDraftGone);

  // 900 seconds old is too old; a moment less is still fine.
  for (auto [age, kept] : {std::pair{899s, true}, std::pair{900s, false}}) {
    SCOPED_TRACE(age.count());
    auto t = test_custom(kGoodKey);
    ASSERT_TRUE(t);
    {
      std::lock_guard lock(store->drafts_mu);
      // Moving the creation time back stands in for waiting. At 899 s a second is left for the add
      // to run in; at 900 s the limit itself is already too old.
      store->drafts.at((*t)["draft"]).created -= age;
    }
    auto added = providers_add(*store, (*t)["draft"], std::nullopt, {}, std::nullopt);
    if (kept)
      EXPECT_TRUE(added) << added.error().message;
    else
      expect_error(added, "not_found", kDraftGone);
  }
  // A test prunes what has expired, whatever its token.
  {
    std::lock_guard lock(store->drafts_mu);
    // This entry is put in by hand under a token that nobody asks for, so it can disappear only
    // through the clean-up that a new test does.
    store->drafts["0123456789abcdef"] = ProviderDraft{.created = std::chrono::steady_clock::now() - 901s};
  }
  ASSERT_TRUE(test_custom(kGoodKey));
  // The lock is held to the end of the test, so nothing that takes drafts_mu may be called after
  // this line.
  std::lock_guard lock(store->drafts_mu);
  EXPECT_FALSE(store->drafts.contains("0123456789abcdef"));
}

TEST_F(Keys, AddingACustomEndpoint) {
  load();
  // Each row goes through a whole test and add against the fake. The expected models come from the
  // listing if there is one, and from the typed names only when nothing was listed.
  struct Case {
    std::string name;
    std::string behaviour;  // the fake's answer
    std::optional<std::string> typed_name;
    std::optional<std::vector<std::string>> models;
    std::string expect_name;
    std::vector<std::string> expect_models;
    std::string expect_status;
    std::optional<std::string> error_kind;
  };
  // 60 typed names go in and the first 50 are expected back in the same order, so the surplus is
  // cut from the end.
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("m" + std::to_string(i));
  std::vector<std::string> first50(many.begin(), many.begin() + 50);
  // In the first row "o4-mini" is listed and moves to the front, while the unlisted "x" is
  // dropped; with "x" alone the listed order stays. Typed text is trimmed, a tab or line feed
  // inside becomes a space, and blank entries go. Names are cut at 80 characters and models at
  // 200. A blank or missing name becomes "The endpoint".
  const Case cases[] = {
      {"chosen model first",
       "",
       "  My\tbench  ",
       std::vector<std::string>{"o4-mini", "x"},
       "My bench",
       {"o4-mini", "gpt-4o", "gpt-image-1", "dall-e-3"},
       "ok",
       std::nullopt},
      {"chosen model not listed",
       "",
       std::nullopt,
       std::vector<std::string>{"x"},
       "The endpoint",
       {"gpt-4o", "gpt-image-1", "o4-mini", "dall-e-3"},
       "ok",
       std::nullopt},
      {"nothing listed: typed models cleaned",
       "empty",
       std::string(100, 'n'),
       std::vector<std::string>{"  a  ", "", " \t", "b\nc", std::string(250, 'z')},
       std::string(80, 'n'),
       {"a", "b c", std::string(200, 'z')},
       "ok",
       std::nullopt},
      {"nothing listed: at most 50 typed models", "empty", "   ", many, "The endpoint", first50, "ok", std::nullopt},
      {"failing server: typed models, not tested",
       "status/500",
       std::nullopt,
       std::vector<std::string>{"typed"},
       "The endpoint",
       {"typed"},
       "untested",
       "provider_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = test_custom(kGoodKey, c.behaviour);
    ASSERT_TRUE(t);
    // The clock is read before the add, so added_at can be checked with a lower bound instead of
    // an exact time.
    const auto before = unix_now_ms();
    auto list = providers_add(*store, (*t)["draft"], c.typed_name, {"agent", "image", "media"}, c.models);
    ASSERT_TRUE(list) << list.error().message;
    auto c2 = store->config();
    // Rows share one store and the records pile up, so the new one is the last. The reference
    // points into c2, a variable that lives until the end of the round.
    const Record& r = c2.providers.back();
    EXPECT_EQ(r.kind, "custom");
    EXPECT_EQ(r.id.substr(0, 7), "custom-");
    EXPECT_EQ(r.name, c.expect_name);
    EXPECT_EQ(r.base_url, url(c.behaviour));
    EXPECT_EQ(r.api_style, "chat");
    EXPECT_EQ(r.models, c.expect_models);
    EXPECT_THAT(r.image_models, IsEmpty());
    EXPECT_EQ(r.status, c.expect_status);
    EXPECT_EQ(r.last4, "0001");
    EXPECT_GE(r.added_at, before);
    // The add sets added_at but no key stamp; a stamp appears once a key is replaced.
    EXPECT_FALSE(r.key_at);
    EXPECT_FALSE(r.auth);
    // A failure that still allows adding, such as the 500 here, leaves the record without a test
    // time and with the failure as its last error.
    EXPECT_EQ(r.tested_at.has_value(), !c.error_kind);
    EXPECT_EQ(r.last_error ? std::optional(r.last_error->kind) : std::nullopt, c.error_kind);
    EXPECT_EQ(key_of(r.id), kGoodKey);
    // A custom endpoint can only do agent work; its first model is the role's model.
    ASSERT_EQ(c2.roles.size(), 1u);
    // All three roles are asked for in each row, yet the map holds one entry even after five adds,
    // because each new endpoint takes the agent role over from the one before.
    EXPECT_EQ(c2.roles.at("agent").provider, r.id);
    EXPECT_EQ(c2.roles.at("agent").model, r.models.front());
    EXPECT_FALSE(c2.roles.at("agent").shape);
    // The answer is the list, and the file holds what memory holds.
    EXPECT_EQ((*list)["providers"].back()["id"], r.id);
    EXPECT_EQ(read_all(file), providers_config_text(c2));
  }
}

TEST_F(Keys, AddingRefusalsAddNothing) {
  Record existing = custom("openai");
  existing.kind = "openai";
  existing.name = "OpenAI";
  load({existing});
  // The test expects both accounts to be without a key at the end. They are listed so that a key
  // stored by mistake is still cleaned up.
  extra_accounts = {"anthropic", "openai"};

  // A test the provider refused is answered as its error, and consumes the draft.
  auto refused = test_custom("sk-wrong-key-9999");
  ASSERT_TRUE(refused);
  auto answer = providers_add(*store, (*refused)["draft"], std::nullopt, {"agent"}, std::nullopt);
  // The failure's kind becomes the error code and its message is passed on word for word. A
  // rejected key and a reached limit block the add, unlike the failing server in the test above,
  // whose endpoint is added as "untested".
  expect_error(answer, "key_rejected", (*refused)["failure"]["message"].get<std::string>());
  // The refused add has used the draft up, so a second try gets "not_found" and not the same
  // refusal again.
  expect_error(providers_add(*store, (*refused)["draft"], std::nullopt, {}, std::nullopt), "not_found", kDraftGone);
  auto limited = test_custom(kGoodKey, "status/429");
  ASSERT_TRUE(limited);
  expect_error(providers_add(*store, (*limited)["draft"], std::nullopt, {}, std::nullopt), "limit_reached",
               (*limited)["failure"]["message"].get<std::string>());

  // A catalog provider already added.
  expect_error(providers_add(*store, put_draft("openai", {"gpt-5"}, {"gpt-image-1"}), std::nullopt, {}, std::nullopt),
               "conflict", "OpenAI is already added. Replace its key from its details.");
  // A catalog provider can be there once. The count and the missing key together show that the
  // conflict is found without leaving anything behind.
  EXPECT_EQ(store->config().providers.size(), 1u);
  EXPECT_EQ(key_of("openai"), std::nullopt) << "the conflict stores no key";

  // A save that fails takes the stored key away again.
  fs::create_directories(file.parent_path() / "providers.json.tmp" / "taken");
  // The folder just made at providers.json.tmp, with another one inside it, is what makes this
  // save fail with "io". Memory and keyring must then both look as they did before, or a key would
  // be left that no record refers to.
  auto failed = providers_add(*store, put_draft("anthropic", {"claude"}, {}), std::nullopt, {"agent"}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_STREQ(failed.error().code, "io");
  EXPECT_EQ(store->config().providers.size(), 1u);
  EXPECT_EQ(key_of("anthropic"), std::nullopt);
}

TEST_F(Keys, AddingACatalogProviderGivesTheRolesItCanServe) {
  load();
  extra_accounts = {"openai", "anthropic"};
  // The empty name and the typed models have no effect here: a catalog provider keeps its own
  // name, "OpenAI", and the models its draft holds.
  auto list = providers_add(*store, put_draft("openai", {"gpt-5", "gpt-image-1"}, {"gpt-image-1", "dall-e-3"}), "",
                            {"image", "agent", "media"}, std::vector<std::string>{"ignored"});
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_TRUE(
      providers_add(*store, put_draft("anthropic", {"claude"}, {}), std::nullopt, {"agent", "image"}, std::nullopt));
  auto c = store->config();
  ASSERT_EQ(c.providers.size(), 2u);
  // A catalog provider's id is its kind, which is also its keyring account; a custom endpoint gets
  // a drawn id instead.
  EXPECT_EQ(c.providers[0].id, "openai");
  EXPECT_EQ(c.providers[0].name, "OpenAI");
  EXPECT_EQ(c.providers[0].models, (std::vector<std::string>{"gpt-5", "gpt-image-1"}));
  EXPECT_FALSE(c.providers[0].base_url);
  EXPECT_EQ(c.roles.at("image").provider, "openai");
  // The image role takes the first of the draft's image models and starts with the shape "9:16".
  EXPECT_EQ(c.roles.at("image").model, "gpt-image-1");
  EXPECT_EQ(c.roles.at("image").shape, "9:16");
  // Anthropic makes no images: only the agent role moved to it.
  EXPECT_EQ(c.roles.at("agent").provider, "anthropic");
  // For a catalog provider the agent role has no model set, whereas a custom endpoint puts its
  // first model there.
  EXPECT_FALSE(c.roles.at("agent").model);
  // The first add asked for the media role too, but OpenAI isn't given it, so no entry is made.
  EXPECT_FALSE(c.roles.contains("media"));
  EXPECT_EQ(key_of("openai"), kGoodKey);
  EXPECT_EQ(key_of("anthropic"), kGoodKey);
}

TEST_F(Keys, TheLongestKeyTheCheckTakesIsStored) {
  load();
  // The key is stored directly, without a record, so TearDown would not find the account through
  // the config.
  extra_accounts = {"custom-10101010"};
  // 4096 bytes of mixed widths: the check's limit, all of it kept by the keyring.
  std::string key = "sk-";
  while (key.size() + 5 <= kApiKeyMaxBytes) key += "\u00e9\u4e2d";
  while (key.size() < kApiKeyMaxBytes) key += "k";
  // "sk-" and 818 pairs of 2 and 3 bytes make 4093, then three "k" fill up to 4096. Filling with
  // single bytes reaches the limit exactly without cutting a character in two, which would make
  // the text invalid UTF-8.
  ASSERT_EQ(key.size(), kApiKeyMaxBytes);
  auto checked = api_key_check(key);
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_TRUE(store->secret_store().set("custom-10101010", *checked));
  EXPECT_EQ(key_of("custom-10101010"), key);
}

TEST_F(Keys, RetestRecordsTheOutcome) {
  Record plan = custom("signin-openai");
  plan.kind = "openai";
  plan.auth = "signin";
  Record codex = custom("codex");
  codex.kind = "codex";
  codex.base_url.reset();
  // It starts as "ok" so that the change to "bad" can be seen; the other records start as
  // "untested".
  Record bad = custom("custom-bbbbbbbb");
  bad.status = "ok";
  load({custom("custom-aaaaaaaa"), custom("custom-00000000", "empty"), bad, custom("custom-cccccccc", "status/503"),
        plan, codex});
  // An unknown id, a sign-in and "codex" are turned away with a sentence each, before the keys are
  // stored.
  expect_error(providers_retest(*store, "custom-99999999"), "not_found", kProviderNotAdded);
  expect_error(providers_retest(*store, "signin-openai"), "usage", "A sign-in is checked by using it.");
  expect_error(providers_retest(*store, "codex"), "usage", "This provider is checked from its own sheet.");

  // Three accounts get the good key. "custom-bbbbbbbb" is left out on purpose, as its case is the
  // record without a stored key.
  ASSERT_TRUE(store->secret_store().set("custom-aaaaaaaa", kGoodKey));
  ASSERT_TRUE(store->secret_store().set("custom-00000000", kGoodKey));
  ASSERT_TRUE(store->secret_store().set("custom-cccccccc", kGoodKey));
  const auto before = unix_now_ms();

  auto passed = providers_retest(*store, "custom-aaaaaaaa");
  ASSERT_TRUE(passed) << passed.error().message;
  EXPECT_EQ((*passed)["ok"], true);
  // Unlike the reply of a first test, this one has "failure" as null when the retest passes.
  EXPECT_EQ((*passed)["failure"], nullptr);
  // The lambda returns a copy from a fresh read of the config, so each check sees the state after
  // the latest retest. An unknown id gives an empty record, and the checks on it then fail.
  auto find = [&](const std::string& id) {
    for (const auto& r : store->config().providers)
      if (r.id == id) return r;
    return Record{};
  };
  Record a = find("custom-aaaaaaaa");
  EXPECT_EQ(a.status, "ok");
  EXPECT_GE(a.tested_at.value_or(0), before);
  EXPECT_EQ(a.models, (std::vector<std::string>{"gpt-4o", "gpt-image-1", "o4-mini", "dall-e-3"}));
  EXPECT_THAT(a.image_models, IsEmpty());

  // Nothing listed: the old models stay, the image models don't.
  ASSERT_TRUE(providers_retest(*store, "custom-00000000"));
  Record empty = find("custom-00000000");
  EXPECT_EQ(empty.models, std::vector<std::string>{"old-model"});
  EXPECT_THAT(empty.image_models, IsEmpty());

  // No stored key: tested without one, which this provider refuses, so it turns bad.
  auto refused = providers_retest(*store, "custom-bbbbbbbb");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["failure"]["kind"], "key_rejected");
  EXPECT_FALSE(fake->seen().back().request.header("Authorization"));
  Record b = find("custom-bbbbbbbb");
  // A rejected key is the outcome that changes the status to "bad". The error is recorded, the old
  // models stay, and tested_at remains unset because it marks a test that passed.
  EXPECT_EQ(b.status, "bad");
  EXPECT_EQ(b.last_error->kind, "key_rejected");
  EXPECT_EQ(b.models, std::vector<std::string>{"old-model"});
  EXPECT_FALSE(b.tested_at);

  // Another failure keeps the status.
  auto down = providers_retest(*store, "custom-cccccccc");
  ASSERT_TRUE(down);
  // A 503 counts as "unreachable", which says nothing about the key, so the status stays
  // "untested".
  EXPECT_EQ((*down)["failure"]["kind"], "unreachable");
  EXPECT_EQ(find("custom-cccccccc").status, "untested");
  // A failed retest answers with the whole list too: the six records loaded, none dropped.
  EXPECT_EQ((*down)["list"]["providers"].size(), 6u);
  EXPECT_EQ(read_all(file), providers_config_text(store->config()));
}

TEST_F(Keys, ReplaceStoresAWorkingKeyOnly) {
  Record plan = custom("signin-openai");
  plan.kind = "openai";
  plan.auth = "signin";
  Record codex = custom("codex");
  codex.kind = "codex";
  Record r = custom("custom-aaaaaaaa");
  r.status = "bad";
  // The old failure is there to show that a successful replacement clears it along with the "bad"
  // status.
  r.last_error = Failure{"key_rejected", "No.", 401, std::nullopt, 5};
  // A key stamp ahead of the clock: the next one is one millisecond after it.
  const std::uint64_t ahead = unix_now_ms() + 3'600'000;
  r.key_at = ahead;
  load({r, plan, codex});
  ASSERT_TRUE(store->secret_store().set("custom-aaaaaaaa", "sk-old-key-0000"));

  expect_error(providers_replace(*store, "custom-99999999", kGoodKey), "not_found", kProviderNotAdded);
  expect_error(providers_replace(*store, "signin-openai", kGoodKey), "usage",
               "A sign-in has no key. Sign in again instead.");
  expect_error(providers_replace(*store, "codex", kGoodKey), "usage", "This provider has no key.");
  // A blank key is refused here even for a custom endpoint, while providers_test lets the same
  // input run without a key.
  expect_error(providers_replace(*store, "custom-aaaaaaaa", "  "), "usage", kPasteKey);
  expect_error(providers_replace(*store, "custom-aaaaaaaa", "sk a"), "usage", kNotAKeySentence);

  // Refused by the provider: nothing changes.
  const std::string before_text = read_all(file);
  auto refused = providers_replace(*store, "custom-aaaaaaaa", "sk-wrong-key-9999");
  // As with a first test, the provider's refusal is a result with "ok" false. The old key and the
  // file's exact text must survive it, so the new key may be stored only after the provider has
  // accepted it.
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["failure"]["kind"], "key_rejected");
  EXPECT_TRUE(refused->contains("list"));
  EXPECT_EQ(key_of("custom-aaaaaaaa"), "sk-old-key-0000");
  EXPECT_EQ(read_all(file), before_text);

  auto replaced = providers_replace(*store, "custom-aaaaaaaa", " " + kGoodKey + " ");
  ASSERT_TRUE(replaced) << replaced.error().message;
  // The reply to a success has just "list" and "ok". The list is taken from the reply itself, so
  // this checks which members there are and not what the list says.
  EXPECT_EQ(replaced->dump(), OrderedJson({{"list", (*replaced)["list"]}, {"ok", true}}).dump());
  EXPECT_EQ(key_of("custom-aaaaaaaa"), kGoodKey);
  Record now = store->config().providers.front();
  EXPECT_EQ(now.last4, "0001");
  // The stored stamp is an hour ahead of the clock. Taking the clock would move it backwards, so
  // it goes up by one instead and each replacement keeps a later stamp than the last.
  EXPECT_EQ(now.key_at, ahead + 1);
  EXPECT_EQ(now.status, "ok");
  EXPECT_FALSE(now.last_error);
  EXPECT_EQ(now.models, (std::vector<std::string>{"gpt-4o", "gpt-image-1", "o4-mini", "dall-e-3"}));
  EXPECT_THAT(now.image_models, IsEmpty());

  // Without an earlier stamp the added time counts, and the clock wins when it is later.
  const auto t0 = unix_now_ms();
  ASSERT_TRUE(providers_replace(*store, "custom-aaaaaaaa", kGoodKey));
  // Replacing the key with the same one still counts: the stamp goes from ahead + 1 to ahead + 2.
  EXPECT_EQ(store->config().providers.front().key_at, ahead + 2);
  // The store loaded next no longer has this record, so TearDown needs the account by name to
  // delete its key.
  extra_accounts = {"custom-aaaaaaaa"};
  Record fresh = custom("custom-dddddddd");
  // There is no key stamp and the added time is far in the past, so the clock is the later of the
  // two and the new stamp can't be below t0.
  fresh.added_at = 5;
  store.reset();
  load({fresh});
  ASSERT_TRUE(providers_replace(*store, "custom-dddddddd", kGoodKey));
  EXPECT_GE(store->config().providers.front().key_at.value_or(0), t0);
}

TEST_F(Keys, ARemovalDuringTheProviderCallWins) {
  // The fake answers the first two listings 503, so the call is retried for 1.2 s: the record
  // is removed meanwhile, and the late success must neither store a key nor bring it back.
  struct Case {
    const char* name;
    // Both calls get the same signature, so one loop can run the race for each of them.
    std::function<Result<OrderedJson>(ProviderStore&, const std::string&)> run;
  } cases[] = {
      {"replace", [](ProviderStore& s, const std::string& id) { return providers_replace(s, id, kGoodKey); }},
      {"retest", [](ProviderStore& s, const std::string& id) { return providers_retest(s, id); }},
  };
  // The case number at the end of each path keeps the requests of the two runs apart when they are
  // counted.
  std::vector<Record> records;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    records.push_back(custom("custom-0000000" + std::to_string(i), "flaky/2/message/case" + std::to_string(i)));
  load(records);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string id = records[i].id;
    const std::string path = "/case" + std::to_string(i) + "/v1/models";
    // The launch policy forces a thread of its own; a deferred call would not start before get()
    // and the wait below would time out. The captures by reference hold even if an ASSERT leaves
    // early, because the future's destructor waits for the call to end.
    auto running = std::async(std::launch::async, [&] { return cases[i].run(*store, id); });
    // Waiting for the first request makes sure that the call has already found its record. A
    // removal before that would give the same "not_found" without testing the race.
    ASSERT_TRUE(testing::eventually([&] { return !fake->seen_ending(path).empty(); }, 30s));
    auto removed = provider_remove_stored(*store, id);
    ASSERT_TRUE(removed) << removed.error().message;
    // The third listing is the one that succeeds. With fewer than three seen after the removal,
    // the result can't have arrived before the record was gone.
    ASSERT_LT(fake->seen_ending(path).size(), 3u) << "the removal must happen while the call is under way";
    // get() waits for the call to finish, so the checks after it look at the final state.
    expect_error(running.get(), "not_found", kProviderNotAdded);
    // Two answers of 503 and the last one make three: the call ran to its end and was not cut
    // short by the removal.
    EXPECT_EQ(fake->seen_ending(path).size(), 3u);
    EXPECT_EQ(key_of(id), std::nullopt);
    for (const auto& r : store->config().providers) EXPECT_NE(r.id, id);
    EXPECT_EQ(read_all(file), providers_config_text(store->config()));
  }
}

// No keyring service at all (no D-Bus session): records that never had a key are retested and
// removed all the same; records that hold one say the keyring failed.
class KeysWithoutKeyring : public Keys {
 protected:
  // This replaces the base SetUp together with its skip, so these tests run where no D-Bus session
  // exists. The variable is removed before any store is made.
  void SetUp() override {
    no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    start_fake("");  // the local servers ask for no key
  }
  // No key could be stored, and the base version would ask the missing keyring to remove some.
  void TearDown() override {}
  // As a member it spans the test body; a local in SetUp would end before the test began. It is
  // optional because it is filled in SetUp.
  std::optional<testing::ScopedEnv> no_bus;
};

TEST_F(KeysWithoutKeyring, RecordsWithoutAKeyNeedNone) {
  const std::string no_keyring = "The system keyring isn’t reachable: no D-Bus session is running.";
  Record ollama = custom("ollama");
  ollama.kind = "ollama";
  ollama.name = "Ollama";
  // This record has the bare origin without /v1, unlike the URLs that url() builds.
  ollama.base_url = fake->origin();
  Record lmstudio = custom("lmstudio");
  lmstudio.kind = "lmstudio";
  lmstudio.name = "LM Studio";
  Record keyless = custom("custom-aaaaaaaa");
  Record keyed = custom("custom-bbbbbbbb");
  // Having last4 is what says that the record holds a key. "custom-aaaaaaaa" differs from this one
  // in little else, and it needs no keyring.
  keyed.last4 = "0001";
  Record plan = custom("signin-openai");
  plan.kind = "openai";
  plan.auth = "signin";
  // A keyed record fails in both steps. The sign-in's missing retest error means nothing, since
  // the loop doesn't retest it; its removal does go to the keyring although it has no last4.
  struct Case {
    Record record;
    // The retest's error (nothing: it runs, without a key) and the removal's.
    std::optional<std::string> retest_error, remove_error;
  } cases[] = {
      {ollama, {}, {}},
      {lmstudio, {}, {}},
      {keyless, {}, {}},
      {keyed, "Couldn’t read the key from the system keyring: " + no_keyring,
       "The provider was removed, but its key couldn’t be deleted from the system keyring: " + no_keyring},
      {plan, std::nullopt,
       "The provider was removed, but its key couldn’t be deleted from the system keyring: " + no_keyring},
  };
  std::vector<Record> records;
  for (const auto& c : cases) records.push_back(c.record);
  load(records);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.id);
    // providers_retest refuses a sign-in, so that record goes straight to its removal.
    if (!record_is_signin(c.record)) {
      auto retested = providers_retest(*store, c.record.id);
      if (c.retest_error) {
        // The error code "store" stands for a keyring that failed, as opposed to "io" for a file
        // that couldn't be saved.
        expect_error(retested, "store", *c.retest_error);
      } else {
        ASSERT_TRUE(retested) << retested.error().message;
        EXPECT_EQ((*retested)["ok"], true) << retested->dump();
        // The last request seen is this retest's, and it must carry no key, as there was none to
        // read.
        EXPECT_FALSE(fake->seen().back().request.header("Authorization"));
        for (const auto& r : store->config().providers)
          if (r.id == c.record.id) EXPECT_EQ(r.status, "ok");
      }
    }
    // Each record is removed in its own round, so later rounds run on a shorter list.
    auto removed = provider_remove_stored(*store, c.record.id);
    // An error here doesn't mean that the record stayed: it reports the key that couldn't be
    // deleted, after the provider itself was removed.
    if (c.remove_error)
      expect_error(removed, "store", *c.remove_error);
    else
      ASSERT_TRUE(removed) << removed.error().message;
    // Either way the record has left the file.
    for (const auto& r : store->config().providers) EXPECT_NE(r.id, c.record.id);
    EXPECT_EQ(read_all(file), providers_config_text(store->config()));
  }
  // All five are gone, including the two whose removal answered with an error.
  EXPECT_THAT(store->config().providers, IsEmpty());
}

}  // namespace
}  // namespace orvanta
