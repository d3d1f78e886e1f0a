// Skills proposed by agents in a real open session: the action through the panel dispatcher and
// the orvanta agent's tool, the proposal view it records, and the person's review, install and
// decline through the command table, on open and closed sessions, with the decision typed into a
// fake agent on a real pseudo-terminal or handed to the orvanta agent's chat.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/commands.h"
#include "platform/process.h"
#include "sessions/agent_fixtures.h"
#include "sessions/panel/dispatch.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/skills/skill_proposals.h"
#include "sessions/store/store.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "support/command_calls.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvanta::testing;
using Strings = std::vector<std::string>;

// The exact bytes draft("seo-audit") writes as SKILL.md, 71 of them, so tests can compare
// installed copies and review texts with it. A change here has to be matched in draft() and in the
// byte counts the tests expect.
const std::string kSkillMd = "---\nname: seo-audit\ndescription: Audits a site for search.\n---\n\nSteps.\n";

// Spelled out in full instead of being asked of the program, so a change to the wording fails the
// tests that compare what an agent received. `where` is the phrase for the scope, such as "for
// this project".
std::string installed_text(const std::string& name, const std::string& where) {
  return "[orvanta] The person installed the skill \u201c" + name + "\u201d you proposed, " + where +
         ". They can run it now with /" + name +
         "; agents pick it by its description from their next session. The draft in work/skills/" + name +
         "/ stays as it is.";
}

std::string declined_text(const std::string& name) {
  return "[orvanta] The person declined the skill \u201c" + name +
         "\u201d you proposed. Nothing was installed; the draft stays in work/skills/" + name +
         "/. Don\u2019t propose it again unless they ask.";
}

// The review digest computed apart from the program: the files read back from disk in path
// order, each framed by its lengths, through OpenSSL's streaming SHA-256.
std::string digest_of_folder(const fs::path& folder) {
  // The map sorts by path, which makes the digest independent of the order the directory walk
  // happens to give: SKILL.md, then bin/data.bin, then refs/notes.md. Folders add nothing of their
  // own, so an empty one leaves the digest unchanged.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).generic_string()] = read_all(it->path());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // Lengths go in as eight bytes, lowest first, whatever the machine's own byte order: 71 becomes
  // 47 00 00 00 00 00 00 00 in hex.
  auto u64 = [&](std::uint64_t n) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(n >> (8 * i));
    EVP_DigestUpdate(ctx, b, 8);
  };
  // The length before each path and each content fixes where one ends and the next begins. Without
  // it a file "a" holding "bc" and a file "ab" holding "c" would feed the same bytes to the hash.
  for (const auto& [path, bytes] : files) {
    u64(path.size());
    EVP_DigestUpdate(ctx, path.data(), path.size());
    u64(bytes.size());
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // High half of the byte first, in lower case, so 0xAF gives "af"; SHA-256's 32 bytes become 64
  // characters.
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// Adds the app's command table to the agent session fixture. The panel dispatcher and the commands
// work on the same runtime, so a view recorded through propose() can be reviewed, installed or
// declined through ok() and refused(), and the result read back from the live record or from the
// stored one.
class SkillProposals : public AgentSession {
 protected:
  // The base has to be set up first: the app is built on its temporary folder and takes over its
  // runtime.
  void SetUp() override {
    AgentSession::SetUp();
    app = std::make_unique<shell::AppHandle>(std::make_shared<const shell::AppConfig>(shell::app_config_builtin()),
                                             tmp.path(), tmp.path());
    app->state().manage(rt);
  }

  fs::path skills() const { return dir / "work" / "skills"; }
  // The two places an install can write to, chosen by the scope "project" or "personal". Each
  // holds a skills folder with one folder per skill.
  fs::path project_root() const { return tmp.path() / "data" / "projects" / "p1"; }
  fs::path personal_root() const { return tmp.path() / "data" / "agent"; }

  // A draft that passes the install rules.
  void draft(const std::string& name, const std::string& description = "Audits a site for search.") {
    // For "seo-audit" with the default description this is kSkillMd byte for byte. With the 6
    // bytes of the notes the draft has 2 files and 77 bytes, the numbers a proposal records.
    write_all(skills() / name / "SKILL.md",
              "---\nname: " + name + "\ndescription: " + description + "\n---\n\nSteps.\n");
    write_all(skills() / name / "refs" / "notes.md", "notes\n");
  }

  // Goes in as an agent's panel command would, with the command's name beside its arguments in one
  // object. It needs the session open, so tests of closed sessions propose before they close it.
  PanelReply propose(const std::string& agent_id, Json args) {
    args["cmd"] = "skill_propose";
    return panel_command_dispatch(session(), agent_id, std::move(args));
  }
  // Proposes and answers the view's id.
  std::string proposed(const std::string& agent_id, const std::string& name) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void. A failed proposal is reported here and the caller carries on.
    auto reply = propose(agent_id, {{"name", name}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return reply.body["data"]["view"].value("id", "");
  }

  // The raw reply, for a call that may rightly end either way, as in the race below. Where the
  // outcome is known, ok() gives the answer's JSON and refused() the error's, with its code and
  // message.
  Reply call(const std::string& cmd, Json args) { return testing::command_call(app.get(), cmd, std::move(args)); }
  Json ok(const std::string& cmd, Json args) { return testing::command_ok(app.get(), cmd, std::move(args)); }
  Json refused(const std::string& cmd, Json args) { return testing::command_refused(app.get(), cmd, std::move(args)); }
  // u1 is the account the session belongs to; a call for another account has to build its
  // arguments by hand.
  Json ids(const std::string& view_id) { return {{"userId", "u1"}, {"sessionId", sid}, {"viewId", view_id}}; }
  // A draft that breaks the install rules also comes back through ok(): its answer then has
  // "refusals" and no "digest".
  Json review(const std::string& view_id, const std::string& scope) {
    Json a = ids(view_id);
    a["scope"] = scope;
    return ok("skill_proposal_review", a);
  }
  // Takes the digest from the caller, so a test can hand in one from an earlier review and see
  // whether it still counts.
  Json install_args(const std::string& view_id, const std::string& scope, const std::string& digest) {
    Json a = ids(view_id);
    a["scope"] = scope;
    a["digest"] = digest;
    return a;
  }
  // Reviews right before installing, so the digest always fits the draft as it is on disk at that
  // moment. Tests of outdated digests use install_args() directly.
  Json install(const std::string& view_id, const std::string& scope) {
    return ok("skill_proposal_install", install_args(view_id, scope, review(view_id, scope)["digest"]));
  }

  // Null both when the view is missing and when it is there but isn't a skill.
  Json proposal_in(const SessionMeta& meta, const std::string& view_id) {
    for (const auto& v : meta.views)
      if (v.id == view_id) return v.skill.value_or(Json());
    return Json();
  }
  // The reasons of the panel events since the last call.
  Strings panel_reasons() {
    // take() hands over every event gathered so far, and those with other names are dropped here.
    // Tests therefore also call it, or sink->take(), merely to clear what their preparation
    // caused.
    Strings out;
    for (auto& [name, payload] : sink->take())
      if (name == "session://panel") out.push_back(payload["reason"]);
    return out;
  }

  // As a member of the derived class it is destroyed before the runtime and temporary folder it
  // was built on, which belong to the base.
  std::unique_ptr<shell::AppHandle> app;
};

Json usage(const std::string& message) { return {{"code", "usage"}, {"message", message}}; }

TEST_F(SkillProposals, ArgumentsAndPlacementAreCheckedInOrder) {
  const std::string place =
      "Propose a folder in this session\u2019s work/skills/, one per skill, named like the skill (lower-case letters, "
      "digits and hyphens): not ";
  const std::string name_it = "Name the skill\u2019s folder: work/skills/<name>.";
  // Without work/skills there is nowhere to propose from.
  auto early = propose("a1", {{"name", "seo-audit"}});
  // With work/skills itself missing this is a usage error, 400. Once draft() has created that
  // folder, a skill missing from it answers 404 instead, as the 64-letter name in the table does.
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body["error"]["message"], "seo-audit: no such folder. Write the skill in work/skills/<name>/ first.");

  draft("seo-audit");
  // A real folder in the wrong place. It gets the placement message, while nope/x, which doesn't
  // exist, gets "no such folder".
  fs::create_directories(dir / "work" / "x");
  // Ends in work/skills/seo-audit just as a proper draft does, and exists, but lies outside the
  // session. The case that points to it must still get the placement message.
  fs::create_directories(tmp.path() / "outside" / "work" / "skills" / "seo-audit");
  const std::string full = (skills() / "seo-audit").string();
  // The longest name allowed. With 64 letters the check passes and the answer is 404 because no
  // such folder exists; one letter more is refused as a name with 400.
  const std::string sixty_four(64, 'a');
  // The length is given because the string holds a zero byte: 11 characters, the zero, then 12
  // more make 24. Built without it, the string would end after "work/skills" and test something
  // else.
  const std::string nul("work/skills\0/x/seo-audit", 24);
  struct Case {
    Json args;
    int status;
    std::string code, message;
  };
  // A single word is taken as a skill's name and anything with a slash as a path. So "work" is
  // looked for as work/skills/work/ and answers 404, though the session has a work folder, while
  // "./work" finds that folder and is refused for its place. An empty folder doesn't fall back to
  // the name beside it.
  const std::vector<Case> cases = {
      {Json::object(), 400, "usage", name_it},
      {{{"folder", " \t "}}, 400, "usage", name_it},
      {{{"folder", ""}, {"name", "seo-audit"}}, 400, "usage", name_it},
      {{{"folder", "//"}}, 400, "usage", name_it},
      {{{"folder", full + "/../seo-audit"}}, 400, "usage", place + full + "/../seo-audit."},
      {{{"folder", "work/skills/SEO"}}, 400, "usage", place + "work/skills/SEO."},
      {{{"folder", "work/x"}}, 400, "usage", place + "work/x."},
      {{{"folder", "./work"}}, 400, "usage", place + "./work."},
      {{{"folder", "work"}}, 404, "not_found", "work/skills/work/ doesn\u2019t exist. Write the skill there first."},
      {{{"folder", "../../../outside/work/skills/seo-audit"}},
       400,
       "usage",
       place + "../../../outside/work/skills/seo-audit."},
      {{{"name", sixty_four + "a"}}, 400, "usage", place + sixty_four + "a."},
      {{{"folder", nul}}, 400, "usage", place + nul + "."},
      {{{"folder", "nope/x"}}, 400, "usage", "nope/x: no such folder. Write the skill in work/skills/<name>/ first."},
      {{{"name", sixty_four}},
       404,
       "not_found",
       "work/skills/" + sixty_four + "/ doesn\u2019t exist. Write the skill there first."},
      {{{"folder", "work/skills/missing/"}},
       404,
       "not_found",
       "work/skills/missing/ doesn\u2019t exist. Write the skill there first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto reply = propose("a1", c.args);
    EXPECT_EQ(reply.status, c.status) << reply.body.dump();
    EXPECT_EQ(reply.body["error"]["code"], c.code);
    EXPECT_EQ(reply.body["error"]["message"], c.message);
    // Holds for a null as well as for a missing key, since reading an absent key here yields null.
    // Details are expected with the 422 of a refused draft, where they list what broke the rules.
    EXPECT_TRUE(reply.body["error"]["details"].is_null());
  }
  // Arguments that aren't an object name nothing.
  auto listed = skill_propose_action(*session(), "a1", Json::array({"seo-audit"}));
  // The action is called directly for this one: propose() writes a "cmd" key into its arguments,
  // which a JSON array can't take.
  EXPECT_EQ(listed.body["error"]["message"], name_it);
  // Nothing was recorded by any of them.
  EXPECT_TRUE(live().views.empty());
  // Besides the check, this empties the sink, so the reasons read further down belong to the four
  // proposals alone.
  EXPECT_TRUE(panel_reasons().empty());

  // The forms that name the draft all reach the one view skill-seo-audit.
  Strings view_ids;
  for (Json args : {Json{{"name", "seo-audit"}}, Json{{"folder", "work/skills/seo-audit/"}}, Json{{"folder", full}},
                    Json{{"folder", 7}, {"name", " seo-audit\\"}}}) {
    auto reply = propose("a1", args);
    ASSERT_EQ(reply.status, 200) << args.dump() << reply.body.dump();
    EXPECT_EQ(reply.body["data"]["view"]["name"], "skill-seo-audit");
    view_ids.push_back(reply.body["data"]["view"]["id"]);
  }
  // One id for all four: the view is found again by its name, which comes from the skill and not
  // from the way the folder was written. A folder that isn't text, the 7, gives way to the name,
  // whose leading space and trailing backslash are dropped.
  EXPECT_EQ(view_ids, Strings(4, view_ids[0]));
  EXPECT_EQ(panel_reasons(), (Strings{"created", "updated", "updated", "updated"}));
  EXPECT_EQ(live().views.size(), 1u);

  // A work/skills that is a link to a folder elsewhere is not the session's own.
  fs::rename(skills(), dir / "work" / "real-skills");
  // The draft behind the link is untouched and was accepted a moment ago under the same name, so
  // only the link can account for the refusal.
  fs::create_directory_symlink(dir / "work" / "real-skills", skills());
  auto linked = propose("a1", {{"name", "seo-audit"}});
  EXPECT_EQ(linked.status, 400);
  EXPECT_EQ(linked.body["error"]["message"], place + "seo-audit.");
}

TEST_F(SkillProposals, ARefusedDraftIsRecordedAndItsRefusalsReachTheAgent) {
  // A draft without a description can be read but not installed. The agent gets a 422 it can act
  // on, and the person still gets a view, in state "refused".
  write_all(skills() / "no-desc" / "SKILL.md", "---\nname: no-desc\n---\nBody\n");
  auto reply = propose("a1", {{"name", "no-desc"}});
  EXPECT_EQ(reply.status, 422);
  const Json& error = reply.body["error"];
  EXPECT_EQ(error["code"], "skill_refused");
  EXPECT_EQ(
      error["message"],
      "\u201cno-desc\u201d can\u2019t be installed as it is: 1 file breaks the install rules (regular files only, "
      "inside the folder, within the size caps, a SKILL.md with a description). Fix them and propose it again.");
  const std::string why = "SKILL.md\u2019s front matter has no description, so agents would skip it.";
  EXPECT_EQ(error["details"]["refusals"], Json::parse(R"([{"path":"SKILL.md","kind":"skill","why":")" + why + "\"}]"));
  // The same findings twice: refusals as objects with path, kind and why, issues as plain lines of
  // the form "path: why".
  EXPECT_EQ(error["details"]["issues"], Json::array({"SKILL.md: " + why}));
  Json p = proposal_in(stored(), live().views.at(0).id);
  EXPECT_EQ(p["state"], "refused");
  EXPECT_EQ(p["refusals"], error["details"]["refusals"]);
  // The key is left out, not set to null, when there is no description to show.
  EXPECT_FALSE(p.contains("description"));
  EXPECT_EQ(panel_reasons(), Strings{"created"});

  // Two files that break the rules: both, in the order the walk met them, in both lists.
  write_all(skills() / "two" / "SKILL.md", "---\ndescription: d\n---\n");
  // The target lies outside the skill folder. Both links are refused as links, whatever they point
  // to.
  write_all(tmp.path() / "secret.txt", "secret");
  fs::create_symlink(tmp.path() / "secret.txt", skills() / "two" / "a-link");
  fs::create_symlink(tmp.path() / "secret.txt", skills() / "two" / "b-link");
  auto two = propose("a1", {{"folder", "work/skills/two"}});
  EXPECT_EQ(two.status, 422);
  EXPECT_NE(two.body["error"]["message"].get<std::string>().find(": 2 files break the install rules"),
            std::string::npos);
  const Json& refusals = two.body["error"]["details"]["refusals"];
  // Exactly two: the SKILL.md has no name line, and that alone breaks no rule. Its description is
  // enough.
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0]["path"], "a-link");
  EXPECT_EQ(refusals[1]["path"], "b-link");
  EXPECT_EQ(refusals[0]["kind"], "link");
  Json issues = Json::array();
  for (const auto& r : refusals) issues.push_back(r["path"].get<std::string>() + ": " + r["why"].get<std::string>());
  EXPECT_EQ(two.body["error"]["details"]["issues"], issues);
  // Index 1 because views stay in the order they were first recorded, with no-desc at 0.
  EXPECT_EQ(proposal_in(live(), live().views.at(1).id)["refusals"], refusals);

  // A skill folder that is itself a link is refused as one, on ".".
  fs::create_directory_symlink(skills() / "two", skills() / "linked");
  auto link = propose("a1", {{"name", "linked"}});
  EXPECT_EQ(link.status, 422);
  // "." stands for the skill folder itself. The folder behind the link holds two bad links of its
  // own, yet the refusal of the folder comes first.
  EXPECT_EQ(link.body["error"]["details"]["refusals"][0]["path"], ".");
  EXPECT_EQ(link.body["error"]["details"]["refusals"][0]["kind"], "link");
}

TEST_F(SkillProposals, TheViewIsMadeOnceAndReplacedWholeByEachProposal) {
  draft("seo-audit");
  auto first = propose("a1", {{"name", "seo-audit"}});
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["data"]["message"],
            "Proposed \u201cseo-audit\u201d in the orvanta panel. The person reviews it and installs it, for this "
            "project or for all their projects; you can\u2019t install it yourself. Tell them it\u2019s there for "
            "review. Once installed they can run it with /seo-audit.");
  const Json view = first.body["data"]["view"];
  // The agent is told only the id, the kind and the name; the rest of the proposal stays in the
  // session's record.
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(view["kind"], "skill");
  const std::string vid = view["id"];
  EXPECT_EQ(vid.size(), 9u);

  SessionMeta meta = stored();
  ASSERT_EQ(meta.views.size(), 1u);
  const ViewMeta& v = meta.views[0];
  EXPECT_EQ(v.name, "skill-seo-audit");
  EXPECT_EQ(v.title, "seo-audit");
  EXPECT_EQ(v.agent_id, "a1");
  // A skill view has no page behind it, unlike the view with kind "page" added further down.
  EXPECT_FALSE(v.file);
  Json p = *v.skill;
  EXPECT_EQ(p["proposedAt"], v.created_at);
  EXPECT_EQ(meta.last_active_at, v.created_at);
  // The time differs from run to run, so it is checked against the view's own and taken out before
  // the remaining keys are compared as a whole. A key added to the proposal has to be added to
  // this list.
  p.erase("proposedAt");
  EXPECT_EQ(p, Json::parse(R"({"agentName": "", "argumentHint": null, "bytes": 77, "cli": true,
      "description": "Audits a site for search.", "files": 2, "folder": "work/skills/seo-audit", "manual": false,
      "name": "seo-audit", "replaces": null, "state": "proposed", "taint": null})"));
  EXPECT_EQ(panel_reasons(), Strings{"created"});

  // Installed, then proposed again by another agent: back to "proposed", the decision's keys
  // gone, the view's id, title, creation time and place kept.
  install(vid, "project");
  EXPECT_EQ(proposal_in(live(), vid)["state"], "installed");
  // Four characters, then 1400 times a letter that takes two bytes in UTF-8: 1404 characters in
  // 2804 bytes. A limit counted in bytes and one counted in characters therefore cut at different
  // places.
  std::string long_description = "a\tb ";
  for (int i = 0; i < 1400; ++i) long_description += "\u00e9";
  write_all(skills() / "seo-audit" / "SKILL.md", "---\ndescription: " + long_description + "\n---\n");
  // Drops the event of the install, so that the next check sees only what the second proposal
  // sent.
  sink->take();
  auto again = propose("a2", {{"name", "seo-audit"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body["data"]["view"]["id"], vid);
  EXPECT_EQ(panel_reasons(), Strings{"updated"});
  meta = stored();
  ASSERT_EQ(meta.views.size(), 1u);
  EXPECT_EQ(meta.views[0].agent_id, "a2");
  EXPECT_EQ(meta.views[0].created_at, v.created_at);
  EXPECT_EQ(meta.views[0].title, "seo-audit");
  p = *meta.views[0].skill;
  EXPECT_EQ(p["state"], "proposed");
  // Missing altogether, not null: a new proposal writes the whole object afresh instead of
  // changing the old one, so nothing of an earlier decision can linger.
  EXPECT_FALSE(p.contains("installedAt"));
  EXPECT_FALSE(p.contains("installedScope"));
  // The first proposal had null here. The install in between put a skill of this name into the
  // project.
  EXPECT_EQ(p["replaces"], "project");
  // Cut to 1000 characters, not bytes, the tab made a space; the review still shows it whole.
  const std::string stored_description = p["description"];
  // 1000 characters are kept: "a b " and 996 of the accented letters, so 4 + 1992 = 1996 bytes,
  // with no letter cut in half.
  EXPECT_EQ(stored_description.size(), 4u + 996u * 2u);
  EXPECT_TRUE(stored_description.starts_with("a b \u00e9"));
  EXPECT_EQ(review(vid, "project")["description"], long_description);

  // A view of that name that isn't a skill is left alone.
  session()->with_record([](SessionMeta& m) {
    // Written straight into the record because a proposal couldn't make it. A draft called "other"
    // gets the view name "skill-other", so it meets this page and must not overwrite it.
    ViewMeta page;
    page.id = "v00000001";
    page.name = "skill-other";
    page.title = "Other";
    page.kind = "page";
    page.file = "views/other.html";
    m.views.push_back(page);
  });
  draft("other");
  sink->take();
  auto clash = propose("a1", {{"name", "other"}});
  EXPECT_EQ(clash.status, 409);
  EXPECT_EQ(clash.body["error"]["code"], "name_in_use");
  EXPECT_EQ(clash.body["error"]["message"], "\u201cskill-other\u201d is already a panel view that isn\u2019t a skill.");
  EXPECT_EQ(live().views.size(), 2u);
  EXPECT_FALSE(live().views[1].skill);
  EXPECT_TRUE(panel_reasons().empty());
}

TEST_F(SkillProposals, ReplacesNamesTheVisibleSkillOfThatName) {
  // The skills folder beside data is where this app finds its built-in skills. No install has
  // happened yet, so the built-in one is what the draft would stand in for.
  write_all(tmp.path() / "skills" / "seo-audit" / "SKILL.md", "---\ndescription: built in\n---\n");
  draft("seo-audit");
  auto reply = propose("a1", {{"name", "seo-audit"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(proposal_in(live(), reply.body["data"]["view"]["id"])["replaces"], "builtin");
  // Both copies now exist and the project's is the one named, so it comes before the built-in one.
  // The value is worked out anew at each proposal, not kept from the first.
  write_all(project_root() / "skills" / "seo-audit" / "SKILL.md", "---\ndescription: ours\n---\n");
  reply = propose("a1", {{"name", "seo-audit"}});
  EXPECT_EQ(proposal_in(live(), reply.body["data"]["view"]["id"])["replaces"], "project");
}

TEST_F(SkillProposals, TheReviewPinsTheDraftWithItsDigest) {
  draft("seo-audit");
  // A zero byte and two that aren't plain text, with the length given so the string doesn't end at
  // the zero. Size and digest must count raw bytes: 3 in the file list below.
  write_all(skills() / "seo-audit" / "bin" / "data.bin", std::string("\0\x01\xff", 3));
  const std::string vid = proposed("a1", "seo-audit");

  Json r = review(vid, "project");
  // Compared with a digest worked out here from the files on disk, so the order and framing of the
  // bytes are checked too, not only that two reviews agree.
  EXPECT_EQ(r["digest"], digest_of_folder(skills() / "seo-audit"));
  EXPECT_EQ(r["name"], "seo-audit");
  EXPECT_EQ(r["sessionId"], sid);
  EXPECT_EQ(r["viewId"], vid);
  EXPECT_EQ(r["sessionName"], "Work");
  EXPECT_EQ(r["scope"], "project");
  EXPECT_EQ(r["state"], "proposed");
  EXPECT_TRUE(r["installedAt"].is_null());
  EXPECT_EQ(r["change"], "new");
  EXPECT_TRUE(r["replaces"].is_null());
  EXPECT_TRUE(r["shadowedBy"].is_null());
  EXPECT_TRUE(r["oldSkillMd"].is_null());
  EXPECT_EQ(r["skillMd"], kSkillMd);
  EXPECT_EQ(r["target"], (project_root() / "skills" / "seo-audit").string());
  // Listed by path, with upper case before lower. Every file is "added" while nothing of that name
  // is installed.
  EXPECT_EQ(r["files"], Json::parse(R"([{"path":"SKILL.md","change":"added","bytes":71},
      {"path":"bin/data.bin","change":"added","bytes":3},{"path":"refs/notes.md","change":"added","bytes":6}])"));

  // One byte changed in a file: another digest, and the older one no longer installs.
  const std::string old_digest = r["digest"];
  // Only the case of one letter differs and the size stays at 6 bytes, so comparing paths and
  // sizes wouldn't notice it.
  write_all(skills() / "seo-audit" / "refs" / "notes.md", "Notes\n");
  Json after = review(vid, "project");
  EXPECT_NE(after["digest"], old_digest);
  EXPECT_EQ(after["digest"], digest_of_folder(skills() / "seo-audit"));
  // The install reads the draft again and compares its digest with the one handed in. What gets
  // installed is therefore what the person saw, even if an agent wrote to the folder meanwhile.
  EXPECT_EQ(
      refused("skill_proposal_install", install_args(vid, "project", old_digest)),
      (Json{{"code", "changed"},
            {"message", "The skill changed after you opened the review. Nothing was installed; review it again."}}));
  EXPECT_FALSE(fs::exists(project_root() / "skills" / "seo-audit"));

  // Installed for the project: the personal review sees it shadow an install there.
  install(vid, "project");
  Json personal = review(vid, "personal");
  EXPECT_EQ(personal["shadowedBy"], "project");
  // Here "replaces" is about the scope under review, and nothing is installed among the personal
  // skills. The proposal's own key of that name tells which visible skill has the name, so the two
  // can differ.
  EXPECT_EQ(personal["replaces"], nullptr);
  EXPECT_EQ(review(vid, "project")["change"], "same");
  // Added to the installed copy, not to the draft. An install makes the folder equal to the draft,
  // so the review has to announce that this file will go.
  write_all(project_root() / "skills" / "seo-audit" / "extra.md", "x");
  Json changed = review(vid, "project");
  EXPECT_EQ(changed["change"], "changed");
  EXPECT_EQ(changed["replaces"], "project");
  EXPECT_EQ(changed["oldSkillMd"], kSkillMd);
  // Index 2 in path order: SKILL.md, bin/data.bin, extra.md, refs/notes.md. The size is that of
  // the installed file, as the draft has none.
  EXPECT_EQ(changed["files"][2], (Json{{"path", "extra.md"}, {"change", "removed"}, {"bytes", 1}}));

  // The scope is checked after the draft: a refused draft answers its refusals first.
  EXPECT_EQ(refused("skill_proposal_review",
                    [&] {
                      // Built by hand because review() expects an answer, and with a sound draft
                      // an unknown scope is an error.
                      Json a = ids(vid);
                      a["scope"] = "all";
                      return a;
                    }()),
            usage("Choose this project or all your projects."));
  draft("deleted");
  const std::string deleted = proposed("a1", "deleted");
  // Has to be taken while the draft exists: the review of a deleted one gives no digest to install
  // with.
  const std::string deleted_digest = review(deleted, "project")["digest"];
  fs::remove_all(skills() / "deleted");
  // The scope "all" is just as wrong as above, but the missing folder is noticed first, so this
  // answers with refusals instead of the usage error.
  Json gone = review(deleted, "all");
  ASSERT_TRUE(gone.contains("refusals"));
  EXPECT_EQ(gone["refusals"][0]["path"], ".");
  EXPECT_FALSE(gone.contains("digest"));
  // What the review gives as an answer, the install gives as an error with code "refused", its
  // message starting with the path and the reason.
  Json install_gone = refused("skill_proposal_install", install_args(deleted, "project", deleted_digest));
  EXPECT_EQ(install_gone["code"], "refused");
  EXPECT_TRUE(install_gone["message"].get<std::string>().starts_with(".: The folder can\u2019t be read: "));
}

TEST_F(SkillProposals, InstallWritesTheScopeAndRefreshesTheSessions) {
  draft("seo-audit");
  draft("writer", "Writes posts.");
  const std::string project_vid = proposed("a1", "seo-audit");
  const std::string personal_vid = proposed("a1", "writer");
  // Clears the two "created" events of the proposals, so the single "updated" below is the
  // install's.
  sink->take();

  Json done = install(project_vid, "project");
  EXPECT_EQ(done["name"], "seo-audit");
  EXPECT_EQ(done["scope"], "project");
  EXPECT_EQ(done["dir"], (project_root() / "skills" / "seo-audit").string());
  // A warning appears only when the files were installed but the proposal couldn't be marked;
  // AnUnwritableSessionJsonIsReportedAndUndone brings that about.
  EXPECT_FALSE(done.contains("warning"));
  EXPECT_EQ(read_all(project_root() / "skills" / "seo-audit" / "refs" / "notes.md"), "notes\n");
  // The open session's own folder gets the skill as well, for either scope; the personal install
  // below is checked the same way.
  EXPECT_EQ(read_all(dir / ".claude" / "skills" / "seo-audit" / "SKILL.md"), kSkillMd);
  Json p = proposal_in(stored(), project_vid);
  EXPECT_EQ(p["state"], "installed");
  EXPECT_EQ(p["installedScope"], "project");
  EXPECT_EQ(p["installedAt"], done["installedAt"]);
  EXPECT_EQ(panel_reasons(), Strings{"updated"});

  Json personal = install(personal_vid, "personal");
  EXPECT_EQ(personal["dir"], (personal_root() / "skills" / "writer").string());
  EXPECT_TRUE(fs::exists(personal_root() / "skills" / "writer" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(dir / ".claude" / "skills" / "writer" / "SKILL.md"));
  EXPECT_EQ(proposal_in(stored(), personal_vid)["installedScope"], "personal");

  // Errors of the commands: the session, its owner, the proposal, the scope.
  const Json gone = {{"code", "not_found"}, {"message", "This session is no longer on this computer."}};
  EXPECT_EQ(refused("skill_proposal_decline", {{"userId", "u1"}, {"sessionId", "s000000000000"}, {"viewId", "v1"}}),
            gone);
  // An id that is no session's name at all gets the same answer as one that merely isn't found.
  EXPECT_EQ(refused("skill_proposal_decline", {{"userId", "u1"}, {"sessionId", "../x"}, {"viewId", "v1"}}), gone);
  EXPECT_EQ(refused("skill_proposal_review",
                    {{"userId", "u2"}, {"sessionId", sid}, {"viewId", project_vid}, {"scope", "project"}}),
            (Json{{"code", "not_found"}, {"message", "This session belongs to another account or project."}}));
  EXPECT_EQ(refused("skill_proposal_decline", ids("vffffffff")),
            (Json{{"code", "not_found"}, {"message", "This proposal is no longer in the session."}}));
  draft("third");
  const std::string third = proposed("a1", "third");
  // A valid digest of an untouched draft, so the scope is the only thing left to refuse.
  const std::string digest = review(third, "project")["digest"];
  EXPECT_EQ(refused("skill_proposal_install", install_args(third, "everyone", digest)),
            usage("Choose this project or all your projects."));
}

TEST_F(SkillProposals, TheStateTableDecidesWhatAnInstallOrDeclineMayDo) {
  // An outdated digest and an outdated state share the code "changed" but not the message: "The
  // skill changed" for the draft's files, "The proposal changed" for its state. These two
  // constants expect the second, so they show which check answered.
  const Json install_changed = {
      {"code", "changed"},
      {"message", "The proposal changed after you opened the review. Nothing was installed; review it again."}};
  const Json decline_changed = {
      {"code", "changed"},
      {"message", "The proposal changed after you opened the review. Nothing was declined; review it again."}};

  // Declined, then installed after all; then neither again.
  draft("seo-audit");
  std::string vid = proposed("a1", "seo-audit");
  const std::string digest = review(vid, "project")["digest"];
  Json declined = ok("skill_proposal_decline", ids(vid));
  EXPECT_EQ(proposal_in(stored(), vid)["declinedAt"], declined["declinedAt"]);
  EXPECT_EQ(refused("skill_proposal_decline", ids(vid)), decline_changed);
  // A decline isn't final for the person: the proposal can still be installed, even with the
  // digest from before the decline, as the draft hasn't changed since.
  ok("skill_proposal_install", install_args(vid, "project", digest));
  EXPECT_EQ(proposal_in(stored(), vid)["state"], "installed");
  // Same digest and same files as the install that just worked, so only the state "installed"
  // stands in the way.
  EXPECT_EQ(refused("skill_proposal_install", install_args(vid, "project", digest)), install_changed);
  EXPECT_EQ(refused("skill_proposal_decline", ids(vid)), decline_changed);

  // A refused proposal can be neither.
  write_all(skills() / "bad" / "SKILL.md", "no front matter");
  EXPECT_EQ(propose("a1", {{"name", "bad"}}).status, 422);
  std::string bad = live().views.back().id;
  // The digest belongs to another skill, yet the answer speaks of the proposal and not of the
  // files: the state is checked before the draft is compared.
  EXPECT_EQ(refused("skill_proposal_install", install_args(bad, "project", digest)), install_changed);
  EXPECT_EQ(refused("skill_proposal_decline", ids(bad)), decline_changed);
  EXPECT_FALSE(fs::exists(project_root() / "skills" / "bad"));
}

TEST_F(SkillProposals, OfConcurrentDecisionsOneWinsAndTheOthersChangeNothing) {
  // Each round has a skill of its own, since the first leaves its proposal installed and the
  // second needs one still open.
  for (const std::string command : {"skill_proposal_install", "skill_proposal_decline"}) {
    SCOPED_TRACE(command);
    const std::string name = command == "skill_proposal_install" ? "racing-install" : "racing-decline";
    draft(name);
    const std::string vid = proposed("a1", name);
    const std::string digest = review(vid, "project")["digest"];
    constexpr int kCallers = 8;
    std::vector<std::future<Reply>> replies;
    std::atomic<int> ready{0};
    // std::launch::async is needed for the waiting below. A deferred task would first run inside
    // get(), one at a time, and the first would wait forever for a count of 8 that stands at 1.
    for (int i = 0; i < kCallers; ++i)
      replies.push_back(std::async(std::launch::async, [&] {
        // Each thread reports in and spins until all 8 have, so the calls start as close together
        // as possible instead of one finishing before the next thread exists.
        ready.fetch_add(1);
        while (ready.load() < kCallers) std::this_thread::yield();
        return call(command, command == "skill_proposal_install" ? install_args(vid, "project", digest) : ids(vid));
      }));
    std::vector<Json> wins;
    int changed = 0;
    for (auto& f : replies) {
      Reply r = f.get();
      if (r.kind == Reply::Kind::Value) {
        wins.push_back(Json::parse(r.text));
      } else {
        // The losers must get the ordinary "changed" error, whatever point they had reached when
        // the winner's decision was recorded.
        EXPECT_EQ(Json::parse(r.text)["code"], "changed") << r.text;
        ++changed;
      }
    }
    ASSERT_EQ(wins.size(), 1u);
    EXPECT_EQ(changed, kCallers - 1);
    Json p = proposal_in(stored(), vid);
    if (command == "skill_proposal_install") {
      // The saved time has to be the winner's. A loser that had still written its own would leave
      // a different one, although it was told "changed".
      EXPECT_EQ(p["installedAt"], wins[0]["installedAt"]);
    } else {
      EXPECT_EQ(p["declinedAt"], wins[0]["declinedAt"]);
    }
  }
}

TEST_F(SkillProposals, AClosedSessionsProposalIsDecidedInItsSessionJson) {
  draft("seo-audit");
  draft("writer");
  const std::string one = proposed("a1", "seo-audit");
  const std::string two = proposed("a1", "writer");
  session_close(rt, sid);
  // From here on there is no open session to look up, so propose() is no longer possible and both
  // proposals had to be made before.
  ASSERT_FALSE(session());
  sink->take();

  // Works from what is on disk, the draft and session.json, and gives the same digest as for an
  // open session.
  Json r = review(one, "project");
  EXPECT_EQ(r["digest"], digest_of_folder(skills() / "seo-audit"));
  Json done = ok("skill_proposal_install", install_args(one, "project", r["digest"]));
  EXPECT_TRUE(fs::exists(project_root() / "skills" / "seo-audit" / "SKILL.md"));
  Json declined = ok("skill_proposal_decline", ids(two));
  SessionMeta meta = stored();
  EXPECT_EQ(proposal_in(meta, one)["state"], "installed");
  EXPECT_EQ(proposal_in(meta, one)["installedAt"], done["installedAt"]);
  EXPECT_EQ(proposal_in(meta, two)["state"], "declined");
  EXPECT_EQ(proposal_in(meta, two)["declinedAt"], declined["declinedAt"]);
  // The decisions are saved, but no panel of a closed session is left to be told.
  EXPECT_TRUE(panel_reasons().empty());
}

TEST_F(SkillProposals, TheDecisionIsTypedIntoTheTerminalAgentThatProposed) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  draft("seo-audit");
  draft("writer");
  const std::string one = proposed(id, "seo-audit");
  const std::string two = proposed(id, "writer");
  EXPECT_EQ(proposal_in(live(), one)["agentName"], live().agents.at(0).name);
  EXPECT_EQ(proposal_in(live(), one)["cli"], true);
  // Kept while the agent runs, because its lines in the log are looked up by process id, also
  // after it has been stopped.
  const std::string pid = pid_of(id);

  install(one, "project");
  // The command returns before the text has arrived, as typing happens on threads of its own.
  // Waiting here also makes sure the first message is in before the decline sends the second.
  ASSERT_TRUE(eventually([&] { return input_lines(log, pid).size() >= 1; }, 20s));
  EXPECT_EQ(input_lines(log, pid), Strings{installed_text("seo-audit", "for this project")});
  ok("skill_proposal_decline", ids(two));
  ASSERT_TRUE(eventually([&] { return input_lines(log, pid).size() >= 2; }, 20s));
  EXPECT_EQ(input_lines(log, pid).back(), declined_text("writer"));

  // An agent that has exited hears nothing; the decision stands.
  draft("later");
  const std::string three = proposed(id, "later");
  stop(id);
  install(three, "personal");
  // A count taken before these threads end could miss a line still on its way. After the join, 2
  // means that the third decision typed nothing.
  typing_threads_join();
  EXPECT_EQ(input_lines(log, pid).size(), 2u);
  EXPECT_EQ(proposal_in(stored(), three)["state"], "installed");
}

TEST_F(SkillProposals, TheInSessionCommandLineProposesThroughTheLoopbackServer) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  // The session maps tokens to agents, so the one for this agent is found by searching the values.
  // It is how a command run outside the app shows which agent it speaks for.
  std::string token;
  for (const auto& [k, agent] : session()->tokens())
    if (agent == id) token = k;
  ASSERT_FALSE(token.empty());
  draft("seo-audit");
  write_all(skills() / "broken" / "SKILL.md", "---\nname: broken\n---\n");
  // As agents run it: through the link named orvanta that the data folder's bin holds.
  const fs::path cli = tmp.path() / "cli-bin" / "orvanta";
  fs::create_directories(cli.parent_path());
  fs::create_symlink(ORVANTA_EXE, cli);
  auto run = [&](const fs::path& cwd, const std::string& arg) {
    platform::ProcessSpec spec;
    spec.program = cli;
    spec.args = {"skill", "propose", arg};
    // The address and the token are all the command is given about the session. The view must
    // carry this agent's id in the end, which it can only have learnt from the token.
    spec.env =
        platform::environment_with({{"ORVANTA_PANEL_URL", session()->urls().origin}, {"ORVANTA_AGENT_TOKEN", token}});
    spec.cwd = cwd;
    auto outcome = platform::run_process(spec, 60s);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
    // An empty outcome after a failed start lets the checks that follow report too, in place of
    // reading a result that isn't there.
    return outcome ? *outcome : platform::ProcessOutcome{};
  };
  // By name from the session folder, then as a folder from work/skills: the same view.
  auto by_name = run(dir, "seo-audit");
  EXPECT_EQ(by_name.exit_code, 0) << by_name.out << by_name.err;
  EXPECT_NE(by_name.out.find("Proposed \u201cseo-audit\u201d in the orvanta panel."), std::string::npos) << by_name.out;
  // The same word as before, but here it is also a folder in the current directory. Either reading
  // must lead to the one view.
  auto by_folder = run(skills(), "seo-audit");
  EXPECT_EQ(by_folder.exit_code, 0) << by_folder.out << by_folder.err;
  ASSERT_EQ(stored().views.size(), 1u);
  EXPECT_EQ(stored().views[0].agent_id, id);

  auto broken = run(dir, "broken");
  // A refusal has to show in the exit code, and the reason in what was printed. The two outputs
  // are joined because the check doesn't mind which one carries it.
  EXPECT_NE(broken.exit_code, 0);
  EXPECT_NE((broken.out + broken.err).find("\u201cbroken\u201d can\u2019t be installed as it is: 1 file breaks"),
            std::string::npos)
      << broken.out << broken.err;
  EXPECT_EQ(proposal_in(stored(), stored().views.at(1).id)["state"], "refused");
}

TEST_F(SkillProposals, APlainTerminalIsNeverTypedInto) {
  auto [id, t] = launch("terminal");
  ASSERT_TRUE(t);
  draft("seo-audit");
  const std::string vid = proposed(id, "seo-audit");
  ok("skill_proposal_decline", ids(vid));
  // Wait for the typing threads first, or a count of 0 might only mean that nothing had been typed
  // yet. What runs in a plain terminal could take the sentence for a command.
  typing_threads_join();
  EXPECT_EQ(t->write_count.load(), 0u);
}

TEST_F(SkillProposals, AnUnwritableSessionJsonIsReportedAndUndone) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  const std::string pid = pid_of(id);
  draft("seo-audit");
  const std::string vid = proposed(id, "seo-audit");
  draft("writer");
  sink->take();
  const fs::path folder = dir / ".orvanta";
  // Makes saving session.json fail while it stays readable. An ordinary user loses the right to
  // write to the folder. Root isn't held back by that, so there a folder with something in it
  // takes the name of the temporary file the save writes to.
  const auto blocked = [&] {
    if (geteuid() != 0) {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      fs::create_directories(folder / kSessionMetaTemp / "inside");
    }
  };
  // The permissions come first, since nothing can be removed from a folder that can't be written
  // to. If the temporary folder was never made, remove_all finds nothing and that is no error.
  const auto unblock = [&] {
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder / kSessionMetaTemp);
  };
  blocked();
  auto reply = propose(id, {{"name", "writer"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body["error"]["code"], "io");
  // The view for "writer" has been taken out of memory again; only the one saved before the block
  // is left, so memory and disk agree.
  EXPECT_EQ(live().views.size(), 1u);

  Json declined = refused("skill_proposal_decline", ids(vid));
  EXPECT_EQ(declined["code"], "io");
  // The decline is undone as a whole, state and time, and can be tried again later.
  EXPECT_EQ(proposal_in(live(), vid)["state"], "proposed");
  EXPECT_FALSE(proposal_in(live(), vid).contains("declinedAt"));

  // The install itself succeeds: its marking can't be saved, which the answer says; the agent
  // hears of the install all the same, and of nothing before it.
  Json done = install(vid, "project");
  EXPECT_TRUE(done["warning"].get<std::string>().starts_with(
      "The skill is installed, but the proposal couldn\u2019t be marked installed: "));
  EXPECT_TRUE(fs::exists(project_root() / "skills" / "seo-audit" / "SKILL.md"));
  EXPECT_EQ(proposal_in(live(), vid)["state"], "proposed");
  EXPECT_TRUE(panel_reasons().empty());
  ASSERT_TRUE(eventually([&] { return !input_lines(log, pid).empty(); }, 20s));
  // Exactly one line, so the decline that couldn't be saved was never announced to the agent.
  EXPECT_EQ(input_lines(log, pid), Strings{installed_text("seo-audit", "for this project")});
  unblock();
  EXPECT_EQ(proposal_in(stored(), vid)["state"], "proposed");
}

// The orvanta agent's side: its proposals carry its conversation's taint, and the decision goes to
// its chat as a follow-up named after the view.
class RecordingChat : public ChatLink {
 public:
  // The overrides here give empty answers, apart from follow_up_spawn(), which keeps what it is
  // handed, and the two about taint, which report whatever the test has set.
  bool agent_program_present() override { return false; }
  std::shared_ptr<PanelGate> session_policy_new(const std::shared_ptr<OpenSession>&) override { return nullptr; }
  Status agent_start(const std::shared_ptr<OpenSession>&, const std::string&, bool) override { return {}; }
  std::optional<ChatAgentView> agent_view(const OpenSession&, const std::string&) override { return std::nullopt; }
  Status agent_abort(const OpenSession&, const std::string&) override { return {}; }
  ChatFollowUp answers_follow_up(const std::shared_ptr<SessionRuntime>&, const std::string&) override { return {}; }
  void follow_up_spawn(const std::shared_ptr<OpenSession>&, const std::string& agent_id, std::string request_id,
                       std::string message) override {
    // The lock lets a hand-over come from another thread than the one that reads `handed`; the
    // test takes the same lock before it looks.
    std::lock_guard lock(mu);
    handed.push_back({agent_id, std::move(request_id), std::move(message)});
  }
  // Answers alike for any agent asked about. When another agent's proposal has no taint below,
  // that is the program's doing and not this fake's.
  Json agent_taint(const OpenSession&, const std::string&) override { return taint; }
  bool agent_taint_counts(const OpenSession&, const std::string&) override { return !taint.is_null(); }
  void job_notices_queue(const std::shared_ptr<OpenSession>&, const std::string&,
                         std::vector<ImageJobNotice>) override {}
  void providers_changed(SessionRuntime&) override {}
  void exit() override {}

  struct Handed {
    std::string agent_id, request_id, text;
  };
  std::mutex mu;
  std::vector<Handed> handed;
  Json taint = nullptr;
};

TEST(SkillProposalsOfTheOrvantaAgent, CarryTheTaintAndAreAnsweredInTheChat) {
  TempFolder tmp;
  auto sink = std::make_shared<RecordingSink>();
  auto rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
  auto chat = std::make_shared<RecordingChat>();
  rt->set_chat_link(chat);
  auto snap = create_acme_session(rt, tmp.path() / "builtin");
  ASSERT_TRUE(snap) << snap.error().message;
  const std::string sid = (*snap)["id"];
  auto session = *session_lookup_open(rt, sid);
  const std::string own = "a0a0a0a";
  // The agent is added to the record directly, without being started. Its entry gives the
  // proposals their agentName, and they have "cli" false where those of other agents have true.
  session->with_record([&](SessionMeta& meta) {
    meta.agents.push_back(AgentMeta{own, "orvanta", "orvanta agent", 1, {}, {}, {}, false, {}});
  });
  write_all(session->dir / "work" / "skills" / "seo-audit" / "SKILL.md", kSkillMd);

  // Through the orvanta agent's tool: the taint its policy reports is copied whole.
  chat->taint = Json::parse(R"({"at": 5, "sources": [{"source": "web_fetch", "detail": "https://x", "at": 5}]})");
  // The tool wraps its arguments in "args" next to "action", where the panel command has them side
  // by side. Both lead to the same proposal.
  auto reply = tool_action_dispatch(session, own, {{"action", "skill_propose"}, {"args", {{"name", "seo-audit"}}}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  const std::string vid = reply.body["data"]["view"]["id"];
  Json p = *session->record_copy().views.at(0).skill;
  EXPECT_EQ(p["taint"], chat->taint);
  EXPECT_EQ(p["cli"], false);
  EXPECT_EQ(p["agentName"], "orvanta agent");

  // Another agent's proposal never carries it.
  reply = panel_command_dispatch(session, "a1", {{"cmd", "skill_propose"}, {"name", "seo-audit"}});
  ASSERT_EQ(reply.status, 200);
  // The chat still reports a taint at this point, so null shows it is left out for a1. It also
  // shows the old value doesn't survive the new proposal.
  EXPECT_TRUE(session->record_copy().views.at(0).skill->at("taint").is_null());
  chat->taint = nullptr;
  // Proposed by the orvanta agent once more, which also makes it the latest proposer again after
  // a1. The decision below goes to the agent that proposed last, so without this step it wouldn't
  // reach the chat under this id.
  reply = tool_action_dispatch(session, own, {{"action", "skill_propose"}, {"args", {{"name", "seo-audit"}}}});
  EXPECT_TRUE(session->record_copy().views.at(0).skill->at("taint").is_null());

  // Called directly, as this test has no app and so no command table; the arguments are the
  // account, the session and the view.
  auto decision = skill_proposal_decline(rt, "u1", sid, vid);
  ASSERT_TRUE(decision) << decision.error().message;
  std::lock_guard lock(chat->mu);
  ASSERT_EQ(chat->handed.size(), 1u);
  EXPECT_EQ(chat->handed[0].agent_id, own);
  // Only the beginning is fixed: the view's id between "skill:" and another colon. What follows
  // isn't checked.
  EXPECT_TRUE(chat->handed[0].request_id.starts_with("skill:" + vid + ":"));
  EXPECT_EQ(chat->handed[0].text, declined_text("seo-audit"));
  sessions_close_all(rt);
}

}  // namespace
}  // namespace orvanta
