// Load driver for orvanta-backend's Visibility lists: starts the service on a free loopback
// port with a data folder of its own, saves 26 AI-answers checks of 60 answers each (10 buyer
// questions by 6 assistants) to one project, and then drives, from N concurrent clients
// (keep-alive connections, one thread each) for a fixed time each,
//   GET /projects/{id}                                          the reference, and
//   GET /projects/{id}/visibility/snapshots?kind=ai_answers&limit=26   what the page loads,
// the reference once more at the end, so both meet the same load of a shared machine.
//
//   visibility_bench [--clients 64] [--seconds 5] [--answer-chars 1500]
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One keep-alive connection.
class Client {
 public:
  explicit Client(std::string base) : base(std::move(base)), curl(curl_easy_init()) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  }
  ~Client() { curl_easy_cleanup(curl); }
  Client(const Client&) = delete;

  // Status, with the answer in `body`; 0 when the request failed.
  long send(const char* method, const std::string& path, const std::string& payload, const std::string& token = "") {
    body.clear();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string auth = "Authorization: Bearer " + token;
    if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
    std::string url = base + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (std::string(method) == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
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

  std::string body;

 private:
  std::string base;
  CURL* curl;
};

struct Service {
  std::filesystem::path dir;
  int pid = -1;
  std::string base;

  Service() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-visibility-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string log = (dir / "stderr.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = ORVANTA_BACKEND_EXE;
    std::string data = (dir / "data").string();
    std::vector<char*> argv = {
        exe.data(), const_cast<char*>("--port"), const_cast<char*>("0"), const_cast<char*>("--data"), data.data(),
        nullptr};
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("could not start " + exe);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(20);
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
  ~Service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Figures {
  std::size_t ok = 0, failed = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
};

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

void report(const char* name, Figures f, int clients) {
  double rate = static_cast<double>(f.ok) / f.seconds;
  double p50 = percentile(f.latencies_ms, 0.50), p90 = percentile(f.latencies_ms, 0.90),
         p99 = percentile(f.latencies_ms, 0.99);
  std::printf(
      "%-44s %3d clients  %8.0f req/s  p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  (%zu ok, %zu failed, %.1f s)\n", name,
      clients, rate, p50, p90, p99, f.ok, f.failed, f.seconds);
  std::fflush(stdout);
}

// Runs `one` (which answers whether its request succeeded) on each client until time is up.
Figures drive(int clients, double seconds, const std::function<bool(Client&)>& one, const std::string& base) {
  std::vector<Figures> per(static_cast<std::size_t>(clients));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  auto end =
      Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000)) + std::chrono::milliseconds(200);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Client c(base);
      auto& f = per[static_cast<std::size_t>(i)];
      while (!go) std::this_thread::yield();
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        bool ok = one(c);
        f.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        (ok ? f.ok : f.failed) += 1;
      }
    });
  }
  auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  Figures all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& f : per) {
    all.ok += f.ok;
    all.failed += f.failed;
    all.latencies_ms.insert(all.latencies_ms.end(), f.latencies_ms.begin(), f.latencies_ms.end());
  }
  return all;
}

const char* const kAssistants[] = {"chatgpt", "claude", "gemini", "grok", "perplexity", "deepseek"};

// A check as the desktop saves it: 10 questions by 6 assistants, every answer counted.
Json check(int n, std::size_t answer_chars) {
  char mutation[37];
  std::snprintf(mutation, sizeof mutation, "00000000-0000-8000-8000-%012d", n);
  Json questions = Json::array(), assistants = Json::array(), cells = Json::array();
  for (int q = 0; q < 10; ++q)
    questions.push_back(
        {{"id", "q" + std::to_string(q)}, {"text", "Which tool do makers use for job " + std::to_string(q) + "?"}});
  std::string answer;
  while (answer.size() < answer_chars) answer += "Acme Tools and Globex both sell planes; makers often pick ";
  answer.resize(answer_chars);
  int answered = 0, mentioned = 0;
  for (int a = 0; a < 6; ++a) {
    assistants.push_back({{"id", kAssistants[a]},
                          {"name", kAssistants[a]},
                          {"state", "asked"},
                          {"mode", a % 2 ? "knowledge" : "web"},
                          {"auth", "key"},
                          {"model", std::string(kAssistants[a]) + "-model"},
                          {"asked", 10},
                          {"credential", "OpenAI key"}});
    for (int q = 0; q < 10; ++q) {
      bool named = (q + a + n) % 3 == 0;
      cells.push_back({{"assistantId", kAssistants[a]},
                       {"questionId", "q" + std::to_string(q)},
                       {"state", "answered"},
                       {"mentioned", named},
                       {"named", named},
                       {"position", named ? "list" : "none"},
                       {"others", Json::array({"Globex", "Initech"})},
                       {"sources", Json::array({{{"url", "https://acme.example/planes"}, {"own", true}},
                                                {{"url", "https://reviews.example/best-planes"}, {"own", false}}})},
                       {"answer", answer},
                       {"askedAt", "2026-03-02T09:31:00.000Z"}});
      answered += 1;
      mentioned += named ? 1 : 0;
    }
  }
  return Json{{"mutationId", mutation},
              {"kind", "ai_answers"},
              {"matchVersion", 2},
              {"siteUrl", "https://acme.example/"},
              {"auditedAt", "2026-03-02T09:30:00.000Z"},
              {"sessionId", "s0123456789ab"},
              {"answered", answered},
              {"mentioned", mentioned},
              {"answers",
               {{"questions", questions},
                {"names", {"Acme Tools", "acme.example"}},
                {"competitors", {"Globex"}},
                {"site", "acme.example"},
                {"assistants", assistants},
                {"cells", cells},
                {"nextSteps", Json::array()},
                {"suggested", Json::array()}}}};
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64;
  double seconds = 5;
  std::size_t answer_chars = 1500;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients")
      clients = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--seconds")
      seconds = std::clamp(std::atof(argv[i + 1]), 0.5, 120.0);
    else if (a == "--answer-chars")
      answer_chars = static_cast<std::size_t>(std::clamp(std::atoi(argv[i + 1]), 1, 4000));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    Service svc;
    Client c(svc.base);
    const std::string creds = R"({"email":"bench@example.com","password":"bench password 1"})";
    if (c.send("POST", "/auth/native/register", creds) != 201) throw std::runtime_error("register: " + c.body);
    if (c.send("POST", "/auth/native/password", creds) != 200) throw std::runtime_error("sign-in: " + c.body);
    std::string token = c.json()["accessToken"];
    Json project = {{"name", "Acme Tools"}, {"website", "https://acme.example"}};
    if (c.send("POST", "/projects", project.dump(), token) != 201) throw std::runtime_error("project: " + c.body);
    std::string id = c.json()["id"];

    std::size_t saved_bytes = 0;
    for (int n = 0; n < 26; ++n) {
      std::string body = check(n, answer_chars).dump();
      saved_bytes += body.size();
      if (c.send("POST", "/projects/" + id + "/visibility/snapshots", body, token) != 201)
        throw std::runtime_error("save: " + c.body);
    }
    const std::string list = "/projects/" + id + "/visibility/snapshots?kind=ai_answers&limit=26";
    if (c.send("GET", list, "", token) != 200 || c.json()["items"].size() != 26)
      throw std::runtime_error("list: " + c.body.substr(0, 300));
    const std::size_t list_bytes = c.body.size();
    std::printf(
        "project filled with 26 checks of 60 answers (%zu characters each): %.1f MB saved, list answer %zu bytes\n",
        answer_chars, static_cast<double>(saved_bytes) / 1e6, list_bytes);

    const std::string own = "/projects/" + id;
    auto reference = [&](Client& cl) { return cl.send("GET", own, "", token) == 200; };
    auto checks = [&](Client& cl) { return cl.send("GET", list, "", token) == 200 && cl.body.size() == list_bytes; };
    report("GET /projects/{id} (reference)", drive(clients, seconds, reference, svc.base), clients);
    report("GET .../snapshots?kind=ai_answers&limit=26", drive(clients, seconds, checks, svc.base), clients);
    report("GET /projects/{id} (reference, again)", drive(clients, seconds, reference, svc.base), clients);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "visibility_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
