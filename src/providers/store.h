// The AI-provider state: the providers file "providers.json" and the keyring service that
// holds the keys. At start the file is read tolerantly and never written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/secret_store.h"

namespace orvanta {

// The providers file as read: `version` is required; the others may be missing.
struct ProvidersConfig {
  std::uint32_t version = 1;
  std::vector<Json> providers;        // provider records, each a JSON object
  std::map<std::string, Json> roles;  // role name -> assignment object
  std::optional<std::string> device_id;
};

// Reads the file's text: one JSON object, a key twice or text after it is an error; unknown
// keys are skipped. Nothing when the text doesn't read as the providers file.
std::optional<ProvidersConfig> providers_config_parse(std::string_view text);
// The file at `path`, or the default (version 1, empty) when it is missing or unreadable.
ProvidersConfig providers_config_load(const std::filesystem::path& path);

class ProviderStore {
 public:
  ProviderStore(std::filesystem::path path, platform::SecretStore secrets, ProvidersConfig config)
      : file(std::move(path)), secrets(std::move(secrets)), cfg(std::move(config)) {}

  const std::filesystem::path& path() const { return file; }
  const platform::SecretStore& secret_store() const { return secrets; }
  ProvidersConfig config() const {
    std::lock_guard lock(mu);
    return cfg;
  }

 private:
  std::filesystem::path file;
  platform::SecretStore secrets;
  mutable std::mutex mu;
  ProvidersConfig cfg;
};

}  // namespace orvanta
