// One blocking HTTP client (libcurl) for every subsystem that calls out: the backend service,
// AI providers. Redirects are never followed silently: a redirect comes back as the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanta::net {

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{120000};  // longest silence while receiving
  std::chrono::milliseconds write_timeout{60000};  // longest silence while sending
  std::chrono::milliseconds total_timeout{0};      // 0: no limit on a whole request
  long max_redirects = 0;
  // The largest answer body taken; a longer one ends the request with `kClientTooLarge`.
  std::size_t max_body = 64u << 20;
  std::string user_agent;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ClientResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The codes of a failed request's error: the peer couldn't be reached, it went silent past a
// limit, its answer was over `max_body`, or something else went wrong on the way.
inline constexpr const char* kClientConnect = "connect_failed";
inline constexpr const char* kClientTimeout = "timeout";
inline constexpr const char* kClientTooLarge = "too_large";
inline constexpr const char* kClientOther = "network";

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings = {});
  const ClientSettings& settings() const { return cfg; }
  Result<ClientResponse> send(const ClientRequest& request) const;

 private:
  ClientSettings cfg;
};

}  // namespace orvanta::net
