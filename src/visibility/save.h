// Saving an ask's answers to the person's account as a check, built from the kept ask record.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

// The in-session `visibility_save` (kind ai_answers).
PanelReply panel_visibility_save(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                 const Json& args);

}  // namespace orvanta
