// Another X client dragging files, as a file manager does: shows a small window, then moves the
// pointer through XTest — press on its window, move over the given points, and release there
// (a drop) or back over its own window (the drag leaves the target and ends unused).
//
//   drag_source --data FILE --from X,Y --to X,Y [--to X,Y …] [--end drop|leave] [--heard FILE]
//
// With --heard the test expects the target to take the drag, and writes a line into that FILE for
// each --to point, in order, once the target has heard of the pointer there: the source waits at
// each point for the target to take the drag (however late a busy target answers; the overall
// time limit bounds it) and then for its line. (The source tells the target where the pointer is
// one message at a time, each after the target's answer to the one before; a release earlier
// drops where the target last heard of it.) Without --heard a point waits a few seconds at most
// for an answer, as a target that refuses the drag never gives one.
//
// FILE holds the exact bytes offered as text/uri-list. The source offers copy and move. It
// prints what the target made of the drag: "begin", then "delete" when the target asked for a
// move (the source would delete its files), "failed" when the drag was not taken, and finally
// "end <action>" with the action the target chose. Exits 0 once the drag ended, 1 when it never did.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Point {
  int x = 0, y = 0;
};

struct Drag {
  std::string data;
  Point from;
  std::vector<Point> to;
  bool drop = true;

  GtkWidget* source = nullptr;
  GdkDragContext* context = nullptr;
  std::vector<std::pair<char, Point>> steps;  // 'm'ove, 'p'ress, 'w'ait for the target, 'r'elease
  std::size_t next = 0;
  int waited = 0;
  std::string heard;            // the test's file of points the target heard of; empty: none
  std::size_t points_done = 0;  // the wait steps passed
  bool ended = false;
};

bool parse_point(const char* text, Point& p) { return std::sscanf(text, "%d,%d", &p.x, &p.y) == 2; }

const char* action_name(GdkDragAction a) {
  switch (a) {
    case GDK_ACTION_COPY:
      return "copy";
    case GDK_ACTION_MOVE:
      return "move";
    case GDK_ACTION_LINK:
      return "link";
    default:
      return "none";
  }
}

// The lines of the test's file so far.
std::size_t lines_in(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void add_moves(Drag& d, Point a, Point b, int count) {
  for (int i = 1; i <= count; ++i)
    d.steps.push_back({'m', Point{a.x + (b.x - a.x) * i / count, a.y + (b.y - a.y) * i / count}});
}

void plan(Drag& d) {
  Point start{d.from.x + 50, d.from.y + 50};
  d.steps.push_back({'m', start});
  d.steps.push_back({'p', start});
  // Past GTK's drag threshold while still over the source.
  add_moves(d, start, Point{start.x + 20, start.y}, 4);
  Point at{start.x + 20, start.y};
  for (const auto& p : d.to) {
    add_moves(d, at, p, 8);
    d.steps.push_back({'w', p});
    at = p;
  }
  if (!d.drop) {
    add_moves(d, at, start, 8);
  }
  d.steps.push_back({'r', at});
}

gboolean step(gpointer data) {
  auto& d = *static_cast<Drag*>(data);
  if (d.next >= d.steps.size()) return G_SOURCE_REMOVE;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  auto [kind, p] = d.steps[d.next];
  switch (kind) {
    case 'm':
      XTestFakeMotionEvent(dpy, -1, p.x, p.y, CurrentTime);
      break;
    case 'p':
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      break;
    case 'r':
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      break;
    case 'w': {
      GdkDragAction taken = d.context ? gdk_drag_context_get_selected_action(d.context) : GdkDragAction(0);
      if (!d.heard.empty()) {
        // The test follows the drag: until it has begun and the target took it here, however late
        // a busy machine lets it answer (the overall time limit bounds the wait)…
        if (taken == 0) return G_SOURCE_CONTINUE;
        // …and the test says the target has heard of the pointer here.
        if (lines_in(d.heard) <= d.points_done) return G_SOURCE_CONTINUE;
      } else if (d.context && taken == 0 && ++d.waited < 100) {
        // Until the target has answered at this point, or plainly refuses the drag.
        return G_SOURCE_CONTINUE;
      }
      d.waited = 0;
      ++d.points_done;
      break;
    }
  }
  XFlush(dpy);
  ++d.next;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Drag d;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    Point p;
    if (key == "--data") {
      std::ifstream in(value, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      d.data = s.str();
    } else if (key == "--from" && parse_point(value, p)) {
      d.from = p;
    } else if (key == "--to" && parse_point(value, p)) {
      d.to.push_back(p);
    } else if (key == "--end") {
      d.drop = std::strcmp(value, "leave") != 0;
    } else if (key == "--heard") {
      d.heard = value;
    } else {
      std::fprintf(stderr, "drag_source: unknown argument %s\n", key.c_str());
      return 2;
    }
  }
  if (d.to.empty()) {
    std::fprintf(stderr, "drag_source: give at least one --to X,Y\n");
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), d.from.x, d.from.y);
  d.source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(d.source), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), d.source);

  GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(d.source, GDK_BUTTON1_MASK, targets, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(d.source, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gpointer data) {
                     static_cast<Drag*>(data)->context = ctx;
                     say("begin");
                   }),
                   &d);
  g_signal_connect(d.source, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer data) {
                     const auto& bytes = static_cast<Drag*>(data)->data;
                     gtk_selection_data_set(sel, gdk_atom_intern_static_string("text/uri-list"), 8,
                                            reinterpret_cast<const guchar*>(bytes.data()),
                                            static_cast<gint>(bytes.size()));
                   }),
                   &d);
  g_signal_connect(d.source, "drag-data-delete",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("delete"); }), nullptr);
  g_signal_connect(d.source, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
                     say("failed");
                     return gboolean(FALSE);
                   }),
                   nullptr);
  g_signal_connect(d.source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gpointer data) {
                     auto& drag = *static_cast<Drag*>(data);
                     say(std::string("end ") + action_name(gdk_drag_context_get_selected_action(ctx)));
                     drag.context = nullptr;
                     drag.ended = true;
                     gtk_main_quit();
                   }),
                   &d);

  plan(d);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     // A moment for the window to be on screen before the pointer goes to it.
                     g_timeout_add(
                         200,
                         +[](gpointer data) {
                           g_timeout_add(30, step, data);
                           return gboolean(G_SOURCE_REMOVE);
                         },
                         data);
                     return gboolean(FALSE);
                   }),
                   &d);
  g_timeout_add_seconds(
      60,
      +[](gpointer) {
        say("timeout");
        gtk_main_quit();
        return gboolean(G_SOURCE_REMOVE);
      },
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return d.ended ? 0 : 1;
}
