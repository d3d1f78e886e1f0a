// The orvanta agent's content and publishing actions. One client run against small scripted
// programs (the answer line, the time limit, a start that fails); then the six actions in a real
// open session against a stand-in for `<data>/bin/orvanta` that records how it was started and
// prints the answer line the test scripted.
#include "sessions/panel/publish_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chat/chat_state.h"
#include "chat/tool_policy.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "support/eventually.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_all;

using Args = std::vector<std::string>;

// Reads the bytes as they are, so NULs and carriage returns survive for the comparisons. A path
// that can't be opened gives an empty text rather than an error, so a test that depends on a
// record existing should also look at a value that can't be empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The execute bits are what let the file be started directly through its "#!" line. The
// permissions are replaced as a whole: the owner gets everything, the group may read and run, and
// others get nothing.
void write_program(const fs::path& p, const std::string& text) {
  write_all(p, text);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The pieces of a file of NUL-ended texts.
std::vector<std::string> nul_split(const std::string& text) {
  // Each NUL ends a piece, so empty pieces are kept and the last NUL adds none. "a\0\0b\0" gives
  // "a", "" and "b". A last piece without its NUL is taken up to the end of the text, and an empty
  // text gives no pieces.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// ---- One client run --------------------------------------------------------------------------

class CliRunTest : public ::testing::Test {
 protected:
  // A program that prints the file's bytes and exits 3: the exit code means nothing.
  CliRunSetup printing(const std::string& output) {
    // The output goes through a file instead of into the script's text, so quotes, carriage
    // returns and an absent final line feed reach the client byte for byte, with no shell quoting
    // to think of.
    write_all(tmp.path() / "out.txt", output);
    write_program(tmp.path() / "cli", "#!/bin/sh\n/bin/cat '" + (tmp.path() / "out.txt").string() + "'\nexit 3\n");
    return setup(tmp.path() / "cli");
  }
  // The smallest set-up a run needs: a program, a folder and a PATH. The time limit keeps the
  // default of CliRunSetup unless a test sets its own on the returned value.
  CliRunSetup setup(fs::path program) {
    CliRunSetup s;
    s.program = std::move(program);
    s.env = {{"PATH", "/usr/bin:/bin"}};
    s.cwd = tmp.path();
    return s;
  }
  // gtest builds a new fixture object for each test, so programs and records written here are not
  // shared between tests.
  TempFolder tmp;
};

TEST_F(CliRunTest, TheLastLineThatReadsAsJsonIsTheAnswer) {
  // What a run gives when no usable answer line was printed. It is built with the same helper for
  // the comparison, so the cases below check the whole error object and not only its message.
  const Json no_answer = cli_error_json("internal", "The orvanta CLI gave no answer.");
  struct Case {
    const char* what;
    std::string output;
    bool ok;
    Json value;
  };
  // The last line that parses as JSON decides, whatever it holds. After a good answer, "42" or
  // "[1,2]" makes the run fail, because the search doesn't go on to the earlier line. Lines that
  // don't parse, such as blank ones, log text, a cut-off object or an object with a repeated key,
  // are passed over, so the good answer before them still counts.
  const Case cases[] = {
      {"log lines first", "starting\nupload 3/3\n{\"ok\":true,\"data\":{\"id\":\"c1\"}}\n", true, {{"id", "c1"}}},
      {"log lines after", "{\"ok\":true,\"data\":1}\nbye\n\n", true, 1},
      {"the later of two", "{\"ok\":true,\"data\":1}\n{\"ok\":true,\"data\":2}\n", true, 2},
      {"carriage returns", "log\r\n{\"ok\":true,\"data\":\"x\"}\r\n", true, "x"},
      {"no final line feed", "log\n{\"ok\":true,\"data\":[1]}", true, Json::array({1})},
      {"ok without data", "{\"ok\":true}\n", true, nullptr},
      {"a refusal",
       "{\"ok\":false,\"error\":{\"status\":409,\"code\":\"conflict\"}}\n",
       false,
       {{"status", 409}, {"code", "conflict"}}},
      {"a refusal without error", "{\"ok\":false}\n", false, nullptr},
      {"nothing", "", false, no_answer},
      {"only text", "hello\nworld\n", false, no_answer},
      {"no ok", "{\"data\":1}\n", false, no_answer},
      {"ok not a boolean", "{\"ok\":\"true\",\"data\":1}\n", false, no_answer},
      {"the last JSON value isn't an object", "{\"ok\":true,\"data\":1}\n[1,2]\n", false, no_answer},
      {"a number is JSON too", "{\"ok\":true,\"data\":1}\n42\n", false, no_answer},
      {"a cut-off line is skipped", "{\"ok\":true,\"data\":1}\n{\"ok\":tr", true, 1},
      {"a line with a repeated key is no answer", "{\"ok\":true,\"data\":1}\n{\"ok\":true,\"ok\":false}\n", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each turn overwrites the program and its output file, and the script ignores the arguments
    // given here. As it exits with 3 every time, the cases that expect ok also show that the exit
    // code isn't consulted.
    CliRun run = cli_run_with_timeout(printing(c.output), {"content", "list"});
    EXPECT_EQ(run.ok, c.ok);
    EXPECT_EQ(run.value, c.value);
  }
}

TEST_F(CliRunTest, ArgumentsEnvironmentFolderAndInputAreExactlyTheSetUps) {
  const fs::path rec = tmp.path() / "rec";
  // The records are NUL-ended because an argument may be empty and an environment value may hold a
  // line feed; split by lines, both would be misread. The last /bin/cat reads the input to its
  // end, so the script only gets to its answer when the client gives it an input that ends.
  write_program(tmp.path() / "cli", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + rec.string() +
                                        ".args'\n/usr/bin/env -0 > '" + rec.string() + ".env'\npwd -P > '" +
                                        rec.string() + ".cwd'\n/bin/cat > '" + rec.string() +
                                        ".in'\necho '{\"ok\":true}'\n");
  fs::create_directories(tmp.path() / "work here");
  // Set in the test's own process and not in the set-up, so finding it in the record would mean
  // that the program had inherited this process's environment.
  ScopedEnv leak("ORVANTA_LEAK_PROBE", "1");
  CliRunSetup s = setup(tmp.path() / "cli");
  s.cwd = tmp.path() / "work here";
  s.env.emplace_back("A", "first");
  s.env.emplace_back("B", "two words\nand a line");
  s.env.emplace_back("A", "second");  // a later pair of the same name wins
  // A space, an empty text, a non-ASCII letter and a lone star would be split, dropped or expanded
  // if the arguments went through a shell. They must arrive as four separate arguments, unchanged.
  CliRun run = cli_run_with_timeout(s, {"a b", "", "--x=é", "*"});
  ASSERT_TRUE(run.ok) << run.value.dump();

  EXPECT_EQ(nul_split(slurp(rec.string() + ".args")), (Args{"a b", "", "--x=é", "*"}));
  // Each entry is cut at its first "=", so a value may hold further ones. The map keeps one value
  // for a name, which is enough here because only the winning "A" is compared.
  std::map<std::string, std::string> env;
  for (const auto& e : nul_split(slurp(rec.string() + ".env")))
    env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  EXPECT_EQ(env["A"], "second");
  EXPECT_EQ(env["B"], "two words\nand a line");
  EXPECT_EQ(env["PATH"], "/usr/bin:/bin");
  EXPECT_FALSE(env.contains("ORVANTA_LEAK_PROBE"));
  // The script prints its folder with links resolved, so the expected path has to be resolved too,
  // or the test would fail where the temporary folder lies behind a link. The line feed is the one
  // that pwd adds.
  EXPECT_EQ(slurp(rec.string() + ".cwd"), fs::canonical(tmp.path() / "work here").string() + "\n");
  EXPECT_EQ(slurp(rec.string() + ".in"), "");
}

TEST_F(CliRunTest, AClientPastItsLimitIsEndedWithWhatItStarted) {
  // The script writes two process numbers here: its own ($$) and that of the sleeping child it
  // started ($!). The test needs both to see that the limit ends the whole group and not only the
  // program it launched.
  const fs::path pids = tmp.path() / "pids";
  // Answers at once, then waits on a child that never ends: past the limit the answer counts
  // for nothing.
  write_program(tmp.path() / "cli", "#!/bin/sh\n/bin/sleep 1000 &\necho $$ $! > '" + pids.string() +
                                        "'\necho '{\"ok\":true,\"data\":1}'\nwait\n");
  CliRunSetup s = setup(tmp.path() / "cli");
  // Long enough for the shell to start, write the process numbers and print its answer, and very
  // short beside the child's 1000 seconds. With a much smaller limit the script could be ended
  // before the numbers are written, and the checks on them would fail.
  s.limit = std::chrono::milliseconds(2000);
  CliRun run = cli_run_with_timeout(s, {});
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.value,
            cli_error_json("timeout", "The orvanta backend didn’t answer in time. Retrying the same call is safe."));

  std::istringstream in(slurp(pids));
  // Zero stands for "not read". The two assertions below stop the test if the script never wrote
  // its numbers, before either number is used to ask about a process.
  pid_t shell = 0, child = 0;
  in >> shell >> child;
  ASSERT_GT(shell, 0);
  ASSERT_GT(child, 0);
  // The program itself must be gone by the time the call returns, so this is checked once, without
  // waiting.
  EXPECT_FALSE(testing::process_running(shell));
  // The sleeping child is the shell's and not this process's, so the system cleans it up after the
  // shell is gone. That may take a moment longer than the call, hence the repeated check.
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_running(child); }));
}

TEST_F(CliRunTest, AProgramThatCantStartSaysWhy) {
  write_all(tmp.path() / "not-a-program", "#!/bin/sh\necho '{\"ok\":true}'\n");
  // The text is a good script, but without an execute bit the system refuses to start it. That
  // gives "Permission denied", where a path that doesn't exist gives "No such file or directory".
  fs::permissions(tmp.path() / "not-a-program", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    fs::path program;
    std::string message;
  };
  const Case cases[] = {
      {tmp.path() / "not-a-program", "Couldn’t run the orvanta CLI: Permission denied"},
      {tmp.path() / "missing", "Couldn’t run the orvanta CLI: No such file or directory"},
  };
  for (const auto& c : cases) {
    CliRun run = cli_run_with_timeout(setup(c.program), {});
    EXPECT_FALSE(run.ok);
    // A start that fails comes back in the same form as an answer that never came: ok is false and
    // the value is an "internal" error, with the system's reason in the message.
    EXPECT_EQ(run.value, cli_error_json("internal", c.message));
  }
}

TEST(BackendRefusal, StatusCodeMessageAndDetailsFromTheClientsError) {
  // The message used when the client's error brings no text of its own.
  const char* refused = "The orvanta backend refused this.";
  struct Case {
    Json error;
    int status;
    std::string code, message;
    Json details;
  };
  // A status is taken over only when it is a whole number from 400 to 599, so 599 stays while 399,
  // 600, 200, 409.5 and the text "409" become 502. A code that isn't text becomes "internal" and a
  // message that isn't text becomes the common one. Each field is judged by itself: status 200
  // with code "x" gives 502 and still "x". An error that isn't an object falls back in every
  // field.
  const Case cases[] = {
      {{{"status", 409}, {"code", "conflict"}, {"message", "Already sent."}, {"details", {{"id", "j1"}}}},
       409,
       "conflict",
       "Already sent.",
       {{"id", "j1"}}},
      {{{"status", 400}, {"code", "usage"}, {"message", "m"}}, 400, "usage", "m", nullptr},
      {{{"status", 599}, {"code", "x"}}, 599, "x", refused, nullptr},
      {{{"status", 200}, {"code", "x"}}, 502, "x", refused, nullptr},
      {{{"status", 600}, {"code", "x"}}, 502, "x", refused, nullptr},
      {{{"status", 399}}, 502, "internal", refused, nullptr},
      {{{"status", "409"}}, 502, "internal", refused, nullptr},
      {{{"status", 409.5}}, 502, "internal", refused, nullptr},
      {{{"code", 5}, {"message", Json::array()}}, 502, "internal", refused, nullptr},
      {cli_error_json("timeout", "The orvanta backend didn’t answer in time. Retrying the same call is safe."), 502,
       "timeout", "The orvanta backend didn’t answer in time. Retrying the same call is safe.", nullptr},
      {Json::object(), 502, "internal", refused, nullptr},
      {nullptr, 502, "internal", refused, nullptr},
      {"boom", 502, "internal", refused, nullptr},
      {Json::array({1}), 502, "internal", refused, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.dump());
    PanelReply r = backend_refusal_reply(c.error);
    EXPECT_EQ(r.status, c.status);
    // The status is told twice, as the reply's own and inside the error body, and the two must
    // agree after a fallback too: an error with status 600 shows 502 in both places.
    EXPECT_EQ(r.body["error"]["status"], c.status);
    EXPECT_EQ(r.body["error"]["code"], c.code);
    EXPECT_EQ(r.body["error"]["message"], c.message);
    EXPECT_EQ(r.body["error"]["details"], c.details);
    EXPECT_EQ(r.body["error"]["retryable"], false);
  }
}

TEST(MutationId, NameBasedAndStableForTheSameCall) {
  auto id = mutation_id("s0123456789ab", "a0000a1", "call-1", "save");
  ASSERT_TRUE(id.has_value());
  // The usual text form of a UUID: 32 hexadecimal digits and 4 hyphens. The third group starts at
  // index 14 (8 digits, a hyphen, 4 digits, a hyphen), and its first digit is the UUID's version;
  // 5 means made from a name by hashing, with nothing random in it.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ((*id)[14], '5');
  EXPECT_EQ(*id, *mutation_id("s0123456789ab", "a0000a1", "call-1", "save"));
  // The set starts with the first id and grows with each new one, so the ids must differ from one
  // another as well as from the first. Each variant changes one part of the name, apart from the
  // last, which moves a part across the separator.
  std::set<std::string> seen{*id};
  for (auto other : {mutation_id("s0123456789ac", "a0000a1", "call-1", "save"),
                     mutation_id("s0123456789ab", "a0000a2", "call-1", "save"),
                     mutation_id("s0123456789ab", "a0000a1", "call-2", "save"),
                     mutation_id("s0123456789ab", "a0000a1", "call-1", "save/media/0"),
                     mutation_id("s0123456789ab", "a0000a1", "", "save"),
                     // The parts are joined with "/", so moving one across it names another call.
                     mutation_id("s0123456789ab", "a0000a1/call-1", "", "save")})
    EXPECT_TRUE(seen.insert(*other).second) << *other;
}

// ---- The six actions in an open session --------------------------------------------------------

constexpr const char* kAgent = "a0000a1";

// Stands in for the in-session command line: each run records its arguments, environment,
// folder and input under its number and prints a log line and then the answer scripted for that
// number (or the common one).
class FakeCli {
 public:
  FakeCli(const fs::path& program, fs::path record) : rec(std::move(record)) {
    fs::create_directories(rec);
    const std::string d = rec.string();
    // The count file holds how many runs there have been, so the value read before adding one is
    // this run's number: the first run reads nothing, takes 0 and leaves 1. Reading and writing it
    // are two steps, so the numbers hold for runs made one after another, as the actions make
    // them. The log line before the answer makes every action pass over text first, and the last
    // echo ends the answer line, as the scripted JSON has no line feed.
    write_program(program,
                  "#!/bin/sh\nd='" + d +
                      "'\n"
                      "n=$(/bin/cat \"$d/count\" 2>/dev/null || echo 0)\n"
                      "echo $((n + 1)) > \"$d/count\"\n"
                      "printf '%s\\0' \"$@\" > \"$d/$n.args\"\n"
                      "/usr/bin/env -0 > \"$d/$n.env\"\n"
                      "pwd -P > \"$d/$n.cwd\"\n"
                      "/bin/cat > \"$d/$n.in\"\n"
                      "echo 'orvanta-cli: working'\n"
                      "if [ -f \"$d/answer.$n\" ]; then /bin/cat \"$d/answer.$n\"; else /bin/cat \"$d/answer\"; fi\n"
                      "echo\n");
    // Without a scripted answer a run still succeeds, with an empty object as its data. Tests that
    // only look at the arguments rely on this.
    answer_all(Json{{"ok", true}, {"data", Json::object()}});
  }
  void answer_all(const Json& line) { write_all(rec / "answer", line.dump()); }
  // The number counts from 0 and is the run's place since the last reset, so a test must know the
  // order in which an action starts its runs. An answer set here wins over the common one for that
  // run only.
  void answer(std::size_t n, const Json& line) { write_all(rec / ("answer." + std::to_string(n)), line.dump()); }
  static Json ok(const Json& data) { return Json{{"ok", true}, {"data", data}}; }
  // No count file means that the script was never started, which is how the tests show that a
  // refusal came before any run. The file is written at the start of a run, so a run that then
  // answers with an error is counted too.
  std::size_t runs() const {
    std::error_code ec;
    if (!fs::exists(rec / "count", ec)) return 0;
    return std::stoul(slurp(rec / "count"));
  }
  // Holds what follows the program's name, so the first entry is the command, such as "content" or
  // "publish".
  Args args(std::size_t n) const { return nul_split(slurp(rec / (std::to_string(n) + ".args"))); }
  std::map<std::string, std::string> env(std::size_t n) const {
    std::map<std::string, std::string> out;
    for (const auto& e : nul_split(slurp(rec / (std::to_string(n) + ".env"))))
      out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    return out;
  }
  // The text still ends with the line feed that pwd prints, so a comparison has to add one.
  std::string cwd(std::size_t n) const { return slurp(rec / (std::to_string(n) + ".cwd")); }
  std::string input(std::size_t n) const { return slurp(rec / (std::to_string(n) + ".in")); }
  // Starts counting again.
  void reset() {
    // Removes the count, the records and all scripted answers, those for single runs included. A
    // test that calls this must script its numbered answers again, and its next run is number 0.
    // The common answer is written back last, since the loop has deleted it as well.
    for (const auto& e : fs::directory_iterator(rec)) fs::remove(e.path());
    answer_all(Json{{"ok", true}, {"data", Json::object()}});
  }

 private:
  fs::path rec;
};

class PublishActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // No login shell to ask: the agents' search path is this process's own, at once.
    no_shell.emplace("SHELL", (tmp.path() / "no-shell").string());
    // This runtime comes with the chat side, which the publish action needs to ask whether an
    // agent's conversation has read the web. Without it every publish would turn into a request to
    // the person.
    rt = testing::runtime_with_chat(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), nullptr);
    auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
    // A failed assertion in SetUp makes gtest skip the test's body, so the tests can use the
    // session without checking it.
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
    dir = fs::canonical(session->dir);
    // Comes after the runtime exists, because the program's place is worked out from its data
    // folder.
    cli.emplace(rt->data_dir() / "bin" / "orvanta", tmp.path() / "runs");
  }
  void TearDown() override {
    // The test lets go of its own reference first, so that it doesn't keep the session object
    // alive while the runtime closes its sessions.
    session.reset();
    sessions_close_all(rt);
  }

  // The call id defaults to the same "call-1", so two calls in one test count as the same tool
  // call and send the same mutation ids. Pass another id to stand for a new call.
  PanelReply act(const std::string& action, const Json& args, const std::string& call_id = "call-1",
                 const std::string& agent = kAgent) {
    return tool_action_dispatch(session, agent, Json{{"action", action}, {"args", args}, {"callId", call_id}});
  }
  // Works out the id an action should have sent, from the same four parts. It fits only calls made
  // as kAgent, since the agent is part of the name.
  std::string mid(const std::string& kind, const std::string& call_id = "call-1") {
    return *mutation_id(session->id, kAgent, call_id, kind);
  }
  // Reports a web search for one agent of the session, the way a tool call in its conversation
  // would. The mark belongs to the agent named in the context and not to the whole session.
  void taint(const std::string& agent) {
    HostCallContext ctx;
    ctx.session_id = session->id;
    ctx.agent_id = agent;
    ctx.session_dir = session->dir;
    ASSERT_TRUE(chat_policy_get(*session)->policy_taint_report(ctx, Json{{"source", "web_search"}, {"detail", "q"}}));
  }

  // Declared first and so destroyed last, after the runtime and the session whose files lie in it.
  TempFolder tmp;
  // Optional because its value needs the temporary folder's path and is set in SetUp; the old
  // SHELL comes back when the fixture goes.
  std::optional<ScopedEnv> no_shell;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  fs::path dir;
  // Optional because the program's path is known only once the runtime is there.
  std::optional<FakeCli> cli;
};

// The form shared by refusals the agent can mend by changing its arguments: 400, "usage" and a
// next action of "fix_input". Details are null unless the refusal names a file.
void expect_usage(const PanelReply& r, const std::string& message, const Json& details = nullptr) {
  EXPECT_EQ(r.status, 400) << r.body.dump();
  EXPECT_EQ(r.body["error"]["code"], "usage");
  EXPECT_EQ(r.body["error"]["message"], message);
  EXPECT_EQ(r.body["error"]["details"], details);
  EXPECT_EQ(r.body["error"]["next_action"]["type"], "fix_input");
}

TEST_F(PublishActions, WithoutTheCommandLineNothingRuns) {
  const char* actions[] = {"save", "label", "labels", "content_list", "publication_request", "publish"};
  fs::remove(rt->data_dir() / "bin" / "orvanta");
  // A link to nowhere is no command line either.
  fs::create_symlink(tmp.path() / "gone", rt->data_dir() / "bin" / "orvanta");
  for (const char* a : actions) {
    SCOPED_TRACE(a);
    // These arguments would do for save, but label and publish would refuse them for lacking a
    // contentId. That all six answer 503 shows that the program is looked for before the arguments
    // are judged.
    PanelReply r = act(a, {{"title", "x"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body["error"]["code"], "unavailable");
    EXPECT_EQ(r.body["error"]["message"], "This build of the app has no orvanta CLI to reach the backend.");
  }
  // A call that stops here must not leave a token behind in the session.
  EXPECT_TRUE(session->tokens().empty());

  // A session whose app has gone answers that first.
  std::weak_ptr<SessionRuntime> gone;
  {
    auto other = SessionRuntime::create(tmp.path() / "other", std::make_shared<testing::RecordingSink>(), nullptr);
    // Only a weak reference leaves the block. The runtime ends with its last owner at the closing
    // brace, so the session built below holds a runtime that can't be reached any more.
    gone = other;
  }
  auto orphan = std::make_shared<OpenSession>("s0123456789ab", tmp.path() / "s", gone, SessionMeta{}, ProjectInfo{},
                                              std::vector<std::string>{}, std::map<std::string, std::uint8_t>{});
  PanelReply r = tool_action_dispatch(orphan, kAgent, Json{{"action", "labels"}});
  // The status is the same as for an absent command line, but the code is "internal" instead of
  // "unavailable", which shows which of the two checks answered.
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body["error"]["code"], "internal");
  EXPECT_EQ(r.body["error"]["message"], "The app is shutting down.");
}

TEST_F(PublishActions, TheClientRunsWithTheAgentsOwnEnvironmentAndAFreshToken) {
  write_all(tmp.path() / "home" / ".keep", "");
  ScopedEnv home("HOME", (tmp.path() / "home").string());
  ScopedEnv tmpdir("TMPDIR", (tmp.path() / "t").string());
  // Taken out of this process's environment, so that the "1" seen by the client can only have been
  // put there for the run.
  ScopedEnv dnt("DO_NOT_TRACK", std::nullopt);
  ScopedEnv leak("ORVANTA_LEAK_PROBE", "1");
  // Set to another value on purpose: the client's answer is read as JSON, so the run must say
  // "json" whatever the desktop was started with.
  ScopedEnv output("ORVANTA_OUTPUT", "text");
  session->token_add(std::string(48, 'f'), kAgent);  // the agent's own token stays its own

  cli->answer_all(FakeCli::ok(Json::array()));
  ASSERT_EQ(act("labels", Json::object()).status, 200);
  ASSERT_EQ(cli->runs(), 1u);
  auto env = cli->env(0);
  const std::string token = env["ORVANTA_AGENT_TOKEN"];
  EXPECT_EQ(token.size(), 48u);
  // The run gets a new token of the same length instead of borrowing the agent's. Taking it back
  // afterwards therefore can't cut off the agent itself.
  EXPECT_NE(token, std::string(48, 'f'));
  // The app's own bin folder has to come first, so that the name "orvanta" finds this app's
  // program before any other on the search path.
  EXPECT_TRUE(env["PATH"].starts_with((rt->data_dir() / "bin").string() + ":")) << env["PATH"];
  EXPECT_EQ(env["ORVANTA_SESSION_ID"], session->id);
  EXPECT_EQ(env["ORVANTA_AGENT_ID"], kAgent);
  EXPECT_EQ(env["ORVANTA_PROJECT_ID"], "p1");
  EXPECT_EQ(env["ORVANTA_SESSION_DIR"], session->dir.string());
  EXPECT_EQ(env["ORVANTA_PANEL_URL"], session->urls().origin);
  EXPECT_EQ(env["ORVANTA_CONFIG_DIR"], (rt->data_dir() / "agent-auth" / session->id).string());
  EXPECT_EQ(env["ORVANTA_PROFILE"], "default");
  EXPECT_EQ(env["ORVANTA_API_URL"], "http://127.0.0.1:8780");
  EXPECT_EQ(env["DO_NOT_TRACK"], "1");
  EXPECT_EQ(env["ORVANTA_SHARED_DIR"], (rt->data_dir() / "projects" / "p1" / "shared").string());
  EXPECT_EQ(env["HOME"], (tmp.path() / "home").string());
  EXPECT_EQ(env["TMPDIR"], (tmp.path() / "t").string());
  EXPECT_EQ(env["ORVANTA_OUTPUT"], "json");
  // Nothing of the desktop's own environment but HOME and TMPDIR; the shell adds its own few.
  const std::set<std::string> allowed = {"PATH",
                                         "LANG",
                                         "ORVANTA_SESSION_ID",
                                         "ORVANTA_AGENT_ID",
                                         "ORVANTA_PROJECT_ID",
                                         "ORVANTA_SESSION_DIR",
                                         "ORVANTA_PANEL_URL",
                                         "ORVANTA_AGENT_TOKEN",
                                         "ORVANTA_CONFIG_DIR",
                                         "ORVANTA_PROFILE",
                                         "ORVANTA_API_URL",
                                         "DO_NOT_TRACK",
                                         "ORVANTA_SHARED_DIR",
                                         "HOME",
                                         "TMPDIR",
                                         "ORVANTA_OUTPUT",
                                         "PWD",
                                         "OLDPWD",
                                         "SHLVL",
                                         "_"};
  for (const auto& [name, value] : env) EXPECT_TRUE(allowed.contains(name)) << name;
  EXPECT_EQ(cli->cwd(0), dir.string() + "\n");
  EXPECT_EQ(cli->input(0), "");

  // The run's token is gone with the action; the agent's own stays.
  auto tokens = session->tokens();
  EXPECT_FALSE(tokens.contains(token));
  EXPECT_TRUE(tokens.contains(std::string(48, 'f')));
}

TEST_F(PublishActions, TheInstalledLinkEntersTheCommandLineOfTheRealProgram) {
  // As setup installs it: a link to the executable, which enters the in-session command line only
  // when started through a link. That answers in one JSON line, or hands the command to
  // orvanta-cli when one is built beside it, and the client then finds no sign-in.
  fs::remove(rt->data_dir() / "bin" / "orvanta");
  fs::create_symlink(ORVANTA_EXE, rt->data_dir() / "bin" / "orvanta");
  PanelReply r = act("labels", Json::object());
  ASSERT_EQ(r.body["ok"], false) << r.body.dump();
  // This message would mean that the link started a program that printed no JSON line. Any other
  // refusal shows that the in-session command line was entered and its answer was read.
  EXPECT_NE(r.body["error"]["message"], "The orvanta CLI gave no answer.");
  const std::string code = r.body["error"]["code"];
  EXPECT_TRUE(code == "usage" || code == "authentication_required") << r.body.dump();
}

TEST_F(PublishActions, SaveRefusesBadArgumentsBeforeAnythingRuns) {
  write_all(session->dir / "work" / "a.png", "png");
  write_all(tmp.path() / "outside.png", "png");
  const std::string outside = (tmp.path() / "outside.png").string();
  // Each list is one longer than allowed: 21 labels against 20, and 11 files against 10. The media
  // list repeats one good file, so only the count can be at fault.
  Json many_labels = Json::array(), many_media = Json::array();
  for (int i = 0; i < 21; ++i) many_labels.push_back("l" + std::to_string(i));
  for (int i = 0; i < 11; ++i) many_media.push_back("work/a.png");
  struct Case {
    Json args;
    std::string message;
    Json details = nullptr;
  };
  // The title must be text with something other than blanks in it. A type is trimmed before it is
  // looked up and quoted (" reel " is shown as “reel”), yet capitals matter, so "Post" is unknown.
  // A file must exist, be a file and lie in the session's folder, and the folder "work" fails as a
  // path outside does. The refusal names the file as the agent wrote it.
  const Case cases[] = {
      {Json::object(), "Give the draft a title."},
      {{{"title", " \t "}}, "Give the draft a title."},
      {{{"title", 5}}, "Give the draft a title."},
      {{{"title", "T"}, {"type", " reel "}}, "Unknown type “reel”. Use post, short_video or video, or leave it out."},
      {{{"title", "T"}, {"type", "Post"}}, "Unknown type “Post”. Use post, short_video or video, or leave it out."},
      {{{"title", "T"}, {"labels", many_labels}}, "Give at most 20 labels."},
      {{{"title", "T"}, {"media", many_media}}, "Save at most 10 files with one draft."},
      {{{"title", "T"}, {"media", {outside}}},
       outside + ": save files from this session’s folder.",
       {{"file", outside}}},
      {{{"title", "T"}, {"media", {"../../outside.png"}}},
       "../../outside.png: save files from this session’s folder.",
       {{"file", "../../outside.png"}}},
      {{{"title", "T"}, {"media", {"work/none.png"}}},
       "work/none.png: save files from this session’s folder.",
       {{"file", "work/none.png"}}},
      {{{"title", "T"}, {"media", {"work"}}}, "work: save files from this session’s folder.", {{"file", "work"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    expect_usage(act("save", c.args), c.message, c.details);
  }
  // The eleven-file case would have started uploads if the count were checked along the way, so
  // the limits are applied before the first file is sent.
  EXPECT_EQ(cli->runs(), 0u);
}

TEST_F(PublishActions, SaveUploadsTheMediaThenMakesTheDraft) {
  write_all(session->dir / "work" / "a.png", "png");
  write_all(session->dir / "work" / "b b.mp4", "mp4");
  // With two files, runs 0 and 1 are the uploads and run 2 makes the draft, so only the draft gets
  // an answer of its own.
  cli->answer(2, FakeCli::ok({{"id", "ct_1"}, {"labels", {"spring", "promo"}}}));
  // Each value tests one rule. The title is trimmed and the body is kept with its spaces. A blank
  // type or public title is left out, and an empty project falls back to the session's "p1". The
  // label 3 isn't text and is dropped. The second file has a leading "@" and a no-break space, and
  // still finds "b b.mp4", which has a plain space on disk.
  const Json args = {{"title", "  Spring launch "},
                     {"type", "  "},
                     {"body", " Hello "},
                     {"publicTitle", " "},
                     {"project", ""},
                     {"labels", {"spring", "promo", 3}},
                     {"media", {"work/a.png", "@work/b\u00a0b.mp4"}}};
  PanelReply r = act("save", args);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(cli->runs(), 3u);
  // The media ids are worked out from the call and the file's place in the list. The uploads
  // answer only an empty object here, so the ids given to the draft can't have come from them.
  const std::string m0 = mid("save/media/0"), m1 = mid("save/media/1");
  EXPECT_EQ(cli->args(0),
            (Args{"media", "upload", (dir / "work/a.png").string(), "--project", "p1", "--media-id", m0}));
  EXPECT_EQ(cli->args(1),
            (Args{"media", "upload", (dir / "work/b b.mp4").string(), "--project", "p1", "--media-id", m1}));
  EXPECT_EQ(cli->args(2),
            (Args{"content", "create", "--project", "p1", "--title", "Spring launch", "--body", " Hello ", "--media",
                  m0, "--media", m1, "--label=spring", "--label=promo", "--mutation-id", mid("save")}));
  // The client answered just an id and labels; the project and the title in the reply are filled
  // in from the call. The title is the trimmed one, as it was sent.
  EXPECT_EQ(r.body["data"], Json::parse(R"({
    "content": {"id": "ct_1", "labels": ["spring", "promo"], "projectId": "p1", "title": "Spring launch"},
    "saved": {"contentId": "ct_1", "title": "Spring launch"},
    "message": "Saved “Spring launch” as a draft in Content (content ct_1). Publishing is a separate step: publication_request, or publish for accounts opened to agents."})"));

  // The same tool call again sends the same ids; another call other ones. A given type and
  // project go with it.
  cli->reset();
  ASSERT_EQ(act("save", {{"title", "Spring launch"}, {"type", " video "}, {"project", "p9"}, {"media", {"work/a.png"}}})
                .status,
            200);
  // The media id is the last argument of an upload. It equals the one from the first save because
  // the call id and the file's place are the same, although the project and the type have changed.
  EXPECT_EQ(cli->args(0).back(), m0);
  EXPECT_EQ(cli->args(1), (Args{"content", "create", "--project", "p9", "--title", "Spring launch", "--type", "video",
                                "--media", m0, "--mutation-id", mid("save")}));
  cli->reset();
  ASSERT_EQ(act("save", {{"title", "Spring launch"}, {"media", {"work/a.png"}}}, "call-2").status, 200);
  // A new call id changes every id of the save, the media ones included, so the same file sent by
  // another call counts as another upload.
  EXPECT_EQ(cli->args(0).back(), mid("save/media/0", "call-2"));
  EXPECT_NE(mid("save/media/0", "call-2"), m0);
  EXPECT_EQ(cli->args(1).back(), mid("save", "call-2"));

  // A draft the client answers without an id still saves; the reply says so with an empty id.
  cli->reset();
  r = act("save", {{"title", "T"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["data"]["content"], (Json{{"id", ""}, {"title", "T"}, {"projectId", "p1"}, {"labels", nullptr}}));
}

TEST_F(PublishActions, SaveStopsAtTheFirstBadFileOrFailedUpload) {
  write_all(session->dir / "work" / "a.png", "png");
  // The first file goes up before the second is looked at.
  expect_usage(act("save", {{"title", "T"}, {"media", {"work/a.png", "work/none.png"}}}),
               "work/none.png: save files from this session’s folder.", {{"file", "work/none.png"}});
  // One run: the upload of the first file. The second file was refused before a run was started
  // for it, and the draft wasn't made.
  EXPECT_EQ(cli->runs(), 1u);

  cli->reset();
  // Run 1 is the second of three uploads. Its refusal comes back with the client's own status,
  // code, message and details.
  cli->answer(1, Json{{"ok", false},
                      {"error", {{"status", 413}, {"code", "too_large"}, {"message", "Too big."}, {"details", 1}}}});
  PanelReply r = act("save", {{"title", "T"}, {"media", {"work/a.png", "work/a.png", "work/a.png"}}});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body["error"]["code"], "too_large");
  EXPECT_EQ(r.body["error"]["message"], "Too big.");
  EXPECT_EQ(r.body["error"]["details"], 1);
  // The third upload and the draft never start after the refused one.
  EXPECT_EQ(cli->runs(), 2u);

  // A client that answers nothing usable is a 502, and the draft isn't made.
  cli->reset();
  write_all(tmp.path() / "runs" / "answer", "not json");
  r = act("save", {{"title", "T"}});
  // The error for an absent answer carries no status that can be passed on, so the reply falls
  // back to 502 and keeps the code and the message.
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["error"]["code"], "internal");
  EXPECT_EQ(r.body["error"]["message"], "The orvanta CLI gave no answer.");
}

TEST_F(PublishActions, LabelChangesTheLabelsOfOnePiece) {
  Json many = Json::array();
  for (int i = 0; i < 21; ++i) many.push_back("l" + std::to_string(i));
  expect_usage(act("label", {{"contentId", "  "}, {"add", {"a"}}}), "Name the saved content (contentId).");
  expect_usage(act("label", {{"contentId", "ct_1"}}), "Give labels to add or remove (add, remove).");
  // Numbers in a list are dropped and a lone text isn't a list, so nothing remains on either side
  // and the call is refused as if both had been left out.
  expect_usage(act("label", {{"contentId", "ct_1"}, {"add", {1, 2}}, {"remove", "x"}}),
               "Give labels to add or remove (add, remove).");
  expect_usage(act("label", {{"contentId", "ct_1"}, {"remove", many}}), "Give at most 20 labels at a time.");
  EXPECT_EQ(cli->runs(), 0u);

  cli->answer_all(
      FakeCli::ok({{"id", "ct_1"}, {"currentRevision", {{"internalTitle", "Spring"}}}, {"labels", {"a", "b"}}}));
  // The content id is trimmed for this action; publication_request passes the same kind of value
  // on with its spaces.
  PanelReply r = act("label", {{"contentId", " ct_1 "}, {"add", {"a", "b"}}, {"remove", {"old"}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(cli->args(0), (Args{"content", "label", "ct_1", "--add=a", "--add=b", "--remove=old"}));
  // The title is taken from the current revision in the client's answer, because the label call
  // itself has none to fall back on.
  EXPECT_EQ(r.body["data"]["content"], (Json{{"id", "ct_1"}, {"title", "Spring"}, {"labels", {"a", "b"}}}));
  EXPECT_EQ(r.body["data"]["message"], "Labels on content ct_1: a, b.");

  cli->answer_all(FakeCli::ok({{"id", "ct_1"}, {"labels", Json::array()}}));
  r = act("label", {{"contentId", "ct_1"}, {"remove", {"a", "b"}}});
  // Without a current revision in the answer the title is null, and an empty list of labels is
  // told as "none".
  EXPECT_EQ(r.body["data"]["content"], (Json{{"id", "ct_1"}, {"title", nullptr}, {"labels", Json::array()}}));
  EXPECT_EQ(r.body["data"]["message"], "Labels on content ct_1: none.");
}

TEST_F(PublishActions, LabelsAndContentListFilterByStatus) {
  // The status is trimmed before it is quoted in the refusal, but capitals count: "Active" is as
  // unknown as "bogus".
  expect_usage(act("labels", {{"status", " bogus "}}), "Unknown status “bogus”. Use active, archived or all.");
  expect_usage(act("content_list", {{"status", "Active"}}), "Unknown status “Active”. Use active, archived or all.");
  EXPECT_EQ(cli->runs(), 0u);

  cli->answer_all(FakeCli::ok({{{"name", "spring"}}, {{"name", "promo"}}}));
  PanelReply r = act("labels", {{"status", " archived "}, {"project", "p9"}});
  ASSERT_EQ(r.status, 200);
  // A project named in the call replaces the session's own, and the status is sent trimmed.
  EXPECT_EQ(cli->args(0), (Args{"content", "labels", "--project", "p9", "--status", "archived"}));
  EXPECT_EQ(r.body["data"]["labels"], (Json{{{"name", "spring"}}, {{"name", "promo"}}}));
  EXPECT_EQ(r.body["data"]["message"], "2 labels in this project. Reuse one before making a near-duplicate.");

  // An empty list, an empty object and null all read as no labels in the message, while the data
  // is handed on exactly as the client gave it.
  for (const Json& none : {Json::array(), Json::object(), Json(nullptr)}) {
    cli->answer_all(FakeCli::ok(none));
    r = act("labels", {{"status", "  "}});
    EXPECT_EQ(r.body["data"]["message"], "This project has no labels yet.");
    EXPECT_EQ(r.body["data"]["labels"], none);
  }
  // There was no reset, so run 0 is still the archived call and run 1 is the first turn of the
  // loop. Its blank status was left out and the session's project was used.
  EXPECT_EQ(cli->args(1), (Args{"content", "labels", "--project", "p1"}));
}

TEST_F(PublishActions, ContentListLimitsFiltersAndSummaries) {
  Json many = Json::array();
  for (int i = 0; i < 21; ++i) many.push_back("l" + std::to_string(i));
  expect_usage(act("content_list", {{"labels", many}}), "Filter by at most 20 labels.");
  EXPECT_EQ(cli->runs(), 0u);

  struct Case {
    Json limit;  // null: not given
    std::string sent;
  };
  // Whole numbers are brought into 1 to 100, so 0 sends 1 and 500 sends 100, and 7.0 counts as
  // whole. Anything else falls back to 25: text, a fraction, true, and also a negative number,
  // which isn't raised to 1.
  const Case cases[] = {{nullptr, "25"}, {0, "1"},   {7, "7"},    {100, "100"}, {500, "100"},
                        {"10", "25"},    {-3, "25"}, {2.5, "25"}, {7.0, "7"},   {true, "25"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.dump());
    cli->reset();
    Json args = Json::object();
    // Null stands for a call without the key, so the argument is left out and not sent as a null.
    if (!c.limit.is_null()) args["limit"] = c.limit;
    ASSERT_EQ(act("content_list", args).status, 200);
    EXPECT_EQ(cli->args(0), (Args{"content", "list", "--project", "p1", "--limit", c.sent}));
  }

  cli->reset();
  // One full record, one with almost nothing and one that isn't an object. They show that an odd
  // record can't spoil the list around it.
  cli->answer_all(FakeCli::ok(Json::parse(R"([
    {"id": "c1", "internalTitle": "One", "contentType": "post", "labels": ["a"], "revisionNumber": 3,
     "reviewRecorded": true, "archivedAt": null, "updatedAt": 1700000000000, "body": "not listed"},
    {"id": "c2", "archivedAt": 1700000000001},
    "not a record"])")));
  PanelReply r =
      act("content_list", {{"labels", {"a", 5, "b c"}}, {"search", " launch "}, {"status", "all"}, {"limit", 3}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // The label 5 is dropped because it isn't text, and "b c" stays one argument. The search text
  // keeps its outer spaces, unlike the status.
  EXPECT_EQ(cli->args(0), (Args{"content", "list", "--project", "p1", "--label=a", "--label=b c", "--search",
                                " launch ", "--status", "all", "--limit", "3"}));
  // Each record is cut down to a fixed set of fields, so the body doesn't reach the agent. A time
  // in archivedAt becomes true, while null or nothing becomes false. Other absent fields are null,
  // and the text record keeps its place as an entry of nulls.
  EXPECT_EQ(r.body["data"]["items"], Json::parse(R"([
    {"id": "c1", "title": "One", "type": "post", "labels": ["a"], "revision": 3, "reviewed": true,
     "archived": false, "updatedAt": 1700000000000},
    {"id": "c2", "title": null, "type": null, "labels": null, "revision": null, "reviewed": null,
     "archived": true, "updatedAt": null},
    {"id": null, "title": null, "type": null, "labels": null, "revision": null, "reviewed": null,
     "archived": false, "updatedAt": null}])"));
  // Three records came back for a limit of 3, so the list may have been cut off and the message
  // says so. The calls below get fewer than the default 25 and have no such hint.
  EXPECT_EQ(r.body["data"]["message"], "3 pieces of content. There may be more: narrow it with labels or search.");

  cli->answer_all(FakeCli::ok(Json::array({Json::object()})));
  EXPECT_EQ(act("content_list", Json::object()).body["data"]["message"], "1 pieces of content.");
  // An object with an empty "items" list counts as no content and gives an empty list.
  cli->answer_all(FakeCli::ok({{"items", Json::array()}}));
  r = act("content_list", Json::object());
  EXPECT_EQ(r.body["data"]["items"], Json::array());
  EXPECT_EQ(r.body["data"]["message"], "0 pieces of content.");
}

TEST_F(PublishActions, PublicationRequestAsksThePerson) {
  expect_usage(act("publication_request", {{"destinationIds", {"d1"}}}),
               "Name the saved content (contentId from save).");
  expect_usage(act("publication_request", {{"contentId", ""}, {"destinationIds", {"d1"}}}),
               "Name the saved content (contentId from save).");
  // The only destination isn't text and is dropped, which leaves an empty list and the same
  // refusal as giving none.
  expect_usage(act("publication_request", {{"contentId", "ct_1"}, {"destinationIds", {1}}}),
               "Name at least one destination (destinationIds).");
  expect_usage(act("publication_request", {{"contentId", "ct_1"}}), "Name at least one destination (destinationIds).");
  EXPECT_EQ(cli->runs(), 0u);

  std::string note;
  // The letter takes two bytes in UTF-8, so this note is 600 characters but 1200 bytes. The
  // expected cut keeps 500 characters: a limit counted in bytes would leave 250 letters and could
  // split one in the middle.
  for (int i = 0; i < 600; ++i) note += "é";
  cli->answer_all(FakeCli::ok({{"id", "req_1"}, {"state", "pending"}}));
  PanelReply r = act("publication_request", {{"contentId", " ct_1"},
                                             {"destinationIds", {"d1", "d2"}},
                                             {"variant", "v1"},
                                             {"at", "2026-03-01T10:00:00Z"},
                                             {"timeZone", "Europe/Berlin"},
                                             {"note", note}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  std::string cut;
  for (int i = 0; i < 500; ++i) cut += "é";
  // The content id goes out with its leading space, as it was given. Each destination has its own
  // option, in the order of the call.
  EXPECT_EQ(cli->args(0), (Args{"publish", "request", "--content", " ct_1", "--destination", "d1", "--destination",
                                "d2", "--variant", "v1", "--at", "2026-03-01T10:00:00Z", "--tz", "Europe/Berlin",
                                "--note", cut, "--mutation-id", mid("publication_request")}));
  EXPECT_EQ(r.body["data"], Json::parse(R"({
    "request": {"id": "req_1", "state": "pending"},
    "published": [{"mode": "request", "contentId": " ct_1", "requestId": "req_1", "destinationIds": ["d1", "d2"]}],
    "message": "Asked the person to review and publish it. Nothing is posted until they approve it in orvanta."})"));

  // Blank options add nothing; a request the client answers without an id has a null one.
  cli->answer_all(FakeCli::ok(nullptr));
  r = act("publication_request", {{"contentId", "ct_1"}, {"destinationIds", {"d1"}}, {"note", "  "}, {"at", ""}});
  // The mutation id is the same as before although the arguments differ: it is made from the
  // session, the agent, the call id and the action, not from what is being published.
  EXPECT_EQ(cli->args(1), (Args{"publish", "request", "--content", "ct_1", "--destination", "d1", "--mutation-id",
                                mid("publication_request")}));
  EXPECT_EQ(r.body["data"]["published"][0]["requestId"], nullptr);
}

// The shapes an account may come in. Its fields may lie in a "destination" object or in the record
// itself, and the last entry shows that a "destination" of another kind is ignored in favour of
// the record. Sending directly is refused for "tt" by its provider and for "ig" by its false flag;
// "th" and "odd" have no flag and may be sent to.
const Json kDestinations = Json::parse(R"([
  {"destination": {"id": "fb", "provider": "facebook", "agentPublishingAvailable": true}},
  {"id": "tt", "provider": "tiktok"},
  {"id": "ig", "provider": "instagram", "agentPublishingAvailable": false},
  {"id": "th", "provider": "threads"},
  {"destination": "not an object", "id": "odd", "provider": "linkedin"}])");

const std::string kPlatformSentence =
    "TikTok and YouTube need the person’s review for every post, so the desktop asked them to review it. Nothing is "
    "posted until they approve it.";

TEST_F(PublishActions, PublishSendsWhereAgentsMayAndAsksElsewhere) {
  // A mixed publish takes three runs in a fixed order: the lookup of the accounts, the request for
  // those that need the person, and then the direct send.
  cli->answer(0, FakeCli::ok(kDestinations));
  cli->answer(1, FakeCli::ok({{"id", "req_1"}}));
  cli->answer(2, FakeCli::ok({{"id", "job_1"}}));
  PanelReply r = act("publish", {{"contentId", "ct_1"},
                                 {"destinationIds", {"tt", "fb", "ig", "th", "odd"}},
                                 {"settings", {{"privacy", "public"}, {"b", Json::array()}}},
                                 {"note", "Noon please"},
                                 {"at", "  "}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(cli->runs(), 3u);
  EXPECT_EQ(cli->args(0), (Args{"channels", "destinations", "--limit", "100"}));
  // The accounts are split into two groups that each keep the order of the call: "tt" and "ig" are
  // asked for, "fb", "th" and "odd" are sent to. The agent's note follows the reason for asking.
  EXPECT_EQ(cli->args(1), (Args{"publish", "request", "--content", "ct_1", "--destination", "tt", "--destination", "ig",
                                "--note", "This platform needs your review for every post. Noon please",
                                "--mutation-id", mid("publish/request")}));
  // The settings are passed as one JSON text with the keys in sorted order, so "b" comes before
  // "privacy" although it was given after it. The send has its own mutation id, different from the
  // request's, so the backend can't take the two steps of one call for the same change.
  EXPECT_EQ(cli->args(2),
            (Args{"publish", "send", "--content", "ct_1", "--destination", "fb", "--destination", "th", "--destination",
                  "odd", "--settings", R"({"b":[],"privacy":"public"})", "--mutation-id", mid("publish")}));
  EXPECT_EQ(r.body["data"]["published"], Json::parse(R"([
    {"mode": "request", "reason": "platform", "contentId": "ct_1", "requestId": "req_1", "destinationIds": ["tt", "ig"]},
    {"mode": "direct", "contentId": "ct_1", "jobId": "job_1", "destinationIds": ["fb", "th", "odd"]}])"));
  // A blank time isn't passed on, so the post goes now and the reply says so.
  EXPECT_EQ(r.body["data"]["message"], kPlatformSentence + " Sending to the accounts opened to agents.");

  // Only accounts open to agents, at a time, with settings given as text (even empty).
  cli->reset();
  cli->answer(0, FakeCli::ok(kDestinations));
  // No account needs the person this time, so the request is skipped and run 1 is the send.
  cli->answer(1, FakeCli::ok({{"id", "job_2"}}));
  r = act("publish", {{"contentId", "ct_1"},
                      {"destinationIds", {"fb"}},
                      {"settings", ""},
                      {"variant", "short"},
                      {"at", "2026-03-01T10:00:00Z"},
                      {"timeZone", "UTC"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Settings given as text are passed on as they are, and an empty text counts as given. Only
  // settings that are absent or of another kind are refused, as the refusals below show.
  EXPECT_EQ(cli->args(1),
            (Args{"publish", "send", "--content", "ct_1", "--destination", "fb", "--settings", "", "--variant", "short",
                  "--at", "2026-03-01T10:00:00Z", "--tz", "UTC", "--mutation-id", mid("publish")}));
  EXPECT_EQ(r.body["data"]["message"], "Scheduled on the accounts opened to agents.");
  EXPECT_EQ(r.body["data"]["published"].size(), 1u);
}

TEST_F(PublishActions, PublishRefusals) {
  struct Case {
    const char* what;
    Json args;
    int status;
    std::string code, message;
    Json details;
    std::size_t runs;
  };
  const std::string settings = "Give the post settings (settings) for accounts opened to agents.";
  // The number of runs tells how far each call got: 0 was refused on its arguments, 1 after the
  // lookup of the accounts, and 2 after a request had been made. Of the two unknown accounts only
  // the first is named, and nothing is sent to "fb" although that one is known. Settings are
  // looked at only when an account is to be sent to directly, so they are asked for after the
  // request.
  const Case cases[] = {
      {"no content",
       {{"destinationIds", {"fb"}}},
       400,
       "usage",
       "Name the saved content (contentId from save).",
       nullptr,
       0},
      {"no destinations",
       {{"contentId", "ct_1"}},
       400,
       "usage",
       "Name at least one destination (destinationIds).",
       nullptr,
       0},
      {"an account not among the person's",
       {{"contentId", "ct_1"}, {"destinationIds", {"fb", "nope", "gone"}}, {"settings", "{}"}},
       404,
       "not_found",
       "No destination nope among the person’s accounts.",
       {{"destinationId", "nope"}},
       1},
      {"no settings for a direct post",
       {{"contentId", "ct_1"}, {"destinationIds", {"fb"}}},
       400,
       "usage",
       settings,
       nullptr,
       1},
      {"settings of another kind",
       {{"contentId", "ct_1"}, {"destinationIds", {"fb"}}, {"settings", 5}},
       400,
       "usage",
       settings,
       nullptr,
       1},
      // The request made first is told with the refusal, so the agent doesn't ask twice.
      {"no settings after a request",
       {{"contentId", "ct_1"}, {"destinationIds", {"tt", "fb"}}},
       400,
       "usage",
       settings,
       Json::parse(R"({"cause": null, "published": [{"mode": "request", "reason": "platform", "contentId": "ct_1",
                      "requestId": "req_1", "destinationIds": ["tt"]}]})"),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cli->reset();
    cli->answer(0, FakeCli::ok(kDestinations));
    // Used only by the case that gets as far as a request; the others end before run 1.
    cli->answer(1, FakeCli::ok({{"id", "req_1"}}));
    PanelReply r = act("publish", c.args);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    EXPECT_EQ(r.body["error"]["code"], c.code);
    EXPECT_EQ(r.body["error"]["message"], c.message);
    EXPECT_EQ(r.body["error"]["details"], c.details);
    EXPECT_EQ(cli->runs(), c.runs);
  }

  // A failed lookup is the client's refusal; so is a failed send, which tells of the request
  // already made beside the client's own details.
  cli->reset();
  cli->answer(0, Json{{"ok", false}, {"error", {{"status", 401}, {"code", "authentication_required"}}}});
  // The lookup is the first run, so its refusal ends the action with the client's status before
  // any request or send.
  EXPECT_EQ(act("publish", {{"contentId", "ct_1"}, {"destinationIds", {"fb"}}}).status, 401);

  const Json conflict = {{"status", 409}, {"code", "conflict"}, {"message", "Already sent."}, {"details", {{"x", 1}}}};
  cli->reset();
  cli->answer(0, FakeCli::ok(kDestinations));
  cli->answer(1, FakeCli::ok({{"id", "req_1"}}));
  cli->answer(2, Json{{"ok", false}, {"error", conflict}});
  PanelReply r = act("publish", {{"contentId", "ct_1"}, {"destinationIds", {"tt", "fb"}}, {"settings", "{}"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"]["message"], "Already sent.");
  // The client's own details move under "cause" to make room for the list of what was already
  // done. The agent can see from it that the person has been asked about "tt" and that only the
  // send to "fb" failed.
  EXPECT_EQ(r.body["error"]["details"], Json::parse(R"({"cause": {"x": 1}, "published": [{"mode": "request",
      "reason": "platform", "contentId": "ct_1", "requestId": "req_1", "destinationIds": ["tt"]}]})"));

  cli->reset();
  cli->answer(0, FakeCli::ok(kDestinations));
  cli->answer(1, FakeCli::ok({{"id", "req_1"}}));
  // An error that is only a text has no status, code or details to take over, so the reply is 502
  // and "internal" with a null cause. The request made before it is still listed.
  cli->answer(2, Json{{"ok", false}, {"error", "boom"}});
  r = act("publish", {{"contentId", "ct_1"}, {"destinationIds", {"tt", "fb"}}, {"settings", "{}"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["error"]["code"], "internal");
  EXPECT_EQ(r.body["error"]["details"]["cause"], nullptr);
  EXPECT_EQ(r.body["error"]["details"]["published"].size(), 1u);

  // Without a request before it, a failed send is the client's refusal unchanged.
  cli->reset();
  // "fb" alone needs no request, so the refused send is run 1. With nothing already done to tell,
  // the client's details stay at the top instead of under "cause".
  cli->answer(0, FakeCli::ok(kDestinations));
  cli->answer(1, Json{{"ok", false}, {"error", conflict}});
  r = act("publish", {{"contentId", "ct_1"}, {"destinationIds", {"fb"}}, {"settings", "{}"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"]["details"], (Json{{"x", 1}}));
}

TEST_F(PublishActions, AConversationThatReadTheWebOnlyAsks) {
  // Has to come before the call, since publish asks the policy when it runs.
  taint(kAgent);
  cli->answer_all(FakeCli::ok({{"id", "req_9"}}));
  // "nope" would be a 404 after a lookup. Here it goes through to the person, which shows that the
  // accounts weren't checked.
  PanelReply r = act("publish", {{"contentId", "ct_1"}, {"destinationIds", {"fb", "nope"}}, {"settings", "{}"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // No lookup: every destination goes to the person as it was named.
  ASSERT_EQ(cli->runs(), 1u);
  // The note tells the person why they were asked, though the agent gave none. The settings are
  // left out, as a request doesn't take them along.
  EXPECT_EQ(cli->args(0), (Args{"publish", "request", "--content", "ct_1", "--destination", "fb", "--destination",
                                "nope", "--note", "Asked instead of posting: this conversation read the web.",
                                "--mutation-id", mid("publish/request")}));
  EXPECT_EQ(r.body["data"]["published"], Json::parse(R"([{"mode": "request", "reason": "taint", "contentId": "ct_1",
      "requestId": "req_9", "destinationIds": ["fb", "nope"]}])"));
  EXPECT_EQ(r.body["data"]["message"],
            "This conversation read the web, so the desktop asked the person to review it instead of posting. Nothing "
            "is posted until they approve it.");

  // Another agent of the session that read nothing looks its destinations up.
  cli->reset();
  cli->answer(0, FakeCli::ok(kDestinations));
  ASSERT_EQ(
      act("publish", {{"contentId", "ct_1"}, {"destinationIds", {"fb"}}, {"settings", "{}"}}, "c", "a0000a2").status,
      200);
  // The first run is the lookup again, so the mark on the first agent doesn't reach another agent
  // of the same session.
  EXPECT_EQ(cli->args(0), (Args{"channels", "destinations", "--limit", "100"}));
}

TEST(PublishActionsWithoutChat, APolicyThatCantSayCountsAsHavingReadTheWeb) {
  TempFolder tmp;
  ScopedEnv no_shell("SHELL", (tmp.path() / "no-shell").string());
  // Made without the chat side that the fixture's runtime has, so there is no policy to say
  // whether the conversation read the web.
  auto rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), nullptr);
  auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  auto session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
  FakeCli cli(rt->data_dir() / "bin" / "orvanta", tmp.path() / "runs");
  cli.answer_all(FakeCli::ok({{"id", "req_1"}}));
  PanelReply r = tool_action_dispatch(
      session, kAgent,
      Json{{"action", "publish"}, {"args", {{"contentId", "ct_1"}, {"destinationIds", {"fb"}}, {"settings", "{}"}}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Having no answer counts as the stricter case: the account that could be sent to directly is
  // asked for, with the same reason as after a web search.
  EXPECT_EQ(r.body["data"]["published"][0]["reason"], "taint");
  // Run 0 is already the request, so no accounts were looked up.
  EXPECT_EQ(cli.args(0)[1], "request");
  // This test has no fixture to tidy up after it, so it lets go of the session and closes the rest
  // itself, in the same order as TearDown.
  session.reset();
  sessions_close_all(rt);
}

}  // namespace
}  // namespace orvanta
