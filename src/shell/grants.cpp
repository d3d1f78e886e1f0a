/*
 * Holds the built-in list of plugin calls the page may make and the checks against it.
 * grant_table_builtin fills a table; grant_check then looks up a call's full name, and
 * opener_url_allowed compares a URL with the table's patterns. The two checks are independent: a
 * granted opener call says nothing about its URL.
 */
#include "shell/grants.h"

namespace orvanta::shell {
namespace {

// Builds the full name that grant_check looks up: group "store" and command "get" become
// "plugin:store|get". The group keeps equal commands apart, such as "load" of "sql" and of
// "store".
void add(GrantTable& t, const char* group, std::initializer_list<const char*> commands) {
  for (const char* c : commands) t.granted.insert(std::string("plugin:") + group + "|" + c);
}

}  // namespace

GrantTable grant_table_builtin() {
  GrantTable t;
  add(t, "app",
      {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
       "supports_multiple_windows"});
  add(t, "event", {"listen", "unlisten", "emit", "emit_to"});
  add(t, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
  add(t, "menu",
      {"append",
       "create_default",
       "get",
       "insert",
       "is_checked",
       "is_enabled",
       "items",
       "new",
       "popup",
       "prepend",
       "remove",
       "remove_at",
       "set_accelerator",
       "set_as_app_menu",
       "set_as_help_menu_for_nsapp",
       "set_as_window_menu",
       "set_as_windows_menu_for_nsapp",
       "set_checked",
       "set_enabled",
       "set_icon",
       "set_text",
       "text"});
  add(t, "path",
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add(t, "resources", {"close"});
  add(t, "tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  add(t, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  add(t, "window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"});
  add(t, "deep-link", {"get_current"});
  add(t, "dialog", {"open"});
  add(t, "fs", {"read_file", "stat"});
  add(t, "opener", {"open_url", "reveal_item_in_dir"});
  add(t, "process", {"restart"});
  add(t, "sql", {"load", "execute", "select", "close"});
  add(t, "store",
      {"load", "load_entries", "load_all", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys",
       "values", "entries", "length", "reload", "save"});
  add(t, "updater", {"check", "download", "install", "download_and_install"});
  // The patterns are compared with case and must cover the whole URL, so a scheme not listed here
  // matches none of them.
  t.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  return t;
}

// An empty result means allowed, also for names without the "plugin:" prefix. A plugin call needs
// all three conditions, so one missing from the table is refused even for the local page in
// "main". Only the name is judged here, not the arguments.
std::optional<std::string> grant_check(const GrantTable& table, std::string_view call, const CallOrigin& origin) {
  if (!call.starts_with("plugin:")) return std::nullopt;
  if (origin.local && origin.window_label == "main" && table.granted.contains(std::string(call))) return std::nullopt;
  return "Command " + std::string(call) + " not allowed by ACL";
}

// Example: "a*bc" against "abxbc". After "a", the star first stands for nothing and "b" matches,
// but "x" isn't "c"; the star then takes "b", then "bx", and "bc" matches the rest. Going back to
// the last star is enough, because an earlier one has already taken the shortest run that fits.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern is a wildcard even where the
    // text has a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up; it matches only if nothing but stars was left of the pattern.
  return p == pattern.size();
}

bool opener_url_allowed(const GrantTable& table, std::string_view url) {
  for (const auto& pattern : table.opener_urls)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace orvanta::shell
