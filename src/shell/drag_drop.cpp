#include "shell/drag_drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvanta::shell {
namespace {

// Set on every drag context the shell has taken, so each later signal of that drag (even one
// arriving after the drag ended here) is kept from WebKit too.
constexpr const char* kTakenMark = "orvanta-file-drag";

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool local_host(const char* host) {
  if (!host || !*host) return true;
  if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
  const char* self = g_get_host_name();
  return self && g_ascii_strcasecmp(host, self) == 0;
}

}  // namespace

std::vector<std::string> drag_paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (is_space(line.front()) || line.front() == '\0')) line.remove_prefix(1);
    while (!line.empty() && (is_space(line.back()) || line.back() == '\0')) line.remove_suffix(1);
    // Blank lines and comments; a NUL inside would cut the URI short.
    if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos) continue;
    std::string uri(line);
    if (g_ascii_strncasecmp(uri.c_str(), "file:", 5) != 0) continue;
    char* host = nullptr;
    GError* error = nullptr;
    char* path = g_filename_from_uri(uri.c_str(), &host, &error);
    g_clear_error(&error);
    if (path && local_host(host) && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths,
                       std::optional<DragPoint> position) {
  Json payload = {{"type", type}, {"paths", paths}};
  if (position) payload["position"] = {{"x", position->x}, {"y", position->y}};
  return payload;
}

struct DragDrop::State {
  WebKitWebView* view = nullptr;
  Emit emit;
  std::vector<gulong> handlers;

  // The drag being taken (a reference held), and what is known of it.
  GdkDragContext* context = nullptr;
  bool requested = false;  // its file list was asked for
  bool known = false;      // and has come
  bool entered = false;    // the page was sent "enter"
  bool dropping = false;
  std::vector<std::string> paths;
  DragPoint position;
  std::optional<DragPoint> sent;  // the position last sent with "enter" or "over"
  guint leave_source = 0;

  void send(std::string_view type, std::optional<DragPoint> at) {
    if (emit) emit(drag_drop_payload(type, type == "leave" ? std::vector<std::string>{} : paths, at));
  }

  void reset() {
    if (context) g_object_unref(context);
    context = nullptr;
    requested = known = entered = dropping = false;
    paths.clear();
    sent.reset();
    cancel_leave();
  }

  void cancel_leave() {
    if (leave_source) g_source_remove(leave_source);
    leave_source = 0;
  }

  // Only drags from other programs that carry a file list; drags that start inside the page
  // (text, links, the page's own sortable lists) are WebKit's.
  bool takes(GdkDragContext* ctx) const {
    if (g_object_get_data(G_OBJECT(ctx), kTakenMark)) return true;
    if (gtk_drag_get_source_widget(ctx)) return false;
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
  }

  void begin(GdkDragContext* ctx) {
    if (ctx == context) return;
    reset();
    context = GDK_DRAG_CONTEXT(g_object_ref(ctx));
    g_object_set_data(G_OBJECT(ctx), kTakenMark, GINT_TO_POINTER(1));
  }

  DragPoint css(gint x, gint y) const {
    double zoom = webkit_web_view_get_zoom_level(view);
    if (!(zoom > 0)) zoom = 1;
    return DragPoint{x / zoom, y / zoom};
  }

  // Copy, or a link where the source offers no copy; never a move, which would have the
  // source delete its file once the page has it.
  static GdkDragAction action(GdkDragContext* ctx) {
    GdkDragAction offered = gdk_drag_context_get_actions(ctx);
    if (offered & GDK_ACTION_COPY) return GDK_ACTION_COPY;
    if (offered & GDK_ACTION_LINK) return GDK_ACTION_LINK;
    return GdkDragAction(0);
  }

  // Tells the source whether a drop here would be taken, and the page where the files are.
  void answer(guint time) {
    GdkDragAction a = action(context);
    if (paths.empty() || !a) {
      gdk_drag_status(context, GdkDragAction(0), time);
      return;
    }
    if (!entered) {
      entered = true;
      sent = position;
      send("enter", position);
    } else if (sent != position) {
      sent = position;
      send("over", position);
    }
    gdk_drag_status(context, a, time);
  }

  void finish_drop(guint time) {
    bool taken = !paths.empty() && action(context);
    if (taken)
      send("drop", position);
    else if (entered)
      send("leave", std::nullopt);
    gtk_drag_finish(context, taken, FALSE, time);
    reset();
  }
};

namespace {

using State = DragDrop::State;

gboolean on_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!s->takes(ctx)) return FALSE;
  s->begin(ctx);
  s->cancel_leave();
  s->position = s->css(x, y);
  if (s->known) {
    s->answer(time);
  } else if (!s->requested) {
    // The answer to the source waits for the file list.
    s->requested = true;
    gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  }
  return TRUE;
}

gboolean leave_now(gpointer data) {
  auto* s = static_cast<State*>(data);
  s->leave_source = 0;
  if (s->entered) s->send("leave", std::nullopt);
  s->reset();
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* ctx, guint time, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!g_object_get_data(G_OBJECT(ctx), kTakenMark)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (ctx != s->context || s->dropping) return;
  // GTK signals a leave just before a drop too: the leave is sent only when no drop follows.
  if (!s->leave_source) s->leave_source = g_idle_add(leave_now, s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!s->takes(ctx)) return FALSE;
  s->begin(ctx);
  s->cancel_leave();
  s->position = s->css(x, y);
  s->dropping = true;
  // Asked again: some sources give the list only for the drop itself.
  gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!g_object_get_data(G_OBJECT(ctx), kTakenMark)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (ctx != s->context) return;  // a late answer for a drag that has already left
  s->paths.clear();
  gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  const guchar* bytes = selection ? gtk_selection_data_get_data(selection) : nullptr;
  if (length > 0 && bytes)
    s->paths = drag_paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
  s->known = true;
  if (s->dropping)
    s->finish_drop(time);
  else
    s->answer(time);
}

}  // namespace

DragDrop::DragDrop(WebKitWebView* view, Emit emit) : state(std::make_unique<State>()) {
  state->view = view;
  state->emit = std::move(emit);
  // Connected before WebKit's own handling runs (its class handlers come last), so a drag
  // taken here never reaches it.
  auto* s = state.get();
  state->handlers = {
      g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s),
      g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s),
      g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s),
      g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s),
  };
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state->view));
}

DragDrop::~DragDrop() {
  state->emit = nullptr;
  state->reset();
  if (state->view) {
    for (gulong id : state->handlers) g_signal_handler_disconnect(state->view, id);
    g_object_remove_weak_pointer(G_OBJECT(state->view), reinterpret_cast<gpointer*>(&state->view));
  }
}

}  // namespace orvanta::shell
