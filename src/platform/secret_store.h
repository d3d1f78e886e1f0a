// The system keyring (the Secret Service over D-Bus, through libsecret). One object per service
// name; making one touches no credential. Without a reachable keyring every call fails ("io")
// with a sentence, and no call waits longer than its time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvanta::platform {

class SecretStore {
 public:
  explicit SecretStore(std::string service, std::chrono::milliseconds limit = std::chrono::seconds(10));
  const std::string& service() const { return svc; }

  // Checked before the keyring is asked: an account name and a secret are UTF-8 text without a
  // zero character; sign-in tokens are JSON objects of several kilobytes, hence 16 KiB.
  static constexpr std::size_t kMaxAccountBytes = 513;
  static constexpr std::size_t kMaxSecretBytes = 16 * 1024;

  // Nothing when there is no secret under this account.
  Result<std::optional<std::string>> get(const std::string& account) const;
  // Several at once, in the order asked (the lookups travel to the keyring together); the first
  // failure fails them all. Where the keyring keeps each account's item is remembered (never its
  // secret), so a later read asks for the secrets alone, in one request; an item gone or moved
  // since is looked for again.
  Result<std::vector<std::optional<std::string>>> get_many(const std::vector<std::string>& accounts) const;
  Status set(const std::string& account, const std::string& secret) const;
  // Succeeds when there was nothing to delete.
  Status remove(const std::string& account) const;

 private:
  std::string svc;
  std::chrono::milliseconds limit;
  struct Paths;  // account → the keyring's item path, as last found; shared by copies
  std::shared_ptr<Paths> paths;
};

}  // namespace orvanta::platform
