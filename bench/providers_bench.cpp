// The AI providers' costs through a real `orvanta --browser`, each beside a reference measured in
// the same run (the machine is shared and noisy, so the ratio is the figure that holds):
// - `providers_test` of a custom endpoint on the fake provider, POSTed to /ipc, against a bare
//   libcurl GET of the same /models URL with a new handle each time (as the provider client makes
//   a new client per call); target: at most 3 times the reference plus 2 ms;
// - `providers_list` with 300 records, against a bare /ipc round trip (`plugin:app|version`);
//   target: median under 5 ms;
// - `providers_detect` with a silent port 1234 (it takes connections and never answers), against
//   the probes' 0.8 s deadline; target: under 0.9 s.
// The measured and the reference runs alternate, their order swapped every round.
// Usage: orvanta_providers_bench [test rounds] [list rounds] [detect rounds]
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "browser_child.h"
#include "fake_provider.h"
#include "loopback_client.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using orvanta::Json;

const fs::path kFakes = fs::path(ORVANTA_BENCH_FAKES);

bench::BrowserChild start_browser_mode(const fs::path& dir) {
  fs::create_directories(dir / "home");
  fs::create_symlink(kFakes / "agents" / "login-shell", dir / "login-shell");
  return bench::browser_child_start(ORVANTA_EXE, dir / "stderr.txt",
                                    {{"XDG_DATA_HOME", (dir / "data").string()},
                                     {"HOME", (dir / "home").string()},
                                     {"SHELL", (dir / "login-shell").string()}});
}

// 300 custom endpoints with a few models each and the roles on some of them.
void seed_providers(const fs::path& file) {
  Json providers = Json::array();
  for (int i = 0; i < 300; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "custom-%08x", i);
    providers.push_back({{"id", id},
                         {"kind", "custom"},
                         {"name", "Endpoint " + std::to_string(i)},
                         {"baseUrl", "https://endpoint-" + std::to_string(i) + ".example.com/v1"},
                         {"apiStyle", "chat"},
                         {"models", {"model-a", "model-b", "model-c"}},
                         {"imageModels", Json::array()},
                         {"last4", "ab12"},
                         {"addedAt", 1700000000000 + i},
                         {"testedAt", 1700000000000 + i},
                         {"status", "ok"},
                         {"lastError", nullptr}});
  }
  Json roles = {{"agent", {{"provider", "custom-00000007"}, {"model", "model-b"}, {"shape", nullptr}}}};
  fs::create_directories(file.parent_path());
  std::ofstream(file) << Json{{"version", 1}, {"providers", providers}, {"roles", roles}}.dump(2);
}

class Ipc {
 public:
  explicit Ipc(const bench::BrowserChild& c) : conn(c.port, c.token) {}
  bench::Answer call(const std::string& cmd, const Json& args) {
    return conn.send(conn.request(Json{{"cmd", cmd}, {"args", args}}.dump()));
  }

 private:
  bench::IpcConnection conn;
};

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// One GET with a new handle, as the provider client does; the status, or 0.
long bare_get(const std::string& url) {
  CURL* h = curl_easy_init();
  if (!h) return 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  long status = 0;
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  return status;
}

using bench::alternate;

}  // namespace

int main(int argc, char** argv) {
  const int test_rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const int list_rounds = argc > 2 ? std::atoi(argv[2]) : 300;
  const int detect_rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  signal(SIGPIPE, SIG_IGN);

  auto fake = orvanta::testing::FakeProvider::start();
  if (!fake) {
    std::fprintf(stderr, "the fake provider didn't start: %s\n", fake.error().message.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/orvanta-providers-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir(tmpl);
  seed_providers(dir / "data" / "com.orvanta.app" / "providers.json");
  bench::BrowserChild app = start_browser_mode(dir);
  if (app.port == 0) {
    std::fprintf(stderr, "orvanta didn't start in browser mode\n");
    bench::browser_child_stop(app);
    return 1;
  }
  std::printf("load average at start: %s\n", bench::load_average().c_str());
  int status = 0;
  {
    Ipc ipc(app);
    // ---- providers_test vs a bare GET of the same URL ----
    const std::string base = (*fake)->origin() + "/v1";
    const Json test_args = {{"kind", "custom"}, {"key", "sk-bench-0001"}, {"baseUrl", base}, {"apiStyle", "chat"}};
    std::vector<double> tm, tr;
    bool failed = false;
    alternate(
        test_rounds,
        [&] {
          auto a = ipc.call("providers_test", test_args);
          return a.status == 200 && a.body.find("\"ok\":true") != std::string::npos;
        },
        [&] { return bare_get(base + "/models") == 200; }, tm, tr, failed);
    if (failed) {
      std::fprintf(stderr, "providers_test or the bare GET failed\n");
      status = 1;
    }
    double t_med = bench::quantile(tm, 0.5), r_med = bench::quantile(tr, 0.5);
    double t_p90 = bench::quantile(tm, 0.9), r_p90 = bench::quantile(tr, 0.9);
    bool test_ok = t_med <= 3 * r_med + 2000;
    std::printf(
        "providers_test (custom endpoint on the fake, %d rounds): median %.0f µs, p90 %.0f µs; bare GET of the same "
        "URL: median %.0f µs, p90 %.0f µs; ratio %.2f; target median ≤ 3 × reference + 2 ms = %.0f µs: %s\n",
        test_rounds, t_med, t_p90, r_med, r_p90, r_med > 0 ? t_med / r_med : 0.0, 3 * r_med + 2000,
        test_ok ? "met" : "MISSED");

    // ---- providers_list with 300 records vs a bare /ipc round trip ----
    std::vector<double> lm, lr;
    failed = false;
    std::size_t list_bytes = 0;
    alternate(
        list_rounds,
        [&] {
          auto a = ipc.call("providers_list", Json::object());
          list_bytes = a.body.size();
          return a.status == 200;
        },
        [&] { return ipc.call("plugin:app|version", Json::object()).status == 200; }, lm, lr, failed);
    if (failed) {
      std::fprintf(stderr, "providers_list or the bare round trip failed\n");
      status = 1;
    }
    double l_med = bench::quantile(lm, 0.5), lr_med = bench::quantile(lr, 0.5);
    std::printf(
        "providers_list (300 records, %zu bytes, %d rounds): median %.0f µs, p90 %.0f µs; bare /ipc round trip: "
        "median %.0f µs; target median < 5 ms: %s\n",
        list_bytes, list_rounds, l_med, bench::quantile(lm, 0.9), lr_med, l_med < 5000 ? "met" : "MISSED");

    // ---- providers_detect with a silent 1234 ----
    auto silent = orvanta::testing::SilentPort::bind(1234);
    if (!silent) {
      std::printf("providers_detect: port 1234 is taken on this computer, so it can't be made silent; not measured\n");
    } else {
      // The first call asks the (fake) login shell for the agents' search path; not counted.
      ipc.call("providers_detect", Json::object());
      std::vector<double> dm;
      for (int i = 0; i < detect_rounds; ++i) {
        auto t0 = Clock::now();
        auto a = ipc.call("providers_detect", Json::object());
        dm.push_back(bench::micros(Clock::now() - t0));
        if (a.status != 200 || a.body.find("lmstudio") != std::string::npos) {
          std::fprintf(stderr, "providers_detect answered %d %s\n", a.status, a.body.c_str());
          status = 1;
        }
      }
      double d_med = bench::quantile(dm, 0.5), d_max = dm.empty() ? 0 : dm.back();
      std::printf(
          "providers_detect (silent 1234, %d rounds): median %.0f µs, slowest %.0f µs; the probes' deadline: 800000 "
          "µs; target < 0.9 s: %s\n",
          detect_rounds, d_med, d_max, d_max < 900000 ? "met" : "MISSED");
    }
  }
  std::printf("load average at end: %s\n", bench::load_average().c_str());
  bench::browser_child_stop(app);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
