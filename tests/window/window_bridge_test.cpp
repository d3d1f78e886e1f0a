// The native bridge inside the real window: the page served from orvanta-app://app/, calls over
// the scheme with browser mode's answers, events into the page, and frames of other origins
// kept away from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "net/http_server.h"
#include "window/window_harness.h"

namespace orvanta {
namespace {

using ::testing::HasSubstr;
using testing::WindowHarness;

TEST(WindowPage, TheEmbeddedPageLoadsFromTheAppSchemeAndTakesTheWindowTransport) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w(std::map<std::string, std::string>{});
  ASSERT_TRUE(w.open());
  EXPECT_EQ(w.eval("location.href"), "orvanta-app://app/");
  EXPECT_EQ(w.eval("location.origin"), "orvanta-app://app");
  EXPECT_EQ(w.eval("document.title"), "orvanta");
  EXPECT_EQ(w.eval("window.isSecureContext"), true);
  // The main module came from the embedded table and ran: the page rendered into #root and its
  // invoke/listen module chose the window transport (it installs the event entry point).
  EXPECT_THAT(w.eval("document.querySelector('script[type=module]').src").get<std::string>(),
              ::testing::StartsWith("orvanta-app://app/assets/"));
  auto rendered = w.run(R"JS(
    for (let i = 0; i < 400; i++) {
      if (document.getElementById('root').childElementCount > 0 && typeof window.__orvantaEvent === 'function') return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;)JS");
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  EXPECT_EQ(*rendered, true);
}

TEST(WindowPage, OpensAt1200By800TitledOrvantaAndWontShrinkBelow800By600) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  GtkWindow* window = w.window->gtk_window();
  EXPECT_STREQ(gtk_window_get_title(window), "orvanta");
  int width = 0, height = 0;
  auto size_is = [&](int x, int y) {
    return testing::pump_until([&] {
      gtk_window_get_size(window, &width, &height);
      return width == x && height == y;
    });
  };
  EXPECT_TRUE(size_is(1200, 800)) << width << "×" << height;
  gtk_window_resize(window, 400, 300);
  EXPECT_TRUE(size_is(800, 600)) << width << "×" << height;
  gtk_window_resize(window, 1000, 700);
  EXPECT_TRUE(size_is(1000, 700)) << width << "×" << height;
  EXPECT_TRUE(gtk_window_get_resizable(window));
}

TEST(WindowBridge, CallsGetBrowserModesAnswersAndRawBytesStayBytes) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  auto version = w.run("return invoke('plugin:app|version', {});");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ((*version)["status"], 200);
  EXPECT_EQ((*version)["type"], "application/json");
  EXPECT_EQ((*version)["body"], w.config->version);

  // An application command reaches the command layer; routing failures are JSON strings.
  auto unknown = w.run("return invoke('no_such_command', {});");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ((*unknown)["status"], 400);
  EXPECT_EQ((*unknown)["body"], "Command no_such_command not found");

  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  auto file = w.temp.path() / "all-bytes.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  auto read = w.run("return invoke('plugin:fs|read_file', { path: input });", file.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["status"], 200);
  EXPECT_EQ((*read)["type"], "application/octet-stream");
  Json expected = Json::array();
  for (int i = 0; i < 256; ++i) expected.push_back(i);
  EXPECT_EQ((*read)["bytes"], expected);

  // Shell calls pass the window's grants: save dialogs aren't granted.
  auto save = w.run("return invoke('plugin:dialog|save', {});");
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ((*save)["status"], 400);
  EXPECT_EQ((*save)["body"], "Command plugin:dialog|save not allowed by ACL");
}

TEST(WindowBridge, BodiesThatAreNotWellFormedCallsAreRefusedWithASentence) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  struct Case {
    const char* body;
    const char* says;
  } cases[] = {
      {"", "isn’t JSON"},
      {"{\"cmd\": ", "isn’t JSON"},
      {"{\"cmd\": \"a\", \"cmd\": \"b\"}", "isn’t JSON"},
      {"[1, 2]", "must be a JSON object"},
      {"{\"args\": {}}", "needs cmd"},
      {"{\"cmd\": 5}", "needs cmd"},
      {"{\"cmd\": \"plugin:app|version\", \"args\": [1]}", "must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = w.run("return post(input);", c.body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], 400) << c.body;
    ASSERT_TRUE((*r)["body"].is_string()) << c.body;
    EXPECT_THAT((*r)["body"].get<std::string>(), HasSubstr(c.says)) << c.body;
  }
  // Only POST reaches the bridge.
  auto get = w.run("const r = await fetch('orvanta-app://app/ipc'); return r.status;");
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ(*get, 405);
  // And the window still answers afterwards.
  auto after = w.run("return invoke('plugin:app|version', {});");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["status"], 200);
}

TEST(WindowBridge, EventsFromAnyThreadReachThePageInOrderAndOnlyWhenListenedFor) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  auto id = w.run("return listen('probe');");
  ASSERT_TRUE(id) << id.error();
  ASSERT_EQ((*id)["status"], 200);

  std::thread emitter([&] {
    for (int i = 0; i < 200; ++i) {
      w.app->events().emit_to(shell::kMainWindow, "probe", Json{{"n", i}, {"text", "“quoted” \\ </script>"}});
      w.app->events().emit_to(shell::kMainWindow, "unheard", Json{{"n", i}});
    }
    // A payload that is itself a JSON string stays a string.
    w.app->events().emit_to(shell::kMainWindow, "probe", Json("{\"not\": \"parsed\"}"));
  });
  emitter.join();
  ASSERT_TRUE(testing::pump_until([&] { return w.eval("seen.length") == 201; })) << w.eval("seen.length");
  Json seen = w.eval("seen");
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(seen[i][0], "probe");
    auto payload = json_read_strict(seen[i][1].get<std::string>());
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["n"], i);
    EXPECT_EQ((*payload)["text"], "“quoted” \\ </script>");
  }
  EXPECT_EQ(seen[200][1], "\"{\\\"not\\\": \\\"parsed\\\"}\"");
}

// Every HTML answer of the scheme carries the page's policy and can't be framed; other files
// don't need it. The policy is in force: an inline script doesn't run.
TEST(WindowPage, HtmlAnswersCarryThePolicyAndRefuseFraming) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  w.app->set_api_origin("http://127.0.0.1:8780");
  ASSERT_TRUE(w.open());
  auto r = w.run(R"JS(
    const page = await fetch('orvanta-app://app/');
    const script = await fetch('orvanta-app://app/bridge.js');
    return { csp: page.headers.get('Content-Security-Policy'), xfo: page.headers.get('X-Frame-Options'),
             scriptCsp: script.headers.get('Content-Security-Policy') };)JS");
  ASSERT_TRUE(r) << r.error();
  std::string expected_csp;
  for (const auto& [name, value] : shell::page_security_headers("http://127.0.0.1:8780", "orvanta-app:"))
    if (name == "Content-Security-Policy") expected_csp = value;
  EXPECT_EQ((*r)["csp"], expected_csp);
  EXPECT_THAT(expected_csp, HasSubstr("connect-src 'self' orvanta-app: http://127.0.0.1:8780;"));
  EXPECT_EQ((*r)["xfo"], "DENY");
  EXPECT_EQ((*r)["scriptCsp"], nullptr);

  auto inline_script = w.run(R"JS(
    const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.body.append(s);
    return { directive: await violation, ran: window.inlineRan === true };)JS");
  ASSERT_TRUE(inline_script) << inline_script.error();
  EXPECT_THAT((*inline_script)["directive"].get<std::string>(), HasSubstr("script-src"));
  EXPECT_EQ((*inline_script)["ran"], false);
}

// A loopback server for the frames and fetches of another origin.
class OtherOrigin {
 public:
  OtherOrigin() {
    auto s = net::loopback_bind();
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
    server->serve([this](const net::Request& req) {
      ++requests;
      net::Response res;
      if (req.target.starts_with("/frame")) {
        res.headers = {{"Content-Type", "text/html"}};
        res.body = R"HTML(<!doctype html><script>
          fetch('orvanta-app://app/ipc', { method: 'POST', body: JSON.stringify({ cmd: 'plugin:event|emit', args: { event: 'probe', payload: 'from the frame' } }) })
            .then((r) => parent.postMessage({ frame: 'ran', status: r.status }, '*'), (e) => parent.postMessage({ frame: 'ran', error: String(e) }, '*'));
        </script>)HTML";
        return res;
      }
      // The backend service's way: CORS for the app's origin only.
      auto origin = req.header("Origin").value_or("");
      if (origin == "orvanta-app://app") res.headers.emplace_back("Access-Control-Allow-Origin", origin);
      res.headers.emplace_back("Content-Type", "application/json");
      res.body = "{\"origin\": " + Json(origin).dump() + "}";
      return res;
    });
  }
  ~OtherOrigin() { server->stop(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

  std::unique_ptr<net::HttpServer> server;
  std::atomic<int> requests{0};
};

TEST(WindowBridge, ThePageCanFetchTheBackendOriginWithCors) {
  ORVANTA_NEEDS_DISPLAY();
  OtherOrigin backend;
  WindowHarness w;
  // The page's policy lets it reach the backend origin of this run, and no other.
  w.app->set_api_origin(backend.origin());
  ASSERT_TRUE(w.open());
  auto r = w.run("const r = await fetch(input + '/auth/me'); return { status: r.status, body: await r.json() };",
                 backend.origin());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], 200);
  EXPECT_EQ((*r)["body"]["origin"], "orvanta-app://app");
}

TEST(WindowBridge, FramesOfOtherOriginsCannotCallTheBridge) {
  ORVANTA_NEEDS_DISPLAY();
  OtherOrigin other;
  WindowHarness w(std::map<std::string, std::string>{
      {"/index.html", testing::kBridgePage},
      // An SVG document carries no policy, so its script runs in the sandbox's opaque origin.
      {"/sandboxed.svg", R"SVG(<svg xmlns="http://www.w3.org/2000/svg"><script><![CDATA[
        fetch('orvanta-app://app/ipc', { method: 'POST', body: JSON.stringify({ cmd: 'plugin:event|emit', args: { event: 'probe', payload: 'from the sandbox' } }) })
          .then((r) => parent.postMessage({ status: r.status }, '*'), (e) => parent.postMessage({ error: String(e) }, '*'));
      ]]></script></svg>)SVG"}});
  ASSERT_TRUE(w.open());
  ASSERT_EQ((*w.run("return listen('probe');"))["status"], 200);
  ASSERT_EQ((*w.run("return listen('marker');"))["status"], 200);
  // A sandboxed frame of the page's own document has an opaque origin: its call is refused.
  auto sandboxed = w.run(R"JS(
    const answer = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), { once: true }));
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.src = '/sandboxed.svg';
    document.body.append(frame);
    return await answer;)JS");
  ASSERT_TRUE(sandboxed) << sandboxed.error();
  EXPECT_FALSE(sandboxed->contains("status") && (*sandboxed)["status"] == 200) << sandboxed->dump();

  // A frame of another host isn't even loaded (the loopback address itself is the sessions').
  auto foreign = w.run(R"JS(
    const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
    const frame = document.createElement('iframe');
    frame.src = input + '/frame.html';
    document.body.append(frame);
    return await violation;)JS",
                       "http://localhost:" + std::to_string(other.server->port()));
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_THAT(foreign->get<std::string>(), HasSubstr("frame-src"));

  // Events keep their order: once the marker is here, a probe sent before it would be too.
  w.app->events().emit_to(shell::kMainWindow, "marker", Json(1));
  ASSERT_TRUE(testing::pump_until([&] { return w.eval("seen.some(([n]) => n === 'marker')") == true; }));
  EXPECT_EQ(w.eval("seen.filter(([n]) => n === 'probe').length"), 0);
  EXPECT_EQ(other.requests.load(), 0);
}

// A document that isn't HTML carries no content-security policy; the window's check of frame
// loads alone keeps the other origin's frame out of it. The frame's page is fetched (the check
// looks at the answer) but never runs.
TEST(WindowBridge, TheFrameLoadCheckKeepsOutFramesThatNoPolicyStops) {
  ORVANTA_NEEDS_DISPLAY();
  OtherOrigin other;
  const char* host = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" xmlns:h="http://www.w3.org/1999/xhtml">
<foreignObject width="300" height="200"><h:div id="box"/></foreignObject>
<script><![CDATA[
  window.got = [];
  addEventListener('message', (e) => window.got.push(e.data));
  window.nest = (url) => {
    const f = document.createElementNS('http://www.w3.org/1999/xhtml', 'iframe');
    f.src = url;
    document.getElementById('box').appendChild(f);
    return f;
  };
]]></script></svg>)SVG";
  WindowHarness w(std::map<std::string, std::string>{{"/index.html", testing::kBridgePage}, {"/host.svg", host}});
  ASSERT_TRUE(w.open());
  ASSERT_EQ((*w.run("return listen('probe');"))["status"], 200);
  auto r = w.run(R"JS(
    const frame = document.createElement('iframe');
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    frame.src = '/host.svg';
    document.body.append(frame);
    await loaded;
    window.hostFrame = frame.contentWindow;
    window.nested = hostFrame.nest(input + '/frame.html');
    return true;)JS",
                 other.origin());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(testing::pump_until([&] { return other.requests.load() >= 1; }));
  testing::pump_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(w.eval("hostFrame.got.length"), 0);
  EXPECT_EQ(w.eval("nested.contentWindow.location.href"), "about:blank");
  EXPECT_EQ(w.eval("seen.length"), 0);
}

}  // namespace
}  // namespace orvanta
