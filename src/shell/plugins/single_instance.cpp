#include "shell/plugins/single_instance.h"

namespace orvanta::shell {

Reply SingleInstancePlugin::handle(PluginCall& call) {
  return Reply::reject_text("Command " + call.name + " not found");
}

}  // namespace orvanta::shell
