// orvanta-cli against the real orvanta-backend, each figure beside a reference measured in the
// same run (the machine is shared and noisy, so the ratio is what holds):
// - one `orvanta-cli content list` (a whole process: start, read the sign-in, one GET, print)
//   against `curl` making the same GET with the same token, alternated run by run (target: the
//   client's median ≤ 3× curl's);
// - 100 `orvanta-cli content list` runs started at once: every one answered with its data line.
//
//   figure                                   target          reference
//   content list, one run (median)           ≤ 3× curl       curl of the same GET
//   100 parallel content list runs           100 answered    -
//
// Usage: orvanta_cli_client_bench [rounds=40] [parallel=100]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "net/http_client.h"
#include "platform/process.h"

// Starts a throwaway backend, fills it over HTTP, then times child processes against it. main()
// registers an account, creates a project with content and opens a CLI session, whose tokens go
// into two files under the service's root: the client's credentials and curl's header. After that
// timed() is the one way programs are run, first one by one in pairs, then from many threads. The
// order matters: the files need the tokens, and the Service must outlive every run because its
// destructor stops the process and deletes the folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvanta::Json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "cli_client_bench: %s\n", why.c_str());
  // Exit status 1 means the benchmark could not be carried out; a missed target returns 2 from
  // main().
  std::exit(1);
}

// The service on a free port with a data folder of its own; stopped with the benchmark.
struct Service {
  pid_t pid = -1;
  int port = 0;
  // Holds the backend's data, the client's config and curl's header file, so removing this one
  // folder clears them all.
  fs::path root;

  Service() {
    // mkdtemp writes the final name over the X's in place, hence a mutable string rather than a
    // path.
    std::string tmpl = (fs::temp_directory_path() / "orvanta-cli-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("mkdtemp failed");
    root = tmpl;
    int fds[2];
    // Close-on-exec keeps the raw pipe ends out of the child; the dup2 below gives it the write
    // end as stdout only. With the parent's copy closed after the spawn, a backend that exits
    // early shows up as end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string exe = ORVANTA_BACKEND_EXE, data = (root / "data").string();
    // argv only borrows the buffers of exe and data, so both must live until posix_spawn returns.
    // Port 0 lets the backend pick a port, which is then read from its output.
    std::vector<char*> argv = {
        exe.data(), const_cast<char*>("--port"), const_cast<char*>("0"), const_cast<char*>("--data"), data.data(),
        nullptr};
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) die("no orvanta-backend");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    // A read may return part of a line, so pieces are gathered until a newline arrives.
    while (line.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      // The 20 s limit applies to each wait for output, not to the whole start.
      if (::poll(&p, 1, 20000) <= 0) die("orvanta-backend did not start");
      char buf[256];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) die("orvanta-backend did not start");
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // The port is the number after the last colon: a line ending in ":8123" gives 8123, and stoi
    // stops at the newline.
    port = std::stoi(line.substr(line.rfind(':') + 1));
  }
  ~Service() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // With an error code remove_all reports failure without throwing, which would end the program
    // inside a destructor. The wait above comes first so the backend no longer writes to the
    // folder.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Any 2xx status passes (204 / 100 is 2); anything else ends the benchmark. A reply that isn't
  // strict JSON comes back as null.
  Json call(const std::string& method, const std::string& path, const Json& body, const std::string& token) const {
    orvanta::net::HttpClient client;
    orvanta::net::ClientRequest req;
    req.method = method;
    req.url = base() + path;
    // A null body sends neither content nor Content-Type, as the CLI session request below does.
    if (!body.is_null()) {
      req.body = body.dump();
      req.headers.emplace_back("Content-Type", "application/json");
    }
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    auto r = client.send(req);
    if (!r || r->status / 100 != 2) die(method + " " + path + " failed: " + (r ? r->body : r.error().message));
    return orvanta::json_read_strict(r->body).value_or(Json());
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so the caller's samples keep their order. An even count yields the upper middle
// value: 40 samples give index 20, the 21st smallest. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One program run to its end; its time and whether it answered as expected.
std::pair<double, bool> timed(const orvanta::platform::ProcessSpec& spec, const std::string& expect) {
  auto t0 = Clock::now();
  auto out = orvanta::platform::run_process(spec, std::chrono::seconds(60));
  double took = ms(Clock::now() - t0);
  // A run counts only if it finished, exited with 0 and printed the expected text.
  bool ok = out && out->exit_code == 0 && out->out.find(expect) != std::string::npos;
  return {took, ok};
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, so such an argument becomes 1 round and median()
  // still has a sample.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  int parallel = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  Service svc;
  svc.call("POST", "/auth/native/register", Json{{"email", "bench@example.com"}, {"password", "correct horse 1"}}, "");
  std::string owner =
      svc.call("POST", "/auth/native/password", Json{{"email", "bench@example.com"}, {"password", "correct horse 1"}},
               "")["accessToken"];
  std::string project = svc.call("POST", "/projects", Json{{"name", "Bench"}}, owner)["id"];
  // 25 items fill exactly the one page both programs request. Adding 10 keeps the suffix at two
  // digits (10 to 34), so each mutationId is distinct and its last group is 12 digits long.
  for (int i = 0; i < 25; ++i)
    svc.call("POST", "/projects/" + project + "/content",
             Json{{"internalTitle", "Post " + std::to_string(i)},
                  {"variants", {{"shared", {{"body", "Hello " + std::to_string(i)}}}}},
                  {"mutationId", "00000000-0000-4000-8000-" + std::string(10, '0') + std::to_string(10 + i)},
                  {"labels", {"bench"}}},
             owner);
  Json s = svc.call("POST", "/auth/cli/sessions", Json(), owner);
  auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The expiry is set 3,000,000 ms, or 50 minutes, ahead.
  Json creds{{"accessExpiresAt", now_ms + 3'000'000}, {"accessToken", s["accessToken"]}, {"apiUrl", svc.base()},
             {"refreshToken", s["refreshToken"]},     {"sessionId", s["session"]["id"]}, {"user", s["user"]}};
  fs::path config = svc.root / "agent-auth";
  fs::create_directories(config);
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // permissions are narrowed.
  std::ofstream(config / "credentials.json") << Json{{"profiles", {{"default", creds}}}, {"store", "file"}}.dump(2);
  fs::permissions(config / "credentials.json", fs::perms::owner_read | fs::perms::owner_write);
  // curl reads the token from a file, as the client does.
  std::ofstream(svc.root / "headers") << "Authorization: Bearer " << s["accessToken"].get<std::string>() << "\n";

  orvanta::platform::ProcessSpec cli;
  cli.program = ORVANTA_CLI_EXE;
  cli.args = {"content", "list", "--project", project, "--limit", "25"};
  cli.env =
      std::vector<std::string>{"ORVANTA_CONFIG_DIR=" + config.string(), "ORVANTA_PROFILE=default",
                               "ORVANTA_API_URL=" + svc.base(), "ORVANTA_OUTPUT=json", "HOME=" + svc.root.string()};
  orvanta::platform::ProcessSpec curl;
  curl.program = "/usr/bin/curl";
  // "@" makes curl read the header from the file, and -f turns an HTTP error into a non-zero exit,
  // which timed() reports as a failure.
  curl.args = {"-sS", "-f", "-H", "@" + (svc.root / "headers").string(),
               svc.base() + "/projects/" + project + "/content?limit=25"};

  // Warm both (the page cache, the service's statements).
  for (int i = 0; i < 3; ++i) {
    if (!timed(cli, "\"ok\":true").second) die("orvanta-cli content list failed");
    if (!timed(curl, "\"items\"").second) die("curl failed");
  }
  std::vector<double> cli_ms, curl_ms;
  for (int i = 0; i < rounds; ++i) {
    auto [a, a_ok] = timed(cli, "\"ok\":true");
    auto [c, c_ok] = timed(curl, "\"items\"");
    // One failed run ends the benchmark, since its time would distort the median.
    if (!a_ok || !c_ok) die("a run failed");
    cli_ms.push_back(a);
    curl_ms.push_back(c);
  }
  double cli_median = median(cli_ms), curl_median = median(curl_ms);
  double ratio = cli_median / curl_median;

  std::vector<std::thread> threads;
  // One char per run, sized before the threads start: each thread writes its own byte.
  // vector<bool> packs its bits, so neighbouring writes would race.
  std::vector<char> answered(static_cast<std::size_t>(parallel), 0);
  auto t0 = Clock::now();
  for (int i = 0; i < parallel; ++i)
    threads.emplace_back([&, i] { answered[static_cast<std::size_t>(i)] = timed(cli, "\"ok\":true").second; });
  // Joining makes every result visible before the count, and the wall time therefore runs to the
  // slowest client.
  for (auto& t : threads) t.join();
  double wall = ms(Clock::now() - t0);
  long all = std::count(answered.begin(), answered.end(), 1);

  std::printf("%-40s %10s %10s %8s %s\n", "figure", "median ms", "curl ms", "ratio", "target");
  std::printf("%-40s %10.2f %10.2f %8.2f %s\n", "content list, one run", cli_median, curl_median, ratio,
              ratio <= 3.0 ? "≤ 3× (met)" : "≤ 3× (MISSED)");
  std::printf("%-40s %10ld of %d in %.0f ms %s\n", "parallel content list runs answered", all, parallel, wall,
              all == parallel ? "(met)" : "(MISSED)");
  // The unrounded ratio decides: 3.004 prints as 3.00 yet misses the target.
  return ratio <= 3.0 && all == parallel ? 0 : 2;
}
