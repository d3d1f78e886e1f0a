// Small text rules of the session machinery: Unicode-aware trimming and cutting.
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

}  // namespace orvanta
