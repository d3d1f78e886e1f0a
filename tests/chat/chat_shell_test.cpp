// The shell lexer, the read-only allowlist with its argument checks, orvanta's own command-line
// checks, suggested rules and the approval cards of the shell procedure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chat/chat_rule_fixtures.h"
#include "chat/chat_state.h"
#include "chat/shell_classify.h"
#include "chat/shell_lexer.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::rule_set;
using testing::TempFolder;

// What a case expects of one segment. The segment's text has no field, because the test derives it
// from the words, and `writes` is false unless a case says otherwise.
struct Seg {
  std::vector<std::string> words;
  bool writes = false;
};

TEST(ShellLexer, SegmentsWordsAndWrites) {
  struct Case {
    std::string command;
    // A segment ends at a pipe, `&&`, `||`, `;`, `&` or a newline. An output target leaves the
    // words and sets `writes`, also when it is missing or empty, as in `ls >`. The target of a
    // plain `<` stays among the words, so later checks of path arguments see the file being read.
    std::vector<Seg> segments;
    // Set for a command inside another, and also where the line can't be split with certainty: an
    // unclosed quote, a here-document, whose lines come out as segments, or a `$'...'` string,
    // whose escapes are left undecoded.
    bool nested = false;
  };
  // Quotes and backslashes are taken away before words are compared, so `'r''m'` and `\rm` both
  // give the word rm. A `#` opens a comment only at the start of a word and only to the end of its
  // line: `echo a#b` keeps it, and in `ls #` followed by a newline and `rm x` the rm is still a
  // segment.
  const Case cases[] = {
      {"ls -la | grep foo && cat notes.txt", {{{"ls", "-la"}}, {{"grep", "foo"}}, {{"cat", "notes.txt"}}}},
      {"a || b; c & d\ne", {{{"a"}}, {{"b"}}, {{"c"}}, {{"d"}}, {{"e"}}}},
      {"echo 'a;b'", {{{"echo", "a;b"}}}},
      {"echo a\\;b", {{{"echo", "a;b"}}}},
      {"echo \"a \\\"b\\\" c\"", {{{"echo", "a \"b\" c"}}}},
      {"'r''m' -rf x", {{{"rm", "-rf", "x"}}}},
      {"\\rm x", {{{"rm", "x"}}}},
      {"ls \\\n-la", {{{"ls", "-la"}}}},
      {"echo '' x", {{{"echo", "", "x"}}}},
      {"# note", {}},
      {"ls # ; rm -rf /", {{{"ls"}}}},
      {"ls #\nrm x", {{{"ls"}}, {{"rm", "x"}}}},
      {"echo a#b", {{{"echo", "a#b"}}}},
      {"cat $HOME/x", {{{"cat", "$HOME/x"}}}},
      // Redirections: targets leave the words; a file target writes, /dev/null and descriptors don't.
      {"echo hi > out.txt", {{{"echo", "hi"}, true}}},
      {"echo hi >> out.txt", {{{"echo", "hi"}, true}}},
      {"echo hi>out.txt", {{{"echo", "hi"}, true}}},
      {"echo hi > /dev/null", {{{"echo", "hi"}}}},
      {"ls 2>&1", {{{"ls"}}}},
      {"echo hi >&2", {{{"echo", "hi"}}}},
      {"ls >&-", {{{"ls"}}}},
      {"cat a 2> err.log", {{{"cat", "a"}, true}}},
      {"ls >& f", {{{"ls"}, true}}},
      {"ls >&2x", {{{"ls"}, true}}},
      {"ls > ''", {{{"ls"}, true}}},
      {"ls > '&x'", {{{"ls"}, true}}},
      {"ls > \\&x", {{{"ls"}, true}}},
      {"ls > '/dev/null'", {{{"ls"}}}},
      {"ls >", {{{"ls"}, true}}},
      {"ls > ; pwd", {{{"ls"}, true}, {{"pwd"}}}},
      {"ls &> f", {{{"ls"}}, {{}, true}}},
      {"x=1 >f", {{{"x=1"}, true}}},
      {"cat < in.txt", {{{"cat", "in.txt"}}}},
      {"cat <> f", {{{"cat"}, true}}},
      {"a2>f", {{{"a2"}, true}}},
      // Commands inside commands.
      {"ls $(pwd)", {{{"ls"}}, {{"pwd"}}}, true},
      {"ls `pwd`", {{{"ls"}}, {{"pwd"}}}, true},
      {"echo \"$(rm x)\"", {{{"echo", "(rm x)"}}}, true},
      {"diff <(ls a) <(ls b)", {{{"diff"}}, {{"ls", "a"}}, {{"ls", "b"}}}, true},
      {"tee >(cat)", {{{"tee"}}, {{"cat"}}}, true},
      {"echo $'\\x41'", {{{"echo", "$\\x41"}}}, true},
      {"(cd x; rm y)", {{{"cd", "x"}}, {{"rm", "y"}}}, true},
      {"cat <<EOF\nrm x\nEOF", {{{"cat", "EOF"}}, {{"rm", "x"}}, {{"EOF"}}}, true},
      {"echo 'open", {{{"echo", "open"}}}, true},
      {"echo \"a $(b \"c\" (d)) e\" `f`", {{{"echo", "a (b c (d)) e"}}, {{"f"}}}, true},
      {"echo \"open", {{{"echo", "open"}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellSplit split = shell_segments(c.command);
    EXPECT_EQ(split.nested, c.nested);
    // A substitution inside double quotes stays in the text of the word around it and is also
    // listed here, with its own quotes kept so that it can be lexed again. The backquoted f stands
    // outside the quotes and becomes a segment instead.
    if (c.command.starts_with("echo \"a $(")) {
      EXPECT_EQ(split.quoted_substitutions, (std::vector<std::string>{"b \"c\" (d)"}));
    }
    // Stops the test when the counts differ, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(split.segments.size(), c.segments.size());
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_EQ(split.segments[i].words, c.segments[i].words) << "segment " << i;
      EXPECT_EQ(split.segments[i].writes, c.segments[i].writes) << "segment " << i;
      // The text is the words joined by single spaces, so the spacing and quoting of the command
      // leave no trace in it. An empty word still brings its space: `echo '' x` gives "echo", two
      // spaces and "x".
      std::string text;
      for (const auto& w : c.segments[i].words) text += (text.empty() ? "" : " ") + w;
      EXPECT_EQ(split.segments[i].text, text);
    }
  }
}

// One command, judged alone, untainted, without allow rules.
TEST(ShellReadOnly, ArgumentChecks) {
  TempFolder tmp;
  // Some cases turn on position and not on an option: `uniq a b` asks because the second operand
  // is a file uniq writes, and `orvanta session x` because session takes no operand here. `FOO=1
  // ls` asks although ls alone would pass, and so does `LS`, since program names keep their case.
  struct Case {
    std::string command;
    bool ask;
  };
  // A listed program still asks when an option makes it write a file or start another program, as
  // `sort -o`, `git log --output` and `rg --pre` do. Long options count in shortened form too,
  // such as `--outp`, because these programs accept unambiguous prefixes, and a short option is
  // found inside a cluster, as in `-uo`. The negated forms `--no-ext-diff` and `--no-textconv`
  // pass.
  const Case cases[] = {
      {"ls -la", false},
      {"cat notes.txt", false},
      {"sha256sum a", false},
      {"realpath x", false},
      {"rm x", true},
      {"./build.sh", true},
      {"LS", true},
      {"FOO=1 ls", true},
      {"rg foo", false},
      {"rg --pre cat foo", true},
      {"rg --pre=cat foo", true},
      {"rg --hostname-bin=sh foo", true},
      {"git status", false},
      {"git -C sub log --oneline", false},
      {"git --no-pager -C a -C b diff", false},
      {"git -C", true},
      {"git", true},
      {"git log --output=x", true},
      {"git diff --outp=x", true},
      {"git diff --ext-diff", true},
      {"git -C sub log -p --ext-diff", true},
      {"git show --textconv HEAD:a.md", true},
      {"git diff --no-ext-diff --no-textconv", false},
      {"git -c core.pager=sh log", true},
      {"git --git-dir=x log", true},
      {"git push", true},
      {"git branch", false},
      {"git branch -a -vv --show-current", false},
      {"git branch -D x", true},
      {"find . -name '*.md'", false},
      {"find . -delete", true},
      {"find . -exec rm {} ;", true},
      {"find . -fprintf out %p", true},
      {"sort -r in.txt", false},
      {"sort -uo out.txt in.txt", true},
      {"sort -o out.txt in.txt", true},
      {"sort --output=out.txt in.txt", true},
      {"sort --outp=out.txt in.txt", true},
      {"sort --compress-program=sh in.txt", true},
      {"sort --comp=sh in.txt", true},
      {"tree -L 2", false},
      {"tree -o out", true},
      {"tree -ao out", true},
      {"tree -R -H .", true},
      {"uniq -c a", false},
      {"uniq a b", true},
      {"date +%s", false},
      {"date -s 2020-01-01", true},
      {"date --set=2020-01-01", true},
      {"file a.png", false},
      {"file -C -m x", true},
      {"printf '%s' x", false},
      {"printf -v 'a[$(id)]' x", true},
      {"ffprobe a.mp4", false},
      {"ffprobe -report a.mp4", true},
      {"ffprobe https://example.com/a.mp4", true},
      {"cat < /dev/tcp/example.com/80", true},
      {"orvanta", true},
      {"orvanta help", false},
      {"orvanta session --json", false},
      {"orvanta schema", false},
      {"orvanta session x", true},
      {"orvanta publish --content c1", true},
      {"orvanta visibility context", false},
      {"orvanta visibility ask --questions q.json --out work/a", false},
      {"orvanta visibility ask --out ../x", true},
      {"orvanta visibility propose work/p.md", false},
      {"orvanta visibility propose ../p.md", true},
      {"orvanta visibility save --kind ai_answers --answers a.json --next-steps n.json", false},
      {"orvanta visibility save --kind ai_answers --audit a.json", true},
      {"echo hi > out.txt", true},
      {"echo hi > /dev/null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellSplit split = shell_segments(c.command);
    // Only the first segment is judged, so a case must not split into more. The `;` that closes
    // `find . -exec rm {} ;` doesn't add an empty second one.
    ASSERT_EQ(split.segments.size(), 1u);
    // The taint flag is false and the list of allow rules is empty, so the answer comes from the
    // read-only check alone.
    EXPECT_EQ(shell_segment_needs_ask(split.segments[0], split.nested, false, tmp.path(), {}), c.ask);
  }
}

TEST(ShellReadOnly, AllowRulesLiftOnlyWhatIsNotReadOnly) {
  TempFolder tmp;
  // The built-in rules in rule_set() are all deny or ask rules, so `allow` holds just these two.
  const RuleSet rules = rule_set({{"r1", "allow", "Shell(npm test:*)"}, {"r2", "allow", "Shell(ls:*)"}});
  auto needs = [&](const std::string& command) {
    // Lexes the command and judges its first segment against the allow rules only; deny and ask
    // rules have no part in this call.
    const ShellSplit split = shell_segments(command);
    return shell_segment_needs_ask(split.segments.at(0), split.nested, false, tmp.path(), rules.allow);
  };
  EXPECT_FALSE(needs("npm test"));
  EXPECT_FALSE(needs("npm test -- --watch"));
  // A prefix ends at a word boundary: "npm test" covers "npm test -- --watch" but not "npm
  // testing".
  EXPECT_TRUE(needs("npm testing"));
  EXPECT_TRUE(needs("npm test > out.txt"));  // a write is never lifted
  EXPECT_TRUE(needs("ls $(pwd)"));           // nor a nested command
}

TEST(OrvantaCli, VisibilityForms) {
  struct Case {
    // The words that follow `orvanta visibility`, without those two.
    std::vector<std::string> words;
    bool ok;
  };
  // An option takes its value as the next word or after `=`, and fails without one. Unknown
  // options and surplus operands fail too, and a path must stay below the current folder. For save
  // the kind decides which files fit: answers and next steps go with ai_answers, audit and
  // findings with site_audit. Without a kind, `--audit` is accepted.
  const Case cases[] = {
      {{}, true},
      {{"--help"}, true},
      {{"--help", "x"}, false},
      {{"context"}, true},
      {{"context", "--json"}, true},
      {{"context", "x"}, false},
      {{"propose"}, true},
      {{"propose", "a.md"}, true},
      {{"propose", "a.md", "b.md"}, false},
      {{"propose", "/etc/x"}, false},
      {{"ask", "--questions=q.json", "--out", "work/a"}, true},
      {{"ask", "--out"}, false},
      {{"ask", "--url", "u"}, false},
      {{"ask", "pos"}, false},
      {{"check", "--url", "https://x", "--out", "work/c"}, true},
      {{"check", "--out", "~/c"}, false},
      {{"questions", "get", "--project", "p1", "--out", "q.json"}, true},
      {{"questions"}, false},
      {{"snapshots", "get", "s1", "--kind", "site_audit"}, true},
      {{"snapshots", "get", "s1", "s2"}, false},
      {{"snapshots", "get", "--kind", "other"}, false},
      {{"snapshots", "list", "--limit", "5", "--cursor", "c"}, true},
      {{"snapshots", "list", "s1"}, false},
      {{"save", "--kind", "ai_answers", "--answers", "a.json", "--next-steps", "n.json"}, true},
      {{"save", "--kind=ai_answers", "--answers=a.json"}, true},
      {{"save", "--kind", "site_audit", "--audit", "a.json", "--findings", "f.json", "--mutation-id", "m"}, true},
      {{"save", "--audit", "a.json"}, true},
      {{"save", "--kind", "ai_answers", "--audit", "a.json"}, false},
      {{"save", "--kind", "site_audit", "--answers", "a.json"}, false},
      {{"save", "--audit", "$HOME/a"}, false},
      {{"delete"}, false},
  };
  for (const auto& c : cases) {
    // The words joined for the trace, as the cases have no name of their own.
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(orvanta_cli_args_check(c.words), c.ok);
  }
}

TEST(OrvantaCli, PathArgumentsAndWebReads) {
  for (std::string_view ok : {"a", "work/a.json", "./a", "a..b", ".hidden"}) EXPECT_TRUE(cli_path_arg_safe(ok)) << ok;
  // `..` counts only as a whole part of the path, which is why `a..b` passes above. It is refused
  // wherever it stands, even in `a/..`, which would not leave the folder. A leading `~`, a `$` and
  // a backquote are refused because a shell could turn them into another path.
  for (std::string_view bad : {"", "/a", "~", "~/a", "a\\b", "$x", "`x`", "..", "a/../../b", "a/.."})
    EXPECT_FALSE(cli_path_arg_safe(bad)) << bad;

  using W = std::vector<std::string>;
  // ask and check are the forms that read the web; shell_procedure() answers them with a taint, as
  // the test AllowDenyAndTaint shows.
  EXPECT_TRUE(visibility_reads_web(W{"orvanta", "visibility", "ask"}));
  EXPECT_TRUE(visibility_reads_web(W{"orvanta", "visibility", "check", "--url", "u"}));
  EXPECT_FALSE(visibility_reads_web(W{"orvanta", "visibility", "context"}));
  // Without a third word there is nothing to look up, and the answer is no.
  EXPECT_FALSE(visibility_reads_web(W{"orvanta", "visibility"}));
}

TEST(ShellRules, SuggestionsNormalisingAndMatching) {
  using W = std::vector<std::string>;
  struct Case {
    W words;
    std::optional<std::string> rule;
  };
  // The rule takes the program and, for git and npm, the subcommand: `git push origin` gives `git
  // push`, while `make all` gives just `make`. An option is not a subcommand, so `npm -v` gives
  // `npm`. Nothing is suggested for a program named by a path, for a leading assignment, or where
  // a word holds a space, because in the joined text "rm -rf" as one word looks the same as two.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"make"}, "Shell(make:*)"},
      {{"git", "push", "origin"}, "Shell(git push:*)"},
      {{"npm", "-v"}, "Shell(npm:*)"},
      {{"npm", ""}, "Shell(npm :*)"},
      {{"make", "all"}, "Shell(make:*)"},
      {{"./build.sh"}, std::nullopt},
      {{"FOO=1", "make"}, std::nullopt},
      {{"rm -rf", "x"}, std::nullopt},
      {{"git", "push --force"}, std::nullopt},
      {{"git", "push"}, "Shell(git push:*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_rule_suggest(c.words), c.rule);

  // The no-break space U+00A0 and the ideographic space U+3000 count as white space like a tab.
  // Each run becomes one space and the ends are trimmed.
  EXPECT_EQ(shell_text_normalise("  ls \t -la\u00a0x\u3000 "), "ls -la x");
  EXPECT_EQ(shell_text_normalise(""), "");

  // A prefix matches the same text, or that text followed by a space and more. "git statuses"
  // fails for want of the space, and "git" because it is shorter than the prefix.
  RuleMatcher prefix{RuleMatcher::Type::ShellPrefix, "git status"};
  EXPECT_TRUE(shell_matcher_matches(prefix, "git status"));
  EXPECT_TRUE(shell_matcher_matches(prefix, "git status -s"));
  EXPECT_FALSE(shell_matcher_matches(prefix, "git statuses"));
  EXPECT_FALSE(shell_matcher_matches(prefix, "git"));
  RuleMatcher exact{RuleMatcher::Type::ShellExact, "git status"};
  EXPECT_TRUE(shell_matcher_matches(exact, "git status"));
  EXPECT_FALSE(shell_matcher_matches(exact, "git status -s"));
  // The type is checked before the text: a file rule doesn't match a command, even one spelled
  // exactly like it.
  RuleMatcher file{RuleMatcher::Type::File, "git status"};
  EXPECT_FALSE(shell_matcher_matches(file, "git status"));
}

// Runs whole command lines through shell_procedure() with the fixture's rule sets. The tests of
// links and outside paths rely on the folder layout made in SetUp().
class ShellProcedure : public ::testing::Test {
 protected:
  TempFolder tmp;
  HostCallContext ctx;
  void SetUp() override {
    // The session is a subfolder of the temporary one, so a test can put files beside it that lie
    // outside the session but still within the same temporary folder.
    ctx.session_dir = tmp.path() / "session";
    fs::create_directories(ctx.session_dir);
    ctx.agent_id = "a1";
  }
  // `tainted` is used twice: rule_set() leaves out the extra shell allow rules, and
  // shell_procedure() judges the command as part of a tainted conversation. Both must get the same
  // value, or the rules and the flag would describe different conversations.
  RuleOutcome run(const std::string& command, std::string_view mode = "allowlist", bool tainted = false,
                  const std::vector<testing::RuleText>& extra = {}) {
    return shell_procedure(command, rule_set(extra, tainted), mode, tainted, ctx);
  }
};

TEST_F(ShellProcedure, Cards) {
  struct Case {
    std::string command;
    std::string mode;
    bool tainted;
    std::string title;
    std::string detail;
    // JSON null where no rule is suggested; the check of offerAlways is derived from it.
    Json suggested;
  };
  const std::string kNested = "It runs a command inside another, which the allowlist can’t check.";
  const std::string kNotListed = "It isn’t in the allowlist.";
  const std::string kTainted =
      "This conversation read the web, so commands outside the built-in allowlist ask every time.";
  // The title names the first command that has to ask: in `ls && make && npm i` ls passes, so it
  // is make. There both make and npm need permission, one rule can't cover the two, and none is
  // suggested. `echo hi > out.txt` gets none either, as an allow rule doesn't lift a write. `> f`
  // has no words, so the title falls back to "this command". Mode "ask" asks even for ls.
  const Case cases[] = {
      {"ls $(pwd)", "allowlist", false, "Run ls?", kNested, nullptr},
      {"git push", "allowlist", false, "Run git?", kNotListed, "Shell(git push:*)"},
      {"npm -v", "allowlist", false, "Run npm?", kNotListed, "Shell(npm:*)"},
      {"./build.sh", "allowlist", false, "Run ./build.sh?", kNotListed, nullptr},
      {"FOO=1 make", "allowlist", false, "Run FOO=1?", kNotListed, nullptr},
      {"ls && make && npm i", "allowlist", false, "Run make?", kNotListed, nullptr},
      {"echo hi > out.txt", "allowlist", false, "Run echo?", kNotListed, nullptr},
      {"git push", "allowlist", true, "Run git?", kTainted, nullptr},
      {"ls", "ask", false, "Run ls?", "Ask every time is on for this tab.", nullptr},
      {"make", "ask", false, "Run make?", "Ask every time is on for this tab.", nullptr},
      {"> f", "allowlist", false, "Run this command?", kNotListed, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " / " + c.mode);
    const RuleOutcome out = run(c.command, c.mode, c.tainted);
    ASSERT_EQ(out.form, RuleOutcome::Form::Ask);
    EXPECT_EQ(out.card["kind"], "command");
    EXPECT_EQ(out.card["tool"], "bash");
    EXPECT_EQ(out.card["title"], c.title);
    EXPECT_EQ(out.card["detail"], c.detail);
    // The card holds the whole line as it was given, while its title names one command of it.
    EXPECT_EQ(out.card["command"], c.command);
    EXPECT_EQ(out.card["suggestedRule"], c.suggested);
    // A lasting permission is offered exactly when there is a rule to keep.
    EXPECT_EQ(out.card["offerAlways"], !c.suggested.is_null());
    EXPECT_EQ(out.card["offerSession"], false);
    EXPECT_FALSE(out.taint.has_value());
  }
}

TEST_F(ShellProcedure, AllowDenyAndTaint) {
  using F = RuleOutcome::Form;
  EXPECT_EQ(run("ls -la | grep foo && cat notes.txt").form, F::Allow);
  // A line with nothing but a comment has no segments, so there is nothing to ask about.
  EXPECT_EQ(run("# note").form, F::Allow);
  EXPECT_EQ(run("ls 2>&1").form, F::Allow);
  EXPECT_EQ(run("rm -rf x", "skip").form, F::Allow);

  // White space alone, tabs and newlines included, counts as no command.
  for (std::string empty : {"", "   ", " \t\n"}) {
    const RuleOutcome out = run(empty);
    EXPECT_EQ(out.form, F::Deny);
    EXPECT_EQ(out.message, "Give a command to run.");
  }
  // The shell would run only "find . -delete", which the words judged here don't show.
  for (std::string mode : {"skip", "allowlist", "ask"}) {
    // The length is given because the plain constructor would stop at the NUL. "find . -delete"
    // has 14 characters; with the NUL, the x and the literal's own terminator that makes 17.
    const RuleOutcome out = run(std::string("find . -delete\0x", 17), mode);
    EXPECT_EQ(out.form, F::Deny) << mode;
    EXPECT_EQ(out.message, "Give a command without NUL characters: the shell would end it at the first one.");
  }
  // The denied rm is the second segment: one matching segment refuses the whole line, and in
  // "skip" mode as well.
  const std::vector<testing::RuleText> deny = {{"r1", "deny", "Shell(rm:*)"}};
  for (std::string mode : {"skip", "allowlist", "ask"}) {
    const RuleOutcome out = run("ls; rm -rf x", mode, false, deny);
    EXPECT_EQ(out.form, F::Deny) << mode;
    EXPECT_EQ(out.message, "A rule denies this command: Shell(rm:*).");
  }

  // An allow rule of the state lifts what isn't read-only, but not a nested command.
  EXPECT_EQ(run("make test", "allowlist", false, {{"r1", "allow", "Shell(make:*)"}}).form, F::Allow);
  // The rule allows ls, but the substitution inside still has to be asked about, and no rule is
  // suggested since none could lift it.
  const RuleOutcome nested = run("ls $(pwd)", "allowlist", false, {{"r1", "allow", "Shell(ls:*)"}});
  EXPECT_EQ(nested.form, F::Ask);
  EXPECT_EQ(nested.card["suggestedRule"], nullptr);

  // The built-in rule d4 asks, and the card quotes its pattern. The taint travels with the
  // question, carrying the full command as its detail and an `at` of 0.
  const RuleOutcome curl = run("curl -s x");
  ASSERT_EQ(curl.form, F::Ask);
  EXPECT_EQ(curl.card["detail"], "A rule asks before Shell(curl:*) runs.");
  EXPECT_EQ(curl.card["suggestedRule"], nullptr);
  ASSERT_TRUE(curl.taint.has_value());
  EXPECT_EQ(curl.taint->source, "shell");
  EXPECT_EQ(curl.taint->detail, "curl -s x");
  EXPECT_EQ(curl.taint->at, 0u);
  // The built-in ask outlives an allow rule and the mode "ask".
  EXPECT_EQ(run("wget x", "allowlist", false, {{"r1", "allow", "Shell(wget:*)"}}).form, F::Ask);

  // A download behind a wrapper is still a download: the built-in ask and its taint.
  for (std::string wrapped :
       {"env curl https://x", "timeout 5 wget https://x", "bash -c 'curl https://x'", "echo \"$(curl https://x)\""}) {
    const RuleOutcome out = run(wrapped);
    ASSERT_EQ(out.form, F::Ask) << wrapped;
    EXPECT_TRUE(out.taint.has_value()) << wrapped;
    EXPECT_EQ(out.card["suggestedRule"], nullptr) << wrapped;
  }
  // The wrapper env doesn't turn the publication into an ordinary command: the card is of the kind
  // "publish", as for the bare form further down.
  EXPECT_EQ(run("env orvanta publish --content c1").card["kind"], "publish");

  // The download is the second command inside the substitution, so the whole inner line has to be
  // searched, not just its first word.
  const RuleOutcome nested_download = run("echo $(curl-x; wget y)");
  ASSERT_TRUE(nested_download.taint.has_value());
  EXPECT_EQ(nested_download.taint->at, 0u);
  // The program name must match as a whole: curly is not curl.
  EXPECT_FALSE(run("echo $(curly)").taint.has_value());

  const RuleOutcome publish = run("orvanta publish --content c1");
  ASSERT_EQ(publish.form, F::Ask);
  EXPECT_EQ(publish.card["kind"], "publish");
  EXPECT_EQ(publish.card["detail"], "A rule asks before Shell(orvanta publish:*) runs.");

  // orvanta visibility ask reads the web: allowed, and the conversation becomes tainted.
  const RuleOutcome web = run("orvanta visibility ask --questions q.json --out work/a");
  // The command runs without a question, and the outcome itself carries the taint. Its `at` is
  // above zero, unlike the one that comes with the curl card.
  ASSERT_EQ(web.form, F::AllowTainted);
  EXPECT_EQ(web.taint->detail, "orvanta visibility ask --questions q.json --out work/a");
  EXPECT_GT(web.taint->at, 0u);
  // The line has 34 characters before the 600 x's, 634 in all, and the detail is cut to 500. Mode
  // "skip" still reports the taint.
  EXPECT_EQ(run("orvanta visibility ask --out work/" + std::string(600, 'x'), "skip").taint->detail.size(), 500u);
  // The output path leaves the folder and fails the argument check, so the command loses its place
  // on the allowlist and asks.
  EXPECT_EQ(run("orvanta visibility ask --questions q.json --out ../x").form, F::Ask);
  // Behind a wrapper it asks, and allowing it still taints.
  const RuleOutcome wrapped_web = run("timeout 60 orvanta visibility check --url u --out work/c");
  ASSERT_EQ(wrapped_web.form, F::Ask);
  ASSERT_TRUE(wrapped_web.taint.has_value());
  EXPECT_GT(wrapped_web.taint->at, 0u);
  // In a conversation that is already tainted the same kind of command asks first, and its outcome
  // still carries a taint.
  const RuleOutcome check = run("orvanta visibility check --url u --out work/c", "allowlist", true);
  EXPECT_EQ(check.form, F::Ask);
  EXPECT_TRUE(check.taint.has_value());

  // Under taint the state's shell allow rules are out of the set.
  EXPECT_EQ(run("make", "allowlist", true, {{"r1", "allow", "Shell(make:*)"}}).form, F::Ask);
}

// Command lines inside command lines are lexed again for deny rules; lines of many openings, which
// would take exponential time, finish with their outcome.
TEST_F(ShellProcedure, DeeplyNestedLinesFinish) {
  std::string openings;
  // Each turn opens a quote and a substitution inside the one before and closes neither, 2000
  // levels deep. Lexing the rest of the line anew at each level, more than once, would double the
  // work level by level.
  for (int i = 0; i < 2000; ++i) openings += "\"$( ";
  EXPECT_EQ(run(openings).form, RuleOutcome::Form::Ask);
  // The bound on the work must not let the inner command through: even in "skip" mode the deny
  // rule has to find the rm behind all the openings.
  EXPECT_EQ(run("echo " + openings + " rm x", "skip", false, {{"r1", "deny", "Shell(rm:*)"}}).form,
            RuleOutcome::Form::Deny);
  std::string wrapped = "rm x";
  // Each turn adds two command lines, a bash and an eval, so 12 turns give 24. The inner quotes
  // are not escaped, so the shell would not see a clean nest; the test asks only that the result
  // is not allowed outright.
  for (int i = 0; i < 12; ++i) wrapped = "bash -c \"eval '" + wrapped + "'\"";
  EXPECT_NE(run(wrapped).form, RuleOutcome::Form::Allow);
  // The list of substitutions has a fixed upper size however many openings the line has.
  EXPECT_LE(shell_segments(openings).quoted_substitutions.size(), kShellQuotedSubstitutionsMax);
}

// A read-only command in a conversation that read the web asks when an argument may name a path
// outside the session folder.
TEST_F(ShellProcedure, TaintedReadsOutsideTheSessionAsk) {
  fs::create_directories(ctx.session_dir / "docs");
  // `etc-link/passwd` looks like a path inside the session, so it is noticed only when the link is
  // resolved.
  fs::create_directory_symlink("/etc", ctx.session_dir / "etc-link");
  const std::string kRead =
      "This conversation read the web, so reading files outside this session’s folder asks every time.";
  struct Case {
    std::string command;
    bool ask;
  };
  // An argument asks as soon as it may name an outside path. That includes a value glued to an
  // option or a cluster, as in `-rf/etc/passwd`, one after `=`, a brace list, and `.*` or `.?`,
  // which can match `..`. A `$` or a backquote asks even when quoted, since the words no longer
  // show their quotes. The target of `<` is checked like an argument.
  const Case cases[] = {
      {"cat notes.txt", false},
      {"ls", false},
      {"ls -la docs", false},
      {"grep -rn foo docs", false},
      {"git log --oneline", false},
      {"cat /etc/passwd", true},
      {"cat ../other/x", true},
      {"cat docs/../../x", true},
      {"cat etc-link/passwd", true},
      {"grep -f/etc/passwd x", true},
      {"grep -rf/etc/passwd x", true},
      {"grep --file=/etc/passwd x", true},
      {"wc if=/etc/passwd", true},
      {"cat ~/x", true},
      {"cat ~", true},
      {"cat $HOME/x", true},
      {"cat \"$HOME\"", true},
      {"cat '`x`'", true},
      {"cat {/etc/passwd,x}", true},
      {"ls .*", true},
      {"cat .?/x", true},
      {"cat < /etc/passwd", true},
      {"git -C /etc log", true},
      {"rg foo /", true},
      {"find / -name x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The same command passes without taint, so it is on the read-only list, and the question
    // below can only come from the taint.
    const RuleOutcome untainted = run(c.command, "allowlist", false);
    EXPECT_EQ(untainted.form, RuleOutcome::Form::Allow);
    const RuleOutcome tainted = run(c.command, "allowlist", true);
    if (!c.ask) {
      EXPECT_EQ(tainted.form, RuleOutcome::Form::Allow);
      continue;
    }
    ASSERT_EQ(tainted.form, RuleOutcome::Form::Ask);
    EXPECT_EQ(tainted.card["detail"], kRead);
    EXPECT_EQ(tainted.card["suggestedRule"], nullptr);
  }
  // A cluster of 5000 letters asks although it names no path, while the short `-rn` in the cases
  // above passes.
  EXPECT_EQ(run("grep -" + std::string(5000, 'r') + " x", "allowlist", true).form, RuleOutcome::Form::Ask);
  // Mixed with a command that isn't read-only, the general tainted detail.
  EXPECT_EQ(run("cat /etc/x; make", "allowlist", true).card["detail"],
            "This conversation read the web, so commands outside the built-in allowlist ask every time.");
}

// A glob or an option that follows links reads through the links of the session folder, which no
// argument names: in a conversation that read the web it asks while some link leads outside.
TEST_F(ShellProcedure, TaintedGlobsAndLinkFollowingAskWhileALinkLeadsOut) {
  const fs::path away = tmp.path() / "away";
  fs::create_directories(away);
  testing::write_all(away / "secret.txt", "s");
  fs::create_directories(ctx.session_dir / "docs" / "deep");
  testing::write_all(ctx.session_dir / "docs" / "a.md", "a");
  // Links that stay inside never count.
  fs::create_directory_symlink(ctx.session_dir / "docs", ctx.session_dir / "inlnk");
  // Read from docs/deep, `../a.md` is docs/a.md. A link that climbs is not yet one that leaves the
  // session; what counts is where it ends.
  fs::create_symlink("../a.md", ctx.session_dir / "docs" / "deep" / "up.md");
  const std::string kRead =
      "This conversation read the web, so reading files outside this session’s folder asks every time.";
  struct Case {
    std::string command;
    bool ask;  // tainted, with a link leading out
  };
  // `cat docs/?.md` asks although the outside link lies one folder deeper, in docs/deep: what
  // counts is that such a link exists in the session, not whether this glob would reach it.
  // Options that follow links are found shortened, as `--deref`, and in clusters, as `-al`. `grep
  // -rn`, plain tree and plain find don't follow the links they meet, so they pass.
  const Case cases[] = {
      {"cat */secret.txt", true},
      {"cat docs/?.md", true},
      {"ls [a-z]*", true},
      {"grep --include=*.md foo .", true},
      {"grep -R secret .", true},
      {"grep -rR secret docs", true},
      {"grep --dereference-recursive secret .", true},
      {"ls -LR", true},
      {"ls -R", true},
      {"ls --dereference", true},
      {"ls --deref", true},
      {"du -L", true},
      {"du --dereference-args .", true},
      {"tree -l", true},
      {"tree -al docs", true},
      {"find -L . -name x", true},
      {"find -H .", true},
      {"find . -follow", true},
      {"rg --follow secret", true},
      {"rg --fol secret", true},
      {"cat docs/a.md", false},
      {"ls -la docs", false},
      {"grep -rn foo docs", false},
      {"tree docs", false},
      {"find . -type f", false},
      {"git log --oneline", false},
  };
  struct Setup {
    std::string what;
    // Creates the link at `link`. It runs once for each command, so the path has to be free again
    // each time.
    std::function<void()> make;
  };
  // The link sits three levels below the temporary folder. The relative target `../../../away`
  // goes from docs/deep to docs, to the session folder and to the temporary folder, where `away`
  // lies.
  const fs::path link = ctx.session_dir / "docs" / "deep" / "outlnk";
  // The four ways a link can lead out: to a folder, to a file, to a target that doesn't exist yet,
  // and by a relative path. The dangling one counts too, so the target has to be judged by its
  // path and not by whether it can be opened.
  const Setup setups[] = {
      {"a link to a folder outside", [&] { fs::create_directory_symlink(away, link); }},
      {"a link to a file outside", [&] { fs::create_symlink(away / "secret.txt", link); }},
      {"a dangling link outside", [&] { fs::create_symlink(away / "not-yet", link); }},
      {"a relative link climbing out", [&] { fs::create_directory_symlink("../../../away", link); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Only inside links: nothing asks, tainted or not.
    EXPECT_EQ(run(c.command, "allowlist", true).form, RuleOutcome::Form::Allow);
    for (const auto& setup : setups) {
      SCOPED_TRACE(setup.what);
      setup.make();
      // A link leading out changes nothing without taint, not even for the commands that follow
      // it.
      EXPECT_EQ(run(c.command, "allowlist", false).form, RuleOutcome::Form::Allow);
      const RuleOutcome tainted = run(c.command, "allowlist", true);
      // Removes the link itself and leaves its target. This comes before the checks because the
      // `continue` below ends the pass early; a link left behind would make the next setup fail on
      // a path already taken.
      fs::remove(link);
      if (!c.ask) {
        EXPECT_EQ(tainted.form, RuleOutcome::Form::Allow);
        continue;
      }
      ASSERT_EQ(tainted.form, RuleOutcome::Form::Ask);
      EXPECT_EQ(tainted.card["detail"], kRead);
      EXPECT_EQ(tainted.card["suggestedRule"], nullptr);
    }
  }
}

}  // namespace
}  // namespace orvanta
