#include "shell/plugins/dialog.h"

#include <string>

#include "shell/app.h"

namespace orvanta::shell {

Reply dialog_cancelled(const DialogRequest& request) {
  return Reply::value(request.kind == DialogRequest::Kind::Message ? Json("Cancel") : Json(nullptr));
}

namespace {

using Request = DialogRequest;

template <class T>
using R = Result<T>;

R<std::optional<std::string>> optional_text(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail("invalid_input", invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

R<bool> optional_flag(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail("invalid_input", invalid_type(*it, "a boolean"));
  return it->get<bool>();
}

R<std::vector<FileFilter>> read_filters(const Json& record) {
  std::vector<FileFilter> out;
  auto it = record.find("filters");
  if (it == record.end() || it->is_null()) return out;
  if (!it->is_array()) return fail("invalid_input", invalid_type(*it, "a sequence"));
  for (const auto& f : *it) {
    if (!f.is_object()) return fail("invalid_input", invalid_type(f, "struct DialogFilter"));
    auto name = f.find("name");
    if (name == f.end()) return fail("invalid_input", missing_field("name"));
    if (!name->is_string()) return fail("invalid_input", invalid_type(*name, "a string"));
    auto extensions = f.find("extensions");
    if (extensions == f.end()) return fail("invalid_input", missing_field("extensions"));
    auto list = TRY(read_strings(*extensions));
    out.push_back(FileFilter{name->get<std::string>(), std::move(list)});
  }
  return out;
}

// The `options` record of open and save; absent or null means all defaults.
R<Request> read_file_request(const ArgDecoder& args, const Json& call_args, Request::Kind kind) {
  Request req;
  req.kind = kind;
  auto it = call_args.is_object() ? call_args.find("options") : call_args.end();
  if (!call_args.is_object() || it == call_args.end() || it->is_null()) return req;
  const Json& o = *it;
  if (!o.is_object()) return std::unexpected(args.invalid("options", invalid_type(o, "struct DialogOptions")));
  // The record's reason inside the `options` refusal.
  auto refuse = [&](const AppError& e) { return std::unexpected(args.invalid("options", e.message)); };
  auto title = optional_text(o, "title");
  if (!title) return refuse(title.error());
  req.title = title->value_or("");
  auto path = optional_text(o, "defaultPath");
  if (!path) return refuse(path.error());
  req.default_path = *path;
  auto filters = read_filters(o);
  if (!filters) return refuse(filters.error());
  req.filters = std::move(*filters);
  if (kind == Request::Kind::Open) {
    auto directory = optional_flag(o, "directory");
    if (!directory) return refuse(directory.error());
    req.directory = *directory;
    auto multiple = optional_flag(o, "multiple");
    if (!multiple) return refuse(multiple.error());
    req.multiple = *multiple;
  }
  return req;
}

R<Request> read_message_request(const ArgDecoder& args) {
  Request req;
  req.kind = Request::Kind::Message;
  auto message = TRY(args.text("message"));
  req.message = std::move(message);
  auto title = TRY(args.text_or_null("title"));
  req.title = title.value_or("");
  auto kind = TRY(args.text_or_null("kind"));
  if (kind) {
    if (*kind == "info")
      req.message_kind = MessageKind::Info;
    else if (*kind == "warning")
      req.message_kind = MessageKind::Warning;
    else if (*kind == "error")
      req.message_kind = MessageKind::Error;
    else
      return std::unexpected(
          args.invalid("kind", "unknown variant `" + *kind + "`, expected one of `info`, `warning`, `error`"));
  }
  auto buttons = TRY(args.text_or_null("buttons"));
  if (buttons) {
    if (*buttons == "OkCancel")
      req.ok_cancel = true;
    else if (*buttons != "Ok")
      return std::unexpected(
          args.invalid("buttons", "unknown variant `" + *buttons + "`, expected `Ok` or `OkCancel`"));
  }
  return req;
}

}  // namespace

Reply DialogPlugin::handle(PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  R<Request> req = fail("invalid_args", "");
  if (call.command == "open") {
    req = read_file_request(args, call.args, Request::Kind::Open);
  } else if (call.command == "save") {
    req = read_file_request(args, call.args, Request::Kind::Save);
  } else if (call.command == "message") {
    req = read_message_request(args);
  } else {
    return Reply::reject_text("Command " + call.name + " not found");
  }
  if (!req) return Reply::reject_text(req.error().message);
  std::shared_ptr<DialogHost> shown_by;
  {
    std::lock_guard lock(mu);
    shown_by = host;
  }
  if (!shown_by) {
    if (call.command == "message")
      return Reply::reject_text("Messages need orvanta’s window; dialogs aren’t available in browser mode.");
    return Reply::reject_text(
        "Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.");
  }
  if (req->title.empty() && call.app) req->title = call.app->config().product_name;
  return shown_by->ask(std::move(*req));
}

void DialogPlugin::attach(std::shared_ptr<DialogHost> h) {
  std::lock_guard lock(mu);
  host = std::move(h);
}

void DialogPlugin::detach() {
  std::lock_guard lock(mu);
  host.reset();
}

}  // namespace orvanta::shell
