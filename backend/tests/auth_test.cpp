// Accounts over real HTTP: sign-up, sign-in, refresh rotation, logout, password reset, the
// Google stand-in with PKCE, signed-in devices, and the limit on failed sign-ins.
#include <gmock/gmock.h>

#include <fstream>
#include <regex>

#include "harness.h"

namespace orvanta::backend::test {
namespace {

using ::testing::HasSubstr;

// Finds the reset link in a mail and returns its token, or an empty string when there is no link.
// The token ends at the first character outside letters, digits, "_" and "-".
std::string reset_token_from(const std::string& mail) {
  std::smatch m;
  std::regex link("orvanta://auth/reset-password\\?token=([A-Za-z0-9_-]+)");
  if (!std::regex_search(mail, m, link)) return "";
  return m[1];
}

TEST(BackendAuth, RegisterAndPasswordSignInAnswerTheirCodes) {
  Backend b;
  // Registered with spaces around it and mixed case on purpose: the duplicate case, the sign-in
  // and the stored address below all depend on this exact form.
  ASSERT_EQ(
      b.call("POST", "/auth/native/register", Json{{"email", " Ann@Example.com "}, {"password", "password1"}}).status,
      201);
  struct Case {
    const char* what;
    const char* endpoint;
    Json body;
    long status;
    const char* error;
  };
  // In UTF-8 these four characters take 16 bytes. Only a count of whole characters finds the
  // password too short; bytes or UTF-16 units would both reach eight.
  const std::string astral4 = "\U0001F600\U0001F600\U0001F600\U0001F600";  // 4 characters, 8 UTF-16 units
  // The lengths sit just past the limits: 7 and 129 characters for passwords, and 309 + 12 = 321
  // for the address. A wrong password and an unknown account must give the same status and code,
  // so that sign-in doesn't tell which addresses have accounts.
  const Case cases[] = {
      {"e-mail in use, other case",
       "register",
       {{"email", "ann@EXAMPLE.com"}, {"password", "password2"}},
       409,
       "email_in_use"},
      {"seven characters", "register", {{"email", "b@example.com"}, {"password", "1234567"}}, 400, "weak_password"},
      {"four astral characters", "register", {{"email", "b@example.com"}, {"password", astral4}}, 400, "weak_password"},
      {"129 characters",
       "register",
       {{"email", "b@example.com"}, {"password", std::string(129, 'x')}},
       400,
       "weak_password"},
      {"no dot in the domain", "register", {{"email", "b@example"}, {"password", "password1"}}, 400, "invalid_request"},
      {"space inside", "register", {{"email", "b c@example.com"}, {"password", "password1"}}, 400, "invalid_request"},
      {"321 characters",
       "register",
       {{"email", std::string(309, 'a') + "@example.com"}, {"password", "password1"}},
       400,
       "invalid_request"},
      {"password missing", "password", {{"email", "ann@example.com"}}, 400, "invalid_request"},
      {"password not text", "password", {{"email", "ann@example.com"}, {"password", 12345678}}, 400, "invalid_request"},
      {"wrong password",
       "password",
       {{"email", "ann@example.com"}, {"password", "password2"}},
       401,
       "invalid_credentials"},
      {"unknown account",
       "password",
       {{"email", "nobody@example.com"}, {"password", "password1"}},
       401,
       "invalid_credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = b.call("POST", std::string("/auth/native/") + c.endpoint, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.error(), c.error) << a.raw;
  }
  // 128 characters is the longest password allowed; the address is kept as typed, trimmed.
  EXPECT_EQ(
      b.call("POST", "/auth/native/register", Json{{"email", "c@example.com"}, {"password", std::string(128, 'x')}})
          .status,
      201);
  // Sign-in ignores the case of the address, yet the session shows it as it was registered,
  // without the outer spaces.
  auto session = b.sign_in("ANN@example.com", "password1");
  EXPECT_EQ(session["expiresIn"], 3600);
  EXPECT_EQ(session["user"]["email"], "Ann@Example.com");
  EXPECT_EQ(session["accessToken"].get<std::string>().size(), 64u);
  EXPECT_NE(session["accessToken"], session["refreshToken"]);
  // The profile is read with the new access token, which shows that the token works and belongs to
  // the same user as the session.
  auto me = b.call("GET", "/auth/me", std::nullopt, session["accessToken"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["email"], "Ann@Example.com");
  EXPECT_EQ(me.body["role"], "user");
  EXPECT_EQ(me.body["name"], "");
  EXPECT_EQ(me.body["id"], session["user"]["id"]);
}

TEST(BackendAuth, PasswordsAreStoredAsMemoryHardHashes) {
  Backend b;
  b.sign_up("hash@example.com", "visible password");
  // The service is stopped first, so its files are read at rest and not while it may be writing to
  // them.
  b.stop();
  // The lambda is called on the spot, so `bytes` is the joined content of the regular files
  // directly in the data directory. Subdirectories are not entered.
  auto bytes = [&] {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(b.data()))
      if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), {});
      }
    return all;
  }();
  EXPECT_EQ(bytes.find("visible password"), std::string::npos);
  // This also guards the check above: finding the hash marker shows that the account data really
  // was read, so the password isn't missing just because the files were empty.
  EXPECT_NE(bytes.find("scrypt$"), std::string::npos);
}

TEST(BackendAuth, RefreshRotatesAndRefusesUsedOrRevokedTokens) {
  Backend b;
  auto first = b.sign_up("rot@example.com");
  auto r1 = first["refreshToken"].get<std::string>();
  // This call spends r1 and hands out r2. From here on r1 serves only as the used token in the
  // table below.
  auto second = b.call("POST", "/auth/native/refresh", Json{{"refreshToken", r1}});
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(second.body["expiresIn"], 3600);
  auto r2 = second.body["refreshToken"].get<std::string>();
  EXPECT_NE(r2, r1);
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, second.body["accessToken"]).status, 200);

  struct Case {
    const char* what;
    Json body;
    long status;
    const char* error;
  };
  // A well-formed token that isn't valid answers 401, while a body without a text token answers
  // 400. Used and unknown tokens share one code.
  const Case refused[] = {
      {"used token", {{"refreshToken", r1}}, 401, "invalid_or_expired_token"},
      {"unknown token", {{"refreshToken", std::string(64, 'a')}}, 401, "invalid_or_expired_token"},
      {"missing field", Json::object(), 400, "invalid_request"},
      {"not text", {{"refreshToken", 7}}, 400, "invalid_request"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto a = b.call("POST", "/auth/native/refresh", c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.error(), c.error);
  }
  // The rotated chain goes on; a replaced token can't sign the session out.
  auto third = b.call("POST", "/auth/native/refresh", Json{{"refreshToken", r2}});
  // Success here also shows that presenting the used r1 again didn't end the session: r2 still
  // works after the refusals.
  ASSERT_EQ(third.status, 200);
  auto r3 = third.body["refreshToken"].get<std::string>();
  // r2 was replaced by r3 one step earlier. The refusal must leave the session alone, or the
  // logout with r3 below would prove nothing.
  EXPECT_EQ(b.call("POST", "/auth/native/logout", Json{{"refreshToken", r2}}).error(), "invalid_or_expired_token");
  // Logout with the current token ends the session: its tokens stop working.
  EXPECT_EQ(b.call("POST", "/auth/native/logout", Json{{"refreshToken", r3}}).status, 200);
  auto after = b.call("POST", "/auth/native/refresh", Json{{"refreshToken", r3}});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.error(), "invalid_or_expired_token");
  // The access token had not run out, so it stops because its session ended and not because of its
  // age.
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, third.body["accessToken"]).status, 401);
  // Signing out twice is fine.
  EXPECT_EQ(b.call("POST", "/auth/native/logout", Json{{"refreshToken", r3}}).status, 200);
}

TEST(BackendAuth, AccessTokensExpire) {
  Backend b;
  auto s = b.sign_up("exp@example.com");
  ASSERT_EQ(b.call("GET", "/auth/me", std::nullopt, s["accessToken"]).status, 200);
  // Moves the expiry of every access token into the distant past instead of waiting an hour.
  // Refresh tokens are not touched, so the session itself lives on.
  b.sql("UPDATE access_tokens SET expires_at = 1");
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, s["accessToken"]).status, 401);
  // An expired access token doesn't end the session: the refresh token still buys a new one that
  // works.
  auto renewed = b.call("POST", "/auth/native/refresh", Json{{"refreshToken", s["refreshToken"]}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, renewed.body["accessToken"]).status, 200);
}

TEST(BackendAuth, PasswordResetIsSingleUseExpiresAndEndsSessions) {
  Backend b;
  // These tokens are kept to show later that the reset ends sessions opened before it.
  auto before = b.sign_up("reset@example.com", "old password");
  // No mail for an unknown address, and the same answer. Messages are filed in order, so once
  // the second request's message is there, the first one's would have been too.
  EXPECT_EQ(b.call("POST", "/auth/native/forgot-password", Json{{"email", "ghost@example.com"}}).status, 200);
  // The address is found whatever its case, and the mail goes to the form that was registered, as
  // its "To:" line shows.
  ASSERT_EQ(b.call("POST", "/auth/native/forgot-password", Json{{"email", "RESET@example.com"}}).status, 200);
  auto mails = b.outbox_wait(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_THAT(mails[0], HasSubstr("To: reset@example.com"));
  auto token = reset_token_from(mails[0]);
  ASSERT_GE(token.size(), 32u);
  // Polled rather than read once, since the log line may arrive after the mail itself.
  EXPECT_TRUE(eventually([&] { return b.log().find("outbox") != std::string::npos; }));

  // A password that is too short is refused without spending the token: the next call succeeds
  // with the same one.
  auto weak = b.call("POST", "/auth/native/reset-password", Json{{"token", token}, {"newPassword", "short"}});
  EXPECT_EQ(weak.error(), "weak_password");
  auto done = b.call("POST", "/auth/native/reset-password", Json{{"token", token}, {"newPassword", "new password"}});
  EXPECT_EQ(done.status, 200) << done.raw;
  // The new password is long enough, so this refusal can only be about the token, which the reset
  // above used up.
  auto again = b.call("POST", "/auth/native/reset-password", Json{{"token", token}, {"newPassword", "newer password"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.error(), "invalid_or_expired_token");
  // Every earlier session ended; only the new password signs in.
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, before["accessToken"]).status, 401);
  EXPECT_EQ(b.call("POST", "/auth/native/refresh", Json{{"refreshToken", before["refreshToken"]}}).status, 401);
  EXPECT_EQ(b.call("POST", "/auth/native/password", Json{{"email", "reset@example.com"}, {"password", "old password"}})
                .status,
            401);
  EXPECT_NO_THROW(b.sign_in("reset@example.com", "new password"));

  // A link older than 60 minutes is refused.
  ASSERT_EQ(b.call("POST", "/auth/native/forgot-password", Json{{"email", "reset@example.com"}}).status, 200);
  // The outbox still holds the first mail, so the wait is for two in total and the new link is in
  // the second.
  mails = b.outbox_wait(2);
  ASSERT_EQ(mails.size(), 2u);
  auto late = reset_token_from(mails[1]);
  // Puts the expiry before the creation time, so the link is out of date at once and no waiting is
  // needed.
  b.sql("UPDATE reset_tokens SET expires_at = created_at - 1");
  auto expired = b.call("POST", "/auth/native/reset-password", Json{{"token", late}, {"newPassword", "late password"}});
  EXPECT_EQ(expired.error(), "invalid_or_expired_token");
  // Signing in with the earlier password shows that the refused reset changed nothing.
  EXPECT_NO_THROW(b.sign_in("reset@example.com", "new password"));
}

TEST(BackendAuth, RepeatedFailedSignInsForOneEmailAreLimited) {
  Backend b;
  b.sign_up("limit@example.com", "right password");
  // The first five failures still get the plain 401; the limit applies from the sixth attempt on.
  // The assertion stops the test if it starts sooner, and prints which attempt it was.
  for (int i = 0; i < 5; ++i) {
    auto a =
        b.call("POST", "/auth/native/password", Json{{"email", "limit@example.com"}, {"password", "wrong password"}});
    ASSERT_EQ(a.status, 401) << i;
  }
  // Now even the right password waits; another e-mail does not.
  auto limited =
      b.call("POST", "/auth/native/password", Json{{"email", "LIMIT@example.com"}, {"password", "right password"}});
  // The address is in capitals here and was in small letters above, so changing its case gives no
  // fresh set of attempts.
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.error(), "rate_limited");
  auto header = limited.header("Retry-After");
  ASSERT_TRUE(header);
  // The wait is given in whole seconds, more than 0 and at most 900, and the body must repeat the
  // number in the header.
  auto seconds = std::stoi(*header);
  EXPECT_GT(seconds, 0);
  EXPECT_LE(seconds, 15 * 60);
  EXPECT_EQ(limited.body["retryAfter"], seconds);
  b.sign_up("other@example.com");
}

// One sign-in attempt as the client sees it. Each object draws its own verifier and state. Only
// the hash of the verifier goes into the query and the form; the verifier itself is first sent
// when the code is exchanged.
struct GoogleFlow {
  std::string verifier = random_verifier();
  std::string state = "st_" + random_verifier().substr(0, 20);
  // Builds the query that opens the sign-in page. Without a port the parameter is left out
  // altogether, and the redirect then goes to the app's own scheme instead of a loopback address.
  std::string query(std::optional<int> port) const {
    std::string q = "?code_challenge=" + s256(verifier) + "&state=" + state;
    if (port) q += "&loopback_port=" + std::to_string(*port);
    return q;
  }
  // Builds the body of a form post. The e-mail is inserted as it is, so callers must escape it
  // themselves, for example "g%40example.com". This lets tests send broken escapes too.
  std::string form(const std::string& email, const std::string& step, std::optional<int> port) const {
    std::string f = "code_challenge=" + s256(verifier) + "&state=" + state + "&email=" + email + "&step=" + step;
    if (port) f += "&loopback_port=" + std::to_string(*port);
    return f;
  }
};

// The code from a redirect to `prefix`?state=…&code=…
std::string code_from(const Answer& a, const std::string& prefix, const std::string& state) {
  // A missing header becomes empty text and fails the prefix test. `rfind` with position 0 matches
  // only at the very start, so another address, another state or an error redirect gives an empty
  // string. Everything after "code=" is taken as the code, so it has to be the last parameter.
  auto loc = a.header("Location").value_or("");
  std::string head = prefix + "?state=" + state + "&code=";
  if (loc.rfind(head, 0) != 0) return "";
  return loc.substr(head.size());
}

TEST(BackendAuth, GoogleStandInIssuesOneTimeCodesCheckedWithPkce) {
  Backend b;
  GoogleFlow flow;
  // Needed because these posts send form text and not JSON.
  Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto page = b.call("GET", "/auth/native/google" + flow.query(49152));
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.header("Content-Type").value_or(""), HasSubstr("text/html"));
  // The page carries the state along in a form field, so the posts that follow can return it to
  // the client unchanged.
  EXPECT_THAT(page.raw, HasSubstr("name=\"state\" value=\"" + flow.state + "\""));
  // The "email" step only shows a page asking for confirmation; no code is issued until the
  // "confirm" step below answers with a redirect.
  auto confirm = b.call_raw("POST", "/auth/native/google", flow.form("g%40example.com", "email", 49152), "", form);
  ASSERT_EQ(confirm.status, 200);
  EXPECT_THAT(confirm.raw, HasSubstr("Continue as g@example.com"));
  auto done = b.call_raw("POST", "/auth/native/google", flow.form("g%40example.com", "confirm", 49152), "", form);
  ASSERT_EQ(done.status, 303);
  auto code = code_from(done, "http://127.0.0.1:49152/callback", flow.state);
  ASSERT_FALSE(code.empty()) << done.header("Location").value_or("");

  struct Case {
    const char* what;
    std::string code;
    std::string verifier;
    long status;
    const char* error;
  };
  GoogleFlow other;
  // This attempt goes straight to "confirm", so the service doesn't require the page or the
  // "email" step first. Having no port, it returns through the app's scheme.
  auto other_done =
      b.call_raw("POST", "/auth/native/google", other.form("g%40example.com", "confirm", std::nullopt), "", form);
  auto other_code = code_from(other_done, "orvanta://auth/callback", other.state);
  ASSERT_FALSE(other_code.empty()) << other_done.header("Location").value_or("");
  // The order matters, as each row builds on what earlier ones spent. The first row uses up
  // `other_code` with the wrong verifier, so the second fails with the right one. `code` must
  // succeed once before the last row can show that it works only once.
  const Case cases[] = {
      {"verifier of another sign-in", other_code, flow.verifier, 400, "invalid_grant"},
      // The wrong verifier spent the code: the right one comes too late.
      {"code spent by a wrong verifier", other_code, other.verifier, 400, "invalid_grant"},
      {"unknown code", std::string(64, '0'), flow.verifier, 400, "invalid_grant"},
      {"right verifier", code, flow.verifier, 200, ""},
      {"code used twice", code, flow.verifier, 400, "invalid_grant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = b.call("POST", "/auth/native/token", Json{{"code", c.code}, {"code_verifier", c.verifier}});
    EXPECT_EQ(a.status, c.status) << a.raw;
    // The successful row expects an empty error code.
    EXPECT_EQ(a.error(), c.error);
    if (c.status == 200) {
      EXPECT_EQ(a.body["user"]["email"], "g@example.com");
      EXPECT_EQ(a.body["expiresIn"], 3600);
      EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, a.body["accessToken"]).status, 200);
    }
  }
  // An expired code is refused.
  GoogleFlow late;
  // Port 1 is accepted, while port 0 is refused in the next test.
  auto late_done = b.call_raw("POST", "/auth/native/google", late.form("g%40example.com", "confirm", 1), "", form);
  auto late_code = code_from(late_done, "http://127.0.0.1:1/callback", late.state);
  ASSERT_FALSE(late_code.empty());
  // The expiry equals the creation time, so the code has already run out when it is exchanged,
  // although its verifier is right.
  b.sql("UPDATE auth_codes SET expires_at = created_at");
  EXPECT_EQ(b.call("POST", "/auth/native/token", Json{{"code", late_code}, {"code_verifier", late.verifier}}).error(),
            "invalid_grant");
}

TEST(BackendAuth, GoogleStandInRefusesBadStartsCancelsAndPasswordAccounts) {
  Backend b;
  Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  GoogleFlow flow;
  // In turn: no challenge, a challenge that is too short, an empty state, a state with an escaped
  // "<", and ports on either side of the valid range, 0 and 70000 (the highest is 65535).
  for (const std::string& query : std::vector<std::string>{
           "?state=abc", "?code_challenge=short&state=abc", "?code_challenge=" + s256("x") + "&state=",
           "?code_challenge=" + s256("x") + "&state=a%3Cb", "?code_challenge=" + s256("x") + "&state=a&loopback_port=0",
           "?code_challenge=" + s256("x") + "&state=a&loopback_port=70000"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(b.call("GET", "/auth/native/google" + query).status, 400);
  }
  // Cancelling needs no e-mail. The client still gets its redirect with its own state, but with an
  // error in place of a code.
  auto cancel = b.call_raw("POST", "/auth/native/google", flow.form("", "cancel", 5000), "", form);
  EXPECT_EQ(cancel.status, 303);
  EXPECT_EQ(cancel.header("Location").value_or(""),
            "http://127.0.0.1:5000/callback?state=" + flow.state + "&error=access_denied");
  auto bad_email = b.call_raw("POST", "/auth/native/google", flow.form("not-an-email", "confirm", 5000), "", form);
  // A bad address is reported on the page with status 200 and no redirect, so the user can correct
  // it, even at the "confirm" step.
  EXPECT_EQ(bad_email.status, 200);
  EXPECT_THAT(bad_email.raw, HasSubstr("Enter a valid email address."));
  // Form fields: "+" sent as it is is a space, an escaped one a plus.
  auto plus = b.call_raw("POST", "/auth/native/google", flow.form("a%2Bb%40example.com", "email", 5000), "", form);
  EXPECT_THAT(plus.raw, HasSubstr("Continue as a+b@example.com"));
  auto space = b.call_raw("POST", "/auth/native/google", flow.form("a+b%40example.com", "email", 5000), "", form);
  EXPECT_THAT(space.raw, HasSubstr("Enter a valid email address."));
  // The escape "%4" is cut short. The whole request is refused, unlike a readable but invalid
  // address, which gets the page again.
  auto broken = b.call_raw("POST", "/auth/native/google", flow.form("a%4", "email", 5000), "", form);
  EXPECT_EQ(broken.status, 400);
  b.sign_up("pw@example.com");
  // The address already belongs to an account with a password, so this sign-in may not take it
  // over. Without a redirect no code can reach the client either.
  auto taken = b.call_raw("POST", "/auth/native/google", flow.form("pw%40example.com", "confirm", 5000), "", form);
  EXPECT_EQ(taken.status, 409);
  EXPECT_FALSE(taken.header("Location"));
}

TEST(BackendAuth, SignedInDevicesAreListedAndCanBeSignedOut) {
  Backend b;
  // No password is passed here, and the sign-in below uses "correct horse 1", so the two must stay
  // in step if the harness's default changes.
  auto desktop = b.sign_up("dev@example.com");
  auto web =
      b.call("POST", "/auth/native/password", Json{{"email", "dev@example.com"}, {"password", "correct horse 1"}}, "",
             {{"Origin", "orvanta-app://app"}, {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"}});
  ASSERT_EQ(web.status, 200);
  auto list = b.call("GET", "/auth/sessions", std::nullopt, web.body["accessToken"]);
  ASSERT_EQ(list.status, 200);
  auto sessions = list.body["sessions"];
  // Signing up and signing in each open a session, so the one account has two.
  ASSERT_EQ(sessions.size(), 2u);
  std::string other_id;
  int current = 0;
  // The list comes in no order this test relies on: it tells the sessions apart by the `current`
  // flag, which belongs to the token that asked, and keeps the id of the other one for the
  // deletions below.
  for (const auto& s : sessions) {
    for (const char* key : {"id", "client", "userAgent", "startedAt", "lastActiveAt", "ip"})
      EXPECT_TRUE(s[key].is_string()) << key;
    EXPECT_EQ(s["ip"], "127.0.0.1");  // the address each device signed in from
    if (s["current"] == true) {
      ++current;
      EXPECT_EQ(s["client"], "desktop");
      EXPECT_EQ(s["userAgent"], "Mozilla/5.0 (X11; Linux x86_64)");
    } else {
      other_id = s["id"];
    }
  }
  EXPECT_EQ(current, 1);
  // Another account can't see or end this account's sessions.
  auto stranger = b.sign_up("stranger@example.com");
  // A stranger gets 404, as for an id that doesn't exist. The owner's call on the next line
  // succeeds, so the stranger's attempt ended nothing.
  EXPECT_EQ(b.call("DELETE", "/auth/sessions/" + other_id, std::nullopt, stranger["accessToken"]).status, 404);
  EXPECT_EQ(b.call("DELETE", "/auth/sessions/" + other_id, std::nullopt, web.body["accessToken"]).status, 200);
  // Ending the session stops both of its tokens at once, though neither had expired.
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, desktop["accessToken"]).status, 401);
  EXPECT_EQ(b.call("POST", "/auth/native/refresh", Json{{"refreshToken", desktop["refreshToken"]}}).status, 401);
  // Unlike a repeated logout, which succeeds, ending a session that is already gone answers 404.
  auto gone = b.call("DELETE", "/auth/sessions/" + other_id, std::nullopt, web.body["accessToken"]);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error(), "session_not_found");
  // The caller's own session is the one that stays, and its token still works after the other was
  // ended.
  EXPECT_EQ(b.call("GET", "/auth/sessions", std::nullopt, web.body["accessToken"]).body["sessions"].size(), 1u);
}

}  // namespace
}  // namespace orvanta::backend::test
