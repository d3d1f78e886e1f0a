// Small text rules shared by the whole backend: Unicode-aware trimming, cutting and checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

// Unicode White_Space removed at both ends (or only at the end).
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);
// The first n Unicode scalar values of a UTF-8 text (invalid bytes count as one each).
std::string cut_chars(std::string_view s, std::size_t n);
// The number of scalar values.
std::size_t char_count(std::string_view s);
bool utf8_valid(std::string_view s);
// Decodes %XX escapes to bytes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace orvanta
