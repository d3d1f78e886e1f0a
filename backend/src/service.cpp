/*
 * Answers HTTP requests. handle and too_large both end in answer, which checks Host, then Origin,
 * replies to OPTIONS itself and otherwise gives the refusal it was handed or asks dispatch, then
 * adds CORS headers and logs the outcome. dispatch offers the call to the endpoint groups in turn
 * until one claims the path. listen_names must run before requests are served, as the Host check
 * compares against its list, and ctx gets its publisher only when start_publisher succeeds.
 */
#include "service.h"

#include <chrono>

#include "accounts.h"
#include "assets.h"
#include "base/clock.h"
#include "base/origin.h"
#include "cli_signin.h"
#include "content.h"
#include "downloads.h"
#include "media.h"
#include "preflight.h"
#include "projects.h"
#include "publication_actions.h"
#include "publications.h"
#include "requests.h"
#include "social.h"
#include "stats.h"
#include "visibility.h"

namespace orvanta::backend {

namespace {

// The path as the log shows it: the code of a sign-in request is a secret of its terminal.
std::string log_path(const Target& t) {
  if (t.segments.size() >= 4 && t.segments[0] == "auth" && t.segments[1] == "cli" && t.segments[2] == "requests") {
    std::string out = "/auth/cli/requests/{code}";
    for (std::size_t i = 4; i < t.segments.size(); ++i) out += "/" + t.segments[i];
    return out;
  }
  // Control bytes become '?', so a line break in a path can't split one log entry into two.
  std::string p = t.path.substr(0, 200);
  for (auto& c : p)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return p;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The origin is echoed rather than a wildcard, so Vary keeps a cache from giving one origin's
// answer to another. Retry-After has to be exposed, or a page's script on another origin couldn't
// read it.
void add_cors(net::Response& res, const std::string& origin) {
  res.headers.emplace_back("Access-Control-Allow-Origin", origin);
  res.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
  res.headers.emplace_back("Vary", "Origin");
}

}  // namespace

bool origin_allowed(std::string_view origin) {
  if (origin == "orvanta-app://app") return true;
  // The prefix ends in a colon, so a loopback origin that leaves out its port is refused.
  constexpr std::string_view loopback = "http://127.0.0.1:";
  if (origin.substr(0, loopback.size()) != loopback) return false;
  auto port = origin.substr(loopback.size());
  // No leading zero: a browser never writes one in an origin.
  return !port.empty() && port[0] != '0' && port_parse(port);
}

// Members are built in the order the class declares them: data_dir before the outbox and media
// folders under it, and ctx after the members it is given. The parameters are moved from, so the
// later initializers read the members instead.
Service::Service(std::unique_ptr<Database> database, std::filesystem::path dir, std::unique_ptr<IdentityProvider> idp,
                 std::FILE* log_file, PasswordHasher::Limits hashing, std::uint64_t transfer_window_ms)
    : log(log_file),
      db(std::move(database)),
      data_dir(std::move(dir)),
      identity(std::move(idp)),
      hasher(hashing),
      outbox(data_dir / "outbox", [this](std::string_view line) { log_line(line); }),
      media(data_dir / "media", transfer_window_ms),
      ctx{*db,
          limits,
          *identity,
          hasher,
          outbox,
          media,
          [this](std::string_view line) { log_line(line); },
          nullptr,
          data_dir / "updates"} {}

bool Service::open_media() {
  auto opened = media.open();
  if (!opened) log_line("media folder: " + app_error_log_text(opened.error()));
  return opened.has_value();
}

// Goes through answer with a ready error, so an oversized request meets the same Host and Origin
// checks, CORS headers and logging as others. The shift by 20 turns bytes into MiB.
net::Response Service::too_large(const net::Request& head) {
  bool file = MediaStore::body_limit(head.method, head.target).has_value();
  ApiError e{
      413, "body_too_large",
      file ? "Choose a file no larger than 64 MiB."
           : "The request body is larger than the service accepts (" + std::to_string(kMaxJsonBody >> 20) + " MiB)."};
  return answer(head, &e);
}

void Service::listen_names(const std::string& host, std::uint16_t port) {
  std::string p = ":" + std::to_string(port);
  names = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
  std::string own = lower_ascii(host);
  // Without brackets the colons of the host would run into the one before the port: ::1 on port
  // 8080 is listed as [::1]:8080.
  if (own.find(':') != std::string::npos && own.front() != '[') own = "[" + own + "]";  // an IPv6 address
  names.push_back(own + p);
  // A browser leaves out the default port.
  if (port == 80)
    for (std::string_view n : {std::string_view("127.0.0.1"), std::string_view("localhost"), std::string_view("[::1]"),
                               std::string_view(own)})
      names.emplace_back(n);
}

bool Service::host_allowed(std::string_view host) const {
  // The whole header must equal a listed name, port included. The list is empty until listen_names
  // runs, so nothing matches before that.
  std::string h = lower_ascii(host);
  for (const auto& n : names)
    if (h == n) return true;
  return false;
}

void Service::log_line(std::string_view line) {
  if (!log) return;
  // The text is built outside the lock; write and flush are one step under it, so lines from
  // different threads don't mix.
  std::string text = iso_time(unix_now_ms()) + " " + std::string(line) + "\n";
  std::lock_guard lock(log_mu);
  std::fwrite(text.data(), 1, text.size(), log);
  std::fflush(log);
}

bool Service::start_publisher(PlatformOutcomes script) {
  publisher = std::make_unique<Publisher>(*db, std::move(script), [this](std::string_view line) { log_line(line); });
  // ctx is given the publisher only once it has started, so after a failed start the object can be
  // destroyed without leaving a pointer to it there.
  if (auto started = publisher->start(); !started) {
    log_line("publisher: " + app_error_log_text(started.error()));
    publisher.reset();
    return false;
  }
  ctx.publisher = publisher.get();
  return true;
}

void Service::stop_publisher() {
  if (publisher) publisher->stop();
}

void Service::purge() {
  // The lambda gives TRY something to return from. Both deletions share one commit, so an error in
  // either commits neither, and the media release below still runs.
  auto run = [&]() -> Status {
    auto conn = TRY(db->write());
    auto now = unix_now_ms();
    TRY(accounts_purge(*conn, now));
    TRY(cli_signin_purge(*conn, now));
    return conn.commit();
  };
  if (auto done = run(); !done) log_line("purge failed: " + app_error_log_text(done.error()));
  if (auto released = media_release_copies(*db, media, unix_now_ms()); !released)
    log_line("media release failed: " + app_error_log_text(released.error()));
}

Reply Service::dispatch(const net::Request& req, Call& call) {
  if (!call.target.valid)
    return std::unexpected(invalid_request({{"path", "The path or query is not valid percent-encoded UTF-8."}}));
  if (call.is({"health"})) {
    if (req.method != "GET") return method_not_allowed("GET");
    return json_response(200, Json{{"status", "ok"}, {"service", "orvanta-backend"}});
  }
  using Group = Routed (*)(Context&, const Call&);
  static constexpr Group groups[] = {accounts_route,   identity_route,  cli_signin_route,   projects_route,
                                     visibility_route, content_route,   media_route,        assets_route,
                                     social_route,     preflight_route, publications_route, publication_actions_route,
                                     requests_route,   stats_route,     downloads_route};
  // A group returns nothing for a path that isn't its own. The first one that answers, even with
  // an error, ends the search, so the order decides if two could claim the same path.
  for (auto group : groups)
    if (auto routed = group(ctx, call)) return std::move(*routed);
  return std::unexpected(ApiError{404, "not_found", "There is no endpoint at this path."});
}

net::Response Service::handle(const net::Request& req) { return answer(req, nullptr); }

net::Response Service::answer(const net::Request& req, const ApiError* refusal) {
  auto started = std::chrono::steady_clock::now();
  Call call{req, parse_target(req.target), unix_now_ms()};
  auto origin = req.header("Origin");
  bool allowed = origin && origin_allowed(*origin);
  // The service's own pages post to it from its own origin, also when the browser named it
  // localhost. Only loopback names count: any other name could be a rebound foreign domain.
  if (origin && !allowed) {
    if (auto host = req.header("Host"); host && *origin == "http://" + *host) {
      // A page opened as localhost:8080 sends that name in both headers and passes; rfind at
      // position 0 tests for a prefix.
      for (std::string_view name : {"localhost:", "[::1]:"}) allowed = allowed || host->rfind(name, 0) == 0;
    }
  }
  net::Response res;
  auto host = req.header("Host");
  if (!host || !host_allowed(*host)) {
    res = error_response(ApiError{421, "misdirected_request", "This service doesn't answer for that host name."});
  } else if (origin && !allowed) {
    // Browsers send Origin on every cross-site request that can change anything: refusing here
    // keeps foreign pages from using the service, even with requests that skip a preflight.
    res = error_response(ApiError{403, "origin_not_allowed", "This origin may not use the service."});
  } else if (req.method == "OPTIONS") {
    // A preflight ends here without reaching dispatch, so no endpoint group sees an OPTIONS
    // request. The browser may reuse the answer for 600 seconds.
    res = net::Response::empty(204);
    res.headers.emplace_back("Allow", "GET, POST, PUT, DELETE, OPTIONS");
    if (origin) {
      res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
      res.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.headers.emplace_back("Access-Control-Max-Age", "600");
    }
  } else {
    Reply reply;
    try {
      reply = refusal ? Reply(std::unexpected(*refusal)) : dispatch(req, call);
    } catch (const std::exception& e) {
      // A library's exception (out of memory, a JSON type slip) ends this request only.
      reply = std::unexpected(ApiError(app_error_new("internal", "Unexpected failure.", e.what())));
    }
    if (reply) {
      res = std::move(*reply);
    } else {
      if (!reply.error().cause.empty())
        log_line(std::string("error: ") + req.method.substr(0, 16) + " " + log_path(call.target) + " " +
                 std::to_string(reply.error().status) + ": " + reply.error().cause);
      res = error_response(reply.error());
    }
  }
  // Errors get the headers too, 421 included; without them a page on an allowed origin couldn't
  // read the status or message.
  if (origin && allowed) add_cors(res, *origin);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1fms", ms);
  std::string method = req.method.size() <= 16 ? req.method : req.method.substr(0, 16);
  log_line(method + " " + log_path(call.target) + " " + std::to_string(res.status) + " " + took);
  return res;
}

}  // namespace orvanta::backend
