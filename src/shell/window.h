// The desktop window "main": a GTK 3 window holding a WebKitGTK view that shows the embedded
// page from orvanta's own URI scheme, and the native side of the IPC bridge.
//
//   orvanta-app://app/<path>   the page's files (the serving rules of page_serve)
//   POST orvanta-app://app/ipc body {"cmd", "args"}; answers as browser mode does: 200 JSON,
//                              200 octet-stream (raw bytes) or 400 JSON (the rejection);
//                              a request whose Origin isn't orvanta-app://app answers 403
//
// Events reach the page by a call of `window.__orvantaEvent(name, payloadJson)` on the GTK main
// thread. Files dragged onto the window reach it as the event "window://drag-drop" (drag_drop.h).
// Everything here runs on the GTK main thread unless a comment says otherwise. This is the window
// module's own interface (window_module.h); the executable reaches it only through that table.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/embedded_page.h"
#include "shell/grants.h"
#include "shell/plugins/plugin.h"
#include "shell/shell.h"
#include "shell/window_module.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace orvanta::shell {

// The scheme the page is served from (orvanta: itself is the scheme of application links).
inline constexpr std::string_view kAppScheme = "orvanta-app";
inline constexpr std::string_view kAppOrigin = "orvanta-app://app";

// The most events (and bytes of them) waiting for the main thread to hand them to the page;
// past either, events are dropped with a line on standard error until the page catches up.
inline constexpr std::size_t kWindowOutboxEvents = 4096;
inline constexpr std::size_t kWindowOutboxBytes = 64 * 1024 * 1024;

// Connects to the display; false when there is none or it can't be opened. Call once, on the
// thread that will run the event loop, before anything else of GTK.
bool window_toolkit_init();

// Runs `fn` on the GTK main thread: at once when called there, otherwise from the event loop.
// Safe to call from any thread.
void run_on_main_thread(std::function<void()> fn);

class MainWindow : public Window {
 public:
  // Builds and shows the window; its page starts loading from `page` at once (requests are
  // answered once the event loop runs). `app`, `plugins`, `grants` and `page` outlive it.
  static Result<std::unique_ptr<MainWindow>> create(AppHandle& app, const PluginSet& plugins, const GrantTable& grants,
                                                    const PageFiles& page, const WindowConfig& config);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Called when the person closes the window; the window stays until it is destroyed.
  void on_close_requested(std::function<void()> fn) override;
  // Restores, shows and focuses the window.
  void present() override;
  void hide() override;

  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

  struct Impl;

 private:
  explicit MainWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl;
};

}  // namespace orvanta::shell

// The module's table (window_module.h); also callable directly by programs that carry the
// window in themselves.
extern "C" const orvanta::shell::WindowModule* orvanta_window_module();
