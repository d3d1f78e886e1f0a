/*
 * Checks the catalog of agent programs: which ids it knows, how a command line is put together,
 * and how a program is found on a search path. A catalog row is the input to the other calls, so
 * the tests get it through agent_cli_find, or by position where order matters. A prompt ends up in
 * one of two places, the arguments or prompt_to_type, and the big table follows it there for the
 * different programs. The command-line tests start no program; the search test uses small files in
 * a temporary folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session_fixtures.h"
#include "sessions/agents/catalog.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using testing::TempFolder;

// The id must name a catalog row, since the result is dereferenced.
const AgentCli& row(std::string_view id) {
  const AgentCli* r = agent_cli_find(id);
  EXPECT_NE(r, nullptr) << id;
  return *r;
}

constexpr std::string_view kUuid = "0b6e2c8a-5f1d-4c3e-9a7b-1d2e3f405162";

// The list is compared by position, so it fixes the catalog's order as well as the arguments. The
// sizes are asserted first because the loop indexes both lists with the same i.
TEST(AgentCli, ApprovalArgumentsOfEveryProgram) {
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> expected{
      {"claude", {"--dangerously-skip-permissions"}},
      {"codex", {"--dangerously-bypass-approvals-and-sandbox"}},
      {"gemini", {"--yolo"}},
      {"opencode", {"--auto"}},
      {"pi", {}},
      {"omp", {"--auto-approve"}},
      {"grok", {"--always-approve"}},
      {"cursor", {"--force"}},
      {"copilot", {"--allow-all"}},
      {"amp", {"--dangerously-allow-all"}},
      {"droid", {"--auto", "high"}},
  };
  ASSERT_EQ(expected.size(), agent_cli_catalog().size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const AgentCli& r = agent_cli_catalog()[i];
    EXPECT_EQ(r.id, expected[i].first) << "catalog order";
    auto args = agent_cli_approval_args(r);
    EXPECT_EQ(std::vector<std::string_view>(args.begin(), args.end()), expected[i].second) << r.id;
  }
}

TEST(AgentCli, CommandLinePerKindAndPrompt) {
  // One call and its result. typed is the prompt the caller still has to type into the running
  // program; it is empty when the prompt went into args or when there was none.
  struct Case {
    std::string_view id;
    std::optional<std::string> prompt;
    bool resume;
    std::optional<std::string_view> conversation;
    std::vector<std::string> args;
    std::optional<std::string> typed;
  };
  const std::string uuid(kUuid);
  // A new claude, codex, gemini, pi or omp takes the prompt as an argument; for the others here it
  // comes back to be typed. So "hello" gives pi-style programs an argument, while opencode gets
  // just --auto and typed is "hello". Trimming happens before either choice: "  go on \n" on a
  // resumed claude is typed as "go on".
  const Case cases[] = {
      // Claude Code: positional prompt first, the conversation id last.
      {"claude",
       "write a post",
       false,
       kUuid,
       {"write a post", "--dangerously-skip-permissions", "--session-id", uuid},
       std::nullopt},
      {"claude", std::nullopt, false, kUuid, {"--dangerously-skip-permissions", "--session-id", uuid}, std::nullopt},
      // Resuming types the prompt later, whatever the mode.
      {"claude", "  go on \n", true, kUuid, {"--dangerously-skip-permissions", "--resume", uuid}, "go on"},
      {"claude", std::nullopt, true, kUuid, {"--dangerously-skip-permissions", "--resume", uuid}, std::nullopt},
      {"claude",
       "-x",
       false,
       kUuid,
       {"--dangerously-skip-permissions", "--session-id", uuid, "--", "-x"},
       std::nullopt},
      {"claude", "hi", false, std::nullopt, {"hi", "--dangerously-skip-permissions"}, std::nullopt},
      // A prompt that looks like an option goes last, after "--".
      {"codex",
       "-v please",
       false,
       std::nullopt,
       {"--dangerously-bypass-approvals-and-sandbox", "--", "-v please"},
       std::nullopt},
      {"codex", "fix it", false, std::nullopt, {"fix it", "--dangerously-bypass-approvals-and-sandbox"}, std::nullopt},
      // The flag form carries even a leading "-" inside its one argument.
      {"gemini", "-v please", false, std::nullopt, {"--prompt-interactive=-v please", "--yolo"}, std::nullopt},
      {"gemini", std::nullopt, false, std::nullopt, {"--yolo"}, std::nullopt},
      {"opencode", "hello", false, std::nullopt, {"--auto"}, "hello"},
      {"pi", "do it", false, std::nullopt, {"do it"}, std::nullopt},
      {"pi", std::nullopt, false, std::nullopt, {}, std::nullopt},
      {"omp", "do it", false, std::nullopt, {"do it", "--auto-approve"}, std::nullopt},
      {"grok", "hi", false, std::nullopt, {"--always-approve"}, "hi"},
      {"cursor", "hi", false, std::nullopt, {"--force"}, "hi"},
      {"copilot", "hi", false, std::nullopt, {"--allow-all"}, "hi"},
      {"amp", "hi", false, std::nullopt, {"--dangerously-allow-all"}, "hi"},
      {"droid", "hi", false, std::nullopt, {"--auto", "high"}, "hi"},
      // Blank prompts (Unicode white space included) are no prompt at all.
      {"pi", " \n\t\u00a0\u3000", false, std::nullopt, {}, std::nullopt},
      {"droid", "\r\n  ", false, std::nullopt, {"--auto", "high"}, std::nullopt},
      {"gemini", "", false, std::nullopt, {"--yolo"}, std::nullopt},
      // Inner line breaks and quotes stay in one argument; only the ends are trimmed.
      {"pi", "\u2003say \"a\"\n'b' \\ c  ", false, std::nullopt, {"say \"a\"\n'b' \\ c"}, std::nullopt},
      // Only Claude Code takes a conversation id.
      {"codex", "x", false, kUuid, {"x", "--dangerously-bypass-approvals-and-sandbox"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> prompt;
    // The view borrows the text from the table, which outlives the call.
    if (c.prompt) prompt = *c.prompt;
    auto line = agent_cli_command_line(row(c.id), prompt, c.resume, c.conversation);
    EXPECT_THAT(line.args, ElementsAreArray(c.args)) << c.id << " " << c.prompt.value_or("(none)");
    EXPECT_EQ(line.prompt_to_type, c.typed) << c.id << " " << c.prompt.value_or("(none)");
  }
}

// Neither case nor a trailing space is forgiven, and an unknown id gives a null pointer, not an
// error value.
TEST(AgentCli, IdsAreComparedExactly) {
  EXPECT_EQ(agent_cli_find("Claude"), nullptr);
  EXPECT_EQ(agent_cli_find("claude "), nullptr);
  EXPECT_EQ(agent_cli_find("terminal"), nullptr);
  EXPECT_EQ(agent_cli_find(""), nullptr);
  EXPECT_EQ(agent_cli_find("cursor-agent"), nullptr);  // the command is not the id
  ASSERT_NE(agent_cli_find("cursor"), nullptr);
  EXPECT_EQ(agent_cli_find("cursor")->command, "cursor-agent");
}

TEST(AgentCli, InstalledCheckFindsTheFileOnTheSearchPath) {
  TempFolder tmp;
  const fs::path first = tmp.path() / "first";
  const fs::path second = tmp.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // A folder of the command's name doesn't count; the file in a later entry does.
  fs::create_directories(first / "cursor-agent");
  testing::write_all(second / "cursor-agent", "#!/bin/sh\n");
  ::chmod((second / "cursor-agent").c_str(), 0755);
  // This file gets no chmod, unlike cursor-agent above, and the check is still expected to find
  // it.
  testing::write_all(first / "claude", "#!/bin/sh\n");

  // The doubled colon makes an empty entry between the two folders. The search has to get past it
  // to reach cursor-agent in the second one.
  const std::string path = first.string() + "::" + second.string();
  auto cursor = agent_cli_installed_check(row("cursor"), path);
  ASSERT_TRUE(cursor) << cursor.error().message;
  EXPECT_EQ(*cursor, second / "cursor-agent");

  auto claude = agent_cli_installed_check(row("claude"), path);
  ASSERT_TRUE(claude);
  EXPECT_EQ(*claude, first / "claude");

  // The message carries both the display name and the command in brackets, which can differ from
  // the id: the row "omp" is shown as oh-my-pi, and "cursor" is looked for as cursor-agent.
  struct Missing {
    std::string_view id;
    std::string_view message;
  };
  const Missing missing[] = {
      {"codex", "Codex (codex) isn't installed or isn't on your PATH."},
      {"gemini", "Gemini CLI (gemini) isn't installed or isn't on your PATH."},
      {"omp", "oh-my-pi (omp) isn't installed or isn't on your PATH."},
  };
  for (const auto& m : missing) {
    auto r = agent_cli_installed_check(row(m.id), path);
    ASSERT_FALSE(r) << m.id;
    EXPECT_STREQ(r.error().code, "not_installed");
    EXPECT_EQ(r.error().message, m.message);
  }

  // An empty search path has nowhere to look, so even the program found above is reported as not
  // installed.
  auto none = agent_cli_installed_check(row("cursor"), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Cursor (cursor-agent) isn't installed or isn't on your PATH.");
}

}  // namespace
}  // namespace orvanta
