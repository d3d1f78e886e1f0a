// Version-4 UUIDs: the device id of the plan sign-ins and the conversation ids of agent programs.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// 16 random bytes as a version-4 UUID in lower-case 8-4-4-4-12 text.
std::string new_uuid();
// 36 characters: hexadecimal digits of either case, "-" at 8, 13, 18 and 23.
bool is_uuid_text(std::string_view text);

}  // namespace orvanta
