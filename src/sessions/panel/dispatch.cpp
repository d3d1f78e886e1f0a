/*
 * Takes one panel command as JSON, puts it before the session's policy and hands it to the
 * function for its exact name. The order matters: the name is first brought under one key, then
 * the policy may refuse, and only then are the request's shape and name checked. Every path ends
 * in a reply, so the caller has no separate error to handle.
 */
#include "sessions/panel/dispatch.h"

#include <string_view>

#include "app/commands.h"
#include "sessions/chat_link.h"
#include "sessions/panel/channel_credentials.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/panel/image_status.h"
#include "sessions/panel/questions.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "sessions/skills/skill_proposals.h"

namespace orvanta {

namespace {

PanelReply unknown_command() { return panel_error_reply("usage", "Unknown panel command.", 400); }

// Commands of parts that aren't built into this version yet.
PanelReply not_built_panel(const char* area) {
  // The 501 lets an agent tell a part that is absent from a mistyped command, which gets 400.
  AppError e = not_built_yet(area);
  return panel_error_reply(e.code, e.message, 501);
}

Json session_views_json(const std::vector<ViewMeta>& views) {
  Json out = Json::array();
  for (const auto& v : views) {
    Json o = Json::object();
    o["name"] = v.name;
    o["title"] = v.title;
    o["kind"] = v.kind;
    // A view without a file says null, so each entry carries the same keys.
    o["file"] = v.file ? Json(*v.file) : Json(nullptr);
    o["author"] = v.agent_id;
    out.push_back(std::move(o));
  }
  return out;
}

PanelReply session_command(const OpenSession& session, const std::string& agent_id) {
  std::string id, name, project_id, project_name;
  std::vector<AgentMeta> agents;
  std::vector<ViewMeta> views;
  // Copied out so that the JSON is built after the record's lock is released.
  session.with_record([&](const SessionMeta& meta) {
    id = meta.id;
    name = meta.name;
    project_id = meta.project_id;
    project_name = meta.project_name;
    agents = meta.agents;
    views = meta.views;
  });
  // Name and kind stay null when the record doesn't list this agent.
  Json agent = Json{{"id", agent_id}, {"name", nullptr}, {"kind", nullptr}};
  for (const auto& a : agents)
    if (a.id == agent_id) {
      agent["name"] = a.name;
      agent["kind"] = a.kind;
      break;
    }
  Json data = Json::object();
  data["session"] = Json{{"id", id}, {"name", name}, {"dir", session.dir.string()}};
  data["agent"] = std::move(agent);
  data["project"] = Json{{"id", project_id}, {"name", project_name}};
  data["views"] = session_views_json(views);
  return panel_ok_reply(std::move(data));
}

}  // namespace

PanelReply panel_command_dispatch(const std::shared_ptr<OpenSession>& self, const std::string& agent_id, Json request) {
  OpenSession& session = *self;

  if (request.is_object()) {
    auto cmd = request.find("cmd");
    // `cmd` wins when both keys are given. Done before the gate so that the policy judges the same
    // name the router uses: {"command": "ask"} passes both as "ask".
    if ((cmd == request.end() || cmd->is_null()) && request.contains("command")) request["cmd"] = request["command"];
  }

  std::shared_ptr<PanelGate> gate_policy = session.policy();
  if (gate_policy) {
    // Runs ahead of the shape checks, so the policy is also given requests that aren't objects or
    // have no name.
    PolicyVerdict gate = gate_policy->policy_image_hint(session, agent_id, request);
    if (gate.kind == PolicyVerdict::Kind::Deny) return panel_error_reply("not_allowed", gate.reason, 403);
    // Nobody can be asked from here, so a verdict of Ask is refused too, with a text that points
    // to the chat.
    if (gate.kind == PolicyVerdict::Kind::Ask)
      return panel_error_reply("not_allowed", "This needs the person’s approval in the orvanta agent’s chat.", 403);
  }

  if (!request.is_object()) return unknown_command();
  auto cmd_it = request.find("cmd");
  if (cmd_it == request.end() || !cmd_it->is_string()) return unknown_command();
  const std::string cmd = cmd_it->get<std::string>();
  // The bounds are the lengths of the shortest and the longest name below, "ask" with 3 and
  // "visibility_ask_status" with 21. A new name outside them needs the bounds changed as well.
  if (cmd.size() < 3 || cmd.size() > 21) return unknown_command();

  if (cmd == "session") return session_command(session, agent_id);
  if (cmd == "view") return panel_view_action(session, agent_id, request);
  if (cmd == "ask") return panel_ask_action(session, agent_id, request);
  if (cmd == "image_status") return image_job_status_reply(session, agent_id, request);
  // Takes the shared pointer because the job it starts outlives this command.
  if (cmd == "image_generate") return image_generate_action(self, agent_id, request);
  if (cmd == "skill_propose") return skill_propose_action(session, agent_id, request);
  if (cmd == "visibility_context" || cmd == "visibility_propose" || cmd == "visibility_ask" ||
      cmd == "visibility_ask_status" || cmd == "visibility_save") {
    // An application that is closing and a missing link get the same reply.
    auto rt = session.runtime.lock();
    auto link = rt ? rt->visibility_link() : nullptr;
    if (!link) return not_built_panel("Visibility");
    return link->panel_command(self, agent_id, cmd, request);
  }
  if (cmd == "channels.credentials") return channel_credentials_command(session, agent_id, request);
  return unknown_command();
}

}  // namespace orvanta
