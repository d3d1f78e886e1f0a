// Backend requests that need channel tokens: checked against a fixed list of paths, the tokens
// from this computer's credential store added to the body, sent with the person's bearer,
// renewed and retried once when the backend says a token is expiring, the tokens of the answer
// stored, and every token removed from what goes back to the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/redact.h"
#include "channels/args.h"

namespace orvanta {

class ChannelTokenStore;

// 1 to 8192 bytes of printable ASCII (33 to 126).
bool channels_bearer_valid(std::string_view text);
// 1 to 200 of A-Z a-z 0-9 - . _ ~, and neither "." nor "..": a path segment, and every id.
bool channels_segment_valid(std::string_view text);
// The ids without duplicates (first occurrences, in order), or `channels_invalid_request` when
// there are more than `most` (duplicates counted) or one isn't an id.
Result<std::vector<std::string>> channels_ids_check(const std::vector<std::string>& ids, std::size_t most,
                                                    std::string_view word);

enum class ChannelPathKind { Handoff, Refresh, Check, Disconnect, Plain };
struct ChannelPath {
  ChannelPathKind kind = ChannelPathKind::Plain;
  std::string connection_id;  // for Refresh, Check and Disconnect
};
// The kind of an allowed path; none for any path off the list.
std::optional<ChannelPath> channels_path_kind(std::string_view path);

// The whole call: {"status","body","stored":{"connections","destinations"}}, or the error.
Result<OrderedJson> channels_call(ChannelTokenStore& store, CallRequest request);

// Members that carry tokens removed at any depth ("token" only below "destinations").
void channels_redact_keys(Json& value);
// Every text value that holds one of the call's secrets becomes "[redacted]".
void channels_redact_secrets(Json& value, const SecretSet& secrets);
// Secrets shorter than this are not looked for.
inline constexpr std::size_t kCallSecretMinBytes = 8;

}  // namespace orvanta
