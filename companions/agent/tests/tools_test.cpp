/*
 * Runs the agent's tools through tool_run against a real temporary folder, a real shell and
 * loopback servers, and checks the text, images, details and error flag that come back. The
 * fixture gives a test its own folder and a ToolContext; Desk plays the desktop at the far end of
 * a line channel, and Web serves pages. A call that waits for the desktop runs through std::async
 * while the test thread reads the request and answers it, so the answer must come before get(). An
 * abort is the shared cancel flag, set while a call is running.
 */
#include "tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "net/http_server.h"
#include "platform/child.h"
#include "support/eventually.h"

namespace orvanta::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::testing::eventually;

// The length is given because the bytes contain NULs; without it the string would end at the first
// one.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

// The desktop's end of a line channel: it reads the agent's requests and answers them.
struct Desk {
  // In both pipes index 0 is the read end and index 1 the write end. The channel gets to_agent[0]
  // and from_agent[1], and Desk keeps the other two for itself.
  int to_agent[2];
  int from_agent[2];
  std::unique_ptr<LineChannel> ch;
  std::unique_ptr<platform::LineReader> out;
  Desk() {
    // O_CLOEXEC keeps the pipe ends out of the programs that the tests start. A command that
    // inherited a write end would hold the pipe open after Desk had closed its own.
    EXPECT_EQ(::pipe2(to_agent, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_agent, O_CLOEXEC), 0);
    ch = std::make_unique<LineChannel>(to_agent[0], from_agent[1]);
    out = std::make_unique<platform::LineReader>(from_agent[0], 4096);
    // Both callbacks do nothing: these tests only care about answers to requests the agent has
    // sent.
    ch->start([](Json) {}, [] {});
  }
  ~Desk() {
    ::close(to_agent[1]);
    // The write end is closed by now, so the channel's reader sees the end of its input. The other
    // descriptors are closed only once the channel, which uses two of them, is gone.
    ch.reset();
    for (int fd : {to_agent[0], from_agent[0], from_agent[1]}) ::close(fd);
  }
  // Blocks until the agent writes a line, so a test should call it only when a request is due. At
  // the end of the stream it records a failure and gives a null value.
  Json read() {
    auto line = out->next();
    EXPECT_TRUE(line);
    return line ? Json::parse(*line) : Json();
  }
  void answer(const Json& req, Json result) {
    // The answer repeats the request's id, which is what ties it to the waiting call.
    write(Json{{"t", "res"}, {"id", req["id"]}, {"ok", true}, {"result", std::move(result)}});
  }
  void refuse(const Json& req, const std::string& code, const std::string& message) {
    // A refusal has ok set to false and an error in place of a result. This is a failure of the
    // channel request itself, unlike an answer whose body reports an error.
    write(Json{{"t", "res"}, {"id", req["id"]}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}});
  }
  void write(const Json& line) { ASSERT_TRUE(platform::write_all_fd(to_agent[1], line.dump() + "\n")); }
};

// A loopback web server whose answers the test sets by path.
struct Web {
  std::unique_ptr<net::HttpServer> server;
  // Guards pages and released, since the handler passed to serve() reads them while the test
  // thread changes them.
  std::mutex mu;
  std::map<std::string, net::Response> pages;
  std::string base;
  Web() {
    auto s = net::loopback_bind();
    EXPECT_TRUE(s);
    server = std::move(*s);
    server->serve([this](const net::Request& r) {
      if (r.target.starts_with("/slow")) {
        // Answers only once the test lets it go (or after a while).
        std::unique_lock lock(mu);
        // wait_for gives up the mutex while it waits, so other requests and page() can go on. The
        // predicate keeps a stray wake-up from letting the answer out early.
        release.wait_for(lock, 10s, [&] { return released; });
        return net::Response{200, {{"Content-Type", "text/plain"}}, "late", {}, false};
      }
      std::lock_guard lock(mu);
      auto it = pages.find(r.target);
      // A path that no test has set answers 404 with this text, which the /gone case in the bounds
      // test relies on.
      return it == pages.end() ? net::Response{404, {{"Content-Type", "text/plain"}}, "no such page", {}, false}
                               : it->second;
    });
    base = "http://127.0.0.1:" + std::to_string(server->port());
  }
  ~Web() {
    {
      // Frees a held /slow handler before the server is stopped, instead of leaving it to its 10 s
      // limit. As the flag is set under the mutex, a handler can't find it false and then miss the
      // notification.
      std::lock_guard lock(mu);
      released = true;
    }
    release.notify_all();
    server->stop();
  }
  std::condition_variable release;
  bool released = false;
  void page(const std::string& path, const std::string& type, std::string body, unsigned status = 200) {
    std::lock_guard lock(mu);
    // Setting a path again replaces its page.
    pages[path] = net::Response{status, {{"Content-Type", type}}, std::move(body), {}, false};
  }
};

class Tools : public ::testing::Test {
 protected:
  fs::path dir;
  ToolContext ctx;
  // ctx.cancel points at this flag for the whole test. It is atomic because tests set it while a
  // tool runs on another thread.
  std::atomic<bool> cancel{false};

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvanta-tools-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in place, so it needs the string's
    // own writable buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Resolves links in the path of the temporary folder, so that dir equals what pwd prints in
    // the shell test.
    dir = fs::canonical(tmpl);
    ctx.session_dir = dir;
    ctx.shell_path = "/bin/bash";
    // This is the whole environment a command should see. ORVANTA_TOOLS_MARK exists only here, so
    // that a test can recognise it.
    ctx.shell_env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "ORVANTA_TOOLS_MARK=given"};
    ctx.cancel = &cancel;
  }
  void TearDown() override {
    // With an error code, remove_all reports a folder it can't delete instead of throwing out of
    // the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void put(const fs::path& rel, const std::string& bytes) {
    fs::create_directories((dir / rel).parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before a
    // tool opens it.
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  }
  std::string get(const fs::path& rel) {
    std::ifstream in(dir / rel, std::ios::binary);
    // A file that is missing reads as an empty string, so a test that must tell the two apart has
    // to check that the file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ToolOutcome run(const std::string& tool, const Json& args) { return tool_run(tool, args, ctx); }
};

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled, so a failure is
  // taken to mean that it has gone.
  if (::kill(pid, 0) != 0) return true;
  // Reparented and not yet reaped by whoever adopted it: it ended all the same.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  // The command name stands in parentheses and may itself hold a parenthesis, so the last one is
  // sought. The state letter comes two places later: in "123 (sleep) Z 1" the parenthesis is at 10
  // and the Z at 12. No parenthesis means the entry vanished after the check above.
  auto close = s.rfind(')');
  return close == std::string::npos || (close + 2 < s.size() && s[close + 2] == 'Z');
}

TEST(ToolSpecs, TenToolsWithTheArgumentsThePolicyReads) {
  const auto& specs = tool_specs();
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.name);
  // The order counts as well: specs.back() further down takes the orvanta tool to be the last one.
  EXPECT_EQ(names, (std::vector<std::string>{"read", "ls", "grep", "find", "write", "edit", "bash", "look", "web_fetch",
                                             "orvanta"}));
  // The desktop's policy classifies calls by these arguments: their names must be exactly these.
  const std::map<std::string, std::string> required = {{"read", "path"},      {"write", "path"},   {"edit", "path"},
                                                       {"look", "path"},      {"bash", "command"}, {"web_fetch", "url"},
                                                       {"orvanta", "action"}, {"grep", "pattern"}, {"find", "pattern"}};
  for (const auto& s : specs) {
    EXPECT_FALSE(s.description.empty()) << s.name;
    EXPECT_EQ(s.parameters["type"], "object") << s.name;
    ASSERT_TRUE(s.parameters["properties"].is_object()) << s.name;
    // ls has no entry in the map, since it can run without arguments and then lists the session
    // folder.
    if (auto it = required.find(s.name); it != required.end()) {
      EXPECT_TRUE(s.parameters["properties"].contains(it->second)) << s.name;
      // Being listed under properties isn't enough: the argument must also be required, or a model
      // could leave out the very value the policy judges.
      auto req = s.parameters["required"].get<std::vector<std::string>>();
      EXPECT_NE(std::find(req.begin(), req.end(), it->second), req.end()) << s.name;
    }
  }
  // The orvanta tool's own fields lie beside action, where the policy reads count and prompt.
  const auto& orv = specs.back().parameters;
  for (const char* key : {"count", "shape", "prompt", "contentId"}) EXPECT_TRUE(orv["properties"].contains(key)) << key;
}

TEST_F(Tools, BadCallsAreErrorsWithASentence) {
  // says is a piece of the expected sentence, which is searched for and not compared whole. The
  // cases cover an unknown tool, arguments that aren't an object, and values that are missing, of
  // the wrong type or blank.
  struct Case {
    std::string tool;
    Json args;
    std::string says;
  } cases[] = {
      {"browser", Json::object(), "no tool named “browser”"},
      {"read", Json{{"_raw", "{path:"}}, "weren’t JSON"},
      {"read", Json::array({1}), "one JSON object"},
      {"read", Json{{"path", 5}}, "Name the file"},
      {"read", Json{{"path", "  "}}, "Name the file"},
      {"write", Json{{"path", "a.txt"}}, "content"},
      {"edit", Json{{"path", "a.txt"}, {"newText", "x"}}, "oldText"},
      {"bash", Json{{"command", " \n"}}, "Give a command to run."},
      {"grep", Json::object(), "pattern"},
      {"find", Json{{"pattern", ""}}, "glob"},
      {"look", Json::object(), "Name the image"},
      {"web_fetch", Json::object(), "url"},
      {"orvanta", Json{{"title", "x"}}, "Name the orvanta action"},
  };
  for (const auto& c : cases) {
    // The "_raw" case is the shape model_call gives to arguments it couldn't parse, so the two
    // sides have to agree on that key.
    auto out = run(c.tool, c.args);
    EXPECT_TRUE(out.is_error) << c.tool;
    EXPECT_NE(out.text.find(c.says), std::string::npos) << c.tool << ": " << out.text;
  }
}

// The system ends a name at a NUL: "evil/config\0" would be written as "evil/config", which the
// desktop never judged. Every path, pattern and glob with a control character is refused, and
// nothing is touched.
TEST_F(Tools, ControlCharactersInPathsAndPatternsAreRefused) {
  using namespace std::string_literals;
  // These two files are compared again at the end, to show that the refused calls left them as
  // they were.
  put("evil/HEAD", "ref: refs/heads/main\n");
  put("notes.md", "a note\n");
  const std::string kPath = "The path holds a control character; name a file without control characters.";
  // The s suffix on a literal keeps the characters from an inner NUL onwards; a plain literal
  // would end there and the case would check an ordinary name. Besides NUL the cases use a
  // newline, a tab, an escape, 0x7f and U+0085, which takes two bytes in UTF-8, so a test for
  // bytes below 32 alone wouldn't do.
  struct Case {
    std::string tool;
    Json args;
    std::string says;
  } cases[] = {
      {"write", Json{{"path", "evil/config\0"s}, {"content", "[core]\n\tfsmonitor = touch ran\n"}}, kPath},
      {"write", Json{{"path", "proj/.git\0"s}, {"content", "gitdir: ../evil\n"}}, kPath},
      {"write", Json{{"path", "new\nline.md"}, {"content", "x"}}, kPath},
      {"edit", Json{{"path", "notes.md\0"s}, {"oldText", "a"}, {"newText", "b"}}, kPath},
      {"read", Json{{"path", "notes.md\0"s}}, kPath},
      {"read", Json{{"path", "notes\x7f.md"}}, kPath},
      {"look", Json{{"path", "notes.md\0"s}}, kPath},
      {"ls", Json{{"path", "evil\0"s}}, kPath},
      {"ls", Json{{"path", "evil\xc2\x85"}}, kPath},
      {"grep", Json{{"pattern", "note"}, {"path", ".\0"s}}, kPath},
      {"grep", Json{{"pattern", "no\0te"s}},
       "The pattern holds a control character; give it without control characters."},
      {"grep", Json{{"pattern", "note"}, {"glob", "*.md\x1b"}},
       "The glob holds a control character; give it without control characters."},
      {"find", Json{{"pattern", "HEAD\0"s}},
       "The pattern holds a control character; give it without control characters."},
      {"find", Json{{"pattern", "*"}, {"path", "evil\t"}}, kPath},
      {"bash", Json{{"command", "find . -delete\0x"s}},
       "The command holds a NUL character; give it without one, or the shell would run only what comes before it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    const auto out = run(c.tool, c.args);
    EXPECT_TRUE(out.is_error);
    // The sentence is compared whole, so it can't repeat the refused name. For bash only a NUL is
    // refused, because newlines and tabs are ordinary in a command.
    EXPECT_EQ(out.text, c.says);
  }
  EXPECT_FALSE(fs::exists(dir / "evil" / "config"));
  // The folder itself must be missing too: the refusal has to come before write creates the parent
  // folders of its path.
  EXPECT_FALSE(fs::exists(dir / "proj"));
  EXPECT_EQ(get("notes.md"), "a note\n");
  EXPECT_EQ(get("evil/HEAD"), "ref: refs/heads/main\n");
}

TEST_F(Tools, ReadNumbersLinesAndReadsOnInPieces) {
  std::string text;
  // The lines end in CRLF, so the check for a carriage return below shows that read takes it off.
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  put("notes/a.txt", text);
  auto all = run("read", {{"path", "notes/a.txt"}});
  ASSERT_FALSE(all.is_error) << all.text;
  // Line numbers start at 1 and are set right in six columns, followed by a tab.
  EXPECT_NE(all.text.find("     1\tline 1\n"), std::string::npos);
  EXPECT_NE(all.text.find("    30\tline 30\n"), std::string::npos);
  EXPECT_EQ(all.text.find('\r'), std::string::npos);
  EXPECT_EQ(all.text.find("Read on"), std::string::npos);

  // Also shows that an absolute path works and that a limit given as the text "5" is taken as a
  // number. Starting at 10, five lines end at 14, and the note names 15 as the next offset.
  auto piece = run("read", {{"path", (dir / "notes/a.txt").string()}, {"offset", 10}, {"limit", "5"}});
  ASSERT_FALSE(piece.is_error);
  EXPECT_EQ(piece.text.find("line 9\n"), std::string::npos);
  EXPECT_NE(piece.text.find("    10\tline 10\n"), std::string::npos);
  EXPECT_NE(piece.text.find("    14\tline 14\n"), std::string::npos);
  EXPECT_EQ(piece.text.find("line 15\n"), std::string::npos);
  EXPECT_NE(piece.text.find("(Lines 10–14 of 30. Read on with offset 15.)"), std::string::npos);

  // A limit past the signed range reads as large, not as a wrapped negative one.
  auto huge = run("read", {{"path", "notes/a.txt"}, {"offset", 29}, {"limit", std::uint64_t(18446744073709551615ull)}});
  ASSERT_FALSE(huge.is_error) << huge.text;
  EXPECT_NE(huge.text.find("    30\tline 30\n"), std::string::npos) << huge.text;

  // 31 is the first offset past the end. It is an error that names the length, so the model can
  // correct itself.
  auto past = run("read", {{"path", "notes/a.txt"}, {"offset", 31}});
  EXPECT_TRUE(past.is_error);
  EXPECT_NE(past.text.find("has 30 lines"), std::string::npos);
}

TEST_F(Tools, ReadIsBoundedByLineLengthAndTotalSize) {
  put("long.txt", std::string(100000, 'x') + "\nshort\n");
  auto one = run("read", {{"path", "long.txt"}});
  ASSERT_FALSE(one.is_error);
  EXPECT_NE(one.text.find("… (line cut)"), std::string::npos);
  EXPECT_NE(one.text.find("     2\tshort"), std::string::npos);
  // Far below the 100,000 characters of the first line, yet the second line still appears: a long
  // line is cut by itself and doesn't use up the room of the rest.
  EXPECT_LT(one.text.size(), 3000u);

  std::string big;
  // 1500 lines of 100 bytes make 150,000 bytes. The lines are short, so here the cap on the whole
  // text is what ends the output.
  for (int i = 0; i < 1500; ++i) big += std::string(99, 'a' + i % 26) + "\n";
  put("big.txt", big);
  auto many = run("read", {{"path", "big.txt"}});
  ASSERT_FALSE(many.is_error);
  // The cap includes the closing note with the next offset, so the note has to be counted when
  // lines are added.
  EXPECT_LE(many.text.size(), tools::kTextCap);
  EXPECT_NE(many.text.find("of 1500. Read on with offset"), std::string::npos);
}

TEST_F(Tools, ReadTellsFoldersBinariesAndMissingFilesAndShowsImages) {
  fs::create_directories(dir / "sub");
  // The length keeps the NUL in the middle, which is the one thing that sets this file apart from
  // text.
  put("blob.bin", std::string("ab\0cd", 5));
  put("empty.txt", "");
  put("pic.png", kPng);
  EXPECT_NE(run("read", {{"path", "sub"}}).text.find("is a folder"), std::string::npos);
  EXPECT_NE(run("read", {{"path", "blob.bin"}}).text.find("binary file"), std::string::npos);
  EXPECT_NE(run("read", {{"path", "nope.txt"}}).text.find("There is no file nope.txt"), std::string::npos);
  auto empty = run("read", {{"path", "empty.txt"}});
  EXPECT_FALSE(empty.is_error);
  EXPECT_NE(empty.text.find("empty"), std::string::npos);

  auto pic = run("read", {{"path", "pic.png"}});
  ASSERT_FALSE(pic.is_error) << pic.text;
  ASSERT_EQ(pic.images.size(), 1u);
  EXPECT_EQ(pic.images[0].mime, "image/png");
  // Decoding must give the file's exact bytes: the picture is passed on as it is, not converted.
  EXPECT_EQ(base64_decode(pic.images[0].base64), kPng);
  auto seen = run("look", {{"path", "pic.png"}});
  ASSERT_EQ(seen.images.size(), 1u);
  put("a.txt", "text");
  // look takes images only, while read accepts both. The same file would be fine for read.
  EXPECT_TRUE(run("look", {{"path", "a.txt"}}).is_error);
}

TEST_F(Tools, TextThatIsNotUtf8ComesBackRepaired) {
  // The byte 0xE9 is é in Latin-1 but begins a longer sequence in UTF-8, which the newline breaks
  // off.
  put("latin.txt", "caf\xe9\n");
  auto out = run("read", {{"path", "latin.txt"}});
  ASSERT_FALSE(out.is_error);
  EXPECT_NE(out.text.find("caf\xEF\xBF\xBD"), std::string::npos);
  // dump() throws on text that isn't valid UTF-8, so a tool result left unrepaired couldn't be put
  // into a JSON request at all.
  EXPECT_NO_THROW((void)Json(out.text).dump());
}

TEST_F(Tools, LsListsSortedWithFoldersMarked) {
  put("b.txt", "");
  put(".hidden", "");
  fs::create_directories(dir / "a-folder");
  auto out = run("ls", Json::object());
  ASSERT_FALSE(out.is_error);
  // Hidden files are listed too. The dot sorts before the letters, and folders are mixed in by
  // name rather than put first.
  EXPECT_EQ(out.text, ".hidden\na-folder/\nb.txt\n");
  EXPECT_TRUE(run("ls", {{"path", "b.txt"}}).is_error);
  EXPECT_TRUE(run("ls", {{"path", "nowhere"}}).is_error);
  // An empty folder gets a sentence saying so, as an empty result would tell the model nothing.
  EXPECT_NE(run("ls", {{"path", "a-folder"}}).text.find("empty"), std::string::npos);
}

TEST_F(Tools, GrepFindsLinesUnderAFolder) {
  // "Total" has a capital here, so this file must be missing from the first search and present in
  // the one that ignores case.
  put("src/a.ts", "let x = 1;\nconst Total = 42;\n");
  put("src/deep/b.ts", "total = 7\n");
  put("src/c.md", "total in prose\n");
  put(".git/config", "total\n");
  put("node_modules/m/index.js", "total\n");
  // The length of 6 keeps the NUL after the word. The file holds the text that is searched for and
  // is still skipped as binary.
  put("src/bin.dat", std::string("total\0", 6));

  auto plain = run("grep", {{"pattern", "total"}});
  ASSERT_FALSE(plain.is_error) << plain.text;
  EXPECT_NE(plain.text.find("src/deep/b.ts:1: total = 7"), std::string::npos);
  EXPECT_NE(plain.text.find("src/c.md:1: total in prose"), std::string::npos);
  EXPECT_EQ(plain.text.find("a.ts"), std::string::npos);  // case matters by default
  EXPECT_EQ(plain.text.find(".git"), std::string::npos);
  EXPECT_EQ(plain.text.find("node_modules"), std::string::npos);
  EXPECT_EQ(plain.text.find("bin.dat"), std::string::npos);

  // The pattern is a regular expression: \d+ matches 42 in a.ts and 7 in b.ts, which gives the two
  // matches in two files. The glob has no slash and so applies to names at any depth.
  auto folded = run("grep", {{"pattern", "total = \\d+"}, {"ignoreCase", true}, {"glob", "*.ts"}});
  ASSERT_FALSE(folded.is_error) << folded.text;
  EXPECT_NE(folded.text.find("src/a.ts:2: const Total = 42;"), std::string::npos);
  EXPECT_NE(folded.text.find("src/deep/b.ts:1:"), std::string::npos);
  EXPECT_EQ(folded.text.find("c.md"), std::string::npos);
  EXPECT_NE(folded.text.find("2 matches in 2 files"), std::string::npos);

  // The path may be a single file. The result is still labelled from the session folder, and ^
  // matches at the start of a line.
  auto one_file = run("grep", {{"pattern", "^let"}, {"path", "src/a.ts"}});
  EXPECT_NE(one_file.text.find("src/a.ts:1: let x = 1;"), std::string::npos);
  EXPECT_EQ(run("grep", {{"pattern", "zebra"}}).text, "No matches.");
  // A pattern that doesn't compile must come back as an error the model can read, not as an
  // exception out of the tool.
  auto bad = run("grep", {{"pattern", "(unclosed"}});
  EXPECT_TRUE(bad.is_error);
  EXPECT_NE(bad.text.find("regular expression"), std::string::npos);
}

// The desktop judges a search by its folder; a link met on the way may lead out of it, so it isn't
// read through. A link named as the path itself was judged where it leads.
TEST_F(Tools, GrepDoesNotReadThroughLinksItMeets) {
  // Lies beside the session folder and not in it. Its name is built from the unique name of that
  // folder, so runs don't share it.
  const fs::path away = dir.parent_path() / (dir.filename().string() + "-away");
  fs::create_directories(away);
  // TearDown removes only the session folder. This destructor removes the outer one even when a
  // failed ASSERT leaves the test early.
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } gone{away};
  std::ofstream(away / "secret.txt") << "token=outside\n";
  put("docs/a.md", "token=inside\n");
  // One link to a file and one to a folder, since a walk over the tree meets the two in different
  // ways.
  fs::create_symlink(away / "secret.txt", dir / "docs" / "linked.txt");
  fs::create_directory_symlink(away, dir / "outlnk");

  auto found = run("grep", {{"pattern", "token"}});
  ASSERT_FALSE(found.is_error) << found.text;
  EXPECT_NE(found.text.find("docs/a.md:1: token=inside"), std::string::npos) << found.text;
  EXPECT_EQ(found.text.find("outside"), std::string::npos) << found.text;
  // The count is checked as well, so a match behind a link can't be counted while its text is left
  // out.
  EXPECT_NE(found.text.find("1 match in 1 file"), std::string::npos) << found.text;

  auto named = run("grep", {{"pattern", "token"}, {"path", "docs/linked.txt"}});
  EXPECT_NE(named.text.find("token=outside"), std::string::npos) << named.text;
}

TEST_F(Tools, GrepStopsAtItsLimit) {
  std::string many;
  for (int i = 0; i < 500; ++i) many += "hit " + std::to_string(i) + "\n";
  put("many.txt", many);
  auto out = run("grep", {{"pattern", "hit"}, {"limit", 10}});
  EXPECT_NE(out.text.find("many.txt:10: hit 9\n"), std::string::npos);
  EXPECT_EQ(out.text.find("hit 10\n"), std::string::npos);
  EXPECT_NE(out.text.find("limit of 10"), std::string::npos);
  // With a limit above the 500 matches the search runs to its end and gives the full count.
  auto all = run("grep", {{"pattern", "hit"}, {"limit", 1000}});
  EXPECT_NE(all.text.find("500 matches"), std::string::npos);
}

TEST_F(Tools, FindMatchesNamesAtAnyDepthOrWholePaths) {
  put("README.md", "");
  put("docs/guide.md", "");
  put("docs/x/y/deep.md", "");
  put("docs/x/code.ts", "");
  put(".git/HEAD.md", "");
  struct Case {
    Json args;
    std::string expect;
  } cases[] = {
      {{{"pattern", "*.md"}}, "README.md\ndocs/guide.md\ndocs/x/y/deep.md\n"},
      {{{"pattern", "docs/**/*.md"}}, "docs/guide.md\ndocs/x/y/deep.md\n"},
      {{{"pattern", "docs/*.md"}}, "docs/guide.md\n"},
      {{{"pattern", "x"}, {"path", "docs"}}, "docs/x/\n"},
      {{{"pattern", "?ode.ts"}}, "docs/x/code.ts\n"},
      {{{"pattern", "*.rs"}}, "Nothing matches."},
  };
  for (const auto& c : cases) {
    auto out = run("find", c.args);
    // Finding nothing is an ordinary answer and not an error.
    EXPECT_FALSE(out.is_error) << c.args.dump();
    EXPECT_EQ(out.text, c.expect) << c.args.dump();
  }
  // Three files match, so a limit of 1 leaves some out and the answer has to say so.
  auto limited = run("find", {{"pattern", "*.md"}, {"limit", 1}});
  EXPECT_NE(limited.text.find("limit of 1"), std::string::npos);
}

TEST_F(Tools, WriteMakesFoldersKeepsModesAndWritesThroughLinks) {
  auto made = run("write", {{"path", "new/deep/file.txt"}, {"content", "hello"}});
  ASSERT_FALSE(made.is_error) << made.text;
  EXPECT_EQ(get("new/deep/file.txt"), "hello");

  put("run.sh", "old");
  ::chmod((dir / "run.sh").c_str(), 0755);
  // The file already exists with mode 0755. A write that made a new file in its place without
  // copying the mode would lose the execute bits.
  ASSERT_FALSE(run("write", {{"path", "run.sh"}, {"content", "#!/bin/sh\n"}}).is_error);
  EXPECT_EQ(get("run.sh"), "#!/bin/sh\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "run.sh").c_str(), &st), 0);
  // The mask drops the bits for the file type and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  put("real.txt", "a");
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  ASSERT_FALSE(run("write", {{"path", "link.txt"}, {"content", "b"}}).is_error);
  // The link must survive and its target take the new text. Moving a new file over the path would
  // turn the link into a plain file.
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(get("real.txt"), "b");

  fs::create_directories(dir / "afolder");
  EXPECT_TRUE(run("write", {{"path", "afolder"}, {"content", "x"}}).is_error);
}

TEST_F(Tools, EditReplacesExactlyOneMatch) {
  put("f.txt", "alpha\nbeta\ngamma\nbeta\n");
  auto twice = run("edit", {{"path", "f.txt"}, {"oldText", "beta"}, {"newText", "B"}});
  EXPECT_TRUE(twice.is_error);
  EXPECT_NE(twice.text.find("occurs 2 times"), std::string::npos);
  auto none = run("edit", {{"path", "f.txt"}, {"oldText", "delta"}, {"newText", "D"}});
  EXPECT_TRUE(none.is_error);
  EXPECT_NE(none.text.find("wasn’t found"), std::string::npos);
  // Neither refused edit may change the file: with two matches the tool doesn't choose one, and
  // with none it has nothing to replace.
  EXPECT_EQ(get("f.txt"), "alpha\nbeta\ngamma\nbeta\n");

  auto once = run("edit", {{"path", "f.txt"}, {"oldText", "gamma\nbeta"}, {"newText", "G"}});
  ASSERT_FALSE(once.is_error) << once.text;
  EXPECT_NE(once.text.find("line 3"), std::string::npos);
  EXPECT_EQ(get("f.txt"), "alpha\nbeta\nG\n");

  put("win.txt", "one\r\ntwo\r\nthree\r\n");
  // The model sends plain newlines, though the file has CRLF. The match must hold all the same,
  // and the replacement takes on the file's own line ends instead of mixing the two.
  ASSERT_FALSE(run("edit", {{"path", "win.txt"}, {"oldText", "one\ntwo"}, {"newText", "1\n2"}}).is_error);
  EXPECT_EQ(get("win.txt"), "1\r\n2\r\nthree\r\n");
  EXPECT_TRUE(run("edit", {{"path", "missing.txt"}, {"oldText", "a"}, {"newText", "b"}}).is_error);
}

TEST_F(Tools, BashRunsInTheSessionFolderWithExactlyTheGivenEnvironment) {
  ::setenv("ORVANTA_TOOLS_LEAK", "from-the-agent", 1);
  // The variable set just above is in the agent's own environment. It must print as empty, because
  // a command gets only what ctx.shell_env lists.
  auto out =
      run("bash", {{"command", "pwd; echo \"mark=$ORVANTA_TOOLS_MARK leak=$ORVANTA_TOOLS_LEAK\"; echo oops >&2"}});
  ::unsetenv("ORVANTA_TOOLS_LEAK");
  ASSERT_FALSE(out.is_error) << out.text;
  EXPECT_NE(out.text.find(dir.string() + "\n"), std::string::npos);
  EXPECT_NE(out.text.find("mark=given leak=\n"), std::string::npos);
  // The command wrote this to standard error, which is part of the same output.
  EXPECT_NE(out.text.find("oops"), std::string::npos);
  EXPECT_NE(out.text.find("Exit code 0."), std::string::npos);
  EXPECT_EQ(out.details["exitCode"], 0);

  // An exit code other than 0 marks the result as an error, and the code is given so the model can
  // tell why.
  auto failed = run("bash", {{"command", "exit 3"}});
  EXPECT_TRUE(failed.is_error);
  EXPECT_NE(failed.text.find("(no output)"), std::string::npos);
  EXPECT_NE(failed.text.find("Exit code 3."), std::string::npos);

  // A shell that can't be started must come back as an error result, not as an exception.
  ctx.shell_path = (dir / "no-such-shell").string();
  EXPECT_TRUE(run("bash", {{"command", "true"}}).is_error);
}

TEST_F(Tools, BashNeverReadsTheAgentsOwnInput) {
  // The agent's standard input carries the desktop's lines: a command must not take them.
  int lines[2];
  ASSERT_EQ(::pipe2(lines, O_CLOEXEC), 0);
  // Keeps the test's real standard input, so it can be put back before the checks that follow the
  // command.
  int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(lines[0], 0), 0);
  // The line is 12 bytes long with its newline. It stands for a message from the desktop waiting
  // on the agent's input.
  ASSERT_EQ(::write(lines[1], "{\"t\":\"cmd\"}\n", 12), 12);
  // With the agent's input, cat would take the waiting line and then wait for more, as the write
  // end stays open. The time limit keeps such a failure short.
  auto out = run("bash", {{"command", "cat; echo after"}, {"timeout", 5}});
  ::dup2(saved, 0);
  ::close(saved);
  char buf[64];
  EXPECT_EQ(::read(lines[0], buf, sizeof buf), 12);  // the line is still there for the agent
  ::close(lines[0]);
  ::close(lines[1]);
  EXPECT_FALSE(out.is_error) << out.text;
  // cat found the end of its input at once and printed nothing, so the output is just what echo
  // wrote.
  EXPECT_EQ(out.text, "after\n\nExit code 0.");
}

TEST_F(Tools, BashOutputKeepsItsStartAndEnd) {
  // Puts far more than the tool keeps between two short marks, so the test can see that both ends
  // of the output survive.
  auto out = run("bash", {{"command", "echo FIRST; head -c 300000 /dev/zero | tr '\\0' x; echo; echo LAST"}});
  ASSERT_FALSE(out.is_error) << out.text.substr(0, 200);
  EXPECT_TRUE(out.text.starts_with("FIRST\n"));
  EXPECT_NE(out.text.find("LAST\n"), std::string::npos);
  EXPECT_NE(out.text.find("bytes of output left out"), std::string::npos);
  EXPECT_LT(out.text.size(), 60000u);
  // The full size is reported although the text is cut: "FIRST" with its newline is 6 bytes, then
  // 300,000 x, 1 newline, and 5 for "LAST" with its newline, 300,012 together.
  EXPECT_EQ(out.details["outputBytes"], 6 + 300000 + 1 + 5);
}

TEST_F(Tools, BashEndsTheWholeGroupAtItsTimeLimit) {
  auto t0 = std::chrono::steady_clock::now();
  // The shell starts a child in the background, writes down its process id and waits for it, so
  // both are still running when the one second is over.
  auto out = run("bash", {{"command", "sleep 60 & echo $! > sleeper.pid; echo started; wait"}, {"timeout", 1}});
  // Well under the 60 s of the sleep, so the call can't have ended by waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.details["timedOut"], true);
  EXPECT_NE(out.text.find("started"), std::string::npos);
  EXPECT_NE(out.text.find("time limit of 1 s"), std::string::npos);
  pid_t sleeper = std::stoi(get("sleeper.pid"));
  // Ending the shell alone would leave the sleep running. The check is repeated for a while, since
  // a signalled process doesn't disappear at once.
  EXPECT_TRUE(eventually([&] { return process_gone(sleeper); }, 5s));
}

TEST_F(Tools, AbortEndsARunningCommandAndItsChildren) {
  // The command runs on another thread, which leaves this one free to watch for the file and set
  // the flag.
  auto running = std::async(std::launch::async, [&] {
    return run("bash", {{"command", "sleep 120 & echo $! > sleeper.pid; sleep 120"}});
  });
  // The shell creates the file before echo writes to it, so the test waits until there is
  // something in it and not just for it to exist.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "sleeper.pid") && !get("sleeper.pid").empty(); }, 10s));
  pid_t sleeper = std::stoi(get("sleeper.pid"));
  cancel = true;
  ASSERT_EQ(running.wait_for(15s), std::future_status::ready);
  auto out = running.get();
  EXPECT_TRUE(out.is_error);
  // The details say that it was aborted, which tells this end apart from a time limit, marked by
  // timedOut.
  EXPECT_EQ(out.details["aborted"], true);
  EXPECT_TRUE(eventually([&] { return process_gone(sleeper); }, 5s));
}

TEST_F(Tools, WhatACommandLeavesInTheBackgroundDoesNotHoldTheCall) {
  auto t0 = std::chrono::steady_clock::now();
  // The shell ends at once, but the background sleep still holds the output open. A call that read
  // until the end of the output would wait 120 s.
  auto out = run("bash", {{"command", "sleep 120 & echo $! > bg.pid; echo done"}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_FALSE(out.is_error) << out.text;
  EXPECT_NE(out.text.find("done\n"), std::string::npos);
  pid_t bg = std::stoi(get("bg.pid"));
  // What is left behind isn't allowed to run on either: it is ended once the command itself has
  // finished.
  EXPECT_TRUE(eventually([&] { return process_gone(bg); }, 5s));
}

TEST(HtmlToText, KeepsTheReadableText) {
  // The cases fix what counts as text. Unknown entities and a lone & stay as written, and so does
  // a < before a space or a digit. A link keeps its address unless that only points within the
  // page, spaces are folded except inside pre, and a script that is never closed hides the rest.
  struct Case {
    std::string html;
    std::string text;
  } cases[] = {
      {"<html><head><title> The  Page </title><style>p{color:red}</style></head>"
       "<body><p>Hello <b>world</b>!</p><script>var x = '<p>no</p>';</script><p>Next</p></body></html>",
       "Title: The Page\n\nHello world!\nNext"},
      {"<p>a &amp; b &lt;c&gt; &#169; &#x2014; &rsquo; &bogus; &</p>", "a & b <c> © — ’ &bogus; &"},
      {"<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
      {"see <a href=\"/docs?a=1&amp;b=2\">the docs</a> and <a href='#top'>top</a>",
       "see [the docs](/docs?a=1&b=2) and top"},
      {"<pre>a\n  b</pre><!-- hidden --><SCRIPT>x</SCRIPT >done", "a\n  b\ndone"},
      {"<div>unclosed <script>forever", "unclosed"},
      {"plain   text\n\n\nhere", "plain text here"},
      {"<p>if a < b and c > d</p><p>x <3 y</p>", "if a < b and c > d\nx <3 y"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::html_to_text(c.html), c.text) << c.html;
  // Text full of what looks like the start of markup or an entity is read in one pass.
  EXPECT_EQ(tools::html_to_text(std::string(2u << 20, '&')).size(), 2u << 20);
  // 2u << 20 is 2,097,152 characters, and each one must stay as text. A reader that searched to
  // the end again from each of them would need trillions of steps, so the test would in effect not
  // finish.
  EXPECT_EQ(tools::html_to_text("<p>" + std::string(2u << 20, '<')).size(), 2u << 20);
}

TEST_F(Tools, WebFetchReadsAPageAndReportsTheTaintFirst) {
  Web web;
  web.page("/article", "text/html; charset=utf-8",
           "<html><head><title>News</title></head><body><h1>Headline</h1><p>Body text.</p></body></html>");
  Desk desk;
  ctx.channel = desk.ch.get();
  const std::string url = web.base + "/article";
  // The call waits for the desktop's answer, so it can't run on this thread, which has to give it.
  auto call = std::async(std::launch::async, [&] { return run("web_fetch", {{"url", url}}); });
  auto req = desk.read();
  EXPECT_EQ(req["t"], "req");
  EXPECT_EQ(req["op"], "taint.report");
  EXPECT_EQ(req["source"], "web_fetch");
  EXPECT_EQ(req["detail"], url);
  // Nothing reaches the model before the desktop has recorded the read.
  EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout);
  desk.answer(req, {{"newly", true}});
  auto out = call.get();
  ASSERT_FALSE(out.is_error) << out.text;
  // The title comes first, with an empty line between it and the text of the body.
  EXPECT_EQ(out.text, "Title: News\n\nHeadline\nBody text.");
  EXPECT_EQ(out.details["status"], 200);
}

TEST_F(Tools, WebFetchReadsPagesInTheirOwnCharacterSet) {
  Web web;
  // In windows-1252 the byte 0xE9 is é, and 0x93 and 0x94 are the curly quotes. The charset comes
  // from the response header.
  web.page("/legacy", "text/plain; charset=windows-1252", "caf\xe9 \x93quoted\x94");
  // The header names no charset here, so the one in the page's own meta tag has to be used.
  web.page("/meta", "text/html", "<html><head><meta charset=\"iso-8859-1\"></head><body>na\xefve</body></html>");
  // No charset is given anywhere, so the text is read as UTF-8: the check mark stays and the
  // broken byte becomes U+FFFD.
  web.page("/plain", "text/plain", "already \xE2\x9C\x93 and broken \xff");
  Desk desk;
  ctx.channel = desk.ch.get();
  for (auto [path, text] : {std::pair{"/legacy", "café “quoted”"}, std::pair{"/meta", "naïve"},
                            std::pair{"/plain", "already ✓ and broken \xEF\xBF\xBD"}}) {
    auto call = std::async(std::launch::async, [&] { return run("web_fetch", {{"url", web.base + path}}); });
    desk.answer(desk.read(), {{"newly", false}});
    auto out = call.get();
    EXPECT_EQ(out.text, text) << path;
  }
}

TEST_F(Tools, WebFetchWithholdsWhatItCantReport) {
  Web web;
  web.page("/p", "text/plain", "secret instructions");
  const std::string url = web.base + "/p";
  // ctx.channel hasn't been set yet, so there is no one to report to, and the page's text must not
  // come back.
  auto no_channel = run("web_fetch", {{"url", url}});
  EXPECT_TRUE(no_channel.is_error);
  EXPECT_EQ(no_channel.text.find("secret instructions"), std::string::npos);

  Desk desk;
  ctx.channel = desk.ch.get();
  auto call = std::async(std::launch::async, [&] { return run("web_fetch", {{"url", url}}); });
  // Here the channel works but the desktop refuses the report. The result is the same: an error
  // without the page's text.
  desk.refuse(desk.read(), "closed", "The tab has closed.");
  auto out = call.get();
  EXPECT_TRUE(out.is_error);
  EXPECT_NE(out.text.find("withheld"), std::string::npos);
  EXPECT_EQ(out.text.find("secret instructions"), std::string::npos);
}

TEST_F(Tools, WebFetchTakesOnlyWebAddressesAndBoundsWhatItReads) {
  Desk desk;
  ctx.channel = desk.ch.get();
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/x", "notes.txt", "javascript:alert(1)"}) {
    // Runs on the test thread with no one answering the desk, so the refusal must come before any
    // report is sent, or the call would wait for an answer.
    auto out = run("web_fetch", {{"url", url}});
    EXPECT_TRUE(out.is_error) << url;
    EXPECT_NE(out.text.find("only http:// and https://"), std::string::npos) << url;
  }
  Web web;
  // One byte over the limit: 5 << 20 is 5,242,880.
  web.page("/huge", "text/plain", std::string((5u << 20) + 1, 'a'));
  web.page("/long", "text/plain", std::string(100000, 'b'));
  web.page("/bin", "application/octet-stream", std::string("\0\1\2\3", 4));
  web.page("/moved", "text/plain", "");
  {
    // page() can't set a Location header, so the entry is replaced here, under the mutex that the
    // handler also takes.
    std::lock_guard lock(web.mu);
    web.pages["/moved"] = net::Response{302, {{"Location", "file:///etc/passwd"}}, "", {}, false};
  }
  auto huge = run("web_fetch", {{"url", web.base + "/huge"}});
  EXPECT_TRUE(huge.is_error);
  EXPECT_NE(huge.text.find("larger than 5 MB"), std::string::npos);
  auto bin = run("web_fetch", {{"url", web.base + "/bin"}});
  EXPECT_TRUE(bin.is_error);
  EXPECT_NE(bin.text.find("application/octet-stream"), std::string::npos);
  auto moved = run("web_fetch", {{"url", web.base + "/moved"}});
  EXPECT_TRUE(moved.is_error);
  // The redirect leads to a local file, whose text would hold "root:". The rule on addresses must
  // apply to where a redirect leads, too.
  EXPECT_EQ(moved.text.find("root:"), std::string::npos);

  auto call = std::async(std::launch::async, [&] { return run("web_fetch", {{"url", web.base + "/long"}}); });
  desk.answer(desk.read(), {{"newly", false}});
  auto long_page = call.get();
  ASSERT_FALSE(long_page.is_error);
  // The page has 100,000 characters, so this is far less than what was fetched. A long page is cut
  // and marked, while one over 5 MB is refused.
  EXPECT_LT(long_page.text.size(), 41000u);
  EXPECT_NE(long_page.text.find("… cut"), std::string::npos);

  // A page that answers an error status still shows its text, as an error.
  auto missing = std::async(std::launch::async, [&] { return run("web_fetch", {{"url", web.base + "/gone"}}); });
  // An error page is reported like any other, because its text reaches the model as well.
  desk.answer(desk.read(), {{"newly", false}});
  auto gone = missing.get();
  EXPECT_TRUE(gone.is_error);
  EXPECT_NE(gone.text.find("answered 404"), std::string::npos);
  EXPECT_NE(gone.text.find("no such page"), std::string::npos);
}

TEST_F(Tools, WebFetchKeepsItsTimeLimitAndStopsOnAbort) {
  Web web;
  Desk desk;
  ctx.channel = desk.ch.get();
  // The server holds /slow for up to 10 s, so the limit of one second runs out first. No one
  // answers the desk in this test, so both calls must end without waiting for a report.
  auto late = run("web_fetch", {{"url", web.base + "/slow/1"}, {"timeout", 1}});
  EXPECT_TRUE(late.is_error);
  EXPECT_NE(late.text.find("didn’t answer in time"), std::string::npos) << late.text;

  auto call = std::async(std::launch::async, [&] { return run("web_fetch", {{"url", web.base + "/slow/2"}}); });
  // Makes sure the fetch is still waiting when the flag is set, so the test covers stopping a
  // running call.
  EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout);
  cancel = true;
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  auto stopped = call.get();
  EXPECT_TRUE(stopped.is_error);
  EXPECT_NE(stopped.text.find("stopped"), std::string::npos) << stopped.text;
}

TEST_F(Tools, LookFetchesAnImageAddressAndReportsIt) {
  Web web;
  web.page("/p.png", "image/png", kPng);
  web.page("/page", "text/html", "<p>not a picture</p>");
  Desk desk;
  ctx.channel = desk.ch.get();
  auto call = std::async(std::launch::async, [&] { return run("look", {{"path", web.base + "/p.png"}}); });
  auto req = desk.read();
  EXPECT_EQ(req["op"], "taint.report");
  // The address is reported exactly as it was given, as web_fetch does: a picture from the web
  // counts as a read from outside too.
  EXPECT_EQ(req["detail"], web.base + "/p.png");
  desk.answer(req, {{"newly", true}});
  auto out = call.get();
  ASSERT_FALSE(out.is_error) << out.text;
  ASSERT_EQ(out.images.size(), 1u);
  EXPECT_EQ(out.images[0].mime, "image/png");
  EXPECT_EQ(base64_decode(out.images[0].base64), kPng);

  // No answer from the desk is given for this call, so the error must come without one. It names
  // web_fetch as the tool to use for a page.
  auto page = run("look", {{"path", web.base + "/page"}});
  EXPECT_TRUE(page.is_error);
  EXPECT_NE(page.text.find("web_fetch"), std::string::npos);
}

TEST_F(Tools, OrvantaSendsOneCallAndGivesItsReplyBack) {
  Desk desk;
  ctx.channel = desk.ch.get();
  ctx.call_id = "call-7";
  ctx.conversation = "main";
  auto call = std::async(std::launch::async, [&] {
    return run("orvanta", {{"action", "image_generate"}, {"prompt", "a red fox"}, {"count", 2}});
  });
  auto req = desk.read();
  EXPECT_EQ(req["op"], "orvanta.call");
  EXPECT_EQ(req["action"], "image_generate");
  // The action is lifted out into a field of its own, and the other arguments are passed on under
  // args without it.
  EXPECT_EQ(req["args"], (Json{{"prompt", "a red fox"}, {"count", 2}}));
  EXPECT_EQ(req["callId"], "call-7");
  // Making images takes time, so this request carries a positive wait, while view further down is
  // sent with 0.
  EXPECT_GT(req["waitMs"].get<long long>(), 0);
  Json data = {{"message", "Made 2 in the panel as “Fox”."}, {"job", {{"id", "j1"}}}};
  // Two levels of success are nested here: the channel's own ok, added by answer(), and the ok
  // inside the body with its status.
  desk.answer(req, {{"status", 200}, {"body", {{"ok", true}, {"data", data}}}});
  auto ok = call.get();
  ASSERT_FALSE(ok.is_error) << ok.text;
  // The message comes first for the model to read, and the remaining data, such as the job id,
  // follows it.
  EXPECT_TRUE(ok.text.starts_with("Made 2 in the panel as “Fox”."));
  EXPECT_NE(ok.text.find("\"j1\""), std::string::npos);

  auto refused = std::async(std::launch::async, [&] { return run("orvanta", {{"action", "view"}, {"file", "x"}}); });
  auto req2 = desk.read();
  EXPECT_EQ(req2["waitMs"], 0);
  Json error = {{"code", "not_found"}, {"message", "No such file: x."}};
  // The channel request succeeds and the body carries the failure. The tool must look inside the
  // body to find that the action failed.
  desk.answer(req2, {{"status", 404}, {"body", {{"ok", false}, {"error", error}}}});
  auto no = refused.get();
  EXPECT_TRUE(no.is_error);
  EXPECT_EQ(no.text, "No such file: x.");
  EXPECT_EQ(no.details["code"], "not_found");

  auto host_error = std::async(std::launch::async, [&] { return run("orvanta", {{"action", "labels"}}); });
  // This time the channel request itself is refused, so there is no status or body, and the error
  // has to come from the refusal.
  desk.refuse(desk.read(), "closed", "This session has closed.");
  auto closed = host_error.get();
  EXPECT_TRUE(closed.is_error);
  EXPECT_NE(closed.text.find("closed"), std::string::npos);
}

TEST_F(Tools, TheFirstWebReadAndAShownViewAreMarkedInTheConversation) {
  Web web;
  web.page("/a", "text/plain", "first");
  Desk desk;
  ctx.channel = desk.ch.get();
  std::vector<Json> marks;
  // The tool may call this on the async thread. The test reads marks only after get(), which puts
  // those calls before the read.
  ctx.event = [&](Json data) { marks.push_back(std::move(data)); };
  const std::string url = web.base + "/a";
  for (bool newly : {true, false}) {
    auto call = std::async(std::launch::async, [&] { return run("web_fetch", {{"url", url}}); });
    desk.answer(desk.read(), {{"newly", newly}});
    EXPECT_FALSE(call.get().is_error);
  }
  // Only the read that made the conversation tainted is marked.
  ASSERT_EQ(marks.size(), 1u);
  // The desktop decides what is new through newly, and the tool makes no judgement of its own: the
  // second fetch of the same page adds nothing.
  EXPECT_EQ(marks[0], (Json{{"type", "taint_set"}, {"source", "web_fetch"}, {"detail", url}}));

  marks.clear();
  auto shown = std::async(std::launch::async, [&] { return run("orvanta", {{"action", "view"}, {"file", "a.html"}}); });
  // The title and name lie inside view and the verb beside it. The mark puts all three on one
  // level and leaves the id out.
  Json data = {{"view", {{"id", "v1"}, {"name", "plan"}, {"title", "Plan"}}}, {"verb", "updated"}};
  desk.answer(desk.read(), {{"status", 200}, {"body", {{"ok", true}, {"data", data}}}});
  EXPECT_FALSE(shown.get().is_error);
  auto refused = std::async(std::launch::async, [&] { return run("orvanta", {{"action", "view"}, {"file", "b"}}); });
  Json error = {{"code", "not_found"}, {"message", "No such file: b."}};
  desk.answer(desk.read(), {{"status", 404}, {"body", {{"ok", false}, {"error", error}}}});
  EXPECT_TRUE(refused.get().is_error);
  // The refused view has added no mark, so a mark tells that something was really shown.
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0], (Json{{"type", "view_shown"}, {"verb", "updated"}, {"title", "Plan"}, {"name", "plan"}}));
}

TEST_F(Tools, AbortWithdrawsAWaitingOrvantaCall) {
  Desk desk;
  ctx.channel = desk.ch.get();
  auto call = std::async(std::launch::async, [&] { return run("orvanta", {{"action", "image_generate"}}); });
  // Reading the request first makes sure it has gone out before the flag is set, so there is
  // something to withdraw.
  auto req = desk.read();
  cancel = true;
  // The desk never answers, so only the flag can end the call within these five seconds.
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  auto out = call.get();
  EXPECT_TRUE(out.is_error);
  EXPECT_NE(out.text.find("Stopped"), std::string::npos);
  // The next line on the channel must withdraw the request by its id, so the desktop can stop work
  // that no one is waiting for.
  auto withdrawn = desk.read();
  EXPECT_EQ(withdrawn["t"], "cancel");
  EXPECT_EQ(withdrawn["id"], req["id"]);
}

}  // namespace
}  // namespace orvanta::agent
