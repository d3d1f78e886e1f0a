// The chat state of one orvanta agent of an open session, the record that holds it, and the
// context every host request and policy-consulting chat operation carries.
//
// Lock order: an agent's lifecycle lock, then its ChatState lock (`mu`), then the providers
// configuration lock, then the usage cache lock. No command is written to the agent, and no
// file, network or keyring work is done, while `mu` is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "providers/agent_config.h"
#include "providers/leases.h"
#include "sessions/runtime.h"
#include "sessions/store/record.h"  // AgentModelRef: the model choice kept in the agent entry

namespace orvanta {

class AgentBridge;

// What the agent is given from the person's providers.
struct ChoiceSet {
  std::vector<AgentProvider> providers;  // one per distinct id, in choice order
  std::optional<AgentModelRef> selected;
  std::optional<Json> agent_model;  // {provider, model, thinkingLevel?}; present exactly when `selected` is
  CredentialTable credentials;      // agent provider id → where its credential lives
};

struct QueuedMessage {
  std::string request_id;
  std::string op;  // "prompt", or "job_finished" for image results
  Json params = Json::object();
  std::uint64_t sent_gen = 0;  // 0: never sent
  bool wants_answer = false;
};

// An answer of the agent to a queued message whose sender waits.
using ChatAnswer = Result<Json>;

struct ChatState {
  std::string agent_id;
  ChoiceSet choices;
  std::uint64_t gen = 0;
  std::uint64_t seq = 0;
  std::shared_ptr<AgentBridge> bridge;
  bool started = false;
  bool busy = false;
  bool crashed = false;
  std::optional<std::string> last_exit;  // "clean", "quit" or "crash"; unset counts as "clean"
  std::optional<std::string> token;
  bool restart_after_run = false;
  std::optional<std::string> error;
  std::vector<QueuedMessage> queue;
  std::map<std::string, ChatAnswer> answers;
  std::optional<Json> snapshot;
  std::uint64_t snapshot_seq = 0;
  std::uint64_t snapshot_count = 0;
};

// One orvanta agent of an open session: kept in the session's `own_agents` table.
class OrvantaAgent final : public OwnAgent, public std::enable_shared_from_this<OrvantaAgent> {
 public:
  OrvantaAgent(std::string agent_id, std::weak_ptr<OpenSession> session);

  const std::string agent_id;
  const std::weak_ptr<OpenSession> session;

  // The ChatState lock and its condition variable: every change of gen, bridge, started,
  // answers or snapshot wakes all waiters.
  mutable std::mutex mu;
  std::condition_variable start_signal;
  ChatState state;

  // Serialises chat_ensure_started, chat_restart and chat_bridge_detach of this agent.
  std::mutex lifecycle_mu;

  // OwnAgent
  bool alive() const override;
  bool chat_running() const override;
  void bridge_shutdown() override;
};

// The context of one host request, cancel, exit notice or policy-consulting chat operation.
struct HostCallContext {
  std::string session_id;
  std::string agent_id;
  std::filesystem::path session_dir;
  std::string project_id;
  std::optional<std::filesystem::path> skills_dir;  // none while the app shuts down
  std::optional<std::filesystem::path> data_dir;    // none while the app shuts down
  std::uint64_t gen = 0;
};

// The open session behind the agent, or not_found "This session has closed.".
Result<std::shared_ptr<OpenSession>> session_weak_upgrade(const OrvantaAgent& agent);

HostCallContext host_call_context_new(const OrvantaAgent& agent, const OpenSession& session, std::uint64_t gen);

// The session's orvanta agent of that id, or none (also for terminal agents).
std::shared_ptr<OrvantaAgent> orvanta_agent_find(const OpenSession& session, const std::string& agent_id);

// The session's orvanta agent of that id, made (and kept in `own_agents`) when the record holds
// an agent of that id and the kind "orvanta"; else not_found "No such orvanta agent in this
// session.". A new one starts with `last_exit` "crash" when the desktop ended without closing the
// session while the agent ran. Takes the record lock, then the orvanta-agent table's lock.
Result<std::shared_ptr<OrvantaAgent>> session_own_agent_lookup(const std::shared_ptr<OpenSession>& session,
                                                               const std::string& agent_id);

}  // namespace orvanta
