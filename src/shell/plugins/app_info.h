// "plugin:app|…": what the page may ask about the application (version, name, identifier…),
// answered from the compiled-in configuration.
#pragma once

#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class AppInfoPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
