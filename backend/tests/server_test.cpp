// The service's contract as a whole: error bodies for bad input, CORS, the request log,
// restarts.
#include <gmock/gmock.h>

#include <thread>

#include "harness.h"

namespace orvanta::backend::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the service and sends it HTTP requests, with call for a Json body and call_raw for a body
// given as plain text. Refusals are tested in two steps: the answer's status and error code first,
// then a later request that shows the refused one stored nothing. The tables of cases set
// SCOPED_TRACE before they send, so a failure inside this shared check still names its case. The
// check wants an error string, a message with some text, a details object and exactly the JSON
// content type; its first ASSERT leaves this function but not the calling test.
void expect_error_body(const Answer& a) {
  ASSERT_TRUE(a.body.is_object()) << a.raw;
  EXPECT_TRUE(a.body["error"].is_string()) << a.raw;
  EXPECT_FALSE(a.body["message"].get<std::string>().empty()) << a.raw;
  EXPECT_TRUE(a.body["details"].is_object()) << a.raw;
  EXPECT_EQ(a.header("Content-Type").value_or(""), "application/json");
}

TEST(BackendServer, BadBodiesAreRefusedWithAClearErrorAndStoreNothing) {
  Backend b;
  // A valid token takes the sign-in check out of play; GET /projects without one answers 401, and
  // these cases are about the body.
  auto token = b.sign_up("bad@example.com")["accessToken"].get<std::string>();
  struct Case {
    const char* what;
    std::string body;
    long status;
    const char* error;
    const char* issue_path;  // nullptr: no issue expected
  };
  // Three stages can refuse a body. Text that doesn't parse, repeated keys included, is
  // invalid_json. Parsed JSON of the wrong shape is invalid_request, and so is an empty body. A
  // well-formed value that breaks a rule, such as a name of three spaces, gets 422. The last body
  // is 9 + 1048592 + 2 = 1048603 bytes, just over 1 MiB, and is refused for its size although its
  // JSON is complete.
  const Case cases[] = {
      {"not JSON", "name=Acme", 400, "invalid_json", nullptr},
      {"truncated JSON", "{\"name\": \"Acme\"", 400, "invalid_json", nullptr},
      {"duplicate keys", R"({"name":"Acme","name":"Other"})", 400, "invalid_json", nullptr},
      {"an array", R"(["Acme"])", 400, "invalid_request", nullptr},
      {"a string", R"("Acme")", 400, "invalid_request", nullptr},
      {"empty body", "", 400, "invalid_request", nullptr},
      {"missing name", R"({"description":"x"})", 400, "invalid_request", "name"},
      {"name of the wrong type", R"({"name":5})", 400, "invalid_request", "name"},
      {"website of the wrong type", R"({"name":"Acme","website":["x"]})", 400, "invalid_request", "website"},
      {"unknown field", R"({"name":"Acme","colour":"red"})", 400, "invalid_request", "colour"},
      {"blank name", R"({"name":"   "})", 422, "validation_failed", "name"},
      {"too long", std::string(R"({"name":")") + std::string((1 << 20) + 16, 'a') + "\"}", 413, "body_too_large",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sent as raw text, because a Json value can't hold truncated input or the same key twice.
    auto a = b.call_raw("POST", "/projects", c.body, token);
    EXPECT_EQ(a.status, c.status) << a.raw.substr(0, 300);
    expect_error_body(a);
    EXPECT_EQ(a.error(), c.error);
    if (c.issue_path) {
      ASSERT_TRUE(a.body["details"]["issues"].is_array());
      bool found = false;
      // Other issues may stand beside the expected one; the case fails when no issue has the path.
      for (const auto& i : a.body["details"]["issues"]) found = found || i["path"] == c.issue_path;
      EXPECT_TRUE(found) << a.raw;
    }
  }
  // Read with the same token and with status=all, so a wrongly stored project isn't overlooked
  // because of its status.
  auto list = b.call("GET", "/projects?status=all", std::nullopt, token);
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(list.body["items"].empty()) << list.raw.substr(0, 300);
}

TEST(BackendServer, UnknownPathsMethodsAndBadQueriesAnswerErrorBodies) {
  Backend b;
  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* error;
  };
  // No case sends a token, which fixes the order of the checks: an unknown path gives 404, a wrong
  // method 405 and a broken percent escape 400, while a route that exists and needs a sign-in
  // gives 401.
  const Case cases[] = {
      {"GET", "/nothing/here", 404, "not_found"},        {"GET", "/auth/native/password", 405, "method_not_allowed"},
      {"PATCH", "/projects", 405, "method_not_allowed"}, {"GET", "/projects/%zz", 400, "invalid_request"},
      {"GET", "/projects", 401, "invalid_token"},        {"GET", "/auth/me", 401, "invalid_token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto a = b.call(c.method, c.path);
    EXPECT_EQ(a.status, c.status) << a.raw;
    expect_error_body(a);
    EXPECT_EQ(a.error(), c.error);
  }
  // A token that is sent but unknown gets the same 401 as a missing one, and the answer must name
  // the Bearer scheme.
  auto bad_token = b.call("GET", "/auth/me", std::nullopt, "not-a-token");
  EXPECT_EQ(bad_token.status, 401);
  EXPECT_EQ(bad_token.header("WWW-Authenticate").value_or(""), "Bearer");
}

TEST(BackendServer, CorsAllowsThePageOriginsOnly) {
  Backend b;
  for (const char* origin : {"orvanta-app://app", "http://127.0.0.1:5173", "http://127.0.0.1:1"}) {
    SCOPED_TRACE(origin);
    // A browser sends its preflight without the Authorization header, so this must succeed with an
    // empty token although /projects itself needs one.
    auto pre = b.call("OPTIONS", "/projects", std::nullopt, "",
                      {{"Origin", origin},
                       {"Access-Control-Request-Method", "PUT"},
                       {"Access-Control-Request-Headers", "authorization, content-type"}});
    EXPECT_EQ(pre.status, 204);
    // The origin comes back exactly as sent; a wildcard would fail this comparison.
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin").value_or(""), origin);
    EXPECT_THAT(pre.header("Access-Control-Allow-Headers").value_or(""), HasSubstr("Authorization"));
    EXPECT_THAT(pre.header("Access-Control-Allow-Headers").value_or(""), HasSubstr("Content-Type"));
    EXPECT_THAT(pre.header("Access-Control-Allow-Methods").value_or(""), HasSubstr("PUT"));
    auto get = b.call("GET", "/health", std::nullopt, "", {{"Origin", origin}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("Access-Control-Allow-Origin").value_or(""), origin);
    // Script on a page of another origin can read Retry-After only when the answer exposes it.
    EXPECT_THAT(get.header("Access-Control-Expose-Headers").value_or(""), HasSubstr("Retry-After"));
  }
  for (const char* origin :
       {"https://evil.example", "http://localhost:5173", "http://127.0.0.1", "http://127.0.0.1:99999",
        "http://127.0.0.1:80.evil.example", "null", "orvanta-app://other"}) {
    SCOPED_TRACE(origin);
    auto pre = b.call("OPTIONS", "/projects", std::nullopt, "",
                      {{"Origin", origin}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(pre.status, 403);
    EXPECT_FALSE(pre.header("Access-Control-Allow-Origin"));
    // A request that skips the preflight is refused before it does anything.
    auto reg = b.call_raw("POST", "/auth/native/register", R"({"email":"x@example.com","password":"password123"})", "",
                          {{"Origin", origin}});
    EXPECT_EQ(reg.status, 403);
    EXPECT_EQ(reg.error(), "origin_not_allowed");
  }
  // The service's own page, opened as localhost, posts from its own origin; a foreign name that
  // resolves here does not pass.
  std::string port = b.base().substr(b.base().rfind(':') + 1);
  // Port 5173 on localhost was refused above. This localhost origin passes because its port is the
  // service's own and Host agrees with it.
  auto own = b.call("GET", "/health", std::nullopt, "",
                    {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}});
  EXPECT_EQ(own.status, 200);
  // Host and Origin agree here as well, so comparing the two with each other isn't enough. The 421
  // shows that the host name itself is checked.
  auto rebound = b.call("GET", "/health", std::nullopt, "",
                        {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}});
  EXPECT_EQ(rebound.status, 421);
  // Nothing was registered by the refused requests.
  auto reg = b.call("POST", "/auth/native/register", Json{{"email", "x@example.com"}, {"password", "password123"}});
  EXPECT_EQ(reg.status, 201) << reg.raw;
}

TEST(BackendServer, AnswersOnlyItsOwnHostNames) {
  Backend b;
  std::string port = std::to_string(b.listen_port());
  // A neighbouring port that is still a valid number: 40000 gives 40001, and 65535 falls back to 1
  // because 65536 isn't a port.
  std::string other_port = std::to_string(b.listen_port() == 65535 ? 1 : b.listen_port() + 1);
  struct Case {
    std::string host;
    long status;
  };
  // The host must match as a whole, with its port, and upper or lower case doesn't matter. The
  // names ending in evil.com begin like accepted ones, so a comparison of beginnings would let
  // them through.
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"[::1]:" + port, 200},
      {"evil.com", 421},
      {"evil.com:" + port, 421},
      {"localhost.evil.com:" + port, 421},
      {"127.0.0.1.evil.com:" + port, 421},
      {"127.0.0.1:" + other_port, 421},
      {"127.0.0.1", 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Host: " + c.host);
    auto a = b.call("GET", "/health", std::nullopt, "", {{"Host", c.host}});
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status == 421) {
      expect_error_body(a);
      EXPECT_EQ(a.error(), "misdirected_request");
    }
  }
  // Refused before anything is done: the account isn't made.
  auto rebound = b.call("POST", "/auth/native/register",
                        Json{{"email", "dns@example.com"}, {"password", "password123"}}, "", {{"Host", "evil.com"}});
  EXPECT_EQ(rebound.status, 421);
  EXPECT_EQ(
      b.call("POST", "/auth/native/register", Json{{"email", "dns@example.com"}, {"password", "password123"}}).status,
      201);
}

TEST(BackendServer, ItsOwnPagesCantBeFramedAndStillPostToItself) {
  Backend b;
  // This account has a password before the Google form names it, which is what leads the fourth
  // request to the password account page.
  b.sign_up("framed@example.com");
  Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The verifier isn't kept, because no code is exchanged in this test; a start needs just the
  // challenge.
  std::string challenge = s256(random_verifier());
  std::string start = "code_challenge=" + challenge + "&state=abc";
  // The order matters for the last check, which takes pages[0] to be the e-mail form. The second
  // entry leaves out code_challenge to get the page for an invalid start.
  const std::pair<const char*, Answer> pages[] = {
      {"e-mail form", b.call("GET", "/auth/native/google?" + start)},
      {"invalid start", b.call("GET", "/auth/native/google?state=abc")},
      {"confirmation",
       b.call_raw("POST", "/auth/native/google", start + "&email=a%40example.com&step=email", "", form)},
      {"password account",
       b.call_raw("POST", "/auth/native/google", start + "&email=framed%40example.com&step=confirm", "", form)},
  };
  for (const auto& [what, page] : pages) {
    SCOPED_TRACE(what);
    EXPECT_THAT(page.header("Content-Type").value_or(""), HasSubstr("text/html"));
    auto csp = page.header("Content-Security-Policy").value_or("");
    EXPECT_THAT(csp, HasSubstr("frame-ancestors 'none'"));
    EXPECT_THAT(csp, HasSubstr("default-src 'none'"));
    // Its forms post to the service itself, and the answer sends the browser on to the app.
    EXPECT_THAT(csp, Not(HasSubstr("form-action")));
    // Older browsers that don't know frame-ancestors still obey this header.
    EXPECT_EQ(page.header("X-Frame-Options").value_or(""), "DENY");
    // Under no-referrer a browser would post these forms with the origin null, which the service
    // refuses with 403. With same-origin, a post to the service itself keeps its real origin.
    EXPECT_EQ(page.header("Referrer-Policy").value_or(""), "same-origin");
  }
  EXPECT_THAT(pages[0].second.raw, HasSubstr("action=\"/auth/native/google\""));
}

TEST(BackendServer, RequestLogHasMethodPathStatusAndNoSecrets) {
  Backend b;
  const std::string password = "Tr0ub4dor&3-secret";
  auto session = b.sign_up("log@example.com", password);
  // A refresh sends one token and receives others, so both the old and the new refresh token can
  // be searched for in the log below.
  auto refreshed = b.call("POST", "/auth/native/refresh", Json{{"refreshToken", session["refreshToken"]}});
  ASSERT_EQ(refreshed.status, 200);
  ASSERT_EQ(b.call("POST", "/auth/native/forgot-password", Json{{"email", "log@example.com"}}).status, 200);
  auto opened = b.call("POST", "/auth/cli/requests", Json::object());
  ASSERT_EQ(opened.status, 201);
  std::string code = opened.body["userCode"];
  ASSERT_EQ(b.call("GET", "/auth/cli/requests/" + code, std::nullopt, session["accessToken"]).status, 200);
  auto log = b.log();
  EXPECT_THAT(log, HasSubstr("POST /auth/native/password 200 "));
  // The path holds the user code, which is a secret itself, so the log must show the placeholder
  // in its place.
  EXPECT_THAT(log, HasSubstr("GET /auth/cli/requests/{code} 200 "));
  auto mails = b.outbox_wait(1);
  ASSERT_EQ(mails.size(), 1u);
  auto at = mails[0].find("token=");
  ASSERT_NE(at, std::string::npos);
  // Skips the six characters of "token=" and takes the 64 that follow.
  std::string reset_token = mails[0].substr(at + 6, 64);
  for (const std::string& secret :
       {password, session["accessToken"].get<std::string>(), session["refreshToken"].get<std::string>(),
        refreshed.body["refreshToken"].get<std::string>(), reset_token, code,
        opened.body["deviceCode"].get<std::string>()}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

TEST(BackendServer, RestartKeepsAccountsSessionsAndProjects) {
  Backend b;
  auto session = b.sign_up("keep@example.com");
  auto created = b.call("POST", "/projects", Json{{"name", "Kept"}}, session["accessToken"]);
  ASSERT_EQ(created.status, 201);
  // The same Backend is stopped and started again, so what is read back can't come from the memory
  // of the first run. The access token from before the stop is used without a new sign-in, which
  // tests the stored session too.
  b.stop();
  b.start();
  auto got = b.call("GET", "/projects/" + created.body["id"].get<std::string>(), std::nullopt, session["accessToken"]);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, created.body);
  EXPECT_EQ(b.call("POST", "/auth/native/refresh", Json{{"refreshToken", session["refreshToken"]}}).status, 200);
  EXPECT_NO_THROW(b.sign_in("keep@example.com"));
}

TEST(BackendServer, ConcurrentSavesOfOneVersionLetExactlyOneWin) {
  Backend b;
  auto token = b.sign_up("race@example.com")["accessToken"].get<std::string>();
  auto created = b.call("POST", "/projects", Json{{"name", "Race"}}, token);
  ASSERT_EQ(created.status, 201);
  std::string path = "/projects/" + created.body["id"].get<std::string>();
  constexpr int kWriters = 12;
  // Sized before the threads start, so the vector never moves. Each thread writes its own element
  // and the test reads them after the joins, which is why no lock is needed.
  std::vector<long> statuses(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      // Every writer names version 1. The first save to land raises it to 2, and the other eleven
      // then name an old version and get 409.
      statuses[i] = b.call("PUT", path, Json{{"version", 1}, {"name", "Race " + std::to_string(i)}}, token).status;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kWriters - 1);
  // Version 2 is 1 plus a single save; a higher number would mean that a refused writer changed
  // the project as well.
  EXPECT_EQ(b.call("GET", path, std::nullopt, token).body["version"], 2);
}

}  // namespace
}  // namespace orvanta::backend::test
