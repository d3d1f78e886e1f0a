// The channel-token broker's shared state: tokens of social channels kept in the keyring and
// attached to calls of the backend service.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/http_client.h"
#include "platform/secret_store.h"

namespace orvanta {

// The one road from the channel store to the backend service: no redirects followed, a
// redirect answer returns unchanged.
class BackendTransport {
 public:
  BackendTransport();
  const net::HttpClient& client() const { return http; }

 private:
  net::HttpClient http;
};

class ChannelTokenStore {
 public:
  ChannelTokenStore(std::string api_origin, std::filesystem::path refused_path, platform::SecretStore secrets,
                    std::shared_ptr<BackendTransport> transport)
      : origin(std::move(api_origin)),
        refused(std::move(refused_path)),
        secrets(std::move(secrets)),
        transport(std::move(transport)) {}

  const std::string& api_origin() const { return origin; }
  const std::filesystem::path& refused_path() const { return refused; }
  const platform::SecretStore& secret_store() const { return secrets; }
  const BackendTransport& backend() const { return *transport; }

 private:
  std::string origin;
  std::filesystem::path refused;
  platform::SecretStore secrets;
  std::shared_ptr<BackendTransport> transport;
  std::mutex mu;
  std::map<std::string, std::string> table;  // filled by the broker's calls
};

}  // namespace orvanta
