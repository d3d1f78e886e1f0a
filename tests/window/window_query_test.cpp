// The page's queries about its window and web view, answered from the real window: what they
// say follows the window as it changes, and what can't be answered is refused with a sentence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "shell/plugins/window_query.h"
#include "window/window_harness.h"

namespace orvanta {
namespace {

using ::testing::HasSubstr;
using testing::WindowHarness;

// The answer's body when the call succeeded; a failure of the test otherwise.
Json ask(WindowHarness& w, const std::string& cmd, const Json& args = Json::object()) {
  // The command and its arguments travel as JSON input, not spliced into the script text, so
  // quotes or a `|` in them need no escaping.
  auto r = w.run("return invoke(input.cmd, input.args);", Json{{"cmd", cmd}, {"args", args}});
  EXPECT_TRUE(r.has_value()) << cmd << ": " << r.error();
  // EXPECT_TRUE records a failure but carries on, and reading a result that holds no value would
  // be invalid, so the helper leaves here. A null answer is also a legitimate body, as for a point
  // outside the monitors, so only the recorded failure tells the two apart.
  if (!r) return nullptr;
  EXPECT_EQ((*r)["status"], 200) << cmd << ": " << r->dump();
  return (*r)["body"];
}

// Waits until the GTK window and the web view inside it both have the given size. The view gets
// its allocation in a later layout pass, so checking the window alone could let a test query the
// view while it still has its old size.
bool window_size_is(WindowHarness& w, int width, int height) {
  return testing::pump_until([&] {
    int x = 0, y = 0;
    gtk_window_get_size(w.window->gtk_window(), &x, &y);
    GtkWidget* view = GTK_WIDGET(w.window->web_view());
    return x == width && y == height && gtk_widget_get_allocated_width(view) == width &&
           gtk_widget_get_allocated_height(view) == height;
  });
}

TEST(WindowQueries, AnswerFromTheWindowAsItIsNow) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  // The size answers below are compared exactly, so the first layout has to be finished before
  // anything is asked.
  ASSERT_TRUE(window_size_is(w, 1200, 800));

  struct Case {
    const char* cmd;
    Json answer;
  };
  Json main_only = Json::array({"main"});
  Json main_view = Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
  Case as_opened[] = {
      {"plugin:window|title", "orvanta"},
      {"plugin:window|inner_size", Json{{"width", 1200}, {"height", 800}}},
      {"plugin:webview|webview_size", Json{{"width", 1200}, {"height", 800}}},
      {"plugin:webview|webview_position", Json{{"x", 0.0}, {"y", 0.0}}},
      {"plugin:window|scale_factor", 1.0},
      {"plugin:window|is_resizable", true},
      {"plugin:window|is_maximizable", true},
      {"plugin:window|is_minimizable", true},
      {"plugin:window|is_closable", true},
      {"plugin:window|is_decorated", true},
      {"plugin:window|is_visible", true},
      {"plugin:window|is_enabled", true},
      {"plugin:window|is_maximized", false},
      {"plugin:window|is_minimized", false},
      {"plugin:window|is_fullscreen", false},
      {"plugin:window|is_always_on_top", false},
      {"plugin:window|get_all_windows", main_only},
      {"plugin:webview|get_all_webviews", main_view},
  };
  // Each answer is compared as a whole JSON value, so an extra or missing key in a size or
  // position fails just as a wrong number does.
  for (const auto& c : as_opened) EXPECT_EQ(ask(w, c.cmd), c.answer) << c.cmd;

  // The window changes; the answers follow it, not the configuration it opened with.
  GtkWindow* window = w.window->gtk_window();
  gtk_window_set_title(window, "orvanta — second");
  gtk_window_resize(window, 1000, 700);
  // gtk_window_resize only requests a size. Without this wait the queries could still see 1200 by
  // 800.
  ASSERT_TRUE(window_size_is(w, 1000, 700));
  Case changed[] = {
      {"plugin:window|title", "orvanta — second"},
      {"plugin:window|inner_size", Json{{"width", 1000}, {"height", 700}}},
      {"plugin:webview|webview_size", Json{{"width", 1000}, {"height", 700}}},
  };
  for (const auto& c : changed) EXPECT_EQ(ask(w, c.cmd), c.answer) << c.cmd;
  // Nothing here sets maximizing directly, yet is_maximizable is expected to turn false along with
  // is_resizable; deletable is what is_closable reports.
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  Case locked[] = {
      {"plugin:window|is_resizable", false},
      {"plugin:window|is_maximizable", false},
      {"plugin:window|is_closable", false},
  };
  for (const auto& c : locked) EXPECT_EQ(ask(w, c.cmd), c.answer) << c.cmd;
  // The query is sent from the page while its window is hidden, so the page has to keep answering
  // then. The window is shown again before its frame is measured.
  gtk_widget_hide(GTK_WIDGET(window));
  EXPECT_EQ(ask(w, "plugin:window|is_visible"), false);
  gtk_widget_show(GTK_WIDGET(window));

  // The frame holds the inner area; the theme and the pointer are whatever the display says.
  Json outer = ask(w, "plugin:window|outer_size");
  // Only a lower bound holds, because the decorations differ between displays: with none the outer
  // size can equal the inner 1000 by 700, otherwise it is larger.
  EXPECT_GE(outer["width"].get<int>(), 1000) << outer.dump();
  EXPECT_GE(outer["height"].get<int>(), 700) << outer.dump();
  EXPECT_THAT(ask(w, "plugin:window|theme").get<std::string>(), ::testing::AnyOf("light", "dark"));
  Json cursor = ask(w, "plugin:window|cursor_position");
  EXPECT_TRUE(cursor["x"].is_number() && cursor["y"].is_number()) << cursor.dump();
}

TEST(WindowQueries, MonitorsAreTheDisplaysOwn) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  // The expected values are read straight from GDK, so the test holds on whatever monitor layout
  // it runs on.
  GdkDisplay* display = gdk_display_get_default();
  GdkRectangle first{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &first);

  Json all = ask(w, "plugin:window|available_monitors");
  ASSERT_TRUE(all.is_array());
  // This has to stop the test on a mismatch, since the checks below index the first entry.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(gdk_display_get_n_monitors(display)));
  EXPECT_EQ(all[0]["size"], (Json{{"width", first.width}, {"height", first.height}}));
  EXPECT_EQ(all[0]["position"], (Json{{"x", double(first.x)}, {"y", double(first.y)}}));
  EXPECT_EQ(all[0]["scaleFactor"], 1);
  EXPECT_TRUE(all[0]["workArea"]["size"]["width"].is_number());
  Json current = ask(w, "plugin:window|current_monitor");
  // The current monitor must equal one of the listed entries in full, so both commands have to
  // describe a monitor in the same way.
  EXPECT_NE(std::find(all.begin(), all.end(), current), all.end()) << current.dump();
  // One unit in from the corner lies inside the monitor: with its origin at 0,0 the point asked
  // about is 1,1.
  EXPECT_EQ(ask(w, "plugin:window|monitor_from_point", {{"x", first.x + 1}, {"y", first.y + 1}}), all[0]);
  // A point on no monitor is answered with null and status 200, not refused; the fractional x
  // shows that coordinates needn't be whole numbers.
  EXPECT_EQ(ask(w, "plugin:window|monitor_from_point", {{"x", -100000.5}, {"y", -100000}}), nullptr);
  // A display may have no primary monitor set, so null is accepted too.
  Json primary = ask(w, "plugin:window|primary_monitor");
  EXPECT_TRUE(primary.is_null() || std::find(all.begin(), all.end(), primary) != all.end()) << primary.dump();
}

TEST(WindowQueries, WhatCantBeAnsweredIsRefusedWithASentence) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  struct Case {
    const char* cmd;
    Json args;
    // A fragment the refusal must contain, not the full sentence.
    const char* says;
  } cases[] = {
      {"plugin:window|title", {{"label", "settings"}}, "There is no window labelled \"settings\"."},
      {"plugin:webview|webview_size", {{"label", 5}}, "There is no webview labelled 5."},
      {"plugin:window|activity_name", Json::object(), "activity_name is only available on Android."},
      {"plugin:window|scene_identifier", Json::object(), "scene_identifier is only available on iOS."},
      {"plugin:window|monitor_from_point", {{"y", 0}}, "missing required key x"},
      {"plugin:window|monitor_from_point",
       {{"x", "left"}, {"y", 0}},
       "invalid args `x` for command `monitor_from_point`"},
      {"plugin:window|monitor_from_point", {{"x", 0}, {"y", nullptr}}, "invalid args `y`"},
      {"plugin:webview|internal_toggle_devtools", Json::object(), "The developer tools are turned off"},
      {"plugin:window|no_such_query", Json::object(), "not allowed by ACL"},
      {"plugin:window|set_title", {{"value", "x"}}, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:webview|set_webview_size", Json::object(), "not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // The script is run directly because `ask` expects status 200, and here each call must come
    // back with 400.
    auto r = w.run("return invoke(input.cmd, input.args);", Json{{"cmd", c.cmd}, {"args", c.args}});
    // A refused command still counts as a successful run: the refusal arrives as a value with a
    // status and a body. An error here would mean the script itself failed.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], 400) << c.cmd << " " << r->dump();
    ASSERT_TRUE((*r)["body"].is_string()) << r->dump();
    EXPECT_THAT((*r)["body"].get<std::string>(), HasSubstr(c.says)) << c.cmd;
  }
  // The label of the window itself is fine, and toggling maximize answers nothing.
  EXPECT_EQ(ask(w, "plugin:window|title", {{"label", "main"}}), "orvanta");
  // Going through `ask` also checks for status 200, so this null is a real empty answer.
  EXPECT_EQ(ask(w, "plugin:window|internal_toggle_maximize"), nullptr);
}

// The groups' list of commands and the window's answers are kept apart (the list is known in
// browser mode too); every command listed is one the window answers.
TEST(WindowQueries, EveryListedCommandIsAnsweredByTheWindow) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  for (const auto& n : shell::window_query_names()) {
    // The cast gives null both when no plugin has that group name and when the plugin found is of
    // another type; either one ends the test before the pointer is used.
    auto* group = dynamic_cast<shell::WindowQueryPlugin*>(w.plugins->find(n.group));
    ASSERT_NE(group, nullptr) << n.group;
    // The call is built by hand and given to the plugin directly, without passing through the
    // page.
    shell::PluginCall call;
    call.name = "plugin:" + std::string(n.group) + "|" + std::string(n.command);
    call.command = std::string(n.command);
    // One set of arguments serves every command; monitor_from_point is the one that needs x and y.
    call.args = Json{{"x", 1}, {"y", 1}};
    call.app = w.app.get();
    // The handler runs on another thread so that this one stays free to pump the window's events
    // while the answer is worked out. The lambda borrows `call` and `group`, which are declared
    // before the future and so outlive it.
    auto reply = std::async(std::launch::async, [&] { return group->handle(call); });
    ASSERT_TRUE(testing::pump_until([&] {
      // A zero wait only polls, so control returns to the pump between checks.
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << call.name;
    Reply r = reply.get();
    // Only the wording is checked, not the status: a refusal for another reason, such as a command
    // meant for Android, still counts as answered.
    EXPECT_THAT(r.text, ::testing::Not(HasSubstr("not found"))) << call.name;
    EXPECT_THAT(r.text, ::testing::Not(HasSubstr("browser mode"))) << call.name;
  }
}

}  // namespace
}  // namespace orvanta
