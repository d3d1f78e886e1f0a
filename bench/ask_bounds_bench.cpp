// What the page pays to learn a project's ask limits: `visibility_ask_bounds` through /ipc of a
// real `orvanta --browser`, against `visibility_config_get` of the same project in the same run
// (rounds alternated), with a ledger of 200 entries beside 30 kept records, and again with the
// ledger gone so the 30 records stand in for it. Target: at most twice the reference.
//
// Usage: orvanta_ask_bounds_bench [rounds]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "browser_child.h"
#include "loopback_client.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is flushed and closed before the function returns.
// `project_prepare` relies on that: a later flush would replace the time it sets on the file next.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets access and modification time alike, on a file or a folder. The split keeps the nanoseconds
// below one second, as the call demands: 1,234 ms becomes 1 s and 234,000,000 ns.
void set_time(const fs::path& p, std::uint64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// A project's Visibility folder as weeks of asks leave it.
void project_prepare(const fs::path& vis, bool with_ledger) {
  const std::uint64_t now = orvanta::unix_now_ms();
  // The project's id is taken from the folder above `vis`: projects/ledger/visibility gives
  // "ledger", which has to match the id `main` passes to `compare`.
  orvanta::Json config = {{"v", 1},
                          {"projectId", vis.parent_path().filename().string()},
                          {"automationId", nullptr},
                          {"siteFolder", nullptr},
                          {"answersAutomationId", nullptr},
                          {"assistants", {"chatgpt", "claude"}}};
  write(vis / "config.json", config.dump(2));
  if (with_ledger) {
    orvanta::Json asks = orvanta::Json::array();
    // Entries lie 3 h 20 min apart from 29 days ago, so the last (i = 199) is 32 h 40 min old.
    // They spread over 40 sessions, 5 entries each. The `ull` matters: 29 days in milliseconds
    // overflow a 32-bit int.
    for (int i = 0; i < 200; ++i)
      asks.push_back({{"at", now - 29ull * 86'400'000 + static_cast<std::uint64_t>(i) * 12'000'000},
                      {"sessionId", "s0000000000" + std::to_string(10 + i % 40)}});
    write(vis / "asks.json", orvanta::Json{{"v", 1}, {"asks", asks}}.dump(2));
  }
  for (int i = 0; i < 30; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "ask%016x", 0x1000 + i);
    orvanta::Json cells = orvanta::Json::array();
    // 60 texts of 1,500 characters come to about 90 kB a record, or 2.7 MB over the 30, so reading
    // the records whole is real work.
    for (int c = 0; c < 60; ++c)
      cells.push_back({{"assistantId", "chatgpt"},
                       {"state", "answered"},
                       {"mentioned", c % 2 == 0},
                       {"text", std::string(1500, 'a')},
                       {"questionId", "q0000000" + std::to_string(c % 10)}});
    // One ask every 20 hours over the last 25 days; the record's time is when it ended.
    const std::uint64_t at = now - 25ull * 86'400'000 + static_cast<std::uint64_t>(i) * 72'000'000;
    orvanta::Json record = {{"askId", id},
                            {"sessionId", "s0000000000" + std::to_string(10 + i % 5)},
                            {"free", i % 7 == 0},
                            {"cells", cells},
                            {"startedAt", at}};
    const fs::path file = vis / "asks" / (std::string(id) + ".json");
    write(file, record.dump(2));
    // Has to follow the write, which stamps the file with the present time.
    set_time(file, at);
    // Creating a file also renews its folder's modification time, so that is put back after each
    // record. It ends at the newest record's time, 20 hours before now.
    set_time(vis / "asks", at);
  }
}

bool ok_call(int fd, const std::string& request) {
  auto a = bench::exchange(fd, request);
  return a.failure.empty() && a.status == 200;
}

// Times both commands over one connection with requests built beforehand, so neither connecting
// nor building them is measured. `project` is pasted into the JSON unescaped and must need no
// escaping.
bool compare(const bench::BrowserChild& c, const std::string& project, const char* label, int rounds) {
  const std::string auth = bench::bearer_header(c.token);
  const std::string bounds = bench::post_request(
      c.port, "/ipc", R"({"cmd":"visibility_ask_bounds","args":{"projectId":")" + project + R"("}})", auth);
  const std::string config = bench::post_request(
      c.port, "/ipc", R"({"cmd":"visibility_config_get","args":{"projectId":")" + project + R"("}})", auth);
  int fd = bench::connect_loopback(c.port);
  // One untimed call of each command comes first, keeping first-call costs out of the samples.
  if (fd < 0 || !ok_call(fd, bounds) || !ok_call(fd, config)) {
    std::printf("%s: the first calls failed\n", label);
    return false;
  }
  std::vector<double> m, r;
  bool failed = false;
  bench::alternate(
      rounds, [&] { return ok_call(fd, bounds); }, [&] { return ok_call(fd, config); }, m, r, failed);
  close(fd);
  if (failed) {
    std::printf("%s: a call failed\n", label);
    return false;
  }
  double m50 = bench::quantile(m, 0.5), r50 = bench::quantile(r, 0.5);
  double m90 = bench::quantile(m, 0.9), r90 = bench::quantile(r, 0.9);
  std::printf("%s: %d rounds\n", label, rounds);
  std::printf("  visibility_ask_bounds           median %8.1f us  p90 %8.1f us\n", m50, m90);
  std::printf("  reference: visibility_config_get median %8.1f us  p90 %8.1f us\n", r50, r90);
  // The target is printed, not enforced: 300 us against 200 us shows 1.50, and a ratio above 2
  // still returns true. The exit status tells whether the calls worked.
  std::printf("  ratio      median %5.2f (target at most 2)\n", m50 / r50);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  auto home = fs::temp_directory_path() / ("orvanta-ask-bounds-bench-" + std::to_string(getpid()));
  // The child gets `home` as its XDG_DATA_HOME, so the projects must lie where it looks below
  // that. They are written before it starts.
  const fs::path projects = home / "com.orvanta.app" / "projects";
  project_prepare(projects / "ledger" / "visibility", true);
  project_prepare(projects / "records" / "visibility", false);
  bench::BrowserChild c = bench::browser_child_start(
      ORVANTA_EXE, home / "stderr.txt", {{"XDG_DATA_HOME", home.string()}, {"XDG_CONFIG_HOME", home.string()}});
  bool ok = c.port != 0;
  if (!ok) std::printf("orvanta --browser did not print its page address (see %s)\n", (home / "stderr.txt").c_str());
  std::printf("load average: %s\n", bench::load_average().c_str());
  if (ok) ok = compare(c, "ledger", "asks.json of 200 entries (30 kept records beside it)", rounds);
  if (ok) ok = compare(c, "records", "no asks.json: 30 kept records stand in", rounds);
  // The child stops before `home` is removed, since its data and its stderr.txt are in there.
  bench::browser_child_stop(c);
  std::error_code ec;
  // With an error code passed, a failed removal doesn't throw and leaves the exit status as it
  // was.
  fs::remove_all(home, ec);
  return ok ? 0 : 1;
}
