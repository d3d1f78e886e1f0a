#include "providers/store.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

void expect_default(const Config& c, const std::string& why) {
  EXPECT_EQ(c.version, 1u) << why;
  EXPECT_TRUE(c.providers.empty()) << why;
  EXPECT_TRUE(c.roles.empty()) << why;
  EXPECT_FALSE(c.device_id.has_value()) << why;
}

TEST(ProvidersFile, AcceptedFiles) {
  auto minimal = providers_config_parse(R"({"version":1})");
  ASSERT_TRUE(minimal.has_value());
  expect_default(*minimal, "minimal");

  auto unknown = providers_config_parse(R"({"version":1,"theme":"dark","nested":{"x":[1,2]}})");
  ASSERT_TRUE(unknown.has_value());
  expect_default(*unknown, "unknown keys are skipped");

  auto seven = providers_config_parse("{\"version\": 7}\n");
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->version, 7u);

  auto max = providers_config_parse(R"({"version":4294967295})");
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(max->version, 4294967295u);

  auto full = providers_config_parse(R"({
    "version": 2,
    "providers": [{"id": "p1", "kind": "openai", "name": "OpenAI", "addedAt": 5, "status": "ok"}],
    "roles": {"chat": {"provider": "p1", "model": "m"}, "image": {"provider": "p2"}},
    "deviceId": "dev-1"
  })");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->version, 2u);
  ASSERT_EQ(full->providers.size(), 1u);
  EXPECT_EQ(full->providers[0].kind, "openai");
  ASSERT_EQ(full->roles.size(), 2u);
  EXPECT_EQ(full->roles.at("chat").model, "m");
  EXPECT_EQ(full->device_id, "dev-1");

  auto null_device = providers_config_parse(R"({"version":1,"deviceId":null})");
  ASSERT_TRUE(null_device.has_value());
  EXPECT_FALSE(null_device->device_id.has_value());
}

TEST(ProvidersFile, RefusedFiles) {
  const char* bad[] = {
      "",
      "{}",  // no version
      "[]",
      "null",
      "1",
      R"({"providers":[]})",
      R"({"version":1} {"version":2})",  // a second JSON value
      R"({"version":1} x)",
      R"({"version":1,"version":2})",  // a key twice
      R"({"version":"1"})",            // wrong types
      R"({"version":-1})",
      R"({"version":1.5})",
      R"({"version":4294967296})",
      R"({"version":null})",
      R"({"version":true})",
      R"({"version":1,"providers":{}})",
      R"({"version":1,"providers":[1]})",
      R"({"version":1,"providers":null})",
      R"({"version":1,"roles":[]})",
      R"({"version":1,"roles":{"chat":"p1"}})",
      R"({"version":1,"deviceId":5})",
      R"({"version":1,"deviceId":["a"]})",
      "{\"version\":1,\"deviceId\":\"\xff\"}",  // not UTF-8
      R"({"version":1)",                        // cut short
  };
  for (const char* text : bad) EXPECT_FALSE(providers_config_parse(text).has_value()) << text;
}

TEST(ProvidersFile, LoadStartsEmptyAndNeverWrites) {
  TempDir tmp;
  fs::path file = tmp.path() / "providers.json";

  expect_default(providers_store_load(file, platform::SecretStore(kProvidersService))->config(), "missing file");
  EXPECT_FALSE(fs::exists(file));

  struct Case {
    std::string content;
    std::uint32_t version;
  } cases[] = {
      {"{}", 1},
      {R"({"version":1,"other":true})", 1},
      {R"({"version":7})", 7},
      {R"({"version":3} {"version":4})", 1},
      {R"({"version":3,"version":4})", 1},
      {R"({"version":3,"providers":"none"})", 1},
      {std::string("{\"version\":3,\"x\":\"\xc3\x28\"}"), 1},
  };
  for (const auto& c : cases) {
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content; }
    auto before = fs::last_write_time(file);
    Config got = providers_store_load(file, platform::SecretStore(kProvidersService))->config();
    EXPECT_EQ(got.version, c.version) << c.content;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << "the file was changed";
    EXPECT_EQ(fs::last_write_time(file), before);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // A folder where the file should be starts empty too.
  fs::remove(file);
  fs::create_directory(file);
  expect_default(providers_store_load(file, platform::SecretStore(kProvidersService))->config(), "a folder");
}

TEST(ProviderStore, HoldsWhatItWasGiven) {
  TempDir tmp;
  auto cfg = providers_config_parse(R"({"version":3,"deviceId":"d"})");
  ASSERT_TRUE(cfg);
  ProviderStore store(tmp.path() / "providers.json", platform::SecretStore("app.orvanta.providers"), *cfg);
  EXPECT_EQ(store.path(), tmp.path() / "providers.json");
  EXPECT_EQ(store.secret_store().service(), "app.orvanta.providers");
  EXPECT_EQ(store.config().version, 3u);
  EXPECT_EQ(store.config().device_id, "d");
  EXPECT_FALSE(fs::exists(tmp.path() / "providers.json"));
}

}  // namespace
}  // namespace orvanta
