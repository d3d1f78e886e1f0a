// Text rules shared by every program: Unicode-aware trimming, cutting, UTF-8 checks and repair,
// percent-decoding and the cleaning of text that agents and peers supply.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {

// Unicode White_Space removed at both ends (or only at the end).
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

// Whether one path segment may name a file on every system a file may travel to: not empty, no
// dot folder, no separator, colon or control character, no trailing dot or space, no device name.
bool file_name_safe(std::string_view name);
// The first n Unicode scalar values of a UTF-8 text (invalid bytes count as one each).
std::string cut_chars(std::string_view s, std::size_t n);
// The number of scalar values.
std::size_t char_count(std::string_view s);
// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool utf8_valid(std::string_view s);
// Invalid sequences replaced by U+FFFD (one for each maximal ill-formed part).
std::string utf8_lossy(std::string_view s);
// Decodes %XX escapes to bytes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view s);
// The same, with invalid UTF-8 in the result replaced by U+FFFD: for names that must come out
// as text whatever was sent.
std::string percent_decode_lossy(std::string_view s);
// Strict decoding of a path segment or (with `form`, where "+" as sent is a space and "%2B" a
// plus) a query or form field: nothing when a "%" lacks two hexadecimal digits or the result
// is not UTF-8.
std::optional<std::string> percent_decode_strict(std::string_view s, bool form = false);
// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX with upper-case digits: safe as
// one path segment, a query value or a form field.
std::string percent_encode(std::string_view s);
// application/x-www-form-urlencoded: "name=value" pairs joined with "&", each side percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// The reverse: "+" is a space, escapes decoded, empty pairs skipped, a name without "=" has an empty
// value; the first of a repeated name wins.
std::map<std::string, std::string> form_decode(std::string_view text);

// Tab and CR become a space; LF stays when `keep_newlines`, else a space; other C0 controls,
// DEL and C1 controls are dropped. Nothing else changes.
std::string sanitize_text(std::string_view text, bool keep_newlines);
// True when the text holds a C0 control (NUL included), DEL or a C1 control: what no file name,
// pattern or other argument of a path may hold.
bool has_control_char(std::string_view text);

}  // namespace orvanta
