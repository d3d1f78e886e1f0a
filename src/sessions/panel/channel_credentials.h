// The panel command `channels.credentials`: a session agent asks for the current tokens of the
// person's channel connections and publishing destinations, for its own calls to the backend.
// The dispatcher's checks are here; the tokens come from the broker through the runtime's link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

// Asked for when the request gives no `minLifeMs`, and the most it may ask for.
constexpr std::uint64_t kChannelMinLifeDefaultMs = 600000;
constexpr std::uint64_t kChannelMinLifeCapMs = 3600000;

// Never fails: every refusal is an error reply. Blocks for the broker's renewals.
PanelReply channel_credentials_command(const OpenSession& session, const std::string& agent_id, const Json& request);

// The status of a broker failure by its code: 400 for a bad request, 502 for a failed renewal,
// 503 for an unreadable credential store, 500 for anything else.
std::uint16_t channel_credentials_status(std::string_view code);

// A JSON number that is a whole number of 0 or more (an integral floating value too), saturated
// at the largest unsigned 64-bit value; none for anything else.
std::optional<std::uint64_t> json_whole_number(const Json& value);

}  // namespace orvanta
