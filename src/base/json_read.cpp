/*
 * Parses JSON text with checks on nesting depth and duplicate keys, then reads typed values out of
 * the result. `read` drives nlohmann's SAX parser into a StrictBuilder, whose stack holds one
 * frame per open object or array; a finished value moves into the frame above it, and the
 * outermost one becomes `result`. Failures come back as "invalid_input" errors. JsonFields reads
 * members of an object and names their dotted path in its errors, while the free lookup functions
 * answer null, false, empty text or a fallback for an absent or mistyped member.
 */
#include "base/json_read.h"

#include "base/text.h"

#include <limits>
#include <set>
#include <type_traits>
#include <vector>

namespace orvanta {
namespace {

// A SAX handler that builds the value itself so that duplicate keys and depth can be seen.
template <class J>
class StrictBuilder : public nlohmann::json_sax<J> {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictBuilder(const JsonReadOptions& o) : options(o) {}

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override { return put(J(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(J::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(J::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // The parser reports keys only inside an open object, so the stack can't be empty here.
    Frame& f = stack.back();
    if (!options.allow_duplicate_keys && !f.later_wins && seen(f, k)) return fail("duplicate key \"" + k + "\"");
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library quotes the bytes it choked on, which may not be UTF-8: repaired here so the
    // message itself can always travel as JSON.
    if (error.empty()) error = utf8_lossy(ex.what());
    (void)pos;
    return false;
  }

  J result;
  std::string error;

 private:
  // An object or array still being built. `key` names the member whose value comes next and stays
  // empty in an array.
  struct Frame {
    J value;
    std::string key;
    std::set<std::string> keys;  // an ordered object's keys, once it is too large to scan
    // Set once, when the object opens. It covers that object's own keys, not those of objects
    // nested in it.
    bool later_wins = false;
  };

  // Whether the object being built has the key already. A sorted object looks it up; an ordered
  // one is scanned while small, and past that keeps a set so a long object stays linear.
  static bool seen(Frame& f, const std::string& k) {
    if constexpr (std::is_same_v<J, Json>) {
      return f.value.contains(k);
    } else {
      constexpr std::size_t kScan = 16;
      if (f.value.size() < kScan) return f.value.contains(k);
      // The 17th key finds 16 members stored and copies their keys into the set. Later keys are
      // added as they are checked, so the copy happens once per object.
      if (f.keys.empty())
        for (auto it = f.value.begin(); it != f.value.end(); ++it) f.keys.insert(it.key());
      return !f.keys.insert(k).second;
    }
  }

  // Keeps the first message. The false it returns, passed on by the handler method, stops the
  // parser.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  bool open(J value) {
    // Counts the container about to open: with `max_depth` 2, [[1]] passes and [[[1]]] is refused.
    // Plain values add no depth.
    if (stack.size() + 1 > options.max_depth) return fail("nesting too deep");
    // Asked before the push, while the stack holds exactly the containers around the new object.
    bool later_wins = value.is_object() && named_path_listed();
    stack.push_back(Frame{std::move(value), {}, {}, later_wins});
    return true;
  }
  // Whether the value opening now sits at one of the listed member paths: every frame above it
  // is an object, and their current keys spell the path.
  bool named_path_listed() const {
    for (const auto& path : options.later_key_wins_in) {
      // A path has one key per enclosing frame: {"a","b"} matches the object opened as member "b"
      // of the root's member "a", with two frames on the stack. An empty path matches the root
      // object.
      if (path.size() != stack.size()) continue;
      bool same = true;
      for (std::size_t i = 0; same && i < stack.size(); ++i)
        same = stack[i].value.is_object() && stack[i].key == path[i];
      if (same) return true;
    }
    return false;
  }
  bool close() {
    // Moved out before the pop, which destroys the frame.
    J done = std::move(stack.back().value);
    stack.pop_back();
    return put(std::move(done));
  }
  // Stores a finished value, whether plain or a closed container, in the innermost open container;
  // with none open it is the whole document.
  bool put(J value) {
    if (stack.empty()) {
      result = std::move(value);
      return true;
    }
    Frame& f = stack.back();
    // Assigning by key replaces an earlier value, so where duplicates are let through the last one
    // stays.
    if (f.value.is_object())
      f.value[f.key] = std::move(value);
    else
      f.value.push_back(std::move(value));
    return true;
  }

  const JsonReadOptions& options;
  std::vector<Frame> stack;
};

template <class J>
Result<J> read(std::string_view text, const JsonReadOptions& options) {
  StrictBuilder<J> builder(options);
  bool ok = false;
  try {
    // The final `true` makes the parser refuse anything but white space after the value.
    ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return fail("invalid_input", utf8_lossy(ex.what()));
  }
  if (!ok) return fail("invalid_input", builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.result);
}

}  // namespace

Result<Json> json_read_strict(std::string_view text, const JsonReadOptions& options) {
  return read<Json>(text, options);
}

Result<OrderedJson> json_read_strict_ordered(std::string_view text, const JsonReadOptions& options) {
  return read<OrderedJson>(text, options);
}

// Bytes that aren't UTF-8 are replaced, where the library's default would throw.
std::string json_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string json_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// ---- JsonFields ----

Result<JsonFields> JsonFields::of(const Json& value, std::string path) {
  if (!value.is_object()) return wrong(path, "not an object");
  return JsonFields(value, std::move(path));
}

// Member "email" under "user" becomes "user.email"; at the root the key stands alone, without a
// leading dot.
std::string JsonFields::path_of(std::string_view key) const {
  if (where.empty()) return std::string(key);
  std::string out = where;
  out += '.';
  out += key;
  return out;
}

const Json* JsonFields::find(std::string_view key) const {
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// A member set to null counts as not there.
bool JsonFields::has(std::string_view key) const {
  const Json* m = find(key);
  return m && !m->is_null();
}

// Null isn't treated as absent here: it gets the "not an object" error, and only a member that
// isn't there is reported as missing.
Result<JsonFields> JsonFields::object(std::string_view key) const {
  const Json* m = find(key);
  if (!m) return missing(key);
  return of(*m, path_of(key));
}

// Absent and null both give an empty optional, but a value of another type is still an error.
Result<std::optional<JsonFields>> JsonFields::object_opt(std::string_view key) const {
  const Json* m = find(key);
  if (!m || m->is_null()) return std::optional<JsonFields>();
  return std::optional<JsonFields>(TRY(of(*m, path_of(key))));
}

namespace {
// Gives "user.id: missing", or just "missing" for an empty path. `kind` goes into the cause, so
// callers can tell the failures apart although they share one code.
AppError field_error(std::string_view path, std::string_view what, const char* kind) {
  std::string message(path);
  if (!message.empty()) message += ": ";
  message += what;
  return app_error_new("invalid_input", std::move(message), kind);
}
}  // namespace

AppError JsonFields::missing_error(std::string_view path) { return field_error(path, "missing", "missing"); }
AppError JsonFields::wrong_type_error(std::string_view path, std::string_view what) {
  return field_error(path, what, "wrong_type");
}
AppError JsonFields::out_of_range_error(std::string_view path) {
  return field_error(path, "out of range", "out_of_range");
}

template <>
Result<std::string> JsonFields::read<std::string>(const Json& value, const std::string& path) {
  if (!value.is_string()) return wrong(path, "not a string");
  return value.get<std::string>();
}

template <>
Result<bool> JsonFields::read<bool>(const Json& value, const std::string& path) {
  if (!value.is_boolean()) return wrong(path, "not a boolean");
  return value.get<bool>();
}

template <>
Result<double> JsonFields::read<double>(const Json& value, const std::string& path) {
  // Integers pass too; those beyond 2^53 may lose precision in the conversion.
  if (!value.is_number()) return wrong(path, "not a number");
  return value.get<double>();
}

template <>
Result<Json> JsonFields::read<Json>(const Json& value, const std::string&) {
  return value;
}

template <>
Result<std::vector<std::string>> JsonFields::read<std::vector<std::string>>(const Json& value,
                                                                            const std::string& path) {
  if (!value.is_array()) return wrong(path, "not an array");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& e : value) {
    // One element of another type fails the whole array, and the path names the array, not the
    // element.
    if (!e.is_string()) return wrong(path, "holds a value that isn't a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

template <>
Result<std::uint64_t> JsonFields::read<std::uint64_t>(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A non-negative number held signed (built in code rather than read) is the same number.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return wrong(path, "not an unsigned integer");
}

template <>
Result<std::int64_t> JsonFields::read<std::int64_t>(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more is reported as out of range, not as a wrong type.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(out_of_range_error(path));
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return wrong(path, "not an integer");
}

// Safe to call on any JSON value: one that isn't an object has no members. The pointer leads into
// `object` and is good only while that stays alive and unchanged.
const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only a real `true` counts; 1 and "true" give false.
bool json_true(const Json& object, std::string_view key) {
  const Json* m = json_member(object, key);
  return m && m->is_boolean() && m->get<bool>();
}

// Null for an absent or non-text member, so an empty string can be told from none; `json_text`
// returns a copy and gives "" for both.
const std::string* json_text_member(const Json& object, std::string_view key) {
  const Json* m = json_member(object, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::string json_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty string that is present is returned as it is; the fallback stands in only for an absent
// or non-text member.
std::string json_text_or(const Json& object, std::string_view key, std::string fallback) {
  const std::string* text = json_text_member(object, key);
  return text ? *text : std::move(fallback);
}

}  // namespace orvanta
