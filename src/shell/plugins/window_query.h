// "plugin:window|…" and "plugin:webview|…" (one object per group): the queries the page may make
// about its window and web view, answered from the window itself.
//   window:  title; inner_size / outer_size → {width, height}; inner_position / outer_position /
//            cursor_position → {x, y}; scale_factor; theme ("light" | "dark"); is_maximized and
//            the other is_* flags; current_monitor / primary_monitor / monitor_from_point {x, y}
//            → a monitor {name, size, position, scaleFactor, workArea: {position, size}} or null;
//            available_monitors; get_all_windows → ["main"]; internal_toggle_maximize
//   webview: get_all_webviews → [{label, windowLabel}]; webview_position → {x, y} in the window;
//            webview_size; internal_toggle_devtools (refused while the web inspector is off)
// Sizes and positions are in physical pixels.
// An optional `label` must name "main". The commands and the label are checked here; the
// answers come from the window, which attaches itself as the groups' WindowQueryHost. Without a
// window (browser mode) every call is refused with a sentence.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

struct WindowQueryName {
  std::string_view group, command;
};

// Every command of both groups.
std::span<const WindowQueryName> window_query_names();

// Answers queries from a window.
class WindowQueryHost {
 public:
  virtual ~WindowQueryHost() = default;
  // Answers on the window's main thread and waits there for it; runs on the blocking pool.
  // `args` is an object. Once the window is gone, it answers "orvanta’s window has closed.".
  virtual Result<Json> answer(std::string_view group, std::string_view command, const Json& args) = 0;
};

class WindowQueryPlugin : public Plugin {
 public:
  explicit WindowQueryPlugin(std::string group);
  std::string_view name() const override { return group; }
  // Runs on the blocking pool; waits there for the window's answer.
  Reply handle(PluginCall& call) override;

  // The window to answer from; until then, and after detach, calls are refused.
  void attach(std::shared_ptr<WindowQueryHost> host);
  void detach();

 private:
  std::string group;
  std::mutex mu;  // guards host
  std::shared_ptr<WindowQueryHost> host;
};

}  // namespace orvanta::shell
