// The one strict JSON reader that every file and wire reader uses: a second value after the
// first, a key given twice and nesting deeper than the limit are errors, never silently taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
// The text under `key`, or `fallback` when there is none (an empty text is kept).
std::string json_text_or(const Json& object, std::string_view key, std::string fallback);
// The same loose readers without a copy: the member under `key` (nullptr when the value isn't an
// object or has no such key), and its text (nullptr unless the member is text).
const Json* json_member(const Json& object, std::string_view key);
const std::string* json_text_member(const Json& object, std::string_view key);
// True only when the member under `key` is the boolean true; anything else (absent, another
// type) reads as false.
bool json_true(const Json& object, std::string_view key);

// Fields of one JSON object read strictly, for records kept in files or sent over the bridge.
// Every failure is "invalid_input" whose message names the field's path and what is wrong:
// "agents[2].name: missing", "…: not a string", "…: out of range". Its cause is the kind alone
// ("missing", "wrong_type" or "out_of_range"), for readers that answer with texts of their own.
//
// Three ways to read a field: `get` (required), `get_or` (absent reads as the default) and
// `get_opt` (absent or null reads as none). T is std::string, bool, an integer type (its width
// is the range; unsigned types refuse negative numbers), double, Json (any value) or
// std::vector<std::string>.
class JsonFields {
 public:
  // The object at `path` ("" for a top-level value); fails "<path>: not an object".
  static Result<JsonFields> of(const Json& value, std::string path = {});

  const std::string& path() const { return where; }
  // "a.b" for member b of the object at "a"; just "b" at the top.
  std::string path_of(std::string_view key) const;

  // The member, or nullptr when absent.
  const Json* find(std::string_view key) const;
  // Present and not null.
  bool has(std::string_view key) const;

  template <class T>
  Result<T> get(std::string_view key) const {
    const Json* m = find(key);
    if (!m) return missing(key);
    return read<T>(*m, path_of(key));
  }
  template <class T>
  Result<T> get_or(std::string_view key, T fallback) const {
    const Json* m = find(key);
    if (!m) return fallback;
    return read<T>(*m, path_of(key));
  }
  template <class T>
  Result<std::optional<T>> get_opt(std::string_view key) const {
    const Json* m = find(key);
    if (!m || m->is_null()) return std::optional<T>();
    return std::optional<T>(TRY(read<T>(*m, path_of(key))));
  }
  // A nested object: required, or none when absent or null.
  Result<JsonFields> object(std::string_view key) const;
  Result<std::optional<JsonFields>> object_opt(std::string_view key) const;

  // A list of records, each read by `read_one(const JsonFields&) -> Result<T>` at "key[i]".
  // An absent list is empty unless `required`; null and other values are refused.
  template <class T, class ReadOne>
  Result<std::vector<T>> list(std::string_view key, ReadOne&& read_one, bool required = false) const {
    const Json* m = find(key);
    std::vector<T> out;
    if (!m) {
      if (required) return missing(key);
      return out;
    }
    std::string at = path_of(key);
    if (!m->is_array()) return wrong(at, "not an array");
    out.reserve(m->size());
    for (std::size_t i = 0; i < m->size(); ++i) {
      auto item = TRY(JsonFields::of((*m)[i], at + "[" + std::to_string(i) + "]"));
      out.push_back(TRY(read_one(item)));
    }
    return out;
  }

  // The failures this reader answers, for checks of a caller's own ("must not be empty").
  static AppError missing_error(std::string_view path);
  static AppError wrong_type_error(std::string_view path, std::string_view what);
  static AppError out_of_range_error(std::string_view path);

  // One value by the same rules, named by `path` in a failure.
  template <class T>
  static Result<T> read(const Json& value, const std::string& path);

 private:
  JsonFields(const Json& value, std::string path) : value(&value), where(std::move(path)) {}
  std::unexpected<AppError> missing(std::string_view key) const { return std::unexpected(missing_error(path_of(key))); }
  static std::unexpected<AppError> wrong(std::string_view path, std::string_view what) {
    return std::unexpected(wrong_type_error(path, what));
  }

  const Json* value;
  std::string where;
};

template <>
Result<std::string> JsonFields::read<std::string>(const Json& value, const std::string& path);
template <>
Result<bool> JsonFields::read<bool>(const Json& value, const std::string& path);
template <>
Result<double> JsonFields::read<double>(const Json& value, const std::string& path);
template <>
Result<Json> JsonFields::read<Json>(const Json& value, const std::string& path);
template <>
Result<std::vector<std::string>> JsonFields::read<std::vector<std::string>>(const Json& value, const std::string& path);
template <>
Result<std::uint64_t> JsonFields::read<std::uint64_t>(const Json& value, const std::string& path);
template <>
Result<std::int64_t> JsonFields::read<std::int64_t>(const Json& value, const std::string& path);

template <class T>
Result<T> JsonFields::read(const Json& value, const std::string& path) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "JsonFields reads text, flags, numbers and Json");
  if constexpr (std::is_unsigned_v<T>) {
    auto n = TRY(read<std::uint64_t>(value, path));
    if (n > std::numeric_limits<T>::max()) return std::unexpected(out_of_range_error(path));
    return static_cast<T>(n);
  } else {
    auto n = TRY(read<std::int64_t>(value, path));
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
      return std::unexpected(out_of_range_error(path));
    return static_cast<T>(n);
  }
}

// A record read from the fields of its object: each record type declares its specialisation
// beside the type (with `to_json` for the way back).
template <class T>
Result<T> from_json(const JsonFields& fields);

// Pretty-printed with two-space indentation, as the application's JSON files are written.
std::string json_pretty(const Json& value);
std::string json_pretty(const OrderedJson& value);

}  // namespace orvanta
