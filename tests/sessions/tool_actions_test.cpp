// The orvanta agent's tool actions in a real open session, and the resolver of the paths agents
// write, against real folders and symbolic links.
#include "sessions/panel/tool_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/text.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_all;

// A session folder reached through a link, with a link out of it and one back into it.
class PathResolve : public ::testing::Test {
 protected:
  // The real folder is real-session and base is the link named session, so a test can tell from
  // the result which spelling a path kept. outside sits beside the session, and the link work/out
  // leads to it, so a text can start inside the folder and still end outside.
  void SetUp() override {
    real = tmp.path() / "real-session";
    write_all(real / "work" / "chart.html", "x");
    write_all(real / "views" / "a.png", "x");
    write_all(real / "b", "x");
    write_all(real / "my file.txt", "x");
    write_all(tmp.path() / "outside" / "f.txt", "x");
    fs::create_directory_symlink(tmp.path() / "outside", real / "work" / "out");
    fs::create_directory_symlink(real / "work", real / "shortcut");
    // The target's parent folder is never created, so this link can't be followed. The case
    // work/dangling/f relies on that and expects the link's own name to stay in the result.
    fs::create_symlink(tmp.path() / "nowhere" / "zz", real / "work" / "dangling");
    fs::create_directory_symlink(real, tmp.path() / "session");
    base = tmp.path() / "session";  // the base as given goes through a link
    // Canonical rather than plain real, because the temporary folder may itself lie behind a link.
    // Expected paths have to be built from this one.
    canon = fs::canonical(real);
  }

  TempFolder tmp;
  fs::path real, base, canon;
};

// Each text is resolved against the linked base and checked for its real path, for containment and
// for the form shown to the user. Containment follows the real path: work/out/f.txt is spelled
// inside the session but counts as outside once the link is followed.
TEST_F(PathResolve, FormsLinksAndContainment) {
  const fs::path home = tmp.path() / "home";
  // This folder is never created, yet ~ must still resolve to it: the part that exists is made
  // canonical and the rest is appended.
  ScopedEnv env_home("HOME", home.string());
  // t is the folder as spelled and goes into the input texts; ct is its canonical form and goes
  // into the expected paths. They differ when the temporary folder is reached through a link.
  const std::string t = tmp.path().string();
  const fs::path ct = fs::canonical(tmp.path());
  struct Case {
    std::string text;
    fs::path path;      // expected `path`
    bool inside;        // expected `inside`
    std::string shown;  // expected `shown`; "=path" for the whole path
  };
  // The file on disk has an ordinary space in its name. Each of these multi-byte spaces must lead
  // to that same file.
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", narrow = "\xE2\x80\xAF";
  const Case cases[] = {
      {"work/chart.html", canon / "work/chart.html", true, "work/chart.html"},
      {"@views/a.png", canon / "views/a.png", true, "views/a.png"},
      {"@@views/a.png", canon / "@views/a.png", true, "@views/a.png"},
      {"a/../b", canon / "b", true, "b"},
      {"./work/./chart.html", canon / "work/chart.html", true, "work/chart.html"},
      {"../x", ct / "x", false, "=path"},
      {"work/new/out.png", canon / "work/new/out.png", true, "work/new/out.png"},
      {"work/out/f.txt", fs::canonical(tmp.path() / "outside") / "f.txt", false, "=path"},
      {"shortcut/chart.html", canon / "work/chart.html", true, "work/chart.html"},
      {"work/dangling/f", canon / "work/dangling/f", true, "work/dangling/f"},
      {"my" + nbsp + "file.txt", canon / "my file.txt", true, "my file.txt"},
      {"my" + ideographic + "file.txt", canon / "my file.txt", true, "my file.txt"},
      {"my" + narrow + "file.txt", canon / "my file.txt", true, "my file.txt"},
      {"work\\chart.html", canon / "work\\chart.html", true, "work\\chart.html"},
      {"", canon, true, ""},
      {base.string() + "/b", canon / "b", true, "b"},
      {"/../../" + t.substr(1) + "/outside/f.txt", ct / "outside/f.txt", false, "=path"},
      {"~", ct / "home", false, "=path"},
      {"~/notes.md", ct / "home/notes.md", false, "=path"},
      {"~\\notes.md", ct / "home/notes.md", false, "=path"},
      {"~notes", canon / "~notes", true, "~notes"},
      {"file://" + t + "/outside/a%20b.txt", ct / "outside/a b.txt", false, "=path"},
      {"file://localhost" + t + "/outside/f.txt", ct / "outside/f.txt", false, "=path"},
      {"file://" + real.string() + "/work/%63hart.html", canon / "work/chart.html", true, "work/chart.html"},
      // Not a usable file URL: the whole text is a plain relative path.
      {"file:///tmp/%zz", canon / "file:/tmp/%zz", true, "file:/tmp/%zz"},
      {"file:///tmp/x%2", canon / "file:/tmp/x%2", true, "file:/tmp/x%2"},
      {"file:///tmp/%ff", canon / "file:/tmp/%ff", true, "file:/tmp/%ff"},
      {"file://host/x", canon / "file:/host/x", true, "file:/host/x"},
      {"file://localhost", canon / "file:/localhost", true, "file:/localhost"},
      {"FILE:///b", canon / "FILE:/b", true, "FILE:/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    ResolvedPath r = session_path_resolve(base, c.text);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.inside, c.inside);
    // Paths inside the session are shown relative to it, and those outside in full. The marker
    // =path saves repeating the long path in the table.
    EXPECT_EQ(r.shown, c.shown == "=path" ? c.path.string() : c.shown);
    EXPECT_TRUE(r.normal.is_absolute());
  }
}

TEST_F(PathResolve, NormalIsLexicalAndHomeMayBeMissing) {
  // `normal` keeps the base as given and never looks at the disk.
  ResolvedPath r = session_path_resolve(base, "shortcut/../b");
  // The result still contains the link's name, session, while the resolved path checked next goes
  // through real-session.
  EXPECT_EQ(r.normal, base / "b");
  EXPECT_EQ(r.path, canon / "b");

  {
    // With no home to expand to, the tilde is dropped and the rest is taken under the base: ~/b
    // gives b, and ~ alone gives the base itself. The block ends this override before the next one
    // starts.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(session_path_resolve(base, "~/b").path, canon / "b");
    EXPECT_EQ(session_path_resolve(base, "~").path, canon);
  }
  {
    // The byte FF can't occur in UTF-8, and a home folder holding it is treated like a missing
    // one.
    ScopedEnv bad_home("HOME", std::string("/tmp/\xff"));
    EXPECT_EQ(session_path_resolve(base, "~").path, canon);
  }

  // A base that doesn't exist is used as given.
  const fs::path gone = tmp.path() / "gone";
  r = session_path_resolve(gone, "x/y");
  EXPECT_EQ(r.path, fs::canonical(tmp.path()) / "gone/x/y");
  // The missing base keeps its given spelling while the path is made canonical. The two share a
  // prefix only if the temporary folder is already canonical, so the expected answer depends on
  // the machine.
  EXPECT_EQ(r.inside, fs::canonical(tmp.path()) == tmp.path());

  // A NUL never reaches the disk; the text stays a path inside the base.
  r = session_path_resolve(base, std::string("a\0b", 3));
  // Equality shows that no link was followed, since a resolved path would go through real-session.
  // The explicit length 3 above matters: without it the string would end at the NUL and the text
  // would be just a.
  EXPECT_EQ(r.path, r.normal);
}

// Valid multi-byte text such as ç passes through unchanged, while a byte that can't be UTF-8 gives
// an error value instead of a JSON string.
TEST(PathToJson, TextOrAClearError) {
  auto ok = path_to_json("/tmp/a b/ç.png");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, Json("/tmp/a b/ç.png"));
  auto bad = path_to_json(std::string("/tmp/\xff.png"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

// Tool calls in a real open session.
class ToolActions : public ::testing::Test {
 protected:
  // The session has to be created before it can be looked up by the id in its snapshot. A failed
  // ASSERT here makes the framework skip the test body but still run TearDown, so session may be
  // null there.
  void SetUp() override {
    sink = std::make_shared<testing::RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    auto snap = testing::create_acme_session(rt, tmp.path() / "skills");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    auto open = session_lookup_open(rt, (*snap)["id"].get<std::string>());
    ASSERT_TRUE(open.has_value());
    session = *open;
  }
  // The fixture gives up its own reference before the runtime closes its sessions. Members are
  // destroyed only after this, so tmp still exists during the close.
  void TearDown() override {
    session.reset();
    sessions_close_all(rt);
  }

  // Every call is made as agent a1, the id that the tests later look for on the recorded views.
  PanelReply call(Json c) { return tool_action_dispatch(session, "a1", c); }

  // For error replies only: the body is const here, so a missing key can't be filled in on
  // reading.
  static std::string code(const PanelReply& r) { return r.body["error"]["code"].get<std::string>(); }
  static std::string message(const PanelReply& r) { return r.body["error"]["message"].get<std::string>(); }

  TempFolder tmp;
  std::shared_ptr<testing::RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
};

TEST_F(ToolActions, ViewResolvesTheFileAgainstTheSessionFolder) {
  write_all(session->dir / "work" / "chart.html", "<p>x</p>");
  write_all(session->dir / "views" / "a.png", "png");

  PanelReply r = call({{"action", "view"}, {"args", {{"file", "work/chart.html"}, {"title", "Chart"}}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["data"]["view"]["file"], "work/chart.html");
  EXPECT_EQ(r.body["data"]["message"], "Showing “Chart” in the orvanta panel (view chart).");
  {
    // The record is reached only inside the callback. ASSERT_EQ leaves just the lambda, which is
    // enough to guard the read of views[0].
    session->with_record([&](SessionMeta& meta) {
      ASSERT_EQ(meta.views.size(), 1u);
      EXPECT_EQ(meta.views[0].agent_id, "a1");
    });
  }

  r = call({{"action", "view"}, {"args", {{"file", "@views/a.png"}}}, {"callId", "c1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["data"]["view"]["file"], "views/a.png");

  // An absolute path and a file URL reach the same file.
  r = call({{"action", "view"}, {"args", {{"file", "file://" + (session->dir / "views/a.png").string()}}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // views/a.png was already shown by the call before, so showing it again under another spelling
  // updates that view.
  EXPECT_EQ(r.body["data"]["verb"], "updated");
}

TEST_F(ToolActions, ViewRefusalsComeBackAsTheHandlersReplies) {
  write_all(session->dir / "notes.html", "x");
  // The file really exists two levels above the session, so the refusal below comes from its place
  // and not from a missing file.
  write_all(session->dir / ".." / ".." / "elsewhere.html", "x");
  struct Case {
    const char* what;
    Json call;
    int status;
    std::string code;
    std::string message;
  };
  const std::string only = "Only files in this session's views/ or work/ folder can be shown.";
  // Args that aren't an object and a file that isn't text get the same reply as no file at all.
  // The message for a missing file carries the full path, built on the canonical folder because
  // the resolver follows links.
  const Case cases[] = {
      {"no file", {{"action", "view"}, {"args", Json::object()}}, 400, "usage", "Name a file to show."},
      {"args as text", {{"action", "view"}, {"args", "work/a.html"}}, 400, "usage", "Name a file to show."},
      {"file not a text", {{"action", "view"}, {"args", {{"file", 7}}}}, 400, "usage", "Name a file to show."},
      {"a missing file",
       {{"action", "view"}, {"args", {{"file", "work/none.html"}}}},
       404,
       "not_found",
       (fs::canonical(session->dir) / "work/none.html").string() + ": no such file."},
      {"outside views/ and work/", {{"action", "view"}, {"args", {{"file", "notes.html"}}}}, 400, "usage", only},
      {"outside the session", {{"action", "view"}, {"args", {{"file", "../../elsewhere.html"}}}}, 400, "usage", only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PanelReply r = call(c.call);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    EXPECT_EQ(code(r), c.code);
    EXPECT_EQ(message(r), c.message);
    // The status is carried twice, on the reply and in its body, and the two must agree.
    EXPECT_EQ(r.body["error"]["status"], c.status);
  }
}

TEST_F(ToolActions, AViewFileWhoseRealPathIsNoTextIsRefused) {
  // Reached through a link whose target's name isn't UTF-8: the resolved path can't go into JSON.
  const fs::path odd = session->dir / "work" / std::string("\xff");
  write_all(odd / "a.html", "x");
  fs::create_directory_symlink(odd, session->dir / "work" / "odd");
  PanelReply r = call({{"action", "view"}, {"args", {{"file", "work/odd/a.html"}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(code(r), "usage");
  // The link odd is resolved first, giving work/, the bad byte and a.html. That byte is then
  // replaced by U+FFFD, written here as its three UTF-8 bytes, so the refusal can still name the
  // file.
  EXPECT_EQ(r.body["error"]["details"]["file"], std::string("work/\xEF\xBF\xBD/a.html"));
  EXPECT_TRUE(utf8_valid(r.body.dump()));
  session->with_record([&](SessionMeta& meta) { EXPECT_TRUE(meta.views.empty()); });
}

TEST_F(ToolActions, AskPutsUpTheFormForTheCallingAgent) {
  const Json form = Json::parse(R"({"title":"Teaser","questions":[
      {"id":"hook","label":"Hook","type":"text"}]})");
  PanelReply r = call({{"action", "ask"}, {"args", {{"form", form}}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["data"]["view"]["kind"], "question");
  EXPECT_TRUE(r.body["data"]["message"].get<std::string>().starts_with("Asked in the orvanta panel."));
  {
    session->with_record([&](SessionMeta& meta) {
      ASSERT_EQ(meta.views.size(), 1u);
      EXPECT_EQ(meta.views[0].agent_id, "a1");
    });
  }

  // A form whose questions aren't a list is refused with its own code, and the details list what
  // is wrong with it.
  r = call({{"action", "ask"}, {"args", {{"form", {{"questions", "none"}}}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(code(r), "validation_failed");
  EXPECT_FALSE(r.body["error"]["details"]["issues"].empty());
}

TEST_F(ToolActions, UnknownActionsAndPublishingWithoutTheCommandLine) {
  struct Case {
    Json call;
    int status;
    std::string code;
    std::string message;
  };
  // No command line installed in this data folder: the publishing actions can't reach the backend.
  const std::string content = "This build of the app has no orvanta CLI to reach the backend.";
  // Action names are case-sensitive, and a name that is missing, not text or in a call that isn't
  // an object is reported as empty. A blank prompt and an unnamed skill folder give 400 even
  // though no command line is installed; the publishing actions give 503.
  const Case cases[] = {
      {{{"action", "nope"}}, 400, "usage", "The orvanta tool has no action “nope”."},
      {{{"action", "View"}}, 400, "usage", "The orvanta tool has no action “View”."},
      {{{"args", {{"file", "x"}}}}, 400, "usage", "The orvanta tool has no action “”."},
      {{{"action", 5}}, 400, "usage", "The orvanta tool has no action “”."},
      {Json("view"), 400, "usage", "The orvanta tool has no action “”."},
      {{{"action", "image_generate"}, {"args", {{"prompt", " "}}}},
       400,
       "usage",
       "Give a prompt: --prompt \"…\" or --prompt-file <file>."},
      {{{"action", "skill_propose"}}, 400, "usage", "Name the skill’s folder: work/skills/<name>."},
      {{{"action", "save"}}, 503, "unavailable", content},
      {{{"action", "label"}}, 503, "unavailable", content},
      {{{"action", "labels"}}, 503, "unavailable", content},
      {{{"action", "publish"}}, 503, "unavailable", content},
      {{{"action", "content_list"}}, 503, "unavailable", content},
      {{{"action", "publication_request"}}, 503, "unavailable", content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call.dump());
    PanelReply r = call(c.call);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(code(r), c.code);
    EXPECT_EQ(message(r), c.message);
    // A 400 tells the agent to correct its input, while a 503 offers no next step because no other
    // input would help.
    EXPECT_EQ(r.body["error"]["next_action"]["type"], c.status == 400 ? "fix_input" : "none");
    EXPECT_EQ(r.body["error"]["details"], nullptr);
  }
  // None of the refused calls may leave a view behind.
  session->with_record([&](SessionMeta& meta) { EXPECT_TRUE(meta.views.empty()); });
}

}  // namespace
}  // namespace orvanta
