/*
 * Lets the session machinery drive the chat without knowing its types: each call finds the agent's
 * chat by id and passes on to the chat's own operation. The adapter holds no state itself. Work
 * that may take long, such as a follow-up or delivering queued notices, runs on chat threads that
 * hold the agent weakly, so they don't keep a dropped agent alive. exit() joins those threads.
 */
#include "chat/session_link.h"

#include <mutex>

#include "chat/chat_state.h"
#include "chat/choices.h"
#include "chat/ops.h"
#include "chat/session_policy.h"
#include "chat/start.h"
#include "chat/turns.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

class SessionChatLink final : public ChatLink {
 public:
  bool agent_program_present() override { return chat_agent_program().has_value(); }

  std::shared_ptr<PanelGate> session_policy_new(const std::shared_ptr<OpenSession>& session) override {
    return session_tool_policy_new(session);
  }

  Status agent_start(const std::shared_ptr<OpenSession>& session, const std::string& agent_id, bool fresh) override {
    auto chat = TRY(session_own_agent_lookup(session, agent_id));
    Status started = fresh ? chat_ensure_started(*chat) : chat_restart(*chat);
    // A fresh agent that failed to start is dropped again, so that no dead entry stays behind;
    // after a failed restart the existing agent is kept.
    if (!started && fresh) session->own_agent_drop(agent_id, chat);
    return started;
  }

  std::optional<ChatAgentView> agent_view(const OpenSession& session, const std::string& agent_id) override {
    auto chat = orvanta_agent_find(session, agent_id);
    if (!chat) return std::nullopt;
    ChatAgentView view;
    // Asked before the lock is taken, so `running` and `status` can come from slightly different
    // moments.
    view.running = chat->chat_running();
    std::lock_guard lock(chat->mu);
    view.status = turn_status_name(chat->state);
    view.model = chat->state.choices.selected;
    return view;
  }

  Status agent_abort(const OpenSession& session, const std::string& agent_id) override {
    // An agent without a chat has nothing to stop, and that counts as success.
    if (auto chat = orvanta_agent_find(session, agent_id)) TRY(chat_abort(*chat));
    return {};
  }

  ChatFollowUp answers_follow_up(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id) override {
    return chat_answers_follow_up(rt, session_id);
  }

  void follow_up_spawn(const std::shared_ptr<OpenSession>& session, const std::string& agent_id, std::string request_id,
                       std::string message) override {
    auto chat = session_own_agent_lookup(session, agent_id);
    if (!chat) return;
    // The thread may run after the agent is gone; then lock() gives null and the message is
    // dropped.
    std::weak_ptr<OrvantaAgent> weak = *chat;
    chat_thread_spawn([weak, id = std::move(request_id), message = std::move(message)] {
      if (auto c = weak.lock()) (void)chat_follow_up_spawn(*c, id, message);
    });
  }

  Json agent_taint(const OpenSession& session, const std::string& agent_id) override {
    return policy_taint_read(session, agent_id).value_or(Json(nullptr));
  }

  bool agent_taint_counts(const OpenSession& session, const std::string& agent_id) override {
    return policy_taint_counts(policy_taint_query(session, agent_id));
  }

  void job_notices_queue(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                         std::vector<ImageJobNotice> notices) override {
    auto chat = session_own_agent_lookup(session, agent_id);
    if (!chat) return;
    // Queued before the state is read: an agent that starts in between finds the notices already
    // waiting.
    for (auto& n : notices)
      chat_queue_push(**chat, QueuedMessage{std::move(n.request_id), "job_finished", std::move(n.payload), 0, false});
    std::optional<std::uint64_t> gen;
    {
      std::lock_guard lock((*chat)->mu);
      // Delivery needs a started agent with a bridge. Its generation is taken under the lock and
      // handed along, so the delivery names the run it was meant for, even if the agent restarts
      // before the thread gets going.
      if ((*chat)->state.started && (*chat)->state.bridge) gen = (*chat)->state.gen;
    }
    // Otherwise the notices wait in the queue for the agent's next start.
    if (!gen) return;
    std::weak_ptr<OrvantaAgent> weak = *chat;
    chat_thread_spawn([weak, g = *gen] {
      if (auto c = weak.lock()) chat_deliver_queued(*c, g);
    });
  }

  void providers_changed(SessionRuntime& rt) override { chat_push_provider_change(rt); }

  // With every agent's bridge gone, the chat's short-lived threads end at once: joined here, not
  // in a static destructor.
  void exit() override { chat_threads_reap(true); }
};

}  // namespace

std::shared_ptr<ChatLink> chat_session_link() { return std::make_shared<SessionChatLink>(); }

}  // namespace orvanta
