/*
 * Translates tool-call requests and verdicts between JSON and C++ types, and supplies a policy
 * without state that denies every tool but "read". A request passes through decide_request_parse
 * to become a Decide, a ToolPolicy judges it, and decision_json writes the verdict back as JSON.
 * Both translations lean towards refusal: an unusable request gives no Decide at all, and an
 * unknown verdict kind is written as a deny.
 */
#include "chat/tool_policy.h"

#include <mutex>

#include "base/json_read.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

constexpr const char* kStubOnlyRead =
    "Only reading files works in this build of the orvanta agent. Other tools arrive in an update.";

class PolicyStub final : public ToolPolicy {
 public:
  PolicyVerdict policy_decide(const HostCallContext&, const Decide& request) override {
    // The match is exact, so a request without a tool, whose name is then empty, is denied like
    // any other.
    if (request.tool == "read") return {};
    return {PolicyVerdict::Kind::Deny, kStubOnlyRead, nullptr};
  }
  Json policy_wait(const HostCallContext&, const std::string&) override {
    // Returns at once: policy_decide here never answers Ask, so there is no card to wait for.
    return Json{{"answer", "cancelled"}, {"decision", "deny"}, {"reason", kStubOnlyRead}};
  }
  void policy_cancel(const HostCallContext&, const std::string&) override {}
  Result<Json> policy_edit(const HostCallContext&, const Json&) override {
    return fail("unsupported", "Permissions arrive in an update of the orvanta agent.");
  }
  Json policy_snapshot(const HostCallContext&) override { return nullptr; }
  PolicyVerdict policy_image_hint(const OpenSession&, std::string_view, const Json&) override { return {}; }
  bool policy_taint_report(const HostCallContext&, const Json&) override { return false; }
  void policy_end_generation(const HostCallContext&) override {}
  bool policy_call_allowed(const HostCallContext&, std::string_view, std::string_view, const Json&) override {
    // The reduced policy decides only reads, so no product-tool call was ever judged allowed.
    return false;
  }
};

}  // namespace

// A missing field keeps its default; a field of another type, or a depth past 255, makes the
// whole request unusable. A profile, when given, must be text (null too is refused).
template <>
Result<Decide> from_json<Decide>(const JsonFields& f) {
  Decide d;
  d.call_id = TRY(f.get_or<std::string>("callId", {}));
  d.tool = TRY(f.get_or<std::string>("tool", {}));
  d.conversation = TRY(f.get_or<std::string>("conversation", {}));
  d.args = TRY(f.get_or<Json>("args", nullptr));
  d.trigger = TRY(f.get_or<Json>("trigger", nullptr));
  d.depth = TRY(f.get_or<std::uint8_t>("depth", 0));
  if (f.find("profile")) d.profile = TRY(f.get<std::string>("profile"));
  return d;
}

std::optional<Decide> decide_request_parse(const Json& request) {
  if (request.is_null()) return Decide{};
  auto fields = JsonFields::of(request);
  if (!fields) return std::nullopt;
  auto d = from_json<Decide>(*fields);
  if (!d) return std::nullopt;
  return std::move(*d);
}

Json decision_json(const PolicyVerdict& verdict) {
  switch (verdict.kind) {
    case PolicyVerdict::Kind::Allow:
      return Json{{"decision", "allow"}};
    case PolicyVerdict::Kind::Deny:
      return Json{{"decision", "deny"}, {"reason", verdict.reason}};
    case PolicyVerdict::Kind::Ask:
      return Json{{"decision", "ask"}, {"approval", verdict.approval}};
  }
  // Reached only by a kind outside the three enumerators; writing a deny keeps such a verdict from
  // letting a call run.
  return Json{{"decision", "deny"}, {"reason", verdict.reason}};
}

std::shared_ptr<ToolPolicy> chat_policy_get(const OpenSession& session) {
  // Null both when the session has no policy and when its gate isn't a ToolPolicy, so callers must
  // test it. The pointer shares ownership, which keeps the policy alive while it is used.
  return std::dynamic_pointer_cast<ToolPolicy>(session.policy());
}

std::shared_ptr<ToolPolicy> policy_stub() { return std::make_shared<PolicyStub>(); }

}  // namespace orvanta
