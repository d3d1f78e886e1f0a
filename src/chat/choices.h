// Which model and credentials the orvanta agent gets from the person's providers, how a new
// choice set reaches a running agent, and the push after every change of the providers.
#pragma once

#include <optional>

#include "base/error.h"
#include "chat/chat_state.h"
#include "providers/agent_program.h"

namespace orvanta {

class ProviderStore;
class SessionRuntime;

// The agent's ChoiceSet for the store's records and the catalog; `requested` picks the choice,
// its model and effort when they are still offered. Changes nothing.
ChoiceSet chat_model_choices(const ProviderStore& store, const std::optional<AgentModelRef>& requested,
                             const CatalogProviders& catalog);

// A deep copy.
ChoiceSet model_setup_clone(const ChoiceSet& choices);

// The agent model as the agent takes it: {provider, model, thinkingLevel?}, or null.
Json agent_model_json(const ChoiceSet& choices);

// Applies a new choice set to the chat: stored, told to the running agent ("credentials_changed",
// "set_model"), or a restart now or after the current run when the provider definitions changed.
Status chat_push_credentials(OrvantaAgent& chat, ChoiceSet next);

// The chat link's answer to sessions_push_provider_change: collects the orvanta agents of the open sessions and
// re-resolves and pushes their choices on a thread of its own; returns at once.
void chat_push_provider_change(SessionRuntime& rt);

}  // namespace orvanta
