// Ports and HTTP origins as people and peers write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// A decimal port of at most five digits, 1 to 65535 (0 too when `allow_zero`: "any free
// port"); nothing for anything else (signs, spaces, other characters).
std::optional<unsigned> port_parse(std::string_view text, bool allow_zero = false);

// "scheme://authority" lower-cased, for http and https origins only; nothing when refused.
// Ports must be 1 to 65535.
std::optional<std::string> api_origin_parse(std::string_view text);

}  // namespace orvanta
