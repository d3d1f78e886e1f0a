/*
 * Turns one agent of a session into the JSON object the page shows, joining a copied session
 * record with live state. Fields common to all kinds are filled first; then the path splits. An
 * "orvanta" agent takes its status from the runtime's chat link and returns early, while other
 * kinds derive theirs from the terminal entry, the record's last exit and the catalog. The event
 * function copies the record once and uses that copy both to find the agent and to build its view.
 */
#include "sessions/agents/agent_view.h"

#include "base/uuid.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/catalog.h"
#include "sessions/agents/detect.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

// Null stands for an agent with no recorded exit; a null `code` inside the object stands for an
// exit recorded without one.
Json exit_json(const std::optional<ExitInfo>& e) {
  if (!e) return nullptr;
  return Json{
      {"code", e->code ? Json(*e->code) : Json(nullptr)}, {"success", e->success}, {"byApp", e->by_app}, {"at", e->at}};
}

}  // namespace

Json agent_view_json(const OpenSession& session, const AgentMeta& agent, const SessionMeta& record) {
  bool waiting = false;
  // An answered question no longer counts, so `waiting` clears once the last open one for this
  // agent has its answer.
  for (const auto& v : record.views)
    if (v.kind == "question" && v.agent_id == agent.id && !v.answer) waiting = true;
  std::uint64_t held = 0;
  for (const auto& h : record.held)
    if (h.agent_id == agent.id) ++held;

  Json o = Json::object();
  o["id"] = agent.id;
  o["kind"] = agent.kind;
  o["name"] = agent.name;
  o["waiting"] = waiting;
  o["startedAt"] = agent.started_at ? Json(*agent.started_at) : Json(nullptr);
  o["exit"] = exit_json(agent.last_exit);
  o["held"] = held;

  if (agent.kind == "orvanta") {
    // The chat state, when the session holds one, tells how the agent is; the record alone tells
    // only the model it was last given. Each lock is taken on its own, the record's not held.
    std::string status = "idle";
    bool running = false;
    std::optional<AgentModelRef> model = agent.model;
    auto runtime = session.runtime.lock();
    auto chat = runtime ? runtime->chat_link() : nullptr;
    if (auto view = chat ? chat->agent_view(session, agent.id) : std::nullopt) {
      running = view->running;
      status = std::move(view->status);
      // A chat view without a model leaves the record's model in place.
      if (view->model) model = std::move(view->model);
    }
    o["status"] = status;
    o["running"] = running;
    o["cmd"] = "orvanta-agent";
    o["mono"] = "OV";
    o["version"] = nullptr;
    o["canResume"] = false;
    o["model"] = model_choice_json(model);
    return o;
  }

  // The shared pointer keeps the terminal entry alive to the end of this function, even if the
  // session drops it meanwhile.
  std::shared_ptr<AgentTerminal> term = session.terminal(agent.id);
  bool running = term && term->running.load();
  bool has_output = false;
  // The output lock is held just for this one read; a stopped agent skips it because its status
  // doesn't depend on output.
  if (running) {
    std::lock_guard lock(term->output_mu);
    has_output = term->output.has_output;
  }
  // The order of the tests decides. A running agent with an open question and no output yet is
  // "waiting", not "starting", and a running terminal is "shell" whatever else holds. Once
  // stopped, an exit with `by_app` set gives "stopped" even when `success` is false; without
  // `by_app` the same exit gives "crashed".
  std::string status;
  if (running && agent.kind == "terminal")
    status = "shell";
  else if (running && waiting)
    status = "waiting";
  else if (running && !has_output)
    status = "starting";
  else if (running)
    status = "running";
  else if (!agent.last_exit || agent.last_exit->by_app)
    status = "stopped";
  else if (agent.last_exit->success)
    status = "exited";
  else
    status = "crashed";
  o["status"] = status;
  o["running"] = running;
  // A kind without a catalog row, such as "terminal", gets the shell's texts.
  const AgentCli* row = agent_cli_find(agent.kind);
  o["cmd"] = row ? std::string(row->command) : std::string("shell");
  o["mono"] = row ? std::string(row->mono) : std::string(">_");
  auto rt = session.runtime.lock();
  auto version = rt ? detected_version(rt, agent.kind) : std::nullopt;
  o["version"] = version ? Json(*version) : Json(nullptr);
  // Offered only for a conversation Claude Code has kept: one that never got a message doesn't
  // exist, and resuming it ends the program at once.
  o["canResume"] = agent.kind == "claude" && agent.claude_session_id && is_uuid_text(*agent.claude_session_id) &&
                   claude_conversation_exists(*agent.claude_session_id);
  return o;
}

void agent_event_emit(const OpenSession& session, std::string_view agent_id) {
  SessionMeta copy = session.record_copy();
  for (const auto& a : copy.agents) {
    // The first match ends the loop, so one call emits at most one event.
    if (a.id != agent_id) continue;
    runtime_emit(session.runtime, "session://agent",
                 Json{{"sessionId", session.id}, {"agent", agent_view_json(session, a, copy)}});
    return;
  }
}

}  // namespace orvanta
