// A provider store of the test's own: its file in the test's folder, its keys under a keyring
// service of the test's own, and the given records and roles as its configuration.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"
#include "providers/store.h"

namespace orvanta::testing {

inline std::unique_ptr<ProviderStore> provider_store_with(const std::filesystem::path& folder,
                                                          const std::string& keyring_service,
                                                          std::vector<Record> records,
                                                          std::map<std::string, Role> roles = {}) {
  Config c;
  c.providers = std::move(records);
  c.roles = std::move(roles);
  return std::make_unique<ProviderStore>(folder / "providers.json", platform::SecretStore(keyring_service), c);
}

}  // namespace orvanta::testing
