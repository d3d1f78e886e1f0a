// Each open session's loopback server over real HTTP: its refusals, the panel commands it routes,
// the view action, and the view files with their headers and byte ranges.
#include <gtest/gtest.h>
#include <poll.h>

#include "base/clock.h"
#include "base/compare.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/panel/server.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/store/store.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::http_raw;
using testing::HttpAnswer;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// A fixed token of 48 characters. The tests use the same length with other letters for a token the
// session doesn't know or one that belongs to another agent.
const std::string kToken = std::string(48, 'a');

// Runs one real open session per test: SetUp creates it in a temporary folder and takes its port
// and view key from the snapshot, and the helpers then send HTTP requests to that port. The agent
// a1 is put in by hand, as a token and a record entry, so no agent process is started.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    fs::create_directories(tmp.path() / "skills");
    rt->set_builtin_skills(tmp.path() / "skills");
    ProjectInfo project{"p1", "Acme", "", "", "", ""};
    auto snap = session_create(rt, "u1", project, "S", "http://127.0.0.1:8780");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    id = (*snap)["id"];
    origin = (*snap)["origin"];
    view_base = (*snap)["viewBase"];
    port = std::stoi(origin.substr(origin.rfind(':') + 1));
    host = "Host: 127.0.0.1:" + std::to_string(port);
    // The view base is the origin, then /v/, then the 32-character key. Skipping the origin and
    // the 3 characters of /v/ leaves the key, which get() puts back into its paths.
    key = view_base.substr(origin.size() + 3, 32);
    session = *session_lookup_open(rt, id);
    dir = session->dir;
    // The token is tied to the agent id a1, and the record gets an agent with that same id below.
    // Both are needed for the session command to report the agent's name and kind.
    session->token_add(kToken, "a1");
    {
      session->with_record([&](SessionMeta& meta) {
        AgentMeta a;
        a.id = "a1";
        a.kind = "claude";
        a.name = "Claude";
        meta.agents.push_back(a);
      });
    }
    // Discards the events recorded during the setup, so a test that expects exactly one event
    // counts just its own.
    sink->take();
  }
  // This also runs after the test that has closed the sessions itself, so closing has to work on a
  // runtime with none left open.
  void TearDown() override { sessions_close_all(rt); }

  // Sends the right host and token first and adds the extra headers after them. Extras can't
  // replace those two, so the tests of wrong hosts or tokens call http_raw directly.
  HttpAnswer post(const std::string& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> h = {host, "Authorization: Bearer " + kToken};
    h.insert(h.end(), extra.begin(), extra.end());
    return http_raw(port, "POST", "/api/panel", h, body);
  }
  // Returns the parsed body and drops the HTTP status. Refusals of a command are JSON as well, so
  // this serves for reading error messages too.
  Json panel(const Json& request) {
    auto a = post(request.dump());
    return Json::parse(a.body);
  }
  // The path goes into the request line as given, so the caller has to percent-encode it.
  HttpAnswer get(const std::string& path, std::vector<std::string> extra = {}, const std::string& method = "GET") {
    std::vector<std::string> h = {host};
    h.insert(h.end(), extra.begin(), extra.end());
    return http_raw(port, method, "/v/" + key + "/" + path, h);
  }

  // Members are destroyed in reverse order, so the session and runtime handles are released before
  // the folder their files are in.
  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  std::string id, origin, view_base, host, key;
  fs::path dir;
  int port = 0;
};

TEST_F(LoopbackServerTest, Refusals) {
  struct Case {
    const char* what;
    std::string method, target;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string code;  // JSON error code, or the text body
  };
  std::string auth = "Authorization: Bearer " + kToken;
  // The first rows carry a valid token and still get 421, so the Host header is judged before
  // anything else. Only the exact address and port pass: localhost or a missing port is refused.
  // The scheme is matched by case, and a second space after Bearer counts as part of the token.
  const Case cases[] = {
      {"other port", "POST", "/api/panel", {"Host: 127.0.0.1:1", auth}, "{}", 421, "wrong host"},
      {"localhost", "GET", "/v/x/y", {"Host: localhost:" + std::to_string(port)}, "", 421, "wrong host"},
      {"no port", "GET", "/", {"Host: 127.0.0.1"}, "", 421, "wrong host"},
      {"GET of the panel", "GET", "/api/panel", {host, auth}, "", 405, "method_not_allowed"},
      {"trailing slash is another path", "POST", "/api/panel/", {host, auth}, "{}", 404, "not found"},
      {"no token", "POST", "/api/panel", {host}, "{}", 401, "authentication_required"},
      {"lower-case scheme",
       "POST",
       "/api/panel",
       {host, "Authorization: bearer " + kToken},
       "{}",
       401,
       "authentication_required"},
      {"empty token", "POST", "/api/panel", {host, "Authorization: Bearer "}, "{}", 401, "authentication_required"},
      {"unknown token",
       "POST",
       "/api/panel",
       {host, "Authorization: Bearer " + std::string(48, 'b')},
       "{}",
       401,
       "authentication_required"},
      {"token with a space",
       "POST",
       "/api/panel",
       {host, "Authorization: Bearer  " + kToken},
       "{}",
       401,
       "authentication_required"},
      {"empty body", "POST", "/api/panel", {host, auth}, "", 400, "usage"},
      {"not JSON", "POST", "/api/panel", {host, auth}, "{", 400, "usage"},
      {"too deep", "POST", "/api/panel", {host, auth}, std::string(129, '[') + std::string(129, ']'), 400, "usage"},
      {"other path", "GET", "/", {host}, "", 404, "not found"},
  };
  for (const auto& c : cases) {
    auto a = http_raw(port, c.method, c.target, c.headers, c.body);
    EXPECT_EQ(a.status, c.status) << c.what;
    // Refusals on the panel path are JSON envelopes, while a wrong host or an unknown path gets
    // plain text. The content type decides which of the two the code column is compared with.
    if (a.header("Content-Type") == "application/json") {
      Json body = Json::parse(a.body);
      EXPECT_EQ(body["error"]["code"], c.code) << c.what;
      EXPECT_EQ(body["error"]["status"], c.status) << c.what;
      EXPECT_EQ(body["error"]["next_action"]["type"], c.status == 400 ? "fix_input" : "none") << c.what;
    } else {
      EXPECT_EQ(a.body, c.code) << c.what;
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << c.what;
    }
    EXPECT_EQ(a.header("Cache-Control"), "no-store") << c.what;
  }
  // No token is sent here, and the answer is still 405: the method is checked before the token.
  auto method = http_raw(port, "GET", "/api/panel", {host});
  EXPECT_EQ(
      method.body,
      R"({"error":{"code":"method_not_allowed","details":null,"message":"Use POST.","next_action":{"type":"none"},"retry_after_seconds":null,"retryable":false,"status":405},"ok":false})");
  auto not_json = post("");
  EXPECT_EQ(Json::parse(not_json.body)["error"]["message"], "The request body is not JSON.");
}

TEST_F(LoopbackServerTest, BodyCap) {
  // A body of exactly the cap is dispatched; one byte more is refused without being read.
  std::string head = R"({"cmd":"session","pad":")";
  // The 2 stands for the closing quote and brace, so head, padding and ending add up to exactly
  // the cap.
  std::string exact = head + std::string(kPanelBodyCap - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kPanelBodyCap);
  auto ok = post(exact);
  EXPECT_EQ(ok.status, 200);
  // A trailing space leaves the JSON valid, so the size alone can be the reason for the refusal.
  auto over = post(exact + " ");
  EXPECT_EQ(over.status, 413);
  Json body = Json::parse(over.body);
  EXPECT_EQ(body["error"]["code"], "payload_too_large");
  EXPECT_EQ(body["error"]["message"], "The request is larger than 256 KB.");
  EXPECT_EQ(body["error"]["next_action"]["type"], "fix_input");
  // Without a valid token the size isn't looked at.
  auto stranger = http_raw(port, "POST", "/api/panel", {host, "Authorization: Bearer x"}, std::string(1 << 20, 'x'));
  // The body is 1048576 bytes, four times 256 KB, but the answer is 401 and not 413. A wrong host
  // in the next request is refused earlier still, with 421.
  EXPECT_EQ(stranger.status, 401);
  auto wrong_host = http_raw(port, "POST", "/api/panel", {"Host: x"}, std::string(1 << 20, 'x'));
  EXPECT_EQ(wrong_host.status, 421);
}

TEST_F(LoopbackServerTest, DispatchRoutesByExactName) {
  struct Case {
    Json request;
    int status;
    std::string code;  // empty for success
  };
  // The name is taken from cmd, and from command when cmd is null or missing. In the last row both
  // are set: running session would give 200, so the 400 shows that cmd won. Names must match in
  // full and in case, hence "sess" and "Session" are unknown. Rows with other codes got through to
  // their command and were refused there.
  const Case cases[] = {
      {Json{{"cmd", "session"}}, 200, ""},
      {Json{{"command", "session"}}, 200, ""},
      {Json{{"cmd", nullptr}, {"command", "session"}}, 200, ""},
      {Json{{"cmd", "Session"}}, 400, "usage"},
      {Json{{"cmd", "sess"}}, 400, "usage"},
      {Json{{"cmd", "se"}}, 400, "usage"},
      {Json{{"cmd", 5}}, 400, "usage"},
      {Json::array({"session"}), 400, "usage"},
      {Json(3), 400, "usage"},
      {Json{{"cmd", "ask"}}, 400, "validation_failed"},                           // no form
      {Json{{"cmd", "channels.credentials"}}, 503, "channel_store_unavailable"},  // no broker in this runtime
      {Json{{"cmd", "image_generate"}}, 400, "usage"},                            // no prompt
      {Json{{"cmd", "image_status"}, {"view", "hero"}}, 404, "not_found"},        // no images view of that name
      {Json{{"cmd", "view"}, {"command", "session"}}, 400, "usage"},              // runs view: no file
  };
  for (const auto& c : cases) {
    auto a = post(c.request.dump());
    EXPECT_EQ(a.status, c.status) << c.request.dump();
    Json body = Json::parse(a.body);
    if (c.code.empty()) {
      EXPECT_EQ(body["ok"], true);
    } else {
      EXPECT_EQ(body["error"]["code"], c.code) << c.request.dump();
    }
  }
  // The message is the same for any unknown name and doesn't repeat what was sent.
  EXPECT_EQ(panel(Json{{"cmd", "sess"}})["error"]["message"], "Unknown panel command.");

  Json s = panel(Json{{"cmd", "session"}})["data"];
  // The parentheses around the expected object keep the macro from splitting it at the commas
  // between the braces.
  EXPECT_EQ(s["session"], (Json{{"id", id}, {"name", "S"}, {"dir", dir.string()}}));
  EXPECT_EQ(s["agent"], (Json{{"id", "a1"}, {"name", "Claude"}, {"kind", "claude"}}));
  EXPECT_EQ(s["project"], (Json{{"id", "p1"}, {"name", "Acme"}}));
  EXPECT_EQ(s["views"], Json::array());
  // Ties a token to an agent id the record doesn't have. The token still works, and the answer
  // gives the id with a null name and kind.
  session->token_add(std::string(48, 'c'), "removed");
  auto other = http_raw(port, "POST", "/api/panel", {host, "Authorization: Bearer " + std::string(48, 'c')},
                        R"({"cmd":"session"})");
  EXPECT_EQ(Json::parse(other.body)["data"]["agent"], (Json{{"id", "removed"}, {"name", nullptr}, {"kind", nullptr}}));
}

TEST_F(LoopbackServerTest, ViewActionShowsUpdatesAndServes) {
  write_all(dir / "views" / "report.html", "<h1>r</h1>");
  // The file is sent as an absolute path, while the view keeps it relative to the session's
  // folder, as views/report.html. The name is reduced to q3-report, and the missing title is
  // filled with the file name.
  auto r = panel(Json{{"cmd", "view"}, {"file", (dir / "views" / "report.html").string()}, {"name", "Q3 Report!"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  Json view = r["data"]["view"];
  EXPECT_EQ(view["name"], "q3-report");
  EXPECT_EQ(view["title"], "report.html");
  EXPECT_EQ(view["kind"], "page");
  EXPECT_EQ(view["file"], "views/report.html");
  EXPECT_EQ(r["data"]["verb"], "shown");
  EXPECT_EQ(r["data"]["message"], "Showing “report.html” in the orvanta panel (view q3-report).");
  auto events = sink->take();
  // Showing a view must announce itself exactly once; the event carries the full URL the panel is
  // to load.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "session://panel");
  EXPECT_EQ(events[0].second["reason"], "created");
  EXPECT_EQ(events[0].second["view"]["url"], view_base + "views/report.html");

  // The same name again updates the view in place and keeps its id.
  write_all(dir / "work" / "a b#.png", "png");
  // "q3 report" reduces to the same q3-report as before, so it finds the existing view. An update
  // may change the kind, here from page to image, and the title is trimmed to "New".
  auto u = panel(Json{
      {"cmd", "view"}, {"file", (dir / "work" / "a b#.png").string()}, {"name", "q3 report"}, {"title", "  New  "}});
  EXPECT_EQ(u["data"]["verb"], "updated");
  EXPECT_EQ(u["data"]["view"]["id"], view["id"]);
  EXPECT_EQ(u["data"]["view"]["kind"], "image");
  EXPECT_EQ(u["data"]["view"]["title"], "New");
  // The space and the # are percent-encoded. A bare # would start the URL's fragment and cut the
  // file name short.
  EXPECT_EQ(sink->take()[0].second["view"]["url"], view_base + "work/a%20b%23.png");

  // The panel loads it through the view route.
  auto file = get("work/a%20b%23.png");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "png");
  EXPECT_EQ(file.header("Content-Type"), "image/png");

  // The record on disk has the view.
  auto stored = session_meta_read(dir);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->views.size(), 1u);
  // The stored path is the plain one; encoding is applied just to the URL.
  EXPECT_EQ(stored->views[0].file, std::optional<std::string>("work/a b#.png"));
}

TEST_F(LoopbackServerTest, ViewActionRules) {
  write_all(dir / "work" / "images" / "Cover.PNG", "x");
  write_all(dir / "views" / "report" / "index.html", "x");
  write_all(dir / "views" / ".hidden" / "a.html", "x");
  write_all(dir / "top.html", "x");
  write_all(dir / "work" / "clip.m4v", "x");
  write_all(dir / "work" / "pic.avif", "x");
  write_all(dir / "work" / "pic.tiff", "x");
  write_all(tmp.path() / "outside.html", "x");
  // A link that lies inside views but leads outside. It must be refused by where it points, not by
  // where it is.
  fs::create_symlink(tmp.path() / "outside.html", dir / "views" / "link.html");
  {
    session->with_record([&](SessionMeta& meta) {
      // Three views that weren't made from files. The names of the question and the image set
      // can't be taken over by a file, which gives 409, but the name of the skill view can. Their
      // titles stay empty, which is why the expected text for prop has nothing between its bars.
      meta.views.push_back(ViewMeta{.id = "vq", .name = "asked", .kind = "question"});
      meta.views.push_back(ViewMeta{.id = "vi", .name = "pics", .kind = "images"});
      meta.views.push_back(ViewMeta{.id = "vs", .name = "prop", .kind = "skill"});
    });
  }
  const std::string only = "Only files in this session's views/ or work/ folder can be shown.";
  const std::string type =
      "Show an HTML page (.html), an image (.png .jpg .webp .gif .svg) or a video (.mp4 .webm .mov).";
  struct Case {
    fs::path file;
    Json name, title;
    int status;
    std::string expect;  // message of a refusal, or "name|title|kind" of a success
  };
  std::string missing = (dir / "views" / "none.html").string();
  // Without a name, the file name minus its extension is used in lower case: Cover.PNG becomes
  // cover. Names with nothing usable, like "...", become view. Names are cut to 64 characters and
  // titles to 120, and a title of spaces counts as none. A folder is refused even though it holds
  // an index.html.
  const Case cases[] = {
      {dir / "work/images/Cover.PNG", nullptr, nullptr, 200, "cover|Cover.PNG|image"},
      {dir / "views/report/index.html", nullptr, nullptr, 200, "index|index.html|page"},
      {dir / "views/report", nullptr, nullptr, 400, type},
      {dir / "top.html", nullptr, nullptr, 400, only},
      {dir / "views/.hidden/a.html", nullptr, nullptr, 400, only},
      {dir / "views/link.html", nullptr, nullptr, 400, only},
      {missing, nullptr, nullptr, 404, missing + ": no such file."},
      {dir / "work/clip.m4v", "...", nullptr, 200, "view|clip.m4v|video"},
      {dir / "work/pic.avif", "---", std::string(130, 't'), 200, "view|" + std::string(120, 't') + "|image"},
      {dir / "work/pic.avif", std::string(70, 'n'), "   ", 200, std::string(64, 'n') + "|pic.avif|image"},
      {dir / "work/pic.tiff", nullptr, nullptr, 400, type},
      {dir / "work/pic.avif", "Asked", nullptr, 409, "“asked” is a question; pick another --name."},
      {dir / "work/pic.avif", "pics", nullptr, 409, "“pics” is a set of images; pick another --name."},
      {dir / "work/pic.avif", "prop", nullptr, 200, "prop||image"},
  };
  for (const auto& c : cases) {
    Json req = {{"cmd", "view"}, {"file", c.file.string()}};
    // A null in the table means the key isn't sent at all, so the defaults are tested with the key
    // missing.
    if (!c.name.is_null()) req["name"] = c.name;
    if (!c.title.is_null()) req["title"] = c.title;
    auto a = post(req.dump());
    EXPECT_EQ(a.status, c.status) << c.file;
    Json body = Json::parse(a.body);
    if (c.status == 200) {
      Json v = body["data"]["view"];
      EXPECT_EQ(v["name"].get<std::string>() + "|" + v["title"].get<std::string>() + "|" + v["kind"].get<std::string>(),
                c.expect)
          << c.file;
    } else {
      EXPECT_EQ(body["error"]["message"], c.expect) << c.file;
    }
  }
  // Without a title a new view takes the file name, an updated one keeps its title.
  auto same =
      panel(Json{{"cmd", "view"}, {"file", (dir / "work/pic.avif").string()}, {"name", "…" + std::string(70, 'n')}});
  EXPECT_EQ(same["data"]["view"]["title"], "pic.avif");
  // A number in place of the path is answered like a missing file name, not as a server error.
  EXPECT_EQ(panel(Json{{"cmd", "view"}, {"file", 5}})["error"]["message"], "Name a file to show.");
}

// Everything the server sends on the connection until it closes it (or 20 s of silence); the
// descriptor is closed.
std::string read_until_close(int fd) {
  // The 20 seconds apply to each wait for data, not to the whole exchange, so a slow but steady
  // answer is read to its end.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the server closed the connection, a negative result a timeout or an error. In
    // both cases what has arrived so far is returned, and the caller's checks show what is
    // lacking.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// Sends raw bytes on one connection and reads everything until the server closes it.
std::string exchange_until_close(int port, const std::string& bytes) {
  // The bytes should make the server close the connection, through Connection: close or a request
  // it can't read. Otherwise the reading ends only after the 20 seconds of silence.
  int fd = testing::connect_loopback(port);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // send() may take only part of the bytes, so the loop goes on with the rest. With MSG_NOSIGNAL
    // a connection the server has already closed gives an error here instead of a signal that
    // would end the test program.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return read_until_close(fd);
}

// The search moves on by one character after each hit, so overlapping matches count as well: "aa"
// is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(LoopbackServerTest, ABodyThatCannotBeReadGetsTheUsageEnvelopeAfterTheHostCheck) {
  // A chunk size has to be hexadecimal, and zz isn't, so the body can't be read. The string also
  // holds the blank line that ends the headers, so it must come last in the request.
  const std::string broken = "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n";
  std::string answer = exchange_until_close(
      port, "POST /api/panel HTTP/1.1\r\n" + host + "\r\nAuthorization: Bearer " + kToken + "\r\n" + broken);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  // The body starts 4 characters after the place where the blank line is found.
  Json body = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["error"]["code"], "usage");
  EXPECT_EQ(body["error"]["message"], "Could not read the request.");
  EXPECT_EQ(body["error"]["next_action"]["type"], "fix_input");
  // The Host check comes first.
  std::string wrong = exchange_until_close(port, "POST /api/panel HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                                     "\r\nAuthorization: Bearer " + kToken + "\r\n" + broken);
  // The body is just as broken as before, so a 421 here means the host was judged from the headers
  // without waiting for the body.
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 421 ")) << wrong;
  EXPECT_NE(wrong.find("wrong host"), std::string::npos) << wrong;
}

TEST_F(LoopbackServerTest, PipelinedViewRequestsAreEachAnswered) {
  write_all(dir / "views" / "p.txt", "view");
  std::string all;
  // All 50 requests go out together on one connection. Only the last asks for it to be closed, so
  // the answers before it must leave it open, and the read ends promptly after the last one.
  for (int i = 0; i < 50; ++i)
    all += "GET /v/" + key + "/views/p.txt HTTP/1.1\r\n" + host + (i == 49 ? "\r\nConnection: close" : "") + "\r\n\r\n";
  std::string answers = exchange_until_close(port, all);
  EXPECT_EQ(count_of(answers, "HTTP/1.1 200 OK\r\n"), 50u) << answers.substr(0, 400);
  // Counts a header end followed directly by the file's text, so an answer with the right status
  // but no body would be missed in this count.
  EXPECT_EQ(count_of(answers, "\r\n\r\nview"), 50u);
}

TEST_F(LoopbackServerTest, ClosingTheSessionAnswersRequestsAlreadySent) {
  write_all(dir / "views" / "p.txt", "view");
  std::string all;
  // None of these requests asks for the connection to be closed, so it is the closing of the
  // session that ends it.
  for (int i = 0; i < 5; ++i) all += "GET /v/" + key + "/views/p.txt HTTP/1.1\r\n" + host + "\r\n\r\n";
  all += "POST /api/panel HTTP/1.1\r\n" + host + "\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Length: 4\r\n\r\nnope";
  int fd = testing::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // The requests have to leave in one piece: a partial send would make the counts below wrong for
  // a reason unrelated to the server.
  ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
  // Close once the server has taken the requests (its first answer is on the way): what it has
  // taken must all be answered. Bytes still in the kernel's backlog aren't taken yet.
  pollfd taken{fd, POLLIN, 0};
  // Waits up to 20 seconds until the first answer can be read, without reading it, so that
  // read_until_close still gets all of it.
  ASSERT_EQ(::poll(&taken, 1, 20000), 1);
  sessions_close_all(rt);
  std::string got = read_until_close(fd);
  EXPECT_EQ(count_of(got, "HTTP/1.1 200 OK\r\n"), 5u) << got.substr(0, 400);
  // The panel request is answered with its envelope: refused when the session's tokens were
  // already gone, or read as the not-JSON body it is; never left unanswered.
  EXPECT_EQ(count_of(got, "HTTP/1.1 "), 6u) << got;
  EXPECT_TRUE(got.find("Not an agent of this orvanta session.") != std::string::npos ||
              got.find("The request body is not JSON.") != std::string::npos)
      << got;
  // A request caught by the closing must not be turned away as unavailable either.
  EXPECT_EQ(got.find("503"), std::string::npos);
}

TEST(ViewNameRule, Table) {
  // Letters are lowered first, beyond ASCII too: the Kelvin sign becomes a plain k. What isn't
  // allowed then turns into a dash, runs of dashes shrink to one, and dashes and dots at the ends
  // go: "a  --  b" gives a-b. The Kelvin literal is split because the e of "elvin" would otherwise
  // be read as another hex digit.
  const std::pair<const char*, const char*> cases[] = {{"Q3 Report!", "q3-report"},
                                                       {"...", "view"},
                                                       {"---", "view"},
                                                       {"", "view"},
                                                       {"a  --  b", "a-b"},
                                                       {".a.b.", "a.b"},
                                                       {"Ünïcode", "n-code"},
                                                       {"\xE2\x84\xAA"
                                                        "elvin",
                                                        "kelvin"},
                                                       {"under_score", "under_score"}};
  // The second argument is the name to fall back on when nothing usable remains, as with "..." or
  // an empty text.
  for (auto [in, out] : cases) EXPECT_EQ(view_name_rule(in, "view"), out) << in;
}

TEST_F(LoopbackServerTest, ViewFilesRoute) {
  write_all(dir / "views" / "site" / "index.html", "<p>i</p>");
  write_all(dir / "work" / "Clip.MP4", "video");
  write_all(dir / "work" / "a.tar.gz", "gz");
  write_all(dir / "work" / "font.woff2", "f");
  write_all(tmp.path() / "secret.txt", "secret");
  // Has an allowed path inside views but leads to a file outside, so the route has to answer 404.
  fs::create_symlink(tmp.path() / "secret.txt", dir / "views" / "out.txt");
  write_all(dir / "other" / "x.txt", "x");

  // The path names a folder, without a slash at the end, and its index.html is served.
  auto index = get("views/site");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<p>i</p>");
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(index.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(index.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(index.header("Cache-Control"), "no-store");
  // The extension is matched without regard to case, and only the last one counts: a.tar.gz is
  // looked up as gz and gets the general binary type.
  EXPECT_EQ(get("work/Clip.MP4").header("Content-Type"), "video/mp4");
  EXPECT_EQ(get("work/a.tar.gz").header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("work/font.woff2").header("Content-Type"), "font/woff2");

  struct Case {
    std::string target;
    std::string method;
    int status;
    std::string body;
  };
  // The key is checked before the method: a POST with a wrong key gets 403, and only with the
  // right key does it get 405. Paths are decoded before they are judged, so %2e%2e is refused like
  // "..", as are a backslash (%5c) and a byte that isn't UTF-8 (%ff). An encoded slash inside
  // views is fine, and the query is ignored.
  const Case cases[] = {
      {"/v/" + key, "GET", 404, "not found"},
      {"/v/" + std::string(32, '0') + "/views/site", "GET", 403, "forbidden"},
      {"/v/" + std::string(32, '0') + "/views/site", "POST", 403, "forbidden"},
      {"/v/" + key + "/views/site", "POST", 405, "method not allowed"},
      {"/v/" + key + "/views/%2e%2e/other/x.txt", "GET", 404, "not found"},
      {"/v/" + key + "/views/..%2fother/x.txt", "GET", 404, "not found"},
      {"/v/" + key + "/views%5csite", "GET", 404, "not found"},
      {"/v/" + key + "/other/x.txt", "GET", 404, "not found"},
      {"/v/" + key + "/views/out.txt", "GET", 404, "not found"},
      {"/v/" + key + "/views/%ff", "GET", 404, "not found"},
      {"/v/" + key + "/views/site%2Findex.html?x=1", "GET", 200, "<p>i</p>"},
  };
  for (const auto& c : cases) {
    auto a = http_raw(port, c.method, c.target, {host});
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
  }

  // HEAD: the same status and headers, no body.
  auto head = get("views/site/index.html", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  // The text <p>i</p> has 8 bytes. The length tells what a GET would send, although no body
  // follows.
  EXPECT_EQ(head.header("Content-Length"), "8");
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body, "");
}

TEST_F(LoopbackServerTest, ByteRanges) {
  std::string data;
  // The letters run in a cycle of 26, so a range that starts one byte off has a different body.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  write_all(dir / "work" / "v.mp4", data);
  write_all(dir / "work" / "empty.mp4", "");
  struct Case {
    std::string range;
    int status;
    // Both ends are included, as in the header itself. Rows that expect 200 name the whole file, 0
    // to 999.
    std::uint64_t first, last;
  };
  // "-100" means the last 100 bytes, so 900 to 999, and a suffix longer than the file gives all of
  // it. An end past the file is cut to 999. Ranges that start beyond the end, run backwards, list
  // several parts or can't be parsed are ignored: the whole file comes with 200, not an error. The
  // unit is matched by case.
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 99},   {"bytes=900-", 206, 900, 999},      {"bytes=-100", 206, 900, 999},
      {"bytes=-5000", 206, 0, 999}, {"bytes=500-10000", 206, 500, 999}, {"bytes= +5 - 9 ", 206, 5, 9},
      {"bytes=1000-", 200, 0, 999}, {"bytes=5-2", 200, 0, 999},         {"bytes=0-1,5-6", 200, 0, 999},
      {"bytes=a-b", 200, 0, 999},   {"items=0-1", 200, 0, 999},         {"bytes=-", 200, 0, 999},
      {"Bytes=0-1", 200, 0, 999},   {"bytes=+-1", 200, 0, 999},
  };
  for (const auto& c : cases) {
    // The header name is sent in lower case here and with a capital further down; both must be
    // understood.
    auto a = get("work/v.mp4", {"range: " + c.range});
    EXPECT_EQ(a.status, c.status) << c.range;
    // With both ends included the length is last - first + 1, so 0-99 is 100 bytes.
    EXPECT_EQ(a.body, data.substr(c.first, c.last - c.first + 1)) << c.range;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.last - c.first + 1)) << c.range;
    if (c.status == 206)
      EXPECT_EQ(a.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000")
          << c.range;
    else
      EXPECT_EQ(a.header("Content-Range"), "") << c.range;
  }
  // An empty file has no byte 0, so no range can be met, and it is sent whole, with nothing in it.
  auto empty = get("work/empty.mp4", {"Range: bytes=0-0"});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
}

TEST_F(LoopbackServerTest, AFolderSwappedForALinkAfterTheCheckServesNothing) {
  // What the route checked was views/sub/f.txt inside views; by the time it is opened, sub has
  // become a link to a folder outside.
  write_all(tmp.path() / "outside" / "f.txt", "secret");
  fs::create_directories(dir / "views");
  // The link is in place before the call, which gives the state just after the swap.
  fs::create_symlink(tmp.path() / "outside", dir / "views" / "sub");
  net::Request req;
  req.method = "GET";
  // Calling the function directly leaves out the route's own check of the path. The last argument
  // is the real views folder, and the file has to be found inside it when it is opened, without
  // passing through a link that leads out.
  auto a = static_file_response(req, dir / "views" / "sub" / "f.txt", fs::canonical(dir / "views"));
  EXPECT_EQ(a.status, 404u);
  // With no stream set, nothing of the outside file can follow the 404.
  EXPECT_FALSE(static_cast<bool>(a.stream));
}

TEST(PanelReplyEnvelope, StatusesAndFailures) {
  // For 400 and 413 the caller can help by changing what it sends, so next_action says fix_input.
  // The other statuses listed here give none.
  for (unsigned s : {400u, 413u})
    EXPECT_EQ(panel_error_reply("c", "m", s).body["error"]["next_action"]["type"], "fix_input");
  for (unsigned s : {401u, 403u, 404u, 405u, 409u, 422u, 429u, 500u, 502u, 503u})
    EXPECT_EQ(panel_error_reply("c", "m", s).body["error"]["next_action"]["type"], "none");
  // An answer without data still has the data key, set to null.
  EXPECT_EQ(panel_ok_reply(nullptr).body.dump(), R"({"data":null,"ok":true})");
  EXPECT_EQ(panel_error_reply("c", "m", 400, Json{{"x", 1}}).body["error"]["details"], (Json{{"x", 1}}));

  auto now = unix_now_ms();
  struct Case {
    const char* kind;
    std::optional<std::uint64_t> reset;
    unsigned status;
    Json retry;
  };
  // The wait is given in whole seconds, rounded down: 90500 ms gives 90 and 999 ms gives 0. A
  // reset time already past gives 0, not a negative number, and no reset time gives null. Kinds
  // are matched by case, so "Declined" gets the general 500 where "declined" gets 422.
  const Case cases[] = {
      {"limit_reached", now + 90500, 429, 90},     {"limit_reached", now + 999, 429, 0},
      {"limit_reached", now - 5000, 429, 0},       {"limit_reached", std::nullopt, 429, nullptr},
      {"declined", std::nullopt, 422, nullptr},    {"Declined", std::nullopt, 500, nullptr},
      {"timeout", std::nullopt, 500, nullptr},     {"key_rejected", std::nullopt, 409, nullptr},
      {"unreachable", std::nullopt, 502, nullptr},
  };
  for (const auto& c : cases) {
    // The failure has no status of its own here, so the status of the reply comes from its kind.
    Failure f{c.kind, "m", std::nullopt, c.reset, 0};
    auto r = panel_failure_reply(f);
    EXPECT_EQ(r.status, c.status) << c.kind;
    EXPECT_EQ(r.body["error"]["status"], c.status);
    // The kind is passed on as the error code unchanged, even one without a status of its own,
    // such as "timeout".
    EXPECT_EQ(r.body["error"]["code"], c.kind);
    // The clock moves between the two readings; 90 or 89 seconds are both "90 and a bit" away.
    if (c.retry.is_number() && c.retry.get<int>() == 90)
      EXPECT_GE(r.body["error"]["retry_after_seconds"].get<int>(), 89);
    else
      EXPECT_EQ(r.body["error"]["retry_after_seconds"], c.retry) << c.kind;
  }
}

TEST(PanelCommandWaits, OnlyTheCommandsThatWaitOnThePageTakeTheirOwnThreads) {
  struct Case {
    std::string method, target, body;
    bool waits;
  };
  // A request counts as waiting only if it is a POST to exactly /api/panel, with or without a
  // query, and its command is visibility_save or visibility_ask. The command is picked as in the
  // dispatch: cmd first, command when cmd is null or missing. A body that doesn't parse, isn't an
  // object or is as long as the last one (over 70000 bytes) counts as not waiting.
  const Case cases[] = {
      {"POST", "/api/panel", R"({"cmd": "visibility_save", "answers": "a"})", true},
      {"POST", "/api/panel?x=1", R"({"cmd": "visibility_ask", "out": "o"})", true},
      {"POST", "/api/panel", R"({"command": "visibility_save"})", true},
      {"POST", "/api/panel", R"({"cmd": null, "command": "visibility_ask"})", true},
      {"POST", "/api/panel", R"({"cmd": "visibility_ask_status", "ask": "x"})", false},
      {"POST", "/api/panel", R"({"cmd": "session", "command": "visibility_save"})", false},
      {"POST", "/api/panel", R"({"cmd": "view", "note": "visibility_save"})", false},
      {"POST", "/api/panel", R"(["visibility_save"])", false},
      {"POST", "/api/panel", R"({"cmd": "visibility_save")", false},
      {"POST", "/api/panel/", R"({"cmd": "visibility_save"})", false},
      {"GET", "/api/panel", R"({"cmd": "visibility_save"})", false},
      {"POST", "/api/panel", R"({"cmd": "visibility_save", "pad": ")" + std::string(70000, 'x') + R"("})", false},
  };
  for (const auto& c : cases) {
    // The request is built by hand, so the decision is tested from method, target and body alone,
    // without a server or a Host header.
    net::Request req;
    req.method = c.method;
    req.target = c.target;
    req.body = c.body;
    EXPECT_EQ(panel_command_waits(req), c.waits) << c.method << " " << c.target << " " << c.body.substr(0, 80);
  }
}

TEST(ConstantTimeEqual, Basics) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // Texts of different length are unequal even when one begins with the other.
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

}  // namespace
}  // namespace orvanta
