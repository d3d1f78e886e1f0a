// Roles, removal and sign-out against real files and the real keyring (scripts/test starts
// gnome-keyring in a D-Bus session of its own).
#include "providers/roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/random.h"
#include "sessions/provider_commands.h"
#include "sessions/runtime.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

using testing::read_all;

Record record(std::string id, std::string kind, std::string name) {
  Record r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.name = std::move(name);
  r.added_at = 1;
  r.status = "ok";
  return r;
}

Config seeded() {
  Config c;
  Record openai = record("openai", "openai", "OpenAI");
  openai.models = {"gpt-5"};
  openai.image_models = {"gpt-image-1", "dall-e-3"};
  Record custom = record("custom-0a1b2c3d", "custom", "Workbench");
  custom.models = {"m1", "m2"};
  Record bare = record("custom-11111111", "custom", "Bare");
  Record plan = record("signin-anthropic", "anthropic", "Claude Pro/Max");
  plan.auth = "signin";
  c.providers = {
      openai, record("anthropic", "anthropic", "Anthropic"), custom, bare, plan, record("fal", "fal", "fal")};
  c.roles["agent"] = Role{"openai", std::nullopt, std::nullopt};
  c.roles["image"] = Role{"openai", "gpt-image-1", "9:16"};
  return c;
}

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    file = tmp.path() / "data" / "providers.json";
    ASSERT_TRUE(providers_file_write(file, seeded()));
    store = providers_store_load(file, platform::SecretStore(service));
    rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<NullSink>(), store);
  }
  void TearDown() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    for (const char* account : {"openai", "anthropic", "signin:anthropic", "signin-anthropic", "custom-0a1b2c3d"})
      (void)keyring().remove(account);
  }

  bool have_keyring() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
  const platform::SecretStore& keyring() const { return store->secret_store(); }
  std::optional<std::string> key_of(const std::string& account) const {
    auto got = keyring().get(account);
    EXPECT_TRUE(got) << got.error().message;
    return got ? *got : std::nullopt;
  }

  std::shared_ptr<OpenSession> open_session(const std::string& id) {
    SessionMeta meta;
    meta.id = id;
    auto s =
        std::make_shared<OpenSession>(id, tmp.path() / "data" / "sessions" / id, rt->weak(), std::move(meta),
                                      ProjectInfo{}, std::vector<std::string>{}, std::map<std::string, std::uint8_t>{});
    EXPECT_TRUE(rt->open_insert(id, s));
    return s;
  }
  // A view with an image job in `state` for `provider`; `flag` registers its cancel flag.
  std::shared_ptr<std::atomic<bool>> add_job(OpenSession& s, const std::string& view, const std::string& provider,
                                             const std::string& state, bool flag = true) {
    ViewMeta v;
    v.id = view;
    v.kind = "image";
    v.job = ImageJob{};
    v.job->state = state;
    v.job->provider_id = provider;
    {
      s.with_record([&](SessionMeta& meta) { meta.views.push_back(v); });
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    if (flag) s.live_job_put(view, cancel);
    return cancel;
  }

  testing::TempDir tmp;
  fs::path file;
  std::string service = "app.orvanta.providers.test-" + random_hex(4);
  std::shared_ptr<ProviderStore> store;
  std::shared_ptr<SessionRuntime> rt;
};

TEST_F(Providers, SettingRoles) {
  using S = std::optional<std::string>;
  struct Case {
    std::string role;
    S provider, model, shape;
    // Either the error's code and sentence, or the stored role (nothing: no entry).
    const char* code;
    std::string message;
    std::optional<Role> stored;
  } cases[] = {
      {"image", "openai", {}, {}, nullptr, "", Role{"openai", "gpt-image-1", "9:16"}},
      {"agent", "openai", {}, {}, nullptr, "", Role{"openai", {}, {}}},
      {"image", "openai", "dall-e-3", "16:9", nullptr, "", Role{"openai", "dall-e-3", "16:9"}},
      {"image", "openai", "not-offered", "1:1", nullptr, "", Role{"openai", "gpt-image-1", "1:1"}},
      {"agent", "custom-0a1b2c3d", {}, {}, nullptr, "", Role{"custom-0a1b2c3d", "m1", {}}},
      {"agent", "custom-0a1b2c3d", "m2", {}, nullptr, "", Role{"custom-0a1b2c3d", "m2", {}}},
      {"agent", "custom-0a1b2c3d", "zzz", {}, nullptr, "", Role{"custom-0a1b2c3d", "m1", {}}},
      {"agent", "custom-11111111", "any", {}, nullptr, "", Role{"custom-11111111", "any", {}}},
      {"agent", "custom-11111111", {}, {}, nullptr, "", Role{"custom-11111111", {}, {}}},
      {"agent", "openai", "gpt-5", "1:1", nullptr, "", Role{"openai", "gpt-5", "1:1"}},
      {"agent", "signin-anthropic", "claude", {}, nullptr, "", Role{"signin-anthropic", "claude", {}}},
      {"agent", {}, "ignored", "4:3", nullptr, "", std::nullopt},
      {"media", {}, {}, {}, nullptr, "", std::nullopt},
      {"image", "openai", {}, "4:3", "usage", "Pick 9:16, 1:1 or 16:9.", {}},
      {"image", "openai", {}, "", "usage", "Pick 9:16, 1:1 or 16:9.", {}},
      {"image", "anthropic", {}, "4:3", "usage", "Anthropic can’t do this here.", {}},
      {"image", "signin-anthropic", {}, {}, "usage", "Claude Pro/Max can’t do this here.", {}},
      {"media", "openai", {}, {}, "usage", "OpenAI can’t do this here.", {}},
      {"agent", "fal", {}, {}, "usage", "fal can’t do this here.", {}},
      {"agent", "nobody", {}, {}, "not_found", "This provider isn’t added on this computer.", {}},
      {"video", "openai", {}, {}, "usage", "Unknown role.", {}},
      {"Agent", {}, {}, {}, "usage", "Unknown role.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role + " " + c.provider.value_or("null") + " " + c.model.value_or("null") + " " +
                 c.shape.value_or("null"));
    ASSERT_TRUE(providers_file_write(file, seeded()));
    {
      std::lock_guard lock(store->config_mu);
      store->cfg = seeded();
    }
    const std::string before = read_all(file);
    auto got = providers_set_role(*store, c.role, c.provider, c.model, c.shape);
    if (c.code) {
      ASSERT_FALSE(got);
      EXPECT_STREQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(read_all(file), before);
      EXPECT_EQ(providers_config_text(store->config()), before);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    Config saved = *providers_config_parse(read_all(file));
    EXPECT_EQ(providers_config_text(store->config()), read_all(file));
    auto it = saved.roles.find(c.role);
    if (!c.stored) {
      EXPECT_EQ(it, saved.roles.end());
      EXPECT_FALSE((*got)["roles"].contains(c.role));
    } else {
      ASSERT_NE(it, saved.roles.end());
      EXPECT_EQ(to_ordered_json(it->second), to_ordered_json(*c.stored));
      EXPECT_EQ((*got)["roles"][c.role], to_ordered_json(*c.stored));
    }
    EXPECT_EQ((*got)["catalog"].size(), 27u) << "answers the whole list";
  }
}

TEST_F(Providers, RemovalClearsRolesSavesAndThenDeletesTheKey) {
  if (!have_keyring()) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  ASSERT_TRUE(keyring().set("openai", "sk-openai-secret"));
  ASSERT_TRUE(keyring().set("anthropic", "sk-ant-secret"));

  auto got = providers_remove(*rt, "openai");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["cleared"], OrderedJson({"agent", "image"}));
  EXPECT_EQ((*got)["cancelled"], 0);
  EXPECT_EQ((*got)["list"]["roles"], OrderedJson::object());
  EXPECT_EQ((*got)["list"]["providers"].size(), 5u);
  EXPECT_EQ(key_of("openai"), std::nullopt);
  EXPECT_EQ(key_of("anthropic"), "sk-ant-secret") << "other keys stay";
  Config saved = *providers_config_parse(read_all(file));
  EXPECT_EQ(saved.providers.size(), 5u);
  EXPECT_TRUE(saved.roles.empty());

  // A record without a key (a local server, a key deleted by hand) is removed all the same.
  auto keyless = providers_remove(*rt, "custom-11111111");
  ASSERT_TRUE(keyless) << keyless.error().message;
  EXPECT_EQ((*keyless)["cleared"], OrderedJson::array());

  // Unknown ids change nothing.
  const std::string before = read_all(file);
  auto unknown = providers_remove(*rt, "openai");
  ASSERT_FALSE(unknown);
  EXPECT_STREQ(unknown.error().code, "not_found");
  EXPECT_EQ(unknown.error().message, "This provider isn’t added on this computer.");
  EXPECT_EQ(read_all(file), before);
}

TEST_F(Providers, APlanSignInIsDeletedUnderItsKindAndOnlyBySignOut) {
  if (!have_keyring()) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  ASSERT_TRUE(keyring().set("signin:anthropic", R"({"access":"a","refresh":"r"})"));
  ASSERT_TRUE(keyring().set("signin-anthropic", "not the sign-in"));
  ASSERT_TRUE(keyring().set("anthropic", "sk-ant-secret"));
  ASSERT_TRUE(providers_set_role(*store, "agent", "signin-anthropic", std::nullopt, std::nullopt));

  // Sign-out refuses records that aren't plan sign-ins, and deletes nothing.
  for (const char* id : {"anthropic", "nobody", "signin-openai"}) {
    auto refused = providers_signout(*rt, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_STREQ(refused.error().code, "not_found");
    EXPECT_EQ(refused.error().message, "This sign-in isn’t on this computer.");
  }
  EXPECT_EQ(key_of("anthropic"), "sk-ant-secret");

  auto got = providers_signout(*rt, "signin-anthropic");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["cleared"], OrderedJson({"agent"}));
  EXPECT_FALSE(got->contains("cancelled"));
  EXPECT_EQ(key_of("signin:anthropic"), std::nullopt);
  EXPECT_EQ(key_of("signin-anthropic"), "not the sign-in");
  EXPECT_EQ(store->config().providers.size(), 5u);
}

TEST_F(Providers, AFailedSaveDeletesNothing) {
  if (!have_keyring()) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  ASSERT_TRUE(keyring().set("openai", "sk-openai-secret"));
  const std::string before = read_all(file);
  fs::create_directory(file.parent_path() / "providers.json.tmp");  // the save can't write

  auto got = providers_remove(*rt, "openai");
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "io");
  EXPECT_EQ(key_of("openai"), "sk-openai-secret");
  EXPECT_EQ(read_all(file), before);
  EXPECT_EQ(store->config().providers.size(), 6u);
  EXPECT_EQ(store->config().roles.size(), 2u);

  // Once the file can be written again the removal goes through.
  fs::remove(file.parent_path() / "providers.json.tmp");
  ASSERT_TRUE(providers_remove(*rt, "openai"));
  EXPECT_EQ(key_of("openai"), std::nullopt);
}

TEST_F(Providers, AKeyThatCannotBeDeletedAfterAGoodSaveIsReported) {
  // The keyring refuses an account name over its limit before it is asked, so the delete fails
  // after the record has gone from the file.
  std::string id = "custom-" + std::string(600, 'a');
  Record keyed = record(id, "custom", "Long");
  keyed.last4 = "wxyz";
  ASSERT_TRUE(providers_update(*store, [&](Config& c) -> Status {
    c.providers.push_back(keyed);
    return {};
  }));
  auto got = providers_remove(*rt, id);
  ASSERT_FALSE(got);
  EXPECT_STREQ(got.error().code, "store");
  EXPECT_THAT(got.error().message,
              StartsWith("The provider was removed, but its key couldn’t be deleted from the system keyring: "));
  EXPECT_NE(got.error().message.find("513"), std::string::npos) << got.error().message;
  EXPECT_EQ(store->config().providers.size(), 6u);
  EXPECT_EQ(providers_config_parse(read_all(file))->providers.size(), 6u);
}

TEST_F(Providers, RemovalAsksTheProvidersRunningImageJobsToStop) {
  auto a = open_session("s_a");
  auto b = open_session("s_b");
  auto a1 = add_job(*a, "v1", "custom-0a1b2c3d", "running");
  auto a2 = add_job(*a, "v2", "custom-0a1b2c3d", "running");
  auto other = add_job(*a, "v3", "openai", "running");
  auto done = add_job(*a, "v4", "custom-0a1b2c3d", "done");
  auto b1 = add_job(*b, "v1", "custom-0a1b2c3d", "running");
  add_job(*b, "v5", "custom-0a1b2c3d", "running", /*flag=*/false);  // no live job to stop

  // The endpoint holds no key, so its removal needs no keyring.
  auto got = providers_remove(*rt, "custom-0a1b2c3d");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["cancelled"], 3);
  EXPECT_TRUE(*a1 && *a2 && *b1);
  EXPECT_FALSE(*other || *done);
  EXPECT_EQ(provider_image_jobs_cancel(*rt, "nobody"), 0u);

  // An unknown id answers not_found; the jobs it found were still asked to stop.
  auto late = add_job(*b, "v6", "ghost", "running");
  auto unknown = providers_remove(*rt, "ghost");
  ASSERT_FALSE(unknown);
  EXPECT_STREQ(unknown.error().code, "not_found");
  EXPECT_TRUE(*late);
}

}  // namespace
}  // namespace orvanta
