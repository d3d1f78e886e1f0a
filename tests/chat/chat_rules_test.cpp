// Rule evaluation of the orvanta agent's tool calls: helper profiles, the rule set, the orvanta
// tool's actions with their spend and publish-again cards, and git's own files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat/chat_state.h"
#include "chat/rules.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

using testing::TempFolder;

// Builds a request as the main conversation makes it: conversation, depth, trigger and profile
// keep their defaults, so a test sets just the field it is about. Left out, `args` is JSON null,
// which stands for a call without arguments.
Decide call(std::string tool, Json args = nullptr) {
  Decide d;
  d.call_id = "c1";
  d.tool = std::move(tool);
  d.args = std::move(args);
  return d;
}

// Sets the conversation to exactly "child", which makes the rules judge the call as a helper's.
// With no profile the limits are those of the research helper: in the cases below web_search
// passes and bash is refused with the research helper's message.
Decide helper_call(std::string tool, Json args = nullptr, std::optional<std::string> profile = std::nullopt) {
  Decide d = call(std::move(tool), std::move(args));
  d.conversation = "child";
  d.profile = std::move(profile);
  return d;
}

// gtest builds a new fixture for each test, so folder and policy start fresh. Within one test
// `state` lives on from case to case, so a loop must set mode, taint and rules again itself or an
// earlier case colours a later one.
struct RulesTest : ::testing::Test {
  TempFolder tmp;
  PolicyFile state;
  HostCallContext ctx() const { return testing::policy_context(tmp.path()); }
  // Judges against `state` as it stands at this moment. A test therefore changes the policy first
  // and calls this afterwards; an outcome already returned doesn't follow later changes.
  RuleOutcome judge(const Decide& d) const { return policy_evaluate(ctx(), state, d); }
};

TEST_F(RulesTest, HelperProfilesLimitTheirTools) {
  struct Case {
    Decide request;
    RuleOutcome::Form form;
    std::string message;
  };
  // The mark is compared in its exact case. "Child" with the default depth is judged as the main
  // conversation, so publish is allowed where a helper would be refused.
  Decide child_depth0 = call("orvanta", Json{{"action", "publish"}});
  child_depth0.conversation = "Child";  // not the helper's mark
  // The conversation mark isn't set here. Depth 2 together with a profile is enough for the helper
  // limits to apply, and publish is refused just as it is for helper_call().
  Decide nested = call("orvanta", Json{{"action", "publish"}});
  nested.depth = 2;
  nested.profile = "maker";
  // Profiles are matched in their exact case, so "Maker" is as unknown as "spy". An unknown
  // profile refuses even task and web_fetch, which the main conversation may use. A maker call
  // without arguments is refused too, and its missing action shows as empty quotes in the message.
  const std::vector<Case> cases = {
      {helper_call("web_search"), RuleOutcome::Form::Allow, ""},
      {helper_call("bash", Json{{"command", "ls"}}), RuleOutcome::Form::Deny,
       "The research helper can only read the web and files; “bash” isn’t one of its tools."},
      {helper_call("write", Json{{"path", "a"}}, "reviewer"), RuleOutcome::Form::Deny,
       "The review helper can only read files; “write” isn’t one of its tools."},
      {helper_call("orvanta", Json{{"action", "image_status"}}, "maker"), RuleOutcome::Form::Allow, ""},
      {helper_call("orvanta", Json{{"action", "publish"}}, "maker"), RuleOutcome::Form::Deny,
       "A helper can’t use “publish”: of the orvanta tool it has only image_generate and image_status. Report what "
       "you made; the orvanta agent does the rest."},
      {helper_call("orvanta", nullptr, "maker"), RuleOutcome::Form::Deny,
       "A helper can’t use “”: of the orvanta tool it has only image_generate and image_status. Report what you "
       "made; the orvanta agent does the rest."},
      {helper_call("web_fetch", nullptr, "spy"), RuleOutcome::Form::Deny,
       "“spy” isn’t a kind of helper, so it didn’t run."},
      {helper_call("task", nullptr, "Maker"), RuleOutcome::Form::Deny,
       "“Maker” isn’t a kind of helper, so it didn’t run."},
      {child_depth0, RuleOutcome::Form::Allow, ""},
      {nested, RuleOutcome::Form::Deny,
       "A helper can’t use “publish”: of the orvanta tool it has only image_generate and image_status. Report what "
       "you made; the orvanta agent does the rest."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.tool + " " + c.request.args.dump());
    RuleOutcome out = judge(c.request);
    EXPECT_EQ(out.form, c.form);
    // Compared for allowed calls as well, where the message must be empty.
    EXPECT_EQ(out.message, c.message);
  }
}

TEST_F(RulesTest, ToolsAndOrvantaActions) {
  // Called without arguments under an untouched policy, so the name of the tool alone decides.
  for (const char* tool : {"task", "wait", "web_fetch", "web_search"})
    EXPECT_EQ(judge(call(tool)).form, RuleOutcome::Form::Allow);
  RuleOutcome browser = judge(call("browser"));
  EXPECT_EQ(browser.form, RuleOutcome::Form::Deny);
  EXPECT_EQ(browser.message, "“browser” isn’t a tool of the orvanta agent.");
  // Tool names keep their case: the shell tool is "bash", and "Bash" gets the same answer as a
  // name nobody knows. Rule patterns differ here, since `Bash(git status)` is accepted as a shell
  // rule in the RuleSet test.
  EXPECT_EQ(judge(call("Bash")).message, "“Bash” isn’t a tool of the orvanta agent.");

  // The action is the only argument. publish passes without a card because no trigger marks the
  // request as resumed, and image_generate is left out because it asks before spending.
  for (const char* action : {"image_status", "view", "ask", "save", "label", "labels", "content_list",
                             "publication_request", "publish", "skill_propose"})
    EXPECT_EQ(judge(call("orvanta", Json{{"action", action}})).form, RuleOutcome::Form::Allow) << action;
  RuleOutcome unknown = judge(call("orvanta", Json{{"action", "rm"}}));
  EXPECT_EQ(unknown.message, "The orvanta tool has no action “rm”.");
  // An array has no "action" member, so the action is taken as empty and the call is refused with
  // a message instead of failing on the wrong type.
  EXPECT_EQ(judge(call("orvanta", Json::array())).message, "The orvanta tool has no action “”.");
}

// ls, grep and find are reads of their folder: the file rules on `path`, the session folder when
// it is missing or blank, with the taint of reads outside the session.
TEST_F(RulesTest, ListingAndSearchingAreReadsOfTheirFolder) {
  using F = RuleOutcome::Form;
  using namespace std::string_literals;
  std::filesystem::create_directories(tmp.path() / "docs");
  // A second temporary folder gives an absolute path that is not below the session folder.
  TempFolder elsewhere;
  const std::string outside = elsewhere.path().string();
  const std::string kTaintedRead =
      "This conversation read the web, so reading files outside this session’s folder asks every time.";
  const std::string kControl = "Name a file without control characters.";
  struct Case {
    std::string tool;
    Json args;
    std::string mode;
    bool tainted;
    F form;
    std::string text;  // deny message or card detail
  };
  // Under taint a read inside the session passes and one outside asks. `docs/../..` starts inside
  // but resolves to the parent of the session folder, so it asks; `.orvanta` asks although it lies
  // inside. A path of the wrong type, such as 7, counts as missing. Mode "skip" lifts the asks but
  // not the refusal of control characters, which covers the pattern and the glob as well as the
  // path.
  const std::vector<Case> cases = {
      {"ls", nullptr, "allowlist", true, F::Allow, ""},
      {"ls", Json{{"path", "   "}}, "allowlist", true, F::Allow, ""},
      {"ls", Json{{"path", 7}}, "allowlist", true, F::Allow, ""},
      {"ls", Json{{"path", "docs"}}, "allowlist", true, F::Allow, ""},
      {"grep", Json{{"pattern", "x"}}, "allowlist", true, F::Allow, ""},
      {"find", Json{{"pattern", "*.md"}, {"path", "docs"}}, "allowlist", true, F::Allow, ""},
      {"ls", Json{{"path", outside}}, "allowlist", false, F::Allow, ""},
      {"ls", Json{{"path", outside}}, "allowlist", true, F::Ask, kTaintedRead},
      {"grep", Json{{"pattern", "key"}, {"path", outside}}, "allowlist", true, F::Ask, kTaintedRead},
      {"find", Json{{"pattern", "*"}, {"path", "docs/../.."}}, "allowlist", true, F::Ask, kTaintedRead},
      {"ls", Json{{"path", ".orvanta"}}, "allowlist", true, F::Ask, kTaintedRead},
      {"ls", nullptr, "ask", false, F::Ask, "Ask every time is on for this tab."},
      {"grep", Json{{"pattern", "x"}, {"path", outside}}, "skip", true, F::Allow, ""},
      {"ls", Json{{"path", "docs\0"s}}, "skip", false, F::Deny, kControl},
      {"find", Json{{"pattern", "*"}, {"path", "docs\n"}}, "allowlist", false, F::Deny, kControl},
      {"grep", Json{{"pattern", "a\x01"}}, "skip", false, F::Deny, "Give the pattern without control characters."},
      {"grep", Json{{"pattern", "a"}, {"glob", "*.md\0"s}}, "allowlist", false, F::Deny,
       "Give the glob without control characters."},
      {"find", Json{{"pattern", "config\0"s}}, "allowlist", false, F::Deny,
       "Give the pattern without control characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump() + " / " + c.mode + (c.tainted ? " / tainted" : ""));
    state.mode = c.mode;
    // Cleared for each case, or the taint of one case would still hold in the untainted case after
    // it.
    state.taint.reset();
    if (c.tainted) state.taint = Taint{1, {TaintSource{"web", "https://example.com", 1}}};
    const RuleOutcome out = judge(call(c.tool, c.args));
    ASSERT_EQ(out.form, c.form);
    if (c.form == F::Deny) EXPECT_EQ(out.message, c.text);
    // The card is checked just for the cases that ask; the others are done once form and message
    // are compared.
    if (c.form != F::Ask) continue;
    EXPECT_EQ(out.card["kind"], "file");
    // The card says "read" whichever of ls, grep and find was called, in line with the file rules
    // that judge them.
    EXPECT_EQ(out.card["tool"], "read");
    EXPECT_EQ(out.card["detail"], c.text);
  }
  // A Read rule of the person's covers them too.
  state.mode = "allowlist";
  // Mode and taint go back to plain values so that the rule added next is the only cause for a
  // refusal.
  state.taint.reset();
  state.rules.push_back(PolicyRule{"r1", "deny", "Read(docs/**)", "person", 1});
  EXPECT_EQ(judge(call("grep", Json{{"pattern", "x"}, {"path", "docs"}})).message, "A rule denies Read(docs).");
}

// The system ends a path at a NUL: a name judged as "evil/config\0" or "proj/.git\0" would be
// written as git's settings or git's pointer to them.
TEST_F(RulesTest, PathsWithControlCharactersAreRefusedInEveryMode) {
  using namespace std::string_literals;
  // Gives the link `records` a real target, so one of the paths below reaches the session's
  // records through a link and not by their own name.
  std::filesystem::create_directories(tmp.path() / ".orvanta" / "agents" / "a0000a1");
  std::filesystem::create_directory_symlink(tmp.path() / ".orvanta", tmp.path() / "records");
  // "skip" is in the list because it lifts the asks elsewhere, and must not lift this refusal.
  for (const char* mode : {"allowlist", "ask", "skip"}) {
    for (const char* tool : {"read", "look", "write", "edit"}) {
      // The `s` suffix matters: a plain literal converted to std::string would end at its NUL, and
      // the case would test an ordinary name. The last path holds U+0085 as its two UTF-8 bytes C2
      // 85, so a check of single bytes below 0x20 would not be enough; neither would it find 0x7f.
      for (const std::string& path : {"evil/config\0"s, "proj/.git\0"s, "records/agents/a0000a1/policy.json\0"s,
                                      "a\nb.md"s, "tab\there"s, "del\x7f"s, "nel\xc2\x85"s}) {
        // The JSON form writes a NUL or a newline as an escape, so the trace stays on one line and
        // shows where the character sits.
        SCOPED_TRACE(std::string(mode) + " " + tool + " " + Json(path).dump());
        state.mode = mode;
        const RuleOutcome out = judge(call(tool, Json{{"path", path}}));
        EXPECT_EQ(out.form, RuleOutcome::Form::Deny);
        EXPECT_EQ(out.message, "Name a file without control characters.");
      }
    }
  }
}

// A resumed run can't tell whether its earlier publication went through, so the publish action,
// which otherwise passes, gets a question of its own.
TEST_F(RulesTest, PublishingAgainAfterAnInterruptionAsks) {
  Decide resumed = call("orvanta", Json{{"action", "publish"}, {"contentId", "k1"}});
  resumed.trigger = Json{{"resumed", true}};
  RuleOutcome out = judge(resumed);
  ASSERT_EQ(out.form, RuleOutcome::Form::Ask);
  // The whole card is compared, so an added or missing key fails the test. Neither a lasting
  // permission nor one for the session is offered.
  EXPECT_EQ(out.card, (Json{{"kind", "publish_again"},
                            {"tool", "orvanta"},
                            {"title", "Publish again?"},
                            {"detail",
                             "The orvanta agent carries on after being interrupted; a publication it started before "
                             "may already be posted."},
                            {"contentId", "k1"},
                            {"offerAlways", false},
                            {"offerSession", false}}));
  EXPECT_FALSE(out.taint);
  // A contentId that isn't a string is shown as null on the card and isn't turned into text.
  resumed.args = Json{{"action", "publish"}, {"contentId", 5}};
  EXPECT_TRUE(judge(resumed).card["contentId"].is_null());
  resumed.trigger = Json{{"resumed", "true"}};  // only the JSON value true
  EXPECT_EQ(judge(resumed).form, RuleOutcome::Form::Allow);
  resumed.trigger = Json{{"resumed", true}};
  // Mode "skip" lifts this question too, even with the trigger still marking the run as resumed.
  state.mode = "skip";
  EXPECT_EQ(judge(resumed).form, RuleOutcome::Form::Allow);
}

TEST_F(RulesTest, SpendCardCountsTitlesAndPrompt) {
  struct Case {
    Json count;
    std::uint64_t n;
    std::string title;
  };
  // Only a whole JSON number above zero counts as given. 3.0 is a floating-point value and "3" a
  // string, so both fall back to 1, as do 0, -3, 1.5 and a missing count. With 1 the title speaks
  // of "an image"; the integer 3 gives "Make 3 images?".
  const std::vector<Case> cases = {
      {nullptr, 1, "Make an image?"}, {0, 1, "Make an image?"},   {-3, 1, "Make an image?"}, {1.5, 1, "Make an image?"},
      {3.0, 1, "Make an image?"},     {"3", 1, "Make an image?"}, {1, 1, "Make an image?"},  {3, 3, "Make 3 images?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.dump());
    Json args = {{"action", "image_generate"}};
    // The null case stands for a request without a count, so the key is left out and not set to
    // null.
    if (!c.count.is_null()) args["count"] = c.count;
    RuleOutcome out = judge(call("orvanta", args));
    ASSERT_EQ(out.form, RuleOutcome::Form::Ask);
    EXPECT_EQ(out.card["title"], c.title);
    EXPECT_EQ(out.card["count"], c.n);
  }
  std::string prompt;
  // "é" takes two bytes in UTF-8, so this makes 1000 characters in 2000 bytes. A limit of 400
  // counted in bytes would leave 400 of them, not the 800 expected below.
  for (int i = 0; i < 1000; ++i) prompt += "é";
  RuleOutcome out = judge(call("orvanta", Json{{"action", "image_generate"}, {"prompt", prompt}, {"shape", "square"}}));
  EXPECT_EQ(out.card["prompt"].get<std::string>().size(), 800u);  // 400 characters of two bytes
  EXPECT_EQ(out.card["shape"], "square");
  EXPECT_EQ(out.card["kind"], "spend");
  EXPECT_EQ(out.card["tool"], "orvanta");
  EXPECT_EQ(out.card["spend"], "image");
  EXPECT_EQ(out.card["detail"], "The orvanta agent wants to generate images.");
  // No lasting rule is offered for spending, only an allowance for the session; the next test puts
  // such an allowance in place and shows how far it reaches.
  EXPECT_EQ(out.card["offerAlways"], false);
  EXPECT_EQ(out.card["offerSession"], true);
  EXPECT_FALSE(out.taint);
  // A prompt of the wrong type and a missing shape both end up as null on the card.
  RuleOutcome bare = judge(call("orvanta", Json{{"action", "image_generate"}, {"prompt", 5}}));
  EXPECT_TRUE(bare.card["prompt"].is_null());
  EXPECT_TRUE(bare.card["shape"].is_null());
}

TEST_F(RulesTest, ImageAllowanceHoldsOnlyForTheMainConversation) {
  Json args = {{"action", "image_generate"}};
  Decide main = call("orvanta", args);
  // `background` and `resumed` are copies of this request with nothing but the trigger changed, so
  // a different outcome for them comes from the trigger alone.
  Decide background = main;
  background.trigger = Json{{"source", "job"}};
  Decide resumed = main;
  resumed.trigger = Json{{"resumed", true}};
  Decide helper = helper_call("orvanta", args, "maker");
  Decide helper_resumed = helper;
  helper_resumed.trigger = Json{{"resumed", true}};

  // "Allow images for this session" stores kind "spend" with spend "image": that is what counts.
  state.allowances.push_back(Allowance{"spend", "image", 1});
  EXPECT_EQ(judge(main).form, RuleOutcome::Form::Allow);
  struct Case {
    const Decide* d;
    std::string detail;
    bool session;
  };
  // The image allowance is in place for all of these, and still each one asks. Background and
  // resumed requests may offer a session allowance on their card, helpers may not. A helper that
  // is also resumed gets the text about the interruption, with the helper as its subject.
  const std::vector<Case> cases = {
      {&background, "A background job of the orvanta agent wants to generate images.", true},
      {&resumed,
       "The orvanta agent carries on after being interrupted; images it asked for before may already have been made "
       "and charged.",
       true},
      {&helper, "A helper of the orvanta agent wants to generate images. Helpers ask every time.", false},
      {&helper_resumed,
       "A helper of the orvanta agent carries on after being interrupted; images it asked for before may already have "
       "been made and charged.",
       false},
  };
  for (const auto& c : cases) {
    RuleOutcome out = judge(*c.d);
    ASSERT_EQ(out.form, RuleOutcome::Form::Ask) << c.detail;
    EXPECT_EQ(out.card["detail"], c.detail);
    EXPECT_EQ(out.card["offerSession"], c.session);
  }
  // The assignment replaces the list, so the image allowance is gone and the one left, for
  // "video", must not cover images.
  state.allowances = {Allowance{"spend", "video", 1}};
  EXPECT_EQ(judge(main).form, RuleOutcome::Form::Ask);
  // Mode "skip" lets through even the requests that an allowance doesn't cover.
  state.mode = "skip";
  EXPECT_EQ(judge(helper).form, RuleOutcome::Form::Allow);
  EXPECT_EQ(judge(background).form, RuleOutcome::Form::Allow);
}

TEST_F(RulesTest, ChangingGitsOwnFilesAlwaysAsksWithoutFromNowOn) {
  std::filesystem::create_directories(tmp.path() / "repo" / ".git");
  // The name `gitdir` has no .git part, so a write to gitdir/config is noticed only when the link
  // is resolved before the path is judged.
  std::filesystem::create_directory_symlink(tmp.path() / "repo" / ".git", tmp.path() / "gitdir");
  struct Case {
    const char* mode;
    const char* tool;
    const char* path;
    RuleOutcome::Form form;
  };
  // The .git part is found in any letter case and at any depth, while `.gitignore` is a different
  // name and passes. Reading git's files doesn't ask; changing them does, unless the mode is
  // "skip".
  const std::vector<Case> cases = {
      {"allowlist", "write", ".git/config", RuleOutcome::Form::Ask},
      {"allowlist", "edit", "repo/.GIT/hooks/pre-commit", RuleOutcome::Form::Ask},
      {"allowlist", "write", "gitdir/config", RuleOutcome::Form::Ask},  // a link into .git
      {"ask", "write", "repo/.Git/config", RuleOutcome::Form::Ask},
      {"skip", "write", ".git/config", RuleOutcome::Form::Allow},
      {"allowlist", "read", ".git/config", RuleOutcome::Form::Allow},
      {"allowlist", "write", "notes/.gitignore", RuleOutcome::Form::Allow},
      {"allowlist", "write", "notes/plan.md", RuleOutcome::Form::Allow},
      {"allowlist", "write", ".orvanta/.git/x", RuleOutcome::Form::Deny},  // the records' rule still denies
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.tool + " " + c.path);
    state.mode = c.mode;
    RuleOutcome out = judge(call(c.tool, Json{{"path", c.path}}));
    EXPECT_EQ(out.form, c.form);
    if (out.form != RuleOutcome::Form::Ask) continue;
    EXPECT_EQ(out.card["kind"], "file");
    EXPECT_EQ(out.card["tool"], c.tool);
    // A lasting permission would open git's files from then on, so the card offers neither that
    // nor a rule to keep.
    EXPECT_EQ(out.card["offerAlways"], false);
    EXPECT_TRUE(out.card["suggestedRule"].is_null());
  }
  // An allow rule the person kept doesn't lift it either.
  state.mode = "allowlist";
  state.rules.push_back(PolicyRule{"r1", "allow", "Write(**)", "person", 1});
  RuleOutcome out = judge(call("write", Json{{"path", ".git/hooks/post-checkout"}}));
  ASSERT_EQ(out.form, RuleOutcome::Form::Ask);
  EXPECT_EQ(out.card["title"], "Write .git/hooks/post-checkout?");
  EXPECT_EQ(out.card["detail"], "It changes git’s own files, and git runs programs they name.");
}

TEST(RuleSet, ParsesPatternsAndSkipsWhatDoesNotParse) {
  // r4 and r5 hold no command, r6 has the tool name in the wrong case, r7 and r12 have an effect
  // that isn't one of the three words, r10 lacks its closing bracket and r11 its tool. These drop
  // out without an error, and the rest keep their order within their effect.
  std::vector<PolicyRule> rules = {
      {"r1", "allow", "Shell( ls :*)", "person", 1},
      {"r2", "allow", "Shell(ls    :*)", "person", 1},
      {"r3", "allow", "Bash(git status)", "person", 1},
      {"r4", "allow", "Shell(:*)", "person", 1},
      {"r5", "allow", "Shell()", "person", 1},
      {"r6", "allow", "shell(ls)", "person", 1},
      {"r7", "permit", "Shell(ls)", "person", 1},
      {"r8", "deny", "Edit(drafts/**)", "person", 1},
      {"r9", "ask", "Read( docs/** )", "person", 1},
      {"r10", "allow", "Write(notes/*.md", "person", 1},
      {"r11", "allow", "(ls)", "person", 1},
      {"r12", "Allow", "Read(x)", "person", 1},
      {"r13", "allow", "  Read(docs/**)  ", "person", 1},
  };
  RuleSet set = rule_set_build(rules, false);
  // The built-in rules lead their lists.
  ASSERT_EQ(set.deny.size(), 3u);
  EXPECT_EQ(set.deny[0].id, "d1");
  EXPECT_EQ(set.deny[0].matcher.type, RuleMatcher::Type::File);
  EXPECT_EQ(set.deny[0].matcher.file_kind, FileKind::Write);
  EXPECT_EQ(set.deny[0].matcher.text, ".orvanta/**");
  EXPECT_EQ(set.deny[1].id, "d2");
  EXPECT_EQ(set.deny[2].id, "r8");
  EXPECT_EQ(set.deny[2].matcher.file_kind, FileKind::Edit);
  EXPECT_EQ(set.deny[2].pattern, "Edit(drafts/**)");
  // d3, d4 and d5 come first, then r9.
  ASSERT_EQ(set.ask.size(), 4u);
  EXPECT_EQ(set.ask[0].id, "d3");
  EXPECT_EQ(set.ask[0].matcher.type, RuleMatcher::Type::ShellPrefix);
  EXPECT_EQ(set.ask[0].matcher.text, "orvanta publish");
  EXPECT_EQ(set.ask[1].matcher.text, "curl");
  EXPECT_EQ(set.ask[2].matcher.text, "wget");
  // Spaces inside the brackets are trimmed for the matcher, while rule_pattern_by_id() further
  // down still returns r9 as it was written.
  EXPECT_EQ(set.ask[3].matcher.text, "docs/**");
  ASSERT_EQ(set.allow.size(), 4u);
  EXPECT_EQ(set.allow[0].id, "r1");
  EXPECT_EQ(set.allow[0].matcher.type, RuleMatcher::Type::ShellPrefix);
  EXPECT_EQ(set.allow[0].matcher.text, "ls");
  // r2 has several spaces before `:*` and normalises to the same text as r1. Both stay in the
  // list: equal rules are not merged.
  EXPECT_EQ(set.allow[1].matcher.text, "ls");
  EXPECT_EQ(set.allow[2].matcher.type, RuleMatcher::Type::ShellExact);
  EXPECT_EQ(set.allow[2].matcher.text, "git status");
  EXPECT_EQ(set.allow[3].id, "r13");

  // Under taint the person's shell allow rules go; file allow rules and the built-ins stay.
  RuleSet tainted = rule_set_build(rules, true);
  // r1, r2 and r3 are the shell allow rules and drop out, which leaves the file rule r13.
  ASSERT_EQ(tainted.allow.size(), 1u);
  EXPECT_EQ(tainted.allow[0].id, "r13");
  EXPECT_EQ(tainted.ask.size(), 4u);
  EXPECT_EQ(tainted.deny.size(), 3u);

  EXPECT_EQ(rule_pattern_by_id("d4", rules), "Shell(curl:*)");
  EXPECT_EQ(rule_pattern_by_id("r9", rules), "Read( docs/** )");
  // An unknown id gives an empty pattern and not an error.
  EXPECT_EQ(rule_pattern_by_id("nope", rules), "");
  // A person's rule can't take a built-in id's pattern.
  EXPECT_EQ(rule_pattern_by_id("d1", {{"d1", "allow", "Shell(ls)", "person", 1}}), "Write(.orvanta/**)");
}

TEST(GitParts, AnyCaseAnywhereInThePath) {
  // A part is a whole name between slashes, compared without regard to case; it counts at the
  // front, in the middle, at the end and before a trailing slash.
  for (const char* yes : {".git", ".git/config", "a/.GIT/hooks/x", "/abs/.Git", "x/.git/"})
    EXPECT_TRUE(path_has_git_part(yes)) << yes;
  // Near misses: names that merely begin or end with .git don't count, and a backslash doesn't
  // separate parts, so `x\.git\config` is one single name.
  for (const char* no : {"", "git", ".gitignore", "a/.github/x", "a.git/b", "x\\.git\\config"})
    EXPECT_FALSE(path_has_git_part(no)) << no;
}

}  // namespace
}  // namespace orvanta
