/*
 * Builds the application context from values fixed at build time. app_context_generate takes the
 * built-in configuration, parses its version strictly and joins both with the built-in grant
 * table. A version that doesn't parse fails the whole context.
 */
#include "shell/config.h"

#include <charconv>

#include "shell/grants.h"

namespace orvanta::shell {

Result<SemVer> semver_parse(const std::string& text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 3; ++i) {
    // Each part starts with a digit and has no leading zero: 0.1.0 passes, 01.0.0 fails.
    if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9'))
      return fail("invalid_input", "unexpected character in version \"" + text + "\"");
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // With a digit certain here, the only error left is a number past 64 bits.
    if (ec != std::errc()) return fail("invalid_input", "version number out of range in \"" + text + "\"");
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return fail("invalid_input", "expected \".\" in version \"" + text + "\"");
      ++p;
    }
  }
  // Suffixes are refused: 1.2.3-beta stops here at the '-'.
  if (p != end) return fail("invalid_input", "unexpected text after version \"" + text + "\"");
  return v;
}

std::string updater_endpoint(std::string_view origin) {
  return std::string(origin) + "/download/update/{{target}}-{{arch}}.json";
}

AppConfig app_config_builtin() {
  AppConfig c;
  c.version = ORVANTA_VERSION;
  c.windows.push_back(WindowConfig{});
  c.deep_link_schemes = {"orvanta"};
  c.updater.endpoints = {updater_endpoint(ORVANTA_UPDATE_ORIGIN)};
  c.updater.pubkey = ORVANTA_UPDATE_PUBKEY;
  c.api_origin = ORVANTA_API_ORIGIN;
  return c;
}

Result<AppContext> app_context_generate() {
  auto config = std::make_shared<AppConfig>(app_config_builtin());
  auto version = TRY(semver_parse(config->version));
  AppContext ctx;
  ctx.package_version = version;
  // The move leaves config empty, so the version has to be parsed before it.
  ctx.config = std::move(config);
  ctx.grants = std::make_shared<GrantTable>(grant_table_builtin());
  return ctx;
}

}  // namespace orvanta::shell
