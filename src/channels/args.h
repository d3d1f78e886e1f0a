// The argument records of the channel commands as the page sends them, their readers, and the
// lookup of the channel token store that the channel commands start with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/error.h"

namespace orvanta {

class ChannelTokenStore;

// Which stored tokens a channel call needs attached.
struct Needs {
  std::vector<std::string> connections;
  std::vector<std::string> destinations;
};

// A backend request that carries channel tokens, as the page names it.
struct CallRequest {
  std::string method;
  std::string path;
  std::string bearer;
  std::string user_id;
  Needs needs;
  Json body = Json::object();  // absent or null reads as an empty object
};

// One connection named by the page: an id, and the provider it should be stored for.
struct ConnRef {
  std::string id;
  std::optional<std::string> provider;
};

// Readers: the record, or "invalid_input" with the reason the value doesn't fit as its message.
//
// CallRequest: an object; `method`, `path`, `bearer`, `userId` required strings; `needs` and
// `body` optional (null as absent). Members other than these six are refused, and so are
// members of `needs` other than `connections` and `destinations` (arrays of strings).
Result<Needs> needs_read(const Json& v);
Result<CallRequest> call_request_read(const Json& v);
// ConnRef: a string (the id), or an object with `id` (string, required) and `provider`
// (string; absent or null reads as none); other members of the object are ignored.
Result<ConnRef> conn_ref_read(const Json& v);

namespace arg {
// The channel token store from the managed state; refused with the `ch` text when missing.
ArgDecoder::R<std::shared_ptr<ChannelTokenStore>> channel_store(CallContext& c);
}  // namespace arg

}  // namespace orvanta
