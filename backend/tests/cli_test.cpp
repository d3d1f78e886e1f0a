// Command-line sign-ins: a request opened by a client, looked up and approved or denied by the
// signed-in account, polled by the client; and the agents' separate sessions.
#include <gmock/gmock.h>

#include "harness.h"

namespace orvanta::backend::test {
namespace {

// Drives command-line sign-in over HTTP against a Backend that each test constructs for itself. A
// client opens a request and gets two codes: the user code goes into the account's lookup, approve
// and deny paths, and the device code goes into the client's poll, which carries no access token.
// Order matters, because a poll before the decision answers pending and the first poll after
// approval hands over the session and uses the request up. The last test leaves requests aside and
// makes sessions directly from an account's token.
const Headers kCli = {{"User-Agent", "orvanta-cli/1.4.0 (win32 x64; node 22.12.0)"}};

// The two codes of one request: code is what the account looks up and decides on, device is what
// the client polls with.
struct Opened {
  std::string code;
  std::string device;
};

// Opens a request with fixed client details and no access token. Anything but 201 throws with the
// raw answer, so a broken setup ends the test here and not later on a missing code.
Opened open_request(const Backend& b) {
  auto a = b.call("POST", "/auth/cli/requests",
                  Json{{"clientName", "orvanta-cli"}, {"clientVersion", "1.4.0"}, {"hostname", "build-box"}}, "", kCli);
  if (a.status != 201) throw std::runtime_error(a.raw);
  return {a.body["userCode"], a.body["deviceCode"]};
}

TEST(BackendCli, ApprovedRequestHandsOverOneSession) {
  Backend b;
  auto account = b.sign_up("cli@example.com");
  std::string token = account["accessToken"];
  auto opened =
      b.call("POST", "/auth/cli/requests",
             Json{{"clientName", "orvanta-cli"}, {"clientVersion", "1.4.0"}, {"hostname", "build-box"}}, "", kCli);
  ASSERT_EQ(opened.status, 201) << opened.raw;
  std::string code = opened.body["userCode"];
  std::string device = opened.body["deviceCode"];
  // Eight letters from twenty consonants, with no vowels and no Y. The refused lookups in the next
  // test lean on this: ABCDEFGH holds vowels and BCDFGHJ is one letter short.
  EXPECT_THAT(code, ::testing::MatchesRegex("[BCDFGHJKLMNPQRSTVWXZ]{8}"));
  EXPECT_EQ(opened.body["expiresIn"], 600);

  // Waiting is a plain 200 with the state in the body, so a client has to read status to tell
  // pending from approved or denied.
  auto pending = b.call("POST", "/auth/cli/token", Json{{"deviceCode", device}});
  ASSERT_EQ(pending.status, 200);
  EXPECT_EQ(pending.body["status"], "pending");

  // Typed in lower case with the hyphen, as a person might.
  std::string typed = code.substr(0, 4) + "-" + code.substr(4);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and char may be signed. A code BCDFGHJK ends up as bcdf-ghjk.
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto record = b.call("GET", "/auth/cli/requests/" + typed, std::nullopt, token);
  ASSERT_EQ(record.status, 200) << record.raw;
  // The answer holds the code as it was issued, not as it was typed into the path.
  EXPECT_EQ(record.body["userCode"], code);
  EXPECT_EQ(record.body["requester"]["clientName"], "orvanta-cli");
  EXPECT_EQ(record.body["requester"]["clientVersion"], "1.4.0");
  EXPECT_EQ(record.body["requester"]["hostname"], "build-box");
  // Reads the first header of kCli, so the User-Agent has to stay first in that list.
  EXPECT_EQ(record.body["requester"]["userAgent"], kCli[0].second);
  EXPECT_EQ(record.body["requester"]["ip"], "127.0.0.1");  // where the request came from
  EXPECT_EQ(record.body["account"]["email"], "cli@example.com");
  EXPECT_TRUE(record.body["requestedAt"].is_string());
  EXPECT_TRUE(record.body["expiresAt"].is_string());

  auto approved = b.call("POST", "/auth/cli/requests/" + code + "/approve", Json::object(), token);
  ASSERT_EQ(approved.status, 200) << approved.raw;
  // The same call that answered pending now carries the session. It also consumes the request,
  // which the next poll and the late denial rely on.
  auto session = b.call("POST", "/auth/cli/token", Json{{"deviceCode", device}});
  ASSERT_EQ(session.status, 200) << session.raw;
  EXPECT_EQ(session.body["status"], "approved");
  EXPECT_EQ(session.body["user"]["email"], "cli@example.com");
  EXPECT_EQ(session.body["expiresIn"], 3600);
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, session.body["accessToken"]).status, 200);

  // Once only.
  auto again = b.call("POST", "/auth/cli/token", Json{{"deviceCode", device}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "cli_request_decided");
  auto late = b.call("POST", "/auth/cli/requests/" + code + "/deny", Json::object(), token);
  EXPECT_EQ(late.error(), "cli_request_decided");
  // The poll moved the request from approved to consumed, and the refusal names that state in its
  // details.
  EXPECT_EQ(late.body["details"]["status"], "consumed");

  // The command-line client is a signed-in device of the account.
  auto devices = b.call("GET", "/auth/sessions", std::nullopt, token).body["sessions"];
  bool listed = false;
  // One row has to meet all four conditions; checked apart, they could be met by different rows.
  // current is false because the list is read with the sign-up token, not with the command-line
  // session's.
  for (const auto& d : devices)
    listed = listed || (d["id"] == session.body["session"]["id"] && d["client"] == "cli" && d["current"] == false &&
                        d["ip"] == "127.0.0.1");
  EXPECT_TRUE(listed) << devices.dump();
}

// Prepares one denied, one expired and one undecided request, then runs a table of calls against
// them. The undecided one is polled at the end to show that the refused calls left it pending.
TEST(BackendCli, RefusedLookupsAndDecisionsAnswerTheirCodes) {
  Backend b;
  std::string token = b.sign_up("deny@example.com")["accessToken"];
  auto denied = open_request(b);
  ASSERT_EQ(b.call("POST", "/auth/cli/requests/" + denied.code + "/deny", Json::object(), token).status, 200);
  auto expired = open_request(b);
  // Moves the expiry back to the moment of opening, so the request is over without waiting out its
  // 600 seconds.
  b.sql("UPDATE cli_requests SET expires_at = requested_at WHERE user_code = '" + expired.code + "'");
  auto fresh = open_request(b);

  // An empty token means the call is made without signing in, and an empty optional body means
  // none is sent.
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::optional<Json> body;
    std::string token;
    long status;
    const char* error;
  };
  // Malformed codes answer the same 404 as unknown ones. The five signed-in lookups here share one
  // account and stay under the ten a minute tested below; past that limit, further rows would
  // answer 429.
  const Case cases[] = {
      {"unknown code", "GET", "/auth/cli/requests/BBBBBBBB", std::nullopt, token, 404, "cli_request_not_found"},
      {"a vowel", "GET", "/auth/cli/requests/ABCDEFGH", std::nullopt, token, 404, "cli_request_not_found"},
      {"seven letters", "GET", "/auth/cli/requests/BCDFGHJ", std::nullopt, token, 404, "cli_request_not_found"},
      {"denied", "GET", "/auth/cli/requests/" + denied.code, std::nullopt, token, 409, "cli_request_decided"},
      {"expired", "GET", "/auth/cli/requests/" + expired.code, std::nullopt, token, 410, "cli_request_expired"},
      {"approve expired", "POST", "/auth/cli/requests/" + expired.code + "/approve", Json::object(), token, 410,
       "cli_request_expired"},
      {"not signed in", "GET", "/auth/cli/requests/" + fresh.code, std::nullopt, "", 401, "invalid_token"},
      {"approve with a body", "POST", "/auth/cli/requests/" + fresh.code + "/approve", Json{{"grant", "all"}}, token,
       400, "invalid_request"},
      {"poll unknown device", "POST", "/auth/cli/token", Json{{"deviceCode", std::string(64, 'f')}}, "", 404,
       "cli_request_not_found"},
      {"poll expired", "POST", "/auth/cli/token", Json{{"deviceCode", expired.device}}, "", 410, "cli_request_expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = b.call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.error(), c.error);
    // what is a const char*, so it becomes a std::string to compare text and not addresses.
    // Renaming that row would silently skip this check.
    if (std::string(c.what) == "denied") {
      EXPECT_EQ(a.body["details"]["status"], "denied");
    }
  }
  // The client learns of a denial from a 200, while the account's lookup of the same request
  // answered 409.
  auto poll_denied = b.call("POST", "/auth/cli/token", Json{{"deviceCode", denied.device}});
  EXPECT_EQ(poll_denied.status, 200);
  EXPECT_EQ(poll_denied.body["status"], "denied");
  EXPECT_FALSE(poll_denied.body.contains("accessToken"));
  // The refused approval with a body granted nothing.
  EXPECT_EQ(b.call("POST", "/auth/cli/token", Json{{"deviceCode", fresh.device}}).body["status"], "pending");
}

// Looks up a code that this test never opened, so the ten allowed tries answer 404 and still use
// up the allowance. The eleventh is the one refused.
TEST(BackendCli, CodeLookupsAreLimitedToTenAMinute) {
  Backend b;
  std::string token = b.sign_up("many@example.com")["accessToken"];
  int tried = 0;
  for (; tried < 10; ++tried) ASSERT_EQ(b.call("GET", "/auth/cli/requests/BBBBBBBB", std::nullopt, token).status, 404);
  auto limited = b.call("GET", "/auth/cli/requests/BBBBBBBB", std::nullopt, token);
  EXPECT_EQ(limited.status, 429);
  EXPECT_TRUE(limited.header("Retry-After"));
  // The wait has to be at least 1, so a client doesn't retry at once, and at most the 60 seconds
  // of the window.
  EXPECT_GE(limited.body["retryAfter"].get<int>(), 1);
  EXPECT_LE(limited.body["retryAfter"].get<int>(), 60);
  // Another account has its own count.
  std::string other = b.sign_up("few@example.com")["accessToken"];
  EXPECT_EQ(b.call("GET", "/auth/cli/requests/BBBBBBBB", std::nullopt, other).status, 404);
}

TEST(BackendCli, AgentSessionsAreSeparateRevocableAndLimited) {
  Backend b;
  auto account = b.sign_up("agents@example.com");
  std::string token = account["accessToken"];
  auto made = b.call("POST", "/auth/cli/sessions", std::nullopt, token);
  ASSERT_EQ(made.status, 201) << made.raw;
  for (const char* key : {"accessToken", "refreshToken"}) EXPECT_TRUE(made.body[key].is_string());
  EXPECT_EQ(made.body["expiresIn"], 3600);
  EXPECT_EQ(made.body["user"]["id"], account["user"]["id"]);
  EXPECT_EQ(made.body["user"]["email"], "agents@example.com");
  std::string id = made.body["session"]["id"];
  EXPECT_NE(made.body["accessToken"], account["accessToken"]);
  EXPECT_EQ(b.call("POST", "/auth/cli/sessions", std::nullopt, "").status, 401);

  // The page ends it with DELETE as the account; the account's own session goes on.
  EXPECT_EQ(b.call("DELETE", "/auth/sessions/" + id, std::nullopt, token).status, 200);
  // Ending the session takes its refresh token with it, so it can't be used to get new tokens.
  EXPECT_EQ(b.call("POST", "/auth/native/refresh", Json{{"refreshToken", made.body["refreshToken"]}}).status, 401);
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, token).status, 200);

  // Or with its refresh token when the account isn't signed in here.
  auto second = b.call("POST", "/auth/cli/sessions", std::nullopt, token);
  ASSERT_EQ(second.status, 201);
  EXPECT_EQ(b.call("POST", "/auth/native/logout", Json{{"refreshToken", second.body["refreshToken"]}}).status, 200);
  // Logging out with the refresh token also stops the access token, long before its 3600 seconds
  // are over.
  EXPECT_EQ(b.call("GET", "/auth/me", std::nullopt, second.body["accessToken"]).status, 401);

  // The two sessions above count although both were ended. With i from 2 to 59 the loop adds 58,
  // which makes sixty, and the call after it is the sixty-first.
  for (int i = 2; i < 60; ++i) ASSERT_EQ(b.call("POST", "/auth/cli/sessions", std::nullopt, token).status, 201) << i;
  auto limited = b.call("POST", "/auth/cli/sessions", std::nullopt, token);
  EXPECT_EQ(limited.status, 429);
  EXPECT_TRUE(limited.header("Retry-After"));
}

}  // namespace
}  // namespace orvanta::backend::test
