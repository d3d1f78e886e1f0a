#include "app/failure.h"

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

}  // namespace

Json to_json(const Failure& f) { return failure_j<Json>(f); }
OrderedJson to_ordered_json(const Failure& f) { return failure_j<OrderedJson>(f); }

template <>
Result<Failure> from_json<Failure>(const JsonFields& o) {
  Failure f;
  f.kind = TRY(o.get<std::string>("kind"));
  f.message = TRY(o.get<std::string>("message"));
  f.status = TRY(o.get_opt<std::uint16_t>("status"));
  f.reset_at = TRY(o.get_opt<std::uint64_t>("resetAt"));
  f.at = TRY(o.get_or<std::uint64_t>("at", 0));
  return f;
}

}  // namespace orvanta
