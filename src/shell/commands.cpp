#include "shell/commands.h"

#include "app/auth_loopback.h"
#include "app/commands.h"
#include "channels/commands.h"
#include "chat/commands.h"
#include "sessions/commands.h"
#include "sessions/provider_commands.h"
#include "shell/app.h"
#include "shell/event_hub.h"
#include "visibility/commands.h"

namespace orvanta::shell {

namespace {

// What a receiver does with a callback: the page hears of it, then the window comes forward.
// The application handle outlives the receiver: app_run stops every receiver before it ends.
AuthLoopbackNotify notify_for(AppHandle* app) {
  if (!app) return {};
  return [app](const std::string& url) {
    app->events().emit_to(kMainWindow, "auth-loopback", Json(url));
    app->raise_main_window();
  };
}

// A synchronous body that can't run out of memory unanswered.
std::function<void(Invocation&)> guarded(void (*body)(Invocation&)) {
  return [body](Invocation& inv) {
    try {
      body(inv);
    } catch (const std::exception& e) {
      inv.reply(Reply::reject_text(inv.cmd + " failed: " + e.what()));
    }
  };
}

}  // namespace

// Both answer their failures as a plain sentence (a JSON string), as the page expects of them.
void register_auth_loopback_commands(CommandTable& t) {
  CommandSpec start;
  start.name = "auth_loopback_start";
  start.runs_on = RunsOn::Sync;
  start.sync = guarded([](Invocation& inv) {
    ArgDecoder args(inv.cmd, inv.args, inv.bytes_payload);
    auto state = args.text("state");
    if (!state) return inv.reply(Reply::reject_text(state.error()));
    auto port = auth_loopback_start(notify_for(dynamic_cast<AppHandle*>(inv.app)), *state);
    inv.reply(port ? Reply::value(Json(*port)) : Reply::reject_text(port.error().message));
  });
  t.add(std::move(start));

  CommandSpec stop;
  stop.name = "auth_loopback_stop";
  stop.runs_on = RunsOn::Sync;
  stop.sync = guarded([](Invocation& inv) {
    ArgDecoder args(inv.cmd, inv.args, inv.bytes_payload);
    auto port = args.count("port");
    if (!port) return inv.reply(Reply::reject_text(port.error()));
    auth_loopback_stop(*port);
    inv.reply(Reply::value(Json(nullptr)));
  });
  t.add(std::move(stop));
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_auth_loopback_commands(t);
    register_session_commands(t);
    register_chat_commands(t);
    register_provider_commands(t);
    register_visibility_commands(t);
    register_channel_commands(t);
    return t;
  }();
  return table;
}

}  // namespace orvanta::shell
