// The channel commands as the page calls them: through /ipc of a real `orvanta --browser` whose
// backend is a scripted stand-in on loopback, with the real keyring.
#include <gtest/gtest.h>

#include <cstdlib>

#include "channels_fixture.h"
#include "integration/orvanta_process.h"

namespace orvanta {
namespace {

using testing::ipc_call;
using testing::ipc_ok;
using testing::OrvantaProcess;

// Drives the channel commands end to end: every test starts an app process pointed at a scripted
// backend, calls commands through the ipc helpers, then checks both the reply and the requests the
// backend logged. The random user id ties the three sides together: the backend answers it for
// /auth/me, each valid call sends it, and clean-up forgets under it. The steps of the first test
// build on one another: the hand-off stores the tokens that the probe finds, the next call uses
// and the forget deletes.
class ChannelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    ASSERT_FALSE(backend.origin.empty());
    backend.set_me(user);
    // The backend must be bound first, because its port is part of the origin passed on the
    // command line.
    app =
        std::make_unique<OrvantaProcess>(tmp.path() / "data", std::vector<std::string>{"--api-origin", backend.origin});
    ASSERT_TRUE(app->ready()) << app->stdout_line();
  }
  // Runs after a skipped or failed SetUp too, when `app` may be null. The entries are forgotten
  // through the process while it still runs; ids already gone do no harm, so the reply is ignored.
  void TearDown() override {
    if (app && app->ready())
      ipc_call(*app, "channels_forget", {{"userId", user}, {"connections", {"cn"}}, {"destinations", {"da"}}});
  }
  // `needs` names the ids whose tokens the app is to add to the body as `credentials`; the default
  // asks for none.
  Json request(const std::string& path, Json needs = Json::object()) const {
    return Json{
        {"request", {{"method", "POST"}, {"path", path}, {"bearer", bearer}, {"userId", user}, {"needs", needs}}}};
  }

  testing::TempDir tmp;
  testing::ScriptedBackend backend;
  std::string user = "user-" + random_hex(6);
  std::string bearer = "bearer-" + random_hex(16);
  // Declared last so that it is destroyed first, before the backend it talks to and the folder it
  // writes in.
  std::unique_ptr<OrvantaProcess> app;
};

TEST_F(ChannelCommands, HandOffProbeUseAndForget) {
  // Random values, so finding one in stderr at the end can only mean it was printed.
  std::string access = "access-" + random_hex(12), page_token = "page-token-" + random_hex(12);
  backend.answer(
      "/social/attempts/a1/handoff", 200,
      {{"connection",
        {{"id", "cn"}, {"provider", "threads"}, {"grant", {{"accessToken", access}, {"expiresAt", nullptr}}}}},
       {"destinations", {{{"destinationId", "da"}, {"token", page_token}}}}});
  Json handed = ipc_ok(*app, "channels_call", request("/social/attempts/a1/handoff"));
  // The page gets the backend's body without `grant` and `token`; `stored` names the ids whose
  // tokens were kept instead.
  EXPECT_EQ(
      handed,
      (Json{{"status", 200},
            {"body",
             {{"connection", {{"id", "cn"}, {"provider", "threads"}}}, {"destinations", {{{"destinationId", "da"}}}}}},
            {"stored", {{"connections", {"cn"}}, {"destinations", {"da"}}}}}));

  // "cn" is asked for both as a bare id and as an object with its provider, and gets one status.
  // "db" was never stored.
  Json probe_args = {{"userId", user},
                     {"connections", {"cn", {{"id", "cn"}, {"provider", "threads"}}}},
                     {"destinations", {"da", "db"}}};
  EXPECT_EQ(ipc_ok(*app, "channels_probe", probe_args),
            (Json{{"connections", {{"cn", "ok"}}}, {"destinations", {{"da", "ok"}, {"db", "missing"}}}}));

  // The page names ids only; the tokens checked below can have come only from what the hand-off
  // stored.
  Json used = ipc_ok(*app, "channels_call",
                     request("/projects/p1/publications", {{"connections", {"cn"}}, {"destinations", {"da"}}}));
  EXPECT_EQ(used["status"], 200);
  auto sent = backend.seen("/projects/p1/publications");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body["credentials"],
            (Json{{"connections", {{"cn", {{"accessToken", access}, {"expiresAt", nullptr}}}}},
                  {"destinations", {{"da", {{"token", page_token}}}}}}));

  EXPECT_EQ(ipc_ok(*app, "channels_forget", {{"userId", user}, {"connections", {"cn"}}, {"destinations", {"da"}}}),
            (Json{{"connections", {"cn"}}, {"destinations", {"da"}}}));
  EXPECT_EQ(ipc_ok(*app, "channels_probe", probe_args),
            (Json{{"connections", {{"cn", "missing"}}}, {"destinations", {{"da", "missing"}, {"db", "missing"}}}}));

  // Read after all the commands, so the search covers hand-off, use and forgetting alike.
  std::string err = app->stderr_text();
  for (const auto& secret : {access, page_token, bearer}) EXPECT_EQ(err.find(secret), std::string::npos) << err;
}

TEST_F(ChannelCommands, RefusalsKeepTheirShapes) {
  Json get = request("/social/preflight");
  get["request"]["method"] = "GET";
  auto refused = ipc_call(*app, "channels_call", get);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body),
            (Json{{"code", "channels_invalid_request"}, {"message", "Only POST requests carry channel tokens."}}));

  // A caller may not supply `credentials` itself. Badly shaped arguments are answered with a bare
  // JSON string, unlike the object with code and message above.
  Json extra = request("/social/preflight");
  extra["request"]["credentials"] = Json::object();
  auto bad_args = ipc_call(*app, "channels_call", extra);
  EXPECT_EQ(bad_args.status, 400);
  EXPECT_TRUE(Json::parse(bad_args.body).is_string()) << bad_args.body;

  // The space makes the user id the only fault; empty lists are valid.
  auto probe = ipc_call(*app, "channels_probe",
                        {{"userId", "a b"}, {"connections", Json::array()}, {"destinations", Json::array()}});
  EXPECT_EQ(probe.status, 400);
  EXPECT_EQ(Json::parse(probe.body)["message"], "Not a user id.");
  // None of the three refusals got as far as the backend, not even to ask /auth/me.
  EXPECT_TRUE(backend.all().empty());
}

}  // namespace
}  // namespace orvanta
