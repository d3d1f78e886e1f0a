// What the session machinery asks of orvanta's own agent (the chat, which sits above it): one
// `ChatLink` set on the runtime at setup, and the gate a session's tool policy keeps before the
// loopback server's commands. A runtime without a link has no orvanta agent: starts answer
// no_sidecar, the agent shows idle with its recorded model, and nothing is told to a chat.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/panel/questions.h"
#include "sessions/store/record.h"

namespace orvanta {

class OpenSession;
class SessionRuntime;

struct PolicyVerdict {
  enum class Kind { Allow, Deny, Ask };
  Kind kind = Kind::Allow;
  std::string reason;  // Deny
  Json approval;       // Ask: the approval card
};

// What the loopback server asks of a session's tool policy before an in-session command.
class PanelGate {
 public:
  virtual ~PanelGate() = default;
  // Allow or deny; Ask counts as a deny that needs the person's approval.
  virtual PolicyVerdict policy_image_hint(const OpenSession& session, std::string_view agent_id,
                                          const Json& request) = 0;
};

// How an orvanta agent's chat is, for the session's view of the agent.
struct ChatAgentView {
  bool running = false;                // a live bridge whose agent has started
  std::string status;                  // "starting", "no_provider", "working", "idle" or "interrupted"
  std::optional<AgentModelRef> model;  // the model its chat has chosen, when it has one
};

class ChatLink {
 public:
  virtual ~ChatLink() = default;

  // The orvanta agent's program is there to be started.
  virtual bool agent_program_present() = 0;
  // The tool policy of a session being activated.
  virtual std::shared_ptr<PanelGate> session_policy_new(const std::shared_ptr<OpenSession>& session) = 0;
  // Starts the session's orvanta agent `agent_id` (its record holds it): a new agent's first start
  // with `fresh`, else a start again. The caller holds no lock of the session; the agent is marked
  // starting meanwhile, so no other start of it, its removal or the shutdown overlaps; a failed fresh
  // start leaves no chat of the agent behind.
  virtual Status agent_start(const std::shared_ptr<OpenSession>& session, const std::string& agent_id, bool fresh) = 0;
  // The agent's chat, when the session holds one for it.
  virtual std::optional<ChatAgentView> agent_view(const OpenSession& session, const std::string& agent_id) = 0;
  // Stops the current turn of the agent's chat, when the session holds one; the agent stays up.
  virtual Status agent_abort(const OpenSession& session, const std::string& agent_id) = 0;
  // How answered question forms of the session reach the chat of the orvanta agent that asked.
  virtual ChatFollowUp answers_follow_up(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id) = 0;
  // Tells the orvanta agent a desktop-made message (a saved view) on a thread of the chat's own;
  // returns at once, and a message the agent can't take is dropped.
  virtual void follow_up_spawn(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                               std::string request_id, std::string message) = 0;
  // The tool policy's `taint` value for the orvanta agent's conversation: null when it has read
  // nothing from outside, and null too when the policy can't say.
  virtual Json agent_taint(const OpenSession& session, const std::string& agent_id) = 0;
  // Whether the agent's conversation counts as having read the web: its taint is set, or the policy
  // can't say. What would hand the conversation something to misuse (channel tokens, a post
  // sent without review) asks this, never `agent_taint`.
  virtual bool agent_taint_counts(const OpenSession& session, const std::string& agent_id) = 0;
  // Queues the end-of-job notices for the orvanta agent `agent_id` (one per request id) and,
  // while its chat runs, delivers them on a thread of the chat's own; returns at once.
  virtual void job_notices_queue(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                 std::vector<ImageJobNotice> notices) = 0;
  // After a change of the person's providers: the running orvanta agents of the open sessions get
  // their choices again. Returns at once.
  virtual void providers_changed(SessionRuntime& rt) = 0;
  // At exit, once every session has closed: joins the chat's threads.
  virtual void exit() = 0;
};

}  // namespace orvanta
