// What this computer holds of each connection and destination the page lists, and forgetting
// them; neither ever hands a token to the page nor reaches the backend.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "channels/args.h"

namespace orvanta {

class ChannelTokenStore;

// {"connections":{id: status},"destinations":{id: status}}, statuses "ok", "missing",
// "refused" or "unavailable".
Result<Json> channels_probe(ChannelTokenStore& store, const std::string& user_id,
                            const std::vector<ConnRef>& connections, const std::vector<std::string>& destinations);
// Deletes the entries (and their refused marks); answers the ids without duplicates.
Result<OrderedJson> channels_forget(ChannelTokenStore& store, const std::string& user_id,
                                    const std::vector<ConnRef>& connections,
                                    const std::vector<std::string>& destinations);

}  // namespace orvanta
