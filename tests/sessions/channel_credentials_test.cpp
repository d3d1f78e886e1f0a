// `channels.credentials` posted by a session agent to its session's loopback server: the checks
// the dispatcher makes before the broker is asked, in their order, what reaches the broker, and
// the statuses its failures come back with.
#include "sessions/panel/channel_credentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_state.h"
#include "chat/tool_policy.h"
#include "sessions/agents/agent_auth.h"
#include "sessions/channels_link.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::http_raw;
using testing::TempFolder;

// Posts `channels.credentials` to a session's loopback server and checks both the reply and what a
// scripted link received. The fixture opens a session with two agent tokens, one belonging to a
// conversation marked as having read the web. Tests set the broker's `answer` before asking and
// drain its `calls` afterwards, so an empty list proves that a refusal came first. The link and
// the sign-in are left out of `SetUp`: a fixture test has to add both before a request can reach
// the broker. Two plain tests call the dispatcher directly, for a runtime without chat and for one
// already destroyed.
const std::string kToken = std::string(48, 'a');
const std::string kWebToken = std::string(48, 'b');
constexpr const char* kAgent = "a0000a1";
constexpr const char* kWebAgent = "a0000a2";
constexpr const char* kOrigin = "https://api.orvanta.example";

// Stands where the broker would: records what it is asked and answers what the test scripted.
class ScriptedBroker : public ChannelsLink {
 public:
  struct Call {
    std::string user_id, bearer;
    std::vector<std::string> connections, destinations;
    std::uint64_t min_life_ms;
  };
  std::string api_origin() const override { return kOrigin; }
  Result<Json> channel_credentials(const std::string& user_id, const std::string& bearer,
                                   const std::vector<std::string>& connections,
                                   const std::vector<std::string>& destinations, std::uint64_t min_life_ms) override {
    // `post` blocks the test's thread until the reply arrives, so this runs on another thread and
    // the list needs the lock. Tests assign `answer` without it, which works because they do so
    // between requests.
    std::lock_guard lock(mu);
    calls.push_back({user_id, bearer, connections, destinations, min_life_ms});
    return answer;
  }
  std::vector<Call> take() {
    std::lock_guard lock(mu);
    // Swapping in an empty list means the next `take` sees just the calls made since, so a loop
    // can demand one call per case.
    return std::exchange(calls, {});
  }

  std::mutex mu;
  std::vector<Call> calls;
  Result<Json> answer = Json::object();
};

Credentials sign_in(std::string user_id, std::string api_url = "https://API.orvanta.example/v1/") {
  Credentials c;
  c.api_url = std::move(api_url);
  c.access_token = "access-1";
  c.refresh_token = "refresh-1";
  c.access_expires_at = 1735689600000;
  c.user = {std::move(user_id), "p@example.com"};
  c.session_id = "cli_1";
  return c;
}

class ChannelCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<testing::RecordingSink>();
    rt = testing::runtime_with_chat(tmp.path() / "data", sink, nullptr);
    auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    id = (*snap)["id"];
    const std::string origin = (*snap)["origin"];
    port = std::stoi(origin.substr(origin.rfind(':') + 1));
    session = *session_lookup_open(rt, id);
    session->token_add(kToken, kAgent);
    session->token_add(kWebToken, kWebAgent);
    // The second agent's conversation fetched a page.
    auto policy = chat_policy_get(*session);
    ASSERT_TRUE(policy);
    HostCallContext ctx;
    ctx.session_id = id;
    ctx.agent_id = kWebAgent;
    ctx.session_dir = session->dir;
    // The report is filed under the session and agent ids in `ctx`, so it marks `kWebAgent` and
    // leaves requests with `kToken` unaffected.
    policy->policy_taint_report(ctx, Json{{"source", "web_fetch"}, {"detail", "https://example.com"}});
  }
  void TearDown() override {
    // `SetUp` fills `rt` before its first assertion, so there is a runtime to close even when
    // `SetUp` stopped early. The test's own hold on the session is dropped before the close.
    session.reset();
    sessions_close_all(rt);
  }

  testing::HttpAnswer post(const Json& request, const std::string& token = kToken) {
    return http_raw(port, "POST", "/api/panel",
                    {"Host: 127.0.0.1:" + std::to_string(port), "Authorization: Bearer " + token}, request.dump());
  }
  Json ask(const Json& extra = Json::object(), const std::string& token = kToken) {
    Json request = extra;
    // Set after copying `extra`, so a case can't replace the command. A bare `{}` passed as
    // `extra` is JSON null, which this assignment turns into an object.
    request["cmd"] = "channels.credentials";
    auto a = post(request, token);
    Json body = Json::parse(a.body);
    // The HTTP status must agree with the one inside the error body, or be 200 when `ok` is true,
    // so the tests need to compare just the body.
    EXPECT_EQ(a.status, body["ok"] == true ? 200 : body["error"]["status"].get<int>());
    return body;
  }
  void sign_in_as(const Credentials& c) {
    auto set = agent_auth_set(rt, id, c);
    ASSERT_TRUE(set.has_value()) << set.error().message;
  }

  TempFolder tmp;
  std::shared_ptr<testing::RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  std::shared_ptr<ScriptedBroker> broker = std::make_shared<ScriptedBroker>();
  std::string id;
  int port = 0;
};

void expect_error(const Json& body, int status, const std::string& code, const std::string& message) {
  ASSERT_EQ(body["ok"], false) << body.dump();
  EXPECT_EQ(body["error"]["status"], status) << body.dump();
  EXPECT_EQ(body["error"]["code"], code);
  EXPECT_EQ(body["error"]["message"], message);
  EXPECT_EQ(body["error"]["details"], nullptr);
  EXPECT_EQ(body["error"]["retryable"], false);
  EXPECT_EQ(body["error"]["next_action"]["type"], status == 400 ? "fix_input" : "none");
}

TEST_F(ChannelCredentials, RefusedBeforeTheBrokerIsAskedInTheirOrder) {
  const std::string signed_out = "This session isn’t signed in to orvanta. Reopen it from orvanta.";

  // No broker in this build: nothing else is looked at.
  expect_error(ask(), 503, "channel_store_unavailable", "Channel tokens aren’t available in this build.");
  ASSERT_TRUE(rt->set_channels_link(broker));

  // A conversation that read the web gets no tokens, signed in or not.
  const std::string web =
      "This conversation read the web, so orvanta doesn’t hand it channel tokens. Ask the person with `orvanta "
      "publish request`.";
  // Not signed in yet, and still 403 rather than 401: the web check comes ahead of the sign-in
  // check. Repeating it below, signed in as `u2`, shows it comes ahead of the account check too.
  expect_error(ask({}, kWebToken), 403, "not_allowed", web);

  expect_error(ask(), 401, "authentication_required", signed_out);

  sign_in_as(sign_in("u2"));
  // The bad `connections` would be a 400 by itself; getting 403 shows the account is compared
  // before the arguments are checked.
  expect_error(ask({{"connections", "not a list"}}), 403, "not_allowed",
               "This session belongs to another orvanta account.");
  expect_error(ask({}, kWebToken), 403, "not_allowed", web);

  const std::string other_server =
      "This session signs in to another orvanta server than the one this app sends channel tokens to.";
  // Another port, another scheme and host, and the parent domain all count as other origins. The
  // sign-in is as `u1`, who passes the account check, so the origin decides.
  for (const char* url : {"https://api.orvanta.example:8443", "http://127.0.0.1:8780", "https://orvanta.example"}) {
    SCOPED_TRACE(url);
    sign_in_as(sign_in("u1", url));
    expect_error(ask(), 403, "channel_origin_mismatch", other_server);
  }

  // The sign-in file gone while the flag stays: not signed in after all.
  sign_in_as(sign_in("u1"));
  fs::remove(agent_auth_dir(rt->data_dir(), id) / "credentials.json");
  expect_error(ask(), 401, "authentication_required", signed_out);
  EXPECT_TRUE(broker->take().empty());
}

TEST_F(ChannelCredentials, ArgumentsAreCheckedBeforeTheBroker) {
  ASSERT_TRUE(rt->set_channels_link(broker));
  sign_in_as(sign_in("u1"));
  const std::string lists = "connections and destinations are lists of ids.";
  const std::string ms = "minLifeMs is a number of milliseconds.";
  struct Case {
    Json request;
    std::string message;
  };
  // A float isn't refused for being a float: 1.5 fails here, while the next test sends 1e3 and the
  // broker gets 1000.
  const Case cases[] = {
      {{{"connections", "c1"}}, lists},
      {{{"connections", Json::array({"c1", 1})}}, lists},
      {{{"destinations", Json::object()}}, lists},
      {{{"destinations", Json::array({nullptr})}}, lists},
      {{{"connections", true}, {"minLifeMs", -1}}, lists},  // the lists come first
      {{{"minLifeMs", -1}}, ms},
      {{{"minLifeMs", 1.5}}, ms},
      {{{"minLifeMs", "600000"}}, ms},
      {{{"minLifeMs", true}}, ms},
      {{{"minLifeMs", Json::object()}}, ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    expect_error(ask(c.request), 400, "usage", c.message);
  }
  EXPECT_TRUE(broker->take().empty());
}

TEST_F(ChannelCredentials, TheBrokerGetsTheSignInTheListsAndTheMinimumLife) {
  ASSERT_TRUE(rt->set_channels_link(broker));
  sign_in_as(sign_in("u1"));
  broker->answer = Json::parse(R"({
    "credentials": {"connections": {"c1": {"accessToken": "tok-1", "expiresAt": null}},
                    "destinations": {"d1": {"token": "page-1"}}},
    "missing": {"connections": ["yt"], "destinations": []},
    "refused": {"connections": ["yt"]}})");

  struct Case {
    Json request;
    std::vector<std::string> connections, destinations;
    std::uint64_t min_life;
  };
  // JSON null counts as not given, so the default of 600000 applies. Larger values are cut to
  // 3600000, as 5000000 is; 1e30 doesn't fit 64 bits, so the cap has to act before the conversion
  // to an integer. Repeated ids reach the broker as sent.
  const Case cases[] = {
      {Json::object(), {}, {}, 600000},
      {{{"connections", nullptr}, {"destinations", nullptr}, {"minLifeMs", nullptr}}, {}, {}, 600000},
      {{{"connections", Json::array()}}, {}, {}, 600000},
      {{{"connections", {"c1", "yt", "c1"}}, {"destinations", {"d1"}}, {"minLifeMs", 60000}},
       {"c1", "yt", "c1"},
       {"d1"},
       60000},
      {{{"minLifeMs", 5000000}}, {}, {}, 3600000},
      {{{"minLifeMs", 3600000}}, {}, {}, 3600000},
      {{{"minLifeMs", 0}}, {}, {}, 0},
      {{{"minLifeMs", 1e3}}, {}, {}, 1000},
      {{{"minLifeMs", 1e30}}, {}, {}, 3600000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    Json body = ask(c.request);
    ASSERT_EQ(body["ok"], true) << body.dump();
    EXPECT_EQ(body["data"], broker->answer.value());
    auto calls = broker->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].user_id, "u1");
    // The person's access token from the sign-in, not the agent token that authorised the HTTP
    // request.
    EXPECT_EQ(calls[0].bearer, "access-1");
    EXPECT_EQ(calls[0].connections, c.connections);
    EXPECT_EQ(calls[0].destinations, c.destinations);
    EXPECT_EQ(calls[0].min_life_ms, c.min_life);
  }

  // The reply's keys come sorted, as every panel reply's.
  auto raw = post(Json{{"cmd", "channels.credentials"}});
  // Compared as raw text because parsing would lose the order of the keys. A result of 0 means the
  // reply begins with this text.
  EXPECT_EQ(raw.body.find(R"({"data":{"credentials":{"connections":{"c1":{"accessToken":"tok-1","expiresAt":null}})"),
            0u)
      << raw.body;
}

TEST_F(ChannelCredentials, BrokerFailuresKeepTheirWordsAndTakeTheirStatusFromTheCode) {
  ASSERT_TRUE(rt->set_channels_link(broker));
  sign_in_as(sign_in("u1"));
  struct Case {
    const char* code;
    std::string message;
    int status;
  };
  // The second message speaks of signing in but comes back as 400, not 401, because the status
  // follows the code and not the wording. `channels_bad_answer` and `internal` both become 500.
  const Case cases[] = {
      {"channels_invalid_request", "At most 10 connection in one call.", 400},
      {"channels_invalid_request", "This session isn’t signed in to orvanta.", 400},
      {"channel_refresh_failed",
       "Couldn’t renew this channel’s token on this computer. Check the connection and retry.", 502},
      {"channel_store_unavailable", "Couldn’t read this computer’s credential store (locked).", 503},
      {"channels_bad_answer", "orvanta sent a connection this app can’t read.", 500},
      {"internal", "Something broke.", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    broker->answer = fail(c.code, c.message);
    expect_error(ask({{"connections", {"c1"}}}), c.status, c.code, c.message);
  }
}

TEST(ChannelCredentialsWithoutChat, ARuntimeWithoutThePolicyCountsAsHavingReadTheWeb) {
  TempFolder tmp;
  auto rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), nullptr);
  auto broker = std::make_shared<ScriptedBroker>();
  ASSERT_TRUE(rt->set_channels_link(broker));
  auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  auto session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
  // With a matching account and server, the sign-in, account and origin checks have nothing to
  // refuse, so the 403 is left to the web check.
  ASSERT_TRUE(agent_auth_set(rt, session->id, sign_in("u1")).has_value());

  PanelReply r = session->panel_command_dispatch(kAgent, Json{{"cmd", "channels.credentials"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body["error"]["code"], "not_allowed");
  EXPECT_TRUE(broker->take().empty());
  session.reset();
  sessions_close_all(rt);
}

TEST(ChannelCredentialsClosing, ASessionWhoseAppIsGoneAnswersClosing) {
  TempFolder tmp;
  std::weak_ptr<SessionRuntime> gone;
  {
    auto rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), nullptr);
    gone = rt;
  }
  auto session = std::make_shared<OpenSession>("s0123456789ab", tmp.path() / "s", gone, SessionMeta{}, ProjectInfo{},
                                               std::vector<std::string>{}, std::map<std::string, std::uint8_t>{});
  PanelReply r = session->panel_command_dispatch(kAgent, Json{{"cmd", "channels.credentials"}});
  EXPECT_EQ(r.status, 503);
  // Also 503, but with another code than the `channel_store_unavailable` of a runtime that has no
  // broker, so the two can be told apart.
  EXPECT_EQ(r.body["error"]["code"], "unavailable");
  EXPECT_EQ(r.body["error"]["message"], "orvanta is closing.");
}

}  // namespace
}  // namespace orvanta
