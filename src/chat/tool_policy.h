// The tool-call policy of one session: what every part of orvanta asks before an orvanta
// agent's tool call runs, and what the person's answers and edits change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/chat_link.h"

namespace orvanta {

struct HostCallContext;

// The parameters of policy.decide; every key may be missing.
struct Decide {
  std::string call_id;
  std::string tool;
  Json args;  // null when missing
  std::string conversation;
  std::uint8_t depth = 0;
  std::optional<std::string> profile;
  Json trigger;  // null when missing
};

// The loopback server's gate (`policy_image_hint`) is the part the sessions consult.
class ToolPolicy : public PanelGate {
 public:
  virtual PolicyVerdict policy_decide(const HostCallContext& ctx, const Decide& request) = 0;
  // Blocks until the card is answered, withdrawn or its generation ends; the answer object.
  virtual Json policy_wait(const HostCallContext& ctx, const std::string& call_id) = 0;
  virtual void policy_cancel(const HostCallContext& ctx, const std::string& call_id) = 0;
  // {policy: snapshot} or an error.
  virtual Result<Json> policy_edit(const HostCallContext& ctx, const Json& op) = 0;
  virtual Json policy_snapshot(const HostCallContext& ctx) = 0;
  // True when this report made the conversation tainted.
  virtual bool policy_taint_report(const HostCallContext& ctx, const Json& report) = 0;
  virtual void policy_end_generation(const HostCallContext& ctx) = 0;
  // Whether this generation's policy allowed the call id for that tool with these arguments
  // (decided allow or answered allow), so product-tool calls run only what was judged.
  virtual bool policy_call_allowed(const HostCallContext& ctx, std::string_view call_id, std::string_view tool,
                                   const Json& args) = 0;
};

// decide_request_parse: the request object read as a Decide; none when it can't be used.
std::optional<Decide> decide_request_parse(const Json& request);
// {decision:"allow"} / {decision:"deny",reason} / {decision:"ask",approval}.
Json decision_json(const PolicyVerdict& verdict);

// The session's policy, read under its lock (null before activation).
std::shared_ptr<ToolPolicy> chat_policy_get(const OpenSession& session);

// The reduced policy without state: reading files only, no edits, no cards.
std::shared_ptr<ToolPolicy> policy_stub();

}  // namespace orvanta
