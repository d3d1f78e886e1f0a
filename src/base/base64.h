// Standard Base64 (RFC 4648 alphabet, padded), as the page and browsers read it.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// Appends the encoding of `bytes` to `out`, written in place.
void base64_append(std::string& out, std::string_view bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace orvanta
