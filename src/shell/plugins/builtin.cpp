#include "shell/grants.h"
#include "shell/plugins/app_info.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/event.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/path.h"
#include "shell/plugins/process.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/sql.h"
#include "shell/plugins/store.h"
#include "shell/plugins/updater.h"
#include "shell/plugins/window_query.h"
#include "shell/shell.h"

namespace orvanta::shell {

namespace {

// The commands the grants give a group, so that a group without objects knows its own.
std::vector<std::string> granted_commands(std::string_view group) {
  std::vector<std::string> out;
  const std::string prefix = "plugin:" + std::string(group) + "|";
  for (const auto& name : grant_table_builtin().granted)
    if (name.starts_with(prefix)) out.push_back(name.substr(prefix.size()));
  return out;
}

}  // namespace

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
  set.add(std::make_unique<PathPlugin>());
  set.add(std::make_unique<ResourcesPlugin>());
  // Granted, never called by the page, and not part of this build: each says so plainly.
  set.add(std::make_unique<AbsentObjectsPlugin>("image", granted_commands("image"),
                                                "This build of orvanta has no image objects."));
  set.add(
      std::make_unique<AbsentObjectsPlugin>("menu", granted_commands("menu"), "This build of orvanta has no menus."));
  set.add(std::make_unique<AbsentObjectsPlugin>("tray", granted_commands("tray"),
                                                "This build of orvanta has no tray icon."));
  return set;
}

}  // namespace orvanta::shell
