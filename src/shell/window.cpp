#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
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
#include "shell/window_internal.h"
#include "shell/window_page_script.h"

namespace orvanta::shell {
namespace {

std::atomic<bool> toolkit_ready{false};
std::thread::id main_thread;

bool on_main_thread() { return std::this_thread::get_id() == main_thread; }

gboolean run_function(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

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

void flush_events(const std::shared_ptr<EventOutbox>& outbox);

}  // namespace

bool window_on_main_thread() { return on_main_thread(); }

void window_post_event(const std::shared_ptr<EventOutbox>& outbox, std::string name, std::string payload) {
  bool schedule = false;
  {
    std::lock_guard lock(outbox->mu);
    const std::size_t size = name.size() + payload.size();
    if (outbox->items.size() >= kWindowOutboxEvents || outbox->bytes + size > kWindowOutboxBytes) {
      if (outbox->dropped++ == 0)
        std::fprintf(stderr,
                     "orvanta: the window's page is %zu events behind; events are dropped until it catches up "
                     "(first dropped: %s)\n",
                     outbox->items.size(), name.c_str());
      return;  // a delivery is already scheduled: the outbox isn't empty
    }
    outbox->bytes += size;
    outbox->items.emplace_back(std::move(name), std::move(payload));
    schedule = !outbox->scheduled;
    outbox->scheduled = true;
  }
  if (schedule) run_on_main_thread([outbox] { flush_events(outbox); });
}

namespace {

void flush_events(const std::shared_ptr<EventOutbox>& outbox) {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(outbox->mu);
    batch.swap(outbox->items);
    outbox->bytes = 0;
    outbox->scheduled = false;
    if (outbox->dropped > 0)
      std::fprintf(stderr, "orvanta: %zu events for the window's page were dropped\n",
                   std::exchange(outbox->dropped, 0));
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
                                                 static_cast<gssize>(kDeliverEvents.size()), g_variant_dict_end(&args),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  if (impl->close_requested) impl->close_requested();
  return TRUE;  // the application ends the window once its exit has run
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(AppHandle& app, const PluginSet& plugins,
                                                       const GrantTable& grants, const PageFiles& page,
                                                       const WindowConfig& config) {
  if (!toolkit_ready.load() || !on_main_thread())
    return fail("internal", "the window toolkit isn’t started on this thread");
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
  webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), window_scheme_request,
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
  g_signal_connect_data(
      impl->view, "decide-policy", G_CALLBACK(window_decide_policy), new std::shared_ptr<Impl*>(impl->self),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Impl*>*>(p); }, GConnectFlags(0));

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
        window_post_event(outbox, name, payload);
      });
  // Dragged files go to this window's page alone, not through the hub to every connection.
  impl->drag_drop =
      std::make_unique<DragDrop>(impl->view, [outbox = impl->outbox, &hub = app.events()](const Json& payload) {
        std::string name(kDragDropEvent);
        if (hub.listener_count(name) == 0) return;
        window_post_event(outbox, std::move(name), payload.dump());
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
  created->impl->queries = window_queries_open(created.get());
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
  if (impl->queries) window_queries_close(*impl->queries);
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

}  // namespace orvanta::shell
