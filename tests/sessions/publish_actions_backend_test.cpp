// The orvanta agent's content and publishing actions end to end: the session's `<data>/bin/orvanta`
// linked to the real executable as setup installs it, which hands them to the real orvanta-cli
// built beside it, signed in to the real backend service as the page signs a session's agents
// in. What the actions did is read back from the service; the command line's exit codes are
// those an agent sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "platform/process.h"
#include "publishing_fixture.h"
#include "sessions/agents/agent_auth.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/detect.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/publish_actions.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "shell/setup.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using backend::test::png_file;

constexpr const char* kAgent = "a0000b1";

struct Exit {
  int code = -1;
  Json line;  // the last line of standard output, parsed; null when it isn't JSON
};

class PublishActionsOnTheBackend : public backend::test::PublishingFixture {
 protected:
  void SetUp() override {
    PublishingFixture::SetUp();
    // No login shell to ask: the agents' search path is this process's own, at once.
    no_shell.emplace("SHELL", (tmp.path() / "no-shell").string());
    rt = testing::runtime_with_chat(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), nullptr);
    ASSERT_TRUE(session_cli_install(rt->data_dir(), ORVANTA_EXE).has_value());

    // The page's sign-in of a session's agents: a CLI session of the person's account.
    auto s = b.call("POST", "/auth/cli/sessions", std::nullopt, token);
    ASSERT_EQ(s.status, 201) << s.raw;
    user_id = s.body["user"]["id"];
    fs::create_directories(tmp.path() / "skills");
    rt->set_builtin_skills(tmp.path() / "skills");
    ProjectInfo p;
    p.id = project;
    p.name = "Acme";
    auto snap = session_create(rt, user_id, p, "Work", b.base());
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
    Credentials c;
    c.api_url = b.base();
    c.access_token = s.body["accessToken"];
    c.refresh_token = s.body["refreshToken"];
    c.access_expires_at = unix_now_ms() + s.body["expiresIn"].get<std::uint64_t>() * 1000;
    c.user = {user_id, s.body["user"]["email"]};
    c.session_id = s.body["session"]["id"];
    auto set = agent_auth_set(rt, session->id, c);
    ASSERT_TRUE(set.has_value()) << set.error().message;
  }
  void TearDown() override {
    session.reset();
    if (rt) sessions_close_all(rt);
  }

  PanelReply act(const std::string& action, const Json& args, const std::string& call_id = "call-1") {
    return tool_action_dispatch(session, kAgent, Json{{"action", action}, {"args", args}, {"callId", call_id}});
  }
  std::string mid(const std::string& kind, const std::string& call_id = "call-1") const {
    return *mutation_id(session->id, kAgent, call_id, kind);
  }
  Json content(const std::string& id) const {
    auto a = get("/content/" + id);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }
  Json requests() const { return get("/publication-requests?state=all&project=" + project).body["items"]; }

  // The in-session command line as an agent of the session runs it.
  Exit run_orvanta(const std::vector<std::string>& args) {
    platform::ProcessSpec spec;
    spec.program = rt->data_dir() / "bin" / "orvanta";
    spec.args = args;
    const std::string agent_token = agent_token_issue(*session, kAgent);
    auto env = agent_env_build(*session, *rt, agent_search_path(rt, false), kAgent, agent_token);
    env.emplace_back("HOME", tmp.path().string());
    env.emplace_back("TMPDIR", tmp.path().string());
    env.emplace_back("ORVANTA_OUTPUT", "json");
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    spec.env = std::move(vars);
    spec.cwd = session->dir;
    // A safety net for a hung program, not a measure.
    auto outcome = platform::run_process(spec, std::chrono::minutes(2));
    agent_token_revoke(*session, agent_token);
    Exit e;
    if (!outcome) {
      ADD_FAILURE() << outcome.error().message;
      return e;
    }
    e.code = outcome->exit_code.value_or(-1);
    std::string_view out = outcome->out;
    while (out.ends_with('\n')) out.remove_suffix(1);
    if (auto parsed = json_read_strict(out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1)))
      e.line = *parsed;
    return e;
  }

  testing::TempFolder tmp;
  std::optional<testing::ScopedEnv> no_shell;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  std::string user_id;
};

TEST_F(PublishActionsOnTheBackend, SaveLabelAndListContent) {
  testing::write_all(session->dir / "work" / "logo.png", png_file());
  const Json save = {{"title", "Spring launch"},
                     {"body", "Hello spring"},
                     {"labels", {"spring", "launch"}},
                     {"media", {"work/logo.png"}}};
  PanelReply saved = act("save", save);
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  const std::string id = saved.body["data"]["content"]["id"];

  // The file went up under the call's media id and the draft uses it; the draft is the
  // session's.
  Json made = content(id);
  EXPECT_EQ(made["internalTitle"], "Spring launch");
  EXPECT_EQ(made["projectId"], project);
  EXPECT_EQ(made["sessionId"], session->id);
  EXPECT_EQ(made["labels"], (Json{"launch", "spring"})) << made.dump();
  const Json& shared = made["currentRevision"]["variants"]["shared"];
  EXPECT_EQ(shared["body"], "Hello spring");
  ASSERT_EQ(shared["media"].size(), 1u) << made.dump();
  EXPECT_EQ(shared["media"][0]["mediaId"], mid("save/media/0"));
  auto media = get("/media/" + mid("save/media/0"));
  EXPECT_EQ(media.status, 200) << media.raw;

  // The same tool call again makes nothing new.
  PanelReply again = act("save", save);
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["data"]["content"]["id"], id);

  PanelReply labelled = act("label", {{"contentId", id}, {"add", {"promo"}}, {"remove", {"spring"}}});
  ASSERT_EQ(labelled.status, 200) << labelled.body.dump();
  EXPECT_EQ(labelled.body["data"]["content"]["labels"], (Json{"launch", "promo"}));
  EXPECT_EQ(content(id)["labels"], (Json{"launch", "promo"}));

  PanelReply labels = act("labels", Json::object());
  ASSERT_EQ(labels.status, 200) << labels.body.dump();
  // Only the labels still in use, with their counts.
  EXPECT_EQ(labels.body["data"]["labels"],
            Json::parse(R"([{"count":1,"label":"launch"},{"count":1,"label":"promo"}])"));

  PanelReply listed = act("content_list", Json::object());
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  ASSERT_EQ(listed.body["data"]["items"].size(), 1u) << listed.body.dump();
  EXPECT_EQ(listed.body["data"]["items"][0]["id"], id);
  EXPECT_EQ(listed.body["data"]["items"][0]["title"], "Spring launch");
  EXPECT_EQ(listed.body["data"]["items"][0]["labels"], (Json{"launch", "promo"}));
  EXPECT_EQ(listed.body["data"]["items"][0]["archived"], false);
  // The revision as the backend numbers it.
  EXPECT_EQ(listed.body["data"]["items"][0]["revision"], content(id)["currentRevision"]["number"]);
  EXPECT_TRUE(listed.body["data"]["items"][0]["revision"].is_number()) << listed.body.dump();
  EXPECT_EQ(listed.body["data"]["message"], "1 pieces of content.");

  // A piece that isn't the person's is the backend's 404, as the client answered it.
  PanelReply unknown = act("label", {{"contentId", "4a3b2c1d-0e9f-4a8b-9c7d-000000000000"}, {"add", {"x"}}});
  EXPECT_EQ(unknown.status, 404) << unknown.body.dump();
}

TEST_F(PublishActionsOnTheBackend, RequestsAndPublishing) {
  auto page = linked("facebook");
  auto tiktok = linked("tiktok");
  PanelReply saved = act("save", {{"title", "Launch"}, {"body", "Hello"}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  const std::string id = saved.body["data"]["content"]["id"];

  PanelReply asked = act("publication_request",
                         {{"contentId", id}, {"destinationIds", {page.destination}}, {"note", "Post at noon."}});
  ASSERT_EQ(asked.status, 200) << asked.body.dump();
  const std::string request = asked.body["data"]["published"][0]["requestId"];
  auto filed = get("/publication-requests/" + request);
  ASSERT_EQ(filed.status, 200) << filed.raw;
  EXPECT_EQ(filed.body["state"], "awaiting_review");
  EXPECT_EQ(filed.body["contentId"], id);
  EXPECT_EQ(filed.body["note"], "Post at noon.");
  EXPECT_EQ(filed.body["destinations"][0]["id"], page.destination);

  // TikTok needs the person's review for every post: the agent's publish asks them instead.
  PanelReply review =
      act("publish",
          {{"contentId", id}, {"destinationIds", {tiktok.destination}}, {"settings", R"({"privacy":"public"})"}});
  ASSERT_EQ(review.status, 200) << review.body.dump();
  const Json& entry = review.body["data"]["published"][0];
  EXPECT_EQ(entry["mode"], "request");
  EXPECT_EQ(entry["reason"], "platform");
  auto platform_request = get("/publication-requests/" + entry["requestId"].get<std::string>());
  ASSERT_EQ(platform_request.status, 200) << platform_request.raw;
  EXPECT_EQ(platform_request.body["state"], "awaiting_review");
  EXPECT_EQ(platform_request.body["destinations"][0]["id"], tiktok.destination);
  EXPECT_EQ(platform_request.body["note"], "This platform needs your review for every post.");
  ASSERT_EQ(requests().size(), 2u) << requests().dump();

  // An account that isn't among the person's: nothing is filed.
  PanelReply stranger = act("publish",
                            {{"contentId", id},
                             {"destinationIds", {tiktok.destination, "4a3b2c1d-0e9f-4a8b-9c7d-000000000000"}},
                             {"settings", "{}"}},
                            "call-2");
  EXPECT_EQ(stranger.status, 404) << stranger.body.dump();
  EXPECT_EQ(stranger.body["error"]["code"], "not_found");
  EXPECT_EQ(stranger.body["error"]["details"]["destinationId"], "4a3b2c1d-0e9f-4a8b-9c7d-000000000000");
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(PublishActionsOnTheBackend, TheCommandLineExitsByTheClassOfTheRefusal) {
  const fs::path credentials = agent_auth_dir(rt->data_dir(), session->id) / "credentials.json";
  const fs::path aside = tmp.path() / "credentials.json";
  struct Case {
    const char* what;
    std::function<void()> before;
    std::vector<std::string> args;
    int exit;
    const char* code;
    std::string message_start = "";
  };
  const std::string signed_out =
      "This terminal isn’t signed in to orvanta. Reopening the session signs its agents in again.";
  const Case cases[] = {
      {"usage", [] {}, {"content", "create", "--body", "no title"}, 2, "usage"},
      {"not found", [] {}, {"requests", "get", "4a3b2c1d-0e9f-4a8b-9c7d-000000000000"}, 4, nullptr},
      {"not signed in",
       [&] { fs::rename(credentials, aside); },
       {"content", "list"},
       3,
       "authentication_required",
       signed_out},
      {"conflict",
       [&] {
         fs::rename(aside, credentials);
         auto p = get("/projects/" + project);
         auto archived = post("/projects/" + project + "/archive", Json{{"version", p.body["version"]}});
         ASSERT_EQ(archived.status, 200) << archived.raw;
       },
       {"content", "create", "--title", "Late", "--body", "Hello"},
       5,
       "project_archived"},
      {"network", [&] { b.stop(); }, {"content", "list"}, 8, "network", "Can’t reach orvanta at " + b.base() + " ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    Exit e = run_orvanta(c.args);
    EXPECT_EQ(e.code, c.exit) << e.line.dump();
    ASSERT_TRUE(e.line.is_object()) << "no JSON answer";
    EXPECT_EQ(e.line["ok"], false);
    if (c.code) {
      EXPECT_EQ(e.line["error"]["code"], c.code) << e.line.dump();
    }
    const std::string message = e.line["error"].value("message", "");
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
  }
}

}  // namespace
}  // namespace orvanta
