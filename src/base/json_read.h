// The one strict JSON reader that every file and wire reader uses: a second value after the
// first, a key given twice and nesting deeper than the limit are errors, never silently taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

struct JsonReadOptions {
  // Nesting of arrays and objects, the top-level value counted.
  std::size_t max_depth = 128;
  bool allow_duplicate_keys = false;
  // Objects, named by their member path from the top-level object (for example {"roles"}), in
  // which a key given twice is taken, the later value replacing the earlier one; everywhere
  // else a repeated key stays an error.
  std::vector<std::vector<std::string>> later_key_wins_in;
};

// Parses one JSON text (white space around the value allowed). Integers keep their sign and
// range as nlohmann reads them (unsigned when non-negative); callers check ranges themselves.
// A failure is "invalid_input" with a short English description ("duplicate key \"a\"") that
// is always valid UTF-8.
Result<Json> json_read_strict(std::string_view text, const JsonReadOptions& options = {});
Result<OrderedJson> json_read_strict_ordered(std::string_view text, const JsonReadOptions& options = {});

// The text under `key` of an object; empty when the value isn't an object, the key is missing or
// its value isn't text. For readers of loosely shaped lines and requests, which never throw.
std::string json_text(const Json& object, std::string_view key);

// Pretty-printed with two-space indentation, as the application's JSON files are written.
std::string json_pretty(const Json& value);
std::string json_pretty(const OrderedJson& value);

}  // namespace orvanta
