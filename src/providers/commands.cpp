// The AI-provider commands.
#include "providers/commands.h"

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

// Adds each provider command to the table as a name, the place it runs, a handler and descriptors
// of its arguments. The descriptors follow the order of the handler's parameters, with the runtime
// first, so a change to one list needs the same change in the other. Their names are those the
// caller sends, such as "baseUrl" for base_url.
void register_provider_commands(CommandTable& t) {
  using namespace arg;
  constexpr auto pool = RunsOn::BlockingPool;
  // Used for discarding a draft, for sign-in input and cancel, and for opening a terminal; every
  // other command here takes the pool.
  constexpr auto task = RunsOn::CommandTask;
  t.add(command(
      "providers_list", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> { return providers_list_json(rt->providers()); },
      runtime));
  t.add(command(
      "providers_test", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string kind, std::optional<std::string> key,
         std::optional<std::string> base_url, std::optional<std::string> api_style) -> Result<CommandOutput> {
        // Nothing is pushed to the sessions after a test, unlike after adding or retesting a
        // provider.
        return TRY(providers_test(rt->providers(), kind, key, base_url, api_style));
      },
      runtime, text("kind"), text_or_null("key"), text_or_null("baseUrl"), text_or_null("apiStyle")));
  t.add(command(
      "providers_add", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string draft, std::optional<std::string> name,
         std::vector<std::string> roles, std::optional<std::vector<std::string>> models) -> Result<CommandOutput> {
        auto list = TRY(providers_add(rt->providers(), draft, name, roles, models));
        // Reached only when the add succeeded, because TRY returns the failure first. The sessions
        // therefore hear of a change only once it has been made; the same order holds for retest,
        // replace and set_role below.
        sessions_push_provider_change(*rt);
        return list;
      },
      runtime, text("draft"), text_or_null("name"), texts("roles"), texts_or_null("models")));
  // Discarding never fails.
  t.add(command(
      "providers_discard_draft", task,
      [](std::shared_ptr<SessionRuntime> rt, std::string draft) -> Result<CommandOutput> {
        providers_discard_draft(rt->providers(), draft);
        return Json(nullptr);
      },
      runtime, text("draft")));
  t.add(command(
      "providers_retest", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id) -> Result<CommandOutput> {
        // The reply is kept in a variable so that the push can happen between the retest and the
        // return.
        auto reply = TRY(providers_retest(rt->providers(), id));
        sessions_push_provider_change(*rt);
        return reply;
      },
      runtime, text("id")));
  t.add(command(
      "providers_replace", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id, std::string key) -> Result<CommandOutput> {
        // Both the id and the key are required text here, whereas providers_test accepts a null
        // key.
        auto reply = TRY(providers_replace(rt->providers(), id, key));
        sessions_push_provider_change(*rt);
        return reply;
      },
      runtime, text("id"), text("key")));
  t.add(command(
      "providers_remove", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id) -> Result<CommandOutput> {
        // Takes the whole runtime rather than just the provider store, and no push follows in this
        // handler; signout below has the same form.
        return TRY(providers_remove(*rt, id));
      },
      runtime, text("id")));
  t.add(command(
      "providers_set_role", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string role, std::optional<std::string> provider,
         std::optional<std::string> model, std::optional<std::string> shape) -> Result<CommandOutput> {
        // Provider, model and shape may each be null and are passed on as they are, so their
        // meaning is settled in providers_set_role.
        auto list = TRY(providers_set_role(rt->providers(), role, provider, model, shape));
        sessions_push_provider_change(*rt);
        return list;
      },
      runtime, text("role"), text_or_null("provider"), text_or_null("model"), text_or_null("shape")));
  t.add(command(
      "providers_signout", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string id) -> Result<CommandOutput> {
        return TRY(providers_signout(*rt, id));
      },
      runtime, text("id")));
  t.add(command(
      "providers_detect", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> {
        // The search path is worked out anew on every call, so each detection uses the path as it
        // is at that moment.
        return TRY(providers_detect(agent_search_path(rt, false)));
      },
      runtime));
  t.add(command(
      "providers_add_codex", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::vector<std::string> roles) -> Result<CommandOutput> {
        // Only the roles come from the caller; the handler passes no sign-in state along with
        // them.
        return TRY(providers_add_codex(rt, roles));
      },
      runtime, texts("roles")));
  t.add(command(
      "providers_codex_status", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> { return providers_codex_status(rt); }, runtime));
  t.add(command(
      "providers_agent_choices", pool,
      [](std::shared_ptr<SessionRuntime> rt) -> Result<CommandOutput> {
        // Needs the sidecar's path besides the store, as visibility_assistants does at the end of
        // the table.
        return providers_agent_choices(rt->providers(), agent_sidecar_path());
      },
      runtime));
  t.add(command(
      "providers_signin_start", pool,
      [](std::shared_ptr<SessionRuntime> rt, std::string provider) -> Result<CommandOutput> {
        // Starts a flow for the named provider; the input and cancel commands below name their
        // flow by an id instead.
        return TRY(providers_signin_start(*rt, provider));
      },
      runtime, text("provider")));
  t.add(command(
      "providers_signin_input", task,
      [](std::shared_ptr<SessionRuntime> rt, std::string flow, std::string prompt,
         std::string value) -> Result<CommandOutput> {
        // A success carries no data, so the reply is null, while a failure still reaches the
        // caller through TRY. Cancel and open_terminal answer the same way.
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
        // The result is returned without TRY, so its failure passes through in the form the
        // function gave it.
        return visibility_assistants(rt->providers(), agent_sidecar_path());
      },
      runtime));
}

}  // namespace orvanta
