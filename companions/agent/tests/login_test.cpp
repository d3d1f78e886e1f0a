// The login mode of the real orvanta-agent against the fake OAuth service, reached through the
// test-only ORVANTA_AGENT_TEST_OAUTH table; this test is its desktop and answers its credential
// requests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_oauth.h"
#include "known_providers.h"
#include "login_host.h"
#include "net/http_client.h"
#include "oauth.h"

namespace orvanta::agent {
namespace {

using orvanta::testing::FakeOAuth;
using orvanta::testing::FakeOAuthOptions;
using testing::AgentUnderTest;
using namespace std::chrono_literals;

constexpr const char* kClient = "orvanta-test-client";

// Gives the environment entry for a table of one plan. An `authorize` address leads the agent to
// the browser sign-in, and a `device` address, as in seam_device, to the device code.
std::string seam_pkce(const FakeOAuth& f, const std::string& plan = "openai") {
  Json t = {{plan, {{"authorize", f.authorize_url()}, {"token", f.token_url()}, {"client_id", kClient}}}};
  return "ORVANTA_AGENT_TEST_OAUTH=" + t.dump();
}
std::string seam_device(const FakeOAuth& f, const std::string& plan = "github-copilot") {
  Json t = {{plan, {{"device", f.device_url()}, {"token", f.token_url()}, {"client_id", kClient}}}};
  return "ORVANTA_AGENT_TEST_OAUTH=" + t.dump();
}

// The smallest start line these tests use; the agent refuses one with another `v` or without a
// provider, as the LoginStart test shows.
Json init_login(const std::string& plan) {
  return {{"t", "init_login"}, {"v", 1}, {"provider", plan}, {"deviceId", "5f0c2c35-58a6-4a8e-9a35-1f3a3a4b7f11"}};
}

// What a browser does with an address: one GET, redirects not followed.
net::ClientResponse browser_get(const std::string& url) {
  net::ClientSettings s;
  // The addresses are on this machine, so a proxy must not come between.
  s.use_proxy = false;
  s.read_timeout = 30s;
  auto r = net::HttpClient(s).send(net::ClientRequest{"GET", url, {}, {}});
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  // A failed call is recorded above and gives an empty response, so the caller's own checks go on
  // without reading a missing value.
  return r ? *r : net::ClientResponse{};
}

// Names are compared without regard to case, as HTTP requires. The first match wins, and a missing
// header gives an empty string.
std::string header(const net::ClientResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

// Replaces the value of one query field of an address.
std::string with_field(const std::string& url, const std::string& name, const std::string& value) {
  // The address must have a query. It is decoded, changed and encoded again, so "?code=x&state=y"
  // with state set to "z" keeps its code and carries state=z; the order of the fields may change.
  auto q = url.find('?');
  auto fields = form_decode(url.substr(q + 1));
  fields[name] = value;
  std::vector<std::pair<std::string, std::string>> list(fields.begin(), fields.end());
  return url.substr(0, q) + "?" + form_encode(list);
}

// Nothing the agent wrote to its standard error holds a token the fake handed out.
void expect_no_tokens_on_stderr(AgentUnderTest& a, const FakeOAuth& f) {
  // Checks the tokens issued up to now, so call it once the sign-in has got as far as the test
  // takes it.
  const std::string err = a.stderr_text();
  for (const auto& t : f.issued_access()) EXPECT_EQ(err.find(t), std::string::npos);
  for (const auto& t : f.issued_refresh()) EXPECT_EQ(err.find(t), std::string::npos);
}

struct LoginTest : ::testing::Test {
  // Each test gets its own fake, registered for the client id that the seam tables name. If it
  // doesn't start, the ASSERT keeps the test body from running.
  void SetUp() override {
    auto f = FakeOAuth::start({.client_id = kClient});
    ASSERT_TRUE(f);
    fake = std::move(*f);
  }
  std::unique_ptr<FakeOAuth> fake;
};

TEST_F(LoginTest, PkceOverLoopbackStoresTheTokenThroughALease) {
  auto a = AgentUnderTest::start("login", {seam_pkce(*fake)});
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->send(init_login("openai")));
  auto open = a->wait_login("open_url");
  ASSERT_TRUE(open);
  const std::string url = (*open)["url"].get<std::string>();
  // rfind with position 0 can only match at the start, so this is a prefix test.
  ASSERT_EQ(url.rfind(fake->authorize_url() + "?", 0), 0u) << url;
  auto q = form_decode(url.substr(url.find('?') + 1));
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["client_id"], kClient);
  EXPECT_EQ(q["code_challenge_method"], "S256");
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url needs
  // 43.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  EXPECT_EQ(q["redirect_uri"].rfind("http://127.0.0.1:", 0), 0u);

  // Anything that reaches the loopback without this sign-in's state is turned away and changes
  // nothing; another path is unknown.
  EXPECT_EQ(browser_get(q["redirect_uri"] + "?code=stolen&state=nope").status, 400);
  EXPECT_EQ(browser_get(q["redirect_uri"] + "?code=stolen").status, 400);
  auto slash = q["redirect_uri"].rfind('/');
  EXPECT_EQ(browser_get(q["redirect_uri"].substr(0, slash) + "/other?state=" + q["state"]).status, 404);

  auto consent = browser_get(url);
  ASSERT_EQ(consent.status, 302);
  // browser_get doesn't follow redirects, so the test carries the code back to the agent's
  // loopback listener itself.
  auto back = browser_get(header(consent, "Location"));
  EXPECT_EQ(back.status, 200);
  EXPECT_NE(back.body.find("Signed in"), std::string::npos);

  ASSERT_TRUE(a->wait_login("done"));
  // The end of the program also means that all its output has been read, so the request list below
  // is final.
  auto exit = a->wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);

  ASSERT_EQ(fake->issued_access().size(), 1u);
  const Json stored = a->credential("openai");
  EXPECT_EQ(stored["type"], "oauth");
  EXPECT_EQ(stored["access"], fake->issued_access()[0]);
  EXPECT_EQ(stored["refresh"], fake->issued_refresh()[0]);
  EXPECT_TRUE(stored["expires"].is_number_unsigned());
  EXPECT_TRUE(fake->refusals().empty());

  auto reqs = a->requests();
  // One lease is opened and closed for the whole sign-in, with no separate read.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["op"], "cred.modify_begin");
  EXPECT_EQ(reqs[0]["providerId"], "openai");
  EXPECT_EQ(reqs[1]["op"], "cred.modify_end");
  EXPECT_EQ(reqs[1]["write"], true);
  // The host numbers leases from one, so this shows that the write used the lease just granted.
  EXPECT_EQ(reqs[1]["lease"], "l-1");
  expect_no_tokens_on_stderr(*a, *fake);
  // The token leaves only inside the lease's write, never in a progress line.
  for (const auto& l : a->lines_of("login")) {
    EXPECT_EQ(l.dump().find(fake->issued_access()[0]), std::string::npos);
  }
}

TEST_F(LoginTest, APastedAddressFinishesTheSignInAndOnlyOneOfThisSignIn) {
  auto a = AgentUnderTest::start("login", {seam_pkce(*fake)});
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->send(init_login("openai")));
  auto open = a->wait_login("open_url");
  auto prompt = a->wait_login("prompt");
  ASSERT_TRUE(open && prompt);
  const std::string id = (*prompt)["id"].get<std::string>();
  EXPECT_FALSE(id.empty());
  // The browser ended on a page that didn't load: the person copies its address.
  auto consent = browser_get((*open)["url"].get<std::string>());
  ASSERT_EQ(consent.status, 302);
  // This address is never fetched, so the code can reach the agent only through the paste.
  const std::string landed = header(consent, "Location");

  ASSERT_TRUE(a->send({{"t", "cmd"},
                       {"id", "c-1"},
                       {"op", "login_input"},
                       {"promptId", id},
                       {"value", with_field(landed, "state", "someone-else")}}));
  // Asked again, not finished.
  ASSERT_TRUE(a->wait_line([](const Json& l) {
    // The first prompt is still among the lines and wait_line scans them all, so the kind alone
    // would match it; the message tells the second prompt from it.
    return l.value("kind", Json()) == "prompt" &&
           l.value("message", Json()).get<std::string>().find("doesn’t belong") != std::string::npos;
  }));
  // The foreign state is caught before the code is exchanged, which leaves the code good for the
  // next paste.
  EXPECT_TRUE(fake->issued_access().empty());

  // The same prompt id is still accepted after the refusal, and the spaces and line break around a
  // pasted address don't matter.
  ASSERT_TRUE(
      a->send({{"t", "cmd"}, {"id", "c-2"}, {"op", "login_input"}, {"promptId", id}, {"value", "  " + landed + "\n"}}));
  ASSERT_TRUE(a->wait_login("done"));
  EXPECT_EQ(a->credential("openai")["access"], fake->issued_access().at(0));
  expect_no_tokens_on_stderr(*a, *fake);
}

TEST_F(LoginTest, DeviceAuthorizationShowsTheCodeAndPollsUntilApproved) {
  auto a = AgentUnderTest::start("login", {seam_device(*fake)});
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->send(init_login("github-copilot")));
  auto open = a->wait_login("open_url");
  ASSERT_TRUE(open);
  EXPECT_EQ((*open)["url"], fake->verification_url());
  EXPECT_EQ((*open)["code"], "WDJB-MJHT");
  EXPECT_TRUE((*open)["instructions"].is_string());
  // Allows more than the default 20s, since a device sign-in waits between its polls.
  ASSERT_TRUE(a->wait_login("done", 30s));
  EXPECT_EQ(a->credential("github-copilot")["access"], fake->issued_access().at(0));
  // One pending answer, then the approval.
  int polls = 0;
  for (const auto& r : fake->seen())
    if (r.target == "/token") ++polls;
  EXPECT_EQ(polls, 2);
  expect_no_tokens_on_stderr(*a, *fake);
}

TEST(LoginOutcomes, RefusalsEndWithAnErrorAndStoreNothing) {
  struct Case {
    const char* name;
    // Sets only the fake's side. The agent is given kClient in every case, so "someone-else" here
    // makes the two disagree.
    FakeOAuthOptions opts;
    bool device;
    // The code expected in the agent's error line.
    const char* code;
  };
  const Case cases[] = {
      {"browser declined", {.client_id = kClient, .authorize_outcome = "deny"}, false, "declined"},
      {"device declined", {.client_id = kClient, .pending_polls = 0, .device_outcome = "deny"}, true, "declined"},
      {"device code expired", {.client_id = kClient, .pending_polls = 0, .device_outcome = "expire"}, true, "expired"},
      {"wrong client", {.client_id = "someone-else"}, true, "failed"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure. A failed ASSERT leaves the whole test, so the cases after it
    // don't run.
    SCOPED_TRACE(c.name);
    auto f = FakeOAuth::start(c.opts);
    ASSERT_TRUE(f);
    // The table holds either an authorize or a device address, never both, so each case has just
    // one flow to take.
    Json t = {{"openai", {{"authorize", (*f)->authorize_url()}, {"token", (*f)->token_url()}, {"client_id", kClient}}}};
    if (c.device)
      t = {{"openai", {{"device", (*f)->device_url()}, {"token", (*f)->token_url()}, {"client_id", kClient}}}};
    auto a = AgentUnderTest::start("login", {"ORVANTA_AGENT_TEST_OAUTH=" + t.dump()});
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send(init_login("openai")));
    // Declining still sends the browser back to the loopback, and that page answers 200; the
    // refusal shows only in the agent's error line.
    if (!c.device) {
      auto open = a->wait_login("open_url");
      ASSERT_TRUE(open);
      auto consent = browser_get((*open)["url"].get<std::string>());
      ASSERT_EQ(consent.status, 302);
      EXPECT_EQ(browser_get(header(consent, "Location")).status, 200);
    }
    auto error = a->wait_login("error", 30s);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["code"], c.code);
    EXPECT_TRUE((*error)["message"].is_string());
    // Must come before the checks below: once the output has ended, no late request or "done" line
    // can follow them.
    EXPECT_TRUE(a->wait_exit());
    // Not even a lease was asked for, so the store was never approached.
    EXPECT_TRUE(a->requests().empty());
    EXPECT_TRUE(a->credential("openai").is_null());
    // With the output ended, looking once at the lines already received is enough.
    EXPECT_FALSE(a->wait_login("done", 0ms));
  }
}

TEST_F(LoginTest, CancelEndsTheSignInAtOnceWithoutStoringAnything) {
  for (bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "pkce");
    // Each round needs a fake whose device code is never approved, so the fixture's own isn't
    // used. The sign-in then can't finish before the cancel arrives.
    auto f = FakeOAuth::start({.client_id = kClient, .device_outcome = "never"});
    ASSERT_TRUE(f);
    auto a = AgentUnderTest::start("login", {device ? seam_device(**f, "openai") : seam_pkce(**f)});
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send(init_login("openai")));
    // Cancels only once the sign-in is under way, not while the agent is still starting.
    ASSERT_TRUE(a->wait_login("open_url"));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(a->send({{"t", "cmd"}, {"id", "c-1"}, {"op", "login_cancel"}}));
    auto error = a->wait_login("error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["code"], "cancelled");
    // The wait allows more than the 3s checked below, so an exit that is a little slow fails on
    // its time and not as a missing exit.
    auto exit = a->wait_exit(5s);
    ASSERT_TRUE(exit);
    // Well inside the desktop's grace before it terminates the agent.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
    EXPECT_TRUE(a->requests().empty());
    EXPECT_TRUE((*f)->issued_access().empty());
  }
}

TEST_F(LoginTest, TheDesktopGoingAwayEndsTheSignIn) {
  auto a = AgentUnderTest::start("login", {seam_pkce(*fake)});
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->send(init_login("openai")));
  ASSERT_TRUE(a->wait_login("open_url"));
  // No cancel command is sent: the end of input alone must make the agent leave, though a browser
  // sign-in is still open. Only the exit is checked, not its code.
  a->close_input();
  EXPECT_TRUE(a->wait_exit(5s));
}

TEST_F(LoginTest, ARefusedWriteIsReportedAndNotCalledDone) {
  // The device flow needs no browser step from the test, so the sign-in reaches its write by
  // itself.
  auto a = AgentUnderTest::start("login", {seam_device(*fake, "openai")});
  ASSERT_TRUE(a);
  a->on_request([](const Json& req) -> std::optional<Json> {
    // Other requests fall through to the store, so the agent gets a real lease and is refused only
    // when it tries to write.
    if (req.value("op", Json()) != "cred.modify_end") return std::nullopt;
    return Json{
        {"ok", false},
        {"error", {{"code", "signed_out"}, {"message", "This sign-in was signed out or replaced in AI providers."}}}};
  });
  ASSERT_TRUE(a->send(init_login("openai")));
  auto error = a->wait_login("error", 30s);
  ASSERT_TRUE(error);
  // The store's own code reaches the error line, so the desktop can tell this from a sign-in that
  // the service refused.
  EXPECT_EQ((*error)["code"], "signed_out");
  EXPECT_FALSE(a->wait_login("done", 0ms));
  expect_no_tokens_on_stderr(*a, *fake);
}

TEST(LoginStart, PlansWithoutAFlowAndBadStartLinesAreRefused) {
  // A plan the table doesn't hold: an error line, never a browser.
  {
    auto a = AgentUnderTest::start("login", {R"(ORVANTA_AGENT_TEST_OAUTH={})"});
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send(init_login("anthropic")));
    auto error = a->wait_login("error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["code"], "unsupported");
    EXPECT_TRUE(a->wait_exit());
    // The error is the only login line, so no open_url was sent before it.
    EXPECT_TRUE(a->lines_of("login").size() == 1);
  }
  // In turn: no provider, the wrong `t`, an unsupported `v`, and a line that isn't an object.
  for (const char* first : {R"({"t":"init_login","v":1})", R"({"t":"init","v":1,"provider":"openai"})",
                            R"({"t":"init_login","v":2,"provider":"openai"})", "not json"}) {
    SCOPED_TRACE(first);
    auto a = AgentUnderTest::start("login");
    ASSERT_TRUE(a);
    // The last case is sent as a JSON string, quotes included: the line parses, but it isn't an
    // object.
    ASSERT_TRUE(a->send(first[0] == '{' ? json_read_strict(first).value() : Json(first)));
    // A first line that isn't an object is skipped and the wait goes on, so the end of input is
    // what settles that case without sitting out the agent's limit.
    a->close_input();
    ASSERT_TRUE(a->wait_t("fatal"));
    auto exit = a->wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_NE(exit->code, 0);
  }
}

TEST(OAuthPieces, PkceFormsAndTheTable) {
  // RFC 7636's own example pair.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value(),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto p = pkce_new().value(), p2 = pkce_new().value();
  // 43 characters is the shortest verifier that RFC 7636 allows.
  EXPECT_EQ(p.verifier.size(), 43u);
  EXPECT_NE(p.verifier, p2.verifier);
  EXPECT_EQ(p.challenge, pkce_challenge(p.verifier).value());
  // Finding nothing outside this set means that every character is URL-safe base64, with no "="
  // padding.
  EXPECT_EQ(p.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  // A space is written as %20 and not as a plus, though the decoder below reads both a plus and an
  // escape.
  EXPECT_EQ(form_encode({{"redirect_uri", "http://127.0.0.1:5/cb?x=1&y"}, {"scope", "a b"}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb%3Fx%3D1%26y&scope=a%20b");
  // An escaped plus stays a plus while a bare one becomes a space, the first of two equal names
  // wins, and a name without "=" is still kept.
  auto d = form_decode("code=a%2Bb&state=x+y&code=second&empty=&flag&&=v");
  EXPECT_EQ(d["code"], "a+b");
  EXPECT_EQ(d["state"], "x y");
  EXPECT_EQ(d["empty"], "");
  EXPECT_EQ(d.count("flag"), 1u);
  EXPECT_EQ(url_with_query("https://h/a", {{"k", "v"}}), "https://h/a?k=v");
  // An address that already has a query is extended with "&" instead of a second "?".
  EXPECT_EQ(url_with_query("https://h/a?x=1", {{"k", "v"}}), "https://h/a?x=1&k=v");

  // This build carries no client registration, so no plan is available without the test table;
  // with it, exactly the plans it names (and complete ones) are.
  ASSERT_EQ(std::getenv("ORVANTA_AGENT_TEST_OAUTH"), nullptr);
  for (const char* plan : {"openai", "anthropic", "openai-codex", "github-copilot", "openrouter", "xai", "kimi-coding"})
    EXPECT_FALSE(plan_sign_in_available(plan)) << plan;
  ::setenv("ORVANTA_AGENT_TEST_OAUTH",
           R"({"openai":{"authorize":"http://a","token":"http://t","client_id":"c"},)"
           R"("xai":{"token":"http://t","client_id":"c"},"kimi-coding":{"device":"http://d","token":"http://t"}})",
           1);
  // The answer changes with the variable inside one process, so the table must not be cached after
  // the first call.
  EXPECT_TRUE(plan_sign_in_available("openai"));
  EXPECT_FALSE(plan_sign_in_available("xai"));          // neither authorize nor device
  EXPECT_FALSE(plan_sign_in_available("kimi-coding"));  // no client id
  EXPECT_FALSE(plan_sign_in_available("anthropic"));
  ::setenv("ORVANTA_AGENT_TEST_OAUTH", "{not json", 1);
  // A table that doesn't parse counts as holding no plans; the earlier good one isn't remembered.
  EXPECT_FALSE(plan_sign_in_available("openai"));
  ::unsetenv("ORVANTA_AGENT_TEST_OAUTH");
}

}  // namespace
}  // namespace orvanta::agent
