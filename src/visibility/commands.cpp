// The visibility commands: AI answers, settings and site changes. They fail in the visibility
// form ({"code","message"[,"details"]}). The machinery behind them isn't built yet, so each body
// says so with the "unsupported" code.
#include "visibility/commands.h"

#include "app/commands.h"
#include "sessions/args.h"
#include "visibility/args.h"

namespace orvanta {

namespace {

auto not_built() {
  return [](auto&&...) -> Result<CommandOutput> {
    return std::unexpected(visibility_error_new("unsupported", not_built_yet("Visibility").message));
  };
}

}  // namespace

void register_visibility_commands(CommandTable& t) {
  using namespace arg;
  constexpr auto pool = RunsOn::BlockingPool;
  auto body = not_built();
  // AI answers and settings.
  t.add(command("visibility_config_get", pool, body, runtime, text("projectId")));
  t.add(command("visibility_config_set", pool, body, runtime, text("projectId"), text_or_null("automationId"),
                text_or_null("siteFolder")));
  t.add(command("visibility_answers_set", pool, body, runtime, text("projectId"), text_or_null("answersAutomationId"),
                texts("assistants")));
  t.add(command("visibility_draft", pool, body, runtime, text("projectId"), json("brand"), text("assistantId")));
  t.add(command("visibility_ask_bounds", pool, body, runtime, text("projectId")));
  t.add(command("visibility_asking", pool, body, runtime, text("projectId")));
  // Site changes.
  t.add(command("visibility_folder_inspect", pool, body, runtime, text("path")));
  t.add(command("visibility_state", pool, body, runtime, text("projectId")));
  t.add(command("visibility_change", pool, body, runtime, text("projectId"), text("snapshotId"), text("changeId")));
  t.add(command("visibility_apply", pool, body, runtime, text("projectId"), text("snapshotId"),
                list("decisions", decision_read), text("digest")));
  t.add(command("visibility_undo", pool, body, runtime, text("projectId"), text("snapshotId"), text("changeId")));
  t.add(command("visibility_dismiss", pool, body, runtime, text("projectId"), text("key")));
  t.add(command("visibility_prune_declined", pool, body, runtime, text("projectId"), texts("passing")));
}

}  // namespace orvanta
