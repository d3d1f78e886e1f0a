// The visibility commands: AI answers, settings and site changes. They fail in the visibility
// form ({"code","message"[,"details"]}).
#include "visibility/commands.h"

#include "app/commands.h"
#include "sessions/args.h"
#include "sessions/runtime.h"
#include "visibility/args.h"
#include "visibility/ask_ledger.h"
#include "visibility/asks.h"
#include "visibility/config.h"
#include "visibility/draft.h"
#include "visibility/site_commands.h"

namespace orvanta {

namespace {

using Rt = std::shared_ptr<SessionRuntime>;
using Text = std::string;
using OptText = std::optional<std::string>;

Result<CommandOutput> out(Result<OrderedJson> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return CommandOutput(std::move(*r));
}

}  // namespace

void register_visibility_commands(CommandTable& t) {
  using namespace arg;
  constexpr auto pool = RunsOn::BlockingPool;
  // AI answers and settings.
  t.add(command(
      "visibility_config_get", pool, [](Rt rt, Text p) { return out(visibility_config_get(*rt, p)); }, runtime,
      text("projectId")));
  t.add(command(
      "visibility_config_set", pool,
      [](Rt rt, Text p, OptText automation, OptText folder) {
        return out(visibility_config_set(*rt, p, automation, folder));
      },
      runtime, text("projectId"), text_or_null("automationId"), text_or_null("siteFolder")));
  t.add(command(
      "visibility_answers_set", pool,
      [](Rt rt, Text p, OptText automation, std::vector<std::string> assistants) {
        return out(visibility_answers_set(*rt, p, automation, assistants));
      },
      runtime, text("projectId"), text_or_null("answersAutomationId"), texts("assistants")));
  t.add(command(
      "visibility_draft", pool,
      [](Rt rt, Text p, Json brand, Text assistant) { return out(visibility_draft(*rt, p, brand, assistant)); },
      runtime, text("projectId"), json("brand"), text("assistantId")));
  t.add(command(
      "visibility_ask_bounds", pool, [](Rt rt, Text p) { return out(visibility_ask_bounds(*rt, p)); }, runtime,
      text("projectId")));
  t.add(command(
      "visibility_asking", pool, [](Rt rt, Text p) { return out(visibility_asking(*rt, p)); }, runtime,
      text("projectId")));
  // Site changes.
  t.add(command(
      "visibility_folder_inspect", pool, [](Rt rt, Text path) { return out(visibility_folder_inspect(*rt, path)); },
      runtime, text("path")));
  t.add(command(
      "visibility_state", pool, [](Rt rt, Text p) { return out(visibility_state(*rt, p)); }, runtime,
      text("projectId")));
  t.add(command(
      "visibility_change", pool,
      [](Rt rt, Text p, Text snapshot, Text change) { return out(visibility_change(*rt, p, snapshot, change)); },
      runtime, text("projectId"), text("snapshotId"), text("changeId")));
  t.add(command(
      "visibility_apply", pool,
      [](Rt rt, Text p, Text snapshot, std::vector<Decision> decisions, Text digest) {
        return out(visibility_apply(*rt, p, snapshot, decisions, digest));
      },
      runtime, text("projectId"), text("snapshotId"), list("decisions", decision_read), text("digest")));
  t.add(command(
      "visibility_undo", pool,
      [](Rt rt, Text p, Text snapshot, Text change) { return out(visibility_undo(*rt, p, snapshot, change)); }, runtime,
      text("projectId"), text("snapshotId"), text("changeId")));
  t.add(command(
      "visibility_dismiss", pool, [](Rt rt, Text p, Text key) { return out(visibility_dismiss(*rt, p, key)); }, runtime,
      text("projectId"), text("key")));
  t.add(command(
      "visibility_prune_declined", pool,
      [](Rt rt, Text p, std::vector<std::string> passing) { return out(visibility_prune_declined(*rt, p, passing)); },
      runtime, text("projectId"), texts("passing")));
}

}  // namespace orvanta
