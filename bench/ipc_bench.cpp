// The command layer's costs: a small command dispatched in process, a command's round trip
// through browser mode on loopback, and start-up of `orvanta --browser` to its first answer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/commands.h"
#include "channels/store.h"
#include "sessions/runtime.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"

namespace {

using namespace orvanta;

struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

void BM_CommandDispatch(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "orvanta-bench";
  shell::AppHandle app(std::make_shared<shell::AppConfig>(shell::app_config_builtin()), dir, dir);
  app.state().manage(SessionRuntime::create(dir, std::make_shared<NullSink>(), nullptr));
  for (auto _ : state) {
    std::promise<Reply> done;
    Invocation inv;
    inv.cmd = "providers_discard_draft";
    inv.args = Json{{"draft", "d1"}};
    inv.app = &app;
    inv.reply = [&](Reply r) { done.set_value(std::move(r)); };
    ipc_invoke_handler(shell::command_table(), std::move(inv));
    benchmark::DoNotOptimize(done.get_future().get());
  }
}
BENCHMARK(BM_CommandDispatch)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

struct Child {
  pid_t pid = -1;
  int out = -1;
  int port = 0;
  std::string token;
};

Child start_browser_mode(const std::filesystem::path& home) {
  int p[2];
  if (pipe(p) != 0) return {};
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    execl(ORVANTA_EXE, ORVANTA_EXE, "--browser", nullptr);
    _exit(127);
  }
  close(p[1]);
  c.out = p[0];
  std::string line;
  char ch;
  while (read(c.out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  auto at = line.find("127.0.0.1:");
  if (at == std::string::npos) return c;
  c.port = std::atoi(line.c_str() + at + 10);
  c.token = line.substr(line.find("#token=") + 7);
  return c;
}

void stop(Child& c) {
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  close(c.out);
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  while (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) usleep(1000);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One keep-alive POST /ipc; answers the status.
int post_ipc(int fd, int port, const std::string& token, const std::string& body) {
  std::string req = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, static_cast<size_t>(n));
    auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto cl = got.find("Content-Length: ");
    size_t len = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
    if (got.size() >= end + 4 + len) return std::atoi(got.substr(9, 3).c_str());
  }
}

void BM_BrowserRoundTrip(benchmark::State& state) {
  auto home = std::filesystem::temp_directory_path() / ("orvanta-bench-rt-" + std::to_string(getpid()));
  Child c = start_browser_mode(home);
  int fd = connect_to(c.port);
  const std::string body = R"({"cmd":"plugin:app|version","args":{}})";
  for (auto _ : state) benchmark::DoNotOptimize(post_ipc(fd, c.port, c.token, body));
  close(fd);
  stop(c);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_BrowserRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_StartToFirstAnswer(benchmark::State& state) {
  auto home = std::filesystem::temp_directory_path() / ("orvanta-bench-start-" + std::to_string(getpid()));
  const std::string body = R"({"cmd":"plugin:app|version","args":{}})";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Child c = start_browser_mode(home);
    int fd = connect_to(c.port);
    post_ipc(fd, c.port, c.token, body);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    close(fd);
    stop(c);
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_StartToFirstAnswer)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
