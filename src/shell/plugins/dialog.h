// "plugin:dialog|…": the system's file chooser and message dialogs, shown over the window.
//   open     {options?: {title, directory, multiple, defaultPath, filters: [{name, extensions}]}}
//            → the chosen path (a list of paths with `multiple`), or null when cancelled
//   save     {options?: {title, defaultPath, filters}} → the chosen path, or null
//   message  {message, title?, kind?: "info"|"warning"|"error", buttons?: "Ok"|"OkCancel"}
//            → "Ok" or "Cancel"
// Browser mode has no window to show them over, so there every call is refused with a sentence.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "shell/plugins/plugin.h"

typedef struct _GtkWindow GtkWindow;

namespace orvanta::shell {

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  // Runs on the blocking pool; waits there while the dialog is open.
  Reply handle(PluginCall& call) override;

  // The window that dialogs belong to (main thread). Until one is attached, calls are refused.
  void attach(GtkWindow* parent);
  // Closes every open dialog (each call answers as cancelled) and refuses new calls (main thread).
  void detach();

  struct Request;
  struct Pending;

 private:
  void show(const std::shared_ptr<Pending>& pending);

  std::mutex mu;  // guards parent
  GtkWindow* parent = nullptr;
  std::vector<std::shared_ptr<Pending>> open;  // main thread only
};

}  // namespace orvanta::shell
