// The desktop shell: assembles the plugin groups, builds the application context, runs setup
// and the event loop, and routes the page's calls. Without a window it serves the page in
// browser mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "shell/app.h"
#include "shell/grants.h"
#include "shell/plugins/plugin.h"

namespace orvanta::shell {

// The registered plugin groups, in registration order.
class PluginSet {
 public:
  void add(std::unique_ptr<Plugin> p) { plugins.push_back(std::move(p)); }
  Plugin* find(std::string_view group) const;
  const std::vector<std::unique_ptr<Plugin>>& all() const { return plugins; }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins;
};

// The nine plugin groups of orvanta, in their order: single-instance, deep-link, dialog, fs,
// opener, store, sql, updater, process; then the shell’s own (app, event, window, webview).
PluginSet plugins_builtin(const std::vector<std::string>& argv);

// Routes one call of the page: "plugin:" calls through the grant check to their group, the
// application's commands to the command layer. The reply may come on another thread.
void ipc_call(AppHandle& app, const PluginSet& plugins, const GrantTable& grants, Invocation&& inv,
              const CallOrigin& origin);

// Routes a call of the application's command `spec`, already looked up, as `ipc_call` does.
void ipc_call_command(AppHandle& app, const CommandSpec& spec, Invocation&& inv);

// Reads the body of a bridge call, {"cmd": <name>, "args": <object>}, into an invocation without
// its reply; a body that isn't one answers the rejection text the page gets.
Result<Invocation> ipc_parse_call(std::string_view body);

struct WindowModule;

// The desktop application; returns the process's exit code. Its window comes from `window` when
// given (a program that carries the window in itself), otherwise from the window module beside
// the executable, loaded only when a window is to open.
int app_run(int argc, char** argv, const WindowModule* window = nullptr);

}  // namespace orvanta::shell
