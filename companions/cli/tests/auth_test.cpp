// The sign-in of orvanta-cli: status without tokens, renewal under the folder's lock, files it
// must not touch, where its token may go, answers it can't trust, and the device sign-in.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "cli_fixture.h"
#include "platform/ports.h"

namespace orvanta::cli::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Adds views of the sign-in file on disk. `agent` is the sign-in a test starts from, so comparing
// it with stored() shows what a run changed.
class Auth : public CliFixture {
 protected:
  std::string file_text() const { return orvanta::testing::read_all(credentials_file()); }
  // An unreadable file gives null here, so the caller's expectation fails instead of an exception
  // being thrown.
  Json stored() const { return json_read_strict(file_text()).value_or(Json())["profiles"]["default"]; }
  // The stored sign-in with its access token about to expire.
  void expiring() {
    Json whole = json_read_strict(file_text()).value();
    // Five seconds ahead: the token hasn't expired yet, but it is close enough for the next run to
    // renew it.
    whole["profiles"]["default"]["accessExpiresAt"] = unix_now_ms() + 5'000;
    write_credentials(whole.dump(2));
  }
  // Looks for the tokens in `agent`; tokens that a run has renewed since are not covered.
  bool no_secret_in(const CliRun& r) const {
    for (const char* key : {"accessToken", "refreshToken"}) {
      std::string secret = agent[key];
      if (r.out.find(secret) != std::string::npos || r.err.find(secret) != std::string::npos) return false;
    }
    return true;
  }
};

TEST_F(Auth, StatusNamesTheAccountAndNeverATokenInEitherOutput) {
  for (const char* output : {"json", "text"}) {
    auto r = cli({"auth", "status"}, {{"ORVANTA_OUTPUT", output}});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.data()["user"]["email"], "owner@example.com");
    EXPECT_EQ(r.data()["apiUrl"], b.base());
    EXPECT_TRUE(no_secret_in(r)) << r.out << r.err;
  }
  // A sign-in ended at the service is no sign-in here either.
  ASSERT_EQ(b.call("POST", "/auth/native/logout", Json{{"refreshToken", agent["refreshToken"]}}).status / 100, 2);
  // The file still holds both tokens with their old expiry, so exit code 3 has to come from asking
  // the service, not from reading the file.
  auto ended = cli({"auth", "status"});
  EXPECT_EQ(ended.exit, 3);
  EXPECT_EQ(ended.code(), "authentication_required");
  EXPECT_TRUE(no_secret_in(ended));
}

TEST_F(Auth, NotSignedInAndNoServiceAreTheirOwnExitCodes) {
  std::filesystem::remove(credentials_file());
  auto r = cli({"content", "list"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_EQ(r.code(), "authentication_required");
  EXPECT_EQ(r.message(), "This terminal isn’t signed in to orvanta. Reopening the session signs its agents in again.");

  // Signed in again first, since without credentials the run would stop at exit code 3 before
  // trying to connect.
  sign_in_agents();
  b.stop();
  auto down = cli({"content", "list"});
  EXPECT_EQ(down.exit, 8);
  EXPECT_EQ(down.code(), "network");
  EXPECT_THAT(down.message(), StartsWith("Can’t reach orvanta at " + b.base() + " ("));
}

TEST_F(Auth, AnExpiringTokenIsRenewedOnceByConcurrentRunsAndRewrittenInPlace) {
  expiring();
  // Kept for the end of the test, where the service must refuse it as spent.
  std::string old_refresh = agent["refreshToken"];
  // Two runs at once: one renews under the lock, the other finds the renewed token. A second
  // renewal with the spent refresh token would be refused and fail its run.
  auto first = std::async(std::launch::async, [&] { return cli({"content", "list"}); });
  auto second = std::async(std::launch::async, [&] { return cli({"content", "list"}); });
  auto a = first.get(), c = second.get();
  EXPECT_EQ(a.exit, 0) << a.out << a.err;
  EXPECT_EQ(c.exit, 0) << c.out << c.err;

  Json now = stored();
  EXPECT_NE(now["accessToken"], agent["accessToken"]);
  EXPECT_NE(now["refreshToken"], old_refresh);
  // 30 * 60'000 ms is 30 minutes, a lower bound that tells a fresh token from the five-second one,
  // not the token's exact lifetime.
  EXPECT_GT(now["accessExpiresAt"].get<std::uint64_t>(), unix_now_ms() + 30 * 60'000);
  EXPECT_EQ(now["sessionId"], agent["sessionId"]);
  EXPECT_EQ(now["user"], agent["user"]);
  // The desktop's form: keys sorted, two-space indentation, no final line break, 0600.
  Json whole = json_read_strict(file_text()).value();
  // Parsing and dumping again gives back the same bytes only if the file was written in that form.
  EXPECT_EQ(file_text(), whole.dump(2));
  EXPECT_EQ(whole["store"], "file");
  struct stat st {};
  ASSERT_EQ(::stat(credentials_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The 401 shows that a refresh token works once. Together with both runs exiting 0, it means
  // only one of them renewed.
  EXPECT_EQ(b.call("POST", "/auth/native/refresh", Json{{"refreshToken", old_refresh}}).status, 401);
  for (const auto& entry : std::filesystem::directory_iterator(config()))
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp")));
}

TEST_F(Auth, ADamagedSignInFileIsReportedAndLeftAsItIs) {
  Json partial = agent;
  partial.erase("user");
  // In order: broken syntax, bytes that aren't UTF-8, a profile lacking a required key, a good
  // default beside a profile that is a number, and `profiles` that isn't an object.
  const std::string cases[] = {
      "{not json",
      "\xff\xfe garbage",
      Json{{"profiles", {{"default", partial}}}, {"store", "file"}}.dump(2),
      Json{{"profiles", {{"default", agent}, {"other", 7}}}, {"store", "file"}}.dump(2),
      Json{{"profiles", "default"}, {"store", "file"}}.dump(2),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    write_credentials(cases[i]);
    // Tied to the order of `cases`: index 3 is the one with the good default. Moving the cases
    // means changing this number.
    bool readable_default = i == 3;
    if (readable_default) {
      // The default profile reads fine; only a rewrite would touch the damaged one.
      Json whole = json_read_strict(cases[i]).value();
      // An expiry of now forces a renewal, which needs a rewrite. With a token still good for a
      // while, the run would have no reason to touch the file.
      whole["profiles"]["default"]["accessExpiresAt"] = unix_now_ms();
      write_credentials(whole.dump(2));
    }
    // Read after the case's own edit, so the comparison is with the bytes that both runs found.
    std::string before = file_text();
    auto r = cli({"content", "list"});
    EXPECT_EQ(r.exit, 3) << i << ": " << r.out;
    EXPECT_EQ(r.code(), "credentials_unreadable") << i << ": " << r.out;
    auto out = cli({"auth", "logout"});
    EXPECT_NE(out.exit, 0) << i;
    EXPECT_EQ(file_text(), before) << i;
  }
}

TEST_F(Auth, TheTokenGoesOnlyToTheOriginThatIssuedIt) {
  // Answers with a valid empty list, so a run that did send its request here would succeed and
  // fail the test.
  ScriptedServer elsewhere([](const net::Request&) { return json_answer(200, Json{{"items", Json::array()}}); });
  // The other origin is given once by environment variable and once by option; the empty Vars
  // marks the second pass.
  for (const Vars& vars : {Vars{{"ORVANTA_API_URL", elsewhere.base()}}, Vars{}}) {
    std::vector<std::string> args = {"content", "list"};
    if (vars.empty()) args.insert(args.end(), {"--api-url", elsewhere.base()});
    auto r = cli(args, vars);
    EXPECT_EQ(r.exit, 2) << r.out;
    EXPECT_EQ(r.code(), "usage");
  }
  // Covers both passes. A usage error alone wouldn't show that nothing was sent before it.
  EXPECT_TRUE(elsewhere.requests().empty());

  // An issuer that redirects: the redirect is the answer, and the token stays where it was sent.
  ScriptedServer target([](const net::Request&) { return json_answer(200, Json{{"items", Json::array()}}); });
  // A client that followed the 307 would repeat its request at `target` and get a valid list, so
  // following shows up both as a success and as a request there.
  ScriptedServer issuer([&](const net::Request&) {
    net::Response r;
    r.status = 307;
    r.headers.emplace_back("Location", target.base() + "/projects");
    return r;
  });
  Json moved = agent;
  // The stored issuer must match the address asked for, or the run would end with the usage error
  // tested above and send nothing.
  moved["apiUrl"] = issuer.base();
  write_credentials(Json{{"profiles", {{"default", moved}}}, {"store", "file"}}.dump(2));
  auto r = cli({"content", "list"}, {{"ORVANTA_API_URL", issuer.base()}});
  EXPECT_EQ(r.code(), "bad_answer") << r.out;
  EXPECT_EQ(r.line["error"]["status"], 307);
  // One request exactly: the redirect is neither followed nor tried again.
  EXPECT_EQ(issuer.requests().size(), 1u);
  EXPECT_TRUE(target.requests().empty());
}

TEST_F(Auth, AnswersThatAreNotTheServicesAreClearErrors) {
  struct Case {
    const char* name;
    net::Response answer;
    const char* code;
  };
  auto raw = [](unsigned status, std::string body) {
    net::Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // With status 200 an unusable body is bad_answer; with an error status the result is api_error,
  // even when the body isn't JSON. The huge body is 41,943,040 opening brackets, large and deeply
  // nested at once. In "\xc3\x28" the first byte starts a two-byte character that the second can't
  // finish. The last case is valid JSON whose escapes decode to control characters, and its own
  // `error` text must not become the code.
  const Case cases[] = {
      {"huge", raw(200, std::string(40u << 20, '[')), "bad_answer"},
      {"not UTF-8", raw(200, "{\"items\":[\"\xc3\x28\"]}"), "bad_answer"},
      {"not JSON", raw(200, "<html>hello</html>"), "bad_answer"},
      {"two values", raw(200, "{}{}"), "bad_answer"},
      {"error page", raw(502, "<html>Bad gateway</html>"), "api_error"},
      {"hostile code", raw(400, "{\"error\":\"\\u001b[31mred\",\"message\":\"\\u001b]0;x\\u0007hi\"}"), "api_error"},
  };
  for (const auto& c : cases) {
    ScriptedServer hostile([&](const net::Request&) { return c.answer; });
    Json there = agent;
    // Makes the scripted server the issuer, so the run sends its request instead of refusing the
    // address.
    there["apiUrl"] = hostile.base();
    write_credentials(Json{{"profiles", {{"default", there}}}, {"store", "file"}}.dump(2));
    auto r = cli({"content", "list"}, {{"ORVANTA_API_URL", hostile.base()}});
    // Only the first 300 bytes are shown on failure, to keep the log short.
    EXPECT_EQ(r.code(), c.code) << c.name << ": " << r.out.substr(0, 300);
    EXPECT_NE(r.exit, 0) << c.name;
    EXPECT_TRUE(utf8_valid(r.out)) << c.name;
    // In text output the server's words reach the terminal without control characters.
    auto text = cli({"content", "list"}, {{"ORVANTA_API_URL", hostile.base()}, {"ORVANTA_OUTPUT", "text"}});
    EXPECT_EQ(text.err.find('\x1b'), std::string::npos) << c.name;
  }
}

// The approval happens in the person's account: the test plays the person, finding the code
// the way Account & settings would be told it.
std::string pending_code(const Backend& b) {
  // Returns an empty code while there is no readable pending request, so the caller can poll it.
  sqlite3* db = nullptr;
  std::string code;
  if (sqlite3_open_v2((b.data() / "backend.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The running service uses the same database, so a read may meet its lock; this waits up to 10
    // seconds before giving up.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT user_code FROM cli_requests WHERE status = 'pending'", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      code = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    // The text belongs to the statement, so it has been copied into `code` by now. Finalizing a
    // null statement, after a failed prepare, does nothing.
    sqlite3_finalize(s);
  }
  // Outside the branch, because a failed open can still leave a handle that needs closing.
  sqlite3_close(db);
  return code;
}

TEST_F(Auth, DeviceSignInWritesAProfileThatSignsOutAgain) {
  orvanta::testing::TempDir home;
  // A home of its own, so the sign-in is written to the XDG folder there and not to the fixture's
  // file.
  Vars outside = {{"HOME", home.path().string()},
                  {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                  {"ORVANTA_OUTPUT", "json"}};
  // Login waits for the approval, so it runs on another thread while the test approves it.
  auto login = std::async(std::launch::async, [&] {
    return run_cli({"auth", "login", "--device", "--api-url", b.base(), "--profile", "work"}, outside);
  });
  std::string code;
  // The predicate also stores the code, so `code` is set once the wait succeeds.
  ASSERT_TRUE(orvanta::testing::eventually([&] { return !(code = pending_code(b)).empty(); }));
  ASSERT_EQ(b.call("POST", "/auth/cli/requests/" + code + "/approve", Json::object(), token).status, 200);
  auto done = login.get();
  ASSERT_EQ(done.exit, 0) << done.out << done.err;
  // The person sees the code with a hyphen after the fourth character, ABCDEFGH as ABCD-EFGH,
  // while the database and the approval path use it without one.
  EXPECT_THAT(done.err, HasSubstr(code.substr(0, 4) + "-" + code.substr(4)));
  auto file = home.path() / "config" / "orvanta" / "credentials.json";
  Json profile = json_read_strict(orvanta::testing::read_all(file)).value()["profiles"]["work"];
  EXPECT_EQ(profile["user"]["email"], "owner@example.com");
  EXPECT_EQ(profile["apiUrl"], b.base());

  // Signed-in devices show it as the CLI it is.
  bool labelled = false;
  auto devices = b.call("GET", "/auth/sessions", std::nullopt, token);
  // Matching on the stored session id ties the listed device to this very sign-in, as the account
  // has other sessions too.
  for (const auto& d : devices.body["sessions"])
    labelled = labelled || (d["id"] == profile["sessionId"] && d["client"] == "cli" &&
                            d["userAgent"].get<std::string>().starts_with("orvanta-cli/0.1.241 (linux "));
  EXPECT_TRUE(labelled) << devices.raw;

  Vars as_work = outside;
  as_work.emplace_back("ORVANTA_PROFILE", "work");
  EXPECT_EQ(run_cli({"auth", "status"}, as_work).exit, 0);
  auto out = run_cli({"auth", "logout"}, as_work);
  EXPECT_EQ(out.exit, 0) << out.out;
  EXPECT_EQ(out.data()["revoked"], true);
  // "work" was the only profile, so signing out removes the file and not just the entry.
  EXPECT_FALSE(std::filesystem::exists(file));
  // Uses the token read before the sign-out: the session must be ended at the service too, not
  // only forgotten here.
  EXPECT_EQ(b.call("POST", "/auth/native/refresh", Json{{"refreshToken", profile["refreshToken"]}}).status, 401);
  EXPECT_EQ(run_cli({"auth", "status"}, as_work).exit, 3);
}

}  // namespace
}  // namespace orvanta::cli::test
