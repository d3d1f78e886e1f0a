#include "shell/plugins/updater.h"

namespace orvanta::shell {

Reply UpdaterPlugin::handle(PluginCall& call) {
  const auto& c = call.command;
  if (c == "check" || c == "download" || c == "install" || c == "download_and_install")
    return Reply::reject_text("Updates aren’t built into this version of orvanta yet.");
  return Reply::reject_text("Command " + call.name + " not found");
}

}  // namespace orvanta::shell
