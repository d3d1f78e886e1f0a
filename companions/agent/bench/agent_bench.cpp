// orvanta-agent's own costs, each beside a reference measured in the same run (the machine is
// shared and noisy, so the ratio and the difference are the figures that hold):
// - start: `orvanta-agent host` from its start to reading its "ready" line (the init line written
//   at once), against starting /bin/cat and reading back one line written to it (a process start
//   and a pipe round trip, the floor of any start), and against the same program started with a
//   mode it doesn't know, which loads the same libraries and exits at once (so the difference is
//   the host mode's own start: the init line read, the transcript opened, ready written);
// - model round: a message sent as "prompt" until its "run_end" line, with the fake provider
//   answering at once, against POSTing the very body the agent sent for that round straight to
//   the same fake; the difference is the agent's own time per round (transcript writes, the
//   conversation rebuilt, the events written).
// The measured and the reference runs alternate.
// Usage: orvanta_agent_bench [start rounds] [model rounds]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "fake_provider.h"
#include "net/http_client.h"
#include "platform/child.h"

namespace {

namespace fs = std::filesystem;
using orvanta::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-bench-key-0001";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stats {
  double median = 0, p90 = 0, min = 0;
};
Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.front()};
}

void print(const char* what, const Stats& s) {
  std::printf("  %-44s median %8.3f ms   p90 %8.3f ms   min %8.3f ms\n", what, s.median, s.p90, s.min);
}

fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "orvanta-agent-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::exit(1);
  return tmpl;
}

// The desktop's end of one running agent: lines read on a thread, host requests answered.
class Desk {
 public:
  static std::unique_ptr<Desk> start(const fs::path& home) {
    orvanta::platform::ChildSpec spec;
    spec.program = ORVANTA_AGENT_EXE;
    spec.args = {"host"};
    spec.env = std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    spec.cwd = home;
    auto child = orvanta::platform::Child::start(spec);
    if (!child) {
      std::fprintf(stderr, "couldn't start the agent: %s\n", child.error().message.c_str());
      std::exit(1);
    }
    std::unique_ptr<Desk> d(new Desk());
    d->child = std::move(*child);
    d->reader = std::thread([p = d.get()] { p->read(); });
    return d;
  }
  ~Desk() {
    child->close_stdin();
    if (!child->wait_for(5s)) child->kill();
    reader.join();
  }
  void send(const Json& j) { (void)child->write_line(j.dump()); }
  // Waits for the next line of type `t` (and, for events, one holding an event `type`) counted
  // from `from`; answers the index after it.
  std::size_t wait(std::size_t from, const std::string& t, const std::string& type = {}) {
    std::unique_lock lk(mu);
    std::size_t found = 0;
    cv.wait_for(lk, 30s, [&] {
      for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].value("t", "") != t) continue;
        if (!type.empty()) {
          bool has = false;
          for (const Json& e : lines[i].value("events", Json::array())) has = has || e.value("type", "") == type;
          if (!has) continue;
        }
        found = i + 1;
        return true;
      }
      return ended;
    });
    if (!found) {
      std::fprintf(stderr, "the agent didn't write %s %s\n", t.c_str(), type.c_str());
      std::exit(1);
    }
    return found;
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return lines.size();
  }

 private:
  Desk() = default;
  void read() {
    orvanta::platform::LineReader r(child->stdout_fd(), 256 * 1024);
    while (auto line = r.next()) {
      Json j = Json::parse(*line, nullptr, false);
      if (!j.is_object()) continue;
      if (j.value("t", "") == "req") {
        Json res = {{"t", "res"}, {"id", j.value("id", "")}, {"ok", true}};
        std::string op = j.value("op", "");
        res["result"] = op == "cred.read" ? Json{{"type", "api_key"}, {"key", kKey}} : Json{{"decision", "allow"}};
        (void)child->write_line(res.dump());
        continue;
      }
      std::lock_guard lk(mu);
      lines.push_back(std::move(j));
      cv.notify_all();
    }
    std::lock_guard lk(mu);
    ended = true;
    cv.notify_all();
  }

  std::unique_ptr<orvanta::platform::Child> child;
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> lines;
  bool ended = false;
};

Json init_line(const fs::path& dir, const std::string& base_url) {
  fs::create_directories(dir / "session");
  Json model = {{"provider", "ov-fake"}, {"model", "m1"}};
  return {
      {"t", "init"},
      {"v", 1},
      {"sessionId", "s1"},
      {"agentId", "a1"},
      {"sessionDir", (dir / "session").string()},
      {"storagePath", (dir / "session" / ".orvanta" / "agents" / "a1" / "agent.sqlite").string()},
      {"brand", {{"name", "Bench"}}},
      {"model", model},
      {"sideModel", model},
      {"providers", Json::array({{{"id", "ov-fake"},
                                  {"name", "Fake"},
                                  {"api", "openai-completions"},
                                  {"baseUrl", base_url},
                                  {"models", Json::array({{{"id", "m1"}, {"name", "M1"}, {"maxTokens", 1024}}})}}})},
      {"shellEnv", {{"PATH", "/usr/bin:/bin"}}},
      {"shellPath", "/bin/sh"},
      {"platform", "windows"},
      {"settings", {{"backgroundWaitMs", 20000}, {"lastExit", "clean"}, {"shutdownMs", 2000}, {"stepLimit", 50}}}};
}

double start_once(const fs::path& dir) {
  auto t0 = Clock::now();
  auto desk = Desk::start(dir);
  desk->send(init_line(dir, "http://127.0.0.1:9/v1"));
  desk->wait(0, "ready");
  double ms = ms_since(t0);
  return ms;
}

double cat_once() {
  orvanta::platform::ChildSpec spec;
  spec.program = "/bin/cat";
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  auto t0 = Clock::now();
  auto child = orvanta::platform::Child::start(spec);
  if (!child) std::exit(1);
  (void)(*child)->write_line(R"({"t":"ready"})");
  orvanta::platform::LineReader r((*child)->stdout_fd(), 4096);
  auto line = r.next();
  double ms = ms_since(t0);
  (*child)->close_stdin();
  (*child)->wait_for(5s);
  if (!line) std::exit(1);
  return ms;
}

double usage_once() {
  orvanta::platform::ChildSpec spec;
  spec.program = ORVANTA_AGENT_EXE;
  spec.args = {"none"};
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  auto t0 = Clock::now();
  auto child = orvanta::platform::Child::start(spec);
  if (!child) std::exit(1);
  orvanta::platform::LineReader r((*child)->stderr_fd(), 4096);
  while (r.next()) {}
  double ms = ms_since(t0);
  (*child)->wait_for(5s);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int start_rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  int model_rounds = argc > 2 ? std::atoi(argv[2]) : 100;
  fs::path root = temp_dir();

  // ---- start: init to ready ----
  std::vector<double> agent_ms, cat_ms, usage_ms;
  for (int i = 0; i < start_rounds; ++i) {
    fs::path dir = root / ("start-" + std::to_string(i));
    fs::create_directories(dir);
    if (i % 2) {
      cat_ms.push_back(cat_once());
      usage_ms.push_back(usage_once());
      agent_ms.push_back(start_once(dir));
    } else {
      agent_ms.push_back(start_once(dir));
      usage_ms.push_back(usage_once());
      cat_ms.push_back(cat_once());
    }
  }
  std::printf("orvanta-agent host, start to \"ready\" (%d rounds)\n", start_rounds);
  Stats a = stats(agent_ms), c = stats(cat_ms), u = stats(usage_ms);
  print("orvanta-agent host: start to ready", a);
  print("reference: /bin/cat start and one line back", c);
  print("reference: orvanta-agent start and usage exit", u);
  std::printf("  ratio to /bin/cat %.2f; host mode's own share (difference of medians) %.3f ms\n\n",
              c.median > 0 ? a.median / c.median : 0.0, a.median - u.median);

  // ---- model rounds against a fake answering at once ----
  auto fake = orvanta::testing::FakeProvider::start({.key = kKey});
  if (!fake) return 1;
  (void)(*fake)->chat_script("bench", Json{{"replies", Json::array()}, {"repeat", {{"text", "Noted."}}}});
  std::string base = (*fake)->origin() + "/chat/bench/v1";
  fs::path dir = root / "rounds";
  auto desk = Desk::start(dir.parent_path());
  desk->send(init_line(dir, base));
  desk->wait(0, "ready");
  orvanta::net::ClientSettings cs;
  cs.use_proxy = false;
  orvanta::net::HttpClient http(cs);
  std::vector<double> round_ms, raw_ms, own_ms;
  auto prompt = [&](int i) {
    char id[64];
    std::snprintf(id, sizeof id, "u:00000000-0000-0000-0000-%012d", i);
    std::size_t from = desk->count();
    auto t0 = Clock::now();
    desk->send({{"t", "cmd"},
                {"id", "c-" + std::to_string(i)},
                {"op", "prompt"},
                {"requestId", id},
                {"text", "Round " + std::to_string(i) + ": note this."},
                {"source", "chat"}});
    desk->wait(from, "ev", "run_end");
    return ms_since(t0);
  };
  auto raw = [&]() {
    auto seen = (*fake)->chat_seen();
    orvanta::net::ClientRequest req;
    req.method = "POST";
    req.url = base + "/chat/completions";
    req.headers = {{"Authorization", std::string("Bearer ") + kKey}, {"Content-Type", "application/json"}};
    req.body = seen.back().request.body;
    auto t0 = Clock::now();
    auto r = http.send(req);
    double ms = ms_since(t0);
    if (!r || r->status != 200) std::exit(1);
    return ms;
  };
  prompt(0);  // the first round also reads the key
  for (int i = 1; i <= model_rounds; ++i) {
    double m = prompt(i);
    double ref = raw();
    round_ms.push_back(m);
    raw_ms.push_back(ref);
    own_ms.push_back(m - ref);
  }
  std::printf("orvanta-agent host, one model round with the fake answering at once (%d rounds)\n", model_rounds);
  print("prompt to run_end", stats(round_ms));
  print("reference: the same request POSTed raw", stats(raw_ms));
  print("the agent's own time per round (difference)", stats(own_ms));
  desk.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
