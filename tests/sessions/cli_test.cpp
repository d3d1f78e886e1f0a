/*
 * Tests the session command line from the first word of its arguments to the request it sends. The
 * table tests call the classifiers directly, which decide whether a command belongs to the session
 * or goes to another program. The CliClient tests lay out fake programs on disk to check which one
 * receives a forwarded command and what is printed when none is found. The CliLocal tests run the
 * same entry point against a canned server, so they can check the printed result and also whether
 * anything was sent. Both fixtures pass environment, folder and terminal state in a CliContext and
 * leave the test process's own untouched.
 */
#include "sessions/cli/cli.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "sessions/cli_panel_server.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using testing::TempDir;

// Parent folders are made first because std::ofstream doesn't create them. Binary mode keeps the
// bytes exactly as given, which the invalid UTF-8 test file relies on. The stream is a temporary,
// so the file is flushed and closed before the function returns. Empty content still creates a
// file, of zero bytes. No execute permission is set on what it writes.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Starts with the closing curly quote because each test puts the opening quote and the offending
// word in front, as in “schema followed by this tail. The text and the JSON test share it, so both
// forms must carry the same sentence.
const std::string kNotSessionTail =
    "\u201d isn't a session command, and this build of the app has no orvanta CLI. Session commands: view, ask, "
    "image, skill propose, visibility context, visibility propose, visibility ask, visibility save --kind "
    "ai_answers, session.";

TEST(CliFirstWord, SkipsOptionsTheWayTheForwardingDecisionDoes) {
  struct Case {
    Args args;
    // nullopt means there was no word at all, which is a different result from the empty string:
    // an empty argument counts as a word and stops the search before view.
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
  // All rows fail at the same source line, so the arguments are printed to show which row it was.
  for (const auto& c : cases) EXPECT_EQ(cli_first_word(c.args), c.first) << ::testing::PrintToString(c.args);
}

// One matching --kind is enough, even after another value: --kind x --kind ai_answers is true. The
// value must follow the option, so a trailing --kind has none and ai_answers before it doesn't
// count. The comparison is exact in case and length, which rules out AI_ANSWERS and ai_answers2.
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

// True means the session handles the command itself, false that it is forwarded. Having no word at
// all counts as own, and those runs end in the help text. Words are matched in exact case, so View
// is forwarded. For skill and visibility the second word decides, and visibility save is own only
// with the ai_answers kind; with --kind audit, or no kind, it is forwarded.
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

// Gives each test an app folder holding the running executable and nothing else. Clients beside it
// and folders on PATH are added by the tests themselves, so each one shows exactly what the search
// can find.
class CliClient : public ::testing::Test {
 protected:
  // The executable has to exist as a real file, because the PATH test makes a symlink to it and
  // expects the link to be recognised as the same file.
  void SetUp() override {
    exe = tmp.path() / "app" / "orvanta-real";
    write_file(exe, "#!/bin/sh\n");
    inv.exe = exe;
  }
  TempDir tmp;
  fs::path exe;
  CliContext inv;
};

// Both candidates would do, so only the search order decides. The names differ by place:
// orvanta-cli beside the executable, orvanta in a PATH folder. Neither file has execute
// permission, so a search that demanded it would need these fixtures changed too.
TEST_F(CliClient, BesideTheExecutableFirst) {
  write_file(tmp.path() / "app" / "orvanta-cli", "#!/bin/sh\n");
  write_file(tmp.path() / "path" / "orvanta", "#!/bin/sh\n");
  inv.env["PATH"] = (tmp.path() / "path").string();
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "app" / "orvanta-cli");
}

// The same name beside the executable is tried first as a zero-byte file and then as a folder. In
// both cases the search must go on to PATH and not stop with no result.
TEST_F(CliClient, AnEmptyOrFolderClientBesideIsPassedOver) {
  write_file(tmp.path() / "path" / "orvanta", "#!/bin/sh\n");
  inv.env["PATH"] = (tmp.path() / "path").string();
  write_file(tmp.path() / "app" / "orvanta-cli", "");
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "path" / "orvanta");
  // The file has to go before the folder is made: create_directories can't create a folder where a
  // regular file already has the name.
  fs::remove(tmp.path() / "app" / "orvanta-cli");
  fs::create_directories(tmp.path() / "app" / "orvanta-cli");
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "path" / "orvanta");
}

// Each PATH entry before the expected one is unusable for its own reason, so accepting any of them
// too early changes the result. The later folder holds a good client as well and shows that the
// first match wins.
TEST_F(CliClient, PathSearchSkipsFoldersLinksToTheExeAndEmptyPieces) {
  fs::create_directories(tmp.path() / "empty");
  fs::create_directories(tmp.path() / "folder" / "orvanta");
  fs::create_directories(tmp.path() / "self");
  fs::create_symlink(exe, tmp.path() / "self" / "orvanta");
  fs::create_directories(tmp.path() / "dangling");
  // The link's target is never created: the folder has an entry called orvanta, but there is no
  // file behind it.
  fs::create_symlink(tmp.path() / "nothing", tmp.path() / "dangling" / "orvanta");
  write_file(tmp.path() / "real" / "orvanta", "#!/bin/sh\n");
  write_file(tmp.path() / "later" / "orvanta", "#!/bin/sh\n");
  // A folder reached through a link: the joined path is handed over, not the canonical one.
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "linked");
  auto p = [&](const char* n) { return (tmp.path() / n).string(); };

  // Leading, doubled and trailing colons make empty pieces, which POSIX shells read as the current
  // folder but this search skips. Then missing doesn't exist, empty has no orvanta, folder has a
  // directory of that name, self links back to the executable and dangling leads nowhere. The
  // first hit is linked, and the answer is linked/orvanta although the file really lies in real.
  inv.env["PATH"] = "::" + p("missing") + ":" + p("empty") + "::" + p("folder") + ":" + p("self") + ":" +
                    p("dangling") + ":" + p("linked") + ":" + p("later") + ":";
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "linked" / "orvanta");

  // With the link to itself as the only candidate the search has to come back empty; there is no
  // fallback to a skipped entry.
  inv.env["PATH"] = p("self");
  EXPECT_FALSE(cli_find_client(inv).has_value()) << "never the running executable itself";

  // A link to the executable is only recognised when the executable is known.
  inv.exe.reset();
  EXPECT_EQ(cli_find_client(inv), tmp.path() / "self" / "orvanta");

  // The executable is still unset here, so there is no folder beside it to look in. A missing PATH
  // and an empty one then both leave nothing to search.
  inv.env.erase("PATH");
  EXPECT_FALSE(cli_find_client(inv).has_value());
  inv.env["PATH"] = "";
  EXPECT_FALSE(cli_find_client(inv).has_value());
}

// Unwraps a result that should have ended in this process. EXPECT only records a failure and
// carries on, so the alternative is checked again before std::get, which would throw on a
// hand-over. The caller then compares against a default CliFinished and the test fails without an
// exception.
CliFinished finished(const CliOutput& o) {
  EXPECT_TRUE(std::holds_alternative<CliFinished>(o));
  return std::holds_alternative<CliFinished>(o) ? std::get<CliFinished>(o) : CliFinished{};
}

// For a forwarded command session_cli_main returns the program to start and doesn't run it, so a
// stub file is enough as client. Options before the word don't change the decision: --profile p
// schema is handed over just like schema.
TEST_F(CliClient, ForwardedCommandsAreHandedOver) {
  write_file(tmp.path() / "path" / "orvanta", "#!/bin/sh\n");
  inv.env["PATH"] = (tmp.path() / "path").string();
  for (const Args& args : {Args{"schema", "--json"}, Args{"skill", "list"}, Args{"--profile", "p", "schema"},
                           Args{"visibility", "save", "--answers", "a.json"}}) {
    auto out = session_cli_main(args, inv);
    // Must be ASSERT, since std::get on the next line throws if the result is the other
    // alternative.
    ASSERT_TRUE(std::holds_alternative<CliHandOver>(out)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<CliHandOver>(out).program, tmp.path() / "path" / "orvanta");
  }
  // Session commands are never handed over, client or not.
  auto own = finished(session_cli_main({"view", "x"}, inv));
  // Exit code 2 comes from the local check for a session: inv holds no panel address or token. The
  // command ends there even though a usable client is on PATH.
  EXPECT_EQ(own.exit_code, 2);
}

// PATH names a folder that doesn't exist, so the forwarded command has nowhere to go. On a
// terminal the error is plain text on stderr, and stdout stays empty.
TEST_F(CliClient, NoClientTextOutput) {
  inv.env["PATH"] = (tmp.path() / "nothing-here").string();
  inv.stdout_is_terminal = true;
  auto out = finished(session_cli_main({"schema"}, inv));
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_EQ(out.stderr_text, "error: usage: \u201cschema" + kNotSessionTail + "\n");
}

TEST_F(CliClient, NoClientJsonOutput) {
  // Compared byte for byte, so a change in key order, spacing or the final newline fails too. The
  // message opens with the curly quote and the word content, which every row below uses as its
  // command, and kNotSessionTail closes the quote.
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
    // Each row works on its own copy, so an ORVANTA_OUTPUT set by one row can't decide the output
    // form of the next.
    CliContext i = inv;
    i.stdout_is_terminal = c.terminal;
    for (const auto& [k, v] : c.env) i.env[k] = v;
    auto out = finished(session_cli_main(c.args, i));
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.stdout_text, expected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.stderr_text, "");
  }
  // On a terminal without the switches the text form is used.
  CliContext t = inv;
  t.stdout_is_terminal = true;
  // The value is matched in exact case: JSON in capitals doesn't switch to the JSON form. The
  // error then goes to stderr, which is why stdout is expected to be empty.
  t.env["ORVANTA_OUTPUT"] = "JSON";
  EXPECT_EQ(finished(session_cli_main({"content"}, t)).stdout_text, "");
}

// The bytes 0xff and 0xfe never occur in valid UTF-8, yet the error message quotes the word. The
// JSON library throws by default when it writes such a string, so the bytes have to be replaced
// before or during output.
TEST_F(CliClient, WordsThatAreNotUtf8DoNotCrash) {
  inv.stdout_is_terminal = false;
  auto out = finished(session_cli_main({"\xff\xfe"}, inv));
  EXPECT_EQ(out.exit_code, 2);
  ASSERT_FALSE(out.stdout_text.empty());
  // The false argument turns parse exceptions off. Bad output then gives a discarded value, and
  // the assertion below can print the text that failed.
  auto parsed = Json::parse(out.stdout_text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << out.stdout_text;
  EXPECT_EQ(parsed["error"]["code"], "usage");
  EXPECT_EQ(parsed["ok"], false);
}

TEST_F(CliClient, SessionCommandsOutsideASessionSayWhereTheyWork) {
  // Without the two variables nothing can be sent: the run ends before any connection.
  for (bool terminal : {true, false}) {
    inv.stdout_is_terminal = terminal;
    auto out = finished(session_cli_main({"view", "x"}, inv));
    EXPECT_EQ(out.exit_code, 2);
    // The same error takes one channel at a time: text on stderr for a terminal, JSON on stdout
    // otherwise, with the other stream empty. Unlike the error for a missing client, its details
    // are null.
    if (terminal) {
      EXPECT_EQ(out.stderr_text, "error: usage: Not inside a orvanta session terminal.\n");
      EXPECT_EQ(out.stdout_text, "");
    } else {
      EXPECT_EQ(out.stdout_text,
                R"({"error":{"code":"usage","details":null,"message":"Not inside a orvanta session terminal.",)"
                R"("next_action":{"type":"fix_input"},"retry_after_seconds":null,"retryable":false,"status":null},)"
                R"("ok":false})"
                "\n");
      EXPECT_EQ(out.stderr_text, "");
    }
  }
}

// A session context whose server is a canned one that counts what reaches it.
class CliLocal : public ::testing::Test {
 protected:
  // The canned handler ignores its arguments and answers every request with success. The panel is
  // a member, so it is already built when the body asks for its url. Assigning the whole env map
  // leaves just the two session variables, with no PATH and no ORVANTA_OUTPUT. The folder is
  // created because tests put files in it and name them by relative path. Text output is the
  // default, and tests that want JSON clear the terminal flag.
  CliLocal() : panel([](std::size_t, const std::string&) { return testing::CannedPanel::ok({{"message", "sent"}}); }) {
    ctx.cwd = tmp.path() / "work";
    fs::create_directories(ctx.cwd);
    ctx.env = {{"ORVANTA_PANEL_URL", panel.url()}, {"ORVANTA_AGENT_TOKEN", "tok"}};
    ctx.stdout_is_terminal = true;
  }
  // Reads ctx at the time of the call, so a changed terminal flag applies from the next run on. A
  // hand-over makes the test fail through finished().
  CliFinished run(const Args& args) { return finished(session_cli_main(args, ctx)); }
  TempDir tmp;
  testing::CannedPanel panel;
  CliContext ctx;
};

// Help has to come before the check for a session, so every argument list runs with and without
// the two variables and must give the same output. A help switch after a command also wins: view
// -h prints help and doesn't complain about a missing file.
TEST_F(CliLocal, HelpIsPrintedWithoutAskingTheDesktop) {
  const std::string help = kCliHelp;
  ASSERT_TRUE(help.starts_with("orvanta \u2014 commands for this orvanta session\n\n  orvanta view <file>"));
  ASSERT_TRUE(help.ends_with("signed in for this session: `orvanta schema --json` lists them."));
  for (const Args& args :
       {Args{}, Args{"-h"}, Args{"--help"}, Args{"help"}, Args{"help", "view"}, Args{"view", "-h"}, Args{"--json"}}) {
    for (bool variables : {true, false}) {
      // A copy, because clearing the variables in ctx itself would leave the later rounds without
      // them.
      CliContext c = ctx;
      if (!variables) c.env.clear();
      auto text = finished(session_cli_main(args, c));
      // Looking at the first argument is enough for this list, where --json appears only on its
      // own. On a terminal that switch alone selects the JSON form.
      const bool json = !args.empty() && args[0] == "--json";
      EXPECT_EQ(text.exit_code, 0) << ::testing::PrintToString(args);
      EXPECT_EQ(text.stderr_text, "");
      if (json)
        EXPECT_EQ(text.stdout_text, (Json{{"data", {{"help", help}}}, {"ok", true}}.dump() + "\n"));
      else
        EXPECT_EQ(text.stdout_text, help + "\n") << ::testing::PrintToString(args);
    }
  }
  ctx.stdout_is_terminal = false;
  EXPECT_EQ(run({"help"}).stdout_text, (Json{{"data", {{"help", help}}}, {"ok", true}}.dump() + "\n"));
  // Counted over all runs above, including those that had a valid address and token.
  EXPECT_EQ(panel.connections(), 0u);
}

// The rows also fix which error wins when several apply. With --shape and --prompt both out of
// place on view, --prompt is named although it comes second. With --audit=x and --bogus the AI
// answers guard speaks first and quotes the option without its value. A count of -1 or 99999999999
// is refused here, while 0 and 12 are well-formed numbers that go into a request.
TEST_F(CliLocal, LocalErrorsExitTwoAndSendNothing) {
  // The comma before the closing brace makes this invalid JSON.
  write_file(ctx.cwd / "bad.json", "{\"a\": 1,}");
  // 0xe9 is é in Latin-1, but in UTF-8 it starts a three-byte sequence, and here the file ends
  // right after it.
  write_file(ctx.cwd / "latin1.txt", "caf\xe9");
  struct Case {
    Args args;
    std::string message;
  } cases[] = {
      // Parsing.
      {{"view", "--title"}, "--title needs a value"},
      {{"view", "a.html", "--bogus"}, "unknown option --bogus"},
      {{"view", "a.html", "--bogus=1"}, "unknown option --bogus=1"},
      {{"view", "a.html", "--"}, "unknown option --"},
      {{"view", "a.html", "--=x"}, "unknown option --=x"},
      {{"--profile", "p", "view", "a.html"}, "unknown option --profile"},
      {{"image", "generate", "--prompt"}, "--prompt needs a value"},
      // Option scopes, in their order.
      {{"view", "page.html", "--count", "2"}, "--count is only for `orvanta image generate`."},
      {{"view", "page.html", "--shape", "1:1", "--prompt", "x"}, "--prompt is only for `orvanta image generate`."},
      {{"session", "--prompt-file=p"}, "--prompt-file is only for `orvanta image generate`."},
      {{"image", "generate", "--prompt", "x", "--out", "y"}, "--out is only for `orvanta visibility ask`."},
      {{"visibility", "context", "--questions", "q"}, "--questions is only for `orvanta visibility ask`."},
      {{"visibility", "ask", "--out", "o", "--answers", "a"},
       "--answers is only for `orvanta visibility save --kind ai_answers`."},
      {{"view", "a", "--project", "p"}, "--project is only for `orvanta visibility save --kind ai_answers`."},
      {{"ask", "q.json", "--kind", "ai_answers"}, "--kind is only for `orvanta visibility save --kind ai_answers`."},
      // Words that fit no row.
      {{"view"}, "usage: see `orvanta help` (got \u201cview\u201d with the wrong arguments)"},
      {{"image"}, "usage: see `orvanta help` (got \u201cimage\u201d with the wrong arguments)"},
      {{"session", "extra"}, "usage: see `orvanta help` (got \u201csession\u201d with the wrong arguments)"},
      {{"view", "a.html", "b.html"}, "usage: see `orvanta help` (got \u201cview\u201d with the wrong arguments)"},
      {{"-x", "view", "a.html"}, "usage: see `orvanta help` (got \u201c-x\u201d with the wrong arguments)"},
      {{"image", "make", "--prompt", "x"},
       "usage: see `orvanta help` (got \u201cimage\u201d with the wrong arguments)"},
      {{"skill", "propose"}, "usage: see `orvanta help` (got \u201cskill\u201d with the wrong arguments)"},
      // The commands' own checks.
      {{"ask", "missing.json"}, "missing.json: No such file or directory"},
      {{"ask", "."}, ".: Is a directory"},
      {{"ask", "bad.json"}, "bad.json is not valid JSON: "},
      {{"ask", "latin1.txt"}, "latin1.txt: stream did not contain valid UTF-8"},
      {{"image", "generate"}, "Give the prompt with --prompt \"\u2026\" or --prompt-file <file>."},
      {{"image", "generate", "--prompt", "x", "--prompt-file", "p.txt"},
       "Give the prompt with --prompt \"\u2026\" or --prompt-file <file>."},
      {{"image", "generate", "--prompt-file", "none.txt"}, "none.txt: No such file or directory"},
      {{"image", "generate", "--prompt", "x", "--count", "abc"}, "--count is a number from 1 to 8."},
      {{"image", "generate", "--prompt", "x", "--count", "-1"}, "--count is a number from 1 to 8."},
      {{"image", "generate", "--prompt", "x", "--count", " 3"}, "--count is a number from 1 to 8."},
      {{"image", "generate", "--prompt", "x", "--count", ""}, "--count is a number from 1 to 8."},
      {{"image", "generate", "--prompt", "x", "--count", "+"}, "--count is a number from 1 to 8."},
      {{"image", "generate", "--prompt", "x", "--count", "99999999999"}, "--count is a number from 1 to 8."},
      // A missing prompt is named before a bad count.
      {{"image", "generate", "--count", "abc"}, "Give the prompt with --prompt \"\u2026\" or --prompt-file <file>."},
      {{"visibility", "ask"}, "Give --out <folder>: orvanta visibility ask --out work/visibility/answers."},
      {{"visibility", "save", "--kind", "ai_answers"},
       "Give --answers <folder>/answers.json, the copy `orvanta visibility ask --out <folder>` wrote, and "
       "--next-steps <file>."},
      // The AI answers save guard comes before parsing.
      {{"visibility", "save", "--kind=ai_answers", "--answers", "a.json", "--audit", "x"},
       "--audit isn't for an AI answers check: the app saves the ask it kept, keyed and dated by that ask. Give "
       "--answers <folder>/answers.json and --next-steps <file>."},
      {{"visibility", "save", "--kind", "ai_answers", "--audit=x", "--bogus"},
       "--audit isn't for an AI answers check: the app saves the ask it kept, keyed and dated by that ask. Give "
       "--answers <folder>/answers.json and --next-steps <file>."},
      {{"visibility", "save", "--kind", "ai_answers", "--findings=a=b"},
       "--findings isn't for an AI answers check: the app saves the ask it kept, keyed and dated by that ask. Give "
       "--answers <folder>/answers.json and --next-steps <file>."},
      {{"visibility", "save", "--kind", "ai_answers", "--mutation-id", "m"},
       "--mutation-id isn't for an AI answers check: the app saves the ask it kept, keyed and dated by that ask. "
       "Give --answers <folder>/answers.json and --next-steps <file>."},
  };
  for (const auto& c : cases) {
    auto out = run(c.args);
    EXPECT_EQ(out.exit_code, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.stdout_text, "");
    const std::string head = "error: usage: " + c.message;
    // The extra 1 stands for the final newline, so at least one character of the reader's own text
    // has to follow the prefix.
    if (c.message.ends_with(": "))  // the JSON reader's own words follow
      EXPECT_TRUE(out.stderr_text.starts_with(head) && out.stderr_text.size() > head.size() + 1)
          << ::testing::PrintToString(c.args) << " " << out.stderr_text;
    else
      EXPECT_EQ(out.stderr_text, head + "\n") << ::testing::PrintToString(c.args);
  }
  // A guard word that only begins like an audit option is an unknown option instead.
  EXPECT_EQ(run({"visibility", "save", "--kind", "ai_answers", "--auditx"}).stderr_text,
            "error: usage: unknown option --auditx\n");
  // The context holds a working address and token, so a request let through by mistake would
  // really arrive and be counted.
  EXPECT_EQ(panel.connections(), 0u) << "a local error sent something";

  // In JSON the local error has the fix-input action and no details.
  ctx.stdout_is_terminal = false;
  auto json = run({"view", "--title"});
  EXPECT_EQ(json.stdout_text,
            R"({"error":{"code":"usage","details":null,"message":"--title needs a value",)"
            R"("next_action":{"type":"fix_input"},"retry_after_seconds":null,"retryable":false,"status":null},)"
            R"("ok":false})"
            "\n");
  EXPECT_EQ(panel.connections(), 0u);
}

// Builds each request with cli_parse and cli_build_request and compares the body without sending
// it. Relative paths are joined to the folder, so views/a.html becomes cwd/views/a.html, while
// /abs/p.html stays as it is. Options that weren't given are sent as null, not left out. A
// repeated option keeps its last value, and --title=--name shows how a value may begin with
// dashes. The contents of q.json are embedded as the form, not its path.
TEST_F(CliLocal, RequestsCarryTheirArgumentsAndPathsJoinedToTheFolder) {
  const std::string cwd = ctx.cwd.string();
  write_file(ctx.cwd / "q.json", R"({"questions": [{"id": "a", "type": "text"}]})");
  // The spaces at both ends, the blank line and the last newline must all reach the request:
  // prompt files are not trimmed.
  write_file(ctx.cwd / "prompt.txt", "  a red shoe\n\non white \n");
  // Skill arguments are sent as a name or as a folder. A plain word with no entry of that name on
  // disk, such as new-skill or 64 letters a, is a name. An existing my-skill, a slash, a capital
  // letter or a 65th character makes it a folder path.
  fs::create_directories(ctx.cwd / "my-skill");
  // The link points to nothing, yet the argument is sent as a folder. The entry itself counts as
  // existing, whether or not its target does.
  fs::create_symlink(ctx.cwd / "nowhere", ctx.cwd / "dangling");
  struct Case {
    Args args;
    Json request;
  } cases[] = {
      {{"session"}, {{"cmd", "session"}}},
      {{"--json", "session"}, {{"cmd", "session"}}},
      {{"session", "--json", "--name", "n"}, {{"cmd", "session"}}},
      {{"view", "views/a.html"},
       {{"cmd", "view"}, {"file", cwd + "/views/a.html"}, {"name", nullptr}, {"title", nullptr}}},
      {{"view", "/abs/p.html", "--name", "tab", "--title=--name"},
       {{"cmd", "view"}, {"file", "/abs/p.html"}, {"name", "tab"}, {"title", "--name"}}},
      {{"view", "a", "--title", "one", "--title", "two"},
       {{"cmd", "view"}, {"file", cwd + "/a"}, {"name", nullptr}, {"title", "two"}}},
      {{"view", "--name", "view", "x"}, {{"cmd", "view"}, {"file", cwd + "/x"}, {"name", "view"}, {"title", nullptr}}},
      {{"ask", "q.json", "--title", "Pick"},
       {{"cmd", "ask"}, {"form", {{"questions", {{{"id", "a"}, {"type", "text"}}}}}}, {"title", "Pick"}}},
      {{"image", "generate", "--prompt", "shoe"},
       {{"cmd", "image_generate"},
        {"prompt", "shoe"},
        {"count", 1},
        {"shape", nullptr},
        {"name", nullptr},
        {"title", nullptr}}},
      {{"image", "generate", "--prompt-file", "prompt.txt", "--count", "+3", "--shape", "9:16", "--name", "n",
        "--title", "T"},
       {{"cmd", "image_generate"},
        {"prompt", "  a red shoe\n\non white \n"},
        {"count", 3},
        {"shape", "9:16"},
        {"name", "n"},
        {"title", "T"}}},
      // Out of range numbers are the desktop's to refuse.
      {{"image", "generate", "--prompt", "x", "--count", "0"},
       {{"cmd", "image_generate"},
        {"prompt", "x"},
        {"count", 0},
        {"shape", nullptr},
        {"name", nullptr},
        {"title", nullptr}}},
      {{"image", "generate", "--prompt", "x", "--count=12"},
       {{"cmd", "image_generate"},
        {"prompt", "x"},
        {"count", 12},
        {"shape", nullptr},
        {"name", nullptr},
        {"title", nullptr}}},
      {{"skill", "propose", "new-skill"}, {{"cmd", "skill_propose"}, {"name", "new-skill"}}},
      {{"skill", "propose", "my-skill"}, {{"cmd", "skill_propose"}, {"folder", cwd + "/my-skill"}}},
      {{"skill", "propose", "dangling"}, {{"cmd", "skill_propose"}, {"folder", cwd + "/dangling"}}},
      {{"skill", "propose", "work/skills/my-skill"},
       {{"cmd", "skill_propose"}, {"folder", cwd + "/work/skills/my-skill"}}},
      {{"skill", "propose", "My-Skill"}, {{"cmd", "skill_propose"}, {"folder", cwd + "/My-Skill"}}},
      {{"skill", "propose", std::string(65, 'a')},
       {{"cmd", "skill_propose"}, {"folder", cwd + "/" + std::string(65, 'a')}}},
      {{"skill", "propose", std::string(64, 'a')}, {{"cmd", "skill_propose"}, {"name", std::string(64, 'a')}}},
      {{"visibility", "context"}, {{"cmd", "visibility_context"}}},
      {{"visibility", "propose", "work/audit"}, {{"cmd", "visibility_propose"}, {"folder", cwd + "/work/audit"}}},
      {{"visibility", "save", "--kind=ai_answers", "--answers", "out/answers.json"},
       {{"cmd", "visibility_save"},
        {"answers", cwd + "/out/answers.json"},
        {"nextSteps", nullptr},
        {"project", nullptr}}},
      {{"visibility", "save", "--kind", "ai_answers", "--answers", "/a.json", "--next-steps", "n.json", "--project",
        "p1"},
       {{"cmd", "visibility_save"}, {"answers", "/a.json"}, {"nextSteps", cwd + "/n.json"}, {"project", "p1"}}},
  };
  for (const auto& c : cases) {
    auto parsed = cli_parse(c.args);
    // ASSERT and not EXPECT, because the result is dereferenced on the next line.
    ASSERT_TRUE(parsed) << ::testing::PrintToString(c.args);
    auto request = cli_build_request(*parsed, ctx.cwd);
    ASSERT_TRUE(request) << ::testing::PrintToString(c.args) << ": " << request.error().message;
    EXPECT_EQ(request->body, c.request) << ::testing::PrintToString(c.args);
    // Saving gets 120 seconds to read the answer, the other commands in the table 30. The second
    // argument is only looked at when the first is visibility, and those rows all have one; the
    // row with session alone would otherwise be read past its end.
    EXPECT_EQ(request->read_timeout_s, c.args[0] == "visibility" && c.args[1] == "save" ? 120 : 30);
  }

  // The visibility ask request, and both JSON switches sending the same thing.
  auto ask = cli_build_request(*cli_parse({"visibility", "ask", "--out", "work/v", "--questions", "q.json"}), ctx.cwd);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->body, (Json{{"cmd", "visibility_ask"}, {"out", cwd + "/work/v"}, {"questions", cwd + "/q.json"}}));
  // These are the first runs in this test to reach the server, so exactly two bodies are expected
  // below. C++ doesn't fix which of the two calls runs first, which doesn't matter because the
  // bodies must be equal.
  EXPECT_EQ(run({"--json", "session"}).stdout_text, run({"session", "--json"}).stdout_text);
  auto sent = panel.bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(sent[0], (Json{{"cmd", "session"}}));
}

// On a terminal the bad byte is printed as it came in, since text output isn't bound to an
// encoding. JSON has to be valid UTF-8, so there the byte becomes U+FFFD.
TEST_F(CliLocal, ArgumentsThatAreNotUtf8StillPrint) {
  ctx.stdout_is_terminal = true;
  auto text = run({"view", "a.html", "--b\xff"});
  EXPECT_EQ(text.stderr_text, "error: usage: unknown option --b\xff\n");
  ctx.stdout_is_terminal = false;
  auto json = run({"view", "a.html", "--b\xff"});
  auto parsed = Json::parse(json.stdout_text, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << json.stdout_text;
  EXPECT_EQ(parsed["error"]["message"], "unknown option --b\ufffd");
  // A path that isn't UTF-8 is still sent (with the replacement character in the JSON).
  auto sent = run({"view", "p\xfe.html"});
  EXPECT_EQ(sent.exit_code, 0) << sent.stdout_text;
  // The two runs before ended in local errors and sent nothing, so this body is the only one. The
  // size is asserted first because the next line indexes into the list.
  ASSERT_EQ(panel.bodies().size(), 1u);
  EXPECT_EQ(panel.bodies()[0]["file"], (ctx.cwd / "p\ufffd.html").string());
}

}  // namespace
}  // namespace orvanta
