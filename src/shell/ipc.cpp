/*
 * Turns a page's call into a command or plugin run and sends back its reply. ipc_parse_call checks
 * the message's shape, and ipc_call routes by name: application commands go to the command table,
 * and "plugin:" names pass grant_check before the plugin is looked up and run off the calling
 * thread or in place.
 */
#include "app/runtime.h"
#include "base/json_read.h"
#include "shell/commands.h"
#include "shell/shell.h"

namespace orvanta::shell {

Result<Invocation> ipc_parse_call(std::string_view body) {
  auto doc = json_read_strict(body);
  if (!doc) return fail("invalid_input", "The IPC call isn’t JSON: " + doc.error().message + ".");
  if (!doc->is_object()) return fail("invalid_input", "The IPC call must be a JSON object with cmd and args.");
  auto cmd = doc->find("cmd");
  if (cmd == doc->end() || !cmd->is_string())
    return fail("invalid_input", "The IPC call needs cmd, the command’s name as text.");
  Invocation inv;
  inv.cmd = std::move(cmd->get_ref<std::string&>());
  // Missing or null args leave the invocation's default arguments; any other value that isn't an
  // object is an error.
  if (auto args = doc->find("args"); args != doc->end() && !args->is_null()) {
    if (!args->is_object()) return fail("invalid_input", "The arguments of " + inv.cmd + " must be a JSON object.");
    inv.args = std::move(*args);
  }
  return inv;
}

// The pointer stays owned by the set, and ipc_call hands it to queued work, so the set must
// outlive the calls in progress.
Plugin* PluginSet::find(std::string_view group) const {
  for (const auto& p : plugins)
    if (p->name() == group) return p.get();
  return nullptr;
}

void ipc_call_command(AppHandle& app, const CommandSpec& spec, Invocation&& inv) {
  inv.app = &app;
  ipc_invoke(spec, std::move(inv));
}

void ipc_call(AppHandle& app, const PluginSet& plugins, const GrantTable& grants, Invocation&& inv,
              const CallOrigin& origin) {
  inv.app = &app;
  if (!inv.cmd.starts_with("plugin:")) {
    if (const CommandSpec* spec = command_table().find(inv.cmd))
      ipc_call_command(app, *spec, std::move(inv));
    else
      inv.reply(Reply::reject_text("Command " + inv.cmd + " not found"));
    return;
  }
  if (auto refused = grant_check(grants, inv.cmd, origin)) {
    inv.reply(Reply::reject_text(*refused));
    return;
  }
  auto bar = inv.cmd.find('|');
  // The prefix "plugin:" has 7 characters. In "plugin:store|get" the bar is at 12, which gives the
  // group "store" and, below, the command "get".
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
  // Taken out of the invocation because the queued work and its failure handler each keep a copy
  // after this function has returned.
  ReplyFn reply = std::move(inv.reply);
  // Plugin work touches files and processes: on the blocking pool, where it stands when the
  // caller is already there (one hand-over per call at most).
  auto& runtime = TaskRuntime::global();
  if (runtime.on_blocking_thread()) {
    Reply answer;
    try {
      answer = plugin->handle(*call);
    } catch (const std::exception& e) {
      answer = Reply::reject_text("plugin " + call->name + " failed: " + e.what());
    }
    // Outside the try block, so an exception from the reply itself can't lead to a second reply.
    reply(std::move(answer));
    return;
  }
  runtime.spawn_blocking([plugin, call, reply] { reply(plugin->handle(*call)); },
                         [reply](std::string failure) { reply(Reply::reject_text(failure)); });
}

}  // namespace orvanta::shell
