#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/icon.h"
#include "shell/browser_bridge.h"
#include "shell/drag_drop.h"
#include "shell/native_dialogs.h"
#include "shell/plugins/window_query.h"


namespace orvanta::shell {
namespace {

std::atomic<bool> toolkit_ready{false};
std::thread::id main_thread;

constexpr std::string_view kIpcPath = "/ipc";

// Put into the page before its own scripts: alert and confirm become the dialog group's message
// dialog, and a link meant for a new window (or Ctrl/Shift-clicked) opens with the system's
// default program instead of inside the window. Calls go through the bridge like the page's own.
constexpr std::string_view kPageScript = R"JS((() => {
  if (location.protocol !== 'orvanta-app:' || location.host !== 'app') return;
  const call = async (cmd, args) => {
    const response = await fetch('orvanta-app://app/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const text = await response.text();
    const value = text === '' ? null : JSON.parse(text);
    if (response.status !== 200) throw value;
    return value;
  };
  const asText = (value) => (value === undefined ? '' : String(value));
  window.alert = (message) =>
    call('plugin:dialog|message', { message: asText(message) }).then(() => undefined);
  window.confirm = (message) =>
    call('plugin:dialog|message', { message: asText(message), buttons: 'OkCancel' }).then(
      (answer) => answer === 'Ok',
    );
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href], area[href]') : null;
    if (link === null) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    call('plugin:opener|open_url', { url: link.href }).catch((e) => console.error(e));
  });
})();)JS";

// Hands a batch of events to the page's listener; `batch` is a JSON list of [name, payloadJson].
constexpr std::string_view kDeliverEvents = R"JS(const deliver = window.__orvantaEvent;
if (typeof deliver !== 'function') return;
for (const [name, payload] of JSON.parse(batch)) {
  try {
    deliver(name, payload);
  } catch (e) {
    console.error(e);
  }
})JS";

bool on_main_thread() { return std::this_thread::get_id() == main_thread; }

gboolean run_function(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- answering scheme requests ----

struct Answer {
  unsigned status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Answer json_answer(unsigned status, std::string body) {
  return Answer{status, "application/json", {{"Cache-Control", "no-store"}}, std::move(body)};
}

Answer rejection(const std::string& text) { return json_answer(400, Json(text).dump()); }

Answer empty_answer(unsigned status) { return Answer{status, "text/plain", {{"Cache-Control", "no-store"}}, {}}; }

void finish(WebKitURISchemeRequest* request, Answer answer) {
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_set_content_type(headers, answer.content_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Answer answer_of(Reply r) {
  switch (r.kind) {
    case Reply::Kind::Value: return json_answer(200, std::move(r.text));
    case Reply::Kind::Reject: return json_answer(400, std::move(r.text));
    case Reply::Kind::Bytes:
      return Answer{200, "application/octet-stream", {{"Cache-Control", "no-store"}}, std::move(r.text)};
  }
  return empty_answer(500);
}

// The request body, whole; nothing when it is larger than the bridge takes or can't be read.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (!in) return body;
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error);
    if (n < 0) {
      g_clear_error(&error);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (body.size() + static_cast<std::size_t>(n) > kIpcBodyCap) {
      ok = false;
      break;
    }
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  if (!ok) return std::nullopt;
  return body;
}

// Whether a request comes from the page of orvanta's own origin. Requests of another origin
// always carry Origin (a sandboxed frame's is "null"); WebKit leaves it out of the page's own
// same-origin requests, which then name the page in Referer.
bool from_app_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return false;
  if (const char* origin = soup_message_headers_get_one(headers, "Origin")) return origin == kAppOrigin;
  const char* referer = soup_message_headers_get_one(headers, "Referer");
  return referer && std::string_view(referer).starts_with(std::string(kAppOrigin) + "/");
}

// Host and raw (still percent-encoded) path of an orvanta-app: URI.
struct AppUri {
  std::string host, path;
};

std::optional<AppUri> parse_app_uri(const char* uri) {
  if (!uri) return std::nullopt;
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, &error);
  if (!parsed) {
    g_clear_error(&error);
    return std::nullopt;
  }
  AppUri out;
  if (const char* h = g_uri_get_host(parsed)) out.host = h;
  if (const char* p = g_uri_get_path(parsed)) out.path = p;
  g_uri_unref(parsed);
  return out;
}

// Frames inside the page may show only the page's own origin (or a blank document of it).
bool frame_uri_allowed(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  std::string origin(kAppOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

GdkPixbuf* app_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  std::string_view png = product_icon_png();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

// Events waiting for the main thread. Filled on any thread; drained on the main thread.
struct EventOutbox {
  std::mutex mu;
  std::deque<std::pair<std::string, std::string>> items;
  bool scheduled = false;
  WebKitWebView* view = nullptr;  // main thread only; null once the window is gone
};

void flush_events(const std::shared_ptr<EventOutbox>& outbox);

// Queues an event for the page; any thread.
void post_event(const std::shared_ptr<EventOutbox>& outbox, std::string name, std::string payload) {
  bool schedule = false;
  {
    std::lock_guard lock(outbox->mu);
    outbox->items.emplace_back(std::move(name), std::move(payload));
    schedule = !outbox->scheduled;
    outbox->scheduled = true;
  }
  if (schedule) run_on_main_thread([outbox] { flush_events(outbox); });
}

void flush_events(const std::shared_ptr<EventOutbox>& outbox) {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(outbox->mu);
    batch.swap(outbox->items);
    outbox->scheduled = false;
  }
  if (!outbox->view || batch.empty()) return;
  // Payloads go as their JSON text: the page reads each one itself, as it does in browser mode.
  Json list = Json::array();
  for (auto& [name, payload] : batch) list.push_back(Json::array({std::move(name), std::move(payload)}));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  std::string text = list.dump();
  g_variant_dict_insert_value(&args, "batch", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(outbox->view, kDeliverEvents.data(),
                                                 static_cast<gssize>(kDeliverEvents.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

// The page is drawn without the GPU (hardware acceleration is off), so the toolkit's GL set-up
// buys nothing; on a machine without a GPU it loads and starts a software GL driver, hundreds of
// milliseconds of start-up. These settings hold while the window is made (where they are read)
// and only where the person hasn't set them; programs orvanta starts later don't inherit them.
constexpr std::array<std::pair<const char*, const char*>, 2> kStartupSettings{{
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
}};
std::vector<const char*> startup_settings_set;  // main thread only

void startup_settings_apply() {
  for (const auto& [name, value] : kStartupSettings)
    if (!g_getenv(name) && g_setenv(name, value, FALSE)) startup_settings_set.push_back(name);
}

void startup_settings_restore() {
  for (const char* name : startup_settings_set) g_unsetenv(name);
  startup_settings_set.clear();
}

}  // namespace

bool window_toolkit_init() {
  if (toolkit_ready.load()) return true;
  // The program name is the window class, which desktop entries match windows by.
  g_set_prgname("orvanta");
  startup_settings_apply();
  if (!gtk_init_check(nullptr, nullptr)) {
    startup_settings_restore();
    return false;
  }
  main_thread = std::this_thread::get_id();
  toolkit_ready = true;
  return true;
}

void run_on_main_thread(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // An idle source, never g_main_context_invoke: that would run `fn` right here whenever the
  // loop isn't iterating (before it starts, after it ends).
  g_idle_add_full(G_PRIORITY_DEFAULT, run_function, new std::function<void()>(std::move(fn)), delete_function);
}

namespace {
// The queries' answers (below): made for a window, closed when it goes.
std::shared_ptr<WindowQueryHost> open_queries(MainWindow* window);
void close_queries(WindowQueryHost& queries);
}  // namespace

struct MainWindow::Impl {
  Impl(AppHandle& app, const PluginSet& plugins, const GrantTable& grants, const PageFiles& page)
      : app(app), plugins(plugins), grants(grants), page(page) {}

  AppHandle& app;
  const PluginSet& plugins;
  const GrantTable& grants;
  const PageFiles& page;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::function<void()> close_requested;
  std::shared_ptr<EventOutbox> outbox = std::make_shared<EventOutbox>();
  std::uint64_t hub_subscription = 0;
  DialogPlugin* dialog_group = nullptr;
  std::shared_ptr<NativeDialogs> dialogs;
  std::vector<WindowQueryPlugin*> query_groups;
  std::shared_ptr<WindowQueryHost> queries;
  std::unique_ptr<DragDrop> drag_drop;
  // The scheme handler's way back here; cleared when the window goes (the web context may
  // outlive it a little).
  std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

  void serve(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  void serve_file(WebKitURISchemeRequest* request, const std::string& path);
};

void MainWindow::Impl::serve(WebKitURISchemeRequest* request) {
  auto uri = parse_app_uri(webkit_uri_scheme_request_get_uri(request));
  if (!uri || uri->host != "app") {
    finish(request, empty_answer(404));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view m = method ? method : "GET";
  if (uri->path == kIpcPath) {
    if (m != "POST") {
      auto a = empty_answer(405);
      a.headers.emplace_back("Allow", "POST");
      finish(request, std::move(a));
      return;
    }
    serve_ipc(request);
    return;
  }
  if (m != "GET" && m != "HEAD") {
    auto a = empty_answer(405);
    a.headers.emplace_back("Allow", "GET, HEAD");
    finish(request, std::move(a));
    return;
  }
  serve_file(request, uri->path);
}

void MainWindow::Impl::serve_ipc(WebKitURISchemeRequest* request) {
  // Only the page of orvanta's own origin may call: a frame or page of any other origin (an
  // outside site, a sandboxed frame) is refused before its call is read.
  if (!from_app_origin(request)) {
    finish(request, empty_answer(403));
    return;
  }
  auto body = read_body(request);
  if (!body) {
    finish(request, empty_answer(413));
    return;
  }
  auto parsed = ipc_parse_call(*body);
  if (!parsed) {
    finish(request, rejection(parsed.error()));
    return;
  }
  Invocation inv = std::move(*parsed);
  // The reply may come on any thread; WebKit is answered on the main thread, once.
  g_object_ref(request);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  inv.reply = [request, answered](Reply r) {
    if (answered->exchange(true)) return;
    run_on_main_thread([request, answer = answer_of(std::move(r))]() mutable {
      finish(request, std::move(answer));
      g_object_unref(request);
    });
  };
  ipc_call(app, plugins, grants, std::move(inv), CallOrigin{std::string(kMainWindow), true});
}

void MainWindow::Impl::serve_file(WebKitURISchemeRequest* request, const std::string& path) {
  auto file = page_serve(page, path);
  if (!file) {
    finish(request, empty_answer(404));
    return;
  }
  if (file->mime == "text/html") page_add_api_origin(file->body, app.api_origin());
  Answer a{200, file->mime, {{"X-Content-Type-Options", "nosniff"}}, std::move(file->body)};
  if (file->mime == "text/html") {
    a.headers.emplace_back("Cache-Control", "no-store");
    // The bridge's calls go through the window's own scheme, so it joins connect-src.
    for (auto& h : page_security_headers(app.api_origin(), "orvanta-app:")) a.headers.push_back(std::move(h));
  }
  finish(request, std::move(a));
}

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<std::shared_ptr<MainWindow::Impl*>*>(data);
  if (!**self) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "orvanta’s window is closing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  (**self)->serve(request);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  WebKitURIRequest* req = webkit_response_policy_decision_get_request(response);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (uri && frame_uri_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  if (impl->close_requested) impl->close_requested();
  return TRUE;  // the application ends the window once its exit has run
}

}  // namespace

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(AppHandle& app, const PluginSet& plugins,
                                                                            const GrantTable& grants,
                                                                            const PageFiles& page,
                                                                            const WindowConfig& config) {
  if (!toolkit_ready.load() || !on_main_thread())
    return std::unexpected(std::string("the window toolkit isn’t started on this thread"));
  auto impl = std::make_unique<Impl>(app, plugins, grants, page);

  // The web view keeps its storage in the data folder, so it persists between runs and two
  // data folders never share it.
  auto store = app.data_dir() / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", store.c_str(), "base-cache-directory", (store / "cache").c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Every file comes from memory: no page cache is worth its memory here.
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), on_scheme_request,
                                         new std::shared_ptr<Impl*>(impl->self),
                                         [](gpointer p) { delete static_cast<std::shared_ptr<Impl*>*>(p); });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Composited mode renders through GL, which without a GPU means Mesa's software renderer in
  // both the window's process and the page's: about 100 MB more for a page that gains nothing.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  if (GdkPixbuf* icon = app_icon()) {
    // Dialogs get it too.
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), impl.get());

  impl->outbox->view = impl->view;
  // Only events the page listens for cost a call into the page.
  impl->hub_subscription = app.events().subscribe(
      [outbox = impl->outbox, &hub = app.events()](const std::string& name, const std::string& payload) {
        if (hub.listener_count(name) == 0) return;
        post_event(outbox, name, payload);
      });
  // Dragged files go to this window's page alone, not through the hub to every connection.
  impl->drag_drop = std::make_unique<DragDrop>(
      impl->view, [outbox = impl->outbox, &hub = app.events()](const Json& payload) {
        std::string name(kDragDropEvent);
        if (hub.listener_count(name) == 0) return;
        post_event(outbox, std::move(name), payload.dump());
      });

  impl->dialog_group = dynamic_cast<DialogPlugin*>(plugins.find("dialog"));
  if (impl->dialog_group) {
    impl->dialogs = std::make_shared<NativeDialogs>(window);
    impl->dialog_group->attach(impl->dialogs);
  }

  std::string start = std::string(kAppOrigin) + "/";
  if (config.url != "index.html") start += config.url;
  webkit_web_view_load_uri(impl->view, start.c_str());
  if (config.visible) {
    gtk_widget_show_all(impl->window);
    if (config.focus) gtk_window_present(window);
  }
  startup_settings_restore();
  auto created = std::unique_ptr<MainWindow>(new MainWindow(std::move(impl)));
  created->impl->queries = open_queries(created.get());
  for (const char* group : {"window", "webview"})
    if (auto* q = dynamic_cast<WindowQueryPlugin*>(plugins.find(group))) {
      q->attach(created->impl->queries);
      created->impl->query_groups.push_back(q);
    }
  return created;
}

MainWindow::MainWindow(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

MainWindow::~MainWindow() {
  if (!impl) return;
  impl->app.events().unsubscribe(impl->hub_subscription);
  for (auto* q : impl->query_groups) q->detach();
  if (impl->queries) close_queries(*impl->queries);
  impl->drag_drop.reset();
  *impl->self = nullptr;
  impl->outbox->view = nullptr;
  if (impl->dialog_group) impl->dialog_group->detach();
  if (impl->dialogs) impl->dialogs->close();
  if (impl->window) gtk_widget_destroy(impl->window);
  if (impl->context) g_object_unref(impl->context);
}

void MainWindow::on_close_requested(std::function<void()> fn) { impl->close_requested = std::move(fn); }

void MainWindow::present() {
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_deiconify(window);
  gtk_widget_show(impl->window);
  gtk_window_present(window);
}

void MainWindow::hide() { gtk_widget_hide(impl->window); }

GtkWindow* MainWindow::gtk_window() const { return GTK_WINDOW(impl->window); }
WebKitWebView* MainWindow::web_view() const { return impl->view; }

// ---- the window's and web view's queries ----

namespace {

using QueryAnswer = std::expected<Json, std::string>;

struct Query {
  std::string_view group, command;
  QueryAnswer (*answer)(MainWindow& w, const Json& args);
};

GtkWidget* widget_of(MainWindow& w) { return GTK_WIDGET(w.gtk_window()); }
int scale_of(MainWindow& w) { return gtk_widget_get_scale_factor(widget_of(w)); }
// Null until the window is realized.
GdkWindow* gdk_of(MainWindow& w) { return gtk_widget_get_window(widget_of(w)); }
bool in_state(MainWindow& w, GdkWindowState flag) {
  GdkWindow* g = gdk_of(w);
  return g && (gdk_window_get_state(g) & flag);
}

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json point_json(double x, double y) { return {{"x", x}, {"y", y}}; }

// The window with the frame the window manager puts around it, in application pixels.
GdkRectangle frame_of(MainWindow& w) {
  GdkRectangle r{};
  if (GdkWindow* g = gdk_of(w)) gdk_window_get_frame_extents(g, &r);
  else gtk_window_get_size(w.gtk_window(), &r.width, &r.height);
  return r;
}

Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle g{}, a{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &a);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model && g_utf8_validate(model, -1, nullptr) ? Json(model) : Json(nullptr)},
          {"size", size_json(g.width * s, g.height * s)},
          {"position", point_json(g.x * s, g.y * s)},
          {"scaleFactor", s},
          {"workArea", {{"position", point_json(a.x * s, a.y * s)}, {"size", size_json(a.width * s, a.height * s)}}}};
}

GdkDisplay* display_of(MainWindow& w) { return gtk_widget_get_display(widget_of(w)); }

QueryAnswer coordinate(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected("invalid args `" + std::string(key) + "` for command `monitor_from_point`: command monitor_from_point missing required key " + key);
  if (!it->is_number())
    return std::unexpected("invalid args `" + std::string(key) + "` for command `monitor_from_point`: " +
                           invalid_type(*it, "f64"));
  return *it;
}

QueryAnswer flag(bool b) { return Json(b); }

constexpr Query kQueries[] = {
    {"window", "title",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       const char* t = gtk_window_get_title(w.gtk_window());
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
       g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
       std::string name = theme ? theme : "";
       g_free(theme);
       for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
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
         if (px >= g.x * s && px < (g.x + g.width) * s && py >= g.y * s && py < (g.y + g.height) * s)
           return monitor_json(m);
       }
       return Json(nullptr);
     }},
    {"window", "get_all_windows",
     [](MainWindow&, const Json&) -> QueryAnswer { return Json::array({std::string(kMainWindow)}); }},
    {"window", "internal_toggle_maximize",
     [](MainWindow& w, const Json&) -> QueryAnswer {
       GtkWindow* win = w.gtk_window();
       if (gtk_window_get_resizable(win)) {
         if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
         else gtk_window_maximize(win);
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
       if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w.web_view())))
         return std::unexpected(std::string("The developer tools are turned off in this build of orvanta."));
       WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.web_view());
       if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
       else webkit_web_inspector_show(inspector);
       return Json(nullptr);
     }},
};

constexpr std::string_view kWindowClosed = "orvanta’s window has closed.";

const Query* find_query(std::string_view group, std::string_view command) {
  for (const auto& q : kQueries)
    if (q.group == group && q.command == command) return &q;
  return nullptr;
}

// Answers the query groups from the window until the window closes.
class QueryHost : public WindowQueryHost, public std::enable_shared_from_this<QueryHost> {
 public:
  explicit QueryHost(MainWindow* window) : window(window) {}

  QueryAnswer answer(std::string_view group, std::string_view command, const Json& args) override {
    const Query* query = find_query(group, command);
    if (!query)
      return std::unexpected("Command plugin:" + std::string(group) + "|" + std::string(command) + " not found");
    struct Job {
      bool done = false;
      QueryAnswer result;
    };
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
        std::lock_guard lock(self->mu);
        job->result = std::move(result);
        job->done = true;
      }
      self->answered.notify_all();
    });
    std::unique_lock lock(mu);
    answered.wait(lock, [&] { return job->done || !window; });
    if (!job->done) return std::unexpected(std::string(kWindowClosed));
    return std::move(job->result);
  }

  // The window is going: waiting calls answer that it has closed (main thread).
  void close() {
    {
      std::lock_guard lock(mu);
      window = nullptr;
    }
    answered.notify_all();
  }

 private:
  std::mutex mu;
  std::condition_variable answered;
  MainWindow* window;  // written on the main thread, under mu
};

std::shared_ptr<WindowQueryHost> open_queries(MainWindow* window) { return std::make_shared<QueryHost>(window); }
void close_queries(WindowQueryHost& queries) { static_cast<QueryHost&>(queries).close(); }

}  // namespace

// ---- the module's table ----

namespace {

std::expected<std::unique_ptr<Window>, std::string> create_window(AppHandle& app, const PluginSet& plugins,
                                                                   const GrantTable& grants, const PageFiles& page,
                                                                   const WindowConfig& config) {
  auto created = MainWindow::create(app, plugins, grants, page, config);
  if (!created) return std::unexpected(created.error());
  return std::unique_ptr<Window>(std::move(*created));
}

constexpr WindowModule kModule{
    .version = kWindowModuleVersion,
    .app_version = ORVANTA_VERSION,
    .toolkit_init = window_toolkit_init,
    .run_on_main_thread = run_on_main_thread,
    .create_window = create_window,
    .run_loop = [] { gtk_main(); },
    .quit_loop = [] { gtk_main_quit(); },
};

}  // namespace

}  // namespace orvanta::shell

extern "C" const orvanta::shell::WindowModule* orvanta_window_module() {
  return &orvanta::shell::kModule;
}
