#include "service.h"

#include <chrono>

#include "accounts.h"
#include "base/clock.h"
#include "base/origin.h"
#include "cli_signin.h"
#include "projects.h"

namespace orvanta::backend {

namespace {

// The path as the log shows it: the code of a sign-in request is a secret of its terminal.
std::string log_path(const Target& t) {
  if (t.segments.size() >= 4 && t.segments[0] == "auth" && t.segments[1] == "cli" && t.segments[2] == "requests") {
    std::string out = "/auth/cli/requests/{code}";
    for (std::size_t i = 4; i < t.segments.size(); ++i) out += "/" + t.segments[i];
    return out;
  }
  std::string p = t.path.substr(0, 200);
  for (auto& c : p)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return p;
}

void add_cors(net::Response& res, const std::string& origin) {
  res.headers.emplace_back("Access-Control-Allow-Origin", origin);
  res.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
  res.headers.emplace_back("Vary", "Origin");
}

}  // namespace

bool origin_allowed(std::string_view origin) {
  if (origin == "orvanta-app://app") return true;
  constexpr std::string_view loopback = "http://127.0.0.1:";
  if (origin.substr(0, loopback.size()) != loopback) return false;
  auto port = origin.substr(loopback.size());
  // No leading zero: a browser never writes one in an origin.
  return !port.empty() && port[0] != '0' && port_parse(port);
}

Service::Service(std::unique_ptr<Database> database, std::filesystem::path dir, std::unique_ptr<IdentityProvider> idp,
                 std::FILE* log_file)
    : db(std::move(database)),
      data_dir(std::move(dir)),
      identity(std::move(idp)),
      ctx{*db, limits, *identity, data_dir / "outbox", [this](std::string_view line) { log_line(line); }},
      log(log_file) {}

void Service::log_line(std::string_view line) {
  if (!log) return;
  std::string text = iso_time(unix_now_ms()) + " " + std::string(line) + "\n";
  std::lock_guard lock(log_mu);
  std::fwrite(text.data(), 1, text.size(), log);
  std::fflush(log);
}

void Service::purge() {
  try {
    auto conn = db->write();
    auto now = unix_now_ms();
    accounts_purge(*conn, now);
    cli_signin_purge(*conn, now);
    conn.commit();
  } catch (const std::exception& e) {
    log_line(std::string("purge failed: ") + e.what());
  }
}

net::Response Service::dispatch(const net::Request& req, Call& call) {
  if (!call.target.valid)
    return error_response(invalid_request({{"path", "The path or query is not valid percent-encoded UTF-8."}}));
  if (call.is({"health"})) {
    if (req.method != "GET") return error_response(method_not_allowed("GET").error());
    return json_response(200, Json{{"status", "ok"}, {"service", "orvanta-backend"}});
  }
  using Group = Routed (*)(Context&, const Call&);
  static constexpr Group groups[] = {accounts_route, identity_route, cli_signin_route, projects_route};
  for (auto group : groups) {
    auto routed = group(ctx, call);
    if (!routed) continue;
    if (*routed) return std::move(**routed);
    return error_response(routed->error());
  }
  return error_response(ApiError{404, "not_found", "There is no endpoint at this path.", Json::object(), 0});
}

net::Response Service::handle(const net::Request& req) {
  auto started = std::chrono::steady_clock::now();
  Call call{req, parse_target(req.target), unix_now_ms()};
  auto origin = req.header("Origin");
  bool allowed = origin && origin_allowed(*origin);
  // The service's own pages post to it from its own origin, also when the browser named it
  // localhost. Only loopback names count: any other name could be a rebound foreign domain.
  if (origin && !allowed) {
    if (auto host = req.header("Host"); host && *origin == "http://" + *host) {
      for (std::string_view name : {"localhost:", "[::1]:"})
        allowed = allowed || host->rfind(name, 0) == 0;
    }
  }
  net::Response res;
  if (origin && !allowed) {
    // Browsers send Origin on every cross-site request that can change anything: refusing here
    // keeps foreign pages from using the service, even with requests that skip a preflight.
    res = error_response(ApiError{403, "origin_not_allowed", "This origin may not use the service.", Json::object(), 0});
  } else if (req.method == "OPTIONS") {
    res = net::Response::empty(204);
    res.headers.emplace_back("Allow", "GET, POST, PUT, DELETE, OPTIONS");
    if (origin) {
      res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
      res.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.headers.emplace_back("Access-Control-Max-Age", "600");
    }
  } else {
    try {
      res = dispatch(req, call);
    } catch (const std::exception& e) {
      log_line(std::string("error: ") + req.method + " " + log_path(call.target) + ": " + e.what());
      res = error_response(ApiError{500, "internal", "The service could not complete this request. Try again.",
                                    Json::object(), 0});
    }
  }
  if (origin && allowed) add_cors(res, *origin);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1fms", ms);
  std::string method = req.method.size() <= 16 ? req.method : req.method.substr(0, 16);
  log_line(method + " " + log_path(call.target) + " " + std::to_string(res.status) + " " + took);
  return res;
}

}  // namespace orvanta::backend
