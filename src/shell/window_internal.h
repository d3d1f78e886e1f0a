// What the window module's files share: the window's state and the functions each file offers
// the others. Window module only; everything here runs on the GTK main thread unless a comment
// says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/drag_drop.h"
#include "shell/native_dialogs.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/window_query.h"
#include "shell/window.h"

namespace orvanta::shell {

// True on the thread that started the toolkit; any thread.
bool window_on_main_thread();

// Events waiting for the main thread. Filled on any thread; drained on the main thread. Bounded
// as browser mode's event stream is: a main thread that far behind loses events rather than
// memory, and says so.
struct EventOutbox {
  std::mutex mu;
  std::deque<std::pair<std::string, std::string>> items;
  std::size_t bytes = 0;    // of the queued names and payloads
  std::size_t dropped = 0;  // since the last delivery
  bool scheduled = false;
  WebKitWebView* view = nullptr;  // main thread only; null once the window is gone
};

// Queues an event for the page; any thread.
void window_post_event(const std::shared_ptr<EventOutbox>& outbox, std::string name, std::string payload);

// The queries' answers (window_queries.cpp): made for a window, closed when it goes.
std::shared_ptr<WindowQueryHost> window_queries_open(MainWindow* window);
void window_queries_close(WindowQueryHost& queries);

// The scheme's request handler and the check that keeps other origins' sub-frames out
// (window_scheme.cpp); `data` of both is the window's std::shared_ptr<MainWindow::Impl*>.
void window_scheme_request(WebKitURISchemeRequest* request, gpointer data);
gboolean window_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data);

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

}  // namespace orvanta::shell
