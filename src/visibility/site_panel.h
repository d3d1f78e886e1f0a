// The site-audit commands an agent sends from its session: the context it audits in, and keeping
// its proposal of site changes.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

PanelReply panel_visibility_context(const std::shared_ptr<OpenSession>& session);
PanelReply panel_visibility_propose(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                    const Json& request);

}  // namespace orvanta
