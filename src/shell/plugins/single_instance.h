// "single-instance": one running desktop instance per user session. The page calls none of its
// commands, so every call is unknown here.
#pragma once

#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class SingleInstancePlugin : public Plugin {
 public:
  std::string_view name() const override { return "single-instance"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
