/*
 * Signs a terminal client in with the help of an account that is already signed in elsewhere.
 * open_request stores a pending request and returns two codes: a signed-in user looks up and
 * decides on the user code, and the client sends the device code to poll. A request goes from
 * pending to approved or denied, and an approved one becomes consumed when poll starts its
 * session. agent_session skips the codes for a caller who is already signed in, and
 * cli_signin_purge clears out old requests.
 */
#include "cli_signin.h"

#include <chrono>

#include "accounts.h"
#include "base/random.h"
#include "base/text.h"
#include "crypto.h"

namespace orvanta::backend {

namespace {

constexpr std::uint64_t kRequestMs = 10ull * 60 * 1000;  // codes last 10 minutes
constexpr int kPollSeconds = 5;
constexpr std::size_t kLookupsPerMinute = 10;
constexpr std::size_t kAgentSignInsPerHour = 60;

std::string new_user_code() {
  std::string code;
  // A byte has 256 values, which is 12 × 20 + 16: without the rejection the first 16 letters would
  // have 13 chances each and the last four 12.
  while (code.size() < 8) {
    std::uint8_t b = 0;
    random_fill(&b, 1);
    // 240 is a multiple of 20: rejecting the rest keeps every letter equally likely.
    if (b < 240) code.push_back(kCodeLetters[b % kCodeLetters.size()]);
  }
  return code;
}

// The code as typed ("bcdf-ghjk" too), or nothing when it can't be a code.
std::optional<std::string> normalize_code(std::string_view text) {
  std::string code;
  for (char c : text) {
    // Dashes are dropped wherever they stand and lower case is raised, so "bcdf-ghjk" becomes
    // BCDFGHJK. A character outside the code letters makes the whole text no code.
    if (c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kCodeLetters.find(c) == std::string_view::npos) return std::nullopt;
    code.push_back(c);
  }
  if (code.size() != 8) return std::nullopt;
  return code;
}

// These texts come from a client that hasn't signed in and are shown to the person deciding. The
// cut comes last, so the limit applies to what is stored.
std::string clean(const std::string& text, std::size_t max_points) {
  return cut_chars(sanitize_text(trim_white_space(text), false), max_points);
}

struct RequestRow {
  std::string id, user_code, client_name, client_version, user_agent, hostname, ip, status, user_id;
  std::uint64_t requested_at = 0, expires_at = 0;
};

// read_row takes the columns by position, so this order, its indexes and the fields of RequestRow
// must change together: 0 to 8 are text, 9 and 10 are times. COALESCE covers requests still
// undecided, which are stored without a user.
constexpr const char* kRequestColumns =
    "id, user_code, client_name, client_version, user_agent, hostname, ip, status, COALESCE(user_id, ''), "
    "requested_at, expires_at";

RequestRow read_row(const Stmt& s) {
  return RequestRow{s.text(0),
                    s.text(1),
                    s.text(2),
                    s.text(3),
                    s.text(4),
                    s.text(5),
                    s.text(6),
                    s.text(7),
                    s.text(8),
                    static_cast<std::uint64_t>(s.integer(9)),
                    static_cast<std::uint64_t>(s.integer(10))};
}

// A code is unique only among requests still waiting, so older rows may share it; the newest is
// the one meant.
Result<std::optional<RequestRow>> request_by_code(Connection& conn, const std::string& code) {
  static const std::string sql = std::string("SELECT ") + kRequestColumns +
                                 " FROM cli_requests WHERE user_code = ? ORDER BY requested_at DESC LIMIT 1";
  auto s = conn.prepare(sql.c_str());
  s.bind(1, code);
  if (!TRY(s.step())) return std::nullopt;
  return read_row(s);
}

Result<std::optional<RequestRow>> request_by_device(Connection& conn, std::string_view digest) {
  static const std::string sql =
      std::string("SELECT ") + kRequestColumns + " FROM cli_requests WHERE device_digest = ?";
  auto s = conn.prepare(sql.c_str());
  s.bind_blob(1, digest);
  if (!TRY(s.step())) return std::nullopt;
  return read_row(s);
}

ApiError not_found() {
  return ApiError{404, "cli_request_not_found", "No waiting sign-in has that code. Check the terminal.", Json::object(),
                  0};
}
ApiError expired() {
  return ApiError{410, "cli_request_expired", "This code expired. Start the sign-in again to get a new one.",
                  Json::object(), 0};
}
ApiError decided(const std::string& status) {
  return ApiError{409, "cli_request_decided", "This code was already used. Each code works once.",
                  Json{{"status", status}}, 0};
}

// A request that may still be approved or denied, or why not.
std::optional<ApiError> not_pending(const RequestRow& r, std::uint64_t now) {
  // Status comes first, so a request decided in time is still reported as decided after its
  // expiry. The limit itself counts as expired, which matches the `expires_at > ?` test for
  // waiting codes in open_request.
  if (r.status != "pending") return decided(r.status);
  if (r.expires_at <= now) return expired();
  return std::nullopt;
}

// Status is passed in, as decide loads the row before its update and would otherwise answer with
// `pending`. Empty requester fields are left out.
Json request_json(const RequestRow& r, const std::string& account_email, const std::string& status) {
  Json requester = Json::object();
  auto put = [&](const char* key, const std::string& v) {
    if (!v.empty()) requester[key] = v;
  };
  put("clientName", r.client_name);
  put("clientVersion", r.client_version);
  put("userAgent", r.user_agent);
  put("hostname", r.hostname);
  put("ip", r.ip);
  return Json{{"userCode", r.user_code},
              {"status", status},
              {"requester", requester},
              {"requestedAt", iso_time(r.requested_at)},
              {"expiresAt", iso_time(r.expires_at)},
              {"account", {{"email", account_email}}}};
}

Reply open_request(Context& ctx, const Call& call) {
  auto body = TRY(read_json_object(call.req, true));
  FieldReader f(body);
  auto name = f.text("clientName", false);
  auto version = f.text("clientVersion", false);
  auto host = f.text("hostname", false);
  f.only({"clientName", "clientVersion", "hostname"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  // The device code itself goes out in the answer; the table gets its digest, and poll digests the
  // code it receives to find the row.
  std::string device_code = new_token();
  auto conn = TRY(ctx.db.write());
  std::string code;
  // A fresh code differs from every code still waiting.
  for (;;) {
    code = new_user_code();
    // Expired and decided requests don't block a code. The test and the insert share one write
    // connection, and the loop ends at the first free code.
    auto s = conn->prepare("SELECT 1 FROM cli_requests WHERE user_code = ? AND status = 'pending' AND expires_at > ?");
    s.bind(1, code).bind(2, call.now);
    if (!TRY(s.step())) break;
  }
  std::string device_digest = TRY(token_digest(device_code));
  TRY(conn->prepare("INSERT INTO cli_requests(id, user_code, device_digest, client_name, client_version, user_agent, "
                    "hostname, "
                    "ip, requested_at, expires_at, status) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending')")
          .bind(1, random_hex(16))
          .bind(2, code)
          .bind_blob(3, device_digest)
          .bind(4, clean(name.value_or(""), 100))
          .bind(5, clean(version.value_or(""), 50))
          .bind(6, user_agent_of(call.req))
          .bind(7, clean(host.value_or(""), 255))
          .bind(8, call.req.peer)
          .bind(9, call.now)
          .bind(10, call.now + kRequestMs)
          .run());
  TRY(conn.commit());
  return json_response(201, Json{{"userCode", code},
                                 {"deviceCode", device_code},
                                 {"expiresIn", kRequestMs / 1000},
                                 {"interval", kPollSeconds},
                                 {"requestedAt", iso_time(call.now)},
                                 {"expiresAt", iso_time(call.now + kRequestMs)}});
}

Reply poll(Context& ctx, const Call& call) {
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto device_code = f.text("deviceCode", true);
  f.only({"deviceCode"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  std::string digest = TRY(token_digest(*device_code));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(request_by_device(*conn, digest));
  if (!row) return std::unexpected(not_found());
  // Expiry is tested for waiting requests only; an approved one can still be collected until the
  // purge removes it.
  if (row->status == "pending") {
    if (row->expires_at <= call.now) return std::unexpected(expired());
    return json_response(200, Json{{"status", "pending"}, {"interval", kPollSeconds}});
  }
  // A denial is a normal answer with 200, so the client learns it from `status`. Past this point
  // anything but approved, such as consumed, is a conflict.
  if (row->status == "denied") return json_response(200, Json{{"status", "denied"}});
  if (row->status != "approved") return std::unexpected(decided(row->status));
  // The session is handed over once: the request is spent in the same step.
  if (TRY(conn->prepare("UPDATE cli_requests SET status = 'consumed' WHERE id = ? AND status = 'approved'")
              .bind(1, row->id)
              .run()) != 1)
    return std::unexpected(decided("consumed"));
  // From here until the commit a failure returns early, with neither the spent status nor the
  // session committed.
  auto user = TRY(user_by_id(*conn, row->user_id));
  if (!user) return std::unexpected(not_found());
  // The session is started with the user agent and address saved when the request was opened, not
  // those of this poll.
  auto tokens = TRY(session_start(*conn, user->id, "cli", row->user_agent, row->ip, call.now));
  TRY(conn->prepare("UPDATE cli_requests SET session_id = ? WHERE id = ?")
          .bind(1, tokens.session_id)
          .bind(2, row->id)
          .run());
  TRY(conn.commit());
  Json answer = session_answer(tokens, *user);
  answer["status"] = "approved";
  answer["session"] = {{"id", tokens.session_id}};
  return json_response(200, answer);
}

Reply look_up(Context& ctx, const Call& call, const std::string& raw_code) {
  auto who = TRY(authenticate(ctx, call));
  // Taken before the code is checked, so malformed codes count as tries too. The limit is 10 a
  // minute, kept per user, and a wait above 0 means this try is refused.
  if (auto wait = ctx.limits.take("cli-lookup:" + who.user_id, kLookupsPerMinute, std::chrono::minutes(1)); wait > 0)
    return std::unexpected(rate_limited(wait, "Too many codes tried. Wait a minute, then try again."));
  auto code = normalize_code(raw_code);
  if (!code) return std::unexpected(not_found());
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(request_by_code(*conn, *code));
  if (!row) return std::unexpected(not_found());
  if (auto why = not_pending(*row, call.now)) return std::unexpected(*why);
  return json_response(200, request_json(*row, who.email, "pending"));
}

Reply decide(Context& ctx, const Call& call, const std::string& raw_code, bool approve) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req, true));
  // Accepts an empty body or `{}`. With no known names, `only` adds an issue for each key, so the
  // refusal lists them all.
  if (!body.empty()) {
    FieldReader f(body);
    f.only({});
    return std::unexpected(invalid_request(std::move(f.issues)));
  }
  auto code = normalize_code(raw_code);
  if (!code) return std::unexpected(not_found());
  auto conn = TRY(ctx.db.write());
  auto row = TRY(request_by_code(*conn, *code));
  if (!row) return std::unexpected(not_found());
  // look_up makes the same check, but the request may have been decided or have expired in
  // between.
  if (auto why = not_pending(*row, call.now)) return std::unexpected(*why);
  const char* status = approve ? "approved" : "denied";
  // The user stored here is the account poll starts the session for, so approving gives the client
  // a session of the approver.
  TRY(conn->prepare(
              "UPDATE cli_requests SET status = ?, user_id = ?, decided_at = ? WHERE id = ? AND status = 'pending'")
          .bind(1, status)
          .bind(2, who.user_id)
          .bind(3, call.now)
          .bind(4, row->id)
          .run());
  TRY(conn.commit());
  return json_response(200, request_json(*row, who.email, status));
}

Reply agent_session(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req, true));
  if (!body.empty()) {
    FieldReader f(body);
    f.only({});
    return std::unexpected(invalid_request(std::move(f.issues)));
  }
  // Taken after the body check, so a refused body doesn't use up one of the 60 an hour.
  if (auto wait = ctx.limits.take("cli-sessions:" + who.user_id, kAgentSignInsPerHour, std::chrono::hours(1)); wait > 0)
    return std::unexpected(rate_limited(wait, "Too many agent sign-ins this hour. Try again later."));
  auto conn = TRY(ctx.db.write());
  // The answer needs the user's record, which may be gone since authentication; that case is
  // answered 401, as an ended session.
  auto user = TRY(user_by_id(*conn, who.user_id));
  if (!user) return refuse(401, "invalid_token", "Your session ended. Sign in again to continue.");
  // Unlike in poll, the client is the caller itself, so the session gets this request's user agent
  // and address.
  auto tokens = TRY(session_start(*conn, user->id, "cli", user_agent_of(call.req), call.req.peer, call.now));
  TRY(conn.commit());
  Json answer = session_answer(tokens, *user);
  answer["session"] = {{"id", tokens.session_id}};
  return json_response(201, answer);
}

}  // namespace

Status cli_signin_purge(Connection& conn, std::uint64_t now) {
  // Requests stay for a day (86,400,000 ms) past their expiry, so a late poll can still learn that
  // its code expired. The smaller of the two is subtracted because the times are unsigned: with
  // now = 1,000 the cutoff is 0 and doesn't wrap round.
  TRY(conn.prepare("DELETE FROM cli_requests WHERE expires_at <= ?")
          .bind(1, now - std::min<std::uint64_t>(now, 86'400'000))
          .run());
  return {};
}

Routed cli_signin_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (seg.size() < 3 || seg[0] != "auth" || seg[1] != "cli") return std::nullopt;
  // Fixed paths come first; after them the fourth segment is a typed code, passed on as it came
  // because the handlers normalize it. An ending other than approve or deny is left unmatched.
  if (call.is({"auth", "cli", "requests"})) {
    if (call.method() != "POST") return method_not_allowed("POST");
    return open_request(ctx, call);
  }
  if (call.is({"auth", "cli", "token"})) {
    if (call.method() != "POST") return method_not_allowed("POST");
    return poll(ctx, call);
  }
  if (call.is({"auth", "cli", "sessions"})) {
    if (call.method() != "POST") return method_not_allowed("POST");
    return agent_session(ctx, call);
  }
  if (seg.size() == 4 && seg[2] == "requests") {
    if (call.method() != "GET") return method_not_allowed("GET");
    return look_up(ctx, call, seg[3]);
  }
  if (seg.size() == 5 && seg[2] == "requests" && (seg[4] == "approve" || seg[4] == "deny")) {
    if (call.method() != "POST") return method_not_allowed("POST");
    return decide(ctx, call, seg[3], seg[4] == "approve");
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
