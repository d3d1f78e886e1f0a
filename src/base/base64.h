// Standard Base64 (RFC 4648 alphabet, padded), as the page and browsers read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Appends the encoding of `bytes` to `out`, written in place.
void base64_append(std::string& out, std::string_view bytes);
std::string base64_encode(std::string_view bytes);
// Strict decoding: the "+/" alphabet, "=" only as the padding the length needs, nothing else
// (no white space, no URL-safe letters); nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orvanta
