// The chat operations of the orvanta agent: `agent_send` from the page, the queue of messages
// for the agent (delivered once it reports ready, never lost while it starts or restarts), the
// request ids that name every message, and the entry points other parts of the desktop call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "chat/chat_state.h"

namespace orvanta {

class AgentBridge;
class SessionRuntime;

// How long a sender waits for the agent's readiness, and then for its answer.
inline constexpr std::chrono::seconds kChatStartWait{30};
inline constexpr std::chrono::seconds kChatAnswerWait{30};

// "chat", "job", "retry", "continue", "answer", "saved", "skill" or "comment"; none for an id
// that fits no kind.
std::optional<std::string_view> chat_request_kind(std::string_view id);
// Non-empty, only ASCII letters, digits, "_", ".", ":", "-".
bool request_id_valid(std::string_view id);

// Appends the message unless one with the same request id is queued already.
void chat_queue_push(OrvantaAgent& chat, QueuedMessage message);

// Queues an op "prompt" message, starts the agent when needed, waits for it and delivers the
// queue. With `wants_answer`: the agent's answer within 30 s, else {queued: true}; without:
// {queued: true} once delivered.
Result<Json> chat_send_prompt(OrvantaAgent& chat, Json params, bool wants_answer);

// Sends every queued message not yet sent to generation `gen`, in queue order, outside the chat
// lock. Answered messages leave the queue; an answer whose sender still waits is kept for it.
void chat_deliver_queued(OrvantaAgent& chat, std::uint64_t gen);

// Waits up to 30 s for the agent of generation `gen` to report ready: its bridge, or timeout /
// not_running.
Result<std::shared_ptr<AgentBridge>> chat_wait_started(OrvantaAgent& chat, std::uint64_t gen);

// Starts the agent unless it runs; its generation.
Result<std::uint64_t> chat_start_gen(OrvantaAgent& chat);

// Starts the agent when needed, waits for it, and sends one command: the agent's reply.
Result<Json> chat_forward_op(OrvantaAgent& chat, std::string_view op, const Json& params);

// "abort" to a running agent; {} without one (the agent isn't started for it).
Result<Json> chat_abort(OrvantaAgent& chat);

// A message the desktop made (answers, saved items, skill decisions): false, and nothing sent,
// for an id without a kind or an agent that can't take it; else queued and sent on a thread.
bool chat_follow_up_spawn(OrvantaAgent& chat, const std::string& request_id, const std::string& text,
                          const std::optional<Json>& receipt = std::nullopt);

// The session is open, the agent program is there, and a model can be chosen for this agent.
bool chat_agent_available(OrvantaAgent& chat);

// The `agent_send` command.
Result<Json> agent_send(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                        std::string_view agent_id, const Json& op);

// Runs `body` on a thread of the chat's own thread group, joined once it has ended (or at exit).
// Past the group's cap (256 running) or once exit began, the body isn't run and that is logged.
void chat_thread_spawn(std::function<void()> body);
// Joins the chat's helper threads that have finished; all of them with `all` (within the
// group's limit; one that misses it is reported and joined when the process exits).
void chat_threads_reap(bool all);

}  // namespace orvanta
