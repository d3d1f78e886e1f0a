// What the orvanta agent reports while it works: its event lines ("ready", "fatal", transcript
// snapshots and batches of turn events) taken into its chat state and handed to the page as
// `session://agent-turn`; the agent's status word; and `agent_chat_attach`, the page's consistent
// starting point (a snapshot with its generation and sequence number).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/redact.h"
#include "chat/chat_state.h"

namespace orvanta {

class SessionRuntime;

inline constexpr const char* kAgentTurnEvent = "session://agent-turn";

// "starting", "no_provider", "working", "idle" or "interrupted". Read with the chat lock held.
std::string turn_status_name(const ChatState& state);

// Handles one event line of the agent, read by the bridge of generation `gen`; on the bridge's
// reader thread, one line at a time. `secrets`: the credential texts handed to that bridge, kept
// out of what reaches standard error and the page.
void chat_turn_runner(OrvantaAgent& chat, std::uint64_t gen, const Json& line, const SecretSet& secrets = {});

// Emits the agent's "status" payload and then its agent event; nothing once the session closed.
void chat_emit_turn_status(OrvantaAgent& chat);

// The `agent_chat_attach` command: {gen, seq, status, model, policy, snapshot}. Starts the agent
// when it isn't running and waits (at most 15 s) for a snapshot newer than the call.
Result<Json> agent_chat_attach(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                               std::string_view agent_id);

}  // namespace orvanta
