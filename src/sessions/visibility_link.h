// What the session machinery asks of Visibility (which sits above it): one `VisibilityLink` set on
// the runtime at setup. A runtime without one answers the Visibility commands of agents as not
// part of this build.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

class VisibilityLink {
 public:
  virtual ~VisibilityLink() = default;
  // An agent's `visibility_context`, `visibility_propose`, `visibility_ask`,
  // `visibility_ask_status` or `visibility_save`, once the tool-call gate let it through; the
  // reply goes back unchanged. May wait for the page (an account call) or for git.
  virtual PanelReply panel_command(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                   const std::string& cmd, const Json& request) = 0;
  // A session being opened: its stale proposal views are brought up to date and saved, untold.
  virtual void session_opened(const std::shared_ptr<OpenSession>& session) = 0;
  // At exit, once every session has closed: joins Visibility's own threads.
  virtual void exit() = 0;
};

}  // namespace orvanta
