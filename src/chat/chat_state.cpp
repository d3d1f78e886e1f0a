/*
 * Answers whether an agent runs, finds or makes the agent object for an id, and builds the context
 * that host requests carry. The agent object belongs to the session's table and points back to the
 * session weakly, so each use of the session first has to lock that pointer and handle its
 * absence. Liveness is read in two steps: the bridge pointer is copied under `mu`, then the bridge
 * itself is asked with the lock released.
 */
#include "chat/chat_state.h"

#include "chat/bridge.h"

namespace orvanta {

OrvantaAgent::OrvantaAgent(std::string id, std::weak_ptr<OpenSession> owner)
    : agent_id(std::move(id)), session(std::move(owner)) {
  // Copied from the member, because the parameter `id` has already been moved from.
  state.agent_id = agent_id;
}

bool OrvantaAgent::alive() const {
  std::shared_ptr<AgentBridge> bridge;
  {
    std::lock_guard lock(mu);
    // The copied shared_ptr keeps the bridge object valid after the lock is released, even if the
    // exit handling resets `state.bridge` meanwhile.
    bridge = state.bridge;
  }
  return bridge && bridge_alive(*bridge);
}

bool OrvantaAgent::chat_running() const {
  std::shared_ptr<AgentBridge> bridge;
  bool started = false;
  {
    std::lock_guard lock(mu);
    bridge = state.bridge;
    started = state.started;
  }
  return started && bridge && bridge_alive(*bridge);
}

void OrvantaAgent::bridge_shutdown() { chat_bridge_detach(*this); }

Result<std::shared_ptr<OpenSession>> session_weak_upgrade(const OrvantaAgent& agent) {
  auto s = agent.session.lock();
  if (!s) return fail("not_found", "This session has closed.");
  return s;
}

HostCallContext host_call_context_new(const OrvantaAgent& agent, const OpenSession& session, std::uint64_t gen) {
  HostCallContext ctx;
  ctx.session_id = session.id;
  ctx.agent_id = agent.agent_id;
  ctx.session_dir = session.dir;
  ctx.project_id = session_project_id(session);
  // Without a runtime both paths stay unset, and the rest of the context is still usable.
  if (auto rt = session.runtime.lock()) {
    ctx.skills_dir = rt->builtin_skills();
    ctx.data_dir = rt->data_dir();
  }
  ctx.gen = gen;
  return ctx;
}

std::shared_ptr<OrvantaAgent> orvanta_agent_find(const OpenSession& session, const std::string& agent_id) {
  return std::dynamic_pointer_cast<OrvantaAgent>(session.own_agent(agent_id));
}

Result<std::shared_ptr<OrvantaAgent>> session_own_agent_lookup(const std::shared_ptr<OpenSession>& session,
                                                               const std::string& agent_id) {
  // Within the record lock, so the agent can't leave the record before its entry is made.
  return session->with_record([&](const SessionMeta& meta) -> Result<std::shared_ptr<OrvantaAgent>> {
    bool known = false;
    // Id and kind must both match, so a terminal agent's id ends in not_found.
    for (const auto& a : meta.agents)
      if (a.id == agent_id && a.kind == "orvanta") known = true;
    if (!known) return fail("not_found", "No such orvanta agent in this session.");
    auto entry = session->own_agent_get_or_add(
        agent_id,
        [](const std::shared_ptr<OwnAgent>& a) { return std::dynamic_pointer_cast<OrvantaAgent>(a) != nullptr; },
        [&] {
          auto made = std::make_shared<OrvantaAgent>(agent_id, session);
          // Looked up with `find`, so an id without a start entry keeps `last_exit` unset, which
          // counts as "clean".
          auto start = session->own_agent_start.find(agent_id);
          // The desktop ended while the agent ran: the agent is told its last run crashed.
          if (start != session->own_agent_start.end() && start->second == 2) made->state.last_exit = "crash";
          return made;
        });
    return std::dynamic_pointer_cast<OrvantaAgent>(entry);
  });
}

}  // namespace orvanta
