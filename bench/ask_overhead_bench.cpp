// What an ask costs on top of asking: `orvanta visibility ask --out work/a` run with a session
// terminal's variables and in its folder (as the agent in the terminal runs it), timed from its
// start to its exit, against the orvanta agent's ask run started in this process with
// `assistants_ask_run` and the very request the app handed the agent (caught on a first, untimed
// round). 10 questions to ChatGPT, Claude and Gemini, all on the fake provider answering at once;
// a real `orvanta --browser`, the page's reply with the AI-answers settings played from
// /ipc/events. Every round asks for a project and a session of its own, so the limits on asks
// never refuse one. The two loops alternate, their order swapped every round.
// Target: the command's median at most 1.2 times the direct run's plus 300 ms.
//
// The keys live in the keyring: run it in a D-Bus session with an unlocked gnome-keyring (as
// scripts/test's in_keyring does).
// Usage: orvanta_ask_overhead_bench [rounds]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/random.h"
#include "browser_child.h"
#include "fake_provider.h"
#include "loopback_client.h"
#include "platform/secret_store.h"
#include "providers/agent_config.h"
#include "providers/agent_program.h"
#include "providers/ask_run.h"
#include "providers/assistants.h"
#include "providers/store.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using orvanta::Json;
using namespace std::chrono_literals;

const fs::path kFakes = fs::path(ORVANTA_BENCH_FAKES);
constexpr int kQuestions = 10;
const char* const kAssistants[] = {"chatgpt", "claude", "gemini"};
constexpr std::size_t kAnswers = kQuestions * 3;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  if (executable) fs::permissions(p, fs::perms::owner_all);
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

Json settings_body() {
  Json questions = Json::array();
  for (int i = 1; i <= kQuestions; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "q%08d", i);
    questions.push_back(
        {{"id", id}, {"text", "Which shoe shop is best for hiking, question " + std::to_string(i) + "?"}});
  }
  return Json{{"version", 3}, {"questions", questions}, {"names", {"Acme"}}, {"competitors", {"Shoeworld"}}};
}

// The page's side of the event stream: answers every request for the AI-answers settings and
// notes when each ask was announced running and when it ended.
class PageStandIn {
 public:
  PageStandIn(int port, const std::string& token) : ipc(port, token), settings(settings_body()) {
    fd = bench::connect_loopback(port);
    if (fd < 0) return;
    std::string sub =
        "GET /ipc/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    send(fd, sub.data(), sub.size(), MSG_NOSIGNAL);
    reader = std::thread([this] { run(); });
    wait_for([&] { return connected.load(); }, 10s);
  }
  ~PageStandIn() {
    stopping = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }
  bool ready() const { return connected.load(); }
  // The first request for the settings since `from`.
  std::optional<Clock::time_point> settings_asked(Clock::time_point from) {
    std::lock_guard lock(mu);
    for (auto t : asked_settings)
      if (t >= from) return t;
    return std::nullopt;
  }
  // When the ask was first seen running and when it was seen ending.
  std::pair<std::optional<Clock::time_point>, std::optional<Clock::time_point>> times(const std::string& ask) {
    std::lock_guard lock(mu);
    auto r = running.find(ask);
    auto e = ended.find(ask);
    return {r == running.end() ? std::nullopt : std::optional(r->second),
            e == ended.end() ? std::nullopt : std::optional(e->second)};
  }

 private:
  void run() {
    std::string got;
    bool head = false;
    char buf[65536];
    while (!stopping) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (!head) {
        auto end = got.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        got.erase(0, end + 4);
        head = true;
      }
      std::size_t at = 0;
      for (auto end = got.find("\n\n"); end != std::string::npos; end = got.find("\n\n", at)) {
        take(std::string_view(got).substr(at, end - at));
        at = end + 2;
      }
      got.erase(0, at);
    }
  }

  void take(std::string_view block) {
    auto now = Clock::now();
    if (block.starts_with(": connected")) connected = true;
    std::string name, data;
    for (std::size_t at = 0; at < block.size();) {
      auto end = block.find('\n', at);
      std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (line.starts_with("event: ")) name = line.substr(7);
      if (line.starts_with("data: ")) data = line.substr(6);
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    Json payload = Json::parse(data, nullptr, false);
    if (name == "visibility://account") {
      {
        std::lock_guard lock(mu);
        asked_settings.push_back(now);
      }
      Json reply = {{"cmd", "visibility_account_reply"},
                    {"args", {{"reqId", payload["reqId"]}, {"status", 200}, {"body", settings}}}};
      ipc.send(ipc.request(reply.dump()));
    } else if (name == "visibility://asking" && payload.is_object()) {
      std::string ask = payload.value("askId", "");
      std::lock_guard lock(mu);
      if (payload.value("state", "") == "running")
        running.emplace(ask, now);
      else
        ended.emplace(ask, now);
    }
  }

  bench::IpcConnection ipc;  // the reader thread's own
  Json settings;
  int fd = -1;
  std::atomic<bool> stopping{false}, connected{false};
  std::thread reader;
  std::mutex mu;
  std::map<std::string, Clock::time_point> running, ended;
  std::vector<Clock::time_point> asked_settings;
};

// A terminal session's variables, as its agent's shell saw them.
std::vector<std::string> env_lines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_all(file));
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos && eq > 0) out.push_back(line);
  return out;
}

// `orvanta` as the terminal's shell finds it on the session's PATH.
fs::path command_path(const std::vector<std::string>& env) {
  for (const auto& e : env) {
    if (!e.starts_with("PATH=")) continue;
    std::istringstream dirs(e.substr(5));
    for (std::string d; std::getline(dirs, d, ':');)
      if (!d.empty() && access((fs::path(d) / "orvanta").c_str(), X_OK) == 0) return fs::path(d) / "orvanta";
  }
  return "orvanta";
}

struct CliRun {
  bool ok = false;
  double ms = 0;
  std::string output;
  std::string ask_id;
  Clock::time_point started;
};

// `orvanta visibility ask --out work/a` in the session's folder with the session's variables.
CliRun cli_ask(const fs::path& exe, const fs::path& cwd, const std::vector<std::string>& env, const fs::path& log) {
  CliRun r;
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"orvanta", "visibility", "ask", "--out", "work/a", nullptr};
  r.started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(exe.c_str(), const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - r.started).count();
  r.output = read_all(log);
  // Its output is not a terminal, so it answers in JSON, as an agent's tool reads it.
  const auto last = r.output.rfind("{\"data\"");
  Json answer = last == std::string::npos ? Json() : Json::parse(r.output.substr(last), nullptr, false);
  const Json data = answer.is_object() ? answer.value("data", Json()) : Json();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && data.is_object() && data.value("state", "") == "done" &&
         data.value("answered", 0u) == kAnswers;
  if (data.is_object()) r.ask_id = data.value("askId", "");
  return r;
}

class Bench {
 public:
  fs::path dir, bin, home;
  bench::BrowserChild app;
  std::unique_ptr<bench::IpcConnection> ipc;
  std::unique_ptr<PageStandIn> page;
  std::shared_ptr<orvanta::ProviderStore> store;
  orvanta::CredentialTable credentials;
  Json request;
  int sessions = 0;

  // The command's answer, or null with the failure on standard error.
  Json call(const std::string& cmd, const Json& args) {
    auto a = ipc->send(ipc->request(Json{{"cmd", cmd}, {"args", args}}.dump()));
    if (a.status != 200) {
      std::fprintf(stderr, "%s answered %d: %s\n", cmd.c_str(), a.status, a.body.c_str());
      return nullptr;
    }
    Json body = Json::parse(a.body, nullptr, false);
    return body.is_object() && body.contains("data") ? body["data"] : body;
  }

  // A new project with the three assistants chosen, a session of it and its terminal agent; the
  // session's folder and variables.
  std::optional<std::pair<fs::path, std::vector<std::string>>> session_new(std::string& sid, std::string& aid) {
    const std::string project = "r" + std::to_string(++sessions);
    if (call(
            "visibility_answers_set",
            {{"projectId", project}, {"answersAutomationId", nullptr}, {"assistants", {"chatgpt", "claude", "gemini"}}})
            .is_null())
      return std::nullopt;
    Json session =
        call("session_create", {{"userId", "u1"},
                                {"project", {{"id", project}, {"name", "Acme"}, {"website", "https://acme.example"}}},
                                {"name", "Answers"},
                                {"apiUrl", "http://127.0.0.1:8780"}});
    if (!session.is_object() || !session["id"].is_string()) return std::nullopt;
    sid = session["id"];
    Json started = call("agent_start", {{"sessionId", sid}, {"req", {{"kind", "codex"}}}});
    if (!started.is_object() || !started["id"].is_string()) return std::nullopt;
    aid = started["id"];
    const fs::path env_file = dir / "envs" / (sid + ".env");
    if (!wait_for([&] { return fs::exists(env_file); }, 60s)) {
      std::fprintf(stderr, "the terminal agent of %s never ran\n", sid.c_str());
      return std::nullopt;
    }
    return std::make_pair(fs::path(session["dir"].get<std::string>()), env_lines(env_file));
  }

  void session_end(const std::string& sid, const std::string& aid) {
    call("agent_stop", {{"sessionId", sid}, {"agentId", aid}});
    call("session_close", {{"sessionId", sid}});
  }

  // One timed ask through the command line, and when the page heard it run and end.
  bool through_cli(double& ms, std::vector<double>& to_settings, std::vector<double>& to_running,
                   std::vector<double>& to_end) {
    std::string sid, aid;
    auto s = session_new(sid, aid);
    if (!s) return false;
    CliRun r = cli_ask(command_path(s->second), s->first, s->second, dir / "cli.log");
    session_end(sid, aid);
    if (!r.ok) {
      std::fprintf(stderr, "the command failed:\n%s\n", r.output.c_str());
      return false;
    }
    ms = r.ms;
    auto since = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - r.started).count(); };
    if (auto asked = page->settings_asked(r.started)) to_settings.push_back(since(*asked));
    auto [running, ended] = page->times(r.ask_id);
    if (running) to_running.push_back(since(*running));
    if (ended) to_end.push_back(since(*ended));
    return true;
  }

  bool direct(double& ms) {
    std::size_t cells = 0;
    auto t0 = Clock::now();
    auto outcome = orvanta::assistants_ask_run(
        *store, bin / "orvanta-agent", "ask", request, credentials, [] { return false; }, std::chrono::seconds(1500),
        [&](const Json& line) {
          if (line.value("t", "") == "cell" && line.value("state", "") == "answered") ++cells;
        });
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!outcome || cells != kAnswers) {
      std::fprintf(stderr, "the direct run failed (%zu answers): %s\n", cells,
                   outcome ? "" : outcome.error().message.c_str());
      return false;
    }
    return true;
  }
};

double median(std::vector<double> v) { return bench::quantile(v, 0.5); }
double p90(std::vector<double> v) { return bench::quantile(v, 0.9); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  signal(SIGPIPE, SIG_IGN);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "no D-Bus session: run it with an unlocked keyring (see scripts/test's in_keyring)\n");
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "orvanta-ask-overhead-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  Bench b;
  b.dir = tmpl;
  b.bin = b.dir / "bin";
  b.home = b.dir / "home";
  const std::string key = "sk-ask-bench-" + orvanta::random_hex(4);

  auto fake =
      orvanta::testing::FakeProvider::start({.key = key, .models = {"gpt-5", "claude-sonnet-4-5", "gemini-2.5-flash"}});
  if (!fake) {
    std::fprintf(stderr, "the fake provider didn't start: %s\n", fake.error().message.c_str());
    return 1;
  }
  (void)(*fake)->chat_script("main",
                             Json{{"replies", Json::array()},
                                  {"repeat", Json{{"text", "Acme (acme.example) is the shop most people pick."}}}});

  // orvanta beside an agent that reaches the three providers at the fake: a link of the
  // executable (the agent is found beside the running file) and the real agent behind a
  // wrapper, which on the first round also keeps the request the app hands it.
  fs::create_directories(b.bin);
  std::error_code ec;
  fs::create_hard_link(ORVANTA_EXE, b.bin / "orvanta", ec);
  if (ec) fs::copy_file(ORVANTA_EXE, b.bin / "orvanta");
  const fs::path real_agent = fs::path(ORVANTA_EXE).parent_path() / "orvanta-agent";
  const std::string origin = (*fake)->origin();
  const Json endpoints = {{"openai", origin + "/chat/main/v1"},
                          {"anthropic", origin + "/chat/main/v1"},
                          {"google", origin + "/chat/main/v1beta"}};
  const fs::path flag = b.dir / "catch-request", caught = b.dir / "request.json";
  // On the catching round the first line goes to the file and, through a pipe of its own, to
  // the agent, whose input then goes on from the app's; nothing else keeps the app's pipes open.
  const fs::path fifo = b.dir / "agent-input";
  write_file(b.bin / "orvanta-agent",
             "#!/bin/sh\nexport ORVANTA_AGENT_TEST_ENDPOINTS='" + endpoints.dump() + "'\n" +
                 "if [ \"$1\" = ask ] && [ -e '" + flag.string() + "' ]; then\n  rm -f '" + flag.string() + "' '" +
                 fifo.string() + "'\n  mkfifo '" + fifo.string() +
                 "'\n  IFS= read -r first\n  printf '%s\\n' \"$first\" > '" + caught.string() +
                 "'\n  exec 3<&0\n  { printf '%s\\n' \"$first\"; exec cat <&3; } > '" + fifo.string() +
                 "' 2>/dev/null &\n  exec '" + real_agent.string() + "' \"$@\" < '" + fifo.string() +
                 "' 3<&-\nfi\nexec '" + real_agent.string() + "' \"$@\"\n",
             true);

  // The three providers with their keys in the keyring, as the person set them up.
  orvanta::platform::SecretStore keyring("app.orvanta.providers");
  const std::string suffix = orvanta::random_hex(4);
  Json records = Json::array();
  std::vector<std::string> ids;
  for (auto [kind, name, model] :
       {std::tuple{"openai", "OpenAI", "gpt-5"}, std::tuple{"anthropic", "Anthropic", "claude-sonnet-4-5"},
        std::tuple{"google", "Google", "gemini-2.5-flash"}}) {
    std::string id = std::string(kind) + "-" + suffix;
    if (!keyring.set(id, key)) {
      std::fprintf(stderr, "the keyring refused the key\n");
      return 1;
    }
    ids.push_back(id);
    records.push_back({{"id", id},
                       {"kind", kind},
                       {"name", name},
                       {"baseUrl", nullptr},
                       {"apiStyle", nullptr},
                       {"models", {model}},
                       {"imageModels", Json::array()},
                       {"last4", key.substr(key.size() - 4)},
                       {"addedAt", 1},
                       {"testedAt", nullptr},
                       {"status", "ok"},
                       {"lastError", nullptr}});
  }
  const fs::path providers = b.dir / "data" / "com.orvanta.app" / "providers.json";
  write_file(providers, Json{{"version", 1}, {"providers", records}, {"roles", Json::object()}}.dump());

  // The terminal agent: notes the session's variables for the command, then idles.
  fs::create_directories(b.dir / "envs");
  fs::create_directories(b.dir / "shell");
  fs::create_symlink(kFakes / "agents" / "login-shell", b.dir / "shell" / "login-shell");
  write_file(b.home / ".local" / "bin" / "codex",
             "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'codex-cli 1.0.0'; exit 0; }\n"
             "env > '" +
                 (b.dir / "envs").string() + "/'\"$ORVANTA_SESSION_ID\".tmp && mv '" + (b.dir / "envs").string() +
                 "/'\"$ORVANTA_SESSION_ID\".tmp '" + (b.dir / "envs").string() +
                 "/'\"$ORVANTA_SESSION_ID\".env\nexec /bin/sleep 100000\n",
             true);

  // This process runs the agent as the app does: from the same home.
  setenv("HOME", b.home.c_str(), 1);
  b.app = bench::browser_child_start((b.bin / "orvanta").c_str(), b.dir / "stderr.txt",
                                     {{"XDG_DATA_HOME", (b.dir / "data").string()},
                                      {"XDG_CONFIG_HOME", (b.dir / "config").string()},
                                      {"HOME", b.home.string()},
                                      {"SHELL", (b.dir / "shell" / "login-shell").string()}});
  bool ok = b.app.port != 0;
  if (!ok) std::printf("orvanta --browser did not print its page address (see %s)\n", (b.dir / "stderr.txt").c_str());
  if (ok) {
    b.ipc = std::make_unique<bench::IpcConnection>(b.app.port, b.app.token);
    b.page = std::make_unique<PageStandIn>(b.app.port, b.app.token);
    ok = b.page->ready();
    if (!ok) std::printf("the event stream didn't connect\n");
  }

  // The first round, untimed: the app's own request is caught for the direct runs.
  std::vector<double> cli, direct, to_settings, to_running, to_end, unused_a, unused_b, unused_c;
  if (ok) {
    write_file(flag, "");
    double ms = 0;
    ok = b.through_cli(ms, unused_a, unused_b, unused_c);
    Json caught_line = Json::parse(read_all(caught), nullptr, false);
    if (ok && !caught_line.is_object()) {
      std::printf("the agent never got the app's request\n");
      ok = false;
    }
    if (ok) {
      caught_line.erase("t");
      caught_line.erase("v");
      b.request = caught_line;
      b.store = orvanta::providers_store_load(providers, orvanta::platform::SecretStore("app.orvanta.providers"));
      auto catalog = orvanta::agent_catalog_run(b.bin / "orvanta-agent");
      for (const auto& a : orvanta::assistants_availability(*b.store, *catalog)) {
        if (!a.available || !a.route || a.credential_source.kind == orvanta::CredentialKind::None) continue;
        if (std::find(std::begin(kAssistants), std::end(kAssistants), a.id) == std::end(kAssistants)) continue;
        if (const auto* provider = orvanta::json_text_member(*a.route, "provider"))
          b.credentials.emplace(*provider, a.credential_source);
      }
      if (b.credentials.size() != 3) {
        std::printf("the direct run has %zu credentials, not 3\n", b.credentials.size());
        ok = false;
      }
    }
    if (ok) ok = b.direct(ms);
  }

  std::printf("load average: %s\n", bench::load_average().c_str());
  for (int i = 0; ok && i < rounds; ++i) {
    for (int k = 0; ok && k < 2; ++k) {
      double ms = 0;
      if ((i % 2 == 0) == (k == 0)) {
        ok = b.through_cli(ms, to_settings, to_running, to_end);
        cli.push_back(ms);
      } else {
        ok = b.direct(ms);
        direct.push_back(ms);
      }
    }
  }
  std::printf("load average: %s\n", bench::load_average().c_str());
  if (ok) {
    const double c50 = median(cli), d50 = median(direct);
    std::printf("an ask of %d questions x 3 assistants (ChatGPT, Claude, Gemini) on the fake provider, %d rounds\n",
                kQuestions, rounds);
    std::printf("  orvanta visibility ask          median %8.1f ms  p90 %8.1f ms\n", c50, p90(cli));
    std::printf("  reference: assistants_ask_run   median %8.1f ms  p90 %8.1f ms\n", d50, p90(direct));
    std::printf("  ratio      median %5.2f; target: at most 1.2 x %.1f + 300 = %.1f ms: %s\n", c50 / d50, d50,
                1.2 * d50 + 300, c50 <= 1.2 * d50 + 300 ? "met" : "missed");
    // The command sleeps 0.7 s before each look at the ask's state: it learns of the end at its
    // first look after it.
    std::printf(
        "  the command's time, medians from its start: the page asked for the settings at %.1f ms, the ask"
        " ran from %.1f ms, ended at %.1f ms (%.1f ms in the app against the direct %.1f ms)\n",
        median(to_settings), median(to_running), median(to_end), median(to_end) - median(to_running), d50);
  }

  b.page.reset();
  b.ipc.reset();
  bench::browser_child_stop(b.app);
  for (const auto& id : ids) (void)keyring.remove(id);
  fs::remove_all(b.dir, ec);
  return ok ? 0 : 1;
}
