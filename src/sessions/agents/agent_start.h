// Starting agents of a session: a new agent of a kind, or an existing one again, with its record,
// its token, its pseudo-terminal and its threads; and the questions other parts ask about them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/args.h"

namespace orvanta {

class SessionRuntime;
class OpenSession;

// The `agent_start` command: the started agent's view, or null when its record vanished during
// the start. A failed start leaves the record as it was.
Result<Json> agent_start(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                         const StartAgent& req);

// The session's terminal table holds the agent and its process still runs.
bool agent_is_running(const OpenSession& session, std::string_view agent_id);

// The session's orvanta agent of that id exists and its process is alive.
bool own_agent_alive(const OpenSession& session, std::string_view agent_id);

// Bookkeeping once the orvanta agent's process has started: out of the resumable list, and under
// the record lock `startedAt` now, no `lastExit`, not `wasRunning`, the session active now, saved.
// An id that isn't in the record only touches `lastActiveAt`.
void session_agent_mark_started(OpenSession& session, std::string_view agent_id);

// The agent's view from a copy of the record taken now; none when the record lacks the agent.
std::optional<Json> agent_view_now(const OpenSession& session, std::string_view agent_id);

}  // namespace orvanta
