// One blocking HTTP client (libcurl) for every subsystem that calls out: the backend service,
// AI providers. Redirects are never followed silently: a redirect comes back as the answer,
// unless the client is asked to follow them, which it then does itself (see `max_redirects`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanta::net {

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{120000};  // longest silence while receiving
  std::chrono::milliseconds write_timeout{60000};  // longest silence while sending
  std::chrono::milliseconds total_timeout{0};      // 0: no limit on a whole request
  // Redirects followed by the client, one request at a time: never from https to anything else
  // nor to a scheme other than http/https, and without `Authorization`, `x-api-key` and
  // `x-goog-api-key` once the origin (scheme, host, port) changes. Past this many: `kClientRedirect`.
  // 0: a redirect is the answer.
  long max_redirects = 0;
  // Redirects to another origin (scheme, host, port) end the request with `kClientRedirect`
  // instead of being followed: for answers that must come from the origin that was asked.
  bool same_origin_redirects = false;
  // The largest answer body taken; a longer one ends the request with `kClientTooLarge`.
  std::size_t max_body = 64u << 20;
  // When set, an answer with status 400 or above keeps at most this much of its body and the
  // rest is left unread (no error): an error page needs only its start.
  std::optional<std::size_t> max_error_body;
  std::string user_agent;
  // False: never through a proxy, whatever the environment's *_proxy variables say (provider
  // calls carry keys, and local servers on the loopback address must be reached directly).
  bool use_proxy = true;
};

struct ClientResponse;

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body of a 2xx answer goes here piece by piece, in place of
  // `ClientResponse::body` (`max_body` still holds): `head` has the status and headers. Returning
  // false ends the request with `kClientCancelled`. Redirect and error answers keep their body.
  std::function<bool(const ClientResponse& head, std::string_view piece)> on_body;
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
// The request was cancelled through its flag.
inline constexpr const char* kClientCancelled = "cancelled";
// A redirect that is not followed: too many, a downgrade from https, another scheme.
inline constexpr const char* kClientRedirect = "redirect";
// The cause of a `kClientTimeout` that came while the request was still going out (silence
// after that has no cause). Any other failure that the system reported carries the system's
// own words as its cause ("Connection refused").
inline constexpr const char* kClientSilentSending = "sending";

// Turns `request` into the one that follows a redirect answer with `status` to the absolute URL
// `location`, or says why that redirect isn't followed (`kClientRedirect`): another scheme than
// http/https, or https to anything but https. Credential headers are dropped when the origin
// changes; 303, and 301/302 after a POST, go on as a GET without the body.
Status redirect_follow(ClientRequest& request, long status, const std::string& location);

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings = {});
  const ClientSettings& settings() const { return cfg; }
  // `cancel`, when given, may be set by another thread: the transfer then ends (within about a
  // second) with `kClientCancelled`.
  Result<ClientResponse> send(const ClientRequest& request, const std::atomic<bool>* cancel = nullptr) const;

 private:
  Result<ClientResponse> perform(const ClientRequest& request, const std::atomic<bool>* cancel,
                                 std::string* redirect) const;
  ClientSettings cfg;
};

}  // namespace orvanta::net
