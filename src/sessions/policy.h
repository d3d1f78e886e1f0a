// The tool-call policy of a session as the panel sees it: a gate asked before every panel
// command. This build has no orvanta agent chat, so sessions get the reduced policy, which
// allows everything.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

struct OpenSession;

struct PanelGate {
  enum class Kind { Allow, Deny, Ask };
  Kind kind = Kind::Allow;
  std::string message;  // for Deny
};

class ToolPolicy {
 public:
  virtual ~ToolPolicy() = default;
  // The panel gate (`policy_image_hint`): allow, deny with a message, or ask for approval.
  virtual PanelGate panel_gate(const OpenSession& session, std::string_view agent_id, const Json& request) const {
    return {};
  }
};

}  // namespace orvanta
