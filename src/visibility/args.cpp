#include "visibility/args.h"

#include "app/commands.h"

namespace orvanta {

static Result<Decision> decision_read_reason(const Json& v) {
  if (!v.is_object()) return fail("invalid_input", invalid_type(v, "struct Decision"));
  Decision d;
  static constexpr const char* required[] = {"changeId", "decision"};
  std::string* fields[] = {&d.change_id, &d.decision};
  for (std::size_t i = 0; i < 2; ++i) {
    auto it = v.find(required[i]);
    if (it == v.end()) return fail("invalid_input", missing_field(required[i]));
    auto s = TRY(read_string(*it));
    *fields[i] = std::move(s);
  }
  if (auto it = v.find("sha256"); it != v.end() && !it->is_null()) {
    auto s = TRY(read_string(*it));
    d.sha256 = std::move(s);
  }
  return d;
}

Result<Decision> decision_read(const Json& v) { return decision_read_reason(v); }

}  // namespace orvanta
