// What the page in the window "main" may ask of the shell: every "plugin:" call passes this
// check first. The application's own commands are never checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvanta::shell {

struct GrantTable {
  // Exact call names ("plugin:store|get"), each granted to the window "main" and the
  // application's own page only.
  std::unordered_set<std::string> granted;
  // The opener's URL patterns; "*" stands for any run of characters.
  std::vector<std::string> opener_urls;
};

GrantTable grant_table_builtin();

struct CallOrigin {
  std::string window_label = "main";
  bool local = true;  // the page served from orvanta's own files
};

// Empty when allowed; otherwise the rejection text "Command X not allowed by ACL".
std::optional<std::string> grant_check(const GrantTable& table, std::string_view call, const CallOrigin& origin);

// Whether the opener may open this URL; the refusal text is "Not allowed to open url X".
bool opener_url_allowed(const GrantTable& table, std::string_view url);
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvanta::shell
