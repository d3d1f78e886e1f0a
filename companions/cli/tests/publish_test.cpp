// Channels and publishing through orvanta-cli against the real backend, with a session's panel
// played by a scripted loopback server that answers `channels.credentials`.
#include <gmock/gmock.h>

#include "cli_fixture.h"

namespace orvanta::cli::test {
namespace {

using ::testing::ElementsAre;

// Publishes through accounts linked on the backend while a scripted server plays the session's
// panel. A command gets the panel's address and this token from in_session, asks the panel for
// channel tokens and takes them to the backend. The panel keeps the requests it got, so a test can
// check what was asked for as well as what came of it. A send needs agents_on for its account
// first, and the panel object must outlive the commands that use it.
const std::string kAgentToken(48, 'a');
const char* kSettings = R"({"format":"text","message":"Hello"})";

class Publish : public CliFixture {
 protected:
  // Switches agent publishing on with the account's own token, not the agents' one. A failure
  // throws, so a test can't go on and mistake a broken setup for a refusal.
  void agents_on(const Account& a) const {
    auto r = b.call("PUT", "/social/destinations/" + a.destination + "/agent-publishing",
                    Json{{"enabled", true}, {"textVersion", "agent-publishing-2026-10-25"}}, token);
    if (r.status != 200) throw std::runtime_error(r.raw);
  }
  // The session's panel: hands out `credentials` to the agent that holds the token.
  std::unique_ptr<ScriptedServer> panel(Json credentials, std::optional<Json> refusal = std::nullopt) const {
    // Captures by copy because the handler runs on requests that arrive after panel() has
    // returned, when its parameters are gone.
    return std::make_unique<ScriptedServer>([=](const net::Request& r) {
      // A wrong path or token gets 401, so a send that succeeds also proves that the CLI used both
      // variables correctly.
      if (r.target != "/api/panel" || r.header("Authorization") != "Bearer " + kAgentToken)
        return json_answer(401, Json{{"ok", false}, {"error", {{"code", "unauthorized"}}}});
      // Comes after the token check, so a refusal still needs a valid agent. The credentials are
      // then ignored, and callers may pass null.
      if (refusal) return json_answer(403, Json{{"ok", false}, {"error", *refusal}});
      // Hands out the same credentials whatever was asked for, with nothing missing or refused. A
      // wrong request would go unnoticed here, which is why the send test reads the recorded
      // request.
      return json_answer(200, Json{{"ok", true},
                                   {"data",
                                    {{"credentials", credentials},
                                     {"missing", {{"connections", Json::array()}, {"destinations", Json::array()}}},
                                     {"refused", {{"connections", Json::array()}}}}}});
    });
  }
  // The address holds the port of this one server, so the variables are of use only while it is
  // alive.
  Vars in_session(const ScriptedServer& p) const {
    return {{"ORVANTA_PANEL_URL", p.base()}, {"ORVANTA_AGENT_TOKEN", kAgentToken}};
  }
};

TEST_F(Publish, SendTakesTheSessionsChannelTokensAndIsSafeToRetry) {
  auto page = linked("facebook");
  agents_on(page);
  std::string id = draft();
  auto p = panel(page.credentials);
  // Kept in one vector so that the retry repeats the same arguments, mutation id included.
  std::vector<std::string> send = {"publish",       "send",
                                   "--content",     id,
                                   "--destination", page.destination,
                                   "--settings",    kSettings,
                                   "--mutation-id", "9d7b2c1e-5f4a-4b3c-8d2e-1f0a9b8c7d6e"};
  auto sent = cli(send, in_session(*p));
  ASSERT_EQ(sent.exit, 0) << sent.out << sent.err;
  std::string job = sent.data()["id"];
  EXPECT_EQ(sent.data()["contentId"], id);

  // The panel was asked for exactly the tokens a Facebook Page needs: its connection's and its own.
  auto asked = p->requests();
  // The requests were copied before the retry below, so this counts the first send alone.
  ASSERT_EQ(asked.size(), 1u);
  Json request = json_read_strict(asked[0].body).value();
  EXPECT_EQ(request["cmd"], "channels.credentials");
  // Connections are keyed by id, so the key of the first entry is the id the CLI must ask for.
  std::string connection = page.credentials["connections"].begin().key();
  EXPECT_EQ(request["connections"], Json::array({connection}));
  EXPECT_EQ(request["destinations"], Json::array({page.destination}));

  auto again = cli(send, in_session(*p));
  // The same job comes back, so the retry started no second publication.
  EXPECT_EQ(again.data()["id"], job) << again.out;
  // Run without the panel's variables: following a job needs no channel tokens.
  auto followed = cli({"jobs", "get", job});
  ASSERT_EQ(followed.exit, 0) << followed.out;
  EXPECT_EQ(followed.data()["id"], job);
  ASSERT_EQ(followed.data()["targets"].size(), 1u);
}

TEST_F(Publish, SendRefusalsKeepTheirCodes) {
  auto page = linked("facebook");
  auto closed = linked("threads");  // agents not allowed
  auto tiktok = linked("tiktok");
  agents_on(page);
  std::string id = draft();
  auto p = panel(page.credentials);
  // Null credentials will do, since this panel refuses before it would hand them out.
  auto refusing =
      panel(Json(), Json{{"code", "not_allowed"},
                         {"message", "This conversation read the web, so orvanta doesn’t hand it channel tokens."},
                         {"status", 403}});
  // Port 1 on loopback is expected to have no listener, so the connection itself fails and the CLI
  // must report a network error, not a refusal.
  auto unreachable_panel = Vars{{"ORVANTA_PANEL_URL", "http://127.0.0.1:1"}, {"ORVANTA_AGENT_TOKEN", kAgentToken}};
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    Vars vars;
    int exit;
    const char* code;
  };
  // The first three rows are faults in the call itself; the others are well formed and fail at the
  // account or the panel. TikTok wasn't switched on for agents either, yet it must answer
  // agent_publishing_unavailable and not agent_publishing_off, so the two reasons stay distinct.
  const Case cases[] = {
      {"no settings", {"--destination", page.destination}, in_session(*p), 2, "usage"},
      {"settings not an object", {"--destination", page.destination, "--settings", "[1]"}, in_session(*p), 2, "usage"},
      {"no destination", {"--settings", kSettings}, in_session(*p), 2, "usage"},
      {"agents not allowed",
       {"--destination", closed.destination, "--settings", kSettings},
       in_session(*p),
       5,
       "agent_publishing_off"},
      {"review platform",
       {"--destination", tiktok.destination, "--settings", kSettings},
       in_session(*p),
       5,
       "agent_publishing_unavailable"},
      {"conversation read the web",
       {"--destination", page.destination, "--settings", kSettings},
       in_session(*refusing),
       1,
       "not_allowed"},
      {"panel gone", {"--destination", page.destination, "--settings", kSettings}, unreachable_panel, 8, "network"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"publish", "send", "--content", id};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = cli(args, c.vars);
    EXPECT_EQ(r.exit, c.exit) << c.name << ": " << r.out;
    EXPECT_EQ(r.code(), c.code) << c.name << ": " << r.out;
  }
  // One row uses this panel and it was asked once, so the CLI doesn't repeat a request that was
  // refused.
  EXPECT_EQ(refusing->requests().size(), 1u);
  // Nothing went out for any of them.
  auto jobs = get("/projects/" + project + "/publications");
  EXPECT_TRUE(jobs.body["items"].empty()) << jobs.raw;
}

// Leaves out agents_on and the panel: a request only waits for a decision, so filing it needs
// neither the agent switch nor channel tokens.
TEST_F(Publish, RequestsAreFiledListedAndFollowedToTheirDecision) {
  auto page = linked("facebook");
  std::string id = draft();
  auto accounts = cli({"channels", "destinations", "--limit", "100"});
  ASSERT_EQ(accounts.exit, 0) << accounts.out;
  ASSERT_EQ(accounts.data().size(), 1u);
  EXPECT_EQ(accounts.data()[0]["destination"]["id"], page.destination);
  // Available is not the same as switched on: agents_on was never called here, and this is still
  // true.
  EXPECT_EQ(accounts.data()[0]["destination"]["agentPublishingAvailable"], true);

  // Six hundred characters, for the request further down that must end with exit code 2.
  std::string note(600, 'n');
  auto filed =
      cli({"publish", "request", "--content", id, "--destination", page.destination, "--at", "2031-03-30T10:00", "--tz",
           "Europe/Berlin", "--note", "Post at launch.", "--mutation-id", "4a3b2c1d-0e9f-4a8b-9c7d-6e5f4a3b2c1d"});
  ASSERT_EQ(filed.exit, 0) << filed.out;
  std::string request = filed.data()["id"];
  EXPECT_EQ(filed.data()["state"], "awaiting_review");
  EXPECT_EQ(filed.data()["note"], "Post at launch.");
  // The wall time comes back as typed, not converted. Berlin is on summer time from that morning,
  // so 10:00 there is 08:00 UTC, but the answer still says 10:00.
  EXPECT_EQ(filed.data()["wallTime"], "2031-03-30T10:00");
  EXPECT_EQ(cli({"publish", "request", "--content", id, "--destination", page.destination, "--note", note}).exit, 2);

  auto waiting = cli({"requests", "get", request});
  EXPECT_EQ(waiting.data()["state"], "awaiting_review");
  // The decline has to name a version, so the request is read again just before it.
  Json latest = get("/publication-requests/" + request).body;
  ASSERT_EQ(post("/publication-requests/" + request + "/decline", Json{{"version", latest["version"]}}).status, 200);
  // Waits only after the decision is made, so the call finds a settled state and returns. Run
  // before the decline it would hold up the test, since nothing else here decides the request.
  auto decided = cli({"requests", "get", request, "--wait"});
  ASSERT_EQ(decided.exit, 0) << decided.out;
  EXPECT_EQ(decided.data()["state"], "declined");
  EXPECT_EQ(cli({"requests", "get", "4a3b2c1d-0e9f-4a8b-9c7d-000000000000"}).exit, 4);
}

// The account was never opened to agents, and the check still answers eligible, so a positive
// check doesn't promise that an agent's send will be accepted.
TEST_F(Publish, CheckCarriesTheSessionsTokensToThePreflight) {
  auto page = linked("facebook");
  std::string id = draft();
  auto p = panel(page.credentials);
  auto checked = cli({"publish", "check", "--content", id, "--destination", page.destination, "--settings", kSettings},
                     in_session(*p));
  ASSERT_EQ(checked.exit, 0) << checked.out;
  EXPECT_EQ(checked.data()["eligible"], true) << checked.out;
  // Without the computer's tokens the service can't check the account.
  auto bare = cli({"publish", "check", "--content", id, "--destination", page.destination});
  // This call has no panel variables, and the refusal names the missing authorization instead of
  // answering that the content isn't eligible.
  EXPECT_EQ(bare.code(), "channel_authorization_required") << bare.out;
  EXPECT_EQ(bare.exit, 5);
}

}  // namespace
}  // namespace orvanta::cli::test
