/*
 * Plays both sides of an OAuth sign-in from memory: handle() logs a request and picks an endpoint
 * by method and path, the authorization and device endpoints leave grants in maps, and token()
 * turns a matching grant into new tokens. The server's handlers and the test's own calls share the
 * maps and lists, so these are touched only under `mu`. That mutex isn't recursive: token_error()
 * and tokens_issue() lock it themselves and must be called with it released. The options are set
 * before serving starts and only read afterwards, so they need no lock.
 */
#include "fake_oauth.h"

#include "base/base64.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"

namespace orvanta::testing {
namespace {

net::Response json_answer(unsigned status, const Json& body) {
  net::Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  r.body = body.dump();
  return r;
}

net::Response page(unsigned status, const std::string& text) {
  net::Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = text;
  return r;
}

}  // namespace

// The handler keeps a plain pointer to the object, which stays good when the unique_ptr moves to
// the caller, since the object itself stays where it is. A failed bind leaves `server` null, which
// stop() allows for when the half-built object is destroyed.
Result<std::unique_ptr<FakeOAuth>> FakeOAuth::start(FakeOAuthOptions options) {
  std::unique_ptr<FakeOAuth> f(new FakeOAuth());
  f->opts = std::move(options);
  f->server = TRY(net::HttpServer::bind("127.0.0.1", f->opts.port));
  FakeOAuth* self = f.get();
  f->server->serve([self](const net::Request& r) { return self->handle(r); });
  return f;
}

FakeOAuth::~FakeOAuth() { stop(); }

void FakeOAuth::stop() {
  if (server) server->stop();
}

// Needs a started service. The port is asked of the server, not of the options, so port 0 shows up
// here as the one the system picked.
std::string FakeOAuth::origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

std::vector<std::string> FakeOAuth::issued_access() const {
  std::lock_guard lock(mu);
  return access;
}
std::vector<std::string> FakeOAuth::issued_refresh() const {
  std::lock_guard lock(mu);
  return refresh;
}
std::vector<net::Request> FakeOAuth::seen() const {
  std::lock_guard lock(mu);
  return log;
}
std::vector<std::string> FakeOAuth::refusals() const {
  std::lock_guard lock(mu);
  return refused;
}

net::Response FakeOAuth::handle(const net::Request& r) {
  {
    std::lock_guard lock(mu);
    // Keeps the first 1000 requests; later ones are answered but not recorded.
    if (log.size() < 1000) log.push_back(r);
  }
  auto q = r.target.find('?');
  std::string path = r.target.substr(0, q);
  if (r.method == "GET" && path == "/authorize")
    return authorize(form_decode(q == std::string::npos ? "" : r.target.substr(q + 1)));
  if (r.method == "POST" && path == "/token") return token(form_decode(r.body));
  if (r.method == "POST" && path == "/device") return device(form_decode(r.body));
  if (r.method == "GET" && path == "/activate") return page(200, "Enter your code.");
  return page(404, "not found");
}

net::Response FakeOAuth::authorize(const std::map<std::string, std::string>& q) {
  auto get = [&](const char* k) {
    auto it = q.find(k);
    return it == q.end() ? std::string() : it->second;
  };
  const std::string redirect = get("redirect_uri");
  if (get("response_type") != "code") return page(400, "response_type must be code");
  if (get("client_id") != opts.client_id) return page(400, "unknown client_id");
  if (redirect.rfind("http://127.0.0.1:", 0) != 0) return page(400, "redirect_uri must be loopback");
  if (get("code_challenge_method") != "S256" || get("code_challenge").empty())
    return page(400, "PKCE with S256 is required");
  if (get("state").empty()) return page(400, "state is required");
  // The redirect address may have a query of its own: "/cb" goes on with "?", "/cb?x=1" with "&".
  std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
  if (opts.authorize_outcome == "deny") {
    location += "error=access_denied&error_description=" + percent_encode("The person said no.") +
                "&state=" + percent_encode(get("state"));
  } else {
    std::string code = "code-" + random_hex(12);
    {
      std::lock_guard lock(mu);
      // Stores what the exchange must repeat or prove later; token() compares each of the three.
      codes[code] = Grant{get("code_challenge"), redirect, get("client_id")};
    }
    location += "code=" + percent_encode(code) + "&state=" + percent_encode(get("state"));
  }
  net::Response r = page(302, "");
  r.headers.emplace_back("Location", location);
  return r;
}

net::Response FakeOAuth::token_error(const std::string& error, const std::string& why) {
  {
    std::lock_guard lock(mu);
    refused.push_back(error + ": " + why);
  }
  return json_answer(400, {{"error", error}, {"error_description", why}});
}

std::string FakeOAuth::refresh_grant_new() {
  std::string r = "fake-refresh-" + random_hex(12);
  std::lock_guard lock(mu);
  // Enters only the map of good tokens, so issued_refresh() doesn't list it.
  refresh_valid[r] = true;
  return r;
}

net::Response FakeOAuth::tokens_issue() {
  std::string a = opts.access_token.empty() ? "fake-access-" + random_hex(12) : opts.access_token;
  std::string r = "fake-refresh-" + random_hex(12);
  {
    std::lock_guard lock(mu);
    access.push_back(a);
    refresh.push_back(r);
    refresh_valid[r] = true;
  }
  return json_answer(
      200, {{"access_token", a}, {"refresh_token", r}, {"expires_in", opts.expires_in}, {"token_type", "Bearer"}});
}

net::Response FakeOAuth::token(const std::map<std::string, std::string>& form) {
  auto get = [&](const char* k) {
    auto it = form.find(k);
    return it == form.end() ? std::string() : it->second;
  };
  const std::string grant = get("grant_type");
  if (get("client_id") != opts.client_id) return token_error("invalid_client", "unknown client_id");
  if (grant == "authorization_code") {
    Grant g;
    // Finding and erasing happen under one lock, so of two exchanges racing with the same code
    // only one gets it. The erase comes before the checks below: a wrong verifier or redirect_uri
    // uses the code up too.
    std::unique_lock lock(mu);
    auto it = codes.find(get("code"));
    if (it == codes.end()) {
      lock.unlock();
      return token_error("invalid_grant", "unknown or used code");
    }
    g = it->second;
    codes.erase(it);  // a code is good once
    lock.unlock();
    if (g.client_id != get("client_id")) return token_error("invalid_grant", "another client's code");
    if (g.redirect_uri != get("redirect_uri")) return token_error("invalid_grant", "redirect_uri differs");
    if (auto digest = sha256(get("code_verifier")); !digest || base64url_encode(*digest) != g.challenge)
      return token_error("invalid_grant", "code_verifier doesn't match the challenge");
    return tokens_issue();
  }
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    int polls = 0;
    {
      std::lock_guard lock(mu);
      auto it = devices.find(get("device_code"));
      if (it == devices.end()) {
        // Recorded by hand because `mu` is held here and token_error() would lock it again.
        refused.push_back("invalid_grant: unknown device_code");
        return json_answer(400, {{"error", "invalid_grant"}});
      }
      // Counts this poll first: with pending_polls = 1 the first poll makes 1 and is told to wait,
      // the second makes 2 and gets the outcome.
      polls = ++it->second.polls;
    }
    if (opts.device_outcome == "never" || polls <= opts.pending_polls)
      return json_answer(400, {{"error", "authorization_pending"}});
    if (opts.device_outcome == "deny") return json_answer(400, {{"error", "access_denied"}});
    if (opts.device_outcome == "expire") return json_answer(400, {{"error", "expired_token"}});
    return tokens_issue();
  }
  if (grant == "refresh_token") {
    std::unique_lock lock(mu);
    auto it = refresh_valid.find(get("refresh_token"));
    if (it == refresh_valid.end() || !it->second) {
      lock.unlock();
      return token_error("invalid_grant", "unknown or used refresh token");
    }
    // The entry stays, marked as used; a second use is refused just like an unknown token.
    it->second = false;  // rotated: good once
    lock.unlock();
    return tokens_issue();
  }
  return token_error("unsupported_grant_type", "grant_type " + grant);
}

net::Response FakeOAuth::device(const std::map<std::string, std::string>& form) {
  auto it = form.find("client_id");
  if (it == form.end() || it->second != opts.client_id) return json_answer(400, {{"error", "invalid_client"}});
  std::string device_code = "dev-" + random_hex(12);
  {
    std::lock_guard lock(mu);
    devices[device_code] = DeviceGrant{};
  }
  return json_answer(200, {{"device_code", device_code},
                           {"user_code", "WDJB-MJHT"},
                           {"verification_uri", verification_url()},
                           {"expires_in", 600},
                           {"interval", opts.interval}});
}

}  // namespace orvanta::testing
