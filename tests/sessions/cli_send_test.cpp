// The command line's wire, printers, exit codes and waiting loops, against a loopback server of
// the test's own that answers scripted bytes.
#include "sessions/cli/cli_send.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "base/clock.h"
#include "sessions/cli_panel_server.h"

namespace orvanta {
namespace {

using testing::CannedPanel;
using namespace std::chrono_literals;

// Runs the command line's side of the wire against `CannedPanel` and compares exact output. The
// tests climb in layers: `panel_post` sends one request and parses the answer, `cli_exit_code` and
// the printers turn results into codes and text, `cli_image_generate` and `cli_visibility_ask`
// poll until a job ends, and `cli_send` joins them from start to finish. Two script makers feed
// the server: this one repeats a single answer, and `in_turn` walks through a list, which is how a
// job's progress is played. The fixtures gather progress through a callback into `lines`, which
// keeps growing until a test clears it.
CannedPanel::Script always(std::string answer) {
  return [answer](std::size_t, const std::string&) { return answer; };
}
// Answers the scripted list in order, repeating the last one.
CannedPanel::Script in_turn(std::vector<std::string> answers) {
  // With three answers, request 5 gets index min(5, 2) = 2, the last one. The list must not be
  // empty: `size() - 1` would then wrap round to a huge number and the index would run past the
  // end.
  return [answers](std::size_t n, const std::string&) { return answers[std::min(n, answers.size() - 1)]; };
}

TEST(PanelPost, WritesExactlyTheRequestAndReadsTheAnswerToTheEnd) {
  CannedPanel panel(always(CannedPanel::ok({{"message", "shown"}})));
  // The keys are given out of order and one value is null, to show that the body goes out with its
  // keys sorted, the null kept and the non-ASCII text as plain UTF-8 instead of escapes.
  Json request = {{"title", "Ünïcode “x”"}, {"cmd", "view"}, {"file", "/s/views/a.html"}, {"name", nullptr}};
  // A path after the authority isn't part of the Host.
  auto answer = panel_post(panel.url("/ignored/path"), "tok-1", request, 30);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, (Json{{"ok", true}, {"data", {{"message", "shown"}}}}));
  const std::string body = R"({"cmd":"view","file":"/s/views/a.html","name":null,"title":"Ünïcode “x”"})";
  ASSERT_EQ(panel.requests().size(), 1u);
  // The recorded bytes are compared as a whole, so a reordered or added header fails the test.
  // `Content-Length` counts bytes, not characters, which matters here because the title has
  // multi-byte letters.
  EXPECT_EQ(panel.requests()[0], "POST /api/panel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(panel.port()) +
                                     "\r\nAuthorization: Bearer tok-1\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST(PanelPost, StatusLineAndBodyAsRead) {
  // Finding the blank line is what makes an answer readable; the rest is lenient. A status that
  // isn't a number fitting 16 bits becomes 0, as for `70000`, `-1` and `2OO` with letters, while
  // `+201` reads as 201. A body that isn't one whole JSON value becomes null and the call still
  // succeeds, so callers must look at status and body themselves.
  struct Case {
    std::string raw;
    std::optional<std::uint16_t> status;  // none: the error "bad response"
    Json body;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n{\"ok\":false}", 404, {{"ok", false}}},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<html><body>bad gateway</body></html>", 502,
       nullptr},
      {"HTTP/1.1 +201 Created\r\n\r\n[1,2]", 201, {1, 2}},
      {"HTTP/1.1   200\r\n\r\n  {\"a\":1}  ", 200, {{"a", 1}}},
      {"HTTP/1.1 70000 Big\r\n\r\n1", 0, 1},
      {"HTTP/1.1 -1 Odd\r\n\r\ntrue", 0, true},
      {"HTTP/1.1 2OO OK\r\n\r\n{}", 0, Json::object()},
      {"garbage\r\n\r\n{}", 0, Json::object()},
      {"\r\n\r\n\"x\"", 0, "x"},
      {"HTTP/1.1 200 OK\r\n\r\n", 200, nullptr},
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true} trailing", 200, nullptr},
      // The body is used as it came: no chunked decoding.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n{\"ok\":true}\r\n0\r\n\r\n", 200, nullptr},
      // Bytes that aren't UTF-8 are replaced before parsing.
      {"HTTP/1.1 200 OK\r\n\r\n{\"a\":\"x\xff\"}", 200, {{"a", "x\ufffd"}}},
      {"HTTP/1.1 200 OK\r\n{\"ok\":true}", std::nullopt, nullptr},
      {"HTTP/1.1 200 OK\n\n{\"ok\":true}", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    CannedPanel panel(always(c.raw));
    auto answer = panel_post(panel.url(), "t", Json{{"cmd", "session"}}, 30);
    // A case without a status expects no answer at all: the bytes ended before an empty CRLF line
    // was seen, even if the status line itself was fine.
    if (!c.status) {
      ASSERT_FALSE(answer) << c.raw;
      EXPECT_EQ(answer.error().message, "bad response");
      continue;
    }
    ASSERT_TRUE(answer) << c.raw << ": " << answer.error().message;
    EXPECT_EQ(answer->status, *c.status) << c.raw;
    EXPECT_EQ(answer->body, c.body) << c.raw;
  }
}

TEST(PanelPost, OnlyTheLoopbackAddressIsEverContacted) {
  CannedPanel panel(always(CannedPanel::ok(nullptr)));
  const std::string port = std::to_string(panel.port());
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"https://127.0.0.1:" + port, "bad panel URL"},
      {"http://localhost:" + port, "bad panel URL"},
      {"http://127.0.0.2:" + port, "bad panel URL"},
      {"http://[::1]:" + port, "bad panel URL"},
      {"http://127.0.0.1.example.com:" + port, "bad panel URL"},
      {"http://127.0.0.1/api:" + port, "bad panel URL"},
      {"http://127.0.0.1", "bad panel URL"},
      {"HTTP://127.0.0.1:" + port, "bad panel URL"},
      {"127.0.0.1:" + port, "bad panel URL"},
      {"", "bad panel URL"},
      {"http://user@127.0.0.1:" + port, "bad panel URL"},
      // The port is the only part taken from the URL.
      {"http://127.0.0.1:" + port + "@example.com", "invalid port value"},
      {"http://127.0.0.1:", "invalid port value"},
      {"http://127.0.0.1:99999", "invalid port value"},
      {"http://127.0.0.1:" + port + ":1", "invalid port value"},
  };
  for (const auto& c : cases) {
    auto answer = panel_post(c.url, "t", Json{{"cmd", "session"}}, 30);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error().message, c.error) << c.url;
  }
  EXPECT_EQ(panel.connections(), 0u);
  // A good URL does get through, which shows that the zero above came from the refusals and not
  // from a server that couldn't be reached.
  ASSERT_TRUE(panel_post("http://127.0.0.1:" + port, "t", Json{{"cmd", "session"}}, 30));
  EXPECT_EQ(panel.connections(), 1u);
}

TEST(PanelPost, AFailedConnectionOrASilentServerIsAnError) {
  int port;
  {
    // Leaving the block joins the server's thread and closes its listening socket, so the port was
    // real a moment ago but nobody listens on it now.
    CannedPanel gone(always(""));
    port = gone.port();
  }
  auto refused = panel_post("http://127.0.0.1:" + std::to_string(port), "t", Json::object(), 30);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Connection refused");

  // The server answers only once the client has given up waiting for it.
  std::promise<void> gave_up;
  // A script is a `std::function`, whose target must be copyable. A plain future can only be
  // moved, so a shared one is captured.
  CannedPanel slow([given_up = gave_up.get_future().share()](std::size_t, const std::string&) {
    (void)given_up.wait_for(60s);
    return CannedPanel::ok(nullptr);
  });
  auto timed_out = panel_post(slow.url(), "t", Json::object(), 1);
  // This has to come before the assertions, because a failed ASSERT returns from the test. The
  // destructor of `slow` joins a thread that is still waiting in the script, and without this line
  // that join would last until the script's 60 seconds ran out.
  gave_up.set_value();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "timed out waiting for the answer");
}

TEST(CliExitCode, ByCodeThenByStatus) {
  // A listed code settles the exit code alone: `provider_error` gives 1 even with status 404,
  // which would otherwise mean 4. With an unlisted or missing code the status decides, and it must
  // be a JSON integer: 404 gives 4, but 404.0 and "404" give 1. Codes are case-sensitive, so
  // `Not_Found` isn't `not_found`.
  struct Case {
    Json error;
    int exit;
  } cases[] = {
      {{{"code", "usage"}}, 2},
      {{{"code", "declined"}}, 2},
      {{{"code", "next_steps_invalid"}}, 2},
      {{{"code", "payload_too_large"}, {"status", 413}}, 2},
      {{{"code", "key_rejected"}}, 3},
      {{{"code", "authentication_required"}, {"status", 401}}, 3},
      {{{"code", "not_found"}, {"status", 500}}, 4},  // the code wins over the status
      {{{"code", "conflict"}}, 5},
      {{{"code", "cancelled"}}, 5},
      {{{"code", "audit_already_saved"}}, 5},
      {{{"code", "limit_reached"}, {"status", 429}}, 6},
      {{{"code", "no_website"}}, 7},
      {{{"code", "account_unavailable"}}, 7},
      {{{"code", "network"}}, 8},
      {{{"code", "timeout"}}, 8},
      {{{"code", "unreachable"}, {"status", 502}}, 8},
      {{{"code", "interrupted"}}, 1},
      {{{"code", "provider_error"}, {"status", 404}}, 1},
      {{{"code", "Not_Found"}}, 1},
      // Unlisted codes go by status.
      {{{"code", "odd"}, {"status", 400}}, 2},
      {{{"code", "odd"}, {"status", 401}}, 3},
      {{{"code", "odd"}, {"status", 404}}, 4},
      {{{"code", "odd"}, {"status", 409}}, 5},
      {{{"code", "odd"}, {"status", 413}}, 2},
      {{{"code", "odd"}, {"status", 403}}, 1},
      {{{"code", "odd"}, {"status", 429}}, 1},
      {{{"code", "odd"}, {"status", nullptr}}, 1},
      {{{"code", "odd"}}, 1},
      {{{"code", "odd"}, {"status", -404}}, 1},
      {{{"code", "odd"}, {"status", 404.0}}, 1},
      {{{"code", "odd"}, {"status", "404"}}, 1},
      {{{"code", 5}, {"status", 409}}, 5},  // a code that isn't text counts as internal
      {{{"status", 404}}, 4},
      {Json::object(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_exit_code(c.error), c.exit) << c.error.dump();
}

TEST(CliPrint, OkAndErrorInBothModes) {
  // In JSON mode the third argument is dropped and the data is wrapped in an envelope; in text
  // mode below it is the other way round, with the data unused and a newline added to the text.
  auto ok_json = cli_print_ok(true, {{"b", 1}, {"a", "é"}}, "ignored");
  EXPECT_EQ(ok_json.stdout_text, "{\"data\":{\"a\":\"é\",\"b\":1},\"ok\":true}\n");
  EXPECT_EQ(ok_json.stderr_text, "");
  EXPECT_EQ(ok_json.exit_code, 0);
  auto ok_text = cli_print_ok(false, nullptr, "Shown.");
  EXPECT_EQ(ok_text.stdout_text, "Shown.\n");
  EXPECT_EQ(ok_text.stderr_text, "");

  // The issues mix texts with a number and a null. The text form prints a line for the two texts
  // and skips the others, while the JSON form keeps the list as it was given.
  Json error = {{"code", "validation_failed"},
                {"message", "Fix the form."},
                {"status", 400},
                {"details", {{"issues", {"a", 3, "b", nullptr}}}}};
  auto text = cli_print_error(false, error);
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.stdout_text, "");
  EXPECT_EQ(text.stderr_text, "error: validation_failed: Fix the form.\n  - a\n  - b\n");
  // In JSON mode an error goes to standard output too, leaving standard error empty, so a program
  // reading one stream gets success and failure alike.
  auto json = cli_print_error(true, error);
  EXPECT_EQ(json.stdout_text,
            R"({"error":{"code":"validation_failed","details":{"issues":["a",3,"b",null]},"message":"Fix the form.",)"
            R"("status":400},"ok":false})"
            "\n");
  EXPECT_EQ(json.stderr_text, "");

  // Missing or odd members still print.
  EXPECT_EQ(cli_print_error(false, {{"code", "x"}, {"message", 3}, {"details", {{"issues", "a"}}}}).stderr_text,
            "error: x: \n");
  // An error without a code is shown as `internal`, and a missing message leaves the space after
  // the colon.
  EXPECT_EQ(cli_print_error(false, Json::object()).stderr_text, "error: internal: \n");

  // Local errors: retryable only for network, next action by code.
  auto network = Json::parse(cli_fail(true, "network", "gone", nullptr).stdout_text);
  // Compared as a whole object: an error made locally carries the full set of members, with nulls
  // where there is nothing to say, so a reader can rely on their presence.
  EXPECT_EQ(network["error"], (Json{{"code", "network"},
                                    {"message", "gone"},
                                    {"status", nullptr},
                                    {"retryable", true},
                                    {"retry_after_seconds", nullptr},
                                    {"details", nullptr},
                                    {"next_action", {{"type", "wait_and_retry"}}}}));
  EXPECT_EQ(Json::parse(cli_fail(true, "usage", "u", nullptr).stdout_text)["error"]["next_action"]["type"],
            "fix_input");
  auto internal = cli_fail(true, "internal", "i", {{"k", 1}});
  EXPECT_EQ(internal.exit_code, 1);
  EXPECT_EQ(Json::parse(internal.stdout_text)["error"]["next_action"]["type"], "none");
  EXPECT_EQ(Json::parse(internal.stdout_text)["error"]["retryable"], false);
  EXPECT_EQ(Json::parse(internal.stdout_text)["error"]["details"], (Json{{"k", 1}}));
}

TEST(CliTexts, Session) {
  // Of the five views just two have a name that is text. The one named 3, the bare "x" and the one
  // with only a title are passed over, which leaves `home, plan`.
  Json data = {{"session", {{"id", "s0123456789ab"}, {"name", "Launch"}, {"dir", "/home/p/s"}}},
               {"agent", {{"id", "a1b2c3d"}, {"name", "Codex"}, {"kind", "codex"}}},
               {"project", {{"id", "p1"}, {"name", "Acme"}}},
               {"views", {{{"name", "home"}}, {{"name", 3}}, "x", {{"title", "t"}}, {{"name", "plan"}}}}};
  EXPECT_EQ(cli_session_text(data),
            "Session  Launch (s0123456789ab)\nAgent    Codex (a1b2c3d)\nProject  Acme (p1)\nFolder   /home/p/s\n"
            "Views    home, plan");
  // Missing or null members become empty text while the labels and brackets stay, so the output
  // keeps its five lines whatever the reply lacks.
  Json sparse = {{"agent", {{"id", "a1"}, {"name", nullptr}}}, {"views", Json::array()}};
  EXPECT_EQ(cli_session_text(sparse), "Session   ()\nAgent     (a1)\nProject   ()\nFolder   \nViews    none");
  EXPECT_EQ(cli_session_text(nullptr), "Session   ()\nAgent     ()\nProject   ()\nFolder   \nViews    none");
  // `views` is an object here, not a list, and counts as having no views.
  EXPECT_TRUE(cli_session_text({{"views", {{"name", "x"}}}}).ends_with("\nViews    none"));
}

TEST(CliTexts, VisibilityContext) {
  // The folder's state is settled in order. `exists` false wins over `git` true and prints
  // `missing`, but leaving `exists` out doesn't count as missing. For a git folder the head is cut
  // to 12 characters, `0123456789abcdef0123` becoming `0123456789ab`, and a missing branch or a
  // head that isn't text prints `?`. A declined check without a file still gets its separating
  // space, hence the trailing one after `c2`.
  struct Case {
    Json data;
    std::string text;
  } cases[] = {
      {{{"projectId", "p1"},
        {"website", "https://acme.test"},
        {"siteFolder", "/site"},
        {"folder", {{"exists", true}, {"git", true}, {"branch", "main"}, {"head", "0123456789abcdef0123"}}},
        {"declined", {{{"checkId", "c1"}, {"file", "index.html"}}, {{"checkId", "c2"}}}}},
       "Project   p1\nWebsite   https://acme.test\nFolder    /site (git, main at 0123456789ab)\nDeclined  c1 "
       "index.html, "
       "c2 "},
      {{{"siteFolder", "/site"}, {"folder", {{"exists", false}, {"git", true}}}},
       "Project   \nWebsite   none\nFolder    /site (missing)\nDeclined  none"},
      {{{"siteFolder", "/site"}, {"folder", {{"git", true}, {"head", 5}}}, {"declined", Json::array()}},
       "Project   \nWebsite   none\nFolder    /site (git, ? at ?)\nDeclined  none"},
      {{{"siteFolder", "/site"}, {"folder", {{"exists", true}, {"git", false}, {"gitError", "git: not found"}}}},
       "Project   \nWebsite   none\nFolder    /site (git not runnable: git: not found)\nDeclined  none"},
      {{{"siteFolder", "/site"}, {"folder", "odd"}},
       "Project   \nWebsite   none\nFolder    /site (not a git folder)\nDeclined  none"},
      {{{"projectId", 7}, {"website", nullptr}, {"siteFolder", nullptr}},
       "Project   \nWebsite   none\nFolder    none set (set one in Visibility to get proposed changes)\nDeclined  "
       "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_visibility_context(c.data), c.text) << c.data.dump();
}

// A whole command against the canned server: what it prints and its exit code.
class CliAnswers : public ::testing::Test {
 protected:
  CliFinished send(CannedPanel& panel, Json body, CliRequest::Then then, bool json) {
    CliContext ctx;
    // The panel's address and the token reach `cli_send` through the environment in `ctx`, as the
    // agent's shell would supply them, so the server's port can differ from case to case.
    ctx.env = {{"ORVANTA_PANEL_URL", panel.url()}, {"ORVANTA_AGENT_TOKEN", "tok"}};
    CliRequest r;
    r.body = std::move(body);
    r.then = then;
    return cli_send(json, true, ctx, r, CliWait{1ms, 1s, [this](std::string_view l) { lines.emplace_back(l); }});
  }
  // Not cleared between calls of `send`, so a check at the end of a test speaks for every command
  // that test sent through it.
  std::vector<std::string> lines;
};

TEST_F(CliAnswers, RepliesPrintedByKind) {
  using Then = CliRequest::Then;
  // The error has no status of its own; the 404 seen in the JSON output below is copied in from
  // the HTTP status line.
  const std::string not_found =
      CannedPanel::json_answer(404, {{"ok", false}, {"error", {{"code", "not_found"}, {"message", "x"}}}});
  // `then` matters only for the text form of a good reply: the same project data prints as lines
  // with `VisibilityContext` in text mode and as the plain envelope in JSON mode. A reply with
  // neither a usable success nor an error object is reported as `internal` with its HTTP status,
  // and since `internal` isn't tied to that status the exit code is 1.
  struct Case {
    std::string raw;
    Then then;
    bool json;
    std::string out, err;
    int exit;
  } cases[] = {
      {not_found, Then::Print, true,
       "{\"error\":{\"code\":\"not_found\",\"message\":\"x\",\"status\":404},\"ok\":false}\n", "", 4},
      {not_found, Then::Print, false, "", "error: not_found: x\n", 4},
      // A status inside the error is kept; a null one is filled in.
      {CannedPanel::json_answer(200, {{"ok", false}, {"error", {{"code", "odd"}, {"status", 409}}}}), Then::Print,
       false, "", "error: odd: \n", 5},
      {CannedPanel::json_answer(403, {{"ok", false}, {"error", {{"code", "odd"}, {"status", nullptr}}}}), Then::Print,
       true, "{\"error\":{\"code\":\"odd\",\"status\":403},\"ok\":false}\n", "", 1},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<html>502</html>", Then::Print, false, "",
       "error: internal: The orvanta app answered with HTTP 502.\n", 1},
      {"HTTP/x\r\n\r\n<html>", Then::Print, false, "", "error: internal: The orvanta app answered with HTTP 0.\n", 1},
      // Success needs both the status and "ok" true.
      {CannedPanel::json_answer(201, {{"ok", true}, {"data", nullptr}}), Then::Print, false, "",
       "error: internal: The orvanta app answered with HTTP 201.\n", 1},
      {CannedPanel::json_answer(200, {{"ok", "true"}, {"data", nullptr}}), Then::Print, false, "",
       "error: internal: The orvanta app answered with HTTP 200.\n", 1},
      {CannedPanel::json_answer(200, {{"ok", false}, {"error", "flat"}}), Then::Print, false, "",
       "error: internal: The orvanta app answered with HTTP 200.\n", 1},
      {CannedPanel::ok({{"view", {{"id", "v1"}}}}), Then::Print, false, "ok\n", "", 0},
      {CannedPanel::ok({{"message", 3}}), Then::Print, false, "ok\n", "", 0},
      {CannedPanel::ok({{"message", "Shown in the panel."}}), Then::Print, false, "Shown in the panel.\n", "", 0},
      {CannedPanel::json_answer(200, {{"ok", true}}), Then::Print, true, "{\"data\":null,\"ok\":true}\n", "", 0},
      {CannedPanel::ok({{"session", {{"id", "s1"}, {"name", "N"}, {"dir", "/d"}}}, {"views", Json::array()}}),
       Then::Session, false, "Session  N (s1)\nAgent     ()\nProject   ()\nFolder   /d\nViews    none\n", "", 0},
      {CannedPanel::ok({{"projectId", "p"}}), Then::VisibilityContext, false,
       "Project   p\nWebsite   none\nFolder    none set (set one in Visibility to get proposed changes)\nDeclined  "
       "none\n",
       "", 0},
      {CannedPanel::ok({{"projectId", "p"}}), Then::VisibilityContext, true,
       "{\"data\":{\"projectId\":\"p\"},\"ok\":true}\n", "", 0},
  };
  for (const auto& c : cases) {
    CannedPanel panel(always(c.raw));
    auto out = send(panel, {{"cmd", "x"}}, c.then, c.json);
    EXPECT_EQ(out.stdout_text, c.out) << c.raw;
    EXPECT_EQ(out.stderr_text, c.err) << c.raw;
    EXPECT_EQ(out.exit_code, c.exit) << c.raw;
  }

  // The desktop gone: a network error that may be retried.
  int port;
  {
    CannedPanel gone(always(""));
    // Only the port number outlives the block; the server behind it is closed, so the command
    // below meets a refused connection.
    port = gone.port();
  }
  CliContext ctx;
  ctx.env = {{"ORVANTA_PANEL_URL", "http://127.0.0.1:" + std::to_string(port)}, {"ORVANTA_AGENT_TOKEN", ""}};
  auto out = cli_send(false, true, ctx, CliRequest{Json{{"cmd", "session"}}});
  EXPECT_EQ(out.stderr_text,
            "error: network: Can't reach the orvanta app (Connection refused). Is the session still open?\n");
  EXPECT_EQ(out.exit_code, 8);
  // `panel_post` turns this URL down without connecting, yet the user sees the same kind of error
  // as for a closed app: `network`, retryable, exit code 8, with just the reason in brackets
  // changed.
  ctx.env["ORVANTA_PANEL_URL"] = "http://example.com/";
  out = cli_send(true, true, ctx, CliRequest{Json{{"cmd", "session"}}});
  auto j = Json::parse(out.stdout_text);
  EXPECT_EQ(j["error"]["message"], "Can't reach the orvanta app (bad panel URL). Is the session still open?");
  EXPECT_EQ(j["error"]["retryable"], true);
  EXPECT_EQ(j["error"]["next_action"]["type"], "wait_and_retry");
  EXPECT_EQ(out.exit_code, 8);
  // None of the commands sent through the fixture was one that waits, so no progress was reported.
  EXPECT_TRUE(lines.empty());
}

// `files` and `count` are loose JSON on purpose: tests put a number among the file names or text
// in place of the count to see how the loop copes.
Json job(const char* state, std::vector<Json> files, Json count = 4) {
  return {{"id", "j1"}, {"state", state}, {"count", count}, {"files", files}};
}
std::string status_answer(const Json& j) {
  // This view has a name but no title. A title in the output therefore comes from the start reply,
  // not from polling.
  return CannedPanel::ok({{"view", {{"id", "v1"}, {"name", "imgs"}}}, {"job", j}});
}

class CliImages : public ::testing::Test {
 protected:
  // Goes straight into the waiting loop, with `data` playing the reply to the start command. The
  // ten-second limit is far above what the scripted answers need, so a timeout shows up only where
  // a test shortens it.
  CliFinished run(CannedPanel& panel, Json data, bool json = false, bool progress = true,
                  std::chrono::milliseconds limit = 10s) {
    return cli_image_generate(json, progress, panel.url(), "tok", std::move(data),
                              CliWait{1ms, limit, [this](std::string_view l) { lines.emplace_back(l); }});
  }
  std::vector<std::string> lines;
  // `message` becomes the first progress line, the title names the images in the closing message,
  // and the id is what the loop polls with.
  const Json start = {{"view", {{"id", "v1"}, {"title", "Shoes"}}}, {"message", "Generating 4 in the panel."}};
};

TEST_F(CliImages, EachFileIsReportedOnceAndDoneSaysWhatWasMade) {
  CannedPanel panel(
      in_turn({status_answer(job("running", {})), status_answer(job("running", {"a.png"})),
               status_answer(job("running", {"a.png", 5, "b.png"})), status_answer(job("running", {"a.png", "b.png"})),
               status_answer(job("done", {"a.png", "b.png", "c.png", "d.png"}))}));
  // With neither message nor title in the start data, the loop falls back to "Generating in the
  // panel." and calls the result “Images”.
  auto out = run(panel, {{"view", {{"id", "v1"}}}});
  // The third answer holds a.png, 5 and b.png; the 5 is skipped, so b.png is number 2 and not 3.
  // The fourth answer has nothing new and prints nothing. The last brings two files at once and
  // gives two lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"Generating in the panel.", "1 of 4 ready · a.png", "2 of 4 ready · b.png",
                                             "3 of 4 ready · c.png", "4 of 4 ready · d.png"}));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "Made 4 in the panel as “Images”: a.png, b.png, c.png, d.png\n");
  EXPECT_EQ(out.stderr_text, "");
  for (const auto& body : panel.bodies()) EXPECT_EQ(body, (Json{{"cmd", "image_status"}, {"view", "v1"}}));
  // One poll per scripted answer and none after `done`.
  EXPECT_EQ(panel.bodies().size(), 5u);
}

TEST_F(CliImages, DoneInJsonCarriesTheJobAndTheFirstView) {
  Json done = job("done", {"a.png"}, 1);
  CannedPanel panel(always(status_answer(done)));
  auto out = run(panel, start, true);
  // The view printed is the one from the start reply, with its title; the view in the status
  // answer is left out.
  EXPECT_EQ(Json::parse(out.stdout_text), (Json{{"ok", true}, {"data", {{"job", done}, {"view", start["view"]}}}}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Generating 4 in the panel.", "1 of 1 ready · a.png"}));
  // A view without an id still polls, with null.
  CannedPanel again(always(status_answer(done)));
  run(again, Json::object());
  EXPECT_EQ(again.bodies()[0], (Json{{"cmd", "image_status"}, {"view", nullptr}}));
}

TEST_F(CliImages, EndingsOtherThanDone) {
  // The 900 ms are slack. The wait is rounded down to whole seconds, so up to 900 ms may pass
  // before it is worked out and (90900 - 900) / 1000 still gives the expected 90.
  const std::uint64_t reset = unix_now_ms() + 90'900;
  Json limit = job("failed", {"a.png", "b.png"});
  limit["failure"] = {{"kind", "limit_reached"}, {"message", "Out of credit."}, {"resetAt", reset}};
  // A reset time long past must give a wait of 0, not a negative one.
  Json none_made = job("failed", {});
  none_made["failure"] = {{"kind", "key_rejected"}, {"message", "The key was refused."}, {"resetAt", 1}};
  // There is no failure object and the count is text. The loop then falls back to `provider_error`
  // with a general message, and the count reads as 0, hence "1 of 0 made".
  Json bare = job("error", {"a.png"}, "four");
  Json cancelled = job("cancelled", {"a.png"});
  // A negative reset time isn't used, so the wait is null here and not 0 as for a time in the
  // past.
  cancelled["failure"] = {{"resetAt", -5}};
  struct Case {
    Json job;
    std::string code, message;
    int exit;
    Json retry_after;
  } cases[] = {
      {limit, "limit_reached", "Out of credit. 2 of 4 made (a.png, b.png).", 6, 90},
      {none_made, "key_rejected", "The key was refused. 0 of 4 made.", 3, 0},
      {bare, "provider_error", "The image request failed. 1 of 0 made (a.png).", 1, nullptr},
      {cancelled, "cancelled",
       "[orvanta] You cancelled “Shoes” in the panel. 1 of 4 made. Don’t retry unless they ask.", 5, nullptr},
      {job("interrupted", {}), "interrupted", "“Shoes” stopped when orvanta closed. 0 of 4 made; nothing was retried.",
       1, nullptr},
  };
  for (const auto& c : cases) {
    CannedPanel panel(always(status_answer(c.job)));
    auto out = run(panel, start, true);
    EXPECT_EQ(out.exit_code, c.exit) << c.job.dump();
    auto error = Json::parse(out.stdout_text)["error"];
    // `limit_reached` stays non-retryable even though it names a wait of 90 seconds. `details`
    // carries the job exactly as polled, so odd members such as the text count reach the reader
    // unchanged.
    EXPECT_EQ(error, (Json{{"code", c.code},
                           {"message", c.message},
                           {"status", nullptr},
                           {"retryable", false},
                           {"retry_after_seconds", c.retry_after},
                           {"details", {{"job", c.job}, {"view", start["view"]}}},
                           {"next_action", {{"type", "none"}}}}))
        << c.job.dump();
  }

  // No job at all.
  CannedPanel lost(always(CannedPanel::ok({{"view", {{"id", "v1"}}}})));
  // A good reply without a job can't be waited on: the loop stops at once with `internal` instead
  // of polling until the limit.
  auto out = run(lost, start, false);
  EXPECT_EQ(out.stderr_text, "error: internal: The panel lost track of these images.\n");
  EXPECT_EQ(out.exit_code, 1);
}

TEST_F(CliImages, ErrorsWhileWaiting) {
  // The app went away mid-way.
  CannedPanel gone(in_turn({status_answer(job("running", {"a.png"})), ""}));
  auto out = run(gone, start);
  EXPECT_EQ(out.stderr_text,
            "error: network: Lost the orvanta app (bad response). Images made so far are in work/images/.\n");
  EXPECT_EQ(out.exit_code, 8);

  // An error reply is printed as the desktop gave it.
  CannedPanel refused(always(CannedPanel::json_answer(
      404, {{"ok", false}, {"error", {{"code", "not_found"}, {"message", "No images view “v1”."}, {"status", 404}}}})));
  out = run(refused, start);
  EXPECT_EQ(out.stderr_text, "error: not_found: No images view “v1”.\n");
  EXPECT_EQ(out.exit_code, 4);

  // Still running past the limit, which leaves room for a second look even when one look is
  // slow on a busy machine.
  lines.clear();
  CannedPanel slow(always(status_answer(job("running", {"a.png"}))));
  out = run(slow, start, true, true, 1s);
  EXPECT_EQ(out.exit_code, 8);
  auto error = Json::parse(out.stdout_text)["error"];
  EXPECT_EQ(error["code"], "timeout");
  // The wording names 30 minutes although this run was limited to one second; the text doesn't
  // follow the limit passed in.
  EXPECT_EQ(error["message"], "“Shoes” is still generating after 30 minutes. Check it with the panel.");
  // Unlike the timeout of an ask, this one isn't retryable: the user is sent to the panel instead
  // of back to the command.
  EXPECT_EQ(error["retryable"], false);
  EXPECT_EQ(error["next_action"]["type"], "none");
  EXPECT_EQ(error["details"], (Json{{"job", job("running", {"a.png"})}, {"view", start["view"]}}));
  EXPECT_GE(slow.connections(), 2u);
  // At least two polls saw the same file, but it is reported once. The earlier run against `gone`
  // polled a.png as well, which is why `lines` was emptied before this one.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "1 of 4 ready · a.png"), 1);
}

TEST_F(CliImages, WithProgressOffNothingGoesToStandardError) {
  CannedPanel panel(
      in_turn({status_answer(job("running", {"a.png"})), status_answer(job("done", {"a.png", "b.png"}))}));
  auto out = run(panel, start, false, false);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(out.stderr_text, "");
  // The 4 is the job's `count`, which `job` defaults to 4; it isn't the length of the list, which
  // has two names here.
  EXPECT_EQ(out.stdout_text, "Made 4 in the panel as “Shoes”: a.png, b.png\n");
}

std::string ask_answer(const Json& data) { return CannedPanel::ok(data); }

class CliAsk : public ::testing::Test {
 protected:
  CliFinished run(CannedPanel& panel, bool json = false, bool progress = true, std::chrono::milliseconds limit = 10s) {
    // The start reply's `askId` comes back as the `ask` member of each poll, which the test below
    // checks with `k1`.
    return cli_visibility_ask(json, progress, panel.url(), "tok", {{"askId", "k1"}, {"total", 12}},
                              CliWait{1ms, limit, [this](std::string_view l) { lines.emplace_back(l); }});
  }
  std::vector<std::string> lines;
};

TEST_F(CliAsk, ProgressOnceEachAndTheFinishedLine) {
  Json finished = {{"state", "done"}, {"done", 12},     {"total", 12},
                   {"answered", 11},  {"mentioned", 4}, {"file", "/s/work/v/answers.json"},
                   {"free", false}};
  // A line is printed when the number changes, so the second 3 is silent. A `done` that isn't a
  // number reads as 0 and shows as "0 of 12" although it was 4 before. The `finished` answer is
  // never fetched, because `saving` already ends the loop.
  CannedPanel panel(in_turn({ask_answer({{"state", "running"}, {"done", 3}, {"total", 12}}),
                             ask_answer({{"state", "running"}, {"done", 3}, {"total", 12}}),
                             ask_answer({{"state", "running"}, {"done", 4}, {"total", 12}}),
                             ask_answer({{"state", "running"}, {"done", "x"}, {"total", 12}}),
                             ask_answer({{"state", "saving"}, {"done", 9}, {"total", 12}}), ask_answer(finished)}));
  // "saving" isn't running: the loop ends there.
  auto out = run(panel);
  EXPECT_EQ(lines, (std::vector<std::string>{"Asking.", "3 of 12", "4 of 12", "0 of 12"}));
  // A state that is neither `running` nor `done` counts as failed; with no failure object to
  // quote, the code and words are the defaults.
  EXPECT_EQ(out.stderr_text, "error: provider_error: The ask failed.\n");
  EXPECT_EQ(out.exit_code, 1);
  for (const auto& body : panel.bodies()) EXPECT_EQ(body, (Json{{"ask", "k1"}, {"cmd", "visibility_ask_status"}}));

  // `free` and `failure` each add a closing sentence, and `free` wins when both are there: the
  // second case doesn't mention "all failed". Missing numbers print as `null`, and a missing file
  // as `answers.json`.
  struct Case {
    Json data;
    std::string text;
  } cases[] = {
      {finished, "12 answers asked: 11 counted, 4 mention the product. Wrote /s/work/v/answers.json"},
      {{{"state", "done"},
        {"total", 3},
        {"answered", 0},
        {"mentioned", 0},
        {"free", true},
        {"failure", {{"message", "all failed"}}}},
       "3 answers asked: 0 counted, 0 mention the product. Wrote answers.json. No answer came back, so this ask "
       "doesn’t count against the limits."},
      {{{"state", "done"},
        {"total", 3},
        {"answered", 2},
        {"mentioned", 1},
        {"file", "a.json"},
        {"failure", {{"message", "The limit was reached."}}}},
       "3 answers asked: 2 counted, 1 mention the product. Wrote a.json. It stopped early: The limit was reached."},
      {{{"state", "done"}}, "null answers asked: null counted, null mention the product. Wrote answers.json"},
  };
  for (const auto& c : cases) {
    CannedPanel done(always(ask_answer(c.data)));
    EXPECT_EQ(run(done).stdout_text, c.text + "\n");
    // The same reply in JSON mode passes the data through untouched, without the fallbacks that
    // the text form applies.
    auto json = run(done, true);
    EXPECT_EQ(Json::parse(json.stdout_text), (Json{{"ok", true}, {"data", c.data}}));
    EXPECT_EQ(json.exit_code, 0);
  }
}

TEST_F(CliAsk, FailuresTimeoutsAndALostApp) {
  // The code inside `failure` becomes the error's code and so picks the exit code, 6 for
  // `limit_reached`. The whole status reply goes along as `details`.
  Json failed = {{"state", "failed"}, {"failure", {{"code", "limit_reached"}, {"message", "Three asks a day."}}}};
  CannedPanel panel(always(ask_answer(failed)));
  auto out = run(panel, true);
  EXPECT_EQ(out.exit_code, 6);
  EXPECT_EQ(Json::parse(out.stdout_text)["error"], (Json{{"code", "limit_reached"},
                                                         {"message", "Three asks a day."},
                                                         {"status", nullptr},
                                                         {"retryable", false},
                                                         {"retry_after_seconds", nullptr},
                                                         {"details", failed},
                                                         {"next_action", {{"type", "none"}}}}));

  lines.clear();
  Json running = {{"state", "running"}, {"done", 1}, {"total", 2}};
  CannedPanel slow(always(ask_answer(running)));
  // The 30 ms limit ends the wait while the state is still `running`. This timeout is retryable
  // because running the command again goes on waiting for the same ask.
  out = run(slow, true, true, 30ms);
  EXPECT_EQ(out.exit_code, 8);
  EXPECT_EQ(Json::parse(out.stdout_text)["error"],
            (Json{{"code", "timeout"},
                  {"message",
                   "The ask is still running after 30 minutes. Run the same command again to keep waiting; it never "
                   "starts a second ask."},
                  {"status", nullptr},
                  {"retryable", true},
                  {"retry_after_seconds", nullptr},
                  {"details", running},
                  {"next_action", {{"type", "wait_and_retry"}}}}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Asking.", "1 of 2"}));

  // The second answer has a status line but no blank line after it, so `panel_post` fails on it in
  // the middle of the wait.
  CannedPanel gone(in_turn({ask_answer(running), "HTTP/1.1 200 OK\r\n"}));
  out = run(gone);
  EXPECT_EQ(out.stderr_text,
            "error: network: Lost the orvanta app while waiting (bad response). The ask may still be running: run the "
            "same command again to wait for it; that never starts a second one.\n");
  EXPECT_EQ(out.exit_code, 8);

  CannedPanel unknown(always(CannedPanel::json_answer(
      404, {{"ok", false}, {"error", {{"code", "unknown_ask"}, {"message", "No such ask."}}}})));
  out = run(unknown);
  EXPECT_EQ(out.stderr_text, "error: unknown_ask: No such ask.\n");
  // The HTTP status 404 by itself would give 4; the listed code `unknown_ask` takes precedence and
  // gives 5.
  EXPECT_EQ(out.exit_code, 5);

  // Progress off: nothing but the result.
  lines.clear();
  CannedPanel quiet(in_turn({ask_answer(running), ask_answer(failed)}));
  out = run(quiet, false, false);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(out.stderr_text, "error: limit_reached: Three asks a day.\n");
}

// The whole way through cli_send: the start reply hands over to the loop.
TEST_F(CliAnswers, StartRepliesGoOnToTheirLoops) {
  CannedPanel images(in_turn({CannedPanel::ok({{"view", {{"id", "v9"}, {"title", "Hero"}}}, {"message", "Started."}}),
                              status_answer(job("done", {"h.png"}, 1))}));
  auto out = send(images, {{"cmd", "image_generate"}}, CliRequest::Then::ImageGenerate, false);
  EXPECT_EQ(out.stdout_text, "Made 1 in the panel as “Hero”: h.png\n");
  // Body 0 is the start command and body 1 the first poll. It asks for `v9`, the view named by the
  // start reply, not the `v1` that the status answers carry.
  EXPECT_EQ(images.bodies()[1], (Json{{"cmd", "image_status"}, {"view", "v9"}}));

  // A refused start never polls.
  CannedPanel refused(always(CannedPanel::json_answer(
      409, {{"ok", false}, {"error", {{"code", "no_provider"}, {"message", "Choose one."}, {"status", 409}}}})));
  out = send(refused, {{"cmd", "visibility_ask"}}, CliRequest::Then::VisibilityAsk, false);
  EXPECT_EQ(out.stderr_text, "error: no_provider: Choose one.\n");
  EXPECT_EQ(out.exit_code, 7);
  // One connection is the start command itself; a second would mean that the loop had begun
  // polling in spite of the refusal.
  EXPECT_EQ(refused.connections(), 1u);
  // Checked after both commands: the two lines belong to the image run, and the refused ask added
  // not even its opening "Asking."
  EXPECT_EQ(lines, (std::vector<std::string>{"Started.", "1 of 1 ready · h.png"}));
}

}  // namespace
}  // namespace orvanta
