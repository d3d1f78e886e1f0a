// "plugin:dialog|…": the system's file chooser and message dialogs, shown over the window.
//   open     {options?: {title, directory, multiple, defaultPath, filters: [{name, extensions}]}}
//            → the chosen path (a list of paths with `multiple`), or null when cancelled
//   save     {options?: {title, defaultPath, filters}} → the chosen path, or null
//   message  {message, title?, kind?: "info"|"warning"|"error", buttons?: "Ok"|"OkCancel"}
//            → "Ok" or "Cancel"
// The arguments are read here; the dialogs themselves are shown by the window, which attaches
// itself as the group's DialogHost. Browser mode has no window: there zenity shows the file
// choosers (ZenityDialogs) and messages are refused with a sentence.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/file_chooser.h"
#include "shell/plugins/plugin.h"

namespace orvanta::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

enum class MessageKind { Info, Warning, Error };

struct DialogRequest {
  enum class Kind { Open, Save, Message } kind = Kind::Open;
  std::string title;
  // open and save
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  // message
  std::string message;
  MessageKind message_kind = MessageKind::Info;
  bool ok_cancel = false;
};

// The answer of a dialog closed without a choice: null, or "Cancel" for a message.
Reply dialog_cancelled(const DialogRequest& request);

// Shows dialogs over a window.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Shows the dialog and waits for its answer; runs on the blocking pool. Once the window is
  // going, it answers as cancelled.
  virtual Reply ask(DialogRequest request) = 0;
  // The same answer as a value for the backend's own commands: null, a path or a list of paths;
  // a refusal keeps its code. This default reads `ask`'s reply.
  virtual Result<Json> choose(DialogRequest request);
};

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  // Runs on the blocking pool; waits there while the dialog is open.
  Reply handle(PluginCall& call) override;

  // The window's dialogs. Until one is attached, and after detach, calls are refused.
  void attach(std::shared_ptr<DialogHost> host);
  void detach();

  // A file dialog for the backend's own commands, through the attached host.
  Result<Json> choose(DialogRequest request);

 private:
  std::mutex mu;  // guards host
  std::shared_ptr<DialogHost> host;
};

// The sessions' file chooser over the dialog group; `plugin` outlives the runtime it is set on.
std::shared_ptr<FileChooser> dialog_file_chooser(DialogPlugin& plugin);

}  // namespace orvanta::shell
