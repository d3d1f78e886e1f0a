// Closing sessions: the shutdown of one open session, and the four ways to it (close, discard,
// close all, the application's exit).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/store/record.h"

namespace orvanta {

class SessionRuntime;
class OpenSession;

// Under the session's shutdown lock: marks it closing, waits for the agent starts under way and
// records which agents still ran and the final state ("quit" becomes "closed" when nothing ran).
// Then, without the lock: stops
// everything of the session in order, stops the loopback server and marks it closed. A second
// call leaves all of it to the first.
void session_shutdown(OpenSession& session, SessionState requested);

// One thread per session; returns when all have shut down.
void sessions_close_parallel(const std::vector<std::shared_ptr<OpenSession>>& sessions, SessionState requested);

// The commands. Each takes its sessions out of the open table and marks them closing under the
// store lock, then stops them (and removes the folder) without it, clears the marks, and emits
// its events last.
void session_close(const std::shared_ptr<SessionRuntime>& rt, std::string_view id);
Status session_discard(const std::shared_ptr<SessionRuntime>& rt, std::string_view id, std::string_view user_id);
void sessions_close_all(const std::shared_ptr<SessionRuntime>& rt);

// The exit hook: every open session out of the table and shut down with "quit", in parallel;
// returns once the closes that were under way have ended too.
void runtime_close_all_for_exit(const std::shared_ptr<SessionRuntime>& rt);

}  // namespace orvanta
