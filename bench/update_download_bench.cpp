// Downloading a 100 MB update package over loopback: `package_fetch` (the transfer to a file, with
// its progress reports, before the signature check) against `curl -s -o` of the same package from
// the same server. The two alternate, their order swapped every round; the figures are the
// medians' throughputs, and the target is at least 80% of curl's.
// Usage: orvanta_update_download_bench [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/http_server.h"
#include "updates/download.h"

// posix_spawnp takes the environment as an argument; passing this one gives curl the same
// variables as the benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a copy, so sorting leaves the caller's round order alone. An even count gives the upper
// middle value (of 4 values, the third smallest), and the list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns the program's exit status, or -1 if it couldn't be started or waited for, or was ended
// by a signal.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, and the floor of 1 keeps the medians and the
  // division by rounds defined.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  constexpr std::size_t kSize = 100'000'000;
  auto package = std::make_shared<std::string>(kSize, '\0');
  // A xorshift generator with a fixed seed: the same bytes on every run. The seed must not be
  // zero, since shifts and xors of zero stay zero.
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t at = 0; at + 8 <= kSize; at += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(package->data() + at, &x, 8);
  }

  auto bound = orvanta::net::loopback_bind();
  if (!bound) {
    std::fprintf(stderr, "no loopback server: %s\n", bound.error().message.c_str());
    return 1;
  }
  auto server = std::move(*bound);
  // The handler and the stream each hold their own reference to the package, so it lives as long
  // as either may still send it.
  server->serve([package](const orvanta::net::Request&) {
    orvanta::net::Response r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.headers.emplace_back("Content-Length", std::to_string(package->size()));
    r.stream = [package](orvanta::net::StreamWriter& w) {
      // Pieces of 1 MiB: 100,000,000 bytes make 95 full ones and a last one of 385,280, which
      // substr cuts to what is left. A failed write ends the stream.
      for (std::size_t at = 0; at < package->size(); at += 1u << 20)
        if (!w.write(std::string_view(*package).substr(at, 1u << 20))) return;
    };
    return r;
  });
  std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/download/p.zip";
  fs::path dir = fs::temp_directory_path() / ("orvanta-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  std::vector<double> ours, curl;
  std::uint64_t reports = 0;
  for (int r = 0; r < rounds; ++r) {
    auto fetch_ours = [&] {
      auto start = Clock::now();
      auto got = orvanta::updates::package_fetch(url, dir, [&](const orvanta::updates::DownloadEvent&) { ++reports; });
      ours.push_back(seconds(Clock::now() - start));
      if (!got || (*got)->size() != kSize)
        std::printf("  package_fetch failed: %s\n", got ? "short" : got.error().message.c_str());
    };
    // The time includes starting the curl process; deleting its output comes after the clock is
    // read.
    auto fetch_curl = [&] {
      fs::path out = dir / "curl.zip";
      auto start = Clock::now();
      int status = run({"curl", "-s", "-o", out.string(), url});
      curl.push_back(seconds(Clock::now() - start));
      if (status != 0) std::printf("  curl exited with %d\n", status);
      fs::remove(out);
    };
    if (r % 2) {
      fetch_curl();
      fetch_ours();
    } else {
      fetch_ours();
      fetch_curl();
    }
  }
  server->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  // Decimal megabytes over the median seconds: a median of 0.5 s is 200 MB/s. With curl at 200,
  // package_fetch meets the target from 160.
  double ours_mbs = kSize / 1e6 / median(ours), curl_mbs = kSize / 1e6 / median(curl);
  std::printf(
      "update download of 100 MB over loopback, %d rounds (%llu progress reports): package_fetch %.0f MB/s, "
      "curl %.0f MB/s, %.0f%% of curl (target >= 80%%): %s\n",
      rounds, static_cast<unsigned long long>(reports / rounds), ours_mbs, curl_mbs, 100 * ours_mbs / curl_mbs,
      ours_mbs >= 0.8 * curl_mbs ? "met" : "MISSED");
  return 0;
}
