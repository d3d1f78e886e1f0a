// The configuration compiled into orvanta: identity, the main window, the deep-link scheme,
// the updater and the backend service's origin. Nothing here is read from a file at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
};
Result<SemVer> semver_parse(const std::string& text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "orvanta";
  int width = 1200, height = 800;
  int min_width = 800, min_height = 600;
  bool resizable = true, visible = true, focus = true, center = false;
};

struct UpdaterConfig {
  // The manifest's address; {{target}} and {{arch}} are filled in when it is asked for.
  std::vector<std::string> endpoints;
  // The Base64 text of a minisign public-key file; empty: updates are off.
  std::string pubkey;
  std::string install_mode = "passive";
};

struct AppConfig {
  std::string product_name = "orvanta";
  std::string version;
  std::string identifier = "com.orvanta.app";
  std::string description = "orvanta — autonomous marketing agents";
  std::string authors = "orvanta";
  std::string dev_url = "http://localhost:1420";
  std::vector<WindowConfig> windows;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  std::string api_origin;  // the backend service's origin, a build setting
};

// The manifest endpoint of the update service at `origin` ("scheme://authority").
std::string updater_endpoint(std::string_view origin);

// The compiled-in configuration with its build settings filled in.
AppConfig app_config_builtin();

struct GrantTable;

struct AppContext {
  std::shared_ptr<const AppConfig> config;
  SemVer package_version;
  std::shared_ptr<const GrantTable> grants;
};

// Builds the application context; fails when the package version doesn't parse.
Result<AppContext> app_context_generate();

}  // namespace orvanta::shell
