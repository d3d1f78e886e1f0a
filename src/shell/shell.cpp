#include "shell/shell.h"

namespace orvanta::shell {

PluginSet plugins_builtin(const std::vector<std::string>&) { return {}; }

int app_run(int, char**) { return 0; }

}  // namespace orvanta::shell
