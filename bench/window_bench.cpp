// The desktop window's costs, under a display (run with xvfb-run):
// - start-up to the first answer: from starting a process that runs orvanta's desktop start-up
//   (app_run, window and embedded page) until the page has received the answer to its first
//   command over the native bridge;
// - memory: the proportional set size of orvanta with its window open and idle, its web and
//   network processes included.
// The first needs to see inside the window, so it runs app_run in this program, started again
// with --window-start-child; the second measures the real executable.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "shell/window.h"

namespace {

constexpr const char* kChildFlag = "--window-start-child";
constexpr int kReportFd = 3;

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

std::vector<std::string> own_command_line() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string a; std::getline(f, a, '\0');) out.push_back(a);
  return out;
}

// ---- the child: orvanta's desktop start-up, reporting the page's first answer ----

void on_ipc_finished(WebKitWebResource*, gpointer) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  char b = 1;
  [[maybe_unused]] auto w = write(kReportFd, &b, 1);
}

void on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && std::string_view(uri) == "orvanta-app://app/ipc")
    g_signal_connect(resource, "finished", G_CALLBACK(on_ipc_finished), nullptr);
}

// Runs on the first turns of the event loop, before the page has made any request.
gboolean watch_window(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) {
      g_signal_connect(child, "resource-load-started", G_CALLBACK(on_resource), nullptr);
      found = true;
    }
  }
  g_list_free(windows);
  return found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

struct WindowChild {
  WindowChild() {
    auto args = own_command_line();
    if (args.size() < 2 || args[1] != kChildFlag) return;
    g_timeout_add(0, watch_window, nullptr);
    char name[] = "orvanta";
    char* argv[] = {name, nullptr};
    std::_Exit(orvanta::shell::app_run(1, argv, orvanta_window_module()));
  }
} window_child;

// ---- the measurements ----

struct Started {
  pid_t pid = -1;
  int report = -1;
};

Started start(const std::filesystem::path& home, const std::vector<std::string>& args) {
  int p[2];
  Started s;
  if (pipe2(p, O_CLOEXEC) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(p[1], kReportFd);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  s.report = p[0];
  return s;
}

void stop(Started& s) {
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  if (s.report >= 0) close(s.report);
}

void BM_WindowStartToFirstAnswer(benchmark::State& state) {
  if (!has_display()) {
    state.SkipWithError("needs a display: run under xvfb-run");
    return;
  }
  auto home = std::filesystem::temp_directory_path() / ("orvanta-bench-window-" + std::to_string(getpid()));
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Started c = start(home, {self, kChildFlag});
    pollfd p{c.report, POLLIN, 0};
    bool answered = poll(&p, 1, 60000) == 1;
    auto t1 = std::chrono::steady_clock::now();
    stop(c);
    if (!answered) {
      state.SkipWithError("the page didn't answer within a minute");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_WindowStartToFirstAnswer)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The process and every process it started, however deep.
std::vector<pid_t> tree_of(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string st;
    pid_t ppid = 0;
    rest >> st >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out;
  for (auto [pid, _] : parent) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

long pss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  return 0;
}

void BM_WindowIdleMemory(benchmark::State& state) {
  if (!has_display()) {
    state.SkipWithError("needs a display: run under xvfb-run");
    return;
  }
  auto home = std::filesystem::temp_directory_path() / ("orvanta-bench-memory-" + std::to_string(getpid()));
  double total = 0, ui = 0;
  std::size_t processes = 0;
  for (auto _ : state) {
    Started c = start(home, {ORVANTA_EXE});
    // Open and idle: the web process is up and the page has had time to settle.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tree_of(c.pid).size() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    auto tree = tree_of(c.pid);
    long sum = 0;
    for (pid_t p : tree) sum += pss_kib(p);
    total = sum / 1024.0;
    ui = pss_kib(c.pid) / 1024.0;
    processes = tree.size();
    stop(c);
  }
  state.counters["pss_total_MiB"] = total;
  state.counters["pss_ui_MiB"] = ui;
  state.counters["processes"] = static_cast<double>(processes);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_WindowIdleMemory)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
