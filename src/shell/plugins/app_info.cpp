#include "shell/plugins/app_info.h"

#include "shell/app.h"

namespace orvanta::shell {

Reply AppInfoPlugin::handle(PluginCall& call) {
  const auto& c = call.command;
  bool known = c == "version" || c == "name" || c == "shell_version" || c == "identifier" || c == "bundle_type" ||
               c == "supports_multiple_windows" || c == "register_listener" || c == "remove_listener";
  if (!known) return Reply::reject_text("Command " + call.name + " not found");
  if (!call.app) return Reply::reject_text("The application isn’t running.");
  const auto& config = call.app->config();
  // orvanta's shell is part of orvanta and shares its version.
  if (c == "version" || c == "shell_version") return Reply::value(Json(config.version));
  if (c == "name") return Reply::value(Json(config.product_name));
  if (c == "identifier") return Reply::value(Json(config.identifier));
  // The program doesn't know how it was packaged.
  if (c == "bundle_type") return Reply::value(Json(nullptr));
  // The shell shows the one window "main" and never opens another.
  if (c == "supports_multiple_windows") return Reply::value(Json(false));
  // Application-level listeners (back button and the like) have no events on the desktop.
  return Reply::value(Json(nullptr));
}

}  // namespace orvanta::shell
