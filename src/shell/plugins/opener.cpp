/*
 * Answers two page commands by checking the arguments and then calling one of two injected
 * functions. A link goes out only when no other program is named and the grants accept the URL.
 * Items to show are all checked before the desktop is asked, so one bad path stops the whole
 * request. Refusals and desktop failures come back as rejection texts, success as null.
 */
#include "shell/plugins/opener.h"

#include <system_error>

#include "platform/opener.h"

namespace orvanta::shell {

OpenerActions opener_actions_system() {
  return OpenerActions{[](std::string_view url) { return platform::open_url(url); },
                       [](const std::vector<std::filesystem::path>& items) { return platform::reveal_items(items); }};
}

OpenerPlugin::OpenerPlugin(GrantTable grants, OpenerActions actions)
    : grants(std::move(grants)), actions(std::move(actions)) {}

Reply OpenerPlugin::handle(PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  if (call.command == "open_url") {
    auto url = args.text("url");
    if (!url) return Reply::reject_text(url.error());
    auto with = args.text_or_null("with");
    if (!with) return Reply::reject_text(with.error());
    // A program named by the page would let the page choose what runs on this computer.
    if (*with)
      return Reply::reject_text("Links open only with the default program; opening with " + **with + " isn’t allowed.");
    if (!opener_url_allowed(grants, *url)) return Reply::reject_text("Not allowed to open url " + *url);
    auto done = actions.open_url(*url);
    if (!done) return Reply::reject_text(done.error().message);
    return Reply::value(Json(nullptr));
  }
  if (call.command == "reveal_item_in_dir") {
    auto paths = args.texts("paths");
    if (!paths) return Reply::reject_text(paths.error());
    if (paths->empty()) return Reply::reject_text("No file was given to show in its folder.");
    std::vector<std::filesystem::path> items;
    for (const auto& p : *paths) {
      std::filesystem::path item(p);
      // A NUL would end the path early wherever it is passed on as a C string, so the file checked
      // could differ from the one named.
      if (p.find('\0') != std::string::npos || !item.is_absolute())
        return Reply::reject_text("The path " + p + " isn’t absolute.");
      std::error_code ec;
      // The last link isn't followed, so a dangling link still counts as existing and can be
      // shown. With `ec`, a failed lookup is answered as missing instead of throwing.
      if (!std::filesystem::exists(std::filesystem::symlink_status(item, ec)))
        return Reply::reject_text("The file " + p + " doesn’t exist.");
      items.push_back(std::move(item));
    }
    auto done = actions.reveal(items);
    if (!done) return Reply::reject_text(done.error().message);
    return Reply::value(Json(nullptr));
  }
  return Reply::reject_text("Command " + call.name + " not found");
}

}  // namespace orvanta::shell
