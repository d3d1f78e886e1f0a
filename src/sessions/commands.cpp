// The session-side commands: sessions, agent sign-in, agents and terminals, the own agent's
// chat, the session panel and skills. The machinery behind them isn't built yet, so each body
// says so with the "unsupported" error; only answers that are already true with nothing built
// are given.
#include "app/commands.h"
#include "sessions/args.h"

namespace orvanta {

namespace {

constexpr const char* kSessions = "Session handling";
constexpr const char* kDetect = "Agent detection";
constexpr const char* kAgentSignIn = "Agent sign-in";
constexpr const char* kAgents = "Agent terminal support";
constexpr const char* kChat = "Chat with the orvanta agent";
constexpr const char* kStudio = "The video studio";
constexpr const char* kPanel = "The session panel";
constexpr const char* kSkills = "Skill management";

// A body for a part that isn't built: takes whatever was decoded and answers "unsupported".
auto not_built(const char* area) {
  return [area](auto&&...) -> Result<CommandOutput> { return std::unexpected(not_built_yet(area)); };
}

// Checks on the command task, then the file or export work on the blocking pool.
auto not_built_deferred(const char* area) {
  return [area](auto&&...) -> Result<CommandOutput> {
    return defer([area]() -> Result<CommandOutput> { return std::unexpected(not_built_yet(area)); });
  };
}

constexpr auto kPool = RunsOn::BlockingPool;
constexpr auto kTask = RunsOn::CommandTask;

void register_store_commands(CommandTable& t) {
  using namespace arg;
  auto body = not_built(kSessions);
  t.add(command("sessions_list", kPool, body, runtime, text("userId"), text("projectId")));
  t.add(command("session_create", kPool, body, runtime, text("userId"), record("project", project_info_read),
                text("name"), text("apiUrl")));
  t.add(command("session_open", kPool, body, runtime, text("sessionId"), text("userId"),
                record("project", project_info_read), text("apiUrl")));
  t.add(command("session_get", kTask, body, runtime, text("sessionId")));
  t.add(command("session_rename", kPool, body, runtime, text("sessionId"), text("userId"), text("name")));
  t.add(command("session_details", kPool, body, runtime, text("sessionId"), text("userId")));
  t.add(command("session_close", kPool, body, runtime, text("sessionId")));
  t.add(command("session_discard", kPool, body, runtime, text("sessionId"), text("userId")));
  t.add(command("sessions_close_all", kPool, body, runtime));
  t.add(command("session_reveal", kTask, body, runtime, text("sessionId")));
  t.add(command("session_dismiss_resume", kTask, body, runtime, text("sessionId")));
  t.add(command("view_saved", kPool, body, runtime, text("sessionId"), text("userId"), text("viewId"),
                text("assetId"), text("title"), number("version"), text_or_null("contentId"),
                index_or_null("item")));
  t.add(command("sessions_detect", kPool, not_built(kDetect), runtime, flag_or_null("refresh")));

  auto sign_in = not_built(kAgentSignIn);
  t.add(command("agent_auth_set", kPool, sign_in, runtime, text("sessionId"), record("credentials", credentials_read)));
  t.add(command("agent_auth_forget", kPool, sign_in, runtime, text("sessionId"), text("backendSessionId")));
  t.add(command("agent_auth_leftovers", kPool, sign_in, runtime));
}

void register_agent_commands(CommandTable& t) {
  using namespace arg;
  auto body = not_built(kAgents);
  t.add(command("agent_start", kPool, body, runtime, text("sessionId"), record("req", start_agent_read)));
  t.add(command("agent_stop", kTask, body, runtime, text("sessionId"), text("agentId")));
  t.add(command("agent_write", kTask, body, runtime, text("sessionId"), text("agentId"), text("data")));
  t.add(command("agent_resize", kTask, body, runtime, text("sessionId"), text("agentId"), count("cols"),
                count("rows")));
  t.add(command("agent_attach", kTask, body, runtime, text("sessionId"), text("agentId")));
  t.add(command("agent_remove", kTask, body, runtime, text("sessionId"), text("agentId")));
}

void register_loopback_commands(CommandTable& t) {
  using namespace arg;
  // No account call can be waiting while the session loopback API isn't built, so the truthful
  // answer to every reply is "nobody was waiting".
  t.add(sync_command(
      "visibility_account_reply", [](auto&&...) -> Result<CommandOutput> { return Json(false); }, runtime,
      text("reqId"), count("status"), json("body")));
}

void register_chat_commands(CommandTable& t) {
  using namespace arg;
  auto body = not_built(kChat);
  t.add(command("agent_send", kPool, body, runtime, text("sessionId"), text("agentId"), json("op")));
  t.add(command("agent_chat_attach", kPool, body, runtime, text("sessionId"), text("agentId")));
}

void register_panel_commands(CommandTable& t) {
  using namespace arg;
  auto studio = not_built(kStudio);
  t.add(command("session_studio_open", kPool, studio, runtime, text("sessionId")));
  t.add(command("session_studio_close", kPool, studio, runtime, text("sessionId")));
  t.add(command("session_studio_status", kPool, studio, runtime, text("sessionId")));

  auto panel = not_built(kPanel);
  t.add(command("view_file", kTask, not_built_deferred(kPanel), runtime, text("sessionId"), text("viewId"),
                index_or_null("item")));
  t.add(command("view_export", kTask, not_built_deferred(kPanel), runtime, text("sessionId"), text("viewId"),
                text("viewport")));
  t.add(command("question_answer", kPool, panel, runtime, text("sessionId"), text("viewId"), json("answers")));
  t.add(command("image_retry", kPool, panel, runtime, text("sessionId"), text("viewId")));
  t.add(command("image_cancel", kTask, panel, runtime, text("sessionId"), text("viewId")));
}

void register_skill_commands(CommandTable& t) {
  using namespace arg;
  auto body = not_built(kSkills);
  t.add(command("skills_config", kPool, body, runtime, text("userId"), text("projectId")));
  t.add(command("skills_skill", kPool, body, runtime, text("projectId"), text("origin"), text("name")));
  t.add(command("skills_set_off", kPool, body, runtime, text("projectId"), text("name"), flag("off")));
  t.add(command("skills_create", kPool, body, runtime, text("projectId"), text("scope"), text("name"),
                text("description")));
  t.add(command("skills_instructions_save", kPool, body, runtime, text("projectId"), text("scope"), text("text"),
                text_or_null("base")));
  t.add(command("skills_open_folder", kPool, body, runtime, text("projectId"), text("scope"),
                text_or_null("name")));
  t.add(command("skill_proposal_review", kPool, body, runtime, text("userId"), text("sessionId"), text("viewId"),
                text("scope")));
  t.add(command("skill_proposal_install", kPool, body, runtime, text("userId"), text("sessionId"),
                text("viewId"), text("scope"), text("digest")));
  t.add(command("skill_proposal_decline", kPool, body, runtime, text("userId"), text("sessionId"),
                text("viewId")));
  t.add(command("skills_export_preview", kPool, body, runtime, text("projectId"), text("scope")));
  t.add(command("skills_export", kPool, body, runtime, text("projectId"), text("scope"), text("fileName"),
                flag_or_null("includeShared")));
  t.add(command("skills_import_pick", kPool, body, runtime));
  t.add(command("skills_import_review", kPool, body, runtime, text("token"), text("projectId"), text("scope")));
  t.add(command("skills_import_apply", kPool, body, runtime, text("token"), text("projectId"), text("scope")));
}

}  // namespace

void register_session_commands(CommandTable& t) {
  register_store_commands(t);
  register_agent_commands(t);
  register_loopback_commands(t);
  register_chat_commands(t);
  register_panel_commands(t);
  register_skill_commands(t);
}

}  // namespace orvanta
