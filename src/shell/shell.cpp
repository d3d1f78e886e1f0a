#include "shell/shell.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/auth_loopback.h"
#include "app/runtime.h"
#include "base/origin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sessions/exit_hook.h"
#include "sessions/runtime.h"
#include "shell/browser_bridge.h"
#include "shell/config.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/single_instance.h"
#include "shell/setup.h"
#include "shell/window_module.h"
#include "shell/zenity_dialogs.h"
#include "updates/manifest.h"

namespace orvanta::shell {
namespace {

struct Options {
  bool browser = false;
  std::optional<std::string> api_origin;
  std::optional<std::string> update_origin;
  std::optional<std::string> update_pubkey;
  std::optional<std::string> error;
};

// The value of "--flag value" or "--flag=value" at argv[i] (moving i past a separate value);
// nothing when argv[i] is another argument. `error` is set when the value is missing.
std::optional<std::string> flag_value(int argc, char** argv, int& i, std::string_view flag, std::string_view example,
                                      std::optional<std::string>& error) {
  std::string_view a = argv[i];
  if (a == flag) {
    if (i + 1 >= argc) {
      error = std::string(flag) + " needs a value, for example " + std::string(flag) + " " + std::string(example);
      return std::nullopt;
    }
    return std::string(argv[++i]);
  }
  if (a.starts_with(flag) && a.size() > flag.size() && a[flag.size()] == '=')
    return std::string(a.substr(flag.size() + 1));
  return std::nullopt;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc && !o.error; ++i) {
    std::string a = argv[i];
    if (a == "--browser") {
      o.browser = true;
    } else if (auto value = flag_value(argc, argv, i, "--api-origin", "http://127.0.0.1:8780", o.error)) {
      auto origin = api_origin_parse(*value);
      if (!origin) {
        o.error =
            "--api-origin takes an http or https origin, for example http://127.0.0.1:8780 (got \"" + *value + "\")";
        return o;
      }
      o.api_origin = *origin;
    } else if (auto value = flag_value(argc, argv, i, "--update-origin", "https://updates.example.com", o.error)) {
      auto origin = updates::update_origin_parse(*value);
      if (!origin) {
        o.error =
            "--update-origin takes an https origin, or an http one on this computer, for example "
            "http://127.0.0.1:8780 (got \"" +
            *value + "\")";
        return o;
      }
      o.update_origin = *origin;
    } else if (auto value = flag_value(argc, argv, i, "--update-pubkey", "<Base64 of minisign.pub>", o.error)) {
      if (!updates::update_pubkey_plausible(*value)) {
        o.error =
            "--update-pubkey takes the Base64 text of a minisign public-key file (such as the output of "
            "base64 -w0 minisign.pub)";
        return o;
      }
      o.update_pubkey = *value;
    }
    // Anything else (an application link, say) is the deep-link group's business.
  }
  return o;
}

// The compiled-in context is built on a thread of its own with an 8 MiB stack.
struct ContextJob {
  Result<AppContext> result = fail("internal", "not built");
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = app_context_generate();
  } catch (const std::exception& ex) {
    job->result = fail("internal", ex.what());
  }
  return nullptr;
}

Result<AppContext> build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return job.result;
}

bool has_display() {
  auto x = platform::env_get("DISPLAY");
  auto w = platform::env_get("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (w && !w->empty());
}

int signal_pipe[2] = {-1, -1};

extern "C" void on_termination_signal(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] auto w = ::write(signal_pipe[1], &b, 1);
  errno = saved;
}

// Exit requests (the window closed, a signal, the page's restart) end the window's event loop.
void quit_when_exit_requested(AppHandle& app, const WindowModule& module, std::thread& waiter) {
  waiter = std::thread([&app, &module] {
    app.wait_for_exit_request();
    module.run_on_main_thread([&module] { module.quit_loop(); });
  });
}

// A later launch that finds nobody answering fails its hand-over with its own message; this run
// goes on without answering them.
void serve_later_launches(SingleInstancePlugin& single, SingleInstancePlugin::Handler handler) {
  if (auto served = single.serve(std::move(handler)); !served)
    std::fprintf(stderr, "orvanta: %s\n", app_error_log_text(served.error()).c_str());
}

// The run's events as the subsystems take them: the sessions close at the exit.
void on_run_event(AppHandle& app, RunEvent event) {
  if (event == RunEvent::Exit) sessions_exit(app.state());
}

}  // namespace

int app_run(int argc, char** argv, const WindowModule* carried) {
  // Termination signals become an exit request handled by a thread of our own, so the exit
  // path (closing every session) runs as it does when the window closes. A handler rather than
  // a blocked mask, which every thread of every library (the window toolkit's among them) would
  // have to keep.
  if (::pipe2(signal_pipe, O_CLOEXEC) == 0) {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);

  Options options = parse_options(argc, argv);
  if (options.error) {
    std::fprintf(stderr, "orvanta: %s\n", options.error->c_str());
    return 2;
  }

  // Builder: the plugin groups in their order.
  std::vector<std::string> args(argv, argv + argc);
  PluginSet plugins = plugins_builtin(args);

  auto context = build_context();
  if (!context) {
    std::fprintf(stderr, "orvanta: the generated application context failed during creation: %s\n",
                 app_error_log_text(context.error()).c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  // This run's update service and key, when given on the command line.
  if (options.update_origin || options.update_pubkey) {
    auto config = std::make_shared<AppConfig>(*context->config);
    if (options.update_origin) config->updater.endpoints = {updater_endpoint(*options.update_origin)};
    if (options.update_pubkey) config->updater.pubkey = *options.update_pubkey;
    context->config = std::move(config);
  }

  // Build the shell.
  auto user_data = platform::user_data_dir();
  if (!user_data) {
    std::fprintf(stderr, "error while building orvanta: %s\n", user_data.error().message.c_str());
    return 1;
  }
  auto exe = platform::current_exe();
  AppHandle app(context->config, *user_data / context->config->identifier,
                exe ? exe->parent_path() : std::filesystem::path());
  if (options.api_origin) app.set_api_origin(*options.api_origin);

  // One orvanta per data folder: a later launch hands its command line to the running one and
  // ends here, before any window exists.
  auto* single = dynamic_cast<SingleInstancePlugin*>(plugins.find("single-instance"));
  auto* deep_link = dynamic_cast<DeepLinkPlugin*>(plugins.find("deep-link"));
  if (single) {
    auto role = single->claim(app.data_dir(), args, platform::current_dir().string());
    if (!role) {
      std::fprintf(stderr, "error while building orvanta: %s\n", role.error().message.c_str());
      return 1;
    }
    if (*role == SingleInstancePlugin::Role::HandedOver) return 0;
  }
  for (const auto& p : plugins.all()) p->init(app);

  // The window's toolkit is loaded only here, once a window is to open.
  const WindowModule* module = nullptr;
  if (!options.browser && has_display()) {
    Result<const WindowModule*> loaded = fail("io", "orvanta’s own location is unknown");
    if (carried)
      loaded = carried;
    else if (exe)
      loaded = window_module_load(exe->parent_path() / kWindowModuleFile);
    if (!loaded) {
      std::fprintf(stderr, "orvanta: the window can’t be loaded (%s); serving the page in browser mode\n",
                   loaded.error().message.c_str());
    } else if (!(*loaded)->toolkit_init()) {
      std::fprintf(stderr, "orvanta: the display can’t be opened; serving the page in browser mode\n");
    } else {
      module = *loaded;
    }
  }
  bool windowed = module != nullptr;

  std::unique_ptr<Window> window;
  std::unique_ptr<BrowserBridge> bridge;
  if (windowed) {
    // A later launch's command line goes to the deep-link group on the main thread; the window
    // is neither raised nor focused for it.
    if (single && deep_link)
      serve_later_launches(*single, [module, deep_link](SecondLaunch launch) {
        module->run_on_main_thread(
            [deep_link, argv = std::move(launch.argv)] { deep_link->handle_second_instance(argv); });
      });
    const auto& windows = context->config->windows;
    WindowConfig main_config = windows.empty() ? WindowConfig{} : windows.front();
    auto created = module->create_window(app, plugins, *context->grants, PageFiles::embedded(), main_config);
    if (!created) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().message.c_str());
      return 1;
    }
    window = std::move(*created);
    window->on_close_requested([&app] { app.request_exit(0); });
    app.set_window_raiser([module, w = window.get()] { module->run_on_main_thread([w] { w->present(); }); });
  } else {
    if (single && deep_link)
      serve_later_launches(*single,
                           [deep_link](SecondLaunch launch) { deep_link->handle_second_instance(launch.argv); });
    // No window to show GTK's choosers over: zenity shows them, with orvanta's own environment.
    if (auto* dialogs = dynamic_cast<DialogPlugin*>(plugins.find("dialog")))
      dialogs->attach(std::make_shared<ZenityDialogs>(platform::environment_with({})));
    auto bound = BrowserBridge::bind(app, plugins, *context->grants, PageFiles::embedded());
    if (!bound) {
      std::fprintf(stderr, "Failed to setup app: %s\n", app_error_log_text(bound.error()).c_str());
      return 1;
    }
    bridge = std::move(*bound);
  }

  // Setup runs before the loop answers anything, so no command is handled before it returns.
  if (auto ok = app_setup(app); !ok) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().message.c_str());
    return 1;
  }
  // The skills commands choose files through whichever host the dialog group has.
  if (auto* dialogs = dynamic_cast<DialogPlugin*>(plugins.find("dialog")))
    if (auto runtime = app.state().get<SessionRuntime>()) runtime->set_file_chooser(dialog_file_chooser(*dialogs));
  on_run_event(app, RunEvent::Ready);

  // It uses `app`, so it is joined before app_run returns: the end of the run wakes it with a
  // byte of its own, which it tells from a signal's by the flag.
  std::atomic<bool> run_ending{false};
  // Plain, as is the exit waiter below: each is joined in this scope and a group adds nothing.
  std::thread signal_waiter;
  if (signal_pipe[0] >= 0)
    signal_waiter = std::thread([&app, &run_ending] {
      char b = 0;
      while (::read(signal_pipe[0], &b, 1) < 0 && errno == EINTR) {}
      if (!run_ending.load()) app.request_exit(0);
    });

  int code = 0;
  if (windowed) {
    std::thread exit_waiter;
    quit_when_exit_requested(app, *module, exit_waiter);
    module->run_loop();
    exit_waiter.join();
    code = app.wait_for_exit_request();
    // The window goes first (open dialogs answer as cancelled); the sessions close after it.
    app.set_window_raiser({});
    window.reset();
  } else {
    bridge->start();
    std::printf("orvanta: page at %s\n", bridge->page_url().c_str());
    std::fflush(stdout);
    code = app.wait_for_exit_request();
  }

  run_ending.store(true);
  if (signal_waiter.joinable()) {
    on_termination_signal(0);
    signal_waiter.join();
  }

  on_run_event(app, RunEvent::ExitRequested);
  on_run_event(app, RunEvent::Exit);
  if (bridge) bridge->stop();
  if (single) single->release();
  // The sign-in receivers tell `app` of callbacks; none may outlive it.
  auth_loopback_stop_all();
  join_setup_threads();
  TaskRuntime::global().shutdown();
  if (app.restart_requested() && exe) {
    std::fflush(stdout);
    ::execv(exe->c_str(), argv);
    std::fprintf(stderr, "orvanta: could not restart: %s\n", std::strerror(errno));
  }
  return code;
}

}  // namespace orvanta::shell
