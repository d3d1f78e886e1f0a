// "plugin:updater|…": self-update, which this version of orvanta doesn't have yet.
#pragma once

#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
