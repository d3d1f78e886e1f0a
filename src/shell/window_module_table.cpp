// The window module's table: what the executable finds in orvanta-window.so by its one symbol.
#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "shell/window.h"
#include "shell/window_module.h"

namespace orvanta::shell {

namespace {

// The table promises a pointer to the base `Window`, so the MainWindow is unwrapped and its
// ownership moved into one; a failed creation returns its error through TRY.
Result<std::unique_ptr<Window>> create_window(AppHandle& app, const PluginSet& plugins, const GrantTable& grants,
                                              const PageFiles& page, const WindowConfig& config) {
  return std::unique_ptr<Window>(TRY(MainWindow::create(app, plugins, grants, page, config)));
}

// Constant data; the two captureless lambdas convert to the plain function pointers the table
// holds.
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

// The table has static storage: callers never free it.
extern "C" const orvanta::shell::WindowModule* orvanta_window_module() { return &orvanta::shell::kModule; }
