#include "providers/list.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

Record record(std::string id, std::string kind) {
  Record r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.name = r.id;
  r.added_at = 10;
  r.status = "ok";
  return r;
}

Json plain(const OrderedJson& o) { return Json::parse(o.dump()); }

std::vector<std::string> keys(const OrderedJson& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(ProvidersList, WithNoProviders) {
  OrderedJson list = providers_list_of(Config{});
  EXPECT_EQ(keys(list), (std::vector<std::string>{"catalog", "signIns", "providers", "roles", "store"}));
  EXPECT_EQ(list["catalog"].size(), 27u);
  EXPECT_EQ(list["signIns"].size(), 7u);
  EXPECT_EQ(list["providers"], OrderedJson::array());
  EXPECT_EQ(list["roles"], OrderedJson::object());
  EXPECT_EQ(list["store"], "the system keyring");
}

TEST(ProvidersList, CatalogAndSignInRows) {
  OrderedJson list = providers_list_of(Config{});
  Json openai = plain(list["catalog"][1]);
  EXPECT_EQ(openai, Json::parse(R"({
    "id": "openai", "name": "OpenAI", "mono": "OA", "group": "popular", "proto": "openai",
    "base": "https://api.openai.com/v1", "how": "API key", "keyHint": "From your OpenAI dashboard → API keys.",
    "keyUrl": "https://platform.openai.com/api-keys", "needsKey": true, "plan": false,
    "can": ["agent", "image"], "later": ["speech"], "image": "openai",
    "imageModels": ["gpt-image-2", "gpt-image-1.5", "gpt-image-1", "gpt-image-1-mini", "dall-e-3"]})"));
  Json anthropic = plain(list["catalog"][2]);
  EXPECT_TRUE(anthropic["image"].is_null());
  EXPECT_EQ(anthropic["imageModels"], Json::array());
  Json fal = plain(list["catalog"][14]);
  EXPECT_EQ(fal["id"], "fal");
  EXPECT_EQ(fal["base"], "");
  EXPECT_EQ(fal["keyHint"], "");
  EXPECT_EQ(fal["keyUrl"], "");
  EXPECT_EQ(fal["proto"], "none");
  EXPECT_EQ(fal["can"], Json::array());
  EXPECT_EQ(plain(list["catalog"][0])["image"], "codex");
  EXPECT_EQ(plain(list["catalog"][4])["image"], "openrouter");
  EXPECT_EQ(plain(list["catalog"][3])["image"], "gemini");

  OrderedJson signin = list["signIns"][2];
  EXPECT_EQ(keys(signin), (std::vector<std::string>{"id", "name", "mono", "unofficial", "host"}));
  EXPECT_EQ(signin["id"], "openai-codex");
  EXPECT_EQ(signin["unofficial"], true);
}

TEST(ProvidersList, ProviderRows) {
  Config c;
  Record custom = record("custom-0a1b2c3d", "custom");
  custom.base_url = "http://127.0.0.1:8080/v1";
  custom.last4 = "wxyz";
  custom.key_at = 11;
  Record openai = record("openai", "openai");
  openai.image_models = {"gpt-image-1"};
  Record copilot = record("signin-github-copilot", "github-copilot");
  copilot.auth = "signin";
  Record fal = record("fal", "fal");
  c.providers = {custom, openai, copilot, fal};
  c.roles["image"] = Role{"openai", "gpt-image-1", "9:16"};
  c.roles["agent"] = Role{"openai", std::nullopt, std::nullopt};
  c.roles["media"] = Role{"gone", std::nullopt, std::nullopt};  // names no record

  OrderedJson list = providers_list_of(c);
  ASSERT_EQ(list["providers"].size(), 4u);
  // The record's own keys in the file's order, then the computed ones.
  EXPECT_EQ(keys(list["providers"][0]),
            (std::vector<std::string>{"id", "kind", "name", "baseUrl", "apiStyle", "models", "imageModels", "last4",
                                      "addedAt", "keyAt", "testedAt", "status", "lastError", "can", "usedFor",
                                      "connectsTo"}));
  EXPECT_EQ(
      keys(list["providers"][2]),
      (std::vector<std::string>{"id", "kind", "name", "baseUrl", "apiStyle", "models", "imageModels", "last4",
                                "addedAt", "testedAt", "status", "lastError", "auth", "can", "usedFor", "connectsTo"}));

  struct Want {
    Json can, used_for;
    std::string connects_to;
  } want[] = {
      {Json{"agent"}, Json::array(), "http://127.0.0.1:8080/v1"},
      {Json{"agent", "image"}, Json{"agent", "image"}, "https://api.openai.com/v1"},
      {Json{"agent"}, Json::array(), ""},
      {Json::array(), Json::array(), ""},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    Json row = plain(list["providers"][i]);
    SCOPED_TRACE(row["id"].get<std::string>());
    EXPECT_EQ(row["can"], want[i].can);
    EXPECT_EQ(row["usedFor"], want[i].used_for);
    EXPECT_EQ(row["connectsTo"], want[i].connects_to);
  }
  // The roles as stored, the dangling one too.
  EXPECT_EQ(plain(list["roles"]), Json::parse(R"({
    "agent": {"provider": "openai", "model": null, "shape": null},
    "image": {"provider": "openai", "model": "gpt-image-1", "shape": "9:16"},
    "media": {"provider": "gone", "model": null, "shape": null}})"));
  EXPECT_EQ(keys(list["roles"]), (std::vector<std::string>{"agent", "image", "media"}));
}

}  // namespace
}  // namespace orvanta
