// The tool-call policy of one session activation: every orvanta agent's policy state behind one
// lock, the person's answers and edits, and the snapshot event after each change.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chat/policy_file.h"
#include "chat/tool_policy.h"

namespace orvanta {

struct HostCallContext;
class OpenSession;

// Told each new snapshot after a change, outside the policy lock.
using PolicyListener = std::function<void(const HostCallContext& ctx, const Json& snapshot)>;

class SessionToolPolicy final : public ToolPolicy {
 public:
  explicit SessionToolPolicy(PolicyListener listener);

  PolicyVerdict policy_decide(const HostCallContext& ctx, const Decide& request) override;
  Json policy_wait(const HostCallContext& ctx, const std::string& call_id) override;
  void policy_cancel(const HostCallContext& ctx, const std::string& call_id) override;
  Result<Json> policy_edit(const HostCallContext& ctx, const Json& op) override;
  Json policy_snapshot(const HostCallContext& ctx) override;
  PolicyVerdict policy_image_hint(const OpenSession& session, std::string_view agent_id, const Json& request) override;
  bool policy_taint_report(const HostCallContext& ctx, const Json& report) override;
  void policy_end_generation(const HostCallContext& ctx) override;
  // True only when, in the context's generation, this policy let the call id through for that
  // tool: decided allow (also allow with taint) or an allowing answer collected by policy.wait.
  // "The same call" is: for tool "orvanta", the same `action` text of the arguments (the
  // product tool's parameters carry the action beside its own keys, so only the action is
  // compared); for every other tool, the same digest of tool and arguments. Ended generations
  // allow nothing.
  bool policy_call_allowed(const HostCallContext& ctx, std::string_view call_id, std::string_view tool,
                           const Json& args) override;

  // How many policy.wait calls block on the person right now.
  std::size_t waits_blocked();

 private:
  Result<Json> answer_card(const HostCallContext& ctx, const std::string& call_id, const std::string& answer);
  void record_allowed(PolicyState& state, const std::string& call_id, std::uint64_t gen, const std::string& tool,
                      const std::string& action, const std::string& digest);

  PolicyListener listener;
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, PolicyState> states;
  std::size_t blocked = 0;
};

// Emits the snapshot on `session://agent-turn` {sessionId, agentId, gen, seq 0, kind "policy",
// policy} while the session and its runtime live; nothing otherwise.
void chat_emit_policy(const std::weak_ptr<OpenSession>& session, const HostCallContext& ctx, const Json& snapshot);

// The full policy for a session being activated, its listener bound weakly to the session.
std::shared_ptr<ToolPolicy> session_tool_policy_new(const std::weak_ptr<OpenSession>& session);

// True when the session has an agent of that id whose kind is "orvanta".
bool session_agent_is_own(const OpenSession& session, std::string_view agent_id);

// Whether an agent's conversation has taken in outside content, as the policy knows it. A failed
// or missing answer is Unknown, which every caller counts as tainted (policy_taint_counts).
enum class TaintAnswer { Untainted, Tainted, Unknown };
// The policy's `taint` value for that agent's conversation (null when it read nothing from
// outside); nothing when the policy can't be asked or gives no answer.
std::optional<Json> policy_taint_read(const OpenSession& session, std::string_view agent_id);
TaintAnswer policy_taint_query(const OpenSession& session, std::string_view agent_id);
inline bool policy_taint_counts(TaintAnswer answer) { return answer != TaintAnswer::Untainted; }

}  // namespace orvanta
