#include "shell/plugins/dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/window.h"

namespace orvanta::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogPlugin::Request {
  enum class Kind { Open, Save, Message } kind = Kind::Open;
  std::string title;
  // open and save
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  // message
  std::string message;
  GtkMessageType type = GTK_MESSAGE_INFO;
  bool ok_cancel = false;
};

struct DialogPlugin::Pending {
  Request request;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Reply> answer;
  GtkNativeDialog* chooser = nullptr;  // main thread only
  GtkWidget* message = nullptr;        // main thread only

  void settle(Reply r) {
    std::lock_guard lock(mu);
    if (answer) return;
    answer = std::move(r);
    cv.notify_all();
  }
  Reply cancelled() const {
    return Reply::value(request.kind == Request::Kind::Message ? Json("Cancel") : Json(nullptr));
  }
};

namespace {

using Pending = DialogPlugin::Pending;
using Request = DialogPlugin::Request;

template <class T>
using R = std::expected<T, std::string>;

R<std::optional<std::string>> optional_text(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

R<bool> optional_flag(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(invalid_type(*it, "a boolean"));
  return it->get<bool>();
}

R<std::vector<FileFilter>> read_filters(const Json& record) {
  std::vector<FileFilter> out;
  auto it = record.find("filters");
  if (it == record.end() || it->is_null()) return out;
  if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence"));
  for (const auto& f : *it) {
    if (!f.is_object()) return std::unexpected(invalid_type(f, "struct DialogFilter"));
    auto name = f.find("name");
    if (name == f.end()) return std::unexpected(missing_field("name"));
    if (!name->is_string()) return std::unexpected(invalid_type(*name, "a string"));
    auto extensions = f.find("extensions");
    if (extensions == f.end()) return std::unexpected(missing_field("extensions"));
    auto list = read_strings(*extensions);
    if (!list) return std::unexpected(list.error());
    out.push_back(FileFilter{name->get<std::string>(), std::move(*list)});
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
  auto fail = [&](const std::string& reason) { return std::unexpected(args.invalid("options", reason)); };
  auto title = optional_text(o, "title");
  if (!title) return fail(title.error());
  req.title = title->value_or("");
  auto path = optional_text(o, "defaultPath");
  if (!path) return fail(path.error());
  req.default_path = *path;
  auto filters = read_filters(o);
  if (!filters) return fail(filters.error());
  req.filters = std::move(*filters);
  if (kind == Request::Kind::Open) {
    auto directory = optional_flag(o, "directory");
    if (!directory) return fail(directory.error());
    req.directory = *directory;
    auto multiple = optional_flag(o, "multiple");
    if (!multiple) return fail(multiple.error());
    req.multiple = *multiple;
  }
  return req;
}

R<Request> read_message_request(const ArgDecoder& args) {
  Request req;
  req.kind = Request::Kind::Message;
  auto message = args.text("message");
  if (!message) return std::unexpected(message.error());
  req.message = std::move(*message);
  auto title = args.text_or_null("title");
  if (!title) return std::unexpected(title.error());
  req.title = title->value_or("");
  auto kind = args.text_or_null("kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind) {
    if (**kind == "info") req.type = GTK_MESSAGE_INFO;
    else if (**kind == "warning") req.type = GTK_MESSAGE_WARNING;
    else if (**kind == "error") req.type = GTK_MESSAGE_ERROR;
    else
      return std::unexpected(args.invalid(
          "kind", "unknown variant `" + **kind + "`, expected one of `info`, `warning`, `error`"));
  }
  auto buttons = args.text_or_null("buttons");
  if (!buttons) return std::unexpected(buttons.error());
  if (*buttons) {
    if (**buttons == "OkCancel") req.ok_cancel = true;
    else if (**buttons != "Ok")
      return std::unexpected(
          args.invalid("buttons", "unknown variant `" + **buttons + "`, expected `Ok` or `OkCancel`"));
  }
  return req;
}

// "jpg" → "*.[jJ][pP][gG]": the chooser's patterns are case-sensitive, file names are not.
std::string extension_pattern(const std::string& ext) {
  if (ext == "*") return "*";
  std::string p = "*.";
  for (char c : ext) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
      p += '[';
      p += lower;
      p += upper;
      p += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

void start_where(GtkFileChooser* chooser, const Request& req) {
  if (!req.default_path || req.default_path->empty()) return;
  std::filesystem::path p(*req.default_path);
  if (!p.is_absolute()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (req.kind == Request::Kind::Save) {
    if (std::filesystem::is_directory(p.parent_path(), ec)) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    return;
  }
  if (std::filesystem::exists(p, ec)) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  } else if (std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
}

Reply chosen_files(GtkFileChooser* chooser, const Request& req) {
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  std::vector<std::string> paths;
  for (GSList* n = names; n; n = n->next) {
    paths.emplace_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  if (paths.empty()) return Reply::value(Json(nullptr));
  if (req.kind == Request::Kind::Open && req.multiple) return Reply::value(Json(paths));
  return Reply::value(Json(paths.front()));
}

struct Holder {
  DialogPlugin* plugin;
  std::shared_ptr<Pending> pending;
};

void drop_holder(gpointer data, GClosure*) { delete static_cast<Holder*>(data); }

}  // namespace

Reply DialogPlugin::handle(PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  R<Request> req = std::unexpected(std::string());
  if (call.command == "open") {
    req = read_file_request(args, call.args, Request::Kind::Open);
  } else if (call.command == "save") {
    req = read_file_request(args, call.args, Request::Kind::Save);
  } else if (call.command == "message") {
    req = read_message_request(args);
  } else {
    return Reply::reject_text("Command " + call.name + " not found");
  }
  if (!req) return Reply::reject_text(req.error());
  {
    std::lock_guard lock(mu);
    if (!parent) {
      if (call.command == "message")
        return Reply::reject_text("Messages need orvanta’s window; dialogs aren’t available in browser mode.");
      return Reply::reject_text(
          "Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.");
    }
  }
  if (req->title.empty() && call.app) req->title = call.app->config().product_name;
  auto pending = std::make_shared<Pending>();
  pending->request = std::move(*req);
  run_on_main_thread([this, pending] { show(pending); });
  std::unique_lock lock(pending->mu);
  pending->cv.wait(lock, [&] { return pending->answer.has_value(); });
  return std::move(*pending->answer);
}

void DialogPlugin::show(const std::shared_ptr<Pending>& pending) {
  GtkWindow* owner = nullptr;
  {
    std::lock_guard lock(mu);
    owner = parent;
  }
  if (!owner) {
    pending->settle(pending->cancelled());
    return;
  }
  const Request& req = pending->request;
  open.push_back(pending);

  if (req.kind == Request::Kind::Message) {
    GtkWidget* dialog = gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               req.type, req.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                               "%s", req.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), req.title.c_str());
    pending->message = dialog;
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* h = static_cast<Holder*>(data);
          auto& open = h->plugin->open;
          auto it = std::find(open.begin(), open.end(), h->pending);
          if (it == open.end()) return;
          open.erase(it);
          // With a single button, every way of closing the dialog is that button.
          bool ok = response == GTK_RESPONSE_OK || !h->pending->request.ok_cancel;
          h->pending->settle(Reply::value(Json(ok ? "Ok" : "Cancel")));
          h->pending->message = nullptr;
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new Holder{this, pending}, drop_holder, GConnectFlags(0));
    gtk_widget_show(dialog);
    return;
  }

  GtkFileChooserAction action = req.kind == Request::Kind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req.directory                 ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(req.title.c_str(), owner, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (req.kind == Request::Kind::Open) gtk_file_chooser_set_select_multiple(chooser, req.multiple ? TRUE : FALSE);
  if (req.kind == Request::Kind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!req.directory) {
    for (const auto& f : req.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }
  start_where(chooser, req);
  pending->chooser = GTK_NATIVE_DIALOG(native);
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* h = static_cast<Holder*>(data);
        auto& open = h->plugin->open;
        auto it = std::find(open.begin(), open.end(), h->pending);
        if (it == open.end()) return;
        open.erase(it);
        if (response == GTK_RESPONSE_ACCEPT)
          h->pending->settle(chosen_files(GTK_FILE_CHOOSER(d), h->pending->request));
        else
          h->pending->settle(h->pending->cancelled());
        h->pending->chooser = nullptr;
        gtk_native_dialog_destroy(d);
        g_object_unref(d);
      }),
      new Holder{this, pending}, drop_holder, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void DialogPlugin::attach(GtkWindow* window) {
  std::lock_guard lock(mu);
  parent = window;
}

void DialogPlugin::detach() {
  {
    std::lock_guard lock(mu);
    parent = nullptr;
  }
  auto closing = std::move(open);
  open.clear();
  for (auto& p : closing) {
    p->settle(p->cancelled());
    if (p->chooser) {
      gtk_native_dialog_destroy(p->chooser);
      g_object_unref(p->chooser);
      p->chooser = nullptr;
    }
    if (p->message) {
      gtk_widget_destroy(p->message);
      p->message = nullptr;
    }
  }
}

}  // namespace orvanta::shell
