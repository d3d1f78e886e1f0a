/*
 * Checks the version parser and the configuration compiled into the program. Parser cases are
 * tables of accepted and refused text, while the built-in configuration is compared with literals
 * and the ORVANTA_ macros. The last test ties these together: the generated context must carry the
 * parsed version, the configuration and the built-in grants.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include "shell/grants.h"

namespace orvanta::shell {
namespace {

TEST(SemVer, Parses) {
  struct Case {
    std::string text;
    // 64 bits wide because the last row holds the largest such value, 18446744073709551615. The
    // refused list has the number one above it, which must fail instead of wrapping to 0.
    std::uint64_t major, minor, patch;
  } cases[] = {
      {"0.1.241", 0, 1, 241},
      {"0.0.0", 0, 0, 0},
      {"10.20.30", 10, 20, 30},
      {"18446744073709551615.0.1", 18446744073709551615ull, 0, 1},
  };
  for (const auto& c : cases) {
    auto v = semver_parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
  }
}

// Signs, spaces at either end, a letter prefix, leading zeros and a wrong number of parts must all
// fail, though a lone 0 is a valid part.
TEST(SemVer, Refuses) {
  for (const char* text : {"", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3",
                           "1.2.3 ", "a.b.c", "1..3", "-1.2.3", "+1.2.3", "18446744073709551616.0.0"}) {
    auto v = semver_parse(text);
    EXPECT_FALSE(v.has_value()) << text;
    if (!v) {
      EXPECT_FALSE(v.error().message.empty());
    }
  }
}

TEST(AppConfig, CompiledInValues) {
  AppConfig c = app_config_builtin();
  EXPECT_EQ(c.product_name, "orvanta");
  EXPECT_EQ(c.version, ORVANTA_VERSION);
  // The literal pins the macro as well, so a version change has to be made here too.
  EXPECT_EQ(c.version, "0.1.241");
  EXPECT_EQ(c.identifier, "com.orvanta.app");
  EXPECT_EQ(c.description, "orvanta \u2014 autonomous marketing agents");
  EXPECT_EQ(c.authors, "orvanta");
  EXPECT_EQ(c.dev_url, "http://localhost:1420");
  // Stops the test on a wrong count, because indexing an empty list below would be out of bounds.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "orvanta");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.center);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"orvanta"});
  EXPECT_EQ(c.updater.endpoints,
            std::vector<std::string>{std::string(ORVANTA_UPDATE_ORIGIN) + "/download/update/{{target}}-{{arch}}.json"});
  EXPECT_EQ(c.updater.pubkey, ORVANTA_UPDATE_PUBKEY);
  EXPECT_EQ(c.updater.install_mode, "passive");
  EXPECT_EQ(c.api_origin, ORVANTA_API_ORIGIN);
}

TEST(AppConfig, ContextCarriesTheParsedVersionAndTheGrants) {
  auto ctx = app_context_generate();
  ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
  auto v = semver_parse(ORVANTA_VERSION);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(ctx->package_version.major, v->major);
  EXPECT_EQ(ctx->package_version.minor, v->minor);
  EXPECT_EQ(ctx->package_version.patch, v->patch);
  ASSERT_TRUE(ctx->config);
  EXPECT_EQ(ctx->config->version, ORVANTA_VERSION);
  ASSERT_TRUE(ctx->grants);
  EXPECT_EQ(ctx->grants->granted, grant_table_builtin().granted);
}

}  // namespace
}  // namespace orvanta::shell
