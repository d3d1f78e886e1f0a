// net::HttpServer under many concurrent keep-alive connections on loopback, beside the same
// load on few connections measured in the same run:
// - every request is answered 200 or refused with 503 (both counted); anything else is a
//   failure, counted and shown;
// - the process never holds more threads than the server's limit (handler threads + its I/O
//   thread) on top of this program's own (main, the sampler and one client thread per
//   connection), sampled from /proc/self/task all through the run;
// - throughput and latency of the answered requests.
// The loads alternate, their order swapped every repetition.
// Usage: orvanta_http_server_bench [repetitions] [requests per run]
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "net/http_server.h"

namespace {

using namespace orvanta;
using bench::Clock;

int task_count() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

struct Load {
  const char* name;
  int connections;
  net::ServerOptions options;
};

struct Outcome {
  std::uint64_t ok = 0, refused = 0, failed = 0;
  std::map<std::string, std::uint64_t> failures;  // what went wrong, how often
  std::vector<double> latency;                    // microseconds, answered requests
  double seconds = 0;
  int baseline_threads = 0, max_threads = 0, limit = 0;
};

Outcome run(const Load& load, int total_requests) {
  Outcome out;
  const int per_connection = std::max(1, total_requests / load.connections);
  std::mutex mu;
  std::atomic<bool> sampling{true};
  std::atomic<int> max_threads{0};
  std::latch ready(load.connections + 1), go(1);
  std::atomic<int> port{0};

  std::vector<std::thread> clients;
  for (int c = 0; c < load.connections; ++c)
    clients.emplace_back([&] {
      ready.count_down();
      go.wait();
      const std::string req = bench::post_request(port.load(), "/work", R"({"n":1})");
      Outcome mine;
      mine.latency.reserve(static_cast<std::size_t>(per_connection));
      int fd = -1;
      for (int i = 0; i < per_connection; ++i) {
        if (fd < 0) fd = bench::connect_loopback(port.load());
        if (fd < 0) {
          ++mine.failed;
          ++mine.failures["connect: " + std::string(std::strerror(errno))];
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        auto t0 = Clock::now();
        auto a = bench::exchange(fd, req);
        auto us = bench::micros(Clock::now() - t0);
        if (a.status == 200) {
          ++mine.ok;
          mine.latency.push_back(us);
        } else if (a.status == 503) {
          ++mine.refused;
        } else {
          ++mine.failed;
          ++mine.failures[a.status ? "status " + std::to_string(a.status) : a.failure];
        }
        if (a.status != 200 || a.closes) {
          close(fd);
          fd = -1;
        }
        // A refused client comes back a little later, as Retry-After asks (in miniature).
        if (a.status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (fd >= 0) close(fd);
      std::lock_guard lock(mu);
      out.ok += mine.ok;
      out.refused += mine.refused;
      out.failed += mine.failed;
      for (auto& [k, v] : mine.failures) out.failures[k] += v;
      out.latency.insert(out.latency.end(), mine.latency.begin(), mine.latency.end());
    });
  std::thread sampler([&] {
    ready.count_down();
    while (sampling.load()) {
      int n = task_count();
      int m = max_threads.load();
      while (n > m && !max_threads.compare_exchange_weak(m, n)) {}
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  ready.wait();
  // Every thread of this program is up: what the server adds is on top of this.
  out.baseline_threads = task_count();
  out.limit = out.baseline_threads + static_cast<int>(load.options.handler_threads) + 1;

  auto bound = net::loopback_bind(load.options);
  if (!bound) {
    std::printf("the server could not bind: %s\n", bound.error().message.c_str());
    std::exit(1);
  }
  auto& server = *bound;
  server->serve([](const net::Request&) {
    net::Response r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"ok":true})";
    return r;
  });
  port = server->port();
  auto t0 = Clock::now();
  go.count_down();
  for (auto& t : clients) t.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  server->stop();
  server.reset();
  sampling = false;
  sampler.join();
  out.max_threads = max_threads.load();
  return out;
}

void print(const Load& load, Outcome& o) {
  double p50 = bench::quantile(o.latency, 0.5), p90 = bench::quantile(o.latency, 0.9),
         p99 = bench::quantile(o.latency, 0.99);
  std::printf(
      "  %-40s 200: %7llu  503: %6llu  failed: %llu  %8.0f answered/s  latency median %7.1f us  p90 %7.1f  p99 %7.1f"
      "  threads max %d (limit %d = %d own + %zu handler + 1 I/O) %s\n",
      load.name, static_cast<unsigned long long>(o.ok), static_cast<unsigned long long>(o.refused),
      static_cast<unsigned long long>(o.failed), static_cast<double>(o.ok) / o.seconds, p50, p90, p99, o.max_threads,
      o.limit, o.baseline_threads, load.options.handler_threads,
      o.max_threads <= o.limit ? "within" : "OVER THE LIMIT");
  for (auto& [what, n] : o.failures)
    std::printf("      failure x%llu: %s\n", static_cast<unsigned long long>(n), what.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int total = argc > 2 ? std::max(256, std::atoi(argv[2])) : 256 * 200;
  std::printf("load before: %s   cpus: %u   %d repetitions of %d requests per load\n", bench::load_average().c_str(),
              std::thread::hardware_concurrency(), reps, total);

  net::ServerOptions defaults;  // the limits every endpoint starts from
  net::ServerOptions small_queue;
  small_queue.max_connections = 512;
  small_queue.handler_threads = 4;
  small_queue.max_queued = 32;
  const std::vector<Load> loads = {
      {"256 connections, default limits", 256, defaults},
      {"16 connections, default limits (reference)", 16, defaults},
      {"256 connections, 4 handlers, queue of 32", 256, small_queue},
  };
  std::vector<std::vector<Outcome>> outcomes(loads.size());
  bool ok = true;
  for (int r = 0; r < reps; ++r) {
    std::printf("repetition %d\n", r + 1);
    for (std::size_t k = 0; k < loads.size(); ++k) {
      std::size_t i = r % 2 == 0 ? k : loads.size() - 1 - k;
      auto o = run(loads[i], total);
      print(loads[i], o);
      ok = ok && o.failed == 0 && o.max_threads <= o.limit;
      outcomes[i].push_back(std::move(o));
    }
  }
  // Medians over the repetitions of throughput and of the median latency.
  auto median_of = [](std::vector<double> v) { return bench::quantile(v, 0.5); };
  std::vector<double> rate(loads.size()), lat(loads.size()), lat90(loads.size());
  for (std::size_t i = 0; i < loads.size(); ++i) {
    std::vector<double> r, l, l90;
    for (auto& o : outcomes[i]) {
      r.push_back(static_cast<double>(o.ok) / o.seconds);
      l.push_back(bench::quantile(o.latency, 0.5));
      l90.push_back(bench::quantile(o.latency, 0.9));
    }
    rate[i] = median_of(r);
    lat[i] = median_of(l);
    lat90[i] = median_of(l90);
  }
  std::printf("summary (medians over repetitions; ratio to the 16-connection reference):\n");
  for (std::size_t i = 0; i < loads.size(); ++i)
    std::printf("  %-40s %8.0f answered/s (x%.2f)   latency median %7.1f us (x%.2f)   p90 %7.1f us (x%.2f)\n",
                loads[i].name, rate[i], rate[i] / rate[1], lat[i], lat[i] / lat[1], lat90[i], lat90[i] / lat90[1]);
  std::printf("every request answered 200 or 503, threads within the limit: %s\n", ok ? "yes" : "NO");
  std::printf("load after: %s\n", bench::load_average().c_str());
  return ok ? 0 : 1;
}
