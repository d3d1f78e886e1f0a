// The page's commands on the agents of an open session once they exist: stop, write, resize,
// attach and remove.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// Asks the agent's terminal to stop; its exit watcher ends it and records the end. Succeeds for
// agents that have ended or never ran.
Status agent_stop(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                  const std::string& agent_id);

// The person's keystrokes. "not_running" "This agent isn't running." without a terminal or when
// the write fails.
Status agent_write(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                   const std::string& agent_id, const std::string& data);

// A short input written on the calling thread when the terminal takes it at once: none when it
// must wait, `data` then being what is still to write (all of it, or nothing when the terminal
// holds the rest for the next write) with agent_write on a thread that may wait.
std::optional<Status> agent_write_now(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                                      const std::string& agent_id, std::string& data);

// Sizes raised to at least 20 columns and 2 rows; nothing once the program has ended.
Status agent_resize(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                    const std::string& agent_id, std::uint16_t cols, std::uint16_t rows);

// {data: the output so far (at most the last MiB, Base64), end: its total byte count, running}.
// Without a terminal this run, the agent's scrollback file is replayed with end 0.
Result<Json> agent_attach(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                          const std::string& agent_id);

// Removes the agent for good: its terminal is stopped, its tokens, record, held messages,
// scrollback file and folder are gone, and `session://agent` {sessionId, removed} is emitted.
Status agent_remove(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                    const std::string& agent_id);

}  // namespace orvanta
