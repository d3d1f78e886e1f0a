#include "visibility/site_panel.h"

#include "app/commands.h"

namespace orvanta {

PanelReply panel_visibility_context(const std::shared_ptr<OpenSession>&) {
  AppError e = not_built_yet("Site changes");
  return panel_error_reply(e.code, e.message, 501);
}

PanelReply panel_visibility_propose(const std::shared_ptr<OpenSession>&, const std::string&, const Json&) {
  AppError e = not_built_yet("Site changes");
  return panel_error_reply(e.code, e.message, 501);
}

}  // namespace orvanta
