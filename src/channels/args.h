// The argument records of the channel commands as the page sends them, their readers, and the
// lookup of the channel token store that the channel commands start with.
#pragma once

#include <expected>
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

// Readers: the record, or the reason the value doesn't fit.
//
// CallRequest: an object; `method`, `path`, `bearer`, `userId` required strings; `needs` and
// `body` optional (null as absent). Members other than these six are refused, and so are
// members of `needs` other than `connections` and `destinations` (arrays of strings).
std::expected<Needs, std::string> needs_read(const Json& v);
std::expected<CallRequest, std::string> call_request_read(const Json& v);
// ConnRef: a string (the id), or an object with `id` (string, required) and `provider`
// (string; absent or null reads as none); other members of the object are ignored.
std::expected<ConnRef, std::string> conn_ref_read(const Json& v);

namespace arg {
// The channel token store from the managed state; refused with the `ch` text when missing.
std::expected<std::shared_ptr<ChannelTokenStore>, std::string> channel_store(CallContext& c);
}  // namespace arg

}  // namespace orvanta
