#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "shell/browser_bridge.h"
#include "shell/plugins/dialog.h"

// The application icon, carried in the executable.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl orvanta_window_icon_start\n"
    ".hidden orvanta_window_icon_start\n"
    "orvanta_window_icon_start:\n"
    ".incbin \"" ORVANTA_SOURCE_DIR "/frontend/src/assets/orvanta-icon.png\"\n"
    ".globl orvanta_window_icon_end\n"
    ".hidden orvanta_window_icon_end\n"
    "orvanta_window_icon_end:\n"
    ".popsection\n");
extern "C" const unsigned char orvanta_window_icon_start[];
extern "C" const unsigned char orvanta_window_icon_end[];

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
  auto size = static_cast<gsize>(orvanta_window_icon_end - orvanta_window_icon_start);
  if (gdk_pixbuf_loader_write(loader, orvanta_window_icon_start, size, nullptr) &&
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

}  // namespace

bool window_toolkit_init() {
  if (toolkit_ready.load()) return true;
  // The program name is the window class, which desktop entries match windows by.
  g_set_prgname("orvanta");
  if (!gtk_init_check(nullptr, nullptr)) return false;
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
  DialogPlugin* dialogs = nullptr;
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
    // Frames of other origins could reach nothing here anyway, but they are kept out at the
    // door as well: only the page's own origin may be framed.
    a.headers.emplace_back("Content-Security-Policy", "frame-src 'self'");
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
        bool schedule = false;
        {
          std::lock_guard lock(outbox->mu);
          outbox->items.emplace_back(name, payload);
          schedule = !outbox->scheduled;
          outbox->scheduled = true;
        }
        if (schedule) run_on_main_thread([outbox] { flush_events(outbox); });
      });

  if (auto* p = plugins.find("dialog")) {
    impl->dialogs = dynamic_cast<DialogPlugin*>(p);
    if (impl->dialogs) impl->dialogs->attach(window);
  }

  std::string start = std::string(kAppOrigin) + "/";
  if (config.url != "index.html") start += config.url;
  webkit_web_view_load_uri(impl->view, start.c_str());
  if (config.visible) {
    gtk_widget_show_all(impl->window);
    if (config.focus) gtk_window_present(window);
  }
  return std::unique_ptr<MainWindow>(new MainWindow(std::move(impl)));
}

MainWindow::MainWindow(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

MainWindow::~MainWindow() {
  if (!impl) return;
  impl->app.events().unsubscribe(impl->hub_subscription);
  *impl->self = nullptr;
  impl->outbox->view = nullptr;
  if (impl->dialogs) impl->dialogs->detach();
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

}  // namespace orvanta::shell
