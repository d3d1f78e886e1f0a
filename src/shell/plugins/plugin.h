// A plugin group of the shell: the page calls its commands as "plugin:<group>|<command>".
// Calls reach a plugin only after the grant check; each runs on the blocking pool.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "base/error.h"
#include "shell/grants.h"

namespace orvanta::shell {

class AppHandle;

struct PluginCall {
  std::string name;     // the whole call name, "plugin:store|get"
  std::string command;  // the part after "|", "get"
  Json args = Json::object();
  bool bytes_payload = false;
  AppHandle* app = nullptr;
  CallOrigin origin;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once while the shell is built, in registration order.
  virtual void init(AppHandle& app) {}
  // Answers the call. An unknown command answers Reply::reject_text("Command <name> not found").
  virtual Reply handle(PluginCall& call) = 0;
};

// Argument helpers with the page's rejection texts (the same forms as the commands').
inline std::string plugin_missing(const PluginCall& c, const char* key) {
  return "invalid args `" + std::string(key) + "` for command `" + c.command + "`: command " + c.command +
         " missing required key " + key;
}

}  // namespace orvanta::shell
