#include "visibility/save.h"

#include "app/commands.h"

namespace orvanta {

PanelReply panel_visibility_save(const std::shared_ptr<OpenSession>&, const std::string&, const Json&) {
  AppError e = not_built_yet("AI answers");
  return panel_error_reply(e.code, e.message, 501);
}

}  // namespace orvanta
