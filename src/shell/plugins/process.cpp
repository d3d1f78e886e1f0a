/*
 * Passes two page commands on to the application as requests: a restart, or an exit with a
 * required whole-number code. Null is answered once the request is made.
 */
#include "shell/plugins/process.h"

#include <climits>

#include "shell/app.h"

namespace orvanta::shell {

Reply ProcessPlugin::handle(PluginCall& call) {
  if (call.command != "restart" && call.command != "exit")
    return Reply::reject_text("Command " + call.name + " not found");
  // Checked after the command name, so an unknown command is reported as such even without an
  // application.
  if (!call.app) return Reply::reject_text("The application isn’t running.");
  if (call.command == "restart") {
    call.app->request_restart();
    return Reply::value(Json(nullptr));
  }
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto code = args.member("code");
  if (!code) return Reply::reject_text(code.error());
  const Json& v = **code;
  // A JSON 1.0 is a floating-point number and is refused too, as is the text "1".
  if (!v.is_number_integer()) return Reply::reject_text(args.invalid("code", invalid_type(v, "i32")).message);
  auto n = v.get<std::int64_t>();
  if (n < INT_MIN || n > INT_MAX) return Reply::reject_text(args.invalid("code", invalid_value(v, "i32")).message);
  call.app->request_exit(static_cast<int>(n));
  return Reply::value(Json(nullptr));
}

}  // namespace orvanta::shell
