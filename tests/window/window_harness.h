// The real window of orvanta inside the test process: the same MainWindow, plugin groups and
// grants as the application, showing either the embedded page or a small page of the test's
// own, which the test drives by calling functions in it. Needs a display (xvfb-run).
#pragma once

#include <brotli/encode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/embedded_page.h"
#include "shell/grants.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/single_instance.h"
#include "shell/shell.h"
#include "shell/window.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

// A virtual display of the test's own, so that windows of tests running beside it never cover
// the window this test looks at, nor take the pointer it moves.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~OwnDisplay() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
  std::string name;  // ":<n>", empty when Xvfb couldn't start
};

inline bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

#define ORVANTA_NEEDS_DISPLAY()                                                                                \
  do {                                                                                                         \
    if (!::orvanta::testing::display_available())                                                              \
      GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset); scripts/test runs this under xvfb-run"; \
    if (!::orvanta::shell::window_toolkit_init()) GTEST_SKIP() << "the display can't be opened";               \
  } while (0)

// Runs the GTK main loop until `done` holds or the time is up; answers `done()`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  guint tick = g_timeout_add(
      10, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

inline void pump_for(std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, span + std::chrono::seconds(1));
}

// A table of page files compressed as the build compresses the real page.
class TestPage {
 public:
  explicit TestPage(const std::map<std::string, std::string>& files) {
    for (const auto& [key, content] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 64, '\0');
      size_t n = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &n,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(n);
      keys.push_back(key);
      blobs.push_back(std::move(out));
      sizes.push_back(content.size());
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
      entries.push_back(shell::EmbeddedFile{keys[i].c_str(), reinterpret_cast<const unsigned char*>(blobs[i].data()),
                                            blobs[i].size(), sizes[i]});
    entries.push_back(shell::EmbeddedFile{nullptr, nullptr, 0, 0});
    table = std::make_unique<shell::PageFiles>(entries.data(), keys.size());
  }
  const shell::PageFiles& files() const { return *table; }

 private:
  std::vector<std::string> keys, blobs;
  std::vector<std::size_t> sizes;
  std::vector<shell::EmbeddedFile> entries;
  std::unique_ptr<shell::PageFiles> table;
};

// A page that offers the test what it needs: `invoke` (the raw bridge, answering the status,
// content type and body), and `seen`, the events the window delivered. The script is a file of
// its own: the page's policy runs no inline script.
inline const char* kBridgeScript = R"JS(
window.seen = [];
window.__orvantaEvent = (name, payload) => window.seen.push([name, payload]);
window.post = async (body) => {
  const r = await fetch('orvanta-app://app/ipc', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  const type = r.headers.get('Content-Type');
  if (type === 'application/octet-stream') return { status: r.status, type, bytes: Array.from(new Uint8Array(await r.arrayBuffer())) };
  const text = await r.text();
  return { status: r.status, type, body: text === '' ? null : JSON.parse(text) };
};
window.invoke = (cmd, args) => window.post(JSON.stringify({ cmd, args }));
window.listen = (event) => window.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 1 });
)JS";
inline const char* kBridgePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge</title></head><body>
<script src="/bridge.js"></script></body></html>)HTML";

class WindowHarness {
 public:
  // `files`: the test's own page (key → content); empty: the embedded page. `argv` is the
  // application's own command line. The data folder is <data_home>/com.orvanta.app.
  explicit WindowHarness(std::map<std::string, std::string> files = {{"/index.html", kBridgePage}},
                         std::vector<std::string> argv = {"orvanta"},
                         std::optional<std::filesystem::path> data_home = std::nullopt)
      : home(data_home.value_or(temp.path())) {
    auto cfg = shell::app_config_builtin();
    config = std::make_shared<const shell::AppConfig>(cfg);
    app = std::make_unique<shell::AppHandle>(config, home / cfg.identifier, std::filesystem::path());
    plugins = std::make_unique<shell::PluginSet>(shell::plugins_builtin(argv));
    grants = shell::grant_table_builtin();
    if (!files.empty()) {
      files.emplace("/bridge.js", kBridgeScript);  // unless the test brings its own
      page = std::make_unique<TestPage>(files);
    }
    single = dynamic_cast<shell::SingleInstancePlugin*>(plugins->find("single-instance"));
    deep_link = dynamic_cast<shell::DeepLinkPlugin*>(plugins->find("deep-link"));
  }

  ~WindowHarness() {
    window.reset();
    if (single) single->release();
    // Let the web view's last messages go before the next test's window.
    pump_for(std::chrono::milliseconds(50));
  }

  // Claims the data folder as app_run does, starts the plugin groups and opens the window.
  ::testing::AssertionResult open() {
    if (single) {
      auto role = single->claim(app->data_dir(), {"orvanta"}, "/");
      if (!role) return ::testing::AssertionFailure() << role.error().message;
      if (*role != shell::SingleInstancePlugin::Role::First) return ::testing::AssertionFailure() << "not first";
      auto* deep = deep_link;
      auto served = single->serve([deep](shell::SecondLaunch launch) {
        shell::run_on_main_thread([deep, argv = std::move(launch.argv)] { deep->handle_second_instance(argv); });
      });
      if (!served) return ::testing::AssertionFailure() << served.error().message;
    }
    for (const auto& p : plugins->all()) p->init(*app);
    auto cfg = config->windows.empty() ? shell::WindowConfig{} : config->windows.front();
    auto w =
        shell::MainWindow::create(*app, *plugins, grants, page ? page->files() : shell::PageFiles::embedded(), cfg);
    if (!w) return ::testing::AssertionFailure() << w.error().message;
    window = std::move(*w);
    WebKitWebView* view = window->web_view();
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<WindowHarness*>(self)->loaded = true;
                     }),
                     this);
    if (!pump_until([&] { return loaded; })) return ::testing::AssertionFailure() << "the page didn't load";
    return ::testing::AssertionSuccess();
  }

  // Runs `body` as an async function in the page with `input` (any JSON) bound; answers what it
  // returns, as JSON, or the text of its failure.
  std::expected<Json, std::string> run(const std::string& body, const Json& input = nullptr,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    struct State {
      bool done = false;
      std::expected<Json, std::string> result = std::unexpected(std::string("no answer in time"));
    };
    auto state = std::make_shared<State>();
    std::string wrapped = "const value = await (async (input) => {\n" + body +
                          "\n})(JSON.parse(inputJson));\nreturn JSON.stringify(value === undefined ? null : value);";
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "inputJson", g_variant_new_string(input.dump().c_str()));
    webkit_web_view_call_async_javascript_function(
        window->web_view(), wrapped.c_str(), -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* st = static_cast<std::shared_ptr<State>*>(data);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!v) {
            (*st)->result = std::unexpected(std::string(error ? error->message : "failed"));
            g_clear_error(&error);
          } else {
            if (jsc_value_is_string(v)) {
              char* s = jsc_value_to_string(v);
              auto parsed = json_read_strict(s);
              (*st)->result =
                  parsed ? std::expected<Json, std::string>(*parsed) : std::unexpected(std::string("not JSON: ") + s);
              g_free(s);
            } else {
              (*st)->result = Json(nullptr);
            }
            g_object_unref(v);
          }
          (*st)->done = true;
          delete st;
        },
        new std::shared_ptr<State>(state));
    pump_until([&] { return state->done; }, limit);
    return state->result;
  }

  // The value of a JavaScript expression, as JSON.
  Json eval(const std::string& expression) {
    auto r = run("return (" + expression + ");");
    EXPECT_TRUE(r.has_value()) << expression << ": " << r.error();
    return r ? *r : Json();
  }

  TempDir temp;
  std::filesystem::path home;
  std::shared_ptr<const shell::AppConfig> config;
  std::unique_ptr<shell::AppHandle> app;
  std::unique_ptr<shell::PluginSet> plugins;
  shell::GrantTable grants;
  std::unique_ptr<TestPage> page;
  shell::SingleInstancePlugin* single = nullptr;
  shell::DeepLinkPlugin* deep_link = nullptr;
  std::unique_ptr<shell::MainWindow> window;
  bool loaded = false;
};

// Runs the real executable with the given arguments and environment additions; answers its exit
// status once it ends, pumping the main loop meanwhile (the running window must keep answering).
inline std::optional<int> run_orvanta(const std::vector<std::string>& args,
                                      const std::vector<std::pair<std::string, std::string>>& env,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    unsetenv("ORVANTA_PANEL_URL");
    unsetenv("ORVANTA_AGENT_TOKEN");
    std::vector<std::string> all = {ORVANTA_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ORVANTA_EXE, argv.data());
    _exit(127);
  }
  std::optional<int> status;
  pump_until(
      [&] {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status.has_value();
      },
      limit);
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return status;
}

}  // namespace orvanta::testing
