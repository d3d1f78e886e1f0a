// How orvanta-cli chooses between its JSON answer line and text for a person, and what text
// output puts where.
#include <gmock/gmock.h>

#include "commands.h"
#include "support/temp_dir.h"

namespace orvanta::cli::test {
namespace {

using ::testing::HasSubstr;

// Calls cli_run and print_error inside the test process and reads back the exit code and the text
// meant for each stream, so no backend is involved and the terminal is just a flag. The tests
// cover the choice of format, the cleaning of server text, and help and usage errors that must
// come before any sign-in check.
TEST(CliOutput, JsonWhenAskedOrPipedTextOnATerminal) {
  orvanta::testing::TempDir home;
  // The configuration folder is never created, so there are no credentials and every row ends in
  // the same sign-in error; only its format varies.
  Env base{{"HOME", home.path().string()}, {"ORVANTA_CONFIG_DIR", (home.path() / "none").string()}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env extra;
    bool terminal;
    bool json;
  };
  // JSON wins whenever it is asked for or there is no terminal. Asking for text doesn't override a
  // pipe, so text appears in the first row alone.
  const Case cases[] = {
      {"terminal", {"auth", "status"}, {}, true, false},
      {"--json anywhere", {"--json", "auth", "status"}, {}, true, true},
      {"ORVANTA_OUTPUT json", {"auth", "status"}, {{"ORVANTA_OUTPUT", "json"}}, true, true},
      {"ORVANTA_OUTPUT text on a pipe", {"auth", "status"}, {{"ORVANTA_OUTPUT", "text"}}, false, true},
      {"a pipe", {"auth", "status"}, {}, false, true},
  };
  for (const auto& c : cases) {
    Env env = base;
    // No row repeats a key of base, so inserting is enough and nothing has to be replaced.
    env.insert(c.extra.begin(), c.extra.end());
    auto p = cli_run(c.args, env, c.terminal, nullptr);
    EXPECT_EQ(p.exit_code, 3) << c.name;
    if (c.json) {
      // Compared whole, which fixes the key order and the single closing newline as well as the
      // words.
      EXPECT_EQ(
          p.out,
          R"({"error":{"code":"authentication_required","details":null,"message":"This terminal isn’t signed in to orvanta. Reopening the session signs its agents in again.","status":401},"ok":false})"
          "\n")
          << c.name;
      EXPECT_EQ(p.err, "") << c.name;
    } else {
      // Text errors go to standard error and leave standard output empty, the reverse of the JSON
      // case.
      EXPECT_EQ(p.out, "") << c.name;
      EXPECT_EQ(p.err,
                "error: authentication_required: This terminal isn’t signed in to orvanta. Reopening the session "
                "signs its agents in again.\n")
          << c.name;
    }
  }
}

TEST(CliOutput, TextErrorsListFieldIssuesWithoutControlCharacters) {
  // Control characters sit in the code, the message and an issue, so cleaning just one of them
  // would fail. The two issues cover both forms: an object with a path, and a bare string.
  Json error =
      cli_error("validation\x1b[2J", "Check \x07the fields.",
                Json{{"issues", {{{"path", "title"}, {"message", "Enter a name.\x1b]0;x"}}, "plain issue"}}}, 422);
  auto p = print_error(false, error);
  EXPECT_EQ(p.exit_code, 1);
  EXPECT_EQ(p.err.find('\x1b'), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find('\x07'), std::string::npos) << p.err;
  // Stops at the full stop, because printable remains of the removed escape sequence may follow
  // it.
  EXPECT_THAT(p.err, HasSubstr("  - title: Enter a name."));
  EXPECT_THAT(p.err, HasSubstr("  - plain issue\n"));
  // The JSON line keeps the server's words as they were, escaped, and stays valid UTF-8.
  auto j = print_error(true, cli_error("usage", std::string("bad \xff byte")));
  EXPECT_EQ(j.exit_code, 2);
  // The byte ff can't occur in UTF-8, so it comes out as the replacement character, the three
  // bytes ef bf bd.
  EXPECT_THAT(j.out, HasSubstr("bad \xef\xbf\xbd byte"));
}

TEST(CliOutput, HelpAndUsageNeedNoSignIn) {
  // There is no home to read credentials from, so a sign-in check made too early would end these
  // calls with exit code 3.
  Env env{{"HOME", "/nonexistent"}};
  auto help = cli_run({}, env, true, nullptr);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("orvanta publish send"));
  // Help after a command narrows to that command; without a terminal the same text arrives inside
  // the JSON line.
  auto one = cli_run({"publish", "send", "-h"}, env, false, nullptr);
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_THAT(one.out, HasSubstr("--settings"));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // --title is refused although content create takes it: options are checked against the command
  // they are given to.
  const Case cases[] = {
      {{"content", "list", "--limit"}, "--limit needs a value"},
      {{"-x", "content", "list"}, "unknown option -x"},
      {{"auth", "status", "--json=1"}, "--json takes no value"},
      {{"jobs", "get", "a", "b"}, "usage: orvanta jobs get <jobId> (got “b” as well)"},
      {{"content", "list", "--timeout", "0"}, "--timeout is a number of seconds from 1 to 3600."},
      {{"content", "list", "--profile", "../x"}, "A profile name is 1 to 64 letters, digits, “-”, “_” and “.”."},
      {{"content", "list", "--title", "x"}, "unknown option --title for `orvanta content list`"},
      {{"content", "list", "--status", "a", "--status", "b"}, "--status is given more than once"},
  };
  for (const auto& c : cases) {
    auto p = cli_run(c.args, env, false, nullptr);
    EXPECT_EQ(p.exit_code, 2) << c.message;
    // The messages use curly quotes and backticks, which JSON doesn't escape, so they can be
    // searched for in the raw line.
    EXPECT_THAT(p.out, HasSubstr(c.message)) << p.out;
  }
}

}  // namespace
}  // namespace orvanta::cli::test
