#include "visibility/asks.h"

#include "app/commands.h"

namespace orvanta {

PanelReply panel_visibility_ask(const std::shared_ptr<OpenSession>&, const std::string&, const Json&) {
  AppError e = not_built_yet("AI answers");
  return panel_error_reply(e.code, e.message, 501);
}

PanelReply panel_visibility_ask_status(const std::shared_ptr<OpenSession>&, const Json&) {
  AppError e = not_built_yet("AI answers");
  return panel_error_reply(e.code, e.message, 501);
}

Result<OrderedJson> visibility_asking(SessionRuntime&, std::string_view) {
  return std::unexpected(visibility_error_new("unsupported", not_built_yet("Visibility").message));
}

void ask_runners_join() {}

}  // namespace orvanta
