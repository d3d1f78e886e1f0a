// Standard Base64 (RFC 4648 alphabet, padded), as the page and browsers read it, and its URL-safe
// form for tokens, PKCE challenges and cursors.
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

// The URL-safe alphabet ("-_" for "+/") without padding.
std::string base64url_encode(std::string_view bytes);
// Its reverse: nothing for any character outside that alphabet ("=" included); bits short of a
// whole byte at the end are dropped.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace orvanta
