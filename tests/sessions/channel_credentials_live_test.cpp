// `channels.credentials` from an agent of a live session, answered by the channel-token broker
// itself: connection and destination records kept in the real keyring, renewals sent to a
// scripted stand-in of the backend service with the session's own sign-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channels/channels_fixture.h"
#include "channels/credentials.h"
#include "sessions/agents/agent_auth.h"
#include "sessions/channels_link.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const std::string kAgentToken = std::string(48, 'c');
constexpr const char* kAgent = "a0000c1";
constexpr std::int64_t kMinute = 60000;

// The broker as the shell hands it to the sessions.
class StoreLink final : public ChannelsLink {
 public:
  explicit StoreLink(std::shared_ptr<ChannelTokenStore> store) : store(std::move(store)) {}
  std::string api_origin() const override { return store->api_origin(); }
  Result<Json> channel_credentials(const std::string& user_id, const std::string& bearer,
                                   const std::vector<std::string>& connections,
                                   const std::vector<std::string>& destinations, std::uint64_t min_life_ms) override {
    return channel_credentials_call(*store, user_id, bearer, connections, destinations, min_life_ms);
  }

 private:
  std::shared_ptr<ChannelTokenStore> store;
};

class LiveChannelCredentials : public testing::ChannelsTest {
 protected:
  void SetUp() override {
    ChannelsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rt = testing::runtime_with_chat(tmp.path() / "app", sink, nullptr);
    ASSERT_TRUE(rt->set_channels_link(std::make_shared<StoreLink>(store)));
    fs::create_directories(tmp.path() / "skills");
    rt->set_builtin_skills(tmp.path() / "skills");
    ProjectInfo project;
    project.id = "p1";
    project.name = "Acme";
    auto snap = session_create(rt, user, project, "Work", backend.origin);
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    const std::string origin = (*snap)["origin"];
    port = std::stoi(origin.substr(origin.rfind(':') + 1));
    session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
    session->token_add(kAgentToken, kAgent);

    // Signed in to the same backend the broker renews with, as the person that owns the session.
    Credentials c;
    c.api_url = backend.origin;
    c.access_token = bearer;
    c.refresh_token = "refresh-" + random_hex(8);
    c.access_expires_at = unix_now_ms() + 3600000;
    c.user = {user, "me@example.com"};
    c.session_id = "cli_1";
    auto set = agent_auth_set(rt, session->id, c);
    ASSERT_TRUE(set.has_value()) << set.error().message;
  }
  void TearDown() override {
    session.reset();
    if (rt) sessions_close_all(rt);
    ChannelsTest::TearDown();
  }

  // The panel reply to `channels.credentials` with these members, as the agent gets it.
  Json ask(Json request) {
    request["cmd"] = "channels.credentials";
    auto a = testing::http_raw(port, "POST", "/api/panel",
                               {"Host: 127.0.0.1:" + std::to_string(port), "Authorization: Bearer " + kAgentToken},
                               request.dump());
    Json body = Json::parse(a.body);
    EXPECT_EQ(a.status, body["ok"] == true ? 200 : body["error"]["status"].get<int>()) << a.body;
    return body;
  }
  // The renewal route of connection `id` answers a new token valid for two hours.
  std::string renews(const std::string& id) {
    std::string fresh = "renewed-" + random_hex(8);
    backend.answer("/social/connections/" + id + "/refresh", 200,
                   {{"grant", {{"accessToken", fresh}, {"expiresAt", unix_now_ms() + 2 * 3600000}}}});
    return fresh;
  }
  std::size_t renewals(const std::string& id) const {
    return backend.seen("/social/connections/" + id + "/refresh").size();
  }

  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  int port = 0;
};

TEST_F(LiveChannelCredentials, StoredTokensRefusedPlatformsAndMissingIds) {
  Connection fb = connection("facebook", 3 * 3600000, "refresh-fb");
  put_connection("fb", fb);
  put_connection("yt", connection("youtube", 3 * 3600000, "refresh-yt"));
  Connection never = connection("threads", std::nullopt);
  put_connection("th", never);
  put_destination("page", Destination{1, "facebook", "fb", "page-token-" + random_hex(6), unix_now_ms()});

  Json body = ask({{"connections", {"fb", "yt", "th", "nope", "yt"}}, {"destinations", {"page", "no-page", "page"}}});
  ASSERT_EQ(body["ok"], true) << body.dump();
  EXPECT_EQ(body["data"]["credentials"]["connections"],
            (Json{{"fb", {{"accessToken", fb.access_token}, {"expiresAt", *fb.expires_at}}},
                  {"th", {{"accessToken", never.access_token}, {"expiresAt", nullptr}}}}));
  EXPECT_EQ(body["data"]["credentials"]["destinations"]["page"]["token"].get<std::string>().rfind("page-token-", 0),
            0u);
  EXPECT_EQ(body["data"]["missing"], (Json{{"connections", {"yt", "nope"}}, {"destinations", {"no-page"}}}));
  EXPECT_EQ(body["data"]["refused"], (Json{{"connections", {"yt"}}}));
  // Long-lived tokens need no renewal, and YouTube's is never renewed for an agent.
  EXPECT_TRUE(backend.all().empty());

  // The tokens went to the agent only: nothing the page hears carries them.
  for (const auto& [name, payload] : sink->take()) {
    EXPECT_EQ(payload.dump().find(fb.access_token), std::string::npos) << name;
    EXPECT_EQ(payload.dump().find(bearer), std::string::npos) << name;
  }
}

TEST_F(LiveChannelCredentials, TheMinimumLifeDecidesTheRenewal) {
  struct Case {
    const char* what;
    Json min_life;  // null: not given
    bool renewed;
  };
  // Every token expires in 20 minutes.
  const Case cases[] = {
      {"the default ten minutes", nullptr, false},
      {"half an hour asked", 30 * kMinute, true},
      {"none asked", 0, false},
      {"more than the one-hour cap", 5 * 3600000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "c" + random_hex(4);
    Connection old = connection("linkedin", 20 * kMinute, "refresh-" + id);
    put_connection(id, old);
    const std::string fresh = renews(id);
    Json request = {{"connections", {id}}};
    if (!c.min_life.is_null()) request["minLifeMs"] = c.min_life;

    Json body = ask(request);
    ASSERT_EQ(body["ok"], true) << body.dump();
    EXPECT_EQ(body["data"]["credentials"]["connections"][id]["accessToken"], c.renewed ? fresh : old.access_token);
    ASSERT_EQ(renewals(id), c.renewed ? 1u : 0u);
    if (!c.renewed) continue;
    // Renewed with the session's own sign-in, and the new token kept: asked again, it is given
    // as it is.
    EXPECT_EQ(backend.seen("/social/connections/" + id + "/refresh")[0].authorization, "Bearer " + bearer);
    body = ask(request);
    EXPECT_EQ(body["data"]["credentials"]["connections"][id]["accessToken"], fresh);
    EXPECT_EQ(renewals(id), 1u);
  }
}

TEST_F(LiveChannelCredentials, BrokerRefusalsComeBackWithTheirStatus) {
  // A renewal that fails leaves a token that still lives; an expired one is no token at all.
  Connection living = connection("facebook", 5 * kMinute, "refresh-living");
  put_connection("living", living);
  put_connection("expired", connection("facebook", -kMinute, "refresh-expired"));
  for (const char* id : {"living", "expired"})
    backend.answer(std::string("/social/connections/") + id + "/refresh", 500, {{"error", "boom"}});

  Json body = ask({{"connections", {"living"}}});
  ASSERT_EQ(body["ok"], true) << body.dump();
  EXPECT_EQ(body["data"]["credentials"]["connections"]["living"]["accessToken"], living.access_token);

  Json many = Json::array();
  for (int i = 0; i < 11; ++i) many.push_back("c" + std::to_string(i));
  struct Case {
    const char* what;
    Json request;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"an expired token whose renewal fails", {{"connections", {"expired"}}}, 502, "channel_refresh_failed"},
      {"too many ids", {{"connections", many}}, 400, "channels_invalid_request"},
      {"an id that can't be one", {{"destinations", {"a/b"}}}, 400, "channels_invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    body = ask(c.request);
    ASSERT_EQ(body["ok"], false) << body.dump();
    EXPECT_EQ(body["error"]["status"], c.status);
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_EQ(body["error"]["retryable"], false);
    EXPECT_EQ(body.dump().find("refresh-expired"), std::string::npos);
  }
  EXPECT_EQ(ask({{"connections", {"expired"}}})["error"]["message"],
            "Couldn’t renew this channel’s token on this computer. Check the connection and retry.");
}

}  // namespace
}  // namespace orvanta
