/*
 * Runs one plan sign-in, from the start line to a stored credential. login_main waits for the
 * init_login line, starts the channel's reader, then runs pkce_flow or device_flow on its own
 * thread and passes the credential to store_credential. The reader puts the desktop's answers and
 * stops into the Inbox, which the flow polls and whose stop flag also goes to the HTTP calls and
 * the lease request. Failures travel up as results, and login_main turns them into the final error
 * line. The reader has to be running before a credential is stored, because it delivers the
 * replies to host requests.
 */
#include "login.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "oauth.h"

namespace orvanta::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kFirstLineWait = 30s;
// A lease may wait up to a minute for another holder of the same sign-in.
constexpr auto kHostWait = 90s;
// How long the browser half of a sign-in may take.
constexpr auto kBrowserWait = 15min;
// Each wait for a browser connection lasts about this long, so a pasted address or a cancel is
// seen within roughly 200 ms.
constexpr auto kPoll = 200ms;
constexpr const char* kPastePrompt = "p-1";
constexpr std::size_t kMaxProviderText = 200;

// What the desktop sends while a sign-in runs: the person's answers and a cancel. The end of
// input counts as a cancel, so nothing keeps waiting for a desktop that has gone.
class Inbox {
 public:
  void on_line(const Json& line) {
    // value() throws on anything but an object, hence the check first. The Json() defaults make a
    // missing member null, so a member that is missing or of another type simply fails the
    // comparison.
    if (!line.is_object() || line.value("t", Json()) != "cmd") return;
    const Json op = line.value("op", Json());
    std::lock_guard lock(mu);
    if (op == "login_cancel") {
      // Both flags are set here, but only stop_flag when input ends: stop_flag ends the work,
      // cancelled picks the wording in stopped_error.
      cancelled = true;
      stop_flag = true;
    } else if (op == "login_input") {
      const Json id = line.value("promptId", Json());
      const Json value = line.value("value", Json());
      if (id.is_string() && value.is_string()) inputs[id.get<std::string>()] = value.get<std::string>();
    }
    cv.notify_all();
  }
  void on_end() {
    std::lock_guard lock(mu);
    // Changed under mu although it is atomic: otherwise sleep could test the flag, miss the
    // notification and sleep out its full time.
    stop_flag = true;
    cv.notify_all();
  }
  bool stopping() const { return stop_flag.load(); }
  const std::atomic<bool>* stop_ptr() const { return &stop_flag; }
  // Waits up to `d`; false once the sign-in must stop.
  bool sleep(Clock::duration d) {
    std::unique_lock lock(mu);
    // An input line wakes this too; the predicate then sends it back to sleep for the rest of `d`.
    cv.wait_for(lock, d, [&] { return stop_flag.load(); });
    return !stop_flag.load();
  }
  std::optional<std::string> take_input(const std::string& prompt) {
    std::lock_guard lock(mu);
    auto it = inputs.find(prompt);
    if (it == inputs.end()) return std::nullopt;
    std::string v = std::move(it->second);
    // Taken once: a rejected address would otherwise be tried again on every turn of pkce_flow's
    // loop.
    inputs.erase(it);
    return v;
  }
  bool was_cancelled() {
    std::lock_guard lock(mu);
    return cancelled;
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> inputs;
  bool cancelled = false;
  std::atomic<bool> stop_flag{false};
};

// What the steps of a sign-in share. The channel and the inbox are references, so a Flow must not
// outlive the ones login_main works with.
struct Flow {
  LineChannel& ch;
  Inbox& inbox;
  OAuthFlow oauth;
};

// `t` and `kind` are set last and win over members of the same name. A failed send is not
// reported; the flow learns through the inbox that the desktop's input has ended.
void progress(LineChannel& ch, const char* kind, Json members = Json::object()) {
  members["t"] = "login";
  members["kind"] = kind;
  (void)ch.send(members);
}

// A failure: "cancelled" when the person or the desktop stopped it, whatever else went wrong.
AppError stopped_error(Inbox& inbox) {
  if (inbox.was_cancelled()) return app_error_new("cancelled", "The sign-in was cancelled.");
  return app_error_new("cancelled", "The sign-in stopped: the desktop went away.");
}

// Text from the provider, fit to be shown: cleaned and short.
std::string provider_text(const Json& v) {
  if (!v.is_string()) return {};
  return cut_chars(sanitize_text(utf8_lossy(v.get<std::string>()), false), kMaxProviderText);
}

// A POST of a form to an OAuth endpoint; the answer's JSON object whatever its status (errors
// come as {"error": …}, with 400 or, from some providers, 200).
Result<Json> oauth_post(Flow& f, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  net::ClientRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = form_encode(fields);
  auto res = oauth_http_client().send(req, f.inbox.stop_ptr());
  if (!res) {
    // A stopped request comes back as a failed one, so the inbox is asked before the server is
    // blamed.
    if (f.inbox.stopping()) return fail(stopped_error(f.inbox));
    return fail("unreachable", "The sign-in server couldn’t be reached.", res.error().message);
  }
  auto body = json_read_strict(res->body);
  if (!body || !body->is_object())
    return fail("failed",
                "The sign-in server answered " + std::to_string(res->status) + " with something that isn’t JSON.");
  return std::move(*body);
}

// Turns an OAuth error answer into words for the person.
// {"error":"invalid_grant","error_description":"Code used"} ends in "refused the sign-in (Code
// used)."; without a description invalid_grant stands there instead, and without either "no reason
// given".
AppError oauth_error(const Json& answer) {
  const std::string error =
      answer.value("error", Json()).is_string() ? answer["error"].get<std::string>() : std::string();
  if (error == "access_denied") return app_error_new("declined", "The sign-in was declined.");
  if (error == "expired_token")
    return app_error_new("expired", "The sign-in code expired before it was used. Start again.");
  std::string why = provider_text(answer.value("error_description", Json()));
  if (why.empty()) why = provider_text(answer.value("error", Json()));
  if (why.empty()) why = "no reason given";
  return app_error_new("failed", "The sign-in server refused the sign-in (" + why + ").");
}

// The answer's content decides, not its HTTP status, which oauth_post doesn't pass on: whatever
// yields no credential is read as an error.
Result<Json> credential_from(Flow& f, const Json& answer) {
  if (auto cred = oauth_credential_from(f.oauth.plan, answer)) return std::move(*cred);
  return fail(oauth_error(answer));
}

// Both texts go into the HTML unescaped, so callers pass fixed wording and leave the provider's
// reasons to the desktop.
net::Response browser_page(unsigned status, const std::string& title, const std::string& text) {
  net::Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"},
               {"Cache-Control", "no-store"},
               {"Content-Security-Policy", "default-src 'none'"}};
  r.body = "<!doctype html><meta charset=\"utf-8\"><title>orvanta</title><h1>" + title + "</h1><p>" + text + "</p>";
  return r;
}

// Splits a request target: "/callback?code=a" gives "/callback" here and "code=a" from
// target_query. Without a question mark the path is the whole target and the query is empty.
std::string target_path(const std::string& target) { return target.substr(0, target.find('?')); }
std::string target_query(const std::string& target) {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// redirect_uri has to be the one sent to the authorize page and the verifier the one behind its
// challenge, or the server refuses the code; pkce_flow therefore makes both once and passes them
// through.
Result<Json> exchange_code(Flow& f, const std::string& code, const std::string& redirect_uri, const Pkce& pkce) {
  auto answer = TRY(oauth_post(f, f.oauth.token_url,
                               {{"grant_type", "authorization_code"},
                                {"code", code},
                                {"redirect_uri", redirect_uri},
                                {"client_id", f.oauth.client_id},
                                {"code_verifier", pkce.verifier}}));
  return credential_from(f, answer);
}

// Authorization code with PKCE: the browser comes back to a one-shot listener on 127.0.0.1 with
// the code and our state. Where the browser can't reach this computer, the person pastes the
// address it ended on instead.
Result<Json> pkce_flow(Flow& f) {
  net::ServerOptions opts;
  opts.max_connections = 8;
  opts.handler_threads = 2;
  opts.max_body = 16 * 1024;
  // Bound before anything is shown, because redirect_uri needs the port actually in use and the
  // browser may come back at once.
  auto server = net::HttpServer::bind("127.0.0.1", f.oauth.loopback_port, opts);
  if (!server) return fail("failed", "Couldn’t open the local receiver for the sign-in.", server.error().message);
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string((*server)->port()) + "/callback";
  const Pkce pkce = TRY(pkce_new());
  const std::string state = random_hex(16);
  std::vector<std::pair<std::string, std::string>> query = {
      {"response_type", "code"}, {"client_id", f.oauth.client_id}, {"redirect_uri", redirect_uri}};
  if (!f.oauth.scope.empty()) query.emplace_back("scope", f.oauth.scope);
  query.emplace_back("state", state);
  query.emplace_back("code_challenge", pkce.challenge);
  query.emplace_back("code_challenge_method", "S256");
  progress(f.ch, "open_url",
           {{"url", url_with_query(f.oauth.authorize_url, query)},
            {"instructions", "Sign in on the page that opens in your browser, then come back here."}});
  progress(f.ch, "prompt",
           {{"id", kPastePrompt},
            {"message", "If your browser ends on a page that doesn’t load, paste its address here."},
            {"placeholder", redirect_uri + "?code=…"},
            {"secret", false}});

  const auto deadline = Clock::now() + kBrowserWait;
  // Each turn looks at the stop flag, then at a pasted answer, then waits briefly for the browser;
  // the first usable code from either side is exchanged and ends the flow.
  while (Clock::now() < deadline) {
    if (f.inbox.stopping()) return fail(stopped_error(f.inbox));
    if (auto pasted = f.inbox.take_input(kPastePrompt)) {
      std::string text(trim_white_space(*pasted));
      std::map<std::string, std::string> fields;
      if (text.find('=') == std::string::npos) {
        // A bare code: the person copied it from the page themselves.
        fields["code"] = text;
        // Filled in because a bare code brings no state and would fail the check below.
        fields["state"] = state;
      } else {
        // target_query wants a question mark, so "code=a&state=b" gets one in front; a full
        // address already has it.
        fields = form_decode(target_query(text.find('?') == std::string::npos ? "?" + text : text));
      }
      if (fields.count("error")) return fail(oauth_error(Json(fields)));
      // operator[] on the map yields an empty string for a missing field, so an address without
      // state or code is refused too.
      if (fields["state"] != state || fields["code"].empty()) {
        progress(f.ch, "prompt",
                 {{"id", kPastePrompt},
                  {"message",
                   "That address doesn’t belong to this sign-in. Paste the address "
                   "your browser ended on after signing in."},
                  {"placeholder", redirect_uri + "?code=…"},
                  {"secret", false}});
        continue;
      }
      progress(f.ch, "progress", {{"message", "Finishing the sign-in…"}});
      return exchange_code(f, fields["code"], redirect_uri, pkce);
    }
    auto next = (*server)->next(kPoll);
    if (!next) return fail("failed", "The local receiver for the sign-in failed.", next.error().message);
    if (!*next) continue;
    auto pending = std::move(**next);
    const auto& req = pending.request();
    // Browsers ask for other things as well, such as /favicon.ico; they get a 404 and the wait
    // goes on.
    if (req.method != "GET" || target_path(req.target) != "/callback") {
      pending.respond(browser_page(404, "Not found", "This address isn’t part of the sign-in."));
      continue;
    }
    auto fields = form_decode(target_query(req.target));
    // Anything without our state is someone else's redirect: it may not end or steer this one.
    if (fields["state"] != state) {
      pending.respond(
          browser_page(400, "Not this sign-in", "This page doesn’t belong to the sign-in orvanta is waiting for."));
      continue;
    }
    if (fields.count("error")) {
      pending.respond(browser_page(200, "Sign-in stopped", "You can close this tab and go back to orvanta."));
      return fail(oauth_error(Json(fields)));
    }
    if (fields["code"].empty()) {
      pending.respond(browser_page(400, "No code", "The sign-in page sent no code back."));
      continue;
    }
    progress(f.ch, "progress", {{"message", "Finishing the sign-in…"}});
    // The exchange runs before the browser is answered, so that the page can tell how it ended.
    auto cred = exchange_code(f, fields["code"], redirect_uri, pkce);
    if (cred)
      pending.respond(browser_page(200, "Signed in", "You can close this tab and go back to orvanta."));
    else
      pending.respond(browser_page(200, "Sign-in failed", "Go back to orvanta to see why."));
    return cred;
  }
  return fail("timeout", "The sign-in wasn’t finished in the browser in time. Start again.");
}

// Device authorization: the person enters a short code on the provider's page while we poll.
Result<Json> device_flow(Flow& f) {
  std::vector<std::pair<std::string, std::string>> ask = {{"client_id", f.oauth.client_id}};
  if (!f.oauth.scope.empty()) ask.emplace_back("scope", f.oauth.scope);
  auto start = TRY(oauth_post(f, f.oauth.device_url, ask));
  const Json device_code = start.value("device_code", Json());
  const Json user_code = start.value("user_code", Json());
  Json page = start.value("verification_uri", Json());
  if (!page.is_string()) page = start.value("verification_url", Json());
  if (!device_code.is_string() || !user_code.is_string() || !page.is_string()) {
    if (start.contains("error")) return fail(oauth_error(start));
    return fail("failed", "The sign-in server didn’t give a code to enter.");
  }
  // This address, where given, normally carries the code already; user_code is still sent along in
  // case the page asks for it.
  Json shown = start.value("verification_uri_complete", Json());
  if (!shown.is_string()) shown = page;
  progress(f.ch, "open_url",
           {{"url", shown}, {"code", user_code}, {"instructions", "Open the page and enter the code to sign in."}});
  progress(f.ch, "progress", {{"message", "Waiting for you to finish signing in…"}});

  std::uint64_t interval = 5;
  // Only unsigned whole numbers count; a string or negative value keeps the default 5. The clamp
  // turns 0 into 1 and 600 into 60, so polling neither spins nor stalls.
  if (auto v = start.value("interval", Json()); v.is_number_unsigned())
    interval = std::clamp<std::uint64_t>(v.get<std::uint64_t>(), 1, 60);
  std::uint64_t expires = 900;
  if (auto v = start.value("expires_in", Json()); v.is_number_unsigned())
    expires = std::clamp<std::uint64_t>(v.get<std::uint64_t>(), 1, 1800);
  const auto deadline = Clock::now() + std::chrono::seconds(expires);
  while (true) {
    // Sleeping comes first, then the deadline: with interval 5 and expires 12 the server is asked
    // after about 5 and 10 seconds, and at 15 the flow gives up without asking.
    if (!f.inbox.sleep(std::chrono::seconds(interval))) return fail(stopped_error(f.inbox));
    if (Clock::now() >= deadline) return fail("expired", "The sign-in code expired before it was used. Start again.");
    auto answer = TRY(oauth_post(f, f.oauth.token_url,
                                 {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                  {"device_code", device_code.get<std::string>()},
                                  {"client_id", f.oauth.client_id}}));
    const Json error = answer.value("error", Json());
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      // Each slow_down lengthens the remaining waits as well: 5, 10, 15 and so on, up to 60
      // seconds.
      interval = std::min<std::uint64_t>(interval + 5, 60);
      continue;
    }
    return credential_from(f, answer);
  }
}

// Keeps the token through a lease, so that two agents never write the same sign-in at once.
Status store_credential(Flow& f, const Json& credential) {
  // The stop flag can withdraw this request but isn't given to cred.modify_end: once the write is
  // asked for, a late cancel no longer interrupts it, and a sign-in that was stored still ends in
  // "done".
  auto begun = TRY(f.ch.request("cred.modify_begin", {{"providerId", f.oauth.plan}}, kHostWait, f.inbox.stop_ptr()));
  const Json lease = begun.is_object() ? begun.value("lease", Json()) : Json();
  if (!lease.is_string()) return fail("failed", "The desktop didn’t lend the sign-in for writing.");
  auto ended =
      TRY(f.ch.request("cred.modify_end", {{"lease", lease}, {"write", true}, {"credential", credential}}, kHostWait));
  // A reply without a credential counts as not stored, even though the request itself succeeded.
  if (!ended.is_object() || ended.value("credential", Json()).is_null())
    return fail("failed", "The credential store didn’t keep the sign-in.");
  return {};
}

}  // namespace

// Returns 0 once the credential is stored, 1 when the sign-in failed or isn't supported, 2 when no
// valid start line came.
int login_main(LineChannel& ch) {
  auto first = ch.read_first(kFirstLineWait);
  if (!first || !first->is_object() || first->value("t", Json()) != "init_login" || first->value("v", Json()) != 1 ||
      !first->value("provider", Json()).is_string()) {
    (void)ch.send({{"t", "fatal"}, {"message", "The sign-in didn’t get its start line."}});
    log_line("login: no init_login line");
    return 2;
  }
  const std::string plan = (*first)["provider"].get<std::string>();
  // Shared with the channel's reader, which may still deliver a line after this returns.
  auto shared_inbox = std::make_shared<Inbox>();
  Inbox& inbox = *shared_inbox;
  ch.start([shared_inbox](Json line) { shared_inbox->on_line(line); }, [shared_inbox] { shared_inbox->on_end(); });

  auto oauth = oauth_flow_find(plan);
  if (!oauth) {
    progress(ch, "error", {{"code", "unsupported"}, {"message", "This build of orvanta can’t sign in to that plan."}});
    return 1;
  }
  Flow f{ch, inbox, *oauth};
  auto credential = oauth->grant == OAuthGrant::Pkce ? pkce_flow(f) : device_flow(f);
  Status stored = credential ? store_credential(f, *credential) : Status(fail(credential.error()));
  if (!stored) {
    AppError e = inbox.stopping() ? stopped_error(inbox) : stored.error();
    progress(ch, "error", {{"code", e.code}, {"message", e.message}});
    // The cause may quote a server's answer, never a token: tokens stay in `credential`.
    log_line("login: " + std::string(e.code) + ": " + app_error_log_text(e));
    return 1;
  }
  progress(ch, "done");
  return 0;
}

}  // namespace orvanta::agent
