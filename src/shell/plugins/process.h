// "plugin:process|…": the page's restart after an installed update, and exit.
#pragma once

#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
