// What the session machinery asks of the channel-token broker (which sits beside it, not below):
// one `ChannelsLink` set on the runtime at setup. A runtime without one hands no channel tokens
// to agents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvanta {

class ChannelsLink {
 public:
  virtual ~ChannelsLink() = default;
  // The API origin the broker sends channel tokens to, normalised ("scheme://authority", lower
  // case); a session's sign-in must come from the same one.
  virtual std::string api_origin() const = 0;
  // The current tokens of the named connections and destinations for the account `user_id`,
  // renewing with `bearer` (the session's access token) those that would live less than
  // `min_life_ms`: {credentials, missing, refused}, or the broker's error {code, message}.
  // Blocks for the renewals.
  virtual Result<Json> channel_credentials(const std::string& user_id, const std::string& bearer,
                                           const std::vector<std::string>& connections,
                                           const std::vector<std::string>& destinations, std::uint64_t min_life_ms) = 0;
};

}  // namespace orvanta
