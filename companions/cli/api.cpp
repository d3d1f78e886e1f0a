/*
 * Sends the command line's requests to the backend service and to the local session panel, and
 * turns whatever comes back into JSON data or an error object. Signed-in requests go through
 * authed, which gets a usable token from sign_in, compares the target's origin with the one that
 * issued the token, sends, and on a 401 renews and sends once more. Anonymous requests and token
 * renewals go straight to send, which hands each response to read_answer. The sign-in is cached in
 * `current`; renew drops that cache under a folder lock and reads the file again, so runs sharing
 * a profile don't spend the same refresh token twice. panel_call stands apart: it uses no profile
 * and writes its own HTTP to a loopback port.
 */
#include "api.h"

#include <sys/utsname.h>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/origin.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/loopback_exchange.h"

namespace orvanta::cli {

namespace {

// Answers past this are no answer of the service's.
constexpr std::size_t kMaxAnswer = 32u << 20;
// An access token that expires sooner than this is renewed first.
constexpr std::uint64_t kRenewWithinMs = 60'000;

// A variable set to the empty string counts as unset, so an empty ORVANTA_API_URL falls through to
// the profile's address.
std::optional<std::string> env_value(const Env& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::string trimmed_base(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// A status of 0 means that no usable status is at hand, as when the body was too large; it becomes
// null in the error object.
Json bad_answer(const std::string& origin, const std::string& why, long status) {
  return cli_error("bad_answer", "orvanta at " + origin + " sent an answer this client can’t read (" + why + ").",
                   nullptr, status > 0 ? Json(status) : Json(nullptr));
}

// The service's answer: its JSON on success; otherwise its {error, message, details} as an error
// object with the status. Anything else the peer sends is a clear error, never taken as data.
Answer read_answer(const net::ClientResponse& r, const std::string& origin) {
  Json body;
  // Unreadable text is only noted here, because what it means depends on the status: on a 2xx it
  // is an error of its own, while on a failure the HTTP status still has to reach the caller.
  bool readable = true;
  if (!r.body.empty()) {
    if (!utf8_valid(r.body)) {
      readable = false;
    } else if (auto parsed = json_read_strict(r.body)) {
      body = std::move(*parsed);
    } else {
      readable = false;
    }
  }
  if (r.status >= 200 && r.status < 300) {
    if (!readable) return std::unexpected(bad_answer(origin, "not JSON text", r.status));
    return body;
  }
  if (r.status >= 300 && r.status < 400)
    return std::unexpected(bad_answer(origin, "a redirect, which this client doesn’t follow", r.status));
  const std::string* code = json_text_member(body, "error");
  const std::string* message = json_text_member(body, "message");
  // Only a short lower-case code is passed on as the error's code: "not_found" is kept, while "Not
  // Found" or a text of 65 characters becomes "api_error". The message and details are taken over
  // either way.
  bool snake = code && !code->empty() && code->size() <= 64 &&
               code->find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") == std::string::npos;
  const Json* details = json_member(body, "details");
  return std::unexpected(cli_error(snake ? *code : "api_error",
                                   message ? *message : "orvanta answered HTTP " + std::to_string(r.status) + ".",
                                   details ? *details : Json(nullptr), r.status));
}

}  // namespace

std::string cli_user_agent() {
  struct utsname u {};
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return std::string("orvanta-cli/") + ORVANTA_VERSION + " (linux " + machine + "; C++)";
}

// Carries status 401 even when no request was made, so a missing profile and a sign-in the service
// refused look the same to the caller.
Json not_signed_in() {
  return cli_error("authentication_required",
                   "This terminal isn’t signed in to orvanta. Reopening the session signs its agents in again.",
                   nullptr, 401);
}

// The status stays null, which keeps a network failure from being taken for a 401: neither authed
// nor refresh_locked treats it as the end of the sign-in.
Json unreachable(const std::string& origin, const std::string& cause) {
  return cli_error("network", "Can’t reach orvanta at " + origin + " (" + cause + ").");
}

Json Api::unreadable_file(const std::string& problem) const {
  return cli_error("credentials_unreadable",
                   "This terminal’s sign-in file " + profiles.file().string() + " can’t be read (" + problem +
                       "). It was left as it is; move it away and sign in again.",
                   nullptr, 401);
}

// `env` is kept as a reference, so the caller's map must outlive this object. `profiles` reads
// opts.profile, which works because `opts` is declared before it in the class and is therefore
// initialized first.
Api::Api(const Env& e, ApiOptions options)
    : env(e),
      opts(std::move(options)),
      profiles(config_dir_of(env_value(e, "ORVANTA_CONFIG_DIR"), env_value(e, "XDG_CONFIG_HOME"), env_value(e, "HOME")),
               opts.profile) {}

// Without an override the profile file is read on each call, not taken from `current`. The address
// isn't checked here; send refuses one that doesn't parse.
std::string Api::base() {
  if (opts.api_url) return trimmed_base(*opts.api_url);
  if (auto v = env_value(env, "ORVANTA_API_URL")) return trimmed_base(*v);
  auto r = profiles.read();
  if (r.credentials) return trimmed_base(r.credentials->api_url);
  return ORVANTA_API_ORIGIN;
}

// Falls back to the raw base when it doesn't parse, so a message still has an address to name.
std::string Api::origin() {
  std::string b = base();
  return api_origin_parse(b).value_or(b);
}

// Only a successful read is cached; a missing or damaged file is looked at again on the next call.
// The result is a copy, so it stays valid when renew resets `current`.
std::expected<Credentials, Json> Api::loaded() {
  if (current) return *current;
  auto r = profiles.read();
  if (r.state == ProfileRead::State::missing) return std::unexpected(not_signed_in());
  // A file that reads well but holds an unusable address is turned into a damaged one before the
  // check below, so both cases end in the same error.
  if (r.state == ProfileRead::State::ok && !api_origin_parse(r.credentials->api_url)) {
    r.state = ProfileRead::State::damaged;
    r.problem = "its apiUrl isn’t an http or https address";
  }
  if (r.state == ProfileRead::State::damaged) return std::unexpected(unreadable_file(r.problem));
  current = *r.credentials;
  return *current;
}

std::expected<Credentials, Json> Api::sign_in() {
  auto c = loaded();
  if (!c) return c;
  // With 61 seconds left the token is used as it is; with exactly 60 or fewer it is renewed first.
  if (c->access_expires_at > unix_now_ms() + kRenewWithinMs) return c;
  return renew(c->access_token);
}

// `sent_access_token` is the token the caller found expiring or had refused. It is compared with
// the stored one to tell whether another run has renewed meanwhile. The lock stays in scope until
// this returns, so it covers the request and the save in refresh_locked too.
std::expected<Credentials, Json> Api::renew(const std::string& sent_access_token) {
  auto lock = FolderLock::take(profiles.dir());
  if (!lock) return refused("io", "Couldn’t lock " + profiles.dir().string() + ": " + lock.error().message);
  // Another run may have renewed it while this one waited for the lock: its token is then the
  // one to use, and the refresh token this run read is already spent.
  current.reset();
  auto stored = loaded();
  if (!stored) return stored;
  // Say two runs both hold token A. The first renews it to B; the second then gets the lock, finds
  // B in the file and uses it without a request. If the file still holds A, A is renewed even when
  // its expiry lies far ahead, since the service may have answered it with a 401.
  if (stored->access_token != sent_access_token && stored->access_expires_at > unix_now_ms() + kRenewWithinMs)
    return stored;
  return refresh_locked(*stored);
}

// Call this only with the folder lock held and with credentials read under it; otherwise the
// refresh token may already be spent.
std::expected<Credentials, Json> Api::refresh_locked(const Credentials& stored) {
  // A renewal spends the stored refresh token: only one whose result can be written is made.
  if (auto writable = profiles.rewritable(); !writable)
    return std::unexpected(unreadable_file(writable.error().message));
  Sent s{"POST", "/auth/native/refresh", json_line(Json{{"refreshToken", stored.refresh_token}}), "application/json"};
  // The refresh token goes to the address stored with the sign-in, not to base(), so --api-url or
  // ORVANTA_API_URL can't steer it elsewhere.
  std::string issuer = trimmed_base(stored.api_url);
  auto a = send(s, issuer, nullptr);
  if (!a) {
    const Json& e = a.error();
    auto status = json_member(e, "status");
    // The service no longer knows this sign-in: the session's agents need a new one.
    if (status && status->is_number() && (status->get<long>() == 400 || status->get<long>() == 401)) {
      Json ended = not_signed_in();
      ended["details"] = Json{{"cause", json_text(e, "code")}};
      return std::unexpected(ended);
    }
    // Other failures, such as a lost connection or a 503, don't say that the sign-in is over, so
    // they are passed on unchanged.
    return std::unexpected(e);
  }
  const Json& body = *a;
  const std::string* access = json_text_member(body, "accessToken");
  const std::string* refresh = json_text_member(body, "refreshToken");
  const Json* expires_in = json_member(body, "expiresIn");
  auto seconds = expires_in ? JsonFields::read<std::uint64_t>(*expires_in, "expiresIn") : fail("invalid_input", "");
  // Everything is checked before the stored sign-in is replaced. The limit of 366 days also keeps
  // the conversion to milliseconds below far from overflow: 900 seconds become 900,000 ms, and the
  // largest accepted value about 31.6 billion.
  if (!access || access->empty() || access->size() > 4096 || !refresh || refresh->empty() || refresh->size() > 4096 ||
      !seconds || *seconds > 366ull * 86400)
    return std::unexpected(bad_answer(api_origin_parse(issuer).value_or(issuer), "a renewal without tokens", 200));
  // Starting from a copy keeps the fields a renewal doesn't return, such as the address and the
  // session id.
  Credentials renewed = stored;
  renewed.access_token = *access;
  renewed.refresh_token = *refresh;
  renewed.access_expires_at = unix_now_ms() + *seconds * 1000;
  // The desktop writes a new sign-in without this lock when a session opens again: that one
  // stays, and this run goes on with it.
  if (auto now = profiles.read(); now.credentials && now.credentials->session_id != stored.session_id) {
    current = *now.credentials;
    return *current;
  }
  if (auto saved = profiles.save(renewed); !saved)
    return refused("io", "orvanta renewed this terminal’s sign-in, but it couldn’t be saved in " +
                             profiles.file().string() + " (" + saved.error().message + ").");
  // Cached only after the save succeeded, so this run doesn't go on with tokens that the file
  // lacks.
  current = renewed;
  return renewed;
}

// A null `token` sends no Authorization header; renewals and anonymous calls rely on that.
Answer Api::send(const Sent& s, const std::string& base_url, const std::string* token) {
  auto origin = api_origin_parse(base_url);
  if (!origin) return usage("The API address must be an http or https URL (got “" + base_url + "”).");
  net::ClientSettings settings;
  // Connecting gets at most 10 seconds of the whole allowance: a timeout of 60 gives 10, a timeout
  // of 5 gives 5.
  settings.connect_timeout = std::min<std::chrono::milliseconds>(opts.timeout, std::chrono::seconds(10));
  settings.read_timeout = opts.timeout;
  settings.write_timeout = opts.timeout;
  settings.total_timeout = opts.timeout;
  settings.max_redirects = 0;  // a redirect is the answer: the token never travels on
  settings.max_body = kMaxAnswer;
  settings.user_agent = cli_user_agent();
  net::HttpClient client(settings);
  net::ClientRequest req;
  req.method = s.method;
  req.url = base_url + s.path;
  req.headers.emplace_back("Accept", "application/json");
  if (!s.content_type.empty()) req.headers.emplace_back("Content-Type", s.content_type);
  if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
  req.body = s.body;
  auto r = client.send(req);
  if (!r) {
    const AppError& e = r.error();
    if (std::string_view(e.code) == net::kClientTooLarge)
      return std::unexpected(bad_answer(*origin, "larger than 32 MiB", 0));
    // The underlying cause says more than the general message, so it is preferred when there is
    // one. A timeout gets its own wording with the configured seconds.
    std::string cause = !e.cause.empty() && std::string_view(e.code) != net::kClientTimeout ? e.cause : e.message;
    if (std::string_view(e.code) == net::kClientTimeout)
      cause = "no answer within " + std::to_string(opts.timeout.count()) + " s";
    return std::unexpected(unreachable(*origin, utf8_lossy(cause)));
  }
  return read_answer(*r, *origin);
}

Answer Api::authed(const Sent& s) {
  auto c = sign_in();
  if (!c) return std::unexpected(c.error());
  std::string to = base();
  auto to_origin = api_origin_parse(to);
  auto issuer = api_origin_parse(c->api_url);
  // Origins are compared rather than whole addresses, so a different path on the same host passes.
  // A target that doesn't parse skips this check, but send refuses it before a request is made.
  if (to_origin && issuer && *to_origin != *issuer)
    return usage("This terminal is signed in to " + *issuer + "; its sign-in isn’t sent to " + *to_origin +
                 ". Leave out --api-url, or sign in there with `orvanta auth login --device --api-url " + *to_origin +
                 "`.");
  auto a = send(s, to, &c->access_token);
  auto status_is_401 = [](const Answer& x) {
    if (x) return false;
    const Json* st = json_member(x.error(), "status");
    return st && st->is_number() && st->get<long>() == 401;
  };
  if (!status_is_401(a)) return a;
  auto again = renew(c->access_token);
  if (!again) return std::unexpected(again.error());
  // send leaves `s` untouched, so the same method, path and body go out again with the new token.
  // There is no third try: another 401 is reported as the end of the sign-in.
  a = send(s, to, &again->access_token);
  if (!status_is_401(a)) return a;
  Json ended = not_signed_in();
  ended["details"] = Json{{"cause", json_text(a.error(), "code")}};
  return std::unexpected(ended);
}

Answer Api::call(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  // Without a body the content type is empty too, and send then leaves that header out.
  return authed(Sent{method, path, body ? json_line(*body) : "", body ? "application/json" : ""});
}

Answer Api::put_bytes(const std::string& path, std::string bytes, const std::string& content_type) {
  return authed(Sent{"PUT", path, std::move(bytes), content_type});
}

// Skips sign_in, the origin check and the retry after a 401, so it works without a profile; base()
// may still take the address from one.
Answer Api::call_anonymous(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  return send(Sent{method, path, body ? json_line(*body) : "", body ? "application/json" : ""}, base(), nullptr);
}

Answer panel_call(const Env& env, const Json& request, int read_timeout_s) {
  auto url = env.find("ORVANTA_PANEL_URL");
  auto token = env.find("ORVANTA_AGENT_TOKEN");
  if (url == env.end() || token == env.end() || url->second.empty())
    return refused("usage", "This runs only in an orvanta session’s terminal (no ORVANTA_PANEL_URL).");
  std::string_view rest = url->second;
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!rest.starts_with(prefix)) return refused("usage", "ORVANTA_PANEL_URL isn’t this computer’s session address.");
  rest.remove_prefix(prefix.size());
  std::string_view port_text = rest.substr(0, rest.find('/'));
  auto port = port_parse(port_text);
  if (!port) return refused("usage", "ORVANTA_PANEL_URL isn’t this computer’s session address.");
  std::string body = json_line(request);
  std::string wire = "POST /api/panel HTTP/1.1\r\nHost: 127.0.0.1:" + std::string(port_text) +
                     "\r\nAuthorization: Bearer " + token->second +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body;
  net::ExchangeLimits limits;
  limits.read_timeout_s = read_timeout_s;
  limits.max_answer = 8u << 20;
  auto raw = net::loopback_exchange(static_cast<std::uint16_t>(*port), wire, limits);
  if (!raw)
    return refused("network",
                   "Can’t reach the orvanta app (" + utf8_lossy(raw.error().message) + "). Is the session still open?");
  auto sep = raw->find("\r\n\r\n");
  // Stays 0 when no complete header block or no readable status arrives; the last error below then
  // reports a null status.
  long status = 0;
  if (sep != std::string::npos) {
    auto line_end = raw->find("\r\n");
    std::string_view line = std::string_view(*raw).substr(0, line_end);
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9
      // are "200".
      auto code = port_parse(line.substr(sp + 1, 3), true);
      status = code.value_or(0);
    }
  }
  Json reply;
  if (sep != std::string::npos)
    if (auto parsed = json_read_strict(std::string_view(*raw).substr(sep + 4))) reply = std::move(*parsed);
  // The reply's own `ok` decides, not the HTTP status. A reply that couldn't be read stays null
  // and falls through to the general error at the end.
  if (reply.is_object() && json_true(reply, "ok")) {
    const Json* data = json_member(reply, "data");
    return data ? *data : Json(nullptr);
  }
  const Json* error = json_member(reply, "error");
  if (error && error->is_object()) {
    Json e = *error;
    // A status named by the panel itself wins; the HTTP status only fills the gap when it is
    // absent or null.
    if (!e.contains("status") || e["status"].is_null()) e["status"] = status;
    return std::unexpected(e);
  }
  return refused("internal", "The orvanta app answered with HTTP " + std::to_string(status) + ".", nullptr,
                 status ? Json(status) : Json(nullptr));
}

}  // namespace orvanta::cli
