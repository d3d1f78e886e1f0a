// The session machinery's costs: listing 2,000 stored sessions, opening a session until its
// loopback server answers, and a `view` panel command's round trip on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/store/list.h"
#include "sessions/store/store.h"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

// Discards each event, so the runtime has a sink to call while the timings carry no cost of
// delivering events to anyone.
struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

fs::path bench_dir(const char* name) {
  // mkdtemp writes the chosen name over the XXXXXX in place, so the template has to be a writable
  // string of its own rather than a literal.
  std::string tmpl = (fs::temp_directory_path() / (std::string("orvanta-bench-") + name + "-XXXXXX")).string();
  return mkdtemp(tmpl.data());
}

// Builds a new runtime over `dir`/data with an empty built-in skills folder. It can be called
// again on the same `dir`: create_directories accepts a folder that exists, and the new runtime
// finds the records stored there before.
std::shared_ptr<SessionRuntime> runtime_in(const fs::path& dir) {
  auto rt = SessionRuntime::create(dir / "data", std::make_shared<NullSink>(), nullptr);
  fs::create_directories(dir / "skills");
  rt->set_builtin_skills(dir / "skills");
  return rt;
}

// One request on a fresh connection; the status, or 0.
int http_status(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Nagle is turned off so that no small write waits for an acknowledgement and adds that wait to
  // the measured round trip.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return 0;
  }
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Reads until the server closes the connection, without looking at Content-Length. The request
  // must therefore ask for `Connection: close`; on a connection kept alive, recv would go on
  // waiting after the whole answer had come.
  std::string all;
  char buf[8192];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  close(fd);
  // In "HTTP/1.1 405 ..." the status is the three characters from offset 9. An answer of 12 bytes
  // or fewer counts as none and gives 0, the same as a failed connect.
  return all.size() > 12 ? std::atoi(all.substr(9, 3).c_str()) : 0;
}

int port_of(const Json& snapshot) {
  std::string origin = snapshot["origin"];
  return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// Makes a closed session's record from `i` alone, so each index has its own id, and so its own
// folder, and the same index gives the same record in every benchmark.
SessionMeta bench_record(int i) {
  SessionMeta m;
  // Room for "s", 12 hex digits and the closing zero: 1999 becomes "s0000000007cf".
  char id[14];
  std::snprintf(id, sizeof id, "s%012x", i);
  m.id = id;
  m.owner_user_id = "u1";
  m.project_id = "p1";
  m.project_name = "Acme";
  m.name = "Session " + std::to_string(i);
  // The three times are equal within a record and one millisecond apart between neighbours, so no
  // two records tie on time.
  m.created_at = m.last_opened_at = m.last_active_at = 1700000000000ull + static_cast<std::uint64_t>(i);
  m.state = SessionState::Closed;
  for (int a = 0; a < 2; ++a)
    m.agents.push_back(AgentMeta{.id = "a" + std::to_string(a), .kind = "claude", .name = "C"});
  for (int v = 0; v < 3; ++v)
    m.views.push_back(ViewMeta{.id = "v" + std::to_string(v),
                               .name = "n",
                               .title = "t",
                               .kind = "page",
                               .agent_id = "a0",
                               .file = "views/x.html"});
  return m;
}

// The first listing of a run also sweeps every session folder for leftover temporary files;
// BM_SessionsList2000 in the same run is its reference.
void BM_SessionsListFirstOfRun2000(benchmark::State& state) {
  fs::path dir = bench_dir("first");
  // This runtime serves only to find the sessions root while the records are written; the listings
  // below go through runtimes of their own.
  auto seed = runtime_in(dir);
  for (int i = 0; i < 2000; ++i) {
    SessionMeta m = bench_record(i);
    fs::path folder = sessions_root(seed->data_dir()) / m.id;
    fs::create_directories(folder / ".orvanta");
    (void)session_meta_write(folder, m);
  }
  for (auto _ : state) {
    // A new runtime in every iteration makes each listing a first one. Its creation is inside the
    // timed loop and so is part of the figure.
    auto rt = runtime_in(dir);
    auto r = sessions_list(rt, "u1", "p1");
    // The count is checked so that a listing that skipped records can't pass as a fast one.
    if (!r || (*r)["items"].size() != 2000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(r);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SessionsListFirstOfRun2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Reading a record: the strict JSON read plus the record rules and the check of its own keys;
// BM_RecordJsonOnly (the strict JSON read of the same text alone) is its reference.
SessionMeta record_with_form() {
  SessionMeta m = bench_record(7);
  // One of the three views becomes a question with a form, so the text to parse has nested objects
  // and arrays beyond the plain page views.
  m.views[0].kind = "question";
  m.views[0].form =
      Json{{"title", "Pick one"}, {"fields", Json::array({Json{{"id", "f"}, {"options", Json::array({"a", "b"})}}})}};
  return m;
}

void BM_RecordParse(benchmark::State& state) {
  // The text is made once, outside the loop, so writing the record isn't timed.
  const std::string text = session_meta_text(record_with_form());
  for (auto _ : state) {
    auto r = session_meta_parse(text);
    if (!r) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RecordParse)->Unit(benchmark::kMicrosecond);

void BM_RecordJsonOnly(benchmark::State& state) {
  // The same text as in BM_RecordParse, so the difference between the two figures is what the
  // record's own rules add to the JSON read.
  const std::string text = session_meta_text(record_with_form());
  for (auto _ : state) {
    auto r = json_read_strict(text);
    if (!r) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RecordJsonOnly)->Unit(benchmark::kMicrosecond);

void BM_SessionsList2000(benchmark::State& state) {
  fs::path dir = bench_dir("list");
  // One runtime serves all the iterations, unlike in BM_SessionsListFirstOfRun2000, so after the
  // first iteration the listings go through a runtime that has already listed.
  auto rt = runtime_in(dir);
  // 2,000 closed sessions with a few agents and views each, all of one user and project.
  for (int i = 0; i < 2000; ++i) {
    SessionMeta m = bench_record(i);
    fs::path folder = sessions_root(rt->data_dir()) / m.id;
    fs::create_directories(folder / ".orvanta");
    (void)session_meta_write(folder, m);
  }
  for (auto _ : state) {
    auto r = sessions_list(rt, "u1", "p1");
    if (!r || (*r)["items"].size() != 2000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(r);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SessionsList2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenUntilServerAnswers(benchmark::State& state) {
  fs::path dir = bench_dir("open");
  auto rt = runtime_in(dir);
  ProjectInfo project{"p1", "Acme", "Shoes", "Runners", "Warm", "https://acme.example"};
  auto created = session_create(rt, "u1", project, "S", "http://127.0.0.1:8780");
  if (!created) {
    state.SkipWithError("create failed");
    return;
  }
  std::string id = (*created)["id"];
  // Creating a session leaves it open with a server, so it is closed here; otherwise the first
  // timed open would find it already running.
  session_close(rt, id);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto snap = session_open(rt, id, "u1", project, "http://127.0.0.1:8780");
    // A failed open gives port 0, on which the request can't connect; the status is then 0 and the
    // check below reports it.
    int port = snap ? port_of(*snap) : 0;
    // The panel endpoint takes POST, so a GET is answered 405. That shows the server is accepting
    // and routing requests without running any panel command.
    int status = http_status(
        port, "GET /api/panel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    auto end = std::chrono::steady_clock::now();
    if (status != 405) state.SkipWithError("the server didn't answer");
    // Only the span from the open to the answer is reported. The close that follows is left out of
    // the time, but it is needed for the next iteration to open the session afresh.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    session_close(rt, id);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenUntilServerAnswers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ViewCommandRoundTrip(benchmark::State& state) {
  fs::path dir = bench_dir("view");
  auto rt = runtime_in(dir);
  ProjectInfo project{"p1", "Acme", "", "", "", ""};
  auto created = session_create(rt, "u1", project, "S", "http://127.0.0.1:8780");
  if (!created) {
    state.SkipWithError("create failed");
    return;
  }
  std::string id = (*created)["id"];
  int port = port_of(*created);
  auto session = *session_lookup_open(rt, id);
  const std::string token(48, 'a');
  // Registers the token for agent "a1"; the request below carries the same token in its
  // Authorization header.
  session->token_add(token, "a1");
  // The page is written into the session's own views folder before the first request, because the
  // command names it by its full path.
  fs::path page = session->dir / "views" / "report.html";
  std::ofstream(page) << "<h1>Report</h1>";
  std::string body = Json{{"cmd", "view"}, {"file", page.string()}, {"name", "report"}}.dump();
  // Built once and sent unchanged each time. `Connection: close` is what ends the read in
  // http_status, so every sample includes a new TCP connection as well as the command.
  std::string request = "POST /api/panel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAuthorization: Bearer " + token +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  // The samples are kept because the benchmark's own time is a mean, which a few slow requests can
  // pull up. With 2,000 samples the median is the sorted entry 1000 and the p90 is entry 1800.
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int status = http_status(port, request);
    auto end = std::chrono::steady_clock::now();
    if (status != 200) state.SkipWithError("the view command failed");
    double secs = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(secs);
    samples.push_back(secs * 1e6);
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p90_us"] = samples[samples.size() * 9 / 10];
  }
  // The sessions are closed before their folder is deleted, so no open session is left working on
  // files that are gone.
  sessions_close_all(rt);
  fs::remove_all(dir);
}
BENCHMARK(BM_ViewCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
