/*
 * Exposes the provider functions as named commands and adds what needs the session runtime to
 * them: cancelling image jobs, telling the agent chat of changes and finding the agent search
 * path. A command's lambda hands its arguments to one function, and an error from that function
 * becomes the command's failure. A change to the stored providers is followed by a push to the
 * chat, either in the lambda or in the function it calls, but not in both. Sign-in is a flow:
 * starting it returns an id that the input and cancel commands take.
 */
#include "sessions/provider_commands.h"

#include <string_view>

#include "app/commands.h"
#include "providers/agent_config.h"
#include "providers/assistants.h"
#include "providers/codex_account.h"
#include "providers/detect.h"
#include "providers/keys.h"
#include "providers/list.h"
#include "providers/roles.h"
#include "providers/signin.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/detect.h"
#include "sessions/args.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

// Views without a job and jobs in another state don't count, so a finished job isn't cancelled
// again.
bool image_job_running_for(const ViewMeta& view, const std::string& provider_id) {
  return view.job && view.job->state == "running" && view.job->provider_id == provider_id;
}

}  // namespace

void sessions_push_provider_change(SessionRuntime& rt) {
  // Without a chat link there is nobody to tell, and the call does nothing.
  if (auto chat = rt.chat_link()) chat->providers_changed(rt);
}

// An entry gives the command's name, where it runs, its function and then one reader per parameter
// in the same order. Swapping two text readers would still compile and hand the values over
// crossed. A parameter read with an "or null" reader is a std::optional, so the function can tell
// a missing value from an empty one.
void register_provider_commands(CommandTable& t) {
  using namespace arg;
  // Work that tests, stores or looks up providers goes to the pool; the short calls that discard a
  // draft, feed or cancel a sign-in or open a terminal run on the command task.
  constexpr auto pool = RunsOn::BlockingPool;
  constexpr auto task = RunsOn::CommandTask;
  t.add(command(
      "providers_list", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> { return providers_list_json(rt->providers()); },
      runtime));
  t.add(command(
      "providers_test", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string kind, std::optional<std::string> key,
         std::optional<std::string> base_url, std::optional<std::string> api_style) -> Result<CommandOutput> {
        // Nothing is pushed after a test: the chat hears of a provider once providers_add has
        // stored it.
        return TRY(providers_test(rt->providers(), kind, key, base_url, api_style));
      },
      runtime, text("kind"), text_or_null("key"), text_or_null("baseUrl"), text_or_null("apiStyle")));
  t.add(command(
      "providers_add", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string draft, std::optional<std::string> name,
         std::vector<std::string> roles, std::optional<std::vector<std::string>> models) -> Result<CommandOutput> {
        // TRY leaves the lambda on failure, so the push below happens only for a provider that was
        // added.
        auto list = TRY(providers_add(rt->providers(), draft, name, roles, models));
        sessions_push_provider_change(*rt);
        return list;
      },
      runtime, text("draft"), text_or_null("name"), texts("roles"), texts_or_null("models")));
  // Discarding never fails.
  t.add(command(
      "providers_discard_draft", task,
      [](std::shared_ptr<SessionRuntime> rt, std::string draft) -> Result<CommandOutput> {
        providers_discard_draft(rt->providers(), draft);
        // A command with nothing to report answers JSON null.
        return Json(nullptr);
      },
      runtime, text("draft")));
  t.add(command(
      "providers_retest", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id) -> Result<CommandOutput> {
        auto reply = TRY(providers_retest(rt->providers(), id));
        // A successful retest is pushed like an edit, although no field of the provider was passed
        // in.
        sessions_push_provider_change(*rt);
        return reply;
      },
      runtime, text("id")));
  t.add(command(
      "providers_replace", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id, std::string key) -> Result<CommandOutput> {
        auto reply = TRY(providers_replace(rt->providers(), id, key));
        sessions_push_provider_change(*rt);
        return reply;
      },
      runtime, text("id"), text("key")));
  t.add(command(
      "providers_remove", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id) -> Result<CommandOutput> {
        // Takes the whole runtime, not just the provider store, because it reaches into open
        // sessions and does the push itself. A push here would tell the chat twice.
        return TRY(providers_remove(*rt, id));
      },
      runtime, text("id")));
  t.add(command(
      "providers_set_role", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string role, std::optional<std::string> provider,
         std::optional<std::string> model, std::optional<std::string> shape) -> Result<CommandOutput> {
        auto list = TRY(providers_set_role(rt->providers(), role, provider, model, shape));
        sessions_push_provider_change(*rt);
        return list;
      },
      runtime, text("role"), text_or_null("provider"), text_or_null("model"), text_or_null("shape")));
  t.add(command(
      "providers_signout", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id) -> Result<CommandOutput> {
        // Pushes the change itself, as removing does.
        return TRY(providers_signout(*rt, id));
      },
      runtime, text("id")));
  t.add(command(
      "providers_detect", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> {
        return TRY(providers_detect(agent_search_path(rt, false)));
      },
      runtime));
  t.add(command(
      "providers_add_codex", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::vector<std::string> roles) -> Result<CommandOutput> {
        // The push is inside this function too, after the provider has been added.
        return TRY(providers_add_codex(rt, roles));
      },
      runtime, texts("roles")));
  t.add(command(
      "providers_codex_status", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> { return providers_codex_status(rt); }, runtime));
  t.add(command(
      "providers_agent_choices", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> {
        return providers_agent_choices(rt->providers(), agent_sidecar_path());
      },
      runtime));
  t.add(command(
      "providers_signin_start", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string provider) -> Result<CommandOutput> {
        // The reply holds the flow id that the two commands below expect as `flow`.
        return TRY(providers_signin_start(*rt, provider));
      },
      runtime, text("provider")));
  t.add(command(
      "providers_signin_input", task,
      [](std::shared_ptr<SessionRuntime> rt, std::string flow, std::string prompt,
         std::string value) -> Result<CommandOutput> {
        // Only the error matters here; success carries no value and is answered with null.
        TRY(providers_signin_input(*rt, flow, prompt, value));
        return Json(nullptr);
      },
      runtime, text("flow"), text("prompt"), text("value")));
  t.add(command(
      "providers_signin_cancel", task,
      [](std::shared_ptr<SessionRuntime> rt, std::string flow) -> Result<CommandOutput> {
        TRY(providers_signin_cancel(*rt, flow));
        return Json(nullptr);
      },
      runtime, text("flow")));
  // Opening a terminal window needs no managed object.
  t.add(command("providers_open_terminal", task, []() -> Result<CommandOutput> {
    TRY(providers_open_terminal());
    return Json(nullptr);
  }));
  // Asked by the visibility screen, so it fails in the visibility form.
  t.add(command(
      "visibility_assistants", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> {
        return visibility_assistants(rt->providers(), agent_sidecar_path());
      },
      runtime));
}

// Works in two passes per session: the ids of matching views are collected under the record lock,
// then their jobs are flagged after it is released. Only open sessions are searched. The result
// counts the flags set, not the jobs that have stopped, as nothing here waits for them.
std::size_t provider_image_jobs_cancel(SessionRuntime& rt, const std::string& provider_id) {
  // The list holds shared pointers, so a session closed elsewhere during the loop stays valid
  // until it ends.
  std::vector<std::shared_ptr<OpenSession>> sessions = rt.open_list();
  std::size_t cancelled = 0;
  for (const auto& s : sessions) {
    std::vector<std::string> views;
    s->with_record([&](const SessionMeta& meta) {
      for (const auto& v : meta.views)
        if (image_job_running_for(v, provider_id)) views.push_back(v.id);
    });
    for (const auto& view : views) {
      // The job may have ended since its id was collected; it then has no live flag and isn't
      // counted.
      auto cancel = s->live_job(view);
      if (!cancel) continue;
      cancel->store(true);
      ++cancelled;
    }
  }
  return cancelled;
}

// Jobs are told to stop before the record goes, so they are cancelled even when the removal then
// fails. The count reaches the caller only on success, as "cancelled" in the reply: two running
// jobs give 2.
Result<OrderedJson> providers_remove(SessionRuntime& rt, const std::string& id) {
  std::size_t cancelled = provider_image_jobs_cancel(rt, id);
  auto removed = provider_remove_stored(rt.providers(), id);
  // A key that couldn't be deleted still leaves the record removed: the agents hear of it.
  if (removed || std::string_view(removed.error().code) == "store") sessions_push_provider_change(rt);
  // Returns the error before the reply is touched, since the line below needs a value to write
  // into.
  if (!removed) return std::unexpected(std::move(removed.error()));
  (*removed)["cancelled"] = cancelled;
  return removed;
}

Result<OrderedJson> providers_signout(SessionRuntime& rt, const std::string& id) {
  auto record = provider_record_find(rt.providers(), id);
  // An unknown id and a provider that wasn't added by sign-in get the same answer, so this command
  // can't remove a provider that uses a key.
  if (!record || !record_is_signin(*record)) return fail("not_found", kSignInNotHere);
  auto removed = provider_remove_stored(rt.providers(), id);
  // A "store" error is pushed as well, for the same reason as in providers_remove: the record may
  // already be gone while the caller still gets the error.
  if (removed || std::string_view(removed.error().code) == "store") sessions_push_provider_change(rt);
  return removed;
}

// `refresh` is passed on to the search path lookup; the two callers below choose differently.
CodexStatus codex_status_probe(const std::shared_ptr<SessionRuntime>& rt, bool refresh) {
  return codex_status_look(agent_search_path(rt, refresh));
}

Json providers_codex_status(const std::shared_ptr<SessionRuntime>& rt) {
  // Asks for a refreshed search path, so a status query isn't answered from an earlier lookup.
  return codex_status_json(codex_status_probe(rt, true));
}

Result<OrderedJson> providers_add_codex(const std::shared_ptr<SessionRuntime>& rt,
                                        const std::vector<std::string>& roles) {
  // Looks again instead of trusting a status the caller saw before, but without asking for a
  // refresh of the search path.
  CodexStatus look = codex_status_probe(rt, false);
  auto list = TRY(codex_provider_add(rt->providers(), look, roles));
  sessions_push_provider_change(*rt);
  return list;
}

Result<Json> providers_signin_start(SessionRuntime& rt, const std::string& provider) {
  // The hook may be called long after this function returns. A weak pointer keeps it from holding
  // the runtime alive, and once the runtime is gone the hook does nothing.
  std::weak_ptr<SessionRuntime> weak = rt.weak();
  SignInHooks hooks;
  hooks.sink = rt.sink_handle();
  hooks.provider_changed = [weak] {
    if (auto live = weak.lock()) sessions_push_provider_change(*live);
  };
  // The hooks are complete before the start and are moved into it, so they can't be changed
  // afterwards. If starting fails, TRY returns the error and no flow id is given out.
  std::string flow = TRY(signin_start(rt.providers(), agent_sidecar_path(), provider, std::move(hooks)));
  return Json{{"flow", flow}};
}

// Keeps no state here: the flow is looked up through the provider store, so an unknown or ended
// flow is for signin_input to answer. Cancelling works the same way.
Status providers_signin_input(SessionRuntime& rt, const std::string& flow, const std::string& prompt,
                              const std::string& value) {
  return signin_input(rt.providers(), flow, prompt, value);
}

Status providers_signin_cancel(SessionRuntime& rt, const std::string& flow) {
  return signin_cancel(rt.providers(), flow);
}

}  // namespace orvanta
