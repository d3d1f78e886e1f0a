// The panel command dispatcher: every command an agent posts to its session's loopback server
// passes the tool-call policy's gate and is routed by its exact name.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

// Never fails: every outcome, an unknown command included, is a reply. The session is kept
// alive for the whole command even if it closes meanwhile.
PanelReply panel_command_dispatch(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                  Json request);

}  // namespace orvanta
