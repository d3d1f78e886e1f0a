// What the load drivers of orvanta-backend share: the service started on a free loopback port
// with a data folder of its own, one keep-alive client connection, and driving N clients (one
// thread each) for a fixed time with their rates and latency percentiles.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// Starts the service as a child process, talks to it through libcurl, and runs one request
// function from many threads up to a shared deadline. A Service comes first: its constructor
// returns once the child has printed its address, and that `base` is what a Client is built from.
// drive() gives every thread its own Client and its own Figures, so the request loop takes no
// lock, and merges them after the threads are joined. report() then turns the merged figures into
// one printed line.
extern char** environ;

namespace orvanta::bench_load {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Returning the full size tells curl that the bytes were taken; a smaller number would abort the
// transfer.
inline std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One keep-alive connection.
class Client {
 public:
  explicit Client(std::string base) : base(std::move(base)), curl(curl_easy_init()) {
    // Keeps curl's timeouts off signals, which are unsuitable in a program with many threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    // The handle keeps the address of `body`, so a Client has to stay where it was built; this is
    // why copying is deleted.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // A stuck request ends after 30 s as status 0, which also bounds how far drive() can run past
    // its deadline.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  }
  ~Client() { curl_easy_cleanup(curl); }
  Client(const Client&) = delete;

  // Status, with the answer in `body`; 0 when the request failed.
  long send(const char* method, const std::string& path, const std::string& payload, const std::string& token = "") {
    // on_body only appends, so the previous answer has to go first.
    body.clear();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string auth = "Authorization: Bearer " + token;
    if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
    std::string url = base + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (std::string(method) == "GET") {
      // The method string alone doesn't change how curl treats the request. This drops the post
      // mode that an earlier POST left on the reused handle.
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
      // curl keeps only the pointer; `payload` outlives the perform call below, so no copy is
      // needed.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return status;
  }
  Json json() const { return Json::parse(body, nullptr, false); }
  // Sends from this local address (any of 127.0.0.0/8 is loopback).
  void bind_source(const std::string& address) {
    // The "host!" prefix makes curl read the rest as an address or host name, not as a network
    // interface name.
    source = "host!" + address;
    curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
  }

  std::string body;

 private:
  std::string base;
  std::string source;
  CURL* curl;
};

struct Service {
  std::filesystem::path dir;
  int pid = -1;
  std::string base;

  explicit Service(std::string exe = ORVANTA_BACKEND_EXE) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-backend-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `tmpl` holds the real path afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its stdout
    // stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string log = (dir / "stderr.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string data = (dir / "data").string();
    // Port 0 leaves the choice of port to the system, so the address has to be read back from the
    // child's output.
    std::vector<char*> argv = {
        exe.data(), const_cast<char*>("--port"), const_cast<char*>("0"), const_cast<char*>("--data"), data.data(),
        nullptr};
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("could not start " + exe);
    // Once the parent's write end is closed too, read() returns 0 if the child exits early, and
    // the wait below ends at once.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // Output may arrive in pieces, so it is gathered up to a newline. The 200 ms poll lets the 20
    // s deadline be checked while the child is silent.
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    auto at = line.find("http://");
    if (at == std::string::npos) throw std::runtime_error("orvanta-backend did not start");
    base = line.substr(at, line.find('\n') - at);
  }
  // Waiting for the child to exit before removing the folder means it no longer writes there, and
  // leaves no zombie.
  ~Service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Figures {
  std::size_t ok = 0, failed = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
};

// Picks the value at index p * n, capped at the last: 5 values at 0.5 give index 2, the third
// smallest. nth_element reorders `v`, so callers must not rely on its order.
inline double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

// `f` is taken by value because percentile() reorders the latencies.
inline void report(const char* name, Figures f, int clients) {
  double rate = static_cast<double>(f.ok) / f.seconds;
  double p50 = percentile(f.latencies_ms, 0.50), p90 = percentile(f.latencies_ms, 0.90),
         p99 = percentile(f.latencies_ms, 0.99);
  std::printf(
      "%-44s %3d clients  %8.0f req/s  p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  (%zu ok, %zu failed, %.1f s)\n", name,
      clients, rate, p50, p90, p99, f.ok, f.failed, f.seconds);
  std::fflush(stdout);
}

// Runs `one` (which answers whether its request succeeded) on each client until time is up.
inline Figures drive(int clients, double seconds, const std::function<bool(int, Client&)>& one,
                     const std::string& base) {
  // Sized before the threads start, so the reference each thread takes to its own slot stays
  // valid.
  std::vector<Figures> per(static_cast<std::size_t>(clients));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Set before the threads exist, with 200 ms added for starting them: 5 s gives a deadline 5.2 s
  // from here.
  auto end =
      Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000)) + std::chrono::milliseconds(200);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Client c(base);
      auto& f = per[static_cast<std::size_t>(i)];
      while (!go) std::this_thread::yield();
      // Time is checked between requests only, so one begun just before the deadline still
      // finishes and is counted.
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        bool ok = one(i, c);
        f.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        (ok ? f.ok : f.failed) += 1;
      }
    });
  }
  auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  Figures all;
  // Measured after the joins, so rates divide by the time really spent, late requests included.
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& f : per) {
    all.ok += f.ok;
    all.failed += f.failed;
    all.latencies_ms.insert(all.latencies_ms.end(), f.latencies_ms.begin(), f.latencies_ms.end());
  }
  return all;
}

}  // namespace orvanta::bench_load
