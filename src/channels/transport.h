// Requests that carry channel tokens go from this computer straight to the backend service: one
// POST of a JSON body with the person's bearer token, answered by a status and a JSON body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvanta {

class BackendTransport;
class ChannelTokenStore;

// What the service answered: any status, and the body as JSON (null when it had none that reads).
struct BackendAnswer {
  std::uint16_t status = 0;
  Json body;
};

// Answer bodies past this are left unread.
inline constexpr std::size_t kBackendAnswerMaxBytes = 8u << 20;

// POSTs `body` to `url` with the bearer. A redirect is an answer like any other. The failure
// text says what went wrong (no answer, or an answer that isn't UTF-8 text).
std::expected<BackendAnswer, std::string> backend_transport_send(const BackendTransport& transport,
                                                                 const std::string& url, const std::string& bearer,
                                                                 const Json& body);
// The same for a GET, which carries no body.
std::expected<BackendAnswer, std::string> backend_transport_get(const BackendTransport& transport,
                                                                const std::string& url, const std::string& bearer);

// Tokens leave this computer only over https, or over http to this computer itself; otherwise
// `channels_invalid_request`.
Status channels_origin_safe(const std::string& origin);

// POST to the store's origin followed by `path` (which starts with "/"). No answer:
// `channels_unreachable`. Non-2xx statuses are answers, not failures.
Result<BackendAnswer> channels_http_post(const ChannelTokenStore& store, const std::string& bearer,
                                         const std::string& path, const Json& body);

// The backend's error code: `error` as text, or `error.code`; empty when neither.
std::string backend_error_code(const Json& body);
// `details.connectionId` when it is text.
std::optional<std::string> backend_error_connection_id(const Json& body);

// Whether the bearer signs in `user_id`, asked of the store's origin (`GET /auth/me`) and kept
// for a few minutes per bearer. Nothing: it does. An answer: the backend refused the bearer
// (for example 401), which is the caller's answer as it came. Another user:
// `channels_invalid_request` "Not a user id."; no answer: `channels_unreachable`.
Result<std::optional<BackendAnswer>> channels_bearer_tie(ChannelTokenStore& store, const std::string& bearer,
                                                         const std::string& user_id);

}  // namespace orvanta
