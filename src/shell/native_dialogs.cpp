/*
 * Shows message boxes and file choosers for threads that wait for the answer. ask hands a Pending
 * to the main thread and sleeps; show builds the dialog there, and its response handler settles
 * the Pending, which wakes the caller. The list of open dialogs belongs to the main thread, and an
 * entry's presence in it means that its dialog is still unanswered. close empties that list and
 * answers what was waiting as cancelled.
 */
#include "shell/native_dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/window.h"

namespace orvanta::shell {

// Shared by the waiting thread and the main thread. The mutex covers only the answer; the request
// is set before the main thread gets the object and is not changed afterwards.
struct NativeDialogs::Pending {
  DialogRequest request;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Reply> answer;
  GtkNativeDialog* chooser = nullptr;  // main thread only
  GtkWidget* message = nullptr;        // main thread only

  void settle(Reply r) {
    std::lock_guard lock(mu);
    // The first answer stands and later ones are ignored.
    if (answer) return;
    answer = std::move(r);
    cv.notify_all();
  }
};

namespace {

using Pending = NativeDialogs::Pending;

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return GTK_MESSAGE_INFO;
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

// "jpg" → "*.[jJ][pP][gG]": the chooser's patterns are case-sensitive, file names are not.
std::string extension_pattern(const std::string& ext) {
  if (ext == "*") return "*";
  std::string p = "*.";
  for (char c : ext) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // ASCII letters differ between cases only in bit 0x20: "j" is 0x6A and "J" is 0x4A. Other
      // bytes, such as those of accented letters, are copied unchanged and so match in one case
      // only.
      char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
      p += '[';
      p += lower;
      p += upper;
      p += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      // In brackets a wildcard stands for itself: "*" becomes "[*]".
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

// Picks the folder or file the chooser starts with. Relative paths are ignored, and the error_code
// overloads make a path that can't be read count as absent instead of throwing.
void start_where(GtkFileChooser* chooser, const DialogRequest& req) {
  if (!req.default_path || req.default_path->empty()) return;
  std::filesystem::path p(*req.default_path);
  if (!p.is_absolute()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  // The file to save needn't exist: "/data/out/report.pdf" opens "/data/out" if that is a folder
  // and offers "report.pdf" as the name in either case.
  if (req.kind == DialogRequest::Kind::Save) {
    if (std::filesystem::is_directory(p.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    return;
  }
  // For opening, an existing file is selected; for a missing one the chooser only goes to its
  // folder, if there is one.
  if (std::filesystem::exists(p, ec)) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  } else if (std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
}

Reply chosen_files(GtkFileChooser* chooser, const DialogRequest& req) {
  // The caller owns both the list and its strings, so each string is freed in the loop and the
  // list after it.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  std::vector<std::string> paths;
  for (GSList* n = names; n; n = n->next) {
    paths.emplace_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  if (paths.empty()) return Reply::value(Json(nullptr));
  // With multiple selection the answer is an array even for one file; otherwise it is a single
  // string.
  if (req.kind == DialogRequest::Kind::Open && req.multiple) return Reply::value(Json(paths));
  return Reply::value(Json(paths.front()));
}

// What a dialog's signal handler needs; it keeps the dialogs' owner alive while the dialog is.
struct Holder {
  std::shared_ptr<NativeDialogs> dialogs;
  std::shared_ptr<Pending> pending;
};

// GLib runs this when the signal's closure is released, which ends the holder's share in the owner
// and the Pending.
void drop_holder(gpointer data, GClosure*) { delete static_cast<Holder*>(data); }

}  // namespace

NativeDialogs::NativeDialogs(GtkWindow* parent) : parent(parent) {}

// Must not be called on the main thread: the answer comes from handlers that run there, and
// waiting would keep them from running. The object must be held by a shared_ptr for
// shared_from_this to work.
Reply NativeDialogs::ask(DialogRequest request) {
  auto pending = std::make_shared<Pending>();
  pending->request = std::move(request);
  run_on_main_thread([self = shared_from_this(), pending] { self->show(pending); });
  std::unique_lock lock(pending->mu);
  // The condition is tested before sleeping, so an answer that came earlier isn't missed.
  pending->cv.wait(lock, [&] { return pending->answer.has_value(); });
  return std::move(*pending->answer);
}

void NativeDialogs::show(const std::shared_ptr<Pending>& pending) {
  GtkWindow* owner = nullptr;
  {
    std::lock_guard lock(mu);
    owner = parent;
  }
  // close has already run, so the request is cancelled at once; otherwise the thread in ask would
  // wait forever.
  if (!owner) {
    pending->settle(dialog_cancelled(pending->request));
    return;
  }
  const DialogRequest& req = pending->request;
  // Added before the dialog is shown, because the response handlers do nothing for an entry that
  // isn't in the list.
  open.push_back(pending);

  if (req.kind == DialogRequest::Kind::Message) {
    // The message is passed as an argument to "%s", so percent signs in it are shown as they are.
    GtkWidget* dialog =
        gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               message_type(req.message_kind), req.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                               "%s", req.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), req.title.c_str());
    pending->message = dialog;
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                            auto* h = static_cast<Holder*>(data);
                            auto& open = h->dialogs->open;
                            auto it = std::find(open.begin(), open.end(), h->pending);
                            // Not in the list means already answered, by an earlier response or by
                            // close.
                            if (it == open.end()) return;
                            open.erase(it);
                            // With a single button, every way of closing the dialog is that button.
                            bool ok = response == GTK_RESPONSE_OK || !h->pending->request.ok_cancel;
                            h->pending->settle(Reply::value(Json(ok ? "Ok" : "Cancel")));
                            h->pending->message = nullptr;
                            gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          new Holder{shared_from_this(), pending}, drop_holder, GConnectFlags(0));
    gtk_widget_show(dialog);
    return;
  }

  GtkFileChooserAction action = req.kind == DialogRequest::Kind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req.directory                       ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The native chooser is a plain object and not a widget: destroying it does not give up the
  // reference obtained here, so each path that destroys it also calls g_object_unref.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(req.title.c_str(), owner, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The answer consists of local file names, so the choice is limited to files that have one.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (req.kind == DialogRequest::Kind::Open) gtk_file_chooser_set_select_multiple(chooser, req.multiple ? TRUE : FALSE);
  if (req.kind == DialogRequest::Kind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Extension filters are left out when a folder is being chosen.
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
  g_signal_connect_data(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                          auto* h = static_cast<Holder*>(data);
                          auto& open = h->dialogs->open;
                          auto it = std::find(open.begin(), open.end(), h->pending);
                          if (it == open.end()) return;
                          open.erase(it);
                          if (response == GTK_RESPONSE_ACCEPT)
                            h->pending->settle(chosen_files(GTK_FILE_CHOOSER(d), h->pending->request));
                          else
                            h->pending->settle(dialog_cancelled(h->pending->request));
                          h->pending->chooser = nullptr;
                          gtk_native_dialog_destroy(d);
                          g_object_unref(d);
                        }),
                        new Holder{shared_from_this(), pending}, drop_holder, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Uses GTK and the list of open dialogs, so it belongs on the main thread. Clearing the parent
// first makes any show still queued cancel its request.
void NativeDialogs::close() {
  {
    std::lock_guard lock(mu);
    parent = nullptr;
  }
  // Taking the list away first means a response handler that runs during the loop finds no entry
  // and leaves the dialog to this function.
  auto closing = std::move(open);
  open.clear();
  for (auto& p : closing) {
    p->settle(dialog_cancelled(p->request));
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
