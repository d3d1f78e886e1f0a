// Application links from the program's own command line and from a second instance.
#include <gtest/gtest.h>

#include <mutex>

#include "shell/app.h"
#include "shell/plugins/deep_link.h"

namespace orvanta::shell {
namespace {

// link is the exact text expected to be taken from argv, or nullopt when the command line must be
// ignored.
struct Case {
  const char* what;
  std::vector<std::string> argv;
  std::optional<std::string> link;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"no argument", {"orvanta"}, std::nullopt},
      {"two arguments", {"orvanta", "orvanta://auth/callback?code=1", "--verbose"}, std::nullopt},
      {"another scheme", {"orvanta", "https://example.com/reset?token=1"}, std::nullopt},
      {"a scheme that only starts alike", {"orvanta", "orvanta-dev://auth/callback"}, std::nullopt},
      {"not a URL", {"orvanta", "not a url"}, std::nullopt},
      {"no colon", {"orvanta", "orvanta"}, std::nullopt},
      {"a path", {"orvanta", "/home/me/orvanta:x"}, std::nullopt},
      {"a bad host", {"orvanta", "orvanta://bad host/x"}, std::nullopt},
      {"a bad port", {"orvanta", "orvanta://host:99999/x"}, std::nullopt},
      {"one orvanta link",
       {"orvanta", "orvanta://auth/callback?code=abc&state=xyz"},
       "orvanta://auth/callback?code=abc&state=xyz"},
      {"a reset link", {"/usr/bin/orvanta", "orvanta://reset-password?token=t"}, "orvanta://reset-password?token=t"},
      {"scheme in capitals", {"orvanta", "ORVANTA://auth/callback"}, "ORVANTA://auth/callback"},
      {"no authority", {"orvanta", "orvanta:reset-password?token=t"}, "orvanta:reset-password?token=t"},
  };
  return table;
}

// Built anew for each case, so no subscriber carries over from one to the next.
std::unique_ptr<AppHandle> make_app() {
  return std::make_unique<AppHandle>(std::make_shared<AppConfig>(app_config_builtin()), "/nonexistent/data",
                                     std::filesystem::path());
}

// Asks as the page would: the answer is null without a link, or an array holding it.
Json get_current(DeepLinkPlugin& plugin, AppHandle& app) {
  PluginCall c;
  c.name = "plugin:deep-link|get_current";
  c.command = "get_current";
  c.app = &app;
  auto r = plugin.handle(c);
  EXPECT_EQ(r.kind, Reply::Kind::Value) << r.text;
  return Json::parse(r.text);
}

struct Received {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(DeepLinkPlugin, OwnCommandLineFollowsTheLinkRule) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    auto app = make_app();
    Received got;
    // Subscribes before init, so an event sent during init would be caught and fail the check at
    // the end.
    app->events().subscribe([&](const std::string& n, const std::string& p) {
      std::lock_guard lock(got.mu);
      got.events.emplace_back(n, p);
    });
    DeepLinkPlugin plugin(c.argv);
    plugin.init(*app);
    EXPECT_EQ(get_current(plugin, *app), c.link ? Json::array({*c.link}) : Json(nullptr));
    EXPECT_TRUE(got.events.empty()) << "the page doesn't exist yet: the start link is only queried";
  }
}

TEST(DeepLinkPlugin, SecondInstanceFollowsTheLinkRuleAndEmits) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    auto app = make_app();
    Received got;
    app->events().subscribe([&](const std::string& n, const std::string& p) {
      std::lock_guard lock(got.mu);
      got.events.emplace_back(n, p);
    });
    // Starts with a link already held, so both outcomes show: a valid second command line replaces
    // it, an ignored one leaves it as it was.
    DeepLinkPlugin plugin({"orvanta", "orvanta://auth/callback?code=first"});
    plugin.init(*app);
    plugin.handle_second_instance(c.argv);
    if (c.link) {
      // An assertion rather than an expectation, because the next lines read the first entry. The
      // payload has the same shape as the answer of get_current, an array with one link.
      ASSERT_EQ(got.events.size(), 1u);
      EXPECT_EQ(got.events[0].first, "deep-link://new-url");
      EXPECT_EQ(Json::parse(got.events[0].second), Json::array({*c.link}));
      EXPECT_EQ(get_current(plugin, *app), Json::array({*c.link})) << "the new link replaces the first";
    } else {
      EXPECT_TRUE(got.events.empty());
      // An ignored command line must neither notify the page nor clear the link from the start.
      EXPECT_EQ(get_current(plugin, *app), Json::array({"orvanta://auth/callback?code=first"}));
    }
  }
}

TEST(DeepLinkPlugin, OnlyGetCurrentIsACommand) {
  auto app = make_app();
  DeepLinkPlugin plugin({"orvanta"});
  plugin.init(*app);
  // Called directly on the plugin, so it's the group itself that doesn't know the command, apart
  // from any grant.
  PluginCall c;
  c.name = "plugin:deep-link|register";
  c.command = "register";
  c.app = app.get();
  auto r = plugin.handle(c);
  EXPECT_EQ(r.kind, Reply::Kind::Reject);
  EXPECT_EQ(Json::parse(r.text), "Command plugin:deep-link|register not found");
}

}  // namespace
}  // namespace orvanta::shell
