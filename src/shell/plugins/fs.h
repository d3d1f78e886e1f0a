// "plugin:fs|…": the page's two file reads, `stat` and `read_file`, of absolute paths that the
// person chose or dropped onto the window.
#pragma once

#include <cstddef>
#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

// The largest file `read_file` answers: the page reads media files through it and takes none
// larger than 64 MiB, and the whole file is held in memory (twice, on its way to the page).
inline constexpr std::size_t kFsReadFileLimit = 64 * 1024 * 1024;

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  Reply handle(PluginCall& call) override;
};

}  // namespace orvanta::shell
