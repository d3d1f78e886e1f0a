// Opening sessions: the API URL check, activation (the loopback server and the open table),
// the session snapshot, and the commands `session_open` and `session_create`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/args.h"
#include "sessions/store/record.h"

namespace orvanta {

class SessionRuntime;
class OpenSession;

// "http://" or "https://" with something after it, at most 2048 bytes; plain http only to this
// computer ("The API URL must use https unless it points at this computer."), since agents send
// their tokens to it. Records the URL in the runtime on success.
Status api_url_check(SessionRuntime& rt, std::string_view url);

// Builds the open session, starts its loopback server and puts it into the open table. A second
// activation of a session that is already in the table is refused.
Result<std::shared_ptr<OpenSession>> session_activate(const std::shared_ptr<SessionRuntime>& rt,
                                                      const std::filesystem::path& folder, SessionMeta meta,
                                                      ProjectInfo project, std::vector<std::string> resumable,
                                                      std::map<std::string, std::uint8_t> own_agent_start);

// The JSON description of an open session (keys sorted).
Json session_snapshot(const OpenSession& session);

Result<Json> session_open(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                          const std::string& user_id, const ProjectInfo& project, const std::string& api_url);

Result<Json> session_create(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                            const ProjectInfo& project, const std::string& name, const std::string& api_url);

}  // namespace orvanta
