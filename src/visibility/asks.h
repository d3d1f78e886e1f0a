// Asking AI assistants the project's buyer questions from a session: starting an ask, its runner
// through the orvanta agent, its status, and the project's running ask for the page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;
class SessionRuntime;

// The in-session `visibility_ask` and `visibility_ask_status`.
PanelReply panel_visibility_ask(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                const Json& args);
PanelReply panel_visibility_ask_status(const std::shared_ptr<OpenSession>& session, const Json& args);

// The page's `visibility_asking`: the project's running ask, or null.
Result<OrderedJson> visibility_asking(SessionRuntime& rt, std::string_view project_id);

// At exit: waits for the ask runners, which stop with their sessions.
void ask_runners_join();

}  // namespace orvanta
