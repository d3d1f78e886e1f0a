/*
 * Checks the page's listen, unlisten, emit and emit_to calls and passes them to the application's
 * event hub, which holds the subscriptions; nothing is kept here. The event name is validated
 * before the commands part ways, so a bad name is refused alike for all four.
 */
#include "shell/plugins/event.h"

#include "app/events.h"
#include "base/json_read.h"
#include "shell/app.h"

namespace orvanta::shell {
namespace {

Result<std::string> event_name(const ArgDecoder& args) {
  auto name = TRY(args.text("event"));
  if (!event_name_valid(name))
    return std::unexpected(
        args.invalid("event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return name;
}

// The label an emit is addressed to: a label, or a target object ({"kind": "Any"} reaches every
// window, which here is "main"). Nothing when the target names no window.
std::optional<std::string> target_label(const Json& target) {
  // A plain string is taken as the label unchecked. In an object "Any" wins over a label, while a
  // target such as {"kind": "Window", "label": "main"} gives "main".
  if (target.is_string()) return target.get<std::string>();
  const std::string* kind = json_text_member(target, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "Any") return std::string(kMainWindow);
  if (const std::string* label = json_text_member(target, "label")) return *label;
  return std::nullopt;
}

}  // namespace

Reply EventPlugin::handle(PluginCall& call) {
  const auto& c = call.command;
  if (c != "listen" && c != "unlisten" && c != "emit" && c != "emit_to")
    return Reply::reject_text("Command " + call.name + " not found");
  if (!call.app) return Reply::reject_text("The application isn’t running.");
  ArgDecoder args(c, call.args, call.bytes_payload);
  auto event = event_name(args);
  if (!event) return Reply::reject_text(event.error().message);
  auto& hub = call.app->events();

  if (c == "listen") {
    // Target and handler must be present and readable, but their values go no further: the hub
    // gets the event name alone, and the number it returns is the page's answer.
    if (auto target = args.member("target"); !target) return Reply::reject_text(target.error());
    auto handler = args.number("handler");
    if (!handler) return Reply::reject_text(handler.error());
    return Reply::value(Json(hub.listen(*event)));
  }
  if (c == "unlisten") {
    auto id = args.number("eventId");
    if (!id) return Reply::reject_text(id.error());
    hub.unlisten(*event, *id);
    return Reply::value(Json(nullptr));
  }
  // An emit without a payload sends null.
  Json payload = nullptr;
  if (call.args.is_object())
    if (auto it = call.args.find("payload"); it != call.args.end()) payload = *it;
  if (c == "emit") {
    hub.emit_to(kMainWindow, *event, payload);
    return Reply::value(Json(nullptr));
  }
  auto target = args.member("target");
  if (!target) return Reply::reject_text(target.error());
  // A target that names no window emits nothing, yet the call still succeeds with null.
  if (auto label = target_label(**target)) hub.emit_to(*label, *event, payload);
  return Reply::value(Json(nullptr));
}

}  // namespace orvanta::shell
