#include "shell/plugins/dialog.h"

namespace orvanta::shell {

Reply DialogPlugin::handle(PluginCall& call) {
  if (call.command == "open")
    return Reply::reject_text("Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.");
  return Reply::reject_text("Command " + call.name + " not found");
}

}  // namespace orvanta::shell
