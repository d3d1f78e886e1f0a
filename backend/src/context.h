// What every group of endpoints is handed: the store, the limits, the password hasher, the
// sign-in provider, the outbox, the update files' folder, and the request being answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api.h"
#include "crypto.h"
#include "db.h"
#include "net/http_server.h"
#include "outbox.h"
#include "rate_limit.h"

namespace orvanta::backend {

class IdentityProvider;
class MediaStore;
class Publisher;

struct Context {
  Database& db;
  RateLimiter& limits;
  IdentityProvider& identity;
  PasswordHasher& hasher;
  Outbox& outbox;
  MediaStore& media;
  // One line for the service's log (standard error); never given secrets.
  std::function<void(std::string_view)> note;
  // Sends what publications queue; none until the service starts it.
  Publisher* publisher = nullptr;
  // The published update files (manifests and packages) the download endpoint serves.
  std::filesystem::path updates;
};

struct Call {
  const net::Request& req;
  Target target;
  std::uint64_t now = 0;  // milliseconds since the epoch, taken once per request

  const std::string& method() const { return req.method; }
  const std::vector<std::string>& seg() const { return target.segments; }
  // True when the path is exactly these segments.
  bool is(std::initializer_list<std::string_view> parts) const {
    if (parts.size() != target.segments.size()) return false;
    std::size_t i = 0;
    for (auto p : parts)
      if (target.segments[i++] != p) return false;
    return true;
  }
};

using Reply = ApiResult<net::Response>;
// A group's answer: nothing when the path is not one of the group's.
using Routed = std::optional<Reply>;

// 405 for a known path asked with another method.
inline Reply method_not_allowed(std::string_view allow) {
  return std::unexpected(ApiError{405, "method_not_allowed", "This endpoint does not take that method.",
                                  Json{{"allow", std::string(allow)}}});
}

}  // namespace orvanta::backend
