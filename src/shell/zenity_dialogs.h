// The file choosers of browser mode: no window to show GTK's over, so zenity shows them on the
// desktop orvanta was started from, found on orvanta's own PATH and run with its environment.
// Messages stay refused there.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugins/dialog.h"

namespace orvanta::shell {

// The arguments after argument 0 for a file chooser. Values travel inside "--name=value", so a
// title or path beginning with "-" is never read as an option.
std::vector<std::string> zenity_args(const DialogRequest& request);

class ZenityDialogs : public DialogHost {
 public:
  // `env`: the whole environment zenity runs with (NAME=value entries); PATH, DISPLAY and
  // WAYLAND_DISPLAY are read from it.
  explicit ZenityDialogs(std::vector<std::string> env);

  Reply ask(DialogRequest request) override;
  // null when cancelled, else the path (a list of paths for an open with `multiple`);
  // `unsupported` without zenity on PATH or without a display.
  Result<Json> choose(DialogRequest request) override;

  // How long a chooser may stay open before it is closed and counts as cancelled.
  void set_wait(std::chrono::milliseconds wait) { limit = wait; }

 private:
  std::optional<std::filesystem::path> program() const;
  std::optional<std::string> env_value(std::string_view name) const;

  std::vector<std::string> env;
  std::chrono::milliseconds limit = std::chrono::hours(12);
};

}  // namespace orvanta::shell
