/*
 * Holds the built-in grant table against what the page needs and what it must not reach.
 * grant_check answers an empty optional for a call that may go ahead and the refusal text
 * otherwise, so has_value() means "refused" in these tests. The names the page is found to invoke
 * are looked up in the table, and the table's own entries are then held to narrow limits per
 * group. Hand-written lists of granted and refused names follow, along with origins other than the
 * main window's own page. The last two tests cover the opener's URL patterns and the wildcard
 * matcher.
 */
#include "shell/grants.h"

#include <gtest/gtest.h>

#include <map>

#include "support/page_calls.h"

namespace orvanta::shell {
namespace {

// A default-constructed origin has to be one that grant_check accepts for granted calls, so
// changing the defaults of CallOrigin would break the tests that expect a pass.
const CallOrigin kPage{};

TEST(Grants, EveryPluginCallOfThePageIsGranted) {
  GrantTable t = grant_table_builtin();
  std::size_t plugin_calls = 0;
  for (const auto& name : testing::page_invoked_names()) {
    // Names without the prefix are application commands, which the table doesn't list; the lookup
    // below would fail for them.
    if (!name.starts_with("plugin:")) continue;
    ++plugin_calls;
    EXPECT_TRUE(t.granted.contains(name)) << name << " is called by the page but not granted";
    EXPECT_FALSE(grant_check(t, name, kPage).has_value()) << name;
  }
  // The scan itself must see the page, or the check above would pass on nothing.
  EXPECT_GT(plugin_calls, 0u);
}

TEST(Grants, ThePageCanNeitherWriteFilesNorRunPrograms) {
  GrantTable t = grant_table_builtin();
  // Walks the table itself rather than a list of known names, so a newly added grant is held to
  // these limits too.
  for (const auto& name : t.granted) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    auto bar = name.find('|');
    ASSERT_NE(bar, std::string::npos) << name;
    // 7 is the length of "plugin:". For "plugin:fs|stat" the bar is at 9, so the group is the 2
    // characters "fs" and the command is "stat". The assertion on the bar has to come first: with
    // npos, bar + 1 wraps to 0 and the command would be the whole name.
    const std::string group = name.substr(7, bar - 7);
    const std::string command = name.substr(bar + 1);
    EXPECT_NE(group, "shell") << name;
    if (group == "fs") EXPECT_TRUE(command == "read_file" || command == "stat") << name;
    if (group == "opener") EXPECT_NE(command, "open_path") << name;
    if (group == "process") EXPECT_EQ(command, "restart") << name;
  }
  // Compares the whole vector, so an added, removed or reordered pattern fails here.
  EXPECT_EQ(t.opener_urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Grants, ApplicationCommandsAreNeverChecked) {
  GrantTable t = grant_table_builtin();
  // None of these names starts with "plugin:", not even the empty one, so they pass whatever the
  // window or page they come from.
  for (const CallOrigin& o : {kPage, CallOrigin{"other", true}, CallOrigin{"main", false}})
    for (const char* c : {"sessions_list", "agent_start", "view_file", "anything_at_all", ""})
      EXPECT_FALSE(grant_check(t, c, o).has_value()) << c;
}

TEST(Grants, AllowedCallsFromTheMainWindowsOwnPage) {
  GrantTable t = grant_table_builtin();
  for (const char* c : {"plugin:sql|load",
                        "plugin:sql|execute",
                        "plugin:sql|select",
                        "plugin:sql|close",
                        "plugin:store|get",
                        "plugin:store|set",
                        "plugin:store|entries",
                        "plugin:store|save",
                        "plugin:deep-link|get_current",
                        "plugin:dialog|open",
                        "plugin:fs|read_file",
                        "plugin:fs|stat",
                        "plugin:opener|open_url",
                        "plugin:opener|reveal_item_in_dir",
                        "plugin:process|restart",
                        "plugin:updater|check",
                        "plugin:updater|download_and_install",
                        "plugin:event|listen",
                        "plugin:event|unlisten",
                        "plugin:app|version",
                        "plugin:resources|close",
                        "plugin:window|internal_toggle_maximize",
                        "plugin:webview|internal_toggle_devtools"})
    EXPECT_FALSE(grant_check(t, c, kPage).has_value()) << c;
}

TEST(Grants, RefusedCallsNameThemselves) {
  GrantTable t = grant_table_builtin();
  // The last five are near misses of a granted name: a trailing space, another case, no bar,
  // nothing after the prefix, a second bar. The name has to match as a whole, byte for byte.
  for (const char* c : {"plugin:dialog|save",
                        "plugin:dialog|message",
                        "plugin:dialog|ask",
                        "plugin:fs|write_file",
                        "plugin:fs|read_dir",
                        "plugin:fs|mkdir",
                        "plugin:fs|remove",
                        "plugin:fs|watch",
                        "plugin:fs|write_text_file",
                        "plugin:process|exit",
                        "plugin:opener|open_path",
                        "plugin:window|set_title",
                        "plugin:window|close",
                        "plugin:window|minimize",
                        "plugin:window|create",
                        "plugin:webview|create_webview",
                        "plugin:app|exit",
                        "plugin:app|app_hide",
                        "plugin:deep-link|register",
                        "plugin:deep-link|unregister",
                        "plugin:shell|execute",
                        "plugin:store|get ",
                        "plugin:STORE|get",
                        "plugin:store",
                        "plugin:",
                        "plugin:store|get|x"}) {
    auto r = grant_check(t, c, kPage);
    ASSERT_TRUE(r.has_value()) << c;
    EXPECT_EQ(*r, std::string("Command ") + c + " not allowed by ACL");
  }
}

TEST(Grants, GrantedCallsFromAnotherWindowOrARemotePageAreRefused) {
  GrantTable t = grant_table_builtin();
  // Label and page are both required: the first three have a wrong label, with "Main" differing
  // only in case, and the last has the right label but the flag unset.
  for (const CallOrigin& o :
       {CallOrigin{"other", true}, CallOrigin{"", true}, CallOrigin{"Main", true}, CallOrigin{"main", false}}) {
    auto r = grant_check(t, "plugin:store|get", o);
    ASSERT_TRUE(r.has_value()) << o.window_label;
    EXPECT_EQ(*r, "Command plugin:store|get not allowed by ACL");
  }
}

TEST(Grants, OpenerUrlScope) {
  GrantTable t = grant_table_builtin();
  // The last two show that "*" may stand for nothing: the bare prefix is enough.
  for (const char* u :
       {"https://example.com/x?y#z", "http://localhost:1420", "mailto:a@b.c", "tel:+4412345", "https://", "mailto:"})
    EXPECT_TRUE(opener_url_allowed(t, u)) << u;
  for (const char* u : {"file:///etc/passwd", "ftp://example.com", "orvanta://auth/callback", "javascript:alert(1)",
                        "data:text/html,x", " https://x", "http:/x", "", "xhttps://x"})
    EXPECT_FALSE(opener_url_allowed(t, u)) << u;
}

TEST(Grants, GlobMatch) {
  // A pattern has to cover the whole text: "abc" fails on "ab" and "ab" fails on "abc". An empty
  // pattern matches only empty text.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*", "anything", true},
      {"", "", true},           {"", "x", false},
      {"abc", "abc", true},     {"abc", "ab", false},
      {"ab", "abc", false},     {"a*c", "abbbc", true},
      {"a*c", "abcd", false},   {"*ab", "aab", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false},
      {"**", "x", true},        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  // "*ab" on "aab" needs a second try: with the star empty, "a" matches but "b" meets "a"; once
  // the star takes the first "a", the rest fits. The last case has no "b" in its text, so no way
  // of placing the stars can succeed.
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

}  // namespace
}  // namespace orvanta::shell
