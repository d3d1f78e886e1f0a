// The session panel's image jobs and video Studio, in-process on a real session runtime, each
// beside a reference measured in the same run (the machine is shared and noisy):
// - an 8-image job with the fake provider answering at once, from `image_generate_action` to the
//   job's end event, against 8 bare libcurl POSTs of the same image request (a new handle each,
//   as the provider client makes); the figure is the per-image overhead, (job − reference) / 8;
//   target: median under 15 ms;
// - `session_studio_open` to the "running" event with the fake HyperFrames reporting at once,
//   against starting the fake directly with the same arguments and reading its report line;
//   target: median under the reference's median + 100 ms.
// The measured and the reference runs alternate, their order swapped every round.
// The image provider's key lives in the keyring: run it in a D-Bus session with an unlocked
// gnome-keyring (as scripts/test's in_keyring does).
// Usage: orvanta_images_bench [job rounds] [studio rounds]
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/events.h"
#include "base/error.h"
#include "base/random.h"
#include "fake_provider.h"
#include "loopback_client.h"
#include "platform/secret_store.h"
#include "providers/store.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/runtime.h"
#include "sessions/studio/studio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using orvanta::Json;

const fs::path kFakes = fs::path(ORVANTA_BENCH_FAKES);
const char* kKey = "sk-images-bench-0001";

// Wakes the measuring thread on the events it waits for.
struct Sink : orvanta::EventSink {
  void emit(std::string_view name, Json payload) override {
    std::lock_guard lock(mu);
    if (name == "session://panel" && payload["view"]["job"].is_object() && payload["view"]["job"]["state"] != "running")
      ++jobs_ended;
    if (name == "session://studio" && payload["state"] == "running") ++studios_running;
    cv.notify_all();
  }
  // Waits (at most 30 s) until `counter` passes `seen`.
  bool wait_past(const int& counter, int seen) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return counter > seen; });
  }
  int count(const int& counter) {
    std::lock_guard lock(mu);
    return counter;
  }
  std::mutex mu;
  std::condition_variable cv;
  int jobs_ended = 0;
  int studios_running = 0;
};

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The image request as the provider sees it, with a new handle; whether it answered 200.
bool bare_image_post(const std::string& url) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  const std::string body =
      Json{{"model", "gpt-image-1"}, {"prompt", "a tea tin"}, {"n", 1}, {"size", "1024x1536"}}.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, (std::string("Authorization: Bearer ") + kKey).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  long status = 0;
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return status == 200;
}

// The fake HyperFrames started directly, as the Studio starts it, until its report line; killed
// after. Whether the line came.
bool fake_hyperframes_direct(const fs::path& project, int port) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const std::string program = (kFakes / "hyperframes").string();
  std::vector<std::string> args = {program,  "preview",     project.string(), "--foreground",      "--no-open",
                                   "--json", "--force-new", "--port",         std::to_string(port)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  bool reported = false;
  if (rc == 0) {
    std::string got;
    auto until = Clock::now() + std::chrono::seconds(30);
    while (!reported && Clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      reported = got.find("\"ok\": true") != std::string::npos && got.find('\n') != std::string::npos;
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  return reported;
}

using bench::alternate;

}  // namespace

int main(int argc, char** argv) {
  const int job_rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int studio_rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  signal(SIGPIPE, SIG_IGN);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "no D-Bus session: run it with an unlocked keyring (see scripts/test's in_keyring)\n");
    return 1;
  }
  // TMPDIR is honoured, so the cost of the disk's syncs can be told apart (TMPDIR=/dev/shm).
  std::string tmpl = (fs::temp_directory_path() / "orvanta-images-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir(tmpl);

  auto fake = orvanta::testing::FakeProvider::start({.key = kKey});
  if (!fake) {
    std::fprintf(stderr, "the fake provider didn't start: %s\n", fake.error().message.c_str());
    return 1;
  }
  const std::string service = "app.orvanta.providers.images-bench-" + orvanta::random_hex(4);
  orvanta::platform::SecretStore keys(service);
  if (!keys.set("imagery", kKey)) {
    std::fprintf(stderr, "the keyring refused the key\n");
    return 1;
  }
  orvanta::Config config;
  orvanta::Record record;
  record.id = "imagery";
  record.kind = "openai";
  record.name = "Imagery";
  record.base_url = (*fake)->origin() + "/v1";
  record.status = "ok";
  record.added_at = 1;
  config.providers = {record};
  config.roles["image"] = orvanta::Role{"imagery", "gpt-image-1", std::nullopt};
  auto store = std::make_shared<orvanta::ProviderStore>(dir / "providers.json", keys, config);
  auto sink = std::make_shared<Sink>();
  auto rt = orvanta::SessionRuntime::create(dir / "data", sink, store);
  fs::create_directories(dir / "skills");
  rt->set_builtin_skills(dir / "skills");
  orvanta::ProjectInfo project;
  project.id = "p1";
  project.name = "Acme";
  auto snap = orvanta::session_create(rt, "u1", project, "Bench", "http://127.0.0.1:8780");
  if (!snap) {
    std::fprintf(stderr, "no session: %s\n", snap.error().message.c_str());
    return 1;
  }
  const std::string sid = (*snap)["id"];
  auto session = *orvanta::session_lookup_open(rt, sid);
  session->with_record([](orvanta::SessionMeta& m) {
    orvanta::AgentMeta a;
    a.id = "a0";
    a.name = "a0";
    a.kind = "claude";
    m.agents.push_back(a);
  });
  std::printf("load average at start: %s\n", bench::load_average().c_str());
  int status = 0;

  // ---- an 8-image job vs 8 bare image requests ----
  {
    const std::string url = (*fake)->origin() + "/v1/images/generations";
    std::vector<double> jm, jr;
    bool failed = false;
    int round = 0;
    alternate(
        job_rounds,
        [&] {
          int seen = sink->count(sink->jobs_ended);
          auto reply = orvanta::image_generate_action(
              session, "a0", Json{{"prompt", "a tea tin"}, {"count", 8}, {"name", "bench-" + std::to_string(round++)}});
          if (reply.status != 200) return false;
          return sink->wait_past(sink->jobs_ended, seen);
        },
        [&] {
          for (int i = 0; i < 8; ++i)
            if (!bare_image_post(url)) return false;
          return true;
        },
        jm, jr, failed);
    if (failed) {
      std::fprintf(stderr, "an image job or a bare request failed\n");
      status = 1;
    }
    std::vector<double> overhead;
    const double ref_med = bench::quantile(jr, 0.5);
    for (double j : jm) overhead.push_back((j - ref_med) / 8);
    const double o_med = bench::quantile(overhead, 0.5);
    std::printf(
        "8-image job (fake answering at once, %d rounds): median %.0f µs, p90 %.0f µs; 8 bare image requests: median "
        "%.0f µs, p90 %.0f µs; per-image overhead median %.0f µs, p90 %.0f µs; target median < 15 ms: %s\n",
        job_rounds, bench::quantile(jm, 0.5), bench::quantile(jm, 0.9), ref_med, bench::quantile(jr, 0.9), o_med,
        bench::quantile(overhead, 0.9), o_med < 15000 ? "met" : "MISSED");
  }

  // ---- session_studio_open to "running" vs the fake started directly ----
  {
    fs::create_directories(session->dir / "work" / "video");
    std::FILE* f = std::fopen((session->dir / "work" / "video" / "index.html").c_str(), "w");
    if (f) {
      std::fputs("<!doctype html><title>clip</title>", f);
      std::fclose(f);
    }
    orvanta::StudioOptions options;
    options.search_path = kFakes.string();
    std::vector<double> sm, sr;
    bool failed = false;
    for (int i = 0; i < studio_rounds && !failed; ++i) {
      for (int k = 0; k < 2; ++k) {
        const bool measured = (i % 2 == 0) == (k == 0);
        if (measured) {
          // Open to the running event; the close comes after the clock stops.
          int seen = sink->count(sink->studios_running);
          auto t0 = Clock::now();
          auto opened = orvanta::session_studio_open(rt, sid, options);
          bool ran = opened && sink->wait_past(sink->studios_running, seen);
          sm.push_back(bench::micros(Clock::now() - t0));
          (void)orvanta::session_studio_close(rt, sid);
          failed = failed || !ran;
        } else {
          // A port of the kind the Studio is given; the fake only prints it.
          auto t0 = Clock::now();
          bool ok = fake_hyperframes_direct(session->dir / "work" / "video", 40000 + (i * 37 + k) % 20000);
          sr.push_back(bench::micros(Clock::now() - t0));
          failed = failed || !ok;
        }
      }
    }
    if (failed) {
      std::fprintf(stderr, "a Studio or the directly started fake didn't report\n");
      status = 1;
    }
    const double s_med = bench::quantile(sm, 0.5), r_med = bench::quantile(sr, 0.5);
    std::printf(
        "session_studio_open to the running event (fake reporting at once, %d rounds): median %.0f µs, p90 %.0f µs; "
        "the fake started directly to its report line: median %.0f µs, p90 %.0f µs; beyond the fake's own start: "
        "%.0f µs; target < 100 ms: %s\n",
        studio_rounds, s_med, bench::quantile(sm, 0.9), r_med, bench::quantile(sr, 0.9), s_med - r_med,
        s_med - r_med < 100000 ? "met" : "MISSED");
  }
  std::printf("load average at end: %s\n", bench::load_average().c_str());

  orvanta::session_close(rt, sid);
  (void)keys.remove("imagery");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
