// What a channel call costs over the request it makes: `channels_call` with two stored tokens
// (one connection, one destination) read from the real keyring, injected into the body, posted
// and the answer cleaned; against a bare POST of the same body (the tokens already in it) through
// libcurl to the same server. Measured against the real orvanta-backend (`POST
// /publication-stats/refresh` of a signed-in account) when its path is given, and against a
// loopback stand-in that answers at once (the broker's cost laid bare). The two alternate, their
// order swapped every round (the machine is shared and noisy, so the ratio is the figure that
// holds); one keyring read is timed beside them, as the breakdown (the call reads its two
// records together).
// Needs a keyring: run it in a D-Bus session with gnome-keyring unlocked.
// Usage: orvanta_channels_bench [rounds] [path of orvanta-backend]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "channels/calls.h"
#include "channels/store.h"
#include "net/http_client.h"
#include "net/http_server.h"

extern char** environ;

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Target {
  std::string origin, bearer, user, path;
  Json body;
};

// orvanta-backend on a free port, its origin read from the line it prints when it listens.
struct Backend {
  pid_t pid = -1;
  std::string origin;
  bool start(const std::string& exe, const fs::path& data) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Its log line per request would drown the figures.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string data_arg = data.string();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()),
                               const_cast<char*>("--port"),
                               const_cast<char*>("0"),
                               const_cast<char*>("--data"),
                               data_arg.data(),
                               nullptr};
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) return false;
    std::string line;
    char c;
    const std::string head = "orvanta-backend: listening on ";
    while (read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line.rfind(head, 0) == 0) {
        origin = line.substr(head.size());
        break;
      }
      line.clear();
    }
    close(out[0]);
    return !origin.empty();
  }
  ~Backend() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

Json post_json(const net::HttpClient& http, const std::string& url, const Json& body, const std::string& bearer = {}) {
  net::ClientRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}};
  if (!bearer.empty()) r.headers.emplace_back("Authorization", "Bearer " + bearer);
  r.body = body.dump();
  auto got = http.send(r);
  if (!got) return Json();
  return Json::parse(got->body, nullptr, false);
}

void measure(const char* label, const Target& t, int rounds) {
  auto dir = fs::temp_directory_path() / ("orvanta-channels-bench-" + random_hex(4));
  ChannelTokenStore store(t.origin, dir / "channels-refused.json",
                          platform::SecretStore("app.orvanta.channels.bench-" + random_hex(4)),
                          std::make_shared<BackendTransport>());
  Connection c{
      1, "facebook", "access-" + random_hex(24), "refresh-" + random_hex(24), unix_now_ms() + 86400000, unix_now_ms()};
  Destination d{1, "facebook", "c1", "page-" + random_hex(24), unix_now_ms()};
  if (!channels_store_connection(store, t.user, "c1", c) || !channels_store_destination(store, t.user, "d1", d)) {
    std::fprintf(stderr, "channels_bench: the keyring refused the tokens\n");
    std::exit(1);
  }
  CallRequest req{"POST", t.path, t.bearer, t.user, Needs{{"c1"}, {"d1"}}, t.body};
  Json with_tokens = t.body;
  with_tokens["credentials"] = {
      {"connections", {{"c1", {{"accessToken", c.access_token}, {"expiresAt", *c.expires_at}}}}},
      {"destinations", {{"d1", {{"token", d.token}}}}}};
  net::HttpClient bare;
  net::ClientRequest post;
  post.method = "POST";
  post.url = t.origin + t.path;
  post.headers = {
      {"Authorization", "Bearer " + t.bearer}, {"Accept", "application/json"}, {"Content-Type", "application/json"}};
  post.body = with_tokens.dump();
  std::string account = *channels_entry_name(store.api_origin(), t.user, EntryKind::Connection, "c1");

  auto run_call = [&] {
    auto t0 = Clock::now();
    auto r = channels_call(store, req);
    auto t1 = Clock::now();
    if (!r || (*r)["status"] != 200) std::fprintf(stderr, "channels_call failed\n");
    return micros(t1 - t0);
  };
  auto run_bare = [&] {
    auto t0 = Clock::now();
    auto r = bare.send(post);
    auto t1 = Clock::now();
    if (!r || r->status != 200) std::fprintf(stderr, "bare POST failed\n");
    return micros(t1 - t0);
  };
  auto run_read = [&] {
    auto t0 = Clock::now();
    auto r = store.secret_store().get(account);
    auto t1 = Clock::now();
    if (!r) std::fprintf(stderr, "keyring read failed\n");
    return micros(t1 - t0);
  };
  run_call();  // the bearer's tie to the user is asked once and kept, as in use
  run_bare();
  std::vector<double> calls, bares, reads;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2) {
      calls.push_back(run_call());
      bares.push_back(run_bare());
      reads.push_back(run_read());
    } else {
      reads.push_back(run_read());
      bares.push_back(run_bare());
      calls.push_back(run_call());
    }
  }
  double mc = median(calls), mb = median(bares);
  std::printf("%s, %d rounds:\n", label, rounds);
  std::printf("  channels_call with two tokens: median %.0f us\n", mc);
  std::printf("  bare POST of the same body:    median %.0f us\n", mb);
  std::printf("  ratio %.2f (target at most 4)\n", mb > 0 ? mc / mb : 0);
  std::printf("  breakdown: one keyring read, median %.0f us (the call reads its two together)\n", median(reads));

  (void)channels_entry_delete(store, t.user, EntryKind::Connection, "c1");
  (void)channels_entry_delete(store, t.user, EntryKind::Destination, "d1");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "channels_bench: no D-Bus session; run it with a keyring\n");
    return 2;
  }
  if (argc > 2) {
    auto data = fs::temp_directory_path() / ("orvanta-channels-bench-backend-" + random_hex(4));
    {
      Backend backend;
      if (!backend.start(argv[2], data)) {
        std::fprintf(stderr, "channels_bench: %s didn't start\n", argv[2]);
        return 1;
      }
      net::HttpClient http;
      Json account = {{"email", "bench-" + random_hex(4) + "@example.com"}, {"password", "correct horse battery"}};
      post_json(http, backend.origin + "/auth/native/register", account);
      Json session = post_json(http, backend.origin + "/auth/native/password", account);
      if (!session.is_object() || !session.contains("accessToken")) {
        std::fprintf(stderr, "channels_bench: signing in answered %s\n", session.dump().c_str());
        return 1;
      }
      Json targets = {{"targetIds", {"0b6a4c7e-8f1d-4e2a-9c3b-5d7e9f1a2b3c"}}};
      measure(
          "orvanta-backend, POST /publication-stats/refresh",
          Target{backend.origin, session["accessToken"], session["user"]["id"], "/publication-stats/refresh", targets},
          rounds);
    }
    std::error_code ec;
    fs::remove_all(data, ec);
  }

  const std::string user = "bench-" + random_hex(4);
  auto bound = net::loopback_bind();
  if (!bound) {
    std::fprintf(stderr, "channels_bench: %s\n", bound.error().message.c_str());
    return 1;
  }
  auto server = std::move(*bound);
  server->serve([&](const net::Request& r) {
    net::Response res;
    res.headers.emplace_back("Content-Type", "application/json");
    res.body = r.target == "/auth/me" ? Json{{"id", user}}.dump() : R"({"id":"pub-1","status":"scheduled"})";
    return res;
  });
  Json body = {{"contentId", "content-1"},
               {"targets", {{{"destinationId", "d1"}, {"connectionId", "c1"}, {"caption", std::string(400, 'x')}}}}};
  measure("loopback stand-in answering at once, POST /projects/p1/publications",
          Target{"http://127.0.0.1:" + std::to_string(server->port()), "bearer-" + random_hex(16), user,
                 "/projects/p1/publications", body},
          rounds);
  server->stop();
  return 0;
}
