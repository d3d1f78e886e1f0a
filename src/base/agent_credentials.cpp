/*
 * Builds the nested JSON record of a sign-in; nlohmann's default object sorts its keys, so the
 * listing order here decides nothing.
 */
#include "base/agent_credentials.h"

namespace orvanta {

Json credentials_json(const Credentials& c) {
  return Json{{"accessExpiresAt", c.access_expires_at},
              {"accessToken", c.access_token},
              {"apiUrl", c.api_url},
              {"refreshToken", c.refresh_token},
              {"sessionId", c.session_id},
              {"user", Json{{"email", c.user.email}, {"id", c.user.id}}}};
}

}  // namespace orvanta
