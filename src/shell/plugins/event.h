// "plugin:event|…": the page's event subscriptions and its own emits, through the event hub.
#pragma once

#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
