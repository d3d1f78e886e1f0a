#include "shell/shell.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/helpers.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "platform/paths.h"
#include "sessions/exit_hook.h"
#include "shell/browser_bridge.h"
#include "shell/config.h"

namespace orvanta::shell {
namespace {

struct Options {
  bool browser = false;
  std::optional<std::string> api_origin;
  std::optional<std::string> error;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--browser") {
      o.browser = true;
    } else if (a == "--api-origin" || a.starts_with("--api-origin=")) {
      std::string value;
      if (a == "--api-origin") {
        if (i + 1 >= argc) {
          o.error = "--api-origin needs a value, for example --api-origin http://127.0.0.1:8780";
          return o;
        }
        value = argv[++i];
      } else {
        value = a.substr(std::strlen("--api-origin="));
      }
      auto origin = api_origin_parse(value);
      if (!origin) {
        o.error = "--api-origin takes an http or https origin, for example http://127.0.0.1:8780 (got \"" + value + "\")";
        return o;
      }
      o.api_origin = *origin;
    }
    // Anything else (an application link, say) is the deep-link group's business.
  }
  return o;
}

// The compiled-in context is built on a thread of its own with an 8 MiB stack.
struct ContextJob {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = app_context_generate();
  } catch (const std::exception& ex) {
    job->result = std::unexpected(std::string(ex.what()));
  }
  return nullptr;
}

std::expected<AppContext, std::string> build_context() {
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

}  // namespace

int app_run(int argc, char** argv) {
  // Termination signals become an exit request handled by a thread of our own, so the exit
  // path (closing every session) runs as it does when the window closes.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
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
                 context.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  // Build the shell.
  auto user_data = platform::user_data_dir();
  if (!user_data) {
    std::fprintf(stderr, "error while building orvanta: %s\n", user_data.error().c_str());
    return 1;
  }
  auto exe = platform::current_exe();
  AppHandle app(context->config, *user_data / context->config->identifier,
                exe ? exe->parent_path() : std::filesystem::path());
  if (options.api_origin) app.set_api_origin(*options.api_origin);
  for (const auto& p : plugins.all()) p->init(app);

  // Ready: the page's host first (here the browser bridge; the window has not been built yet),
  // then setup, then the page may call.
  if (!options.browser && has_display())
    std::fprintf(stderr, "orvanta: the desktop window isn't built into this version yet; starting in browser mode\n");
  auto bridge = BrowserBridge::bind(app, plugins, *context->grants, PageFiles::embedded());
  if (!bridge) {
    std::fprintf(stderr, "Failed to setup app: %s\n", bridge.error().c_str());
    return 1;
  }
  if (auto ok = app_setup(app); !ok) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
    return 1;
  }
  (*bridge)->start();
  std::printf("orvanta: page at %s\n", (*bridge)->page_url().c_str());
  std::fflush(stdout);

  std::thread signal_waiter([&app, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    app.request_exit(0);
  });
  signal_waiter.detach();  // blocked in sigwait for the life of the process; holds nothing that dies

  int code = app.wait_for_exit_request();
  on_run_event(app, RunEvent::ExitRequested);
  on_run_event(app, RunEvent::Exit);
  (*bridge)->stop();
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
