#include "app/runtime.h"
#include "shell/shell.h"

namespace orvanta::shell {

Plugin* PluginSet::find(std::string_view group) const {
  for (const auto& p : plugins)
    if (p->name() == group) return p.get();
  return nullptr;
}

void ipc_call(AppHandle& app, const PluginSet& plugins, const GrantTable& grants, Invocation&& inv,
              const CallOrigin& origin) {
  inv.app = &app;
  if (!inv.cmd.starts_with("plugin:")) {
    std::string name = inv.cmd;
    ReplyFn reply = inv.reply;
    if (!ipc_invoke_handler(std::move(inv))) reply(Reply::reject_text("Command " + name + " not found"));
    return;
  }
  if (auto refused = grant_check(grants, inv.cmd, origin)) {
    inv.reply(Reply::reject_text(*refused));
    return;
  }
  auto bar = inv.cmd.find('|');
  std::string group = bar == std::string::npos ? inv.cmd.substr(7) : inv.cmd.substr(7, bar - 7);
  Plugin* plugin = plugins.find(group);
  if (!plugin || bar == std::string::npos) {
    inv.reply(Reply::reject_text("plugin " + group + " not found"));
    return;
  }
  auto call = std::make_shared<PluginCall>();
  call->name = inv.cmd;
  call->command = inv.cmd.substr(bar + 1);
  call->args = std::move(inv.args);
  call->bytes_payload = inv.bytes_payload;
  call->app = &app;
  call->origin = origin;
  ReplyFn reply = std::move(inv.reply);
  // Plugin work touches files and processes: never on the caller's thread.
  TaskRuntime::global().spawn_blocking(
      [plugin, call, reply] { reply(plugin->handle(*call)); },
      [reply](std::string failure) { reply(Reply::reject_text(failure)); });
}

}  // namespace orvanta::shell
