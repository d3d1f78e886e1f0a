// The tokens a session's agents may have for their own calls to the backend service: those of
// the connections and destinations they name, connection tokens renewed first when they would
// expire too soon, with the ids they can't have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvanta {

class ChannelTokenStore;

// {"credentials":{"connections":{id:{"accessToken","expiresAt"}},"destinations":{id:{"token"}}},
//  "missing":{"connections":[…],"destinations":[…]},"refused":{"connections":[…]}}
// Renewals are made with `bearer`, the session's own sign-in of `user_id`. Errors:
// `channels_invalid_request` (bad sign-in or ids), `channel_refresh_failed` (a renewal failed
// and the stored token has expired), `channel_store_unavailable` and the store's other errors.
Result<Json> channel_credentials_call(ChannelTokenStore& store, const std::string& user_id, const std::string& bearer,
                                      const std::vector<std::string>& connections,
                                      const std::vector<std::string>& destinations, std::uint64_t min_life_ms);

}  // namespace orvanta
