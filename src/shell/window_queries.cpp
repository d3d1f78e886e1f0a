// The window's and web view's queries ("plugin:window|…", "plugin:webview|…"), answered on the
// main thread from the window as it stands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "shell/window_internal.h"

namespace orvanta::shell {

namespace {

using QueryAnswer = std::expected<Json, std::string>;

// One row of the table below: the names the page puts after "plugin:" and the function that
// answers. `answer` runs on the main thread with a window that is still open.
struct Query {
  std::string_view group, command;
  QueryAnswer (*answer)(MainWindow& w, const Json& args);
};

GtkWidget* widget_of(MainWindow& w) { return GTK_WIDGET(w.gtk_window()); }
// GTK measures in application pixels while the page is answered in device pixels, so sizes and
// positions are multiplied by this whole number: a width of 800 at scale 2 answers 1600.
int scale_of(MainWindow& w) { return gtk_widget_get_scale_factor(widget_of(w)); }
// Null until the window is realized.
GdkWindow* gdk_of(MainWindow& w) { return gtk_widget_get_window(widget_of(w)); }
// A window that isn't realized has no GdkWindow to ask and counts as being in none of the states.
bool in_state(MainWindow& w, GdkWindowState flag) {
  GdkWindow* g = gdk_of(w);
  return g && (gdk_window_get_state(g) & flag);
}

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json point_json(double x, double y) { return {{"x", x}, {"y", y}}; }

// The window with the frame the window manager puts around it, in application pixels.
GdkRectangle frame_of(MainWindow& w) {
  // Starts as zeros because the fallback below fills in only the size: before the window is
  // realized its position answers 0, 0 and its size leaves out any frame.
  GdkRectangle r{};
  if (GdkWindow* g = gdk_of(w))
    gdk_window_get_frame_extents(g, &r);
  else
    gtk_window_get_size(w.gtk_window(), &r.width, &r.height);
  return r;
}

// A null monitor becomes JSON null, so callers pass on what GDK gave them without checking.
// Geometry is multiplied by the monitor's own scale: one at x 1920, 1280 wide, at scale 2 answers
// position 3840 and width 2560.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle g{}, a{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &a);
  const char* model = gdk_monitor_get_model(m);
  // JSON text has to be UTF-8, so a model name that is absent or not valid UTF-8 answers null.
  return {{"name", model && g_utf8_validate(model, -1, nullptr) ? Json(model) : Json(nullptr)},
          {"size", size_json(g.width * s, g.height * s)},
          {"position", point_json(g.x * s, g.y * s)},
          {"scaleFactor", s},
          {"workArea", {{"position", point_json(a.x * s, a.y * s)}, {"size", size_json(a.width * s, a.height * s)}}}};
}

GdkDisplay* display_of(MainWindow& w) { return gtk_widget_get_display(widget_of(w)); }

// Reads one required number of `monitor_from_point`, the one command that uses it, which is why
// the error texts name it. Without "y" the text ends in "missing required key y"; a value of
// another type is reported against "f64".
QueryAnswer coordinate(const Json& args, const char* key) {
  const Json* m = json_member(args, key);
  if (!m)
    return std::unexpected("invalid args `" + std::string(key) +
                           "` for command `monitor_from_point`: command monitor_from_point missing required key " +
                           key);
  auto n = JsonFields::read<double>(*m, key);
  if (!n)
    return std::unexpected("invalid args `" + std::string(key) +
                           "` for command `monitor_from_point`: " + invalid_type(*m, "f64"));
  return *n;
}

// Lets the yes/no rows leave out their return type: it is deduced from here as QueryAnswer, which
// the table's function pointer requires.
QueryAnswer flag(bool b) { return Json(b); }

// The lambdas capture nothing, so they fit plain function pointers and the table can be constexpr.
// Apart from the two internal_toggle rows, these only read the window's state.
constexpr Query kQueries[] = {
    {"window", "title",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       const char* t = gtk_window_get_title(w.gtk_window());
       // GTK answers null for a window without a title, and a string can't be made from null.
       return Json(t ? t : "");
     }},
    {"window", "inner_size",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       int width = 0, height = 0;
       gtk_window_get_size(w.gtk_window(), &width, &height);
       return size_json(width * scale_of(w), height * scale_of(w));
     }},
    {"window", "outer_size",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GdkRectangle r = frame_of(w);
       return size_json(r.width * scale_of(w), r.height * scale_of(w));
     }},
    {"window", "inner_position",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       int x = 0, y = 0;
       // The origin of the content area, without the frame that `outer_position` starts from; it
       // stays 0, 0 until the window is realized.
       if (GdkWindow* g = gdk_of(w)) gdk_window_get_origin(g, &x, &y);
       return point_json(x * scale_of(w), y * scale_of(w));
     }},
    {"window", "outer_position",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GdkRectangle r = frame_of(w);
       return point_json(r.x * scale_of(w), r.y * scale_of(w));
     }},
    {"window", "cursor_position",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
       GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
       // A seat may lack a pointer, as on a touch-only machine; that is an error rather than a
       // made-up position.
       if (!pointer) return std::unexpected(std::string("The display has no pointer."));
       double x = 0, y = 0;
       gdk_device_get_position_double(pointer, nullptr, &x, &y);
       return point_json(x * scale_of(w), y * scale_of(w));
     }},
    {"window", "scale_factor", [](MainWindow& w, const Json&) -> QueryAnswer { return Json(double(scale_of(w))); }},
    {"window", "theme",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GtkSettings* settings = gtk_widget_get_settings(widget_of(w));
       gboolean prefer_dark = FALSE;
       char* theme = nullptr;
       // g_object_get hands out a copy of the theme's name, which is ours to free once it has been
       // copied into `name`.
       g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
       std::string name = theme ? theme : "";
       g_free(theme);
       for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
       // Either the setting or the theme's name is enough for dark. Names are lowercased first, so
       // "Adwaita-Dark" matches "-dark"; ":dark" is the way GTK writes a theme's dark variant.
       bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
       return Json(dark ? "dark" : "light");
     }},
    {"window", "is_maximized",
     [](MainWindow& w, const Json&) { return flag(gtk_window_is_maximized(w.gtk_window())); }},
    {"window", "is_minimized",
     [](MainWindow& w, const Json&) { return flag(in_state(w, GDK_WINDOW_STATE_ICONIFIED)); }},
    {"window", "is_fullscreen",
     [](MainWindow& w, const Json&) { return flag(in_state(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
    {"window", "is_always_on_top",
     [](MainWindow& w, const Json&) { return flag(in_state(w, GDK_WINDOW_STATE_ABOVE)); }},
    {"window", "is_focused", [](MainWindow& w, const Json&) { return flag(gtk_window_is_active(w.gtk_window())); }},
    {"window", "is_visible", [](MainWindow& w, const Json&) { return flag(gtk_widget_get_visible(widget_of(w))); }},
    {"window", "is_enabled", [](MainWindow& w, const Json&) { return flag(gtk_widget_is_sensitive(widget_of(w))); }},
    {"window", "is_resizable",
     [](MainWindow& w, const Json&) { return flag(gtk_window_get_resizable(w.gtk_window())); }},
    // GTK maximizes any resizable window, and has no way to keep one from being minimized.
    {"window", "is_maximizable",
     [](MainWindow& w, const Json&) { return flag(gtk_window_get_resizable(w.gtk_window())); }},
    {"window", "is_minimizable", [](MainWindow&, const Json&) { return flag(true); }},
    {"window", "is_closable",
     [](MainWindow& w, const Json&) { return flag(gtk_window_get_deletable(w.gtk_window())); }},
    {"window", "is_decorated",
     [](MainWindow& w, const Json&) { return flag(gtk_window_get_decorated(w.gtk_window())); }},
    {"window", "current_monitor",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GdkWindow* g = gdk_of(w);
       return monitor_json(g ? gdk_display_get_monitor_at_window(display_of(w), g) : nullptr);
     }},
    {"window", "primary_monitor",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       // Null when no monitor is marked as primary.
       return monitor_json(gdk_display_get_primary_monitor(display_of(w)));
     }},
    {"window", "available_monitors",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       Json all = Json::array();
       GdkDisplay* d = display_of(w);
       for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
         all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
       return all;
     }},
    {"window", "monitor_from_point",
     [](MainWindow& w, const Json& args) -> QueryAnswer {
       auto x = coordinate(args, "x");
       // Returning here means that when both coordinates are wrong, the page hears about "x"
       // alone.
       if (!x) return x;
       auto y = coordinate(args, "y");
       if (!y) return y;
       GdkDisplay* d = display_of(w);
       for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
         GdkMonitor* m = gdk_display_get_monitor(d, i);
         int s = gdk_monitor_get_scale_factor(m);
         GdkRectangle g{};
         gdk_monitor_get_geometry(m, &g);
         double px = x->get<double>(), py = y->get<double>();
         // The right and bottom edges are excluded, so neighbours don't both claim a point: with
         // two 1920-wide monitors side by side at scale 1, x = 1920 fails the first (1920 < 1920)
         // and matches the second. Bounds are scaled as in monitor_json, so the positions it
         // reports can be used here.
         if (px >= g.x * s && px < (g.x + g.width) * s && py >= g.y * s && py < (g.y + g.height) * s)
           return monitor_json(m);
       }
       // A point outside every monitor is an ordinary answer, not an error.
       return Json(nullptr);
     }},
    {"window", "get_all_windows",
     [](MainWindow&, const Json&) -> QueryAnswer { return Json::array({std::string(kMainWindow)}); }},
    {"window", "internal_toggle_maximize",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GtkWindow* win = w.gtk_window();
       // The same condition `is_maximizable` answers with; a window of fixed size is left as it is
       // and the call still succeeds.
       if (gtk_window_get_resizable(win)) {
         if (gtk_window_is_maximized(win))
           gtk_window_unmaximize(win);
         else
           gtk_window_maximize(win);
       }
       return Json(nullptr);
     }},
    // Names of the mobile systems' own window objects; a desktop window has neither.
    {"window", "activity_name",
     [](MainWindow&, const Json&) -> QueryAnswer {
       return std::unexpected(std::string("activity_name is only available on Android."));
     }},
    {"window", "scene_identifier",
     [](MainWindow&, const Json&) -> QueryAnswer {
       return std::unexpected(std::string("scene_identifier is only available on iOS."));
     }},
    {"webview", "get_all_webviews",
     [](MainWindow&, const Json&) -> QueryAnswer {
       std::string main(kMainWindow);
       return Json::array({Json{{"label", main}, {"windowLabel", main}}});
     }},
    {"webview", "webview_position",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       int x = 0, y = 0;
       // Measured from the window's own corner, not the screen's.
       gtk_widget_translate_coordinates(GTK_WIDGET(w.web_view()), widget_of(w), 0, 0, &x, &y);
       return point_json(x * scale_of(w), y * scale_of(w));
     }},
    {"webview", "webview_size",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GtkWidget* view = GTK_WIDGET(w.web_view());
       return size_json(gtk_widget_get_allocated_width(view) * scale_of(w),
                        gtk_widget_get_allocated_height(view) * scale_of(w));
     }},
    {"webview", "internal_toggle_devtools",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       // MainWindow::create turns this setting off, so with its settings the call ends here.
       if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w.web_view())))
         return std::unexpected(std::string("The developer tools are turned off in this build of orvanta."));
       WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.web_view());
       // The inspector has a web view only while it is open, which tells the toggle which way to
       // go.
       if (webkit_web_inspector_get_web_view(inspector))
         webkit_web_inspector_close(inspector);
       else
         webkit_web_inspector_show(inspector);
       return Json(nullptr);
     }},
};

// Used both by a task that finds the window gone and by a caller woken by `close`.
constexpr std::string_view kWindowClosed = "orvanta’s window has closed.";

// The result points into the static table, so a task may hold it for as long as it likes.
const Query* find_query(std::string_view group, std::string_view command) {
  for (const auto& q : kQueries)
    if (q.group == group && q.command == command) return &q;
  return nullptr;
}

// Answers the query groups from the window until the window closes.
class QueryHost : public WindowQueryHost, public std::enable_shared_from_this<QueryHost> {
 public:
  // Has to be owned by a shared_ptr, since `answer_query` calls shared_from_this;
  // window_queries_open sees to that.
  explicit QueryHost(MainWindow* window) : window(window) {}

  // Blocks until the main thread has answered or the window closes. Every failure, an unknown
  // command included, reaches the caller under the one code "window_query".
  Result<Json> answer(std::string_view group, std::string_view command, const Json& args) override {
    auto answered = answer_query(group, command, args);
    if (!answered) return fail("window_query", std::move(answered.error()));
    return std::move(*answered);
  }

 private:
  // Hands the query to the main thread and waits. Called on the main thread itself,
  // run_on_main_thread runs the task at once, so the job is done before the wait begins; `mu` must
  // not be held at that point, because the task locks it.
  QueryAnswer answer_query(std::string_view group, std::string_view command, const Json& args) {
    const Query* query = find_query(group, command);
    if (!query)
      return std::unexpected("Command plugin:" + std::string(group) + "|" + std::string(command) + " not found");
    struct Job {
      bool done = false;
      QueryAnswer result;
    };
    // Shared because the caller may stop waiting when the window closes while the task is still
    // queued; the task then writes into its own share, not a stack frame that has ended. `self`
    // and the copied `args` are captured for the same reason.
    auto job = std::make_shared<Job>();
    run_on_main_thread([self = shared_from_this(), job, query, args] {
      MainWindow* w;
      {
        std::lock_guard lock(self->mu);
        w = self->window;
      }
      // The window can go only on this thread, so it stays while the answer is made.
      QueryAnswer result = w ? query->answer(*w, args) : std::unexpected(std::string(kWindowClosed));
      {
        // Set under the mutex the waiter checks with, so the change can't slip between its check
        // and its sleep.
        std::lock_guard lock(self->mu);
        job->result = std::move(result);
        job->done = true;
      }
      // Calls from several threads wait on the one condition for different jobs; waking just one
      // could wake the wrong one.
      self->answered.notify_all();
    });
    std::unique_lock lock(mu);
    answered.wait(lock, [&] { return job->done || !window; });
    // `done` is looked at before the window, so an answer made just before closing is still
    // delivered.
    if (!job->done) return std::unexpected(std::string(kWindowClosed));
    return std::move(job->result);
  }

 public:
  // The window is going: waiting calls answer that it has closed (main thread).
  void close() {
    {
      // Tasks still queued find null here and never touch the window being destroyed.
      std::lock_guard lock(mu);
      window = nullptr;
    }
    answered.notify_all();
  }

 private:
  // Guards `window` and the fields of every Job.
  std::mutex mu;
  std::condition_variable answered;
  MainWindow* window;  // written on the main thread, under mu
};

}  // namespace

std::shared_ptr<WindowQueryHost> window_queries_open(MainWindow* window) { return std::make_shared<QueryHost>(window); }
// The cast relies on the host having come from window_queries_open, which makes nothing but
// QueryHost.
void window_queries_close(WindowQueryHost& queries) { static_cast<QueryHost&>(queries).close(); }

}  // namespace orvanta::shell
