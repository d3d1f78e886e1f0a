// The dialog group's dialogs as GTK shows them: file choosers and message dialogs, modal over
// the window. Part of the window module.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "shell/plugins/dialog.h"

typedef struct _GtkWindow GtkWindow;

namespace orvanta::shell {

class NativeDialogs : public DialogHost, public std::enable_shared_from_this<NativeDialogs> {
 public:
  explicit NativeDialogs(GtkWindow* parent);
  // Any thread but the main thread, which it waits for.
  Reply ask(DialogRequest request) override;
  // Closes every open dialog (each call answers as cancelled); later calls answer as cancelled
  // too (main thread).
  void close();

  struct Pending;

 private:
  void show(const std::shared_ptr<Pending>& pending);

  std::mutex mu;  // guards parent
  GtkWindow* parent = nullptr;
  std::vector<std::shared_ptr<Pending>> open;  // main thread only
};

}  // namespace orvanta::shell
