// "plugin:deep-link|…": links of orvanta's own scheme that start the program. A command line
// carries a link only when it holds exactly one argument after the program name and that
// argument is a URL of a configured scheme; such a link replaces the current ones.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class DeepLinkPlugin : public Plugin {
 public:
  // `argv`: the process's own command line, program name first.
  explicit DeepLinkPlugin(std::vector<std::string> argv);
  std::string_view name() const override { return "deep-link"; }
  // Takes the link of the process's own command line; the page asks for it with get_current.
  void init(AppHandle& app) override;
  Reply handle(PluginCall& call) override;

  // The command line that a second instance handed over (program name first): a link in it
  // becomes the current one and goes to the page as "deep-link://new-url".
  void handle_second_instance(const std::vector<std::string>& argv);

 private:
  std::optional<std::string> link_of(const std::vector<std::string>& argv) const;

  std::vector<std::string> own_argv;
  AppHandle* app = nullptr;
  std::vector<std::string> schemes;
  mutable std::mutex mu;  // guards current
  std::optional<std::vector<std::string>> current;
};

// The scheme of a URL, lower-cased, when the text parses as one; nothing otherwise.
std::optional<std::string> url_scheme(std::string_view text);

}  // namespace orvanta::shell
