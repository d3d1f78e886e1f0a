/*
 * Passes the sessions' calls on to Visibility: a panel command goes by its name to the matching
 * handler, an opened session has its proposal views refreshed, and exit joins the ask runners. The
 * link keeps no state of its own; what the handlers need arrives with each call.
 */
#include "visibility/link.h"

#include "sessions/runtime.h"
#include "visibility/asks.h"
#include "visibility/notify.h"
#include "visibility/save.h"
#include "visibility/site_panel.h"

namespace orvanta {

namespace {

class Link final : public VisibilityLink {
 public:
  PanelReply panel_command(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                           const std::string& cmd, const Json& request) override {
    if (cmd == "visibility_context") return panel_visibility_context(session);
    if (cmd == "visibility_propose") return panel_visibility_propose(session, agent_id, request);
    if (cmd == "visibility_ask") return panel_visibility_ask(session, agent_id, request);
    if (cmd == "visibility_ask_status") return panel_visibility_ask_status(session, request);
    if (cmd == "visibility_save") return panel_visibility_save(session, agent_id, request);
    return panel_error_reply("usage", "Unknown panel command.", 400);
  }

  // The session doesn't keep the runtime alive, so it is locked for the length of the call; when
  // it is already gone, the refresh is skipped.
  void session_opened(const std::shared_ptr<OpenSession>& session) override {
    auto rt = session->runtime.lock();
    if (rt) session_refresh_proposal_views(session, rt->data_dir(), false);
  }

  void exit() override { ask_runners_join(); }
};

}  // namespace

std::shared_ptr<VisibilityLink> visibility_session_link() { return std::make_shared<Link>(); }

}  // namespace orvanta
