// "plugin:fs|…": the page's two file reads, `stat` and `read_file`, of absolute paths that the
// person chose or dropped onto the window.
#pragma once

#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
