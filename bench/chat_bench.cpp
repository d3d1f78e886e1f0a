// The orvanta agent's chat, measured through a real `orvanta --browser` whose agent program is the
// benchmark's own stand-in (chat_agent_standin.cpp, put beside a copy of orvanta as
// "orvanta-agent"), each figure beside a reference measured in the same run (the machine is shared
// and noisy, so the ratio is what holds):
// - host requests: `policy.decide` for `ls -la && git status | head -5` through the bridge, timed
//   by the stand-in from its `req` line to the `res` line, against `panel.state` on the same
//   bridge, alternated one by one (target: decide ≤ 1.5× panel.state and its median < 300 µs);
// - attach: `agent_chat_attach` of an agent whose transcript holds 2,000 entries (the desktop
//   asks for a fresh snapshot and waits for it), against a bare /ipc call (`sessions_list`) on the
//   same connection, alternated (target: < 150 ms);
// - turn events: a burst of `ev` lines written by the stand-in, counted as `session://agent-turn`
//   events on the Server-Sent-Events stream (/ipc/events), against the same lines read straight
//   from the stand-in's pipe and parsed (target: ≥ 2,000 events a second).
//
//   figure                                   target          reference
//   policy.decide round trip (median)        < 300 µs, ≤1.5× panel.state round trip, same bridge
//   agent_chat_attach, 2,000 entries         < 150 ms        sessions_list over /ipc
//   agent-turn events on /ipc/events         ≥ 2,000 / s     the same lines over a bare pipe
//
// Usage: orvanta_chat_bench [decide_rounds=2000] [attach_rounds=20] [burst_lines=20000]
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_child.h"
#include "loopback_client.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using bench::Clock;

void place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct Ipc {
  int port;
  std::string token;
  bench::IpcConnection conn;
  Ipc(int port, const std::string& token) : port(port), token(token), conn(port, token) {}

  // The answer's JSON and the time it took; status 0 when no answer came.
  std::pair<bench::Answer, double> call(const std::string& cmd, const Json& args) {
    std::string req = conn.request(Json{{"cmd", cmd}, {"args", args}}.dump());
    auto t0 = Clock::now();
    auto a = conn.send(req);
    return {a, bench::micros(Clock::now() - t0)};
  }
  Json ok(const std::string& cmd, const Json& args) {
    auto [a, us] = call(cmd, args);
    if (a.status != 200) {
      std::fprintf(stderr, "chat_bench: %s answered %d: %s%s\n", cmd.c_str(), a.status, a.body.c_str(),
                   a.failure.c_str());
      std::exit(1);
    }
    return Json::parse(a.body, nullptr, false);
  }
};

// Counts `session://agent-turn` events of kind "events" on /ipc/events, on a thread of its own.
class TurnCounter {
 public:
  TurnCounter(int port, const std::string& token) {
    fd = bench::connect_loopback(port);
    std::string sub =
        "GET /ipc/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (fd >= 0) ::send(fd, sub.data(), sub.size(), MSG_NOSIGNAL);
    reader = std::thread([this] { run(); });
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!connected && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TurnCounter() {
    stopping = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    reader.join();
    if (fd >= 0) ::close(fd);
  }
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> events{0};
  std::atomic<Clock::rep> last_at{0};

 private:
  void run() {
    std::string got;
    std::vector<char> buf(256 * 1024);
    const std::string head = "event: session://agent-turn\ndata: ";
    while (!stopping) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got.append(buf.data(), static_cast<std::size_t>(n));
      std::size_t at = 0;
      for (auto end = got.find("\n\n"); end != std::string::npos; end = got.find("\n\n", at)) {
        std::string_view block(got.data() + at, end - at);
        if (block.find(": connected") != std::string_view::npos) connected = true;
        if (block.starts_with(head) && block.find("\"kind\":\"events\"") != std::string_view::npos) {
          last_at = Clock::now().time_since_epoch().count();
          ++events;
        }
        at = end + 2;
      }
      got.erase(0, at);
    }
  }
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::thread reader;
};

// The reference: the stand-in writes the burst's lines to a bare pipe; read and parsed here as the
// bridge reads them. Lines a second.
double raw_rate(const fs::path& standin, std::uint64_t lines) {
  int p[2];
  if (pipe(p) != 0) return 0;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    std::string n = std::to_string(lines);
    execl(standin.c_str(), standin.c_str(), "raw", n.c_str(), nullptr);
    _exit(127);
  }
  close(p[1]);
  std::vector<char> buf(256 * 1024);
  std::string got;
  std::uint64_t seen = 0;
  for (;;) {
    ssize_t n = read(p[0], buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (auto end = got.find('\n'); end != std::string::npos; end = got.find('\n', at)) {
      auto j = Json::parse(std::string_view(got).substr(at, end - at), nullptr, false);
      if (j.is_object()) ++seen;
      at = end + 1;
    }
    got.erase(0, at);
  }
  close(p[0]);
  waitpid(pid, nullptr, 0);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return seen == lines ? static_cast<double>(lines) / s : 0;
}

const char* mark(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t decide_rounds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const int attach_rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::uint64_t burst = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20000;
  std::printf("chat_bench: load %s\n", bench::load_average().c_str());

  char tmpl[] = "/tmp/orvanta-chat-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path tmp = tmpl;
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::create_directories(tmp / "home");
  place(ORVANTA_EXE, bin / "orvanta");
  place(ORVANTA_CHAT_STANDIN, bin / "orvanta-agent");
  std::ofstream(bin / "chat_agent_standin.json") << Json{{"entries", 2000}}.dump();

  auto child = bench::browser_child_start((bin / "orvanta").c_str(), tmp / "orvanta.stderr",
                                          {{"XDG_DATA_HOME", (tmp / "data").string()},
                                           {"HOME", (tmp / "home").string()},
                                           {"ORVANTA_PANEL_URL", std::nullopt},
                                           {"ORVANTA_AGENT_TOKEN", std::nullopt}});
  if (child.port == 0) {
    std::fprintf(stderr, "chat_bench: orvanta printed no page line (see %s)\n", (tmp / "orvanta.stderr").c_str());
    return 1;
  }
  int status = 0;
  {
    Ipc ipc(child.port, child.token);
    Json session = ipc.ok("session_create", {{"userId", "u1"},
                                             {"project", {{"id", "p1"}, {"name", "Acme"}, {"description", "Shoes"}}},
                                             {"name", "Chat bench"},
                                             {"apiUrl", "http://127.0.0.1:8780"}});
    const std::string sid = session["id"];
    const std::string aid = ipc.ok("agent_start", {{"sessionId", sid}, {"req", {{"kind", "orvanta"}}}})["id"];
    const Json who = {{"sessionId", sid}, {"agentId", aid}};

    // Attach, 2,000 entries, against a bare call; alternated, order swapped every round.
    Json first = ipc.ok("agent_chat_attach", who);
    std::size_t entries = first["snapshot"].is_object() ? first["snapshot"]["entries"].size() : 0;
    std::vector<double> attach_us, bare_us;
    for (int i = 0; i < attach_rounds; ++i) {
      auto attach = [&] {
        auto [a, us] = ipc.call("agent_chat_attach", who);
        if (a.status == 200) attach_us.push_back(us);
      };
      auto bare = [&] {
        auto [a, us] = ipc.call("sessions_list", {{"userId", "u1"}, {"projectId", "p1"}});
        if (a.status == 200) bare_us.push_back(us);
      };
      if (i % 2 == 0) {
        attach();
        bare();
      } else {
        bare();
        attach();
      }
    }
    double attach_ms = bench::quantile(attach_us, 0.5) / 1000, bare_ms = bench::quantile(bare_us, 0.5) / 1000;
    std::printf(
        "attach (%zu entries): median %.2f ms (p90 %.2f ms) over %zu; sessions_list median %.3f ms; "
        "ratio %.1f×  [%s: < 150 ms]\n",
        entries, attach_ms, bench::quantile(attach_us, 0.9) / 1000, attach_us.size(), bare_ms,
        bare_ms > 0 ? attach_ms / bare_ms : 0.0, mark(attach_ms < 150 && entries == 2000));
    if (!(attach_ms < 150) || entries != 2000) status = 1;

    // policy.decide against panel.state, timed at the agent's end.
    Json d =
        ipc.ok("agent_send",
               {{"sessionId", sid}, {"agentId", aid}, {"op", {{"op", "bench_decide"}, {"rounds", decide_rounds}}}});
    double decide_med = d["decide"].value("median", 0.0), panel_med = d["panel"].value("median", 0.0);
    double ratio = panel_med > 0 ? decide_med / panel_med : 0;
    std::printf(
        "policy.decide (3 segments): median %.1f µs (p10 %.1f, p90 %.1f) over %llu; panel.state median "
        "%.1f µs (p90 %.1f); ratio %.2f×  [%s: ≤ 1.5× and < 300 µs]; decisions %s, lost %s\n",
        decide_med, d["decide"].value("p10", 0.0), d["decide"].value("p90", 0.0),
        static_cast<unsigned long long>(d["decide"].value("count", 0)), panel_med, d["panel"].value("p90", 0.0), ratio,
        mark(ratio <= 1.5 && decide_med < 300), d["decisions"].dump().c_str(), d["lost"].dump().c_str());
    if (!(ratio <= 1.5 && decide_med < 300)) status = 1;

    // Turn events on the stream against the bare pipe, three rounds each, alternated.
    std::vector<double> stream_rates, raw_rates;
    std::uint64_t short_by = 0;
    for (int round = 0; round < 3; ++round) {
      raw_rates.push_back(raw_rate(bin / "orvanta-agent", burst));
      TurnCounter counter(child.port, child.token);
      if (!counter.connected) {
        std::fprintf(stderr, "chat_bench: the event stream didn't connect\n");
        status = 1;
        break;
      }
      auto t0 = Clock::now();
      Json b = ipc.ok("agent_send",
                      {{"sessionId", sid}, {"agentId", aid}, {"op", {{"op", "bench_burst"}, {"count", burst}}}});
      auto until = Clock::now() + std::chrono::seconds(60);
      while (counter.events < burst && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::uint64_t got = counter.events;
      if (got < burst) short_by += burst - got;
      auto last = Clock::time_point(Clock::duration(counter.last_at.load()));
      double s = std::chrono::duration<double>(last - t0).count();
      stream_rates.push_back(s > 0 ? static_cast<double>(got) / s : 0);
    }
    double stream = bench::quantile(stream_rates, 0.5), raw = bench::quantile(raw_rates, 0.5);
    std::printf(
        "agent-turn events on /ipc/events: median %.0f a second (%llu lines a burst, %zu bursts, %llu "
        "missing); bare pipe %.0f lines a second; ratio %.2f  [%s: ≥ 2,000 a second]\n",
        stream, static_cast<unsigned long long>(burst), stream_rates.size(), static_cast<unsigned long long>(short_by),
        raw, raw > 0 ? stream / raw : 0.0, mark(stream >= 2000 && short_by == 0));
    if (!(stream >= 2000) || short_by != 0) status = 1;
  }
  bench::browser_child_stop(child);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return status;
}
