// The command layer's costs, each beside a bare reference measured in the same run (the machine
// is shared and noisy, so the ratio is the figure that holds):
// - browser round trip: a short command (`providers_discard_draft`, a command task) POSTed to
//   /ipc of a real `orvanta --browser` process, against the same POST to a bare loopback HTTP
//   server written here in plain blocking sockets (a process of its own reading a request,
//   answering a constant), same client (one keep-alive socket), same number of requests; beside
//   it, the same for `sessions_list` (a blocking-pool command, handed to a pool thread) and for
//   net::HttpServer answering a constant (orvanta's server without the bridge, inside this
//   process);
// - socket round trip: the same `sessions_list` as a frame on the browser bridge's WebSocket
//   (/ipc/socket) of the same process, against the POST to /ipc above, interleaved in the same run;
// - terminal output: 20 MB of `session://pty` events (128 KiB each, emitted through
//   plugin:event|emit) received whole on the socket, against the same received on the
//   Server-Sent-Events stream (/ipc/events), one reader connected at a time, rounds alternated;
// - in-process dispatch: a trivial command through ipc_invoke_handler, against the same call
//   handed to the same command-task workers and answered there, back through the same future;
// - start-up of `orvanta --browser` to its first answer (no reference; shown for the record).
// The measured and the reference calls are interleaved one by one, their order swapped every round.
// Usage: orvanta_ipc_bench [rounds] [batch] [browser|dispatch|start]
// ORVANTA_EXE in the environment measures another build of orvanta than the one built beside it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/runtime.h"
#include "base/base64.h"
#include "base/thread_pool.h"
#include "browser_child.h"
#include "loopback_client.h"
#include "net/http_server.h"
#include "platform/secret_store.h"
#include "providers/store.h"
#include "sessions/runtime.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"

namespace {

using namespace orvanta;
using bench::Clock;

struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

struct Samples {
  std::vector<double> measured, reference;  // microseconds per call
  std::vector<double> round_ratios;         // median measured / median reference, per round
};

// Runs `rounds` rounds of `batch` calls of each loop, the two interleaved call by call (which
// goes first swapped every round), so a change in the machine's state (a thread moved to another
// CPU, a CPU waking from a deeper sleep, a neighbour's load) falls on both alike.
template <class Measured, class Reference>
Samples alternate(int rounds, int batch, Measured&& measured, Reference&& reference) {
  Samples s;
  auto time = [](auto& fn, std::vector<double>& into, std::vector<double>& round) {
    auto t0 = Clock::now();
    fn();
    double us = bench::micros(Clock::now() - t0);
    into.push_back(us);
    round.push_back(us);
  };
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> rm, rr;
    for (int i = 0; i < batch; ++i) {
      if (r % 2 == 0) {
        time(measured, s.measured, rm);
        time(reference, s.reference, rr);
      } else {
        time(reference, s.reference, rr);
        time(measured, s.measured, rm);
      }
    }
    s.round_ratios.push_back(bench::quantile(rm, 0.5) / bench::quantile(rr, 0.5));
  }
  return s;
}

void report(const char* what, const char* reference_name, Samples s, double target) {
  double m50 = bench::quantile(s.measured, 0.5), m90 = bench::quantile(s.measured, 0.9);
  double r50 = bench::quantile(s.reference, 0.5), r90 = bench::quantile(s.reference, 0.9);
  double ratio = m50 / r50;
  std::printf("%s: %zu calls\n", what, s.measured.size());
  std::printf("  measured   median %8.1f us   p90 %8.1f us\n", m50, m90);
  std::printf("  reference  median %8.1f us   p90 %8.1f us   (%s)\n", r50, r90, reference_name);
  std::printf("  ratio      median %5.2f   p90 %5.2f   median of per-round ratios %5.2f   target <= %.2f: %s\n", ratio,
              m90 / r90, bench::quantile(s.round_ratios, 0.5), target, ratio <= target ? "met" : "NOT met");
  std::fflush(stdout);
}

// ---- browser round trip ----

const char* orvanta_exe() { return bench::orvanta_exe(ORVANTA_EXE); }

bench::BrowserChild start_browser_mode(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  return bench::browser_child_start(orvanta_exe(), home / "stderr.txt",
                                    {{"XDG_DATA_HOME", home.string()}, {"XDG_CONFIG_HOME", home.string()}});
}

// The plainest loopback HTTP server: blocking sockets, one connection at a time, reading each
// request (head, then a Content-Length body) and answering a constant. It runs in a process of its
// own, as orvanta does: on a virtual machine a switch between two processes costs far more than
// one between two threads of a process, so a reference inside the client's process would be
// spared a cost the measured server can't avoid.
class BareServer {
 public:
  BareServer() {
    int port = 0;
    int listener = bench::listen_loopback(16, port);
    if (listener < 0) return;
    child = fork();
    if (child == 0) run(listener);  // never returns
    close(listener);
    if (child > 0) bound_port = port;
  }
  ~BareServer() {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  int port() const { return bound_port; }

 private:
  // In the child: no allocation (another thread of the parent may have held the allocator's lock
  // at the fork), only system calls on a fixed buffer.
  [[noreturn]] static void run(int listener) {
    static constexpr char kAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: "
        "2\r\n\r\n[]";
    static char buf[65536];
    for (;;) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) _exit(0);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::size_t got = 0;
      for (;;) {
        std::string_view held(buf, got);
        if (auto end = held.find("\r\n\r\n"); end != std::string_view::npos) {
          std::size_t body = 0;
          static constexpr std::string_view kLength = "\r\ncontent-length:";
          for (std::size_t at = 0; at + kLength.size() <= end + 2; ++at) {
            std::size_t k = 0;
            while (k < kLength.size() && std::tolower(static_cast<unsigned char>(held[at + k])) == kLength[k]) ++k;
            if (k == kLength.size()) {
              body = std::strtoul(buf + at + k, nullptr, 10);
              break;
            }
          }
          if (got >= end + 4 + body) {
            std::size_t used = end + 4 + body;
            std::memmove(buf, buf + used, got - used);
            got -= used;
            if (send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) break;
            continue;
          }
        }
        if (got == sizeof buf) break;
        ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      close(fd);
    }
  }

  pid_t child = -1;
  int bound_port = 0;
};

// A call on the bridge's WebSocket against the same call POSTed to /ipc of the same process.
bool socket_round_trip(int rounds, int batch, const bench::BrowserChild& c, int fd_post, const std::string& to_post) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  beast::error_code ec;
  ws.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(c.port)}, ec);
  if (!ec) ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true), ec);
  if (!ec) ws.handshake("127.0.0.1:" + std::to_string(c.port), "/ipc/socket?token=" + c.token, ec);
  if (ec) {
    std::printf("socket round trip: the WebSocket could not be opened: %s\n", ec.message().c_str());
    return false;
  }
  std::uint32_t id = 0;
  int failures = 0;
  std::string failure;
  beast::flat_buffer buffer;
  auto over_socket = [&] {
    std::string frame = "{\"id\":" + std::to_string(++id) +
                        R"(,"cmd":"sessions_list","args":{"userId":"bench-user","projectId":"bench-project"}})";
    ws.text(true);
    ws.write(boost::asio::buffer(frame), ec);
    // Events of the process come on the same socket; the answer is the frame with this id.
    std::string want = "{\"id\":" + std::to_string(id) + ",\"status\":200,";
    while (!ec) {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) break;
      std::string got = beast::buffers_to_string(buffer.data());
      if (got.rfind("{\"id\":", 0) == 0) {
        if (got.rfind(want, 0) != 0) {
          ++failures;
          failure = got.substr(0, 120);
        }
        return;
      }
    }
    ++failures;
    failure = ec.message();
  };
  auto over_post = [&] {
    auto a = bench::exchange(fd_post, to_post);
    if (a.status != 200) {
      ++failures;
      failure = a.status ? "status " + std::to_string(a.status) : a.failure;
    }
  };
  for (int i = 0; i < 200; ++i) over_socket(), over_post();  // warm-up
  auto s = alternate(rounds, batch, over_socket, over_post);
  report("socket round trip of sessions_list", "POST /ipc of the same call to the same process", std::move(s), 1.0);
  if (failures) std::printf("  %d calls failed; last: %s\n", failures, failure.c_str());
  ws.close(websocket::close_code::normal, ec);
  return failures == 0;
}

// Receives `count` terminal-output events on the socket while another connection emits them.
double pty_over_socket(const bench::BrowserChild& c, int fd_post, const std::vector<std::string>& emits, bool& ok) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  beast::error_code ec;
  ws.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(c.port)}, ec);
  if (!ec) ws.handshake("127.0.0.1:" + std::to_string(c.port), "/ipc/socket?token=" + c.token, ec);
  if (ec) {
    ok = false;
    return 0;
  }
  ws.read_message_max(64u << 20);
  auto t0 = Clock::now();
  std::thread emitter([&] {
    for (const auto& e : emits)
      if (bench::exchange(fd_post, e).status != 200) ok = false;
  });
  std::size_t got = 0;
  beast::flat_buffer buffer;
  while (got < emits.size()) {
    buffer.clear();
    ws.read(buffer, ec);
    if (ec) {
      ok = false;
      break;
    }
    if (ws.got_binary() && buffer.size() > 0 && static_cast<const char*>(buffer.data().data())[0] == 2) ++got;
  }
  double ms = bench::micros(Clock::now() - t0) / 1000;
  emitter.join();
  ws.close(websocket::close_code::normal, ec);
  return ms;
}

// The same events read from the Server-Sent-Events stream.
double pty_over_events(const bench::BrowserChild& c, int fd_post, const std::vector<std::string>& emits, bool& ok) {
  int fd = bench::connect_loopback(c.port);
  std::string req =
      "GET /ipc/events?token=" + c.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(c.port) + "\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string seen;
  char buf[65536];
  while (seen.find(": connected\n\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ok = false;
      close(fd);
      return 0;
    }
    seen.append(buf, static_cast<std::size_t>(n));
  }
  auto t0 = Clock::now();
  std::thread emitter([&] {
    for (const auto& e : emits)
      if (bench::exchange(fd_post, e).status != 200) ok = false;
  });
  // Each event ends with an empty line; its data holds no line break.
  const std::string marker = "event: session://pty\n";
  std::size_t got = 0;
  const std::string connected = ": connected\n\n";
  std::string tail = seen.substr(seen.find(connected) + connected.size());
  for (;;) {
    for (std::size_t at = 0; (at = tail.find(marker, at)) != std::string::npos; at += marker.size()) ++got;
    if (got >= emits.size()) break;
    tail.erase(0, tail.size() > marker.size() ? tail.size() - marker.size() + 1 : 0);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    tail.append(buf, static_cast<std::size_t>(n));
  }
  double ms = bench::micros(Clock::now() - t0) / 1000;
  emitter.join();
  close(fd);
  return ms;
}

bool pty_throughput(const bench::BrowserChild& c, int rounds) {
  // 20 MB in reports of 128 KiB, as an agent's terminal sends a burst of output.
  constexpr std::size_t kChunk = 131072, kTotal = 20u << 20;
  std::string chunk(kChunk, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(32 + (i * 7) % 95);
  std::vector<std::string> emits;
  for (std::size_t sent = 0, at = 0; sent < kTotal; sent += kChunk, ++at) {
    std::string body = R"({"cmd":"plugin:event|emit","args":{"event":"session://pty","payload":{"agentId":"a","at":)" +
                       std::to_string(at) + R"(,"data":")" + base64_encode(chunk) + R"(","sessionId":"s"}}})";
    emits.push_back(bench::post_request(c.port, "/ipc", body, bench::bearer_header(c.token)));
  }
  int fd_post = bench::connect_loopback(c.port);
  bool ok = true;
  std::vector<double> socket_ms, events_ms;
  for (int r = 0; r < rounds && ok; ++r) {
    if (r % 2 == 0) {
      socket_ms.push_back(pty_over_socket(c, fd_post, emits, ok));
      events_ms.push_back(pty_over_events(c, fd_post, emits, ok));
    } else {
      events_ms.push_back(pty_over_events(c, fd_post, emits, ok));
      socket_ms.push_back(pty_over_socket(c, fd_post, emits, ok));
    }
  }
  close(fd_post);
  if (!ok) {
    std::printf("terminal output: a round failed\n");
    return false;
  }
  double s50 = bench::quantile(socket_ms, 0.5), e50 = bench::quantile(events_ms, 0.5);
  std::printf("terminal output, 20 MB as %zu session://pty events emitted by POST: %zu rounds\n", emits.size(),
              socket_ms.size());
  std::printf("  socket (binary frames)          median %8.1f ms\n", s50);
  std::printf("  reference: event stream (SSE)   median %8.1f ms\n", e50);
  std::printf("  ratio      median %5.2f\n", s50 / e50);
  std::fflush(stdout);
  return true;
}

bool browser_round_trip(int rounds, int batch) {
  auto home = std::filesystem::temp_directory_path() / ("orvanta-ipc-bench-" + std::to_string(getpid()));
  bench::BrowserChild c = start_browser_mode(home);
  if (c.port == 0) {
    std::printf("browser round trip: orvanta --browser did not print its page address (see %s)\n",
                (home / "stderr.txt").c_str());
    bench::browser_child_stop(c);
    return false;
  }

  // The references: a bare loopback server in plain blocking sockets, and orvanta's own HTTP
  // server with a handler answering a constant of the same shape.
  BareServer bare_c;
  auto bound = net::loopback_bind();
  if (!bound || bare_c.port() == 0) {
    std::printf("browser round trip: a reference server could not bind\n");
    bench::browser_child_stop(c);
    return false;
  }
  auto& bare = *bound;
  bare->serve([](const net::Request&) {
    net::Response r;
    r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    r.body = "[]";
    return r;
  });

  const std::string body = R"({"cmd":"sessions_list","args":{"userId":"bench-user","projectId":"bench-project"}})";
  const std::string short_body = R"({"cmd":"providers_discard_draft","args":{"draft":"d1"}})";
  const std::string auth = bench::bearer_header(c.token);
  const std::string to_orvanta = bench::post_request(c.port, "/ipc", body, auth);
  const std::string short_to_orvanta = bench::post_request(c.port, "/ipc", short_body, auth);
  const std::string to_bare = bench::post_request(bare->port(), "/ipc", short_body, auth);
  const std::string to_bare_c = bench::post_request(bare_c.port(), "/ipc", short_body, auth);
  int fd_orvanta = bench::connect_loopback(c.port);
  int fd_bare = bench::connect_loopback(bare->port());
  int fd_bare_c = bench::connect_loopback(bare_c.port());

  auto first = bench::exchange(fd_orvanta, to_orvanta);
  std::printf("browser round trip: orvanta --browser (pid %d, its own process, %s) answers sessions_list %d %s\n",
              c.pid, orvanta_exe(), first.status,
              first.status ? first.body.substr(0, 80).c_str() : first.failure.c_str());
  bool ok = first.status == 200;
  int failures = 0;
  std::string failure;
  auto call = [&](int fd, const std::string& req) {
    auto a = bench::exchange(fd, req);
    if (a.status != 200) {
      ++failures;
      failure = a.status ? "status " + std::to_string(a.status) : a.failure;
    }
  };
  if (ok) {
    for (int i = 0; i < 200; ++i)
      call(fd_orvanta, short_to_orvanta), call(fd_orvanta, to_orvanta), call(fd_bare, to_bare),
          call(fd_bare_c, to_bare_c);  // warm-up
    auto s = alternate(
        rounds, batch, [&] { call(fd_orvanta, short_to_orvanta); }, [&] { call(fd_bare_c, to_bare_c); });
    report("browser round trip of providers_discard_draft (a command task)",
           "bare POST to a plain blocking-socket server in its own process answering a constant", std::move(s), 2.0);
    auto l = alternate(
        std::max(2, rounds / 2), batch, [&] { call(fd_orvanta, to_orvanta); }, [&] { call(fd_bare_c, to_bare_c); });
    report("  breakdown: browser round trip of sessions_list (a blocking-pool command)", "the same plain server",
           std::move(l), 2.0);
    auto h = alternate(
        std::max(2, rounds / 2), batch, [&] { call(fd_bare, to_bare); }, [&] { call(fd_bare_c, to_bare_c); });
    report("  breakdown: net::HttpServer answering a constant from its handler threads", "the same plain server",
           std::move(h), 2.0);
    if (failures) std::printf("  %d calls failed; last: %s\n", failures, failure.c_str());
    ok = failures == 0;
  }
  if (ok) ok = socket_round_trip(rounds, batch, c, fd_orvanta, to_orvanta) && ok;
  if (ok) ok = pty_throughput(c, std::max(2, rounds / 4)) && ok;
  close(fd_orvanta);
  close(fd_bare);
  close(fd_bare_c);
  bare->stop();
  bench::browser_child_stop(c);
  std::filesystem::remove_all(home);
  return ok;
}

// ---- in-process dispatch ----

// One thread that waits for a job, runs it and waits again: the bare hand-over.
class WaitingThread {
 public:
  WaitingThread()
      : worker([this] {
          std::unique_lock lock(mu);
          for (;;) {
            cv.wait(lock, [&] { return job || done; });
            if (done) return;
            auto j = std::move(job);
            job = nullptr;
            lock.unlock();
            j();
            lock.lock();
          }
        }) {}
  ~WaitingThread() {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_one();
    worker.join();
  }
  void hand(std::function<void()> j) {
    {
      std::lock_guard lock(mu);
      job = std::move(j);
    }
    cv.notify_one();
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> job;
  bool done = false;
  std::thread worker;
};

bool in_process_dispatch(int rounds, int batch) {
  auto dir = std::filesystem::temp_directory_path() / ("orvanta-ipc-bench-dispatch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  bool ok = true;
  {
    shell::AppHandle app(std::make_shared<shell::AppConfig>(shell::app_config_builtin()), dir, dir);
    // The provider commands reach the runtime's provider store, as the app's own setup gives it one.
    auto providers =
        providers_store_load(dir / "providers.json", platform::SecretStore("app.orvanta.providers.ipc-bench"));
    app.state().manage(SessionRuntime::create(dir, std::make_shared<NullSink>(), providers));
    const auto& table = shell::command_table();
    auto& runtime = TaskRuntime::global();
    int rejected = 0;
    auto dispatch = [&] {
      std::promise<Reply> done;
      Invocation inv;
      inv.cmd = "providers_discard_draft";
      inv.args = Json{{"draft", "d1"}};
      inv.app = &app;
      inv.reply = [&](Reply r) { done.set_value(std::move(r)); };
      auto answer = done.get_future();
      if (!ipc_invoke_handler(table, std::move(inv))) {
        ++rejected;
        return;
      }
      if (answer.get().kind != Reply::Kind::Value) ++rejected;
    };
    // The reference: the same call made and handed to the same command-task workers the dispatch
    // goes to, as the dispatch hands it (the invocation shared with the job), and answered back
    // through the same kind of future with a reply of the same kind. Same threads, same wake-up,
    // so which CPU the scheduler happens to keep a thread on (a wake-up on the caller's own CPU is
    // several times cheaper than one on another CPU) falls on both alike, and so does the making
    // of the call and its answer; the difference is the command layer's own work (the look-up,
    // the decoding, the body and its reply).
    auto hand_over = [&] {
      std::promise<Reply> done;
      Invocation inv;
      inv.cmd = "providers_discard_draft";
      inv.args = Json{{"draft", "d1"}};
      inv.app = &app;
      inv.reply = [&](Reply r) { done.set_value(std::move(r)); };
      auto answer = done.get_future();
      auto shared = std::make_shared<Invocation>(std::move(inv));
      if (!runtime.spawn([shared] { shared->reply(Reply::value(Json())); })) {
        ++rejected;
        return;
      }
      if (answer.get().kind != Reply::Kind::Value) ++rejected;
    };
    for (int i = 0; i < 1000; ++i) dispatch(), hand_over();  // warm-up
    auto s = alternate(rounds, batch * 5, dispatch, hand_over);
    report("in-process dispatch of providers_discard_draft",
           "the same call handed to the same command-task workers and answered there", std::move(s), 1.1);

    // Beside a thread of its own waiting for jobs (a reference whose thread the scheduler places
    // apart from the pool's: it swings between a wake-up on the caller's CPU and one on another).
    {
      WaitingThread waiting;
      auto own_thread = [&] {
        std::promise<int> done;
        auto answer = done.get_future();
        waiting.hand([&] { done.set_value(1); });
        answer.get();
      };
      for (int i = 0; i < 1000; ++i) dispatch(), own_thread();
      auto w = alternate(rounds, batch, dispatch, own_thread);
      std::printf(
          "  breakdown: a bare hand-over to one thread of its own waiting on a condition variable: median %.1f us  p90 "
          "%.1f us; dispatch beside it (same run, interleaved): median %.1f us, ratio %.2f, per-round ratios "
          "%.2f..%.2f\n",
          bench::quantile(w.reference, 0.5), bench::quantile(w.reference, 0.9), bench::quantile(w.measured, 0.5),
          bench::quantile(w.measured, 0.5) / bench::quantile(w.reference, 0.5), bench::quantile(w.round_ratios, 0.0),
          bench::quantile(w.round_ratios, 1.0));
    }
    // The same kind of pool as the command-task workers, with threads started just now: whether
    // the workers' hand-over costs more than a thread of its own by their mechanism or by where
    // the scheduler has put long-lived threads.
    {
      ThreadPool fresh(std::max(2u, std::thread::hardware_concurrency()),
                       std::max(2u, std::thread::hardware_concurrency()));
      WaitingThread waiting;
      auto to_pool = [&] {
        std::promise<int> done;
        auto answer = done.get_future();
        if (!fresh.post([&] { done.set_value(1); }))
          ++rejected;
        else
          answer.get();
      };
      auto own_thread = [&] {
        std::promise<int> done;
        auto answer = done.get_future();
        waiting.hand([&] { done.set_value(1); });
        answer.get();
      };
      for (int i = 0; i < 1000; ++i) to_pool(), own_thread();
      auto f = alternate(rounds, batch, to_pool, own_thread);
      std::printf(
          "  breakdown: a bare hand-over to a new pool of the same kind: median %.1f us; to a new thread of its own "
          "beside it (interleaved): median %.1f us, ratio %.2f\n",
          bench::quantile(f.measured, 0.5), bench::quantile(f.reference, 0.5),
          bench::quantile(f.measured, 0.5) / bench::quantile(f.reference, 0.5));
    }
    // What the figure is made of: the command layer's own work (the same dispatch made from a
    // blocking-pool thread runs in place, with no hand-over).
    std::vector<double> in_place, list_in_place;
    std::promise<void> measured_in_place;
    // sessions_list as the browser round trip calls it (an empty store, as there), for the share
    // of that round trip that is the command's own work.
    auto list = [&] {
      std::promise<Reply> done;
      Invocation inv;
      inv.cmd = "sessions_list";
      inv.args = Json{{"userId", "bench-user"}, {"projectId", "bench-project"}};
      inv.app = &app;
      inv.reply = [&](Reply r) { done.set_value(std::move(r)); };
      auto answer = done.get_future();
      if (!ipc_invoke_handler(table, std::move(inv)) || answer.get().kind != Reply::Kind::Value) ++rejected;
    };
    auto posted = TaskRuntime::global().post_blocking([&] {
      for (int i = 0; i < rounds * batch * 5; ++i) {
        auto t0 = Clock::now();
        dispatch();
        in_place.push_back(bench::micros(Clock::now() - t0));
      }
      for (int i = 0; i < rounds * batch; ++i) {
        auto t0 = Clock::now();
        list();
        list_in_place.push_back(bench::micros(Clock::now() - t0));
      }
      measured_in_place.set_value();
    });
    if (posted) measured_in_place.get_future().get();
    std::printf(
        "  breakdown: the same dispatch made on a blocking-pool thread (runs in place, no hand-over): median %.1f us  "
        "p90 %.1f us\n",
        bench::quantile(in_place, 0.5), bench::quantile(in_place, 0.9));
    std::printf(
        "  breakdown: sessions_list made on a blocking-pool thread (in place, as the browser bridge runs it): median "
        "%.1f us  p90 %.1f us\n",
        bench::quantile(list_in_place, 0.5), bench::quantile(list_in_place, 0.9));
    if (rejected) std::printf("  %d dispatches were not answered with a value\n", rejected);
    ok = rejected == 0;
  }
  std::filesystem::remove_all(dir);
  return ok;
}

// ---- start-up ----

void start_to_first_answer() {
  auto home = std::filesystem::temp_directory_path() / ("orvanta-ipc-bench-start-" + std::to_string(getpid()));
  const std::string body = R"({"cmd":"plugin:app|version","args":{}})";
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    bench::BrowserChild c = start_browser_mode(home);
    int fd = c.port ? bench::connect_loopback(c.port) : -1;
    auto a = fd >= 0 ? bench::exchange(fd, bench::post_request(c.port, "/ipc", body, bench::bearer_header(c.token)))
                     : bench::Answer{};
    auto t1 = Clock::now();
    if (fd >= 0) close(fd);
    bench::browser_child_stop(c);
    if (a.status != 200) {
      std::printf("start to first answer: the first answer was %d %s\n", a.status, a.failure.c_str());
      break;
    }
    ms.push_back(bench::micros(t1 - t0) / 1000);
  }
  std::filesystem::remove_all(home);
  if (!ms.empty())
    std::printf("start of orvanta --browser to its first answer: median %.1f ms over %zu starts (no reference)\n",
                bench::quantile(ms, 0.5), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  int batch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  std::printf("load before: %s   cpus: %u   rounds %d, batch %d\n", bench::load_average().c_str(),
              std::thread::hardware_concurrency(), rounds, batch);
  std::string only = argc > 3 ? argv[3] : "";
  bool ok = true;
  if (only.empty() || only == "browser") ok = browser_round_trip(rounds, batch) && ok;
  if (only.empty() || only == "dispatch") ok = in_process_dispatch(rounds, batch) && ok;
  if (only.empty() || only == "start") start_to_first_answer();
  std::printf("load after: %s\n", bench::load_average().c_str());
  return ok ? 0 : 1;
}
