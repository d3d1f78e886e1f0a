// Skills proposed from a session terminal through a real `orvanta --browser`: a terminal agent (a
// script in the place of Codex) drafts two skills in work/skills/ and proposes both with
// `orvanta skill propose`; the person reviews one and installs it for the project through /ipc.
// The skill lands in the project's root, the session's copied skills follow, and the agent reads
// the decision typed into its terminal.
#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::read_all;
using testing::TempDir;

const fs::path kFakes = fs::path(ORVANTA_TEST_FAKES);

TEST(SkillsProcess, AnAgentProposesThePersonInstallsAndTheAgentIsTold) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path out = tmp.path() / "agent-out";
  fs::create_directories(home / ".local" / "bin");
  const fs::path agent = home / ".local" / "bin" / "codex";
  std::ofstream(agent) << "#!/bin/sh\n"
                          "[ \"$1\" = --version ] && { echo 'codex-cli 1.0.0'; exit 0; }\n"
                          "mkdir -p work/skills/seo-brief/notes work/skills/no-desc\n"
                          "printf -- '---\\nname: seo-brief\\ndescription: Write an SEO brief for one page.\\n---\\n"
                          "Read the page, then write the brief.\\n' > work/skills/seo-brief/SKILL.md\n"
                          "printf 'keywords first\\n' > work/skills/seo-brief/notes/order.md\n"
                          "printf -- '---\\nname: no-desc\\n---\\nNothing to say.\\n' > work/skills/no-desc/SKILL.md\n"
                          "orvanta skill propose seo-brief > '"
                       << (out.string() + "-1") << "' 2>&1; echo \"exit=[$?]\" >> '" << (out.string() + "-1")
                       << "'\n"
                          "orvanta skill propose work/skills/no-desc/ > '"
                       << (out.string() + "-2") << "' 2>&1; echo \"exit=[$?]\" >> '" << (out.string() + "-2")
                       << "'\n"
                          // Bracketed paste on, as agent programs turn it on: orvanta types notices into it.
                          "printf '\\033[?2004h'\n"
                          "exec /bin/sleep 100000\n";
  fs::permissions(agent, fs::perms::owner_all);
  fs::create_directories(tmp.path() / "shell");
  fs::create_symlink(kFakes / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");

  const fs::path data = tmp.path() / "data" / "com.orvanta.app";
  OrvantaProcess app(tmp.path() / "data", ORVANTA_EXE, {"--browser"},
                     {{"HOME", home.string()}, {"SHELL", (tmp.path() / "shell" / "login-shell").string()}});
  ASSERT_TRUE(app.ready()) << app.stdout_line() << app.stderr_text();
  auto call = [&](const std::string& cmd, const Json& args) {
    auto a = testing::ipc_call(app, cmd, args);
    return std::pair{a.status, Json::parse(a.body, nullptr, false)};
  };
  auto ok = [&](const std::string& cmd, const Json& args) { return testing::ipc_ok(app, cmd, args); };
  Json session = ok("session_create", {{"userId", "u1"},
                                       {"project", {{"id", "p1"}, {"name", "Acme"}, {"description", "Shoes"}}},
                                       {"name", "Launch"},
                                       {"apiUrl", "http://127.0.0.1:8780"}});
  ASSERT_TRUE(session.is_object() && session["id"].is_string()) << session.dump();
  const std::string sid = session["id"];
  const fs::path dir = session["dir"].get<std::string>();
  Json started = ok("agent_start", {{"sessionId", sid}, {"req", {{"kind", "codex"}}}});
  ASSERT_TRUE(started["id"].is_string()) << started.dump();
  const std::string aid = started["id"];
  const fs::path screen = dir / ".orvanta" / "scrollback" / (aid + ".log");

  auto finished = [&](const std::string& which) {
    return testing::eventually([&] { return read_all(out.string() + which).find("exit=[") != std::string::npos; },
                               std::chrono::seconds(60));
  };
  ASSERT_TRUE(finished("-1") && finished("-2")) << read_all(screen) << app.stderr_text();
  // What each command printed, as the agent saw it.
  const std::string first = read_all(out.string() + "-1");
  EXPECT_NE(first.find("Proposed “seo-brief” in the orvanta panel."), std::string::npos) << first;
  EXPECT_NE(first.find("exit=[0]"), std::string::npos) << first;
  const std::string second = read_all(out.string() + "-2");
  EXPECT_NE(second.find("“no-desc” can’t be installed as it is: 1 file breaks the install rules"), std::string::npos)
      << second;
  // Printed to a file, not a terminal: the answer comes as JSON, the refusals with it.
  EXPECT_NE(
      second.find(R"("issues":["SKILL.md: SKILL.md’s front matter has no description, so agents would skip it."])"),
      std::string::npos)
      << second;
  EXPECT_EQ(second.find("exit=[0]"), std::string::npos) << second;

  // Both proposals are views of the session, the refused one with its refusal.
  Json record = Json::parse(read_all(dir / ".orvanta" / "session.json"), nullptr, false);
  ASSERT_TRUE(record.is_object() && record["views"].size() == 2u) << record.dump();
  const Json proposed = record["views"][0];
  EXPECT_EQ(proposed["name"], "skill-seo-brief");
  EXPECT_EQ(proposed["kind"], "skill");
  EXPECT_EQ(proposed["agentId"], aid);
  EXPECT_EQ(proposed["skill"]["state"], "proposed");
  EXPECT_EQ(proposed["skill"]["files"], 2);
  EXPECT_EQ(proposed["skill"]["cli"], true);
  EXPECT_EQ(record["views"][1]["skill"]["state"], "refused");
  EXPECT_EQ(record["views"][1]["skill"]["refusals"][0]["path"], "SKILL.md");
  const std::string view_id = proposed["id"];

  // The person reviews it for the project and installs what they saw.
  Json review =
      ok("skill_proposal_review", {{"userId", "u1"}, {"sessionId", sid}, {"viewId", view_id}, {"scope", "project"}});
  EXPECT_EQ(review["change"], "new");
  EXPECT_EQ(review["files"].size(), 2u) << review.dump();
  ASSERT_TRUE(review["digest"].is_string()) << review.dump();
  EXPECT_EQ(review["target"], (data / "projects" / "p1" / "skills" / "seo-brief").string());
  auto [wrong_status, wrong] = call("skill_proposal_install", {{"userId", "u1"},
                                                               {"sessionId", sid},
                                                               {"viewId", view_id},
                                                               {"scope", "project"},
                                                               {"digest", std::string(64, '0')}});
  EXPECT_NE(wrong_status, 200);
  EXPECT_NE(wrong.dump().find("The skill changed after you opened the review."), std::string::npos) << wrong.dump();
  Json installed = ok(
      "skill_proposal_install",
      {{"userId", "u1"}, {"sessionId", sid}, {"viewId", view_id}, {"scope", "project"}, {"digest", review["digest"]}});
  EXPECT_EQ(installed["name"], "seo-brief");
  EXPECT_EQ(read_all(data / "projects" / "p1" / "skills" / "seo-brief" / "notes" / "order.md"), "keywords first\n");
  // The open session's copied skills follow the install.
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(dir / ".claude" / "skills" / "seo-brief" / "SKILL.md"); },
                                  std::chrono::seconds(10)));
  // The agent reads the decision typed into its terminal.
  EXPECT_TRUE(testing::eventually(
      [&] {
        return read_all(screen).find(
                   "[orvanta] The person installed the skill “seo-brief” you proposed, for this "
                   "project.") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << read_all(screen);
  // A decision once made stays made.
  auto [late_status, late] =
      call("skill_proposal_decline", {{"userId", "u1"}, {"sessionId", sid}, {"viewId", view_id}});
  EXPECT_NE(late_status, 200);
  EXPECT_NE(late.dump().find("Nothing was declined; review it again."), std::string::npos) << late.dump();
  ok("agent_stop", {{"sessionId", sid}, {"agentId", aid}});
  app.terminate();
}

}  // namespace
}  // namespace orvanta
