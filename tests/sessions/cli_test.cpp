#include "sessions/cli.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>

#include "base/error.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using testing::TempDir;

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

const std::string kNotSessionTail =
    "\u201d isn't a session command, and this build of the app has no orvanta CLI. Session commands: view, ask, "
    "image, skill propose, visibility context, visibility propose, visibility ask, visibility save --kind "
    "ai_answers, session.";

TEST(CliFirstWord, SkipsOptionsTheWayTheForwardingDecisionDoes) {
  struct Case {
    Args args;
    std::optional<std::string> first;
  } cases[] = {
      {{}, std::nullopt},
      {{"schema"}, "schema"},
      {{"--json", "schema"}, "schema"},
      {{"--profile", "p", "schema", "--json"}, "schema"},
      {{"--api-url", "http://x", "--timeout", "5", "view"}, "view"},
      {{"--name", "view", "ask"}, "ask"},  // a value option's value is never the word
      {{"--name"}, std::nullopt},
      {{"--timeout"}, std::nullopt},
      {{"-x", "view", "a.html"}, "view"},
      {{"--bogus", "view"}, "view"},  // unknown options are skipped alone
      {{"--kind=ai_answers", "visibility"}, "visibility"},
      {{"-", "x"}, "x"},
      {{"", "view"}, ""},  // an empty argument is a word
      {{"-h"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_first_word(c.args), c.first) << ::testing::PrintToString(c.args);
}

TEST(CliKindAiAnswers, Forms) {
  EXPECT_TRUE(cli_has_kind_ai_answers({"visibility", "save", "--kind", "ai_answers"}));
  EXPECT_TRUE(cli_has_kind_ai_answers({"--kind=ai_answers"}));
  EXPECT_TRUE(cli_has_kind_ai_answers({"--kind", "x", "--kind", "ai_answers"}));
  EXPECT_FALSE(cli_has_kind_ai_answers({"--kind", "audit"}));
  EXPECT_FALSE(cli_has_kind_ai_answers({"--kind"}));
  EXPECT_FALSE(cli_has_kind_ai_answers({"ai_answers", "--kind"}));
  EXPECT_FALSE(cli_has_kind_ai_answers({"--kind", "AI_ANSWERS"}));
  EXPECT_FALSE(cli_has_kind_ai_answers({"--kind=ai_answers2"}));
  EXPECT_FALSE(cli_has_kind_ai_answers({}));
}

TEST(CliSessionCommand, OwnOrForwarded) {
  struct Case {
    Args args;
    bool own;
  } cases[] = {
      {{}, true},
      {{"--json"}, true},
      {{"view", "a.html"}, true},
      {{"ask", "q.json"}, true},
      {{"session"}, true},
      {{"image", "generate"}, true},
      {{"help"}, true},
      {{"--profile", "p", "view", "a.html"}, true},
      {{"View"}, false},
      {{"schema", "--json"}, false},
      {{"--profile", "p", "schema"}, false},
      {{"skill", "propose", "my-skill"}, true},
      {{"skill", "list"}, false},
      {{"skill"}, false},
      {{"visibility", "context"}, true},
      {{"visibility", "propose", "dir"}, true},
      {{"visibility", "ask", "--out", "x"}, true},
      {{"visibility", "save", "--answers", "a.json"}, false},
      {{"visibility", "save", "--kind", "ai_answers", "--answers", "a.json"}, true},
      {{"visibility", "save", "--kind=ai_answers"}, true},
      {{"visibility", "save", "--kind", "audit"}, false},
      {{"visibility"}, false},
      {{"visibility", "--json", "context"}, false},  // the word right after "visibility" decides
      {{"content", "list"}, false},
      {{"-x", "view"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_is_session_command(c.args), c.own) << ::testing::PrintToString(c.args);
}

class CliClient : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = tmp.path() / "app" / "orvanta-real";
    write_file(exe, "#!/bin/sh\n");
    inv.exe_path = exe;
  }
  TempDir tmp;
  fs::path exe;
  CliInvocation inv;
};

TEST_F(CliClient, BesideTheExecutableFirst) {
  write_file(tmp.path() / "app" / "orvanta-cli", "#!/bin/sh\n");
  write_file(tmp.path() / "path" / "orvanta", "#!/bin/sh\n");
  inv.env["PATH"] = (tmp.path() / "path").string();
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "app" / "orvanta-cli");
}

TEST_F(CliClient, AnEmptyOrFolderClientBesideIsPassedOver) {
  write_file(tmp.path() / "path" / "orvanta", "#!/bin/sh\n");
  inv.env["PATH"] = (tmp.path() / "path").string();
  write_file(tmp.path() / "app" / "orvanta-cli", "");
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "path" / "orvanta");
  fs::remove(tmp.path() / "app" / "orvanta-cli");
  fs::create_directories(tmp.path() / "app" / "orvanta-cli");
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "path" / "orvanta");
}

TEST_F(CliClient, PathSearchSkipsFoldersLinksToTheExeAndEmptyPieces) {
  fs::create_directories(tmp.path() / "empty");
  fs::create_directories(tmp.path() / "folder" / "orvanta");
  fs::create_directories(tmp.path() / "self");
  fs::create_symlink(exe, tmp.path() / "self" / "orvanta");
  fs::create_directories(tmp.path() / "dangling");
  fs::create_symlink(tmp.path() / "nothing", tmp.path() / "dangling" / "orvanta");
  write_file(tmp.path() / "real" / "orvanta", "#!/bin/sh\n");
  write_file(tmp.path() / "later" / "orvanta", "#!/bin/sh\n");
  // A folder reached through a link: the joined path is handed over, not the canonical one.
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "linked");
  auto p = [&](const char* n) { return (tmp.path() / n).string(); };

  inv.env["PATH"] = "::" + p("missing") + ":" + p("empty") + "::" + p("folder") + ":" + p("self") + ":" +
                    p("dangling") + ":" + p("linked") + ":" + p("later") + ":";
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "linked" / "orvanta");

  inv.env["PATH"] = p("self");
  EXPECT_FALSE(cli_find_client(inv).has_value()) << "never the running executable itself";

  // A link to the executable is only recognised when the executable is known.
  inv.exe_path.reset();
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "self" / "orvanta");

  inv.env.erase("PATH");
  EXPECT_FALSE(cli_find_client(inv).has_value());
  inv.env["PATH"] = "";
  EXPECT_FALSE(cli_find_client(inv).has_value());
}

CliFinished finished(const CliOutcome& o) {
  EXPECT_TRUE(std::holds_alternative<CliFinished>(o));
  return std::holds_alternative<CliFinished>(o) ? std::get<CliFinished>(o) : CliFinished{};
}

TEST_F(CliClient, ForwardedCommandsAreHandedOver) {
  write_file(tmp.path() / "path" / "orvanta", "#!/bin/sh\n");
  inv.env["PATH"] = (tmp.path() / "path").string();
  for (const Args& args : {Args{"schema", "--json"}, Args{"skill", "list"}, Args{"--profile", "p", "schema"},
                           Args{"visibility", "save", "--answers", "a.json"}}) {
    auto out = session_cli_main(args, inv);
    ASSERT_TRUE(std::holds_alternative<CliHandOver>(out)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<CliHandOver>(out).program, tmp.path() / "path" / "orvanta");
  }
  // Session commands are never handed over, client or not.
  auto own = finished(session_cli_main({"view", "x"}, inv));
  EXPECT_EQ(own.exit_code, 2);
}

TEST_F(CliClient, NoClientTextOutput) {
  inv.env["PATH"] = (tmp.path() / "nothing-here").string();
  inv.stdout_is_terminal = true;
  auto out = finished(session_cli_main({"schema"}, inv));
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_EQ(out.stderr_text, "error: usage: \u201cschema" + kNotSessionTail + "\n");
}

TEST_F(CliClient, NoClientJsonOutput) {
  const std::string expected =
      R"({"error":{"code":"usage","details":{"task":"P2-F03-T03"},"message":"“content)" + kNotSessionTail +
      R"(","next_action":{"type":"fix_input"},"retry_after_seconds":null,"retryable":false,"status":null},"ok":false})"
      "\n";
  struct Case {
    Args args;
    bool terminal;
    std::map<std::string, std::string> env;
  } cases[] = {
      {{"content", "list"}, false, {}},   // piped output
      {{"content", "--json"}, true, {}},  // --json on a terminal
      {{"content"}, true, {{"ORVANTA_OUTPUT", "json"}}},
      {{"content"}, false, {{"ORVANTA_OUTPUT", "text"}}},  // "text" doesn't force text
  };
  for (const auto& c : cases) {
    CliInvocation i = inv;
    i.stdout_is_terminal = c.terminal;
    for (const auto& [k, v] : c.env) i.env[k] = v;
    auto out = finished(session_cli_main(c.args, i));
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.stdout_text, expected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.stderr_text, "");
  }
  // On a terminal without the switches the text form is used.
  CliInvocation t = inv;
  t.stdout_is_terminal = true;
  t.env["ORVANTA_OUTPUT"] = "JSON";
  EXPECT_EQ(finished(session_cli_main({"content"}, t)).stdout_text, "");
}

TEST_F(CliClient, WordsThatAreNotUtf8DoNotCrash) {
  inv.stdout_is_terminal = false;
  auto out = finished(session_cli_main({"\xff\xfe"}, inv));
  EXPECT_EQ(out.exit_code, 2);
  ASSERT_FALSE(out.stdout_text.empty());
  auto parsed = Json::parse(out.stdout_text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << out.stdout_text;
  EXPECT_EQ(parsed["error"]["code"], "usage");
  EXPECT_EQ(parsed["ok"], false);
}

TEST_F(CliClient, SessionCommandsEndWithAUsageError) {
  for (bool terminal : {true, false}) {
    inv.stdout_is_terminal = terminal;
    auto out = finished(session_cli_main({"view", "x"}, inv));
    EXPECT_EQ(out.exit_code, 2);
    if (terminal) {
      EXPECT_TRUE(out.stderr_text.starts_with("error: usage: ")) << out.stderr_text;
      EXPECT_TRUE(out.stderr_text.ends_with("\n"));
      EXPECT_EQ(out.stdout_text, "");
    } else {
      auto parsed = Json::parse(out.stdout_text, nullptr, false);
      ASSERT_TRUE(parsed.is_object()) << out.stdout_text;
      EXPECT_EQ(parsed["error"]["code"], "usage");
      EXPECT_EQ(parsed["error"]["next_action"]["type"], "fix_input");
      EXPECT_EQ(out.stderr_text, "");
    }
  }
}

}  // namespace
}  // namespace orvanta
