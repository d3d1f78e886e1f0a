#include "shell/plugins/app_info.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/event.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/sql.h"
#include "shell/plugins/store.h"
#include "shell/plugins/updater.h"
#include "shell/plugins/window_query.h"
#include "shell/shell.h"

namespace orvanta::shell {

PluginSet plugins_builtin(const std::vector<std::string>& argv) {
  PluginSet set;
  set.add(std::make_unique<SingleInstancePlugin>());
  set.add(std::make_unique<DeepLinkPlugin>(argv));
  set.add(std::make_unique<DialogPlugin>());
  set.add(std::make_unique<FsPlugin>());
  set.add(std::make_unique<OpenerPlugin>());
  set.add(std::make_unique<StorePlugin>());
  set.add(std::make_unique<SqlPlugin>());
  set.add(std::make_unique<UpdaterPlugin>());
  set.add(std::make_unique<ProcessPlugin>());
  // The shell's own groups come after the plugins.
  set.add(std::make_unique<AppInfoPlugin>());
  set.add(std::make_unique<EventPlugin>());
  set.add(std::make_unique<WindowQueryPlugin>("window"));
  set.add(std::make_unique<WindowQueryPlugin>("webview"));
  return set;
}

}  // namespace orvanta::shell
