// Load driver for orvanta-backend: starts the service on a free loopback port with a data folder
// of its own, fills one account with 1,000 projects, and then drives
//   GET /projects?status=active&search=&limit=25   and   POST /auth/native/refresh
// from N concurrent clients (keep-alive connections, one thread each) for a fixed time; then fills
// the first project with 1,000 posts and drives
//   GET /projects/{id}/content?status=active&limit=25   beside GET /projects again, for their ratio.
// Also times password sign-ins, whose hashing is meant to cost 50-250 ms, and a burst of 200
// registrations at once (10 from each of 20 loopback addresses): its time, how each was
// answered, and the service's peak memory and memory once idle again.
//
// With --before <orvanta-backend of an earlier build>, the sign-in and burst figures are taken
// for it too in the same run, each printed beside the other.
//
//   backend_bench [--clients 64] [--seconds 5] [--projects 1000] [--posts 1000] [--before <exe>] [--only-hashing]
#include <cstring>

#include "load_driver.h"

namespace {

using namespace orvanta::bench_load;

// A field of /proc/<pid>/status in MiB ("VmHWM", "VmRSS").
double status_mib(int pid, const char* field) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  double out = -1;
  std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') out = std::atof(line + n + 1) / 1024.0;
  std::fclose(f);
  return out;
}

struct HashingFigures {
  double signin_per_s = 0;
  double burst_s = 0;
  int made = 0, busy = 0, other = 0;
  double rss_before = 0, peak = 0, rss_idle = 0;
};

// Sequential sign-ins on one connection, then the registration burst.
HashingFigures hashing(const std::string& exe) {
  HashingFigures h;
  Service svc(exe);
  Client c(svc.base);
  const std::string creds = R"({"email":"seq@example.com","password":"bench password 1"})";
  if (c.send("POST", "/auth/native/register", creds) != 201) throw std::runtime_error("register: " + c.body);
  constexpr int kSignIns = 30;
  auto t0 = Clock::now();
  for (int i = 0; i < kSignIns; ++i)
    if (c.send("POST", "/auth/native/password", creds) != 200) throw std::runtime_error("sign-in: " + c.body);
  h.signin_per_s = kSignIns / std::chrono::duration<double>(Clock::now() - t0).count();

  h.rss_before = status_mib(svc.pid, "VmRSS");
  std::vector<long> statuses(200);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < 200; ++i)
    threads.emplace_back([&, i] {
      Client cl(svc.base);
      // Ten from each address: the registration limit per address is ten an hour.
      cl.bind_source("127.0.0." + std::to_string(2 + i % 20));
      std::string body = R"({"email":"burst)" + std::to_string(i) + R"(@example.com","password":"bench password 1"})";
      while (!go) std::this_thread::yield();
      statuses[static_cast<std::size_t>(i)] = cl.send("POST", "/auth/native/register", body);
    });
  auto b0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  h.burst_s = std::chrono::duration<double>(Clock::now() - b0).count();
  for (long st : statuses) (st == 201 ? h.made : st == 503 ? h.busy : h.other) += 1;
  h.peak = status_mib(svc.pid, "VmHWM");
  // Memory once the service has been idle a moment (up to 5 s for it to settle).
  auto until = Clock::now() + std::chrono::seconds(5);
  double last = status_mib(svc.pid, "VmRSS");
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    double now = status_mib(svc.pid, "VmRSS");
    if (now >= last - 0.5 && Clock::now() > until - std::chrono::seconds(3)) break;
    last = now;
  }
  h.rss_idle = status_mib(svc.pid, "VmRSS");
  return h;
}

void report_hashing(const char* name, const HashingFigures& h) {
  std::printf(
      "%-8s sequential sign-ins %5.2f /s | 200 parallel registrations %5.2f s: %d made, %d busy (503), %d other"
      " | memory before %.0f MB, peak %.0f MB, idle after %.0f MB\n",
      name, h.signin_per_s, h.burst_s, h.made, h.busy, h.other, h.rss_before, h.peak, h.rss_idle);
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64, projects = 1000, posts = 1000;
  std::string before;
  bool only_hashing = false;
  double seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients")
      clients = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--seconds")
      seconds = std::clamp(std::atof(argv[i + 1]), 0.5, 120.0);
    else if (a == "--projects")
      projects = std::clamp(std::atoi(argv[i + 1]), 1, 100000);
    else if (a == "--posts")
      posts = std::clamp(std::atoi(argv[i + 1]), 1, 100000);
    else if (a == "--before")
      before = argv[i + 1];
  }
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--only-hashing") only_hashing = true;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    // Alternating runs, so both builds meet the same load of a shared machine.
    std::vector<std::pair<const char*, std::string>> builds = {{"this", ORVANTA_BACKEND_EXE}};
    if (!before.empty()) builds.insert(builds.begin(), {"before", before});
    for (const auto& [name, exe] : builds) report_hashing(name, hashing(exe));
    if (!before.empty())
      for (const auto& [name, exe] : builds) report_hashing(name, hashing(exe));
    if (only_hashing) return 0;
    Service svc;
    Client c(svc.base);
    const std::string creds = R"({"email":"bench@example.com","password":"bench password 1"})";
    if (c.send("POST", "/auth/native/register", creds) != 201) throw std::runtime_error("register: " + c.body);

    std::vector<double> signin_ms;
    std::string token;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      if (c.send("POST", "/auth/native/password", creds) != 200) throw std::runtime_error("sign-in: " + c.body);
      signin_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      token = c.json()["accessToken"];
    }
    std::printf("password sign-in (one at a time): median %.1f ms over %zu\n", percentile(signin_ms, 0.5),
                signin_ms.size());

    std::string first_project;
    for (int i = 0; i < projects; ++i) {
      Json p = {{"name", "Project " + std::to_string(i)},
                {"description", "Benchmark project"},
                {"website", "https://example.com"}};
      if (c.send("POST", "/projects", p.dump(), token) != 201) throw std::runtime_error("create: " + c.body);
      if (i == 0) first_project = c.json()["id"];
    }
    std::printf("account filled with %d projects\n", projects);

    const std::string list = "/projects?status=active&search=&limit=25";
    auto reads = drive(
        clients, seconds,
        [&](int, Client& cl) { return cl.send("GET", list, "", token) == 200 && cl.body.size() > 100; }, svc.base);
    report("GET /projects (limit 25)", reads, clients);

    // Posts with a caption, one medium and two labels each, as the content screens list them.
    for (int i = 0; i < posts; ++i) {
      char mutation[40], media[40];
      std::snprintf(mutation, sizeof mutation, "00000000-0000-4000-8000-%012d", i);
      std::snprintf(media, sizeof media, "11111111-0000-4000-8000-%012d", i);
      Json post = {{"internalTitle", "Post " + std::to_string(i)},
                   {"variants",
                    {{"shared",
                      {{"body", "A caption of moderate length for post " + std::to_string(i)},
                       {"media", {{{"mediaId", media}, {"altText", "A still"}}}}}}}},
                   {"mutationId", mutation},
                   {"labels", {"series:" + std::to_string(i % 10), i % 2 ? "odd" : "even"}}};
      if (c.send("POST", "/projects/" + first_project + "/content", post.dump(), token) != 201)
        throw std::runtime_error("content: " + c.body);
    }
    std::printf("project filled with %d posts\n", posts);
    const std::string content = "/projects/" + first_project + "/content?status=active&limit=25";
    auto content_reads = drive(
        clients, seconds,
        [&](int, Client& cl) { return cl.send("GET", content, "", token) == 200 && cl.body.size() > 100; }, svc.base);
    report("GET /projects/{id}/content (25)", content_reads, clients);
    auto labelled = drive(
        clients, seconds,
        [&](int, Client& cl) {
          return cl.send("GET", content + "&label=odd&label=series:3", "", token) == 200 && cl.body.size() > 100;
        },
        svc.base);
    report("  ... with two labels", labelled, clients);
    auto reads_again = drive(
        clients, seconds,
        [&](int, Client& cl) { return cl.send("GET", list, "", token) == 200 && cl.body.size() > 100; }, svc.base);
    report("GET /projects (limit 25), again", reads_again, clients);
    double projects_rate = static_cast<double>(reads.ok + reads_again.ok) / (reads.seconds + reads_again.seconds);
    double content_rate = static_cast<double>(content_reads.ok) / content_reads.seconds;
    std::printf("content list %.0f /s beside projects list %.0f /s, %d clients: ratio %.2f (target at least 0.5)\n",
                content_rate, projects_rate, clients, content_rate / projects_rate);

    // One session per client, each refreshing its own chain.
    std::vector<std::string> refresh(static_cast<std::size_t>(clients));
    // Four at a time: parallel attempts for one e-mail each hold a place of its failure limit.
    for (int first = 0; first < clients; first += 4) {
      std::vector<std::thread> t;
      std::atomic<bool> failed{false};
      for (int i = first; i < std::min(clients, first + 4); ++i)
        t.emplace_back([&, i] {
          Client cl(svc.base);
          if (cl.send("POST", "/auth/native/password", creds) != 200)
            failed = true;
          else
            refresh[static_cast<std::size_t>(i)] = cl.json()["refreshToken"];
        });
      for (auto& th : t) th.join();
      if (failed) throw std::runtime_error("sign-in of the refresh clients failed");
    }
    auto rotations = drive(
        clients, seconds,
        [&](int i, Client& cl) {
          auto& r = refresh[static_cast<std::size_t>(i)];
          if (cl.send("POST", "/auth/native/refresh", Json{{"refreshToken", r}}.dump()) != 200) return false;
          r = cl.json()["refreshToken"];
          return true;
        },
        svc.base);
    report("POST /auth/native/refresh", rotations, clients);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "backend_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
