// "plugin:path|…": path arithmetic for the page (lexical, POSIX rules; nothing on disk is
// touched), the application's folders by their number, and "plugin:resources|close", which
// releases a shell-side object the page holds by resource id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class PathPlugin : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  Reply handle(PluginCall& call) override;
};

// Shell-side objects the page refers to by number (an update offer, downloaded bytes). Held in
// the application's managed state; the groups that make such objects add them here.
class ResourceTable {
 public:
  std::uint64_t add(std::shared_ptr<void> object);
  std::shared_ptr<void> get(std::uint64_t rid) const;
  // False when no object has that id.
  bool close(std::uint64_t rid);

 private:
  mutable std::mutex mu;  // memory work only
  std::map<std::uint64_t, std::shared_ptr<void>> objects;
  std::uint64_t next_rid = 1;
};

class ResourcesPlugin : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  void init(AppHandle& app) override;
  Reply handle(PluginCall& call) override;
};

// A granted group whose objects this build doesn't have (`image`, `menu`, `tray`): each of its
// commands answers `sentence`; a command outside `commands` is not found, as in every group.
class AbsentObjectsPlugin : public Plugin {
 public:
  AbsentObjectsPlugin(std::string group, std::vector<std::string> commands, std::string sentence)
      : group(std::move(group)), commands(std::move(commands)), sentence(std::move(sentence)) {}
  std::string_view name() const override { return group; }
  Reply handle(PluginCall& call) override;

 private:
  std::string group;
  std::vector<std::string> commands;
  std::string sentence;
};

}  // namespace orvanta::shell
