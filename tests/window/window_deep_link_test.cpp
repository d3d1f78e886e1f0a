// Application links in the window: a later launch of the real executable hands its command line
// to the running window, whose page hears "deep-link://new-url"; a first launch's own link is
// answered through get_current.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window/window_harness.h"

namespace orvanta {
namespace {

using testing::pump_until;
using testing::run_orvanta;
using testing::WindowHarness;

TEST(WindowDeepLink, ALaterLaunchWithOneLinkReachesThePageAndAnyOtherCommandLineDoesNothing) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  ASSERT_EQ((*w.run("return listen('deep-link://new-url');"))["status"], 200);
  std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", w.home.string()}};

  EXPECT_EQ(run_orvanta({"orvanta://auth/callback?code=1&state=a%20b"}, env), 0);
  ASSERT_TRUE(pump_until([&] { return w.eval("seen.length") == 1; }));
  EXPECT_EQ(w.eval("seen[0]"),
            Json::array({"deep-link://new-url", "[\"orvanta://auth/callback?code=1&state=a%20b\"]"}));

  // Each of these hands over and ends with 0, and reaches nothing.
  std::vector<std::vector<std::string>> quiet = {
      {"orvanta://auth/a", "orvanta://auth/b"},      // two arguments
      {"orvanta://auth/a", "--browser"},             // a link and one more argument
      {},                                            // none
      {"https://example.com/auth/callback"},         // another scheme
      {"orvanta"},                                   // not a URL
      {"orvanta://auth/" + std::string(9000, 'x')},  // a link over 8 KiB
  };
  for (const auto& args : quiet) EXPECT_EQ(run_orvanta(args, env), 0) << ::testing::PrintToString(args);

  // Deliveries keep their order: once the last link is here, any of the above would be too.
  EXPECT_EQ(run_orvanta({"ORVANTA://auth/last"}, env), 0);
  ASSERT_TRUE(pump_until([&] { return w.eval("seen.length") == 2; }));
  EXPECT_EQ(w.eval("seen[1]"), Json::array({"deep-link://new-url", "[\"ORVANTA://auth/last\"]"}));
  // The link delivered last is the current one.
  auto current = w.run("return invoke('plugin:deep-link|get_current', {});");
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ((*current)["body"], Json::array({"ORVANTA://auth/last"}));
}

TEST(WindowDeepLink, AFirstLaunchsOwnLinkIsAnsweredThroughGetCurrent) {
  ORVANTA_NEEDS_DISPLAY();
  struct Case {
    std::vector<std::string> argv;
    Json current;
  } cases[] = {
      {{"orvanta", "orvanta://auth/reset?token=abc"}, Json::array({"orvanta://auth/reset?token=abc"})},
      {{"orvanta"}, nullptr},
      {{"orvanta", "orvanta://auth/reset", "extra"}, nullptr},
      {{"orvanta", "mailto:team@example.com"}, nullptr},
      {{"orvanta", "orvanta://auth/" + std::string(9000, 'x')}, nullptr},
  };
  for (const auto& c : cases) {
    WindowHarness w(std::map<std::string, std::string>{{"/index.html", testing::kBridgePage}}, c.argv);
    ASSERT_TRUE(w.open());
    auto r = w.run("return invoke('plugin:deep-link|get_current', {});");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], 200);
    EXPECT_EQ((*r)["body"], c.current) << ::testing::PrintToString(c.argv);
  }
}

}  // namespace
}  // namespace orvanta
