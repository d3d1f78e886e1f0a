// The desktop window lives in a module of its own, orvanta-window.so beside the executable, so
// that its toolkit (GTK and WebKitGTK, some 180 libraries) is loaded only when a window is about
// to open: browser mode and the in-session command line never pay for it. The module's code
// calls into the executable (which exports its symbols), so both share one copy of everything;
// the executable calls into the module only through the table below.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/embedded_page.h"
#include "shell/grants.h"
#include "shell/shell.h"

namespace orvanta::shell {

inline constexpr std::string_view kWindowModuleFile = "orvanta-window.so";
// The one symbol looked up in the module: `extern "C" const WindowModule* <name>()`.
inline constexpr const char* kWindowModuleEntry = "orvanta_window_module";
// Raised whenever the table or anything it passes changes shape.
inline constexpr int kWindowModuleVersion = 2;

// The window as the application drives it. Everything here runs on the window's main thread.
class Window {
 public:
  virtual ~Window() = default;
  // Called when the person closes the window; the window stays until it is destroyed.
  virtual void on_close_requested(std::function<void()> fn) = 0;
  // Restores, shows and focuses the window.
  virtual void present() = 0;
  virtual void hide() = 0;
};

struct WindowModule {
  int version;
  // The application version the module was built with; a module of another build is refused.
  const char* app_version;
  // Connects to the display; false when there is none or it can't be opened. Call once, on the
  // thread that will run the event loop.
  bool (*toolkit_init)();
  // Runs `fn` on the main thread: at once when called there, otherwise from the event loop.
  // Safe to call from any thread.
  void (*run_on_main_thread)(std::function<void()> fn);
  // Builds and shows the window (main thread); `app`, `plugins`, `grants` and `page` outlive it.
  Result<std::unique_ptr<Window>> (*create_window)(AppHandle& app, const PluginSet& plugins, const GrantTable& grants,
                                                   const PageFiles& page, const WindowConfig& config);
  // Runs the event loop until quit_loop (main thread).
  void (*run_loop)();
  void (*quit_loop)();
};

// Loads the module from `file` and checks it fits this executable. The error is one line,
// naming the file and what went wrong.
Result<const WindowModule*> window_module_load(const std::filesystem::path& file);

}  // namespace orvanta::shell
