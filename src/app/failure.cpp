#include "app/failure.h"

#include <limits>

namespace orvanta {

namespace {

// One builder for both key-order flavours: the file (declared order) and free values (sorted).
template <class J>
J failure_j(const Failure& f) {
  J o = J::object();
  o["kind"] = f.kind;
  o["message"] = f.message;
  if (f.status) o["status"] = *f.status;
  if (f.reset_at) o["resetAt"] = *f.reset_at;
  o["at"] = f.at;
  return o;
}

std::optional<std::uint64_t> unsigned_of(const Json& m, std::uint64_t max) {
  std::uint64_t n;
  if (m.is_number_unsigned()) {
    n = m.get<std::uint64_t>();
  } else if (m.is_number_integer()) {
    auto s = m.get<std::int64_t>();
    if (s < 0) return std::nullopt;
    n = static_cast<std::uint64_t>(s);
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace

Json failure_to_json(const Failure& f) { return failure_j<Json>(f); }
OrderedJson failure_to_ordered_json(const Failure& f) { return failure_j<OrderedJson>(f); }

Result<Failure> failure_read(const Json& v, const std::string& where) {
  auto bad = [&](const char* key, const char* why) { return fail("invalid_input", where + "." + key + ": " + why); };
  if (!v.is_object()) return fail("invalid_input", where + ": not an object");
  auto find = [&](const char* key) -> const Json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  Failure f;
  for (auto [key, out] : {std::pair{"kind", &f.kind}, std::pair{"message", &f.message}}) {
    const Json* m = find(key);
    if (!m) return bad(key, "missing");
    if (!m->is_string()) return bad(key, "not a string");
    *out = m->get<std::string>();
  }
  if (const Json* m = find("status"); m && !m->is_null()) {
    auto n = unsigned_of(*m, 65535);
    if (!n) return bad("status", "not an unsigned integer in range");
    f.status = static_cast<std::uint16_t>(*n);
  }
  if (const Json* m = find("resetAt"); m && !m->is_null()) {
    auto n = unsigned_of(*m, std::numeric_limits<std::uint64_t>::max());
    if (!n) return bad("resetAt", "not an unsigned integer in range");
    f.reset_at = *n;
  }
  if (const Json* m = find("at")) {
    auto n = unsigned_of(*m, std::numeric_limits<std::uint64_t>::max());
    if (!n) return bad("at", "not an unsigned integer");
    f.at = *n;
  }
  return f;
}

}  // namespace orvanta
