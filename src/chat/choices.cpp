/*
 * Turns the provider records into what one agent gets (provider definitions, credentials, selected
 * model) and brings a changed set to a running agent. Resolving is a pure computation over the
 * store and the catalog. Pushing compares the stored set with the new one under `mu`, decides
 * there between storing, restarting and sending commands, and does the slow part after the lock is
 * released. A provider change runs the same push for the orvanta agents of the open sessions, one
 * after another on a separate thread.
 */
#include "chat/choices.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "chat/bridge.h"
#include "chat/ops.h"
#include "chat/start.h"
#include "chat/turns.h"
#include "providers/agent_config.h"
#include "providers/store.h"
#include "sessions/runtime.h"

namespace orvanta {

// Picks the entry whose id was requested, or the first entry when there was no request or its id
// is gone. With no entries at all the result is empty. The providers and credentials cover the
// whole list, not just the chosen entry.
ChoiceSet chat_model_choices(const ProviderStore& store, const std::optional<AgentModelRef>& requested,
                             const CatalogProviders& catalog) {
  const auto entries = agent_provider_configs(store, catalog);
  ChoiceSet out;

  const AgentChoice* chosen = nullptr;
  if (requested)
    for (const auto& c : entries)
      if (c.id == requested->choice_id) {
        chosen = &c;
        break;
      }
  if (!chosen && !entries.empty()) chosen = &entries.front();

  // The chosen entry's credential wins for its provider id, the first entry for every other.
  if (chosen && chosen->credential_source.kind != CredentialKind::None)
    out.credentials.emplace(chosen->provider, chosen->credential_source);
  // `emplace` leaves an existing key alone, which is why the chosen entry went in first. If
  // entries a and b share a provider id and b is chosen, b's credential stays and a's is ignored
  // here.
  for (const auto& c : entries)
    if (c.credential_source.kind != CredentialKind::None) out.credentials.emplace(c.provider, c.credential_source);

  for (const auto& c : entries) {
    if (!c.agent_provider) continue;
    bool known =
        std::ranges::any_of(out.providers, [&](const AgentProvider& p) { return p.id == c.agent_provider->id; });
    if (!known) out.providers.push_back(*c.agent_provider);
  }
  if (!chosen) return out;

  // The requested model counts only together with its own choice. After a fallback to the first
  // entry that entry's default model is used, even if it lists a model of the same id.
  const bool same_choice = requested && requested->choice_id == chosen->id;
  const CatalogModel* offered = nullptr;
  if (same_choice)
    for (const auto& m : chosen->models)
      if (m.id == requested->model) {
        offered = &m;
        break;
      }
  std::optional<std::string> model = offered ? std::optional(offered->id) : chosen->default_model;
  // A choice without a usable model still yields providers and credentials; `selected` and
  // `agent_model` both stay unset, which keeps them in step.
  if (!model) return out;

  // The effort survives only if the requested model is still offered and lists that level. For
  // "off", or after a fallback to the default model, it stays unset and `thinkingLevel` is left
  // out.
  std::optional<std::string> effort;
  if (offered && requested->effort && *requested->effort != "off" &&
      std::ranges::find(offered->thinking_levels, *requested->effort) != offered->thinking_levels.end())
    effort = requested->effort;

  out.selected = AgentModelRef{chosen->id, *model, effort};
  Json agent = Json::object();
  agent["provider"] = chosen->provider;
  agent["model"] = *model;
  if (effort) agent["thinkingLevel"] = *effort;
  out.agent_model = std::move(agent);
  return out;
}

ChoiceSet model_setup_clone(const ChoiceSet& choices) { return choices; }

Json agent_model_json(const ChoiceSet& choices) { return choices.agent_model ? *choices.agent_model : Json(nullptr); }

Status chat_push_credentials(OrvantaAgent& chat, ChoiceSet next) {
  ChoiceSet old;
  std::shared_ptr<AgentBridge> bridge;
  std::uint64_t gen = 0;
  bool model_changed = false, credentials_changed = false, restart_now = false;
  Status result;
  {
    // Old set, bridge and generation are read in one locked step, so the decision below rests on a
    // consistent state.
    std::unique_lock lock(chat.mu);
    old = chat.state.choices;
    bridge = chat.state.bridge;
    gen = chat.state.gen;
    if (!bridge || !bridge_alive(*bridge)) {
      // No live process to tell, so the set is just stored. While a restart is pending the stored
      // set is left as it is, since that restart resolves the choices again.
      if (!chat.state.restart_after_run) chat.state.choices = std::move(next);
      bridge.reset();
    } else if (old.providers != next.providers) {
      // New provider definitions need a new process; the restart resolves the choices again.
      if (chat.state.busy)
        chat.state.restart_after_run = true;
      else
        restart_now = true;
      // Clearing the local pointer skips the command part below; `chat.state.bridge` is untouched.
      bridge.reset();
    } else {
      model_changed = old.agent_model != next.agent_model;
      credentials_changed = old.credentials != next.credentials;
      if (!chat.state.restart_after_run) chat.state.choices = next;
    }
  }
  // Runs after the block above has released `mu`, as the lifecycle lock comes before `mu` in the
  // lock order.
  if (restart_now) result = chat_restart(chat);

  if (bridge) {
    // Starts as a success, so an unchanged credential table goes straight on to the model step,
    // while a failed credentials command skips it.
    Result<Json> sent = Json::object();
    if (credentials_changed) sent = bridge_call(bridge, "credentials_changed", Json::object());
    if (sent && model_changed) {
      Json model = agent_model_json(next);
      sent = bridge_call(bridge, "set_model", Json{{"model", model}, {"sideModel", model}});
    }
    if (!sent) {
      // The generation check keeps a failure of this process from overwriting the choices of a
      // later one.
      std::lock_guard lock(chat.mu);
      // Put the old choices back unless someone changed them meanwhile.
      if (chat.state.gen == gen && chat.state.choices.agent_model == next.agent_model &&
          chat.state.choices.credentials == next.credentials)
        chat.state.choices = std::move(old);
      result = std::unexpected(std::move(sent.error()));
    } else if (model_changed) {
      // Reached only once `set_model` was acknowledged, so the queue is not handed on ahead of the
      // new model.
      chat_deliver_queued(chat, gen);
    }
  }
  // Sent on success and failure alike, with `mu` released.
  chat_emit_turn_status(chat);
  return result;
}

void chat_push_provider_change(SessionRuntime& rt) {
  // Weak pointers, so the waiting thread doesn't keep agents of closed sessions alive.
  std::vector<std::weak_ptr<OrvantaAgent>> agents;
  for (const auto& session : rt.open_list()) {
    for (const auto& [id, agent] : session->own_agents_list())
      if (auto chat = std::dynamic_pointer_cast<OrvantaAgent>(agent)) agents.push_back(chat);
  }
  if (agents.empty()) return;
  // One command can wait up to 30 s for its ack, so the pushes must not hold up the caller. A
  // failure is written to standard error and the loop goes on with the next agent.
  chat_thread_spawn([agents = std::move(agents)] {
    for (const auto& weak : agents) {
      auto chat = weak.lock();
      if (!chat) continue;
      auto session = session_weak_upgrade(*chat);
      if (!session) continue;
      auto pushed = chat_push_credentials(*chat, chat_agent_model_resolve(*chat, **session));
      if (!pushed) {
        std::string line =
            "orvanta: couldn’t update the orvanta agent " + chat->agent_id + ": " + pushed.error().message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
  });
}

}  // namespace orvanta
