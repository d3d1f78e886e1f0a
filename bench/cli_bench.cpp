// The in-session command line and the page export through a real `orvanta --browser`, each
// beside a reference measured in the same run (the machine is shared and noisy, so the ratio is
// the figure that holds):
// - `orvanta view <file>`: the real executable run through the installed `bin/orvanta` link with
//   a session agent's own environment, from its start until the `session://panel` event it
//   causes arrives on /ipc/events; against `curl` POSTing the same body with the same headers to
//   the same loopback server until the same event (and, as a breakdown, the command line's exact
//   request bytes written by this process on a socket of its own);
// - 100 `orvanta session` processes started at once in one session, each timed from its start to
//   the end of its output; against one `orvanta session` alone (with `orvanta help`, the same
//   process start with nothing sent, and `curl --version`, a program with many of the same shared
//   libraries, alone and 100 at once, to tell the process starts' share from the server's);
// - `view_export` of a small page view at the desktop viewport through /ipc, its whole round
//   trip; against a bare headless Chromium started with the same profile flags that prints an
//   empty page and exits.
// The measured and the reference runs alternate, their order swapped every round.
// Usage: orvanta_cli_bench [view rounds] [concurrent rounds] [export rounds] [view|session|export]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "browser_child.h"
#include "loopback_client.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using orvanta::Json;
using Env = std::map<std::string, std::string>;

const fs::path kFakes = fs::path(ORVANTA_BENCH_FAKES);
constexpr int kConcurrent = 100;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- child processes ----

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output, or -1
};

// Starts `program` with exactly `argv`, `env` and `cwd`; standard output on a pipe (closed on
// exec everywhere else, so a child started alongside never holds another's pipe open), standard
// input and error on /dev/null.
Spawned spawn(const fs::path& program, std::vector<std::string> argv, const Env& env, const fs::path& cwd) {
  Spawned s;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> ev;
  for (const auto& [k, v] : env) ev.push_back(k + "=" + v);
  std::vector<char*> evp;
  for (auto& e : ev) evp.push_back(e.data());
  evp.push_back(nullptr);
  int rc = ::posix_spawn(&s.pid, program.c_str(), &fa, nullptr, av.data(), evp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  if (rc != 0) {
    std::printf("  could not start %s: %s\n", program.c_str(), std::strerror(rc));
    ::close(p[0]);
    s.pid = -1;
    return s;
  }
  s.out = p[0];
  return s;
}

struct Ended {
  int exit_code = -1;
  std::string out;
};

// Reads the child's output to its end and reaps it.
Ended finish(Spawned& s) {
  Ended e;
  if (s.pid < 0) return e;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(s.out, buf, sizeof buf);
    if (n > 0) {
      e.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(s.out);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  return e;
}

bool answered_ok(const Ended& e) {
  auto j = Json::parse(e.out, nullptr, false);
  return e.exit_code == 0 && j.is_object() && j["ok"] == true;
}

// ---- the event stream: how many `session://panel` events have come ----

class PanelEvents {
 public:
  PanelEvents(int port, const std::string& token) {
    fd = bench::connect_loopback(port);
    if (fd < 0) return;
    std::string sub =
        "GET /ipc/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(fd, sub.data(), sub.size(), MSG_NOSIGNAL);
    thread = std::thread([this] { run(); });
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!connected.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PanelEvents() {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
  bool ready() const { return connected.load(); }
  std::uint64_t count() const { return panel.load(std::memory_order_acquire); }

  // Waits until more than `before` events have come, looking every 50 µs: short enough for the
  // figure, long enough not to take a processor from the processes measured.
  bool wait_past(std::uint64_t before, std::chrono::seconds limit) const {
    auto deadline = Clock::now() + limit;
    while (count() <= before) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  }

 private:
  void run() {
    std::string buf;
    char chunk[65536];
    bool head = false;
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t at = 0;
      if (!head) {
        auto end = buf.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        at = end + 4;
        head = true;
      }
      for (auto end = buf.find("\n\n", at); end != std::string::npos; end = buf.find("\n\n", at)) {
        std::string_view block = std::string_view(buf).substr(at, end - at);
        if (block.starts_with(": connected")) connected = true;
        if (block.starts_with("event: session://panel\n")) panel.fetch_add(1, std::memory_order_release);
        at = end + 2;
      }
      buf.erase(0, at);
    }
  }

  int fd = -1;
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> panel{0};
  std::thread thread;
};

// ---- the command line's own request bytes ----

// Listens on a loopback port of its own, takes one request whole and answers it with an empty
// success, so that the bytes the command line sends can be replayed as they are.
class OneRequest {
 public:
  OneRequest() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    thread = std::thread([this] { run(); });
  }
  ~OneRequest() {
    ::shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
  int port = 0;
  std::string request() {
    if (thread.joinable()) thread.join();
    return got;
  }

 private:
  void run() {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      auto end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      auto cl = got.find("Content-Length: ");
      std::size_t body = cl == std::string::npos ? 0 : std::strtoul(got.c_str() + cl + 16, nullptr, 10);
      if (got.size() >= end + 4 + body) break;
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 22\r\nConnection: close\r\n\r\n"
        "{\"ok\":true,\"data\":{}}\n";
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  int fd = -1;
  std::string got;
  std::thread thread;
};

void replace_once(std::string& s, const std::string& from, const std::string& to) {
  if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

// ---- a session with an agent in it ----

struct Session {
  std::string id, agent;
  fs::path dir, orvanta;  // the session's folder; the installed command line
  Env env;                // the agent's environment
  int panel_port = 0;
  std::string panel_authority;
  fs::path scratch;  // the benchmark's own folder
};

std::optional<Json> call(const bench::IpcConnection& ipc, const std::string& cmd, const Json& args) {
  auto a = ipc.send(ipc.request(Json{{"cmd", cmd}, {"args", args}}.dump()));
  if (a.status != 200) {
    std::printf("  %s answered %d %s%s\n", cmd.c_str(), a.status, a.body.substr(0, 300).c_str(), a.failure.c_str());
    return std::nullopt;
  }
  return Json::parse(a.body, nullptr, false);
}

std::optional<Session> open_session(const bench::IpcConnection& ipc, const fs::path& log) {
  auto s = call(ipc, "session_create",
                Json{{"userId", "bench-user"},
                     {"project", {{"id", "p1"}, {"name", "Bench"}, {"description", "Bench"}}},
                     {"name", "Bench"},
                     {"apiUrl", "http://127.0.0.1:8780"}});
  if (!s || !(*s)["id"].is_string() || !(*s)["dir"].is_string()) return std::nullopt;
  Session out;
  out.id = (*s)["id"];
  out.dir = (*s)["dir"].get<std::string>();
  auto a = call(ipc, "agent_start", Json{{"sessionId", out.id}, {"req", {{"kind", "codex"}}}});
  if (!a || !(*a)["id"].is_string()) return std::nullopt;
  out.agent = (*a)["id"];
  // The agent's environment, from the fake agent's start record.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    std::istringstream in(read_file(log));
    std::string line;
    Env seen;
    bool ended = false;
    while (std::getline(in, line)) {
      if (line.starts_with("env=")) {
        auto eq = line.find('=', 4);
        if (eq != std::string::npos) seen[line.substr(4, eq - 4)] = line.substr(eq + 1);
      }
      if (line.starts_with("=== end ")) ended = true;
    }
    if (ended) {
      out.env = std::move(seen);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string url = out.env["ORVANTA_PANEL_URL"];
  const std::string path = out.env["PATH"];
  if (!url.starts_with("http://127.0.0.1:") || path.empty()) {
    std::printf("  the agent's environment has no panel URL or PATH\n");
    return std::nullopt;
  }
  out.panel_authority = url.substr(7, url.find('/', 7) == std::string::npos ? std::string::npos : url.find('/', 7) - 7);
  out.panel_port = std::atoi(out.panel_authority.c_str() + 10);
  out.orvanta = fs::path(path.substr(0, path.find(':'))) / "orvanta";
  if (!fs::is_symlink(out.orvanta)) {
    std::printf("  %s is not the installed link\n", out.orvanta.c_str());
    return std::nullopt;
  }
  return out;
}

Ended orvanta(const Session& s, std::vector<std::string> args) {
  args.insert(args.begin(), "orvanta");  // by bare name, as a shell runs it from PATH
  Spawned p = spawn(s.orvanta, std::move(args), s.env, s.dir);
  return finish(p);
}

void print_row(const char* label, std::vector<double>& v, const char* note) {
  std::sort(v.begin(), v.end());
  std::printf("  %-10s median %8.2f ms   p99 %8.2f ms   max %8.2f ms   (%zu runs; %s)\n", label,
              bench::quantile(v, 0.5), bench::quantile(v, 0.99), v.empty() ? 0.0 : v.back(), v.size(), note);
}

// ---- (1) orvanta view until its panel event ----

bool view_bench(const Session& s, PanelEvents& events, int rounds) {
  std::ofstream(s.dir / "views" / "bench.html", std::ios::binary) << "<!doctype html><h1>Bench</h1>";
  const std::vector<std::string> args = {"orvanta", "view", "views/bench.html", "--title", "Bench"};

  // The command line's request bytes, taken by a listener of this process's own, then addressed
  // to the session's server as the command line would.
  std::string wire;
  {
    OneRequest capture;
    Env env = s.env;
    env["ORVANTA_PANEL_URL"] = "http://127.0.0.1:" + std::to_string(capture.port) + "/";
    Spawned p = spawn(s.orvanta, args, env, s.dir);
    Ended e = finish(p);
    wire = capture.request();
    if (e.exit_code != 0 || wire.empty()) {
      std::printf("view: the command line's request wasn't taken (exit %d)\n", e.exit_code);
      return false;
    }
    replace_once(wire, "Host: 127.0.0.1:" + std::to_string(capture.port) + "\r\n",
                 "Host: " + s.panel_authority + "\r\n");
  }
  const auto body_at = wire.find("\r\n\r\n");
  const std::string body = wire.substr(body_at + 4);
  const fs::path body_file = s.scratch / "view-body.json";
  std::ofstream(body_file, std::ios::binary) << body;
  const std::string url = "http://" + s.panel_authority + "/api/panel";
  const std::string token = s.env.at("ORVANTA_AGENT_TOKEN");
  const std::vector<std::string> curl_args = {"curl",
                                              "-sS",
                                              "-o",
                                              "/dev/null",
                                              "-X",
                                              "POST",
                                              "-H",
                                              "Authorization: Bearer " + token,
                                              "-H",
                                              "Content-Type: application/json",
                                              "-H",
                                              "Connection: close",
                                              "--data-binary",
                                              "@" + body_file.string(),
                                              url};

  std::vector<double> cli_ms, curl_ms, raw_ms;
  int failures = 0;
  auto measured = [&] {
    auto before = events.count();
    auto t0 = Clock::now();
    Spawned p = spawn(s.orvanta, args, s.env, s.dir);
    bool seen = p.pid > 0 && events.wait_past(before, std::chrono::seconds(30));
    auto t1 = Clock::now();
    Ended e = finish(p);
    if (!seen || !answered_ok(e)) {
      ++failures;
      std::printf("  orvanta view: %s exit %d %s\n", seen ? "event seen," : "no event,", e.exit_code, e.out.c_str());
      return;
    }
    cli_ms.push_back(millis(t1 - t0));
  };
  auto with_curl = [&] {
    auto before = events.count();
    auto t0 = Clock::now();
    Spawned p = spawn("/usr/bin/curl", curl_args, {{"PATH", "/usr/bin:/bin"}}, s.dir);
    bool seen = p.pid > 0 && events.wait_past(before, std::chrono::seconds(30));
    auto t1 = Clock::now();
    Ended e = finish(p);
    if (!seen || e.exit_code != 0) {
      ++failures;
      std::printf("  curl: %s exit %d\n", seen ? "event seen," : "no event,", e.exit_code);
      return;
    }
    curl_ms.push_back(millis(t1 - t0));
  };
  auto raw = [&] {
    auto before = events.count();
    auto t0 = Clock::now();
    int fd = bench::connect_loopback(s.panel_port);
    bool sent = fd >= 0 && ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
    bool seen = sent && events.wait_past(before, std::chrono::seconds(30));
    auto t1 = Clock::now();
    std::string answer;
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    if (!seen || !answer.starts_with("HTTP/1.1 200")) {
      ++failures;
      std::printf("  raw POST: %s %s\n", seen ? "event seen," : "no event,", answer.substr(0, 80).c_str());
      return;
    }
    raw_ms.push_back(millis(t1 - t0));
  };
  for (int i = 0; i < 3; ++i) measured(), with_curl(), raw();  // warm the page cache and the server
  cli_ms.clear(), curl_ms.clear(), raw_ms.clear();
  for (int r = 0; r < rounds; ++r) {
    switch (r % 3) {
      case 0:
        measured(), with_curl(), raw();
        break;
      case 1:
        with_curl(), raw(), measured();
        break;
      default:
        raw(), measured(), with_curl();
        break;
    }
  }
  if (cli_ms.empty() || curl_ms.empty()) return false;
  double m = bench::quantile(cli_ms, 0.5), c = bench::quantile(curl_ms, 0.5), b = bench::quantile(raw_ms, 0.5);
  double m99 = bench::quantile(cli_ms, 0.99), c99 = bench::quantile(curl_ms, 0.99);
  std::printf("orvanta view: from the process's start to its session://panel event on /ipc/events (%zu-byte request)\n",
              wire.size());
  print_row("measured", cli_ms, "orvanta view through the installed link, the agent's environment");
  print_row("reference", curl_ms, "/usr/bin/curl POSTing the same body and headers");
  print_row("breakdown", raw_ms, "the same request bytes on a socket of this process");
  std::printf("  ratio      median %5.2f   p99 %5.2f   target median ratio <= 2: %s\n", m / c, m99 / c99,
              m / c <= 2 ? "met" : "NOT met");
  std::printf("  (against the in-process socket: median %.2f)\n", b > 0 ? m / b : 0.0);
  if (failures) std::printf("  %d runs failed\n", failures);
  std::fflush(stdout);
  return failures == 0;
}

// ---- (2) 100 orvanta session calls at once ----

struct Burst {
  std::vector<double> ms;  // each process, from its start to the end of its output
  double wall = 0;         // the first start to the last end
  int failed = 0;
};

// `args` run through the installed command line, or `program` when one is given (whose answer
// then only has to exit 0).
Burst burst(const Session& s, const std::vector<std::string>& args, const fs::path& program = {}) {
  Burst b;
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Spawned> kids(kConcurrent);
  std::vector<Clock::time_point> started(kConcurrent), ended(kConcurrent);
  std::vector<std::string> outs(kConcurrent);
  std::atomic<int> expected{kConcurrent};
  // Each end is taken as it comes, on a thread of its own, while the rest are still starting.
  std::thread reader([&] {
    int done = 0;
    epoll_event evs[64];
    char buf[16384];
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (done < expected.load() && Clock::now() < deadline) {
      int n = ::epoll_wait(ep, evs, 64, 200);
      for (int i = 0; i < n; ++i) {
        int k = static_cast<int>(evs[i].data.u32);
        ssize_t got = ::read(kids[k].out, buf, sizeof buf);
        if (got > 0) {
          outs[k].append(buf, static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        ended[k] = Clock::now();
        ::epoll_ctl(ep, EPOLL_CTL_DEL, kids[k].out, nullptr);
        ::close(kids[k].out);
        kids[k].out = -1;
        ++done;
      }
    }
  });
  int started_count = 0;
  for (int k = 0; k < kConcurrent; ++k) {
    started[k] = Clock::now();
    Spawned p = spawn(program.empty() ? s.orvanta : program, args, s.env, s.dir);
    if (p.pid < 0) break;
    kids[k].pid = p.pid;
    kids[k].out = p.out;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLHUP;
    ev.data.u32 = static_cast<std::uint32_t>(k);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, p.out, &ev);
    ++started_count;
  }
  // Those that didn't start count as failed, and the reader waits for the others only.
  b.failed += kConcurrent - started_count;
  expected = started_count;
  reader.join();
  ::close(ep);
  Clock::time_point last = started[0];
  for (int k = 0; k < started_count; ++k) {
    int status = 0;
    if (kids[k].out >= 0) {  // never ended within the limit
      ::kill(kids[k].pid, SIGKILL);
      ::close(kids[k].out);
    }
    ::waitpid(kids[k].pid, &status, 0);
    Ended e{WIFEXITED(status) ? WEXITSTATUS(status) : -1, outs[k]};
    if (kids[k].out >= 0 || (program.empty() ? !answered_ok(e) : e.exit_code != 0)) {
      if (b.failed++ == 0) std::printf("  a concurrent call failed: exit %d %s\n", e.exit_code, e.out.c_str());
      continue;
    }
    b.ms.push_back(millis(ended[k] - started[k]));
    last = std::max(last, ended[k]);
  }
  b.wall = millis(last - started[0]);
  return b;
}

bool session_bench(const Session& s, int rounds) {
  std::vector<double> together, alone, walls, help_together, help_alone, curl_together;
  int failed = 0;
  auto measured = [&] {
    Burst b = burst(s, {"orvanta", "session"});
    failed += b.failed;
    together.insert(together.end(), b.ms.begin(), b.ms.end());
    walls.push_back(b.wall);
  };
  auto alone_runs = [&](const std::string& what, std::vector<double>& into) {
    for (int i = 0; i < 10; ++i) {
      auto t0 = Clock::now();
      Ended e = orvanta(s, {what});
      auto t1 = Clock::now();
      if (!answered_ok(e)) {
        ++failed;
        continue;
      }
      into.push_back(millis(t1 - t0));
    }
  };
  auto reference = [&] { alone_runs("session", alone); };
  // The breakdown: the same process start with nothing sent, alone and 100 at once.
  auto breakdown = [&] {
    alone_runs("help", help_alone);
    Burst b = burst(s, {"orvanta", "help"});
    failed += b.failed;
    help_together.insert(help_together.end(), b.ms.begin(), b.ms.end());
    Burst c = burst(s, {"curl", "--version"}, "/usr/bin/curl");
    failed += c.failed;
    curl_together.insert(curl_together.end(), c.ms.begin(), c.ms.end());
  };
  reference();  // warm
  alone.clear();
  for (int r = 0; r < rounds; ++r)
    if (r % 2)
      reference(), breakdown(), measured();
    else
      measured(), reference(), breakdown();
  if (together.empty() || alone.empty()) return false;
  double p99 = bench::quantile(together, 0.99);
  std::printf(
      "orvanta session: %d processes started at once in one session, %d rounds; each from its start to the end "
      "of its answer\n",
      kConcurrent, rounds);
  print_row("measured", together, "each of the 100 at once");
  print_row("reference", alone, "one orvanta session alone");
  std::printf("  ratio      median %5.2f   p99 %5.2f   target p99 < 500 ms: %s; %zu of %d answered\n",
              bench::quantile(together, 0.5) / bench::quantile(alone, 0.5), p99 / bench::quantile(alone, 0.99),
              p99 < 500 && failed == 0 ? "met" : "NOT met", together.size(), kConcurrent * rounds);
  double wall_median = bench::quantile(walls, 0.5);  // sorts them
  std::printf("  a round's first start to its last answer: median %.1f ms, max %.1f ms\n", wall_median, walls.back());
  std::printf("  breakdown: `orvanta help` (the same process start, nothing sent to the server):\n");
  print_row("alone", help_alone, "orvanta help alone");
  print_row("100 at once", help_together, "each of 100 orvanta help at once");
  std::printf("  and this machine's start of a program with many of the same shared libraries:\n");
  print_row("100 at once", curl_together, "each of 100 curl --version at once");
  std::fflush(stdout);
  return failed == 0;
}

// ---- (3) a page view's export ----

bool export_bench(int port, const std::string& token, const Session& s, const fs::path& dir, int rounds) {
  // A connection of its own: the one opened at the start may have been ended as idle meanwhile.
  bench::IpcConnection ipc(port, token);
  std::ofstream(s.dir / "views" / "card.html", std::ios::binary)
      << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Card</title><style>body{font-family:sans-serif;"
         "margin:40px}h1{color:#246}</style></head><body><h1>Launch plan</h1><p>Three steps, one week.</p>"
         "<ul><li>Write</li><li>Review</li><li>Ship</li></ul></body></html>";
  Ended shown = orvanta(s, {"view", "views/card.html", "--title", "Card"});
  auto j = Json::parse(shown.out, nullptr, false);
  if (!answered_ok(shown) || !j["data"]["view"]["id"].is_string()) {
    std::printf("export: the view wasn't shown: %s\n", shown.out.c_str());
    return false;
  }
  const std::string view = j["data"]["view"]["id"];
  const std::string request = ipc.request(
      Json{{"cmd", "view_export"}, {"args", {{"sessionId", s.id}, {"viewId", view}, {"viewport", "desktop"}}}}.dump());

  const fs::path profile = dir / "chromium-profile";
  std::vector<std::string> chromium_args = {"chromium",
                                            "--headless",
                                            "--user-data-dir=" + profile.string(),
                                            "--no-first-run",
                                            "--no-default-browser-check",
                                            "--disable-background-networking",
                                            "--disable-component-update",
                                            "--disable-sync",
                                            "--disable-extensions",
                                            "--disable-default-apps",
                                            "--mute-audio",
                                            "--noerrdialogs",
                                            "--dump-dom",
                                            "about:blank"};
  if (::geteuid() == 0) chromium_args.insert(chromium_args.begin() + 1, "--no-sandbox");
  Env chromium_env = {{"PATH", "/usr/bin:/bin"}, {"HOME", (dir / "home").string()}};

  std::vector<double> export_ms, bare_ms;
  std::size_t png_bytes = 0;
  int failures = 0;
  auto measured = [&] {
    auto t0 = Clock::now();
    auto a = ipc.send(request);
    auto t1 = Clock::now();
    if (a.status != 200 || !a.body.starts_with("\x89PNG")) {
      ++failures;
      std::printf("  view_export answered %d %s%s\n", a.status, a.body.substr(0, 300).c_str(), a.failure.c_str());
      return;
    }
    png_bytes = a.body.size();
    export_ms.push_back(millis(t1 - t0));
  };
  auto reference = [&] {
    fs::remove_all(profile);
    auto t0 = Clock::now();
    Spawned p = spawn("/usr/bin/chromium", chromium_args, chromium_env, dir);
    Ended e = finish(p);
    auto t1 = Clock::now();
    if (e.exit_code != 0 || e.out.find("<html>") == std::string::npos) {
      ++failures;
      std::printf("  bare chromium: exit %d %s\n", e.exit_code, e.out.substr(0, 200).c_str());
      return;
    }
    bare_ms.push_back(millis(t1 - t0));
  };
  measured(), reference();  // warm
  export_ms.clear(), bare_ms.clear();
  for (int r = 0; r < rounds; ++r)
    if (r % 2)
      reference(), measured();
    else
      measured(), reference();
  fs::remove_all(profile);
  if (export_ms.empty() || bare_ms.empty()) return false;
  double m = bench::quantile(export_ms, 0.5), ref = bench::quantile(bare_ms, 0.5);
  std::printf("page export: view_export of a small page view at the desktop viewport through /ipc (%zu-byte PNG)\n",
              png_bytes);
  print_row("measured", export_ms, "the whole /ipc round trip");
  print_row("reference", bare_ms, "chromium --headless --dump-dom about:blank, start to exit");
  double slowest = export_ms.back();  // sorted by the quantile above
  std::printf("  ratio      median %5.2f   target under 3 s: %s (max %.0f ms)\n", m / ref,
              slowest < 3000 ? "met" : "NOT met", slowest);
  if (failures) std::printf("  %d runs failed\n", failures);
  std::fflush(stdout);
  return failures == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int view_rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  int session_rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
  int export_rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 6;
  std::string only = argc > 4 ? argv[4] : "";
  std::printf("load before: %s   cpus: %u\n", bench::load_average().c_str(), std::thread::hardware_concurrency());

  std::string tmpl = (fs::temp_directory_path() / "orvanta-cli-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path dir = tmpl;
  fs::create_directories(dir / "home" / ".local" / "bin");
  fs::create_symlink(kFakes / "agents" / "codex", dir / "home" / ".local" / "bin" / "codex");
  fs::create_symlink(kFakes / "agents" / "login-shell", dir / "login-shell");
  const fs::path log = dir / "agents.log";
  bench::BrowserChild c = bench::browser_child_start(ORVANTA_EXE, dir / "stderr.txt",
                                                     {{"XDG_DATA_HOME", (dir / "data").string()},
                                                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                      {"HOME", (dir / "home").string()},
                                                      {"SHELL", (dir / "login-shell").string()},
                                                      {"FAKE_AGENT_LOG", log.string()}});
  bool ok = c.port != 0;
  if (!ok) std::printf("orvanta --browser did not print its page address (see %s)\n", (dir / "stderr.txt").c_str());
  if (ok) {
    PanelEvents events(c.port, c.token);
    bench::IpcConnection ipc(c.port, c.token);
    auto session = open_session(ipc, log);
    ok = events.ready() && session.has_value();
    if (ok) {
      session->scratch = dir;
      fs::create_directories(session->dir / "views");
      if (only.empty() || only == "view") ok = view_bench(*session, events, view_rounds) && ok;
      if (only.empty() || only == "session") ok = session_bench(*session, session_rounds) && ok;
      if (only.empty() || only == "export") ok = export_bench(c.port, c.token, *session, dir, export_rounds) && ok;
      bench::IpcConnection last(c.port, c.token);
      call(last, "agent_stop", Json{{"sessionId", session->id}, {"agentId", session->agent}});
      call(last, "session_close", Json{{"sessionId", session->id}});
    } else {
      std::printf("the event stream or the session didn't start\n");
    }
  }
  bench::browser_child_stop(c);
  fs::remove_all(dir);
  std::printf("load after: %s\n", bench::load_average().c_str());
  return ok ? 0 : 1;
}
