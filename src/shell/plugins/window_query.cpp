/*
 * Screens the page's queries by group, command and label, then passes them to the attached host
 * and turns its answer or error into a reply. The host pointer is shared between threads, so
 * attaching, detaching and reading it take the mutex. A refused command or label never reaches the
 * host.
 */
#include "shell/plugins/window_query.h"

#include "shell/event_hub.h"

namespace orvanta::shell {
namespace {

// A command the host can answer stays unreachable until its pair is listed here. Pairs match
// whole: "title" passes for "window" but not for "webview".
constexpr WindowQueryName kNames[] = {
    {"window", "title"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "cursor_position"},
    {"window", "scale_factor"},
    {"window", "theme"},
    {"window", "is_maximized"},
    {"window", "is_minimized"},
    {"window", "is_fullscreen"},
    {"window", "is_always_on_top"},
    {"window", "is_focused"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_decorated"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "available_monitors"},
    {"window", "monitor_from_point"},
    {"window", "get_all_windows"},
    {"window", "internal_toggle_maximize"},
    {"window", "activity_name"},
    {"window", "scene_identifier"},
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
};

bool known(std::string_view group, std::string_view command) {
  for (const auto& n : kNames)
    if (n.group == group && n.command == command) return true;
  return false;
}

}  // namespace

std::span<const WindowQueryName> window_query_names() { return kNames; }

WindowQueryPlugin::WindowQueryPlugin(std::string group) : group(std::move(group)) {}

void WindowQueryPlugin::attach(std::shared_ptr<WindowQueryHost> h) {
  std::lock_guard lock(mu);
  host = std::move(h);
}

void WindowQueryPlugin::detach() {
  std::lock_guard lock(mu);
  // Drops only this reference; a call that has already copied the pointer still finishes with that
  // host.
  host.reset();
}

Reply WindowQueryPlugin::handle(PluginCall& call) {
  if (!known(group, call.command)) return Reply::reject_text("Command " + call.name + " not found");
  // Null or other non-object arguments become an empty object, which the host's contract requires.
  Json args = call.args.is_object() ? call.args : Json::object();
  // A missing or null label means the main window; a non-string one, such as 5, compares unequal
  // and is refused.
  if (auto label = args.find("label"); label != args.end() && !label->is_null() && *label != kMainWindow)
    return Reply::reject_text("There is no " + group + " labelled " + label->dump() + ".");
  std::shared_ptr<WindowQueryHost> answering;
  {
    std::lock_guard lock(mu);
    // The copy keeps the host alive through a concurrent detach. The lock ends before answer(),
    // which waits for the main thread: holding it there could deadlock with an attach or detach on
    // that thread.
    answering = host;
  }
  if (!answering)
    return Reply::reject_text("This call needs orvanta’s window; window queries aren’t available in browser mode.");
  auto answer = answering->answer(group, call.command, args);
  if (!answer) return Reply::reject_text(answer.error().message);
  return Reply::value(*answer);
}

}  // namespace orvanta::shell
