// The tool policy's file: exact bytes, reading (missing, damaged, unknown mode), keeping a damaged
// file aside, failed saves, taint sources and the snapshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "chat/chat_state.h"
#include "chat/policy_file.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::block_saves;
using testing::read_all;
using testing::TempFolder;
using testing::unblock_saves;
using testing::write_all;

// The raw string needs its own delimiter J: the pattern "Shell(git push:*)" ends in a parenthesis
// followed by a quote, which would close a plain raw string. The file's own keys stand in a fixed
// order, while those inside an approval object are sorted. There is no newline after the last
// brace, and an absent taint is written as null.
constexpr const char* kGolden = R"J({
  "version": 1,
  "mode": "ask",
  "rules": [
    {
      "id": "r0a1b2c3d",
      "effect": "allow",
      "pattern": "Shell(git push:*)",
      "origin": "person",
      "at": 1700000000000
    }
  ],
  "allowances": [
    {
      "kind": "spend",
      "spend": "image",
      "at": 1700000000001
    }
  ],
  "taint": {
    "at": 5,
    "sources": [
      {
        "source": "web_fetch",
        "detail": "https://example.com/a",
        "at": 5
      }
    ]
  },
  "pending": [
    {
      "callId": "c1",
      "approval": {
        "kind": "command",
        "offerAlways": true,
        "title": "Run npm?",
        "tool": "bash"
      },
      "at": 7,
      "taint": {
        "source": "shell",
        "detail": "curl x | sh",
        "at": 0
      },
      "digest": "ab12"
    },
    {
      "callId": "c2",
      "approval": "Café ✓",
      "at": 8,
      "taint": null,
      "digest": "cd34"
    }
  ]
})J";

// The same policy as kGolden, built in memory. The two must be changed together, and the snapshot
// test below counts on its one rule, one allowance and two cards.
PolicyFile golden_file() {
  PolicyFile f;
  f.mode = "ask";
  f.rules.push_back(PolicyRule{"r0a1b2c3d", "allow", "Shell(git push:*)", "person", 1700000000000});
  f.allowances.push_back(Allowance{"spend", "image", 1700000000001});
  f.taint = Taint{5, {TaintSource{"web_fetch", "https://example.com/a", 5}}};
  // The approval's keys are given here in another order than in kGolden, so the byte comparison
  // also shows that the order of insertion doesn't reach the file.
  f.pending.push_back(Card{"c1",
                           Json{{"tool", "bash"}, {"kind", "command"}, {"title", "Run npm?"}, {"offerAlways", true}}, 7,
                           TaintSource{"shell", "curl x | sh", 0}, "ab12"});
  f.pending.push_back(Card{"c2", "Café ✓", 8, std::nullopt, "cd34"});
  return f;
}

// Each test gets its own fixture and so an empty folder. file() only composes the path and creates
// nothing; it returns a new path each time, so the tests can append ".damaged" to it without
// touching the original.
struct PolicyFileTest : ::testing::Test {
  TempFolder tmp;
  HostCallContext ctx() const { return testing::policy_context(tmp.path()); }
  fs::path file() const { return tmp.path() / ".orvanta" / "agents" / "a0000a1" / "policy.json"; }
};

TEST_F(PolicyFileTest, WritesTheDeclaredBytesAndReadsThemBack) {
  EXPECT_EQ(policy_file_text(golden_file()), kGolden);
  auto parsed = policy_file_parse(kGolden);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(policy_file_text(*parsed), kGolden);

  std::map<std::string, PolicyState> states;
  PolicyState& st = policy_file_load(states, ctx());
  // st refers to the entry inside the map, so this replaces the loaded defaults in place and the
  // save writes the golden policy.
  st.file = golden_file();
  ASSERT_TRUE(policy_file_save(ctx(), st));
  EXPECT_EQ(read_all(file()), kGolden);
  EXPECT_FALSE(fs::exists(file().parent_path() / "policy.json.tmp"));

  // Another run reads what this one wrote, pending cards and digests included.
  std::map<std::string, PolicyState> again;
  // An empty map forces a read from disk. Loading through the first map would return the entry it
  // already holds and prove nothing about the file.
  const PolicyState& loaded = policy_file_load(again, ctx());
  EXPECT_FALSE(loaded.damaged);
  EXPECT_EQ(policy_file_text(loaded.file), kGolden);
  EXPECT_EQ(loaded.file.pending.at(0).digest, "ab12");
}

TEST_F(PolicyFileTest, MissingFileGivesTheDefaultsAndWritesNothing) {
  std::map<std::string, PolicyState> states;
  const PolicyState& st = policy_file_load(states, ctx());
  // A missing file is not a damaged one: it gives "allowlist" without taint, where a damaged one
  // gives "ask" with a taint.
  EXPECT_EQ(st.file.mode, "allowlist");
  EXPECT_TRUE(st.file.rules.empty());
  EXPECT_FALSE(st.file.taint);
  EXPECT_FALSE(st.damaged);
  EXPECT_FALSE(fs::exists(tmp.path() / ".orvanta"));
  // The same agent is the same entry; another agent is another.
  EXPECT_EQ(&policy_file_load(states, ctx()), &st);
  HostCallContext other = ctx();
  other.agent_id = "a0000a2";
  EXPECT_NE(&policy_file_load(states, other), &st);
}

TEST_F(PolicyFileTest, UnreadableFilesStartAskingTaintedAndAreKeptAside) {
  // One defect each: a version other than 1, no mode, a repeated key, a rule with only an id, a
  // card without its approval, text after the object, bytes that aren't UTF-8, and nothing at all.
  // Several say "skip", so a reader that kept what it could would end up in the loosest mode
  // instead of "ask".
  const std::vector<std::string> damaged = {
      R"({"version":2,"mode":"allowlist"})",
      R"({"version":1})",
      R"({"version":1,"mode":"skip","mode":"skip"})",
      R"({"version":1,"mode":"skip","rules":[{"id":"x"}]})",
      R"({"version":1,"mode":"skip","pending":[{"callId":"c","at":1}]})",
      R"({"version":1,"mode":"skip"} trailing)",
      "\xff\xfe not json",
      "",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    // The folder is shared by all passes. Without this, the ".damaged" copy of the pass before
    // would still be there and this pass's text would go to ".damaged-2".
    fs::remove_all(tmp.path() / ".orvanta");
    write_all(file(), text);
    std::map<std::string, PolicyState> states;
    ::testing::internal::CaptureStderr();
    PolicyState& st = policy_file_load(states, ctx());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr("orvanta-agent: " + file().string() +
                                          " couldn’t be read; starting from the defaults, marked"));
    EXPECT_EQ(st.file.mode, "ask");
    ASSERT_TRUE(st.file.taint);
    ASSERT_EQ(st.file.taint->sources.size(), 1u);
    EXPECT_EQ(st.file.taint->sources[0].source, "unknown");
    EXPECT_EQ(st.file.taint->sources[0].detail, "policy.json couldn’t be read");
    // Loading never writes.
    EXPECT_EQ(read_all(file()), text);

    // It is the first save, not the load, that puts the damaged text aside, and only then does
    // policy.json get the new contents.
    ASSERT_TRUE(policy_file_save(ctx(), st));
    EXPECT_EQ(read_all(fs::path(file()) += ".damaged"), text);
    EXPECT_EQ(read_all(file()), policy_file_text(st.file));
  }
}

TEST_F(PolicyFileTest, DamagedCopiesAreNeverOverwritten) {
  write_all(fs::path(file()) += ".damaged", "first");
  write_all(fs::path(file()) += ".damaged-2", "second");
  write_all(file(), "third");
  std::map<std::string, PolicyState> states;
  ::testing::internal::CaptureStderr();
  PolicyState& st = policy_file_load(states, ctx());
  ::testing::internal::GetCapturedStderr();
  // The copy takes the first free name: ".damaged" and ".damaged-2" exist, so "third" goes to
  // ".damaged-3".
  ASSERT_TRUE(policy_file_save(ctx(), st));
  EXPECT_EQ(read_all(fs::path(file()) += ".damaged"), "first");
  EXPECT_EQ(read_all(fs::path(file()) += ".damaged-2"), "second");
  EXPECT_EQ(read_all(fs::path(file()) += ".damaged-3"), "third");
  // Once kept aside, later saves just write.
  ASSERT_TRUE(policy_file_save(ctx(), st));
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".damaged-4"));
}

TEST_F(PolicyFileTest, UnknownModeReadsAsAllowlistAndUnknownKeysAreSkipped) {
  write_all(file(), R"({"version":1,"mode":"always","extra":{"x":1},"taint":null})");
  std::map<std::string, PolicyState> states;
  PolicyState& st = policy_file_load(states, ctx());
  // An unknown mode is not damage, unlike a missing one: the rest of the file still counts, and no
  // taint is added.
  EXPECT_FALSE(st.damaged);
  EXPECT_EQ(st.file.mode, "allowlist");
  EXPECT_FALSE(st.file.taint);
  // The load leaves "always" on disk; the next save replaces it with the mode that was really in
  // force.
  EXPECT_THAT(read_all(file()), ::testing::HasSubstr("always"));
  ASSERT_TRUE(policy_file_save(ctx(), st));
  EXPECT_THAT(read_all(file()), ::testing::HasSubstr(R"("mode": "allowlist")"));
}

TEST_F(PolicyFileTest, FailedSaveIsAnsweredAndPrintedAndLeavesTheFile) {
  std::map<std::string, PolicyState> states;
  PolicyState& st = policy_file_load(states, ctx());
  // This save creates the folder to block and gives the failed save a file it must leave as it
  // was.
  ASSERT_TRUE(policy_file_save(ctx(), st));
  std::string before = read_all(file());
  std::error_code blocked = block_saves(file().parent_path());
  st.file.mode = "skip";
  ::testing::internal::CaptureStderr();
  auto saved = policy_file_save(ctx(), st);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Unblocked before the first ASSERT, since a failing one returns at once and would leave the
  // folder blocked.
  unblock_saves(file().parent_path());
  ASSERT_FALSE(saved);
  EXPECT_STREQ(saved.error().code, "io");
  EXPECT_EQ(saved.error().message, blocked.message());
  EXPECT_THAT(err, ::testing::HasSubstr("orvanta-agent: couldn’t write policy.json for a0000a1: "));
  EXPECT_EQ(read_all(file()), before);
}

TEST_F(PolicyFileTest, StaleTemporaryFileAndLinksInItsPlaceAreReplaced) {
  fs::create_directories(file().parent_path());
  write_all(file().parent_path() / "policy.json.tmp", "left by a crash");
  std::map<std::string, PolicyState> states;
  PolicyState& st = policy_file_load(states, ctx());
  ASSERT_TRUE(policy_file_save(ctx(), st));
  EXPECT_EQ(read_all(file()), policy_file_text(st.file));

  // A link planted as the temporary file is removed, never written through.
  write_all(tmp.path() / "victim", "keep");
  // The save above left no temporary file behind, which create_symlink relies on: it throws if the
  // name is taken.
  fs::create_symlink(tmp.path() / "victim", file().parent_path() / "policy.json.tmp");
  ASSERT_TRUE(policy_file_save(ctx(), st));
  EXPECT_EQ(read_all(tmp.path() / "victim"), "keep");
}

TEST_F(PolicyFileTest, AgentIdsThatAreNotNamesNeverReachTheDisk) {
  HostCallContext bad = ctx();
  bad.agent_id = "../../escape";
  write_all(tmp.path() / ".orvanta" / "escape" / "policy.json", R"({"version":1,"mode":"skip"})");
  std::map<std::string, PolicyState> states;
  PolicyState& st = policy_file_load(states, bad);
  EXPECT_EQ(st.file.mode, "allowlist");
  ::testing::internal::CaptureStderr();
  // Loading under such an id gives the defaults of a missing file, but saving has to report an
  // error, because nothing is stored.
  EXPECT_FALSE(policy_file_save(bad, st));
  ::testing::internal::GetCapturedStderr();
}

// policy_taint_add answers whether the state has just become tainted, not whether the source was
// added: the web_search entry is new, yet it gives false.
TEST(PolicyTaint, SourcesAreKeptOnceAndAtMostTwenty) {
  PolicyState st;
  EXPECT_TRUE(policy_taint_add(st, TaintSource{"web_fetch", "https://a", 100}));
  EXPECT_FALSE(policy_taint_add(st, TaintSource{"web_fetch", "https://a", 200}));
  ASSERT_EQ(st.file.taint->sources.size(), 1u);
  EXPECT_FALSE(policy_taint_add(st, TaintSource{"web_search", "https://a", 300}));
  for (int i = 0; i < 19; ++i) policy_taint_add(st, TaintSource{"web_fetch", "u" + std::to_string(i), 400});
  ASSERT_EQ(st.file.taint->sources.size(), 20u);
  EXPECT_EQ(st.file.taint->sources.front().detail, "https://a");
  EXPECT_EQ(st.file.taint->sources.front().source, "web_search");
  EXPECT_EQ(st.file.taint->sources.back().detail, "u18");
  EXPECT_EQ(st.file.taint->at, 100u);
}

TEST(PolicySnapshot, ListsBuiltInRulesFirstAndOnlyCallIds) {
  PolicyState st;
  st.file = golden_file();
  Json a = policy_snapshot_json(st);
  Json b = policy_snapshot_json(st);
  // Every snapshot takes a new revision, even when nothing changed between the two.
  EXPECT_EQ(b["rev"].get<std::uint64_t>(), a["rev"].get<std::uint64_t>() + 1);
  EXPECT_EQ(a["mode"], "ask");
  ASSERT_EQ(a["rules"].size(), 6u);
  const char* ids[] = {"d1", "d2", "d3", "d4", "d5"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a["rules"][i]["id"], ids[i]);
    EXPECT_EQ(a["rules"][i]["origin"], "default");
  }
  EXPECT_EQ(a["rules"][0]["pattern"], "Write(.orvanta/**)");
  // The rule's "at" isn't part of the snapshot, and an extra key would fail the comparison. The
  // parentheses around the expected value keep the macro from splitting it at its commas.
  EXPECT_EQ(a["rules"][5],
            (Json{{"id", "r0a1b2c3d"}, {"effect", "allow"}, {"pattern", "Shell(git push:*)"}, {"origin", "person"}}));
  EXPECT_EQ(a["pending"], (Json{"c1", "c2"}));
  EXPECT_EQ(a["allowances"], (Json{{{"kind", "spend"}, {"spend", "image"}, {"at", 1700000000001}}}));
  EXPECT_EQ(a["taint"]["sources"][0]["detail"], "https://example.com/a");

  PolicyState empty;
  Json e = policy_snapshot_json(empty);
  EXPECT_TRUE(e["taint"].is_null());
  // The five built-in rules are added while the snapshot is made; the state itself holds none.
  EXPECT_EQ(e["rules"].size(), 5u);
}

TEST(PolicyDigest, BindsToolAndArguments) {
  Json args = {{"command", "ls"}, {"b", 1}};
  Json same = Json::parse(R"({"b":1,"command":"ls"})");
  auto digest = [](std::string_view tool, const Json& a) { return policy_call_digest(tool, a).value(); };
  // The digest doesn't depend on the order in which the arguments were written, so a call sent
  // again still matches its card.
  EXPECT_EQ(digest("bash", args), digest("bash", same));
  EXPECT_EQ(digest("bash", args).size(), 64u);
  EXPECT_NE(digest("bash", args), digest("read", args));
  EXPECT_NE(digest("bash", args), digest("bash", Json{{"command", "ls -a"}, {"b", 1}}));
  EXPECT_EQ(policy_call_action(Json{{"action", "view"}}), "view");
  // An action that isn't a string, or arguments that aren't an object, give an empty action
  // instead of throwing.
  EXPECT_EQ(policy_call_action(Json{{"action", 3}}), "");
  EXPECT_EQ(policy_call_action(nullptr), "");
}

}  // namespace
}  // namespace orvanta
