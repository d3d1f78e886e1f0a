// "plugin:dialog|…": native dialogs. Browser mode has no window to show them on; the window
// brings its own version of this group.
#pragma once

#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
