#include "chat/tool_policy.h"

#include <mutex>

#include "sessions/runtime.h"

namespace orvanta {

namespace {

constexpr const char* kStubOnlyRead =
    "Only reading files works in this build of the orvanta agent. Other tools arrive in an update.";

// A text parameter: missing leaves the default, anything but a string makes the request unusable.
bool read_text(const Json& request, const char* key, std::string& out) {
  auto it = request.find(key);
  if (it == request.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

class PolicyStub final : public ToolPolicy {
 public:
  PolicyVerdict policy_decide(const HostCallContext&, const Decide& request) override {
    if (request.tool == "read") return {};
    return {PolicyVerdict::Kind::Deny, kStubOnlyRead, nullptr};
  }
  Json policy_wait(const HostCallContext&, const std::string&) override {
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

std::optional<Decide> decide_request_parse(const Json& request) {
  Decide d;
  if (request.is_null()) return d;
  if (!request.is_object()) return std::nullopt;
  if (!read_text(request, "callId", d.call_id)) return std::nullopt;
  if (!read_text(request, "tool", d.tool)) return std::nullopt;
  if (!read_text(request, "conversation", d.conversation)) return std::nullopt;
  if (auto it = request.find("args"); it != request.end()) d.args = *it;
  if (auto it = request.find("trigger"); it != request.end()) d.trigger = *it;
  if (auto it = request.find("depth"); it != request.end()) {
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      if (v > 255) return std::nullopt;
      d.depth = static_cast<std::uint8_t>(v);
    } else if (it->is_number_integer()) {
      auto v = it->get<std::int64_t>();
      if (v < 0 || v > 255) return std::nullopt;
      d.depth = static_cast<std::uint8_t>(v);
    } else {
      return std::nullopt;
    }
  }
  if (auto it = request.find("profile"); it != request.end()) {
    if (!it->is_string()) return std::nullopt;
    d.profile = it->get<std::string>();
  }
  return d;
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
  return Json{{"decision", "deny"}, {"reason", verdict.reason}};
}

std::shared_ptr<ToolPolicy> chat_policy_get(const OpenSession& session) { return session.policy(); }

std::shared_ptr<ToolPolicy> policy_stub() { return std::make_shared<PolicyStub>(); }

}  // namespace orvanta
