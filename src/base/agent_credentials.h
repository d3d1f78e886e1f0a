// An agent sign-in: the record the desktop keeps per session in `credentials.json` and
// orvanta-cli reads and renews there, and its JSON as both write it (keys sorted).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace orvanta {

// The account an agent sign-in belongs to.
struct User {
  std::string id;
  std::string email;
};

// An agent sign-in (a CLI session of the account).
struct Credentials {
  std::string api_url;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t access_expires_at = 0;  // milliseconds since the Unix epoch
  User user;
  std::string session_id;  // the backend's id of the CLI session
};

// {"accessExpiresAt","accessToken","apiUrl","refreshToken","sessionId","user":{"email","id"}}
Json credentials_json(const Credentials& c);

}  // namespace orvanta
