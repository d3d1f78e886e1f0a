// Version-4 UUIDs (the device id of the plan sign-ins, the conversation ids of agent programs) and
// name-based version-5 UUIDs (ids that a retry of the same work must give again).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

// 16 random bytes as a version-4 UUID in lower-case 8-4-4-4-12 text.
std::string new_uuid();
// 36 characters: hexadecimal digits of either case, "-" at 8, 13, 18 and 23.
bool is_uuid_text(std::string_view text);
// The version-5 UUID of `name` in the namespace `namespace_uuid` (UUID text, either case): the
// first 16 bytes of SHA-1 over the namespace's 16 bytes and the name, version 5, variant 10, in
// lower-case 8-4-4-4-12 text. "invalid_input" when the namespace isn't UUID text.
Result<std::string> uuid_v5(std::string_view namespace_uuid, std::string_view name);

}  // namespace orvanta
