// Credential requests of the orvanta agent and their leases, against the real keyring
// (scripts/test starts gnome-keyring in a D-Bus session of its own; without one these tests are
// skipped), and the redaction of handed-out credentials.
#include "providers/leases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "base/random.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const Json kToken = Json{{"access", "acc-token-1"}, {"expires", 1}, {"refresh", "ref-token-1"}, {"type", "oauth"}};

class Leases : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    Config c;
    c.providers = {key_record("openai", 1000, std::nullopt), signin_record("claude-pro", 2000)};
    ASSERT_TRUE(providers_file_write(tmp.path() / "providers.json", c));
    store = providers_store_load(tmp.path() / "providers.json", platform::SecretStore(service));
    table["openai"] = CredentialSource{CredentialKind::Key, 1000, "openai"};
    table["anthropic"] = CredentialSource{CredentialKind::SignIn, 2000, "signin:claude-pro"};
  }
  void TearDown() override {
    if (!store) return;
    for (const char* account : {"openai", "signin:claude-pro", "other"}) (void)store->secret_store().remove(account);
  }

  static Record key_record(std::string id, std::uint64_t added, std::optional<std::uint64_t> key_at) {
    Record r;
    r.id = id;
    r.kind = id;
    r.name = "OpenAI";
    r.last4 = "0001";
    r.added_at = added;
    r.key_at = key_at;
    r.status = "ok";
    return r;
  }
  static Record signin_record(std::string kind, std::uint64_t added) {
    Record r;
    r.id = "signin-" + kind;
    r.kind = kind;
    r.name = "Claude Pro/Max";
    r.added_at = added;
    r.status = "ok";
    r.auth = "signin";
    return r;
  }

  void put(const std::string& account, const std::string& secret) {
    ASSERT_TRUE(store->secret_store().set(account, secret));
  }
  std::optional<std::string> stored(const std::string& account) {
    auto got = store->secret_store().get(account);
    EXPECT_TRUE(got);
    return got ? *got : std::nullopt;
  }

  Result<Json> op(std::string_view name, Json request = Json::object()) {
    return cred_host_op(*store, table, name, request);
  }
  std::string begin(const std::string& provider) {
    auto r = op("cred.modify_begin", {{"providerId", provider}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? (*r)["lease"].get<std::string>() : std::string();
  }
  Result<Json> end(const std::string& lease, Json write = nullptr, Json credential = nullptr) {
    Json req{{"lease", lease}};
    if (!write.is_null()) req["write"] = write;
    if (!credential.is_null()) req["credential"] = credential;
    return op("cred.modify_end", req);
  }
  std::size_t leases_held() {
    std::lock_guard lock(store->leases_mu);
    return store->leases.size();
  }

  testing::TempDir tmp;
  std::string service = "app.orvanta.providers.test-" + random_hex(4);
  std::shared_ptr<ProviderStore> store;
  CredentialTable table;
};

void expect_error(const Result<Json>& r, std::string_view code, std::string_view message) {
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST_F(Leases, ReadAnswersTheStoredCredentialOrNull) {
  put("openai", "sk-stored-0001");
  EXPECT_EQ(*op("cred.read", {{"providerId", "openai"}}), (Json{{"key", "sk-stored-0001"}, {"type", "api_key"}}));
  EXPECT_EQ(*op("cred.read", {{"providerId", "gemini"}}), Json(nullptr)) << "not in the table";
  EXPECT_EQ(*op("cred.read", {{"providerId", 7}}), Json(nullptr)) << "a non-text id is the empty id";
  EXPECT_EQ(*op("cred.read", {{"providerId", "anthropic"}}), Json(nullptr)) << "nothing stored";

  struct Case {
    std::string stored;
    Json answer;
  } cases[] = {
      {kToken.dump(), kToken},
      {"plain text, not JSON", nullptr},
      {R"({"type":"api_key","key":"x"})", nullptr},
      {R"({"type":"OAUTH","access":"x"})", nullptr},
      {R"(["oauth"])", nullptr},
  };
  for (const auto& c : cases) {
    put("signin:claude-pro", c.stored);
    EXPECT_EQ(*op("cred.read", {{"providerId", "anthropic"}}), c.answer) << c.stored;
  }

  ASSERT_TRUE(store->secret_store().remove("openai"));
  EXPECT_EQ(*op("cred.read", {{"providerId", "openai"}}), Json(nullptr)) << "the key was deleted";
}

TEST_F(Leases, ListNamesTheProvidersThatHaveACredential) {
  put("openai", "sk-stored-0001");
  auto none = op("cred.list");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (Json::array({{{"providerId", "openai"}, {"type", "api_key"}}})));
  put("signin:claude-pro", kToken.dump());
  auto both = op("cred.list");
  ASSERT_TRUE(both);
  EXPECT_THAT(*both, UnorderedElementsAre(Json{{"providerId", "openai"}, {"type", "api_key"}},
                                          Json{{"providerId", "anthropic"}, {"type", "oauth"}}));
}

TEST_F(Leases, DeleteIsRefusedAndUnknownOperationsAreNamed) {
  for (Json req : {Json::object(), Json{{"providerId", "openai"}}, Json{{"lease", "l-1"}, {"write", true}}})
    expect_error(op("cred.delete", req), "unsupported", "Keys and sign-ins are removed in AI providers.");
  for (std::string name : {"cred.Read", "CRED.LIST", "cred.reads", "cred.read ", "cred.modify_begin2", "", "cred"})
    expect_error(op(name), "unknown_op", "Unknown request: " + name);
}

TEST_F(Leases, ALeaseWithoutASourceHoldsNothing) {
  auto begun = op("cred.modify_begin", {{"providerId", "gemini"}});
  ASSERT_TRUE(begun);
  EXPECT_EQ((*begun)["credential"], Json(nullptr));
  std::string lease = (*begun)["lease"];
  EXPECT_THAT(lease, ::testing::MatchesRegex("l-[0-9a-f]{16}"));
  {
    std::lock_guard lock(store->leases_mu);
    ASSERT_TRUE(store->leases.contains("none:gemini"));
  }
  auto ended = end(lease, true, Json{{"key", "sk-written"}, {"type", "api_key"}});
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (Json{{"credential", nullptr}}));
  EXPECT_EQ(leases_held(), 0u);
}

TEST_F(Leases, AnEndedUnknownOrOldLeaseHasExpired) {
  put("openai", "sk-stored-0001");
  std::string lease = begin("openai");
  ASSERT_TRUE(end(lease));
  expect_error(end(lease), "lease", "That credential lease has expired.");
  expect_error(end("l-0000000000000000"), "lease", "That credential lease has expired.");
  expect_error(end(""), "lease", "That credential lease has expired.");

  std::string old = begin("openai");
  {
    std::lock_guard lock(store->leases_mu);
    store->leases["openai"].began -= 60s;
  }
  expect_error(end(old, true, Json{{"key", "sk-late"}, {"type", "api_key"}}), "lease",
               "That credential lease has expired.");
  EXPECT_EQ(stored("openai"), "sk-stored-0001");
  EXPECT_EQ(leases_held(), 1u) << "a refused end leaves the map as it was";
  // The old entry is replaced by the next lease at once.
  std::string next = begin("openai");
  EXPECT_NE(next, old);
  ASSERT_TRUE(end(next));
}

TEST_F(Leases, AKeyIsWrittenBackOnlyWhileItsRecordStillHoldsIt) {
  put("openai", "sk-stored-0001");
  Json fresh{{"key", "sk-written-0002"}, {"type", "api_key"}};

  auto written = end(begin("openai"), true, fresh);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, (Json{{"credential", fresh}}));
  EXPECT_EQ(stored("openai"), "sk-written-0002");
  auto record = provider_record_find(*store, "openai");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->last4, "0001") << "providers.json doesn't change";
  EXPECT_EQ(record->key_at, std::nullopt);

  struct Case {
    const char* name;
    Json credential;
    const char* code;
    const char* message;
  } refused[] = {
      {"a sign-in", kToken, "unsupported", "Only an API key can be stored for this provider."},
      {"an empty key", Json{{"key", ""}, {"type", "api_key"}}, "unsupported",
       "Only an API key can be stored for this provider."},
      {"no credential", nullptr, "unsupported", "Only an API key can be stored for this provider."},
  };
  for (const auto& c : refused) {
    expect_error(end(begin("openai"), true, c.credential), c.code, c.message);
    EXPECT_EQ(leases_held(), 0u) << c.name << ": the lease ends anyway";
  }

  // The person replaced the key meanwhile: its keyAt moved on.
  std::string lease = begin("openai");
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers[0].key_at = 5000;
    return {};
  }));
  expect_error(end(lease, true, Json{{"key", "sk-stale-0003"}, {"type", "api_key"}}), "changed",
               "This key was replaced or removed in AI providers.");
  expect_error(end(begin("openai"), true, Json{{"key", "sk-stale-0003"}, {"type", "api_key"}}), "changed",
               "This key was replaced or removed in AI providers.");
  EXPECT_EQ(stored("openai"), "sk-written-0002");

  // A stamp of the new keyAt writes again; a removed record never does.
  table["openai"].stamp = 5000;
  ASSERT_TRUE(end(begin("openai"), true, Json{{"key", "sk-current-0004"}, {"type", "api_key"}}));
  EXPECT_EQ(stored("openai"), "sk-current-0004");
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers.erase(c.providers.begin());
    return {};
  }));
  expect_error(end(begin("openai"), true, Json{{"key", "sk-gone-0005"}, {"type", "api_key"}}), "changed",
               "This key was replaced or removed in AI providers.");
  EXPECT_EQ(stored("openai"), "sk-current-0004");
  EXPECT_EQ(leases_held(), 0u);
}

TEST_F(Leases, ASignInIsWrittenBackOnlyWhileItIsCurrent) {
  put("signin:claude-pro", kToken.dump());
  Json renewed = kToken;
  renewed["access"] = "acc-token-2";

  // `write` counts only as the boolean true.
  auto not_written = end(begin("anthropic"), "true", renewed);
  ASSERT_TRUE(not_written);
  EXPECT_EQ(*not_written, (Json{{"credential", kToken}}));

  auto written = end(begin("anthropic"), true, renewed);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, (Json{{"credential", renewed}}));
  EXPECT_EQ(Json::parse(*stored("signin:claude-pro")), renewed);

  expect_error(end(begin("anthropic"), true, Json{{"key", "sk-x-0001"}, {"type", "api_key"}}), "unsupported",
               "Only a sign-in can be stored here.");
  expect_error(end(begin("anthropic"), true, Json{{"access", ""}, {"type", "oauth"}}), "unsupported",
               "Only a sign-in can be stored here.");
  EXPECT_EQ(leases_held(), 0u);

  // Signed in again (a new addedAt), then signed out: nothing is stored either time.
  Json stale = kToken;
  stale["access"] = "acc-stale-3";
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers[1].added_at = 2001;
    return {};
  }));
  expect_error(end(begin("anthropic"), true, stale), "signed_out",
               "This sign-in was signed out or replaced in AI providers.");
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers.pop_back();
    return {};
  }));
  expect_error(end(begin("anthropic"), true, stale), "signed_out",
               "This sign-in was signed out or replaced in AI providers.");
  EXPECT_EQ(Json::parse(*stored("signin:claude-pro")), renewed);

  // A sign-in flow's own source has stamp 0: no record is needed yet.
  table["anthropic"].stamp = 0;
  ASSERT_TRUE(end(begin("anthropic"), true, stale));
  EXPECT_EQ(Json::parse(*stored("signin:claude-pro")), stale);
}

TEST_F(Leases, AReadFailureEndsTheNewLease) {
  // An account name the keyring client refuses before asking: a read error.
  table["broken"] = CredentialSource{CredentialKind::Key, 1, std::string(2000, 'a')};
  auto r = op("cred.modify_begin", {{"providerId", "broken"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::string("store"));
  EXPECT_THAT(r.error().message, ::testing::StartsWith("Couldn’t read the key from the system keyring: "));
  EXPECT_EQ(leases_held(), 0u);
  auto list = op("cred.list");
  ASSERT_FALSE(list) << "the first read error ends the list";
}

TEST_F(Leases, ASecondLeaseForTheSameCredentialWaitsOffTheProviderLocks) {
  put("signin:claude-pro", kToken.dump());
  std::string first = begin("anthropic");
  auto second = std::async(std::launch::async, [&] { return begin("anthropic"); });

  // The waiting request holds no provider lock: a change of providers goes through meanwhile.
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.device_id = "00000000-0000-4000-8000-000000000000";
    return {};
  }));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "the second lease waits for the first";
  ASSERT_TRUE(end(first));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  std::string next = second.get();
  EXPECT_NE(next, first);
  ASSERT_TRUE(end(next));

  // Another credential never waits for this one.
  std::string held = begin("anthropic");
  std::string other = begin("openai");
  ASSERT_TRUE(end(other));
  ASSERT_TRUE(end(held));
}

TEST_F(Leases, ALeaseLapsesSixtySecondsAfterItBegan) {
  std::string first = lease_begin(*store, "signin:claude-pro");
  auto lapses = std::chrono::steady_clock::now() - 59800ms + 60s;
  {
    std::lock_guard lock(store->leases_mu);
    store->leases["signin:claude-pro"].began = lapses - 60s;
  }
  std::string second = lease_begin(*store, "signin:claude-pro");
  EXPECT_GE(std::chrono::steady_clock::now(), lapses) << "it waited out the first lease";
  EXPECT_NE(second, first);
  lease_end(*store, first);
  std::lock_guard lock(store->leases_mu);
  EXPECT_EQ(store->leases.at("signin:claude-pro").id, second) << "ending the lapsed lease ends nothing else";
}

TEST(SignInIsCurrent, MatchesAccountAndStampOfASignInRecord) {
  Record r;
  r.id = "signin-claude-pro";
  r.kind = "claude-pro";
  r.added_at = 2000;
  r.auth = "signin";
  Record key = r;
  key.auth.reset();
  key.kind = "openai";
  std::vector<Record> records{key, r};
  EXPECT_TRUE(signin_is_current(records, "signin:claude-pro", 2000));
  EXPECT_FALSE(signin_is_current(records, "signin:claude-pro", 2001));
  EXPECT_FALSE(signin_is_current(records, "signin:openai", 2000)) << "not a sign-in";
  EXPECT_FALSE(signin_is_current(records, "claude-pro", 2000));
  EXPECT_FALSE(signin_is_current({}, "signin:claude-pro", 2000));
}

TEST(Redaction, CollectsTheTextsOfCredentialMembers) {
  SecretSet secrets;
  secrets.collect(Json{{"access", "abcdef"}, {"refresh", "abc"}});
  EXPECT_THAT(secrets.secrets(), ElementsAre("abcdef")) << "3 bytes or fewer are not collected";

  secrets = SecretSet();
  secrets.collect(Json{{"credential", {{"nested", {{"access", "inner-access"}}}, {"type", "oauth"}}},
                       {"lease", "l-0123456789abcdef"},
                       {"list", Json::array({{{"apiKey", "array-api-key"}}, "loose-text-value"})},
                       {"token", "tok-123456"},
                       {"key", 12345678},
                       {"other", "not-a-secret-name"}});
  EXPECT_THAT(secrets.secrets(), ::testing::UnorderedElementsAre("inner-access", "array-api-key", "tok-123456"));

  secrets.collect(Json{{"key", "tok-123456"}});
  EXPECT_EQ(secrets.secrets().size(), 3u) << "no repeats";
}

TEST(Redaction, ReplacesEveryOccurrenceInEveryText) {
  SecretSet secrets{"sk-secret-1", "acc-token"};
  EXPECT_EQ(redact("a sk-secret-1 and sk-secret-1.", secrets), "a [redacted] and [redacted].");
  EXPECT_EQ(redact("nothing here", secrets), "nothing here");
  EXPECT_EQ(redact("acc-tokenacc-token", secrets), "[redacted][redacted]");
  EXPECT_EQ(redact("x", SecretSet{""}), "x") << "an empty secret changes nothing";

  Json line{{"t", "progress"},
            {"sk-secret-1", "name stays"},
            {"detail", {{"text", "key sk-secret-1"}, {"list", Json::array({"acc-token", 3, true})}}}};
  redact_json(line, secrets);
  EXPECT_EQ(line, (Json{{"t", "progress"},
                        {"sk-secret-1", "name stays"},
                        {"detail", {{"text", "key [redacted]"}, {"list", Json::array({"[redacted]", 3, true})}}}}));
}

}  // namespace
}  // namespace orvanta
