// Starting the orvanta agent of a session: `orvanta-agent host` in its own process group with a
// cleared environment, its bridge and threads, and the init line; restarts; and the model choice
// set every start resolves.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "chat/chat_state.h"
#include "sessions/panel/questions.h"

namespace orvanta {

// Under the lifecycle lock: nothing when the agent runs, else a new start. Fails with not_found
// "This session has closed.", internal "The app is shutting down.", no_sidecar "The orvanta
// agent isn’t part of this build." or no_sidecar "Couldn’t start the orvanta agent: …"; a failed
// start leaves no token and no bridge of its own behind. The page hears the turn status once the
// lock is let go.
Status chat_ensure_started(OrvantaAgent& chat);

// The chat holds a bridge whose process hasn't ended (readiness isn't needed).
bool chat_is_running(const OrvantaAgent& chat);

// Under the lifecycle lock: the bridge's shutdown, `last_exit` "quit" when it was busy, else
// "clean", then a new start.
Status chat_restart(OrvantaAgent& chat);

// Thread bodies: a restart of the chat if it still exists (a failure is dropped), and the
// delivery of one desktop-made message (its failure is one line on standard error).
void chat_restart_thread(std::weak_ptr<OrvantaAgent> chat);
void chat_message_thread(std::weak_ptr<OrvantaAgent> chat, Json message);

// The choice set for the chat's next run: the catalog of the agent program, the agent entry's
// saved model choice and the person's providers. Empty while the app shuts down.
ChoiceSet chat_agent_model_resolve(OrvantaAgent& chat, const OpenSession& session);

// The provider definitions as the agent takes them (init line, provider push).
Json chat_providers_config(const std::vector<AgentProvider>& providers);

// The agent program a start uses: `orvanta-agent` beside the executable, or what a test set.
std::optional<std::filesystem::path> chat_agent_program();
// For tests: another program (none: back to the one beside the executable).
void chat_agent_program_set_for_test(std::optional<std::filesystem::path> program);

// How answered question forms of the session reach the chat of the orvanta agent that asked
// ("answer:<view id>" names the view, and with it the agent): false when it can't take them.
ChatFollowUp chat_answers_follow_up(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id);

// The shell the agent's commands run in when neither its environment nor ours names one:
// /bin/zsh where it exists, else /bin/bash, else /bin/sh.
std::string chat_shell_fallback();

}  // namespace orvanta
