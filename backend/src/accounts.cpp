/*
 * Signs people in and keeps them signed in, with accounts, sessions and tokens held in the
 * database. accounts_route picks a handler, which reads the JSON body, takes a read lease or a
 * write transaction and answers with JSON; TRY leaves early on failure, and writes count once
 * commit() succeeds. A session owns short-lived access tokens and refresh tokens that are replaced
 * at use, and the tables hold digests of them, not the tokens. Handlers for signed-in users call
 * authenticate first, which maps a bearer token to its session. Password hashing is kept outside
 * database leases, and the limiter in Context is shared by sign-in, registration and password
 * reset.
 */
#include "accounts.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>

#include "base/random.h"
#include "base/text.h"
#include "crypto.h"
#include "outbox.h"

namespace orvanta::backend {

namespace {

constexpr std::uint64_t kSessionIdleMs = 30ull * 24 * 3600 * 1000;  // a session unused for 30 days ends
// In milliseconds, like call.now. The reset mail tells the reader 60 minutes, so the two must
// change together.
constexpr std::uint64_t kResetTokenMs = 60ull * 60 * 1000;
// Counted per folded email, not per client address, within kSignInWindow.
constexpr std::size_t kSignInFailures = 5;
constexpr std::chrono::minutes kSignInWindow{15};
// New accounts from one address: enough for a household or a test run, too few to fill the
// store or keep the hashers busy.
constexpr std::size_t kRegistrationsPerAddress = 10;
constexpr std::chrono::hours kRegistrationWindow{1};
// A cap in bytes, checked before any hashing in sign-in and registration. It doesn't get in the
// way of valid passwords: 128 characters of at most 4 UTF-8 bytes are 512 bytes.
constexpr std::size_t kMaxPasswordBytes = 4096;

// The prefix keeps these counters apart from the "register:" ones in the same limiter. Sign-in and
// password reset must build the same key, or the reset would clear the wrong counter.
std::string signin_key(std::string_view key) { return "signin:" + std::string(key); }

// One answer for an unknown email, an account without a password and a wrong password, so the
// reply doesn't tell them apart.
ApiError bad_credentials() { return ApiError{401, "invalid_credentials", "Email or password is incorrect."}; }

ApiError ended_token() {
  return ApiError{401, "invalid_or_expired_token",
                  "This sign-in has ended or the token was already used. Sign in again."};
}

// The password rule of new passwords: 8 to 128 characters.
std::optional<ApiError> weak_password(std::string_view password) {
  auto n = char_count(password);
  if (n >= 8 && n <= 128) return std::nullopt;
  return ApiError{400, "weak_password", "Use 8 to 128 characters.",
                  Json{{"issues", Json::array({{{"path", "password"}, {"message", "Use 8 to 128 characters."}}})}}};
}

Reply ok_empty() { return json_response(200, Json::object()); }

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Gives a reserved event back when the scope ends, unless kept.
class TicketGuard {
 public:
  // Holds the limiter by reference, so the limiter must outlive the guard.
  TicketGuard(RateLimiter& limits, RateLimiter::Ticket t) : limits(limits), ticket(std::move(t)) {}
  ~TicketGuard() {
    if (!kept) limits.give_back(ticket);
  }
  // A copy would give the same ticket back twice. Deleting the copy constructor also leaves the
  // class without an implicit move.
  TicketGuard(const TicketGuard&) = delete;
  void keep() { kept = true; }

 private:
  RateLimiter& limits;
  RateLimiter::Ticket ticket;
  // Starts false so that an early return, including one made by TRY, hands the ticket back unless
  // keep() ran first.
  bool kept = false;
};

struct Credentials {
  std::string email;
  std::string password;
};

// {email, password} with the e-mail trimmed and checked.
ApiResult<Credentials> read_credentials(const Call& call) {
  // Problems are gathered in f.issues rather than returned one by one, so one reply can name
  // several fields. The optionals are dereferenced just after f.ok(), which relies on text()
  // having recorded an issue for a missing required value.
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto email = f.text("email", true);
  auto password = f.text("password", true);
  f.only({"email", "password"});
  if (email && !email_valid(trimmed(*email))) f.add("email", "Enter a valid email address.");
  if (password && password->empty()) f.add("password", "Enter your password.");
  if (password && password->size() > kMaxPasswordBytes) f.add("password", "Password is too long.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  // The email is trimmed but the password is kept exactly as typed, since spaces can be part of
  // it.
  return Credentials{trimmed(*email), *password};
}

// hash is empty when the password_hash column is NULL, meaning an account that has no password to
// sign in with.
struct PasswordRow {
  UserRecord user;
  std::optional<std::string> hash;
};

// key must already have gone through email_key, because the query compares it with the stored
// folded form. No match is an empty optional, while a store failure is an error.
Result<std::optional<PasswordRow>> user_by_email(Connection& conn, std::string_view key) {
  auto s = conn.prepare("SELECT id, email, name, role, password_hash FROM users WHERE email_key = ?");
  s.bind(1, key);
  if (!TRY(s.step())) return std::nullopt;
  PasswordRow row{{s.text(0), s.text(1), s.text(2), s.text(3)}, std::nullopt};
  if (!s.is_null(4)) row.hash = s.text(4);
  return row;
}

// Reserves an attempt, reads the account, checks the password with no connection held, and opens a
// write transaction just for a correct password.
Reply password_signin(Context& ctx, const Call& call) {
  auto creds = TRY(read_credentials(call));
  std::string key = email_key(creds.email);
  // The attempt counts as a failure from before its hash until it proves right: parallel
  // attempts can't all pass the limit while the first ones are still hashing.
  auto ticket = ctx.limits.reserve(signin_key(key), kSignInFailures, kSignInWindow);
  if (!ticket)
    return std::unexpected(
        rate_limited(ticket.error(), "Too many failed sign-ins for this email. Wait before trying again."));
  TicketGuard attempt(ctx.limits, std::move(*ticket));
  std::optional<PasswordRow> row;
  {
    // The inner block ends the lease before the hash starts, so a slow check doesn't hold a
    // connection.
    auto conn = TRY(ctx.db.lease());
    row = TRY(user_by_email(*conn, key));
  }
  // The hash runs outside any connection lease: it is the slow part.
  bool good = false;
  // An unknown email or an account without a hash still goes through the hasher, so a quick reply
  // doesn't give away that there was nothing to compare.
  if (row && row->hash)
    good = TRY(ctx.hasher.verify(creds.password, *row->hash));
  else
    TRY(ctx.hasher.dummy_verify(creds.password));
  if (!good) {
    // Keeps the ticket for a wrong password alone. After a correct one, or an error in the hasher
    // or the store, the guard gives this ticket back. Earlier failures stay counted: after four
    // wrong tries, a good one leaves the four in place.
    attempt.keep();
    return std::unexpected(bad_credentials());
  }
  auto conn = TRY(ctx.db.write());
  auto tokens =
      TRY(session_start(*conn, row->user.id, client_kind(call.req), user_agent_of(call.req), call.req.peer, call.now));
  // Must come before the reply is built, or the client would hold tokens whose rows were not
  // stored.
  TRY(conn.commit());
  return json_response(200, session_answer(tokens, row->user));
}

// Looks for the email twice. The first look avoids a costly hash for a known address; the unique
// email_key decides in the end, because another request may insert the same address while this one
// is hashing.
Reply register_account(Context& ctx, const Call& call) {
  auto creds = TRY(read_credentials(call));
  if (auto weak = weak_password(creds.password)) return std::unexpected(*weak);
  std::string key = email_key(creds.email);
  auto in_use = [] {
    return refuse(409, "email_in_use", "An account already uses this email. Sign in or recover access.");
  };
  {
    auto conn = TRY(ctx.db.lease());
    if (TRY(user_by_email(*conn, key))) return in_use();
  }
  auto ticket = ctx.limits.reserve("register:" + call.req.peer, kRegistrationsPerAddress, kRegistrationWindow);
  if (!ticket)
    return std::unexpected(
        rate_limited(ticket.error(), "Too many new accounts from this address. Wait before trying again."));
  // Given back when the hash is refused (busy) or the store fails: no account was made.
  TicketGuard attempt(ctx.limits, std::move(*ticket));
  std::string hash = TRY(ctx.hasher.hash(creds.password));
  UserRecord user{random_hex(16), creds.email, "", "user"};
  auto conn = TRY(ctx.db.write());
  // ON CONFLICT turns a lost race into a row count of 0 instead of a store error, which is then
  // answered as email_in_use.
  int added = TRY(conn->prepare("INSERT INTO users(id, email, email_key, name, role, password_hash, created_at) "
                                "VALUES(?, ?, ?, '', 'user', ?, ?) ON CONFLICT(email_key) DO NOTHING")
                      .bind(1, user.id)
                      .bind(2, user.email)
                      .bind(3, key)
                      .bind(4, hash)
                      .bind(5, call.now)
                      .run());
  attempt.keep();
  if (added == 0) return in_use();
  TRY(conn.commit());
  // Carries no tokens: the client signs in with a separate request.
  return json_response(201, Json{{"user", user_json(user)}});
}

Reply forgot_password(Context& ctx, const Call& call) {
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto email = f.text("email", true);
  f.only({"email"});
  if (email && !email_valid(trimmed(*email))) f.add("email", "Enter a valid email address.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  // The same steps whether or not an account matches (one read, one write transaction, one
  // message handed to the outbox), and the same answer: neither tells who has an account.
  std::string key = email_key(trimmed(*email));
  std::optional<PasswordRow> row;
  {
    auto conn = TRY(ctx.db.lease());
    row = TRY(user_by_email(*conn, key));
  }
  // The plain token goes into the mail and the database gets its digest, so the link can't be
  // rebuilt from the table.
  std::string token = new_token();
  std::string digest = TRY(token_digest(token));
  {
    auto w = TRY(ctx.db.write());
    // Selecting from users makes this insert nothing when no account matches, with no branch in
    // the code.
    TRY(w->prepare("INSERT INTO reset_tokens(digest, user_id, created_at, expires_at) "
                   "SELECT ?, id, ?, ? FROM users WHERE email_key = ?")
            .bind_blob(1, digest)
            .bind(2, call.now)
            .bind(3, call.now + kResetTokenMs)
            .bind(4, key)
            .run());
    TRY(w.commit());
  }
  std::string link = "orvanta://auth/reset-password?token=" + token;
  // Without an account the recipient is empty, yet the message is still built and handed over like
  // a real one.
  Mail mail{row ? row->user.email : std::string(), "Reset your orvanta password",
            "Someone asked to reset the password of your orvanta account.\r\n\r\n"
            "Open this link on the computer where orvanta is installed to choose a new password:\r\n\r\n" +
                link +
                "\r\n\r\nThe link works once and expires in 60 minutes. If you didn't ask for it, ignore this "
                "message; your password stays as it is.\r\n",
            call.now};
  // Sent after the commit, so that a link isn't mailed before its token can be found.
  TRY(ctx.outbox.send(std::move(mail)));
  return ok_empty();
}

// The token is looked up before the password is judged, and it is taken after the hash. A weak
// password therefore doesn't use up the link, and the user can try again with it.
Reply reset_password(Context& ctx, const Call& call) {
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto token = f.text("token", true);
  auto password = f.text("newPassword", true);
  f.only({"token", "newPassword"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto invalid = [] {
    return refuse(400, "invalid_or_expired_token",
                  "This link is invalid, expired, or already used. Request a new link.");
  };
  std::string digest = TRY(token_digest(*token));
  std::string user_id;
  {
    // A first look that fetches the user and spares the hasher work on dead links. It reserves
    // nothing; the UPDATE below repeats the same conditions and decides.
    auto conn = TRY(ctx.db.lease());
    auto s = conn->prepare("SELECT user_id FROM reset_tokens WHERE digest = ? AND used_at IS NULL AND expires_at > ?");
    s.bind_blob(1, digest).bind(2, call.now);
    if (!TRY(s.step())) return invalid();
    user_id = s.text(0);
  }
  if (auto weak = weak_password(*password)) {
    // weak_password names the field "password", but this body calls it "newPassword", so the path
    // is changed to fit the form.
    weak->details["issues"][0]["path"] = "newPassword";
    return std::unexpected(*weak);
  }
  std::string hash = TRY(ctx.hasher.hash(*password));
  auto conn = TRY(ctx.db.write());
  // Taking the token and changing the password are one step: a second use finds it taken.
  if (TRY(conn->prepare("UPDATE reset_tokens SET used_at = ? WHERE digest = ? AND used_at IS NULL AND expires_at > ?")
              .bind(1, call.now)
              .bind_blob(2, digest)
              .bind(3, call.now)
              .run()) != 1)
    return invalid();
  TRY(conn->prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, user_id).run());
  // Closes the account's other open reset links too, so an older mail can't change the password
  // again.
  TRY(conn->prepare("UPDATE reset_tokens SET used_at = ? WHERE user_id = ? AND used_at IS NULL")
          .bind(1, call.now)
          .bind(2, user_id)
          .run());
  // A new password ends every session of the account.
  TRY(conn->prepare("UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL")
          .bind(1, call.now)
          .bind(2, user_id)
          .run());
  // Read for the limiter key, since the request brings a token and no email.
  std::string email;
  {
    auto s = conn->prepare("SELECT email FROM users WHERE id = ?");
    s.bind(1, user_id);
    if (TRY(s.step())) email = s.text(0);
  }
  TRY(conn.commit());
  // Runs after the commit, so the failures counted against the old password are dropped once the
  // new one is in place.
  ctx.limits.clear(signin_key(email_key(email)));
  return ok_empty();
}

// Trades a one-time code and its PKCE verifier for a session. The code is marked used first and
// judged afterwards, all on one write transaction.
Reply exchange_code(Context& ctx, const Call& call) {
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto code = f.text("code", true);
  auto verifier = f.text("code_verifier", true);
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  std::string digest = TRY(token_digest(*code));
  // A code is spent by the first attempt, right or wrong.
  if (TRY(conn->prepare("UPDATE auth_codes SET used_at = ? WHERE digest = ? AND used_at IS NULL")
              .bind(1, call.now)
              .bind_blob(2, digest)
              .run()) != 1)
    return refuse(400, "invalid_grant", "This sign-in code is invalid, expired, or already used.");
  std::string user_id, challenge;
  std::uint64_t expires = 0;
  {
    auto s = conn->prepare("SELECT user_id, code_challenge, expires_at FROM auth_codes WHERE digest = ?");
    s.bind_blob(1, digest);
    if (!TRY(s.step())) return refuse(400, "invalid_grant", "This sign-in code is invalid, expired, or already used.");
    user_id = s.text(0);
    challenge = s.text(1);
    expires = static_cast<std::uint64_t>(s.integer(2));
  }
  // The end is exclusive: a code with expires_at equal to now is already refused.
  if (expires <= call.now) {
    TRY(conn.commit());
    return refuse(400, "invalid_grant", "This sign-in code is invalid, expired, or already used.");
  }
  // PKCE with S256: the stored challenge must be the SHA-256 of the verifier in base64url form,
  // which ties the code to the client that began the sign-in.
  if (!TRY(pkce_s256_matches(*verifier, challenge))) {
    // Commits although the request is refused. Leaving without it would undo the UPDATE above and
    // make the code usable for another guess.
    TRY(conn.commit());
    return refuse(400, "invalid_grant", "The code verifier does not match this sign-in.");
  }
  auto user = TRY(user_by_id(*conn, user_id));
  if (!user) return refuse(400, "invalid_grant", "This sign-in code is invalid, expired, or already used.");
  auto tokens =
      TRY(session_start(*conn, user_id, client_kind(call.req), user_agent_of(call.req), call.req.peer, call.now));
  TRY(conn.commit());
  return json_response(200, session_answer(tokens, *user));
}

// Ends the whole session and not just the token sent: authenticate and refresh both refuse a
// session that has revoked_at set.
Reply logout(Context& ctx, const Call& call) {
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto token = f.text("refreshToken", true);
  f.only({"refreshToken"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  std::string digest = TRY(token_digest(*token));
  auto conn = TRY(ctx.db.write());
  auto s = conn->prepare(
      "SELECT r.session_id, r.used_at IS NOT NULL, s.revoked_at IS NOT NULL OR s.expires_at <= ? "
      "FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id WHERE r.digest = ?");
  s.bind(1, call.now).bind_blob(2, digest);
  // Unknown tokens and ended sessions: nothing is signed in with this token any more.
  if (!TRY(s.step())) return ok_empty();
  std::string session_id = s.text(0);
  bool used = s.integer(1) != 0, ended = s.integer(2) != 0;
  // Tested before used, so a replaced token of an ended session gets the plain 200. Signing out
  // twice is thus no error.
  if (ended) return ok_empty();
  // A replaced token no longer speaks for its session, which goes on with the newer one.
  if (used) return std::unexpected(ended_token());
  TRY(conn->prepare("UPDATE sessions SET revoked_at = ? WHERE id = ?").bind(1, call.now).bind(2, session_id).run());
  TRY(conn.commit());
  return ok_empty();
}

// Swaps a refresh token for a new pair. The lookup, the marking of the old token and the insert of
// the new ones share one write transaction, so a failure halfway leaves the old token valid.
Reply refresh(Context& ctx, const Call& call) {
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto token = f.text("refreshToken", true);
  f.only({"refreshToken"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  std::string digest = TRY(token_digest(*token));
  auto conn = TRY(ctx.db.write());
  std::string session_id, user_id;
  {
    auto s = conn->prepare(
        "SELECT r.session_id, s.user_id FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id "
        "WHERE r.digest = ? AND r.used_at IS NULL AND s.revoked_at IS NULL AND s.expires_at > ?");
    s.bind_blob(1, digest).bind(2, call.now);
    if (!TRY(s.step())) return std::unexpected(ended_token());
    session_id = s.text(0);
    user_id = s.text(1);
  }
  TRY(conn->prepare("UPDATE refresh_tokens SET used_at = ? WHERE digest = ?")
          .bind(1, call.now)
          .bind_blob(2, digest)
          .run());
  auto t = TRY(session_tokens(*conn, session_id, call.now));
  // Moves the 30-day limit forward from now. A session started on day 0 would end on day 30; a
  // refresh on day 20 moves that to day 50.
  TRY(conn->prepare("UPDATE sessions SET last_active_at = ?, expires_at = ? WHERE id = ?")
          .bind(1, call.now)
          .bind(2, call.now + kSessionIdleMs)
          .bind(3, session_id)
          .run());
  auto user = TRY(user_by_id(*conn, user_id));
  TRY(conn.commit());
  if (!user) return std::unexpected(ended_token());
  return json_response(200, session_answer(t, *user));
}

Reply me(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto s = conn->prepare("SELECT id, email, name, role, created_at FROM users WHERE id = ?");
  s.bind(1, who.user_id);
  // authenticate read the account on its own lease, so the row can be gone by the time of this
  // second read.
  if (!TRY(s.step())) return refuse(404, "account_not_found", "That account record is no longer available.");
  return json_response(200, Json{{"id", s.text(0)},
                                 {"email", s.text(1)},
                                 {"name", s.text(2)},
                                 {"role", s.text(3)},
                                 {"createdAt", iso_time(static_cast<std::uint64_t>(s.integer(4)))}});
}

Reply sessions_list(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  // Uses id to break ties, so sessions with the same activity time keep a steady order between
  // calls.
  auto s = conn->prepare(
      "SELECT id, client, user_agent, ip, started_at, last_active_at FROM sessions "
      "WHERE user_id = ? AND revoked_at IS NULL AND expires_at > ? ORDER BY last_active_at DESC, id");
  s.bind(1, who.user_id).bind(2, call.now);
  Json list = Json::array();
  while (TRY(s.step())) {
    // lastActiveAt can lag by up to a minute, because authenticate skips more frequent writes.
    // "current" marks the session that made this request.
    list.push_back({{"id", s.text(0)},
                    {"client", s.text(1)},
                    {"userAgent", s.text(2)},
                    {"ip", s.text(3)},
                    {"startedAt", iso_time(static_cast<std::uint64_t>(s.integer(4)))},
                    {"lastActiveAt", iso_time(static_cast<std::uint64_t>(s.integer(5)))},
                    {"current", s.text(0) == who.session_id}});
  }
  return json_response(200, Json{{"sessions", list}});
}

Reply session_end(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.write());
  // The user_id condition limits this to the caller's own sessions. Another user's id, an unknown
  // id and a session already ended all change 0 rows and get the same 404. A caller may end the
  // session it is using.
  if (TRY(conn->prepare("UPDATE sessions SET revoked_at = ? WHERE id = ? AND user_id = ? AND revoked_at IS NULL "
                        "AND expires_at > ?")
              .bind(1, call.now)
              .bind(2, id)
              .bind(3, who.user_id)
              .bind(4, call.now)
              .run()) != 1)
    return refuse(404, "session_not_found", "That device is no longer signed in.");
  TRY(conn.commit());
  return ok_empty();
}

}  // namespace

ApiResult<Principal> authenticate(Context& ctx, const Call& call) {
  auto refused = [] {
    return std::unexpected(
        ApiError{401, "invalid_token", "Your session ended. Sign in again to continue.", Json::object(), 0});
  };
  auto header = call.req.header("Authorization");
  // "Bearer " takes 7 characters, so 8 is the shortest header that has a token character, and the
  // substr calls below stay in range.
  if (!header || header->size() < 8) return refused();
  std::string scheme = header->substr(0, 7);
  // The scheme is matched without regard to case. The cast to unsigned char is needed because
  // std::tolower is undefined for negative values.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return refused();
  std::string token = trimmed(header->substr(7));
  if (token.empty()) return refused();
  std::string digest = TRY(token_digest(token));
  auto conn = TRY(ctx.db.lease());
  Principal p;
  std::uint64_t last = 0;
  {
    // The session's expires_at needn't be tested here: session_start and refresh set it 30 days
    // ahead as they issue tokens that last an hour, so the access token ends first.
    auto s = conn->prepare(
        "SELECT s.id, s.user_id, u.email, s.last_active_at FROM access_tokens a "
        "JOIN sessions s ON s.id = a.session_id JOIN users u ON u.id = s.user_id "
        "WHERE a.digest = ? AND a.expires_at > ? AND s.revoked_at IS NULL");
    s.bind_blob(1, digest).bind(2, call.now);
    if (!TRY(s.step())) return refused();
    p = Principal{s.text(1), s.text(0), s.text(2)};
    last = static_cast<std::uint64_t>(s.integer(3));
  }
  // Activity is written at most once a minute per session, so reads stay reads.
  if (call.now > last + 60'000) {
    auto w = TRY(ctx.db.write());
    TRY(w->prepare("UPDATE sessions SET last_active_at = ? WHERE id = ?")
            .bind(1, call.now)
            .bind(2, p.session_id)
            .run());
    TRY(w.commit());
  }
  return p;
}

Json user_json(const UserRecord& u) {
  return Json{{"id", u.id}, {"email", u.email}, {"name", u.name}, {"role", u.role}};
}

Result<std::optional<UserRecord>> user_by_id(Connection& conn, const std::string& id) {
  auto s = conn.prepare("SELECT id, email, name, role FROM users WHERE id = ?");
  s.bind(1, id);
  if (!TRY(s.step())) return std::nullopt;
  return UserRecord{s.text(0), s.text(1), s.text(2), s.text(3)};
}

// Writes the session row first, then its tokens. The caller must hold a transaction and commit it:
// if the tokens fail, that is what takes the session row back out.
Result<IssuedTokens> session_start(Connection& conn, const std::string& user_id, std::string_view client,
                                   std::string_view user_agent, std::string_view ip, std::uint64_t now) {
  std::string id = random_hex(16);
  TRY(conn.prepare("INSERT INTO sessions(id, user_id, client, user_agent, ip, started_at, last_active_at, expires_at) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(1, id)
          .bind(2, user_id)
          .bind(3, client)
          .bind(4, user_agent)
          .bind(5, ip)
          .bind(6, now)
          .bind(7, now)
          .bind(8, now + kSessionIdleMs)
          .run());
  return session_tokens(conn, id, now);
}

// The returned plain tokens are the sole copy, as the tables receive digests. A caller that drops
// them can't read them again.
Result<IssuedTokens> session_tokens(Connection& conn, const std::string& session_id, std::uint64_t now) {
  IssuedTokens t{session_id, new_token(), new_token()};
  std::string access_digest = TRY(token_digest(t.access_token));
  std::string refresh_digest = TRY(token_digest(t.refresh_token));
  TRY(conn.prepare("INSERT INTO access_tokens(digest, session_id, expires_at) VALUES(?, ?, ?)")
          .bind_blob(1, access_digest)
          .bind(2, t.session_id)
          .bind(3, now + kAccessTokenSeconds * 1000)
          .run());
  // A refresh token has no expiry of its own. It lasts until it is used or its session ends, which
  // refresh checks through the join.
  TRY(conn.prepare("INSERT INTO refresh_tokens(digest, session_id, created_at) VALUES(?, ?, ?)")
          .bind_blob(1, refresh_digest)
          .bind(2, t.session_id)
          .bind(3, now)
          .run());
  return t;
}

// expiresIn is in seconds, unlike the millisecond times in the tables. The session id is left out
// of the answer.
Json session_answer(const IssuedTokens& t, const UserRecord& u) {
  return Json{{"accessToken", t.access_token},
              {"refreshToken", t.refresh_token},
              {"tokenType", "Bearer"},
              {"expiresIn", kAccessTokenSeconds},
              {"user", user_json(u)}};
}

std::string client_kind(const net::Request& req) {
  if (auto origin = req.header("Origin"); origin && *origin == "orvanta-app://app") return "desktop";
  // rfind with position 0 is a prefix test: "orvanta-cli/1.0" gives "cli", while the same text
  // later in the header gives "web". The Origin check comes first and wins when both match.
  if (auto ua = req.header("User-Agent"); ua && ua->rfind("orvanta-cli/", 0) == 0) return "cli";
  return "web";
}

std::string user_agent_of(const net::Request& req) {
  auto ua = req.header("User-Agent").value_or("");
  if (ua.size() > 512) ua.resize(512);
  // Text that isn't valid UTF-8 becomes an empty string instead of an error, so an odd header
  // doesn't stop a sign-in.
  if (!utf8_valid(ua)) return "";
  return sanitize_text(ua, false);
}

bool email_valid(std::string_view email) {
  if (email.empty() || char_count(email) > 320 || !utf8_valid(email)) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(email.data());
  // The cast can't overflow: at most 320 characters got this far, which is 1280 bytes of UTF-8.
  auto len = static_cast<int32_t>(email.size());
  int32_t i = 0;
  std::size_t at = std::string_view::npos;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // Refuses malformed sequences, for which U8_NEXT gives a negative value, as well as control
    // characters, CR and LF among them, and Unicode white space.
    if (c < 0 || c < 0x20 || c == 0x7f || u_isUWhiteSpace(c)) return false;
    if (c == '@') {
      if (at != std::string_view::npos) return false;
      // Takes start, not i, because U8_NEXT has already moved i past the character. A second @ is
      // refused just above.
      at = static_cast<std::size_t>(start);
    }
  }
  if (at == std::string_view::npos || at == 0) return false;
  // The loop skips the first and last byte: "b.c" passes at d = 1, while ".com" and "com." fail.
  // Writing d + 1 < size() also keeps an empty domain from wrapping below zero.
  std::string_view domain = email.substr(at + 1);
  // A dot with something before and after it.
  for (std::size_t d = 1; d + 1 < domain.size(); ++d)
    if (domain[d] == '.') return true;
  return false;
}

// The result is stored in users.email_key, so a change to the folding would leave existing
// accounts unfindable until their keys are rebuilt.
std::string email_key(std::string_view email) { return fold_case(email); }

Status accounts_purge(Connection& conn, std::uint64_t now) {
  TRY(conn.prepare("DELETE FROM access_tokens WHERE expires_at <= ?").bind(1, now).run());
  // Used refresh tokens stay for 24 hours, and logout can tell them from unknown ones during that
  // time. Taking min(now, ...) keeps the unsigned subtraction from wrapping: now = 1000 gives 0,
  // not a huge number.
  TRY(conn.prepare("DELETE FROM refresh_tokens WHERE used_at IS NOT NULL AND used_at <= ?")
          .bind(1, now - std::min<std::uint64_t>(now, 24ull * 3600 * 1000))
          .run());
  TRY(conn.prepare("DELETE FROM reset_tokens WHERE expires_at <= ?").bind(1, now).run());
  TRY(conn.prepare("DELETE FROM auth_codes WHERE expires_at <= ?").bind(1, now).run());
  // Ended sessions stay a while (their tokens answer "ended"), then go with their tokens.
  TRY(conn.prepare("DELETE FROM sessions WHERE (revoked_at IS NOT NULL AND revoked_at <= ?) OR expires_at <= ?")
          .bind(1, now - std::min<std::uint64_t>(now, kSessionIdleMs))
          .bind(2, now - std::min<std::uint64_t>(now, kSessionIdleMs))
          .run());
  return {};
}

// An empty result means the path isn't one of these, which leaves the caller free to try other
// routes. A known path with the wrong method is answered here.
Routed accounts_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (seg.size() == 3 && seg[0] == "auth" && seg[1] == "native") {
    const std::string& name = seg[2];
    using Fn = Reply (*)(Context&, const Call&);
    static const std::pair<const char*, Fn> posts[] = {{"password", password_signin},
                                                       {"register", register_account},
                                                       {"forgot-password", forgot_password},
                                                       {"reset-password", reset_password},
                                                       {"token", exchange_code},
                                                       {"logout", logout},
                                                       {"refresh", refresh}};
    // The name is compared before the method, so GET on "password" is told to use POST, while an
    // unknown name gives an empty result whatever its method.
    for (const auto& [n, fn] : posts) {
      if (name != n) continue;
      if (call.method() != "POST") return method_not_allowed("POST");
      return fn(ctx, call);
    }
    return std::nullopt;
  }
  if (call.is({"auth", "me"})) {
    if (call.method() != "GET") return method_not_allowed("GET");
    return me(ctx, call);
  }
  if (call.is({"auth", "sessions"})) {
    if (call.method() != "GET") return method_not_allowed("GET");
    return sessions_list(ctx, call);
  }
  if (seg.size() == 3 && seg[0] == "auth" && seg[1] == "sessions") {
    if (call.method() != "DELETE") return method_not_allowed("DELETE");
    return session_end(ctx, call, seg[2]);
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
