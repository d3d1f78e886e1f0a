// "plugin:opener|…": opening links with the person's default program, within the URL patterns
// that the grants allow, and showing a file in the file manager.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/grants.h"
#include "shell/plugins/plugin.h"

namespace orvanta::shell {

// What the opener hands to the desktop; src/platform/opener by default.
struct OpenerActions {
  // A failure's message is what the page is answered.
  std::function<Status(std::string_view url)> open_url;
  std::function<Status(const std::vector<std::filesystem::path>&)> reveal;
};
OpenerActions opener_actions_system();

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(GrantTable grants = grant_table_builtin(), OpenerActions actions = opener_actions_system());
  std::string_view name() const override { return "opener"; }
  Reply handle(PluginCall& call) override;

 private:
  GrantTable grants;
  OpenerActions actions;
};

}  // namespace orvanta::shell
