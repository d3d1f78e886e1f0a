// "plugin:sql|…": SQLite databases in the application data folder. The page names a database
// "sqlite:<file>", the file taken relative to the data folder and created on first use. Values
// are always bound as parameters. Foreign keys and recursive triggers are on.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class SqlPlugin : public Plugin {
 public:
  SqlPlugin();
  ~SqlPlugin() override;
  std::string_view name() const override { return "sql"; }
  Reply handle(PluginCall& call) override;

  struct Database;

 private:
  Reply load(const PluginCall& call);
  Reply close(const PluginCall& call);
  Reply run(const PluginCall& call, bool rows);

  std::mutex mu;  // guards the map; memory work only (a database is opened outside it)
  std::map<std::string, std::shared_ptr<Database>> databases;  // by the page's name
};

}  // namespace orvanta::shell
