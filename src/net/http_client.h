// One blocking HTTP client (libcurl) for every subsystem that calls out: the backend service,
// AI providers. Redirects are never followed silently: a redirect comes back as the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::net {

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{120000};   // longest silence while receiving
  std::chrono::milliseconds write_timeout{60000};   // longest silence while sending
  std::chrono::milliseconds total_timeout{0};       // 0: no limit on a whole request
  long max_redirects = 0;
  // The largest answer body taken; a longer one ends the request with a TooLarge error.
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

struct ClientError {
  enum class Kind { Connect, Timeout, TooLarge, Other } kind = Kind::Other;
  std::string message;
};

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings = {});
  const ClientSettings& settings() const { return cfg; }
  std::expected<ClientResponse, ClientError> send(const ClientRequest& request) const;

 private:
  ClientSettings cfg;
};

}  // namespace orvanta::net
