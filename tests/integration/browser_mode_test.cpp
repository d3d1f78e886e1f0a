// Drives a real `orvanta --browser` over HTTP: the IPC bridge's contract as tests, tools and
// the page rely on it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "shell/embedded_page.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

using testing::OrvantaProcess;
using testing::TempDir;

using testing::connect_loopback;
using testing::HttpAnswer;

// Headers go out as the caller lists them, Host and Authorization included, so a test can leave
// one out or send a wrong one.
HttpAnswer raw(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers,
               const std::string& body = {}) {
  return testing::http_raw(port, method, target, headers, body);
}

// Each test gets a process and a home folder of its own, so a store file or event from one test
// can't reach another. Members are destroyed in reverse order: app must stay declared after home,
// so that the process object goes before the folder it was given.
class BrowserMode : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use app without
  // checking it again. The Host value needs the port, which is read only once the process is
  // ready.
  void SetUp() override {
    app = std::make_unique<OrvantaProcess>(home.path());
    ASSERT_TRUE(app->ready()) << "orvanta printed: " << app->stdout_line() << app->stderr_text();
    host = "Host: 127.0.0.1:" + std::to_string(app->port());
  }

  // Sends the body as given, malformed or not, with a valid Host and token. The extra headers are
  // appended, not swapped in: they can add an Origin, but another Host would be a second one.
  // Tests of a wrong Host or token call raw instead.
  HttpAnswer ipc(const std::string& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> h = {host, "Authorization: Bearer " + app->token(), "Content-Type: application/json"};
    h.insert(h.end(), extra.begin(), extra.end());
    return raw(app->port(), "POST", "/ipc", h, body);
  }
  HttpAnswer call(const std::string& cmd, const Json& args) { return ipc(Json{{"cmd", cmd}, {"args", args}}.dump()); }

  TempDir home;
  std::unique_ptr<OrvantaProcess> app;
  std::string host;
};

TEST_F(BrowserMode, PrintsThePageLineWithA64HexToken) {
  EXPECT_EQ(app->token().size(), 64u);
  EXPECT_EQ(app->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Names are matched by case, and a plugin command can be refused by the ACL or by the build having
// no menus. In the last case userId is present, so the message must name projectId, the key that
// is really missing.
TEST_F(BrowserMode, RoutingFailuresAreJsonStrings) {
  struct Case {
    std::string cmd;
    Json args;
    std::string rejection;
  } cases[] = {
      {"sessions_lis", Json::object(), "Command sessions_lis not found"},
      {"Sessions_list", Json::object(), "Command Sessions_list not found"},
      {"plugin:nope|x", Json::object(), "Command plugin:nope|x not allowed by ACL"},
      {"plugin:menu|new", Json::object(), "This build of orvanta has no menus."},
      {"plugin:fs|write_file", Json::object(), "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:process|exit", Json::object(), "Command plugin:process|exit not allowed by ACL"},
      {"sessions_list", Json{{"userId", "u"}},
       "invalid args `projectId` for command `sessions_list`: command sessions_list missing required key projectId"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    EXPECT_EQ(r.status, 400) << c.cmd;
    EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos);
    // The whole body is compared, quotes included: dump() turns the text into a JSON string, so
    // the same words sent as plain text would fail.
    EXPECT_EQ(r.body, Json(c.rejection).dump()) << c.cmd;
  }
}

TEST_F(BrowserMode, CommandFailuresAnswerTheErrorObjectCodeFirst) {
  auto r = call("skills_export_preview", Json{{"projectId", "p"}, {"scope", "everyone"}});
  ASSERT_EQ(r.status, 400);
  // Key order is part of the contract, so this parse has to keep it. A type that sorts its keys
  // would put "code" before "message" whatever the server sent.
  auto err = OrderedJson::parse(r.body);
  ASSERT_TRUE(err.is_object());
  EXPECT_EQ(err.begin().key(), "code");
  EXPECT_EQ(err["code"], "usage");
  EXPECT_EQ(err["message"], "Choose this project or all your projects.");
}

TEST_F(BrowserMode, StoreRoundTripWritesThePrettyFile) {
  auto load = call("plugin:store|load", Json{{"path", "settings.json"}});
  ASSERT_EQ(load.status, 200) << load.body;
  // The load answer is the handle that set, save and get must pass back, which is why a failed
  // load ends the test here.
  auto rid = Json::parse(load.body);
  EXPECT_EQ(call("plugin:store|set", Json{{"rid", rid}, {"key", "language"}, {"value", "vi"}}).status, 200);
  EXPECT_EQ(call("plugin:store|save", Json{{"rid", rid}}).status, 200);
  auto get = call("plugin:store|get", Json{{"rid", rid}, {"key", "language"}});
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(Json::parse(get.body), Json::parse(R"(["vi", true])"));
  std::ifstream in(home.path() / "com.orvanta.app" / "settings.json");
  std::stringstream text;
  text << in.rdbuf();
  // Compared byte for byte: two spaces of indent and no newline after the closing brace.
  EXPECT_EQ(text.str(), "{\n  \"language\": \"vi\"\n}");
}

TEST_F(BrowserMode, AStoreFileThatDoesNotParseIsRefusedAndKept) {
  auto file = home.path() / "com.orvanta.app" / "ui-state.json";
  const std::string broken = "{\"a\": 1,, }";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // load is called. The stream doesn't create folders; it relies on the started process having
  // made this one.
  std::ofstream(file) << broken;
  auto r = call("plugin:store|load", Json{{"path", "ui-state.json"}});
  EXPECT_EQ(r.status, 400);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), broken);
}

TEST_F(BrowserMode, EventsReachTheStream) {
  int fd = connect_loopback(app->port());
  std::string req = "GET /ipc/events?token=" + app->token() + " HTTP/1.1\r\n" + host + "\r\n\r\n";
  // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE could end the
  // whole test program.
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  // The event may only be emitted once the subscription is confirmed, or it could be sent before
  // this stream listens. Pieces are gathered in got because one recv may end in the middle of a
  // line.
  while (got.find(": connected") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Zero means the server closed the stream and a negative value an error; either must stop the
    // loop, which would otherwise spin without new data.
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("text/event-stream"), std::string::npos);
  auto emitted = call("plugin:event|emit", Json{{"event", "session://session"}, {"payload", {{"sessionId", "s1"}}}});
  EXPECT_EQ(emitted.status, 200) << emitted.body;
  const std::string want = "event: session://session\ndata: {\"sessionId\":\"s1\"}\n\n";
  // Searches before it reads, so an event that has already arrived in got doesn't leave recv
  // waiting for more.
  while (got.find(want) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
}

TEST_F(BrowserMode, TokenHostAndOriginAreChecked) {
  std::string body = R"({"cmd":"plugin:app|version","args":{}})";
  EXPECT_EQ(raw(app->port(), "POST", "/ipc", {host}, body).status, 401);
  // This token has the right length and only hex digits, so the refusal must come from its value,
  // not its form.
  EXPECT_EQ(raw(app->port(), "POST", "/ipc", {host, "Authorization: Bearer " + std::string(64, '0')}, body).status,
            401);
  EXPECT_EQ(raw(app->port(), "POST", "/ipc", {host, "Authorization: " + app->token()}, body).status, 401);
  EXPECT_EQ(ipc(body).status, 200);
  EXPECT_EQ(raw(app->port(), "POST", "/ipc",
                {"Host: localhost:" + std::to_string(app->port()), "Authorization: Bearer " + app->token()}, body)
                .status,
            421);
  EXPECT_EQ(raw(app->port(), "GET", "/", {"Host: example.com"}).status, 421);
  EXPECT_EQ(ipc(body, {"Origin: http://evil.example"}).status, 403);
  EXPECT_EQ(ipc(body, {"Origin: " + app->origin()}).status, 200);
  EXPECT_EQ(raw(app->port(), "GET", "/ipc/events?token=" + std::string(64, 'a'), {host}).status, 401);
  EXPECT_EQ(raw(app->port(), "GET", "/ipc/events", {host}).status, 401);
}

TEST_F(BrowserMode, BadBodiesGetClearErrors) {
  // The last body is refused for its repeated key; a parser that keeps one of the two values would
  // let it through.
  for (std::string body : {"", "not json", "[1,2]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","args":[1]})",
                           R"({"cmd":"x","cmd":"y"})"}) {
    auto r = ipc(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(Json::parse(r.body).is_string()) << body;
  }
  // Strings that aren't UTF-8 (invalid, overlong) are refused like any other malformed body.
  for (std::string bad : {std::string("\xff\xfe"), std::string("\xc0\xaf"), std::string("\xe0\x80\xaf")}) {
    // The bytes sit inside an otherwise well-formed call. Both c0 af and e0 80 af are overlong
    // forms of "/" (2f), which a lax decoder would accept.
    auto r = ipc(R"({"cmd":"sessions_list","args":{"userId":")" + bad + R"(","projectId":"x"}})");
    EXPECT_EQ(r.status, 400);
    // An answer that echoed the raw bytes would not be valid JSON. Checking with accept first
    // reports that as a failure with the body, where parse would throw.
    ASSERT_TRUE(Json::accept(r.body)) << r.body;
    EXPECT_TRUE(Json::parse(r.body).is_string()) << r.body;
    EXPECT_FALSE(Json::parse(r.body).get<std::string>().empty());
  }
  // The padding alone is 34,603,008 bytes, so the body limit has to lie below the size of this
  // request.
  std::string huge = R"({"cmd":"plugin:app|version","args":{"x":")" + std::string(33 * 1024 * 1024, 'a') + "\"}}";
  EXPECT_EQ(ipc(huge).status, 413);
  // The bridge still answers after all of that.
  EXPECT_EQ(call("plugin:app|version", Json::object()).status, 200);
}

TEST_F(BrowserMode, ServesThePageAndEndsOnTerm) {
  ASSERT_TRUE(shell::PageFiles::embedded().contains("/index.html")) << "the page isn't embedded in this build";
  auto r = raw(app->port(), "GET", "/", {host});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(r.body.find("<div id=\"root\">"), std::string::npos);
  // A path that names no file gets the same page as "/", so reloading inside a route of the page
  // works.
  EXPECT_EQ(raw(app->port(), "GET", "/some/route", {host}).body, r.body);
  // The page can't be framed and loads nothing from elsewhere.
  std::string csp = r.header("Content-Security-Policy");
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  // Frames, images and media come from the page itself and from the loopback servers of the
  // sessions, whose ports are picked after the page has loaded; from nowhere else.
  auto directive = [&](std::string_view name) {
    std::string_view rest = csp;
    while (!rest.empty()) {
      auto end = rest.find(';');
      // For the last directive end is npos, and substr then takes all that remains.
      std::string_view d = rest.substr(0, end);
      while (d.starts_with(' ')) d.remove_prefix(1);
      // The space after the name keeps a longer name from matching: for "script-src", the
      // directive "script-src-elem 'self'" has "-" at that position and is skipped.
      if (d.starts_with(name) && d.size() > name.size() && d[name.size()] == ' ')
        return std::string(d.substr(name.size() + 1));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // No expected value equals this text, so an absent directive fails its comparison and shows
    // why.
    return std::string("(missing)");
  };
  EXPECT_EQ(directive("frame-src"), "'self' http://127.0.0.1:*") << csp;
  EXPECT_EQ(directive("img-src"), "'self' data: blob: http://127.0.0.1:*") << csp;
  EXPECT_EQ(directive("media-src"), "'self' blob: http://127.0.0.1:*") << csp;
  EXPECT_EQ(directive("script-src"), "'self'") << csp;
  EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "com.orvanta.app" / "bin" / "orvanta"));
  // An empty optional differs from 0 as well, so a process with no exit code to report also fails
  // here.
  EXPECT_EQ(app->terminate(), std::optional<int>(0));
}

TEST(BrowserModeStart, ABrokenProvidersFileIsLeftAloneAndStartGoesOn) {
  TempDir home;
  auto data = home.path() / "com.orvanta.app";
  std::filesystem::create_directories(data);
  // The repeated key is what makes this file broken; its syntax is otherwise fine. It has to be in
  // place before the process starts.
  const std::string broken = R"({"version": 1, "version": 2})";
  std::ofstream(data / "providers.json") << broken;
  OrvantaProcess app(home.path());
  ASSERT_TRUE(app.ready());
  // The process is ended before the file is read, so a rewrite during shutdown would be caught
  // too.
  EXPECT_EQ(app.terminate(), std::optional<int>(0));
  std::ifstream in(data / "providers.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), broken);
}

TEST(BrowserModeStart, RefusesAnApiOriginThatIsNotOne) {
  TempDir home;
  OrvantaProcess app(home.path(), {"--api-origin", "ftp://x"});
  EXPECT_FALSE(app.ready());
  EXPECT_NE(app.stderr_text().find("--api-origin"), std::string::npos);
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

TEST(BrowserModeStart, ThePageLearnsTheApiOriginOfThisRun) {
  // Every build embeds the page; a build without it would serve nothing, so that is a failure.
  ASSERT_TRUE(shell::PageFiles::embedded().contains("/index.html")) << "this build carries no page";
  testing::TempDir home;
  testing::OrvantaProcess app(home.path(), {"--api-origin", "HTTPS://API.Example.com/v1"});
  ASSERT_TRUE(app.ready());
  auto page = raw(app.port(), "GET", "/", {"Host: 127.0.0.1:" + std::to_string(app.port())});
  EXPECT_NE(page.body.find("<meta name=\"orvanta-api-origin\" content=\"https://api.example.com\">"),
            std::string::npos);
}

}  // namespace
}  // namespace orvanta
