/*
 * Turns the page's open, save and message calls into a DialogRequest, passes it to the attached
 * DialogHost and returns that host's reply. The backend's own file choosing takes a second way in:
 * the adapter at the end builds a request from a FileChoice, and the plugin's choose hands it to
 * the same host. Both ways share only the host pointer, which is copied under the lock before the
 * dialog is shown. A host has to be attached first; until then both answer with a refusal.
 */
#include "shell/plugins/dialog.h"

#include <string>

#include "base/json_read.h"
#include "shell/app.h"

namespace orvanta::shell {

// A message gives "Cancel" here even when it had only an Ok button, since ok_cancel isn't looked
// at.
Reply dialog_cancelled(const DialogRequest& request) {
  return Reply::value(request.kind == DialogRequest::Kind::Message ? Json("Cancel") : Json(nullptr));
}

namespace {

using Request = DialogRequest;

template <class T>
using R = Result<T>;

// The record's members are found by the one strict reader; the values are read by the command
// arguments' readers, whose sentences the page has always been shown. Absent and null both read
// as the default.
R<std::optional<std::string>> optional_text(const JsonFields& record, const char* key) {
  if (!record.has(key)) return std::optional<std::string>();
  return std::optional<std::string>(TRY(read_string(*record.find(key))));
}

R<bool> optional_flag(const JsonFields& record, const char* key) {
  if (!record.has(key)) return false;
  return read_bool(*record.find(key));
}

// One malformed entry refuses the whole list, and the name is checked before the extensions: an
// entry `{}` is reported as lacking "name". An absent list gives an empty vector, which means no
// filters.
R<std::vector<FileFilter>> read_filters(const JsonFields& record) {
  std::vector<FileFilter> out;
  if (!record.has("filters")) return out;
  const Json& list = *record.find("filters");
  if (!list.is_array()) return fail("invalid_input", invalid_type(list, "a sequence"));
  for (const auto& f : list) {
    auto filter = JsonFields::of(f);
    if (!filter) return fail("invalid_input", invalid_type(f, "struct DialogFilter"));
    const Json* name = filter->find("name");
    if (!name) return fail("invalid_input", missing_field("name"));
    auto text = TRY(read_string(*name));
    const Json* extensions = filter->find("extensions");
    if (!extensions) return fail("invalid_input", missing_field("extensions"));
    auto list_of = TRY(read_strings(*extensions));
    out.push_back(FileFilter{std::move(text), std::move(list_of)});
  }
  return out;
}

// The `options` record of open and save; absent or null means all defaults.
R<Request> read_file_request(const ArgDecoder& args, const Json& call_args, Request::Kind kind) {
  Request req;
  req.kind = kind;
  // Arguments that aren't an object count as having no options. The object test is repeated first
  // in the condition below, so `it` is dereferenced only when it points at a member.
  auto it = call_args.is_object() ? call_args.find("options") : call_args.end();
  if (!call_args.is_object() || it == call_args.end() || it->is_null()) return req;
  auto fields = JsonFields::of(*it);
  if (!fields) return std::unexpected(args.invalid("options", invalid_type(*it, "struct DialogOptions")));
  const JsonFields& o = *fields;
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
  // These two are read for open alone; a save request keeps both false whatever the page sent.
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
  // Without a kind the request keeps its default, Info; a word outside the three is refused, not
  // mapped to a default.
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
  // Absent and "Ok" both leave ok_cancel false, "OkCancel" sets it, and something like "YesNo" is
  // refused.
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
  // Starts as an error only because it needs some value: each branch below overwrites it or
  // returns, so the empty text never reaches the page.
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
  // Arguments are judged before the host is looked up, so a malformed call gets its argument error
  // even when no window is attached.
  if (!req) return Reply::reject_text(req.error().message);
  std::shared_ptr<DialogHost> shown_by;
  {
    // The lock covers only the copy. Held across ask, it would block attach and detach until the
    // user answers; the copy also keeps the host alive if detach runs meanwhile.
    std::lock_guard lock(mu);
    shown_by = host;
  }
  if (!shown_by) {
    if (call.command == "message")
      return Reply::reject_text("Messages need orvanta’s window; dialogs aren’t available in browser mode.");
    return Reply::reject_text(
        "Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.");
  }
  // An untitled dialog carries the product name; without an application the title stays empty.
  if (req->title.empty() && call.app) req->title = call.app->config().product_name;
  return shown_by->ask(std::move(*req));
}

// Reads the reply's text back as JSON, with exceptions turned off so that bad text yields a
// discarded value. The rejection is tested first: its text is used when it is a JSON string, and
// otherwise, unreadable text included, a fixed sentence stands in. Refusals get the code "io"
// here.
Result<Json> DialogHost::choose(DialogRequest request) {
  Reply reply = ask(std::move(request));
  Json answer = Json::parse(reply.text, nullptr, false);
  if (reply.kind == Reply::Kind::Reject)
    return fail("io", answer.is_string() ? answer.get<std::string>() : std::string("The dialog failed."));
  if (answer.is_discarded()) return fail("io", "The dialog's answer can't be read.");
  return answer;
}

// Finds the host as handle does, but reports a missing one as an "unsupported" error and leaves an
// empty title as it is.
Result<Json> DialogPlugin::choose(DialogRequest request) {
  std::shared_ptr<DialogHost> shown_by;
  {
    std::lock_guard lock(mu);
    shown_by = host;
  }
  if (!shown_by)
    return fail("unsupported",
                "Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.");
  return shown_by->choose(std::move(request));
}

namespace {

// Holds a plain reference, so the plugin must outlive each chooser made from it.
class PluginFileChooser : public FileChooser {
 public:
  explicit PluginFileChooser(DialogPlugin& plugin) : plugin(plugin) {}
  Result<std::optional<std::filesystem::path>> choose(const FileChoice& choice) override {
    DialogRequest req;
    req.kind = choice.kind == FileChoice::Kind::Save ? DialogRequest::Kind::Save : DialogRequest::Kind::Open;
    // The plugin's choose fills in no title, so the fallback has to be set here.
    req.title = choice.title.empty() ? std::string("orvanta") : choice.title;
    req.default_path = choice.default_path;
    // Extensions count only together with a filter name; without one they are dropped.
    if (!choice.filter_name.empty()) req.filters.push_back(FileFilter{choice.filter_name, choice.extensions});
    Json answer = TRY(plugin.choose(std::move(req)));
    // Null means the user cancelled and becomes an empty optional, which is a success. The request
    // never sets multiple, so one path is expected and a list falls through to the error.
    if (answer.is_null()) return std::optional<std::filesystem::path>();
    if (answer.is_string()) return std::optional<std::filesystem::path>(answer.get<std::string>());
    return fail("io", "The dialog's answer can't be read.");
  }

 private:
  DialogPlugin& plugin;
};

}  // namespace

std::shared_ptr<FileChooser> dialog_file_chooser(DialogPlugin& plugin) {
  return std::make_shared<PluginFileChooser>(plugin);
}

// Replaces an earlier host; calls already waiting in it go on with their own copy.
void DialogPlugin::attach(std::shared_ptr<DialogHost> h) {
  std::lock_guard lock(mu);
  host = std::move(h);
}

// Neither closes nor waits for open dialogs: it only makes later calls find no host.
void DialogPlugin::detach() {
  std::lock_guard lock(mu);
  host.reset();
}

}  // namespace orvanta::shell
