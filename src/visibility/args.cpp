#include "visibility/args.h"

#include "app/commands.h"

namespace orvanta {

static std::expected<Decision, std::string> decision_read_reason(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Decision"));
  Decision d;
  static constexpr const char* required[] = {"changeId", "decision"};
  std::string* fields[] = {&d.change_id, &d.decision};
  for (std::size_t i = 0; i < 2; ++i) {
    auto it = v.find(required[i]);
    if (it == v.end()) return std::unexpected(missing_field(required[i]));
    auto s = TRY(read_string(*it));
    *fields[i] = std::move(s);
  }
  if (auto it = v.find("sha256"); it != v.end() && !it->is_null()) {
    auto s = TRY(read_string(*it));
    d.sha256 = std::move(s);
  }
  return d;
}

// A reader's reason as the error value the command layer puts the key and command around.
template <class T>
static Result<T> as_result(std::expected<T, std::string>&& r) {
  if (!r) return fail("invalid_input", std::move(r.error()));
  return std::move(*r);
}

Result<Decision> decision_read(const Json& v) { return as_result(decision_read_reason(v)); }

}  // namespace orvanta
