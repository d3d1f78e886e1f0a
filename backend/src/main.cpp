// orvanta-backend: the backend service for one machine.
//   orvanta-backend [--host 127.0.0.1] [--port 8780] [--data <folder>] [--platform-script <file>]
// Prints "orvanta-backend: listening on http://<host>:<port>" once it answers, logs each request
// on standard error, and stops on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/origin.h"
#include "db.h"
#include "identity.h"
#include "net/http_server.h"
#include "platform/paths.h"
#include "platform_script.h"
#include "service.h"

namespace {

constexpr const char* kUsage =
    "usage: orvanta-backend [--host 127.0.0.1] [--port 8780] [--data <folder>] [--platform-script <file>]\n"
    "  --host  address to listen on (default 127.0.0.1)\n"
    "  --port  port to listen on; 0 lets the system pick one (default 8780)\n"
    "  --data  folder of the database, the mail outbox and the published updates\n"
    "          (default $XDG_DATA_HOME/orvanta-backend)\n"
    "  --platform-script  JSON answers of the stand-in platforms, in order, one per send\n"
    "          or status check, per provider (threads, facebook, tiktok, youtube); once a\n"
    "          provider's list is used up its posts publish. Each answer is one of\n"
    "          published, processing, unknown (no clear reply), failed:<code>,\n"
    "          action_required:<reason> (refused before sending), hang (no reply while\n"
    "          running). Example: {\"threads\": [\"published\", \"action_required:rate_limited\", \"unknown\"]}\n";

struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 8780;
  std::filesystem::path data;
  std::filesystem::path platform_script;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orvanta;
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--host" && value(v)) {
      opt.host = v;
    } else if (arg == "--port" && value(v) && port_parse(v, true)) {
      opt.port = *port_parse(v, true);
    } else if (arg == "--data" && value(v) && !v.empty()) {
      opt.data = v;
    } else if (arg == "--platform-script" && value(v) && !v.empty()) {
      opt.platform_script = v;
    } else {
      std::fprintf(stderr, "orvanta-backend: bad argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Read before anything is made: a script that can't be used must not leave a half-started service.
  backend::PlatformOutcomes script;
  if (!opt.platform_script.empty()) {
    auto read = backend::platform_script_read(opt.platform_script);
    if (!read) {
      std::fprintf(stderr, "orvanta-backend: %s\n", read.error().message.c_str());
      return 2;
    }
    script = std::move(*read);
  }
  if (opt.data.empty()) {
    auto base = platform::user_data_dir();
    if (!base) {
      std::fprintf(stderr, "orvanta-backend: no data folder: %s\n", base.error().message.c_str());
      return 1;
    }
    opt.data = *base / "orvanta-backend";
  }
  std::error_code ec;
  std::filesystem::create_directories(opt.data, ec);
  if (ec) {
    std::fprintf(stderr, "orvanta-backend: can't create %s: %s\n", opt.data.c_str(), ec.message().c_str());
    return 1;
  }
  ::chmod(opt.data.c_str(), 0700);

  auto db = backend::Database::open(opt.data / "backend.sqlite3");
  if (!db) {
    std::fprintf(stderr, "orvanta-backend: can't open the database: %s\n", app_error_log_text(db.error()).c_str());
    return 1;
  }

  // Signals are taken by this thread alone (sigwait below): every other thread starts with
  // them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  net::ServerOptions server_options;
  // An upload may take the whole time the server gives a body, and a moment to be checked.
  auto transfer_window = static_cast<std::uint64_t>(server_options.read_timeout.count()) + 10000;
  backend::Service service(std::move(*db), opt.data, backend::stand_in_provider(), stderr, {}, transfer_window);
  if (!service.open_media()) {
    std::fprintf(stderr, "orvanta-backend: can't make the media folder in %s\n", opt.data.c_str());
    return 1;
  }
  // Bodies up to this size are read and then refused by the service with a JSON answer.
  server_options.max_body = 4 * backend::kMaxJsonBody;
  // Only the upload endpoints take more: their bodies go straight to a file in the media folder.
  server_options.body_limit = &backend::MediaStore::body_limit;
  server_options.body_sink = [&service](const net::Request& head) { return service.media_store().body_sink(head); };
  server_options.too_large = [&service](const net::Request& head) { return service.too_large(head); };
  // A request waiting for a password hash holds its handler thread; enough threads that a burst
  // of sign-ins leaves room for everything else (the hashing itself is bounded by core count).
  server_options.handler_threads = 64;
  server_options.max_connections = 1024;
  server_options.max_queued = 1024;
  auto server = net::HttpServer::bind(opt.host, static_cast<std::uint16_t>(opt.port), server_options);
  if (!server) {
    std::fprintf(stderr, "orvanta-backend: can't listen on %s:%u: %s\n", opt.host.c_str(), opt.port,
                 orvanta::app_error_log_text(server.error()).c_str());
    return 1;
  }
  service.listen_names(opt.host, (*server)->port());
  service.purge();
  if (!service.start_publisher(std::move(script))) {
    std::fprintf(stderr, "orvanta-backend: can't start the publisher\n");
    return 1;
  }
  (*server)->serve([&service](const net::Request& req) { return service.handle(req); });
  std::printf("orvanta-backend: listening on http://%s:%u\n", opt.host.c_str(), (*server)->port());
  std::fflush(stdout);

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::thread janitor([&] {
    std::unique_lock lock(mu);
    while (!cv.wait_for(lock, std::chrono::minutes(10), [&] { return stopping; })) {
      lock.unlock();
      service.purge();
      lock.lock();
    }
  });

  int sig = 0;
  sigwait(&stop_signals, &sig);
  service.log_line(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  cv.notify_all();
  janitor.join();
  (*server)->stop();
  service.stop_publisher();
  return 0;
}
