// The session-side commands: sessions, agent sign-in, agents and terminals, the session panel and
// skills. Bodies of parts that aren't built yet say so with the "unsupported" error; only answers
// that are already true with nothing built are given.
#include "sessions/commands.h"

#include "app/commands.h"
#include "sessions/agents/agent_auth.h"
#include "sessions/agents/agent_commands.h"
#include "sessions/agents/agent_start.h"
#include "sessions/agents/detect.h"
#include "sessions/args.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/account_proxy.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/panel/page_export.h"
#include "sessions/panel/questions.h"
#include "sessions/panel/view_files.h"
#include "sessions/runtime.h"
#include "sessions/session_commands.h"
#include "sessions/skills/config_export.h"
#include "sessions/skills/config_import.h"
#include "sessions/skills/skill_commands.h"
#include "sessions/skills/skill_proposals.h"
#include "sessions/skills/skills_config.h"
#include "sessions/store/list.h"
#include "sessions/store/saved.h"
#include "sessions/studio/studio.h"

namespace orvanta {

namespace {

// Where a body runs, chosen per command. A kPool body may block on disk, processes or locks. A
// kTask body shares its tasks with the other commands, so it has to return quickly; one that needs
// a longer wait does its quick part first and returns defer(...), whose function then runs on the
// blocking pool.
constexpr auto kPool = RunsOn::BlockingPool;
constexpr auto kTask = RunsOn::CommandTask;
// Input up to this size (a keystroke, a key's escape sequence) is tried on the calling thread.
constexpr std::size_t kQuickInputBytes = 64;

// A body's JSON answer, or null for bodies that answer nothing.
Result<CommandOutput> out(Result<Json> r) {
  // The error is moved on unchanged, so the caller of a command sees the same error its body
  // returned.
  if (!r) return std::unexpected(std::move(r.error()));
  return CommandOutput(std::move(*r));
}
// The overload is picked by the body's return type. Success here becomes JSON null, so a command
// with nothing to report still gives an answer, and a body returning void can use out(Status())
// for the same result.
Result<CommandOutput> out(Status r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return CommandOutput(Json(nullptr));
}

using Rt = std::shared_ptr<SessionRuntime>;
using Text = std::string;

// In each registration the readers after the body fill its parameters by position, starting with
// the runtime. The quoted names are the keys of the arguments, and the lambda's parameter names
// are free. Most parameters are plain Text, so swapping two readers still compiles and silently
// hands over the wrong value.
void register_store_commands(CommandTable& t) {
  using namespace arg;
  t.add(command(
      "sessions_list", kPool, [](Rt rt, Text user, Text project) { return out(sessions_list(rt, user, project)); },
      runtime, text("userId"), text("projectId")));
  t.add(command(
      "session_create", kPool,
      [](Rt rt, Text user, ProjectInfo project, Text name, Text api) {
        return out(session_create(rt, user, project, name, api));
      },
      runtime, text("userId"), record("project", project_info_read), text("name"), text("apiUrl")));
  // The session id comes before the user here, while session_create starts with the user; the
  // readers follow the same order.
  t.add(command(
      "session_open", kPool,
      [](Rt rt, Text id, Text user, ProjectInfo project, Text api) {
        return out(session_open(rt, id, user, project, api));
      },
      runtime, text("sessionId"), text("userId"), record("project", project_info_read), text("apiUrl")));
  t.add(command(
      "session_get", kTask, [](Rt rt, Text id) { return out(session_get(rt, id)); }, runtime, text("sessionId")));
  t.add(command(
      "session_rename", kPool,
      [](Rt rt, Text id, Text user, Text name) { return out(session_rename(rt, id, user, name)); }, runtime,
      text("sessionId"), text("userId"), text("name")));
  t.add(command(
      "session_details", kPool, [](Rt rt, Text id, Text user) { return out(session_details(rt, id, user)); }, runtime,
      text("sessionId"), text("userId")));
  // Needs the pool because the shutdown joins the agents' bridges and waits up to 3 seconds for
  // terminals and up to 3 more for image jobs. The close reports no failure: an id that isn't in
  // the open table, or that another close has already taken out, does nothing and is still
  // answered with null.
  t.add(command(
      "session_close", kPool,
      [](Rt rt, Text id) {
        session_close(rt, id);
        return out(Status());
      },
      runtime, text("sessionId")));
  // Waits for a close or discard of the same id that is under way. An error doesn't mean that the
  // session is still open: when its folder can't be removed, the session has already been shut
  // down and its "closed" event sent, and only the "discarded" event is left out.
  t.add(command(
      "session_discard", kPool, [](Rt rt, Text id, Text user) { return out(session_discard(rt, id, user)); }, runtime,
      text("sessionId"), text("userId")));
  // The sessions shut down side by side, and the answer comes after the last one has ended and the
  // "closed" events have been emitted.
  t.add(command(
      "sessions_close_all", kPool,
      [](Rt rt) {
        sessions_close_all(rt);
        return out(Status());
      },
      runtime));
  t.add(command(
      "session_reveal", kTask, [](Rt rt, Text id) { return out(session_reveal(rt, id)); }, runtime, text("sessionId")));
  t.add(command(
      "session_dismiss_resume", kTask, [](Rt rt, Text id) { return out(session_dismiss_resume(rt, id)); }, runtime,
      text("sessionId")));
  t.add(command(
      "view_saved", kPool,
      [](Rt rt, Text id, Text user, Text view, Text asset, Text title, std::uint64_t version,
         std::optional<std::string> content, std::optional<std::uint64_t> item) {
        // The fields are filled by position, and the first three are all strings, so their order
        // must match SaveReport. The strings are moved in: view, asset and title must not be read
        // after this line.
        SaveReport report{std::move(view), std::move(asset), std::move(title), version, std::move(content), item};
        return out(view_saved(rt, id, user, std::move(report)));
      },
      runtime, text("sessionId"), text("userId"), text("viewId"), text("assetId"), text("title"), number("version"),
      text_or_null("contentId"), index_or_null("item")));
  // A null refresh is passed on as an empty optional, so sessions_detect decides what leaving it
  // out means.
  t.add(command(
      "sessions_detect", kPool, [](Rt rt, std::optional<bool> refresh) { return out(sessions_detect(rt, refresh)); },
      runtime, flag_or_null("refresh")));

  t.add(command(
      "agent_auth_set", kPool,
      [](Rt rt, Text id, Credentials credentials) -> Result<CommandOutput> {
        // The result is unwrapped by hand, since out takes only a Result<Json> or a Status.
        auto r = agent_auth_set(rt, id, credentials);
        if (!r) return std::unexpected(std::move(r.error()));
        return CommandOutput(std::move(*r));
      },
      runtime, text("sessionId"), record("credentials", credentials_read)));
  t.add(command(
      "agent_auth_forget", kPool,
      [](Rt rt, Text id, Text backend) -> Result<CommandOutput> {
        auto r = agent_auth_forget(rt, id, backend);
        if (!r) return std::unexpected(std::move(r.error()));
        // The plain value is wrapped in Json here, and that is the whole answer.
        return CommandOutput(Json(*r));
      },
      runtime, text("sessionId"), text("backendSessionId")));
  t.add(command(
      "agent_auth_leftovers", kPool, [](Rt rt) { return out(agent_auth_leftovers(rt)); }, runtime));
}

void register_agent_commands(CommandTable& t) {
  using namespace arg;
  t.add(command(
      "agent_start", kPool, [](Rt rt, Text id, StartAgent req) { return out(agent_start(rt, id, req)); }, runtime,
      text("sessionId"), record("req", start_agent_read)));
  // Runs directly on the command task with no defer, so agent_stop must not wait there for the
  // agent to end.
  t.add(command(
      "agent_stop", kTask, [](Rt rt, Text id, Text agent) { return out(agent_stop(rt, id, agent)); }, runtime,
      text("sessionId"), text("agentId")));
  // A program that doesn't read its input holds up its writer: that wait belongs on the blocking
  // pool, never on the command tasks every other command shares. A paste can be large: the
  // text is moved along, never copied.
  t.add(command(
      "agent_write", kTask,
      [](Rt rt, Text id, Text agent, Text data) -> Result<CommandOutput> {
        // A keystroke the terminal takes at once is answered here, without a hand-over.
        if (data.size() <= kQuickInputBytes)
          if (auto now = agent_write_now(rt, id, agent, data)) return out(std::move(*now));
        // Reached when the text is over the limit (64 bytes are tried above, 65 come straight
        // here) or when agent_write_now gave no answer. The whole text is written from here, so
        // agent_write_now may give no answer only if it has written none of it; otherwise the
        // terminal would get that part twice. An answer it does give, error or not, is final.
        return defer([rt, id, agent, data = std::move(data)] { return out(agent_write(rt, id, agent, data)); });
      },
      runtime, text("sessionId"), text("agentId"), taken_text("data")));
  t.add(command(
      "agent_resize", kTask,
      [](Rt rt, Text id, Text agent, std::uint16_t cols, std::uint16_t rows) {
        // Columns come before rows in the readers, the lambda and the call. Both are 16-bit
        // numbers, so the compiler wouldn't notice a swap.
        return out(agent_resize(rt, id, agent, cols, rows));
      },
      runtime, text("sessionId"), text("agentId"), count("cols"), count("rows")));
  t.add(command(
      "agent_attach", kTask, [](Rt rt, Text id, Text agent) { return out(agent_attach(rt, id, agent)); }, runtime,
      text("sessionId"), text("agentId")));
  // Waits for a start or a shutdown of the session and deletes files: blocking work.
  t.add(command(
      "agent_remove", kTask,
      [](Rt rt, Text id, Text agent) -> Result<CommandOutput> {
        // Captures by value because the deferred function runs after this body has returned and
        // its parameters are gone; references would dangle. The copied shared_ptr also keeps the
        // runtime alive until the removal is done.
        return defer([=] { return out(agent_remove(rt, id, agent)); });
      },
      runtime, text("sessionId"), text("agentId")));
}

void register_loopback_commands(CommandTable& t) {
  using namespace arg;
  // Runs on the delivering thread: it only hands the reply to the waiting request, never waits.
  t.add(sync_command(
      "visibility_account_reply",
      [](Rt rt, Text req, std::uint16_t status, Json body) -> Result<CommandOutput> {
        // The call's result is itself the JSON answer, so this body has no error path of its own.
        return Json(visibility_account_reply(*rt, req, status, std::move(body)));
      },
      runtime, text("reqId"), count("status"), json("body")));
}

void register_panel_commands(CommandTable& t) {
  using namespace arg;
  t.add(command(
      "session_studio_open", kPool, [](Rt rt, Text id) { return out(session_studio_open(rt, id)); }, runtime,
      text("sessionId")));
  t.add(command(
      "session_studio_close", kPool, [](Rt rt, Text id) { return out(session_studio_close(rt, id)); }, runtime,
      text("sessionId")));
  t.add(command(
      "session_studio_status", kPool, [](Rt rt, Text id) { return out(session_studio_status(rt, id)); }, runtime,
      text("sessionId")));

  // The lookups on the command task, then the read or the export on the blocking pool.
  t.add(command(
      "view_file", kTask,
      [](Rt rt, Text id, Text view, std::optional<std::uint64_t> item) -> Result<CommandOutput> {
        // A failed lookup returns its error from here, and nothing is handed to the blocking pool.
        auto choice = TRY(view_file_choose(rt, id, view, item));
        // Only the finished choice is captured, not the runtime, so the read depends on nothing
        // that may change in the session meanwhile. The answer is raw bytes rather than JSON.
        return defer([choice]() -> Result<CommandOutput> { return Bytes{TRY(view_file_read(choice))}; });
      },
      runtime, text("sessionId"), text("viewId"), index_or_null("item")));
  t.add(command(
      "view_export", kTask,
      [](Rt rt, Text id, Text view, Text viewport) -> Result<CommandOutput> {
        auto target = TRY(view_export_target(rt, id, view));
        // The viewport text is interpreted only in this deferred part, so an error in finding the
        // view is reported before the viewport is looked at.
        return defer([target, viewport]() -> Result<CommandOutput> {
          return Bytes{TRY(page_export_png(target.url, target.origin, export_viewport(viewport)))};
        });
      },
      runtime, text("sessionId"), text("viewId"), text("viewport")));
  t.add(command(
      "question_answer", kPool,
      [](Rt rt, Text id, Text view, Json answers) {
        // There may be no chat link. The answers are then still delivered, with an empty follow-up
        // in place of the one the chat would supply for this session.
        auto chat = rt->chat_link();
        return out(question_answer(rt, id, view, answers, chat ? chat->answers_follow_up(rt, id) : ChatFollowUp{}));
      },
      runtime, text("sessionId"), text("viewId"), json("answers")));
  t.add(command(
      "image_retry", kPool, [](Rt rt, Text id, Text view) { return out(image_retry(rt, id, view)); }, runtime,
      text("sessionId"), text("viewId")));
  // Unlike the retry, this runs on the command task, so it may ask the job to stop but must not
  // wait for its end.
  t.add(command(
      "image_cancel", kTask, [](Rt rt, Text id, Text view) { return out(image_cancel(rt, id, view)); }, runtime,
      text("sessionId"), text("viewId")));
}

// Every command in this group runs on the blocking pool, so the bodies can work on files directly
// without defer. Maybe marks the arguments that can be null.
void register_skill_commands(CommandTable& t) {
  using namespace arg;
  using Maybe = std::optional<std::string>;
  t.add(command(
      "skills_config", kPool, [](Rt rt, Text user, Text project) { return out(skills_config(rt, user, project)); },
      runtime, text("userId"), text("projectId")));
  t.add(command(
      "skills_skill", kPool,
      [](Rt rt, Text project, Text origin, Text name) { return out(skills_skill(rt, project, origin, name)); }, runtime,
      text("projectId"), text("origin"), text("name")));
  t.add(command(
      "skills_set_off", kPool,
      [](Rt rt, Text project, Text name, bool off) { return out(skills_set_off(rt, project, name, off)); }, runtime,
      text("projectId"), text("name"), flag("off")));
  t.add(command(
      "skills_create", kPool,
      [](Rt rt, Text project, Text scope, Text name, Text description) {
        return out(skills_create(rt, project, scope, name, description));
      },
      runtime, text("projectId"), text("scope"), text("name"), text("description")));
  t.add(command(
      "skills_instructions_save", kPool,
      [](Rt rt, Text project, Text scope, Text text, Maybe base) {
        // A null base stays an empty optional and isn't turned into an empty string, so
        // skills_instructions_save can tell the two apart.
        return out(skills_instructions_save(rt, project, scope, text, base));
      },
      runtime, text("projectId"), text("scope"), text("text"), text_or_null("base")));
  t.add(command(
      "skills_open_folder", kPool,
      [](Rt rt, Text project, Text scope, Maybe name) { return out(skills_open_folder(rt, project, scope, name)); },
      runtime, text("projectId"), text("scope"), text_or_null("name")));
  t.add(command(
      "skill_proposal_review", kPool,
      [](Rt rt, Text user, Text session, Text view, Text scope) {
        return out(skill_proposal_review(rt, user, session, view, scope));
      },
      runtime, text("userId"), text("sessionId"), text("viewId"), text("scope")));
  t.add(command(
      "skill_proposal_install", kPool,
      [](Rt rt, Text user, Text session, Text view, Text scope, Text digest) {
        // Five texts in a row: the first four are those of the review in the same order, and the
        // digest comes last. Keep the readers below in step with them.
        return out(skill_proposal_install(rt, user, session, view, scope, digest));
      },
      runtime, text("userId"), text("sessionId"), text("viewId"), text("scope"), text("digest")));
  t.add(command(
      "skill_proposal_decline", kPool,
      [](Rt rt, Text user, Text session, Text view) { return out(skill_proposal_decline(rt, user, session, view)); },
      runtime, text("userId"), text("sessionId"), text("viewId")));
  t.add(command(
      "skills_export_preview", kPool,
      [](Rt rt, Text project, Text scope) { return out(skills_export_preview(rt, project, scope)); }, runtime,
      text("projectId"), text("scope")));
  t.add(command(
      "skills_export", kPool,
      [](Rt rt, Text project, Text scope, Text file_name, std::optional<bool> shared) {
        // A null includeShared counts as false, so shared content is included only when the caller
        // explicitly sends true.
        return out(skills_export(rt, project, scope, file_name, shared.value_or(false)));
      },
      runtime, text("projectId"), text("scope"), text("fileName"), flag_or_null("includeShared")));
  t.add(command(
      "skills_import_pick", kPool, [](Rt rt) { return out(skills_import_pick(rt)); }, runtime));
  t.add(command(
      "skills_import_review", kPool,
      [](Rt rt, Text token, Text project, Text scope) { return out(skills_import_review(rt, token, project, scope)); },
      runtime, text("token"), text("projectId"), text("scope")));
  // Takes the same three arguments as the review. Nothing here carries the project or scope over
  // from that call, so the caller has to send them again.
  t.add(command(
      "skills_import_apply", kPool,
      [](Rt rt, Text token, Text project, Text scope) { return out(skills_import_apply(rt, token, project, scope)); },
      runtime, text("token"), text("projectId"), text("scope")));
}

}  // namespace

// The groups register distinct names, so their order doesn't matter. A new group has to be called
// from here, or its commands never reach the table.
void register_session_commands(CommandTable& t) {
  register_store_commands(t);
  register_agent_commands(t);
  register_loopback_commands(t);
  register_panel_commands(t);
  register_skill_commands(t);
}

}  // namespace orvanta
