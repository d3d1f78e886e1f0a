// The session panel's frames in the real window: the view files of the sessions open now show in
// sandboxed frames and as images; every other loopback port, and a session's port once that
// session has closed, stays out of the window although the page's policy names the loopback
// address with any port.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "net/http_server.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/studio/studio.h"
#include "support/process_env.h"
#include "window/window_harness.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A page that tells the window's page it ran, and from where.
std::string telling_page(const std::string& from) {
  return "<!doctype html><title>view</title><script>parent.postMessage({ from: '" + from +
         "', origin: String(self.origin) }, '*');</script>";
}

// The smallest PNG: one transparent pixel. (tiny.webm beside this file, found through the source tree rather than
// __FILE__, which a compiler cache may make relative: four frames of 16×16 VP8.)
const unsigned char kPixel[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f,
                                0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A loopback server that isn't a session's, serving the telling page under every path.
struct Outsider {
  explicit Outsider(std::unique_ptr<net::HttpServer> s) : server(std::move(s)) {
    server->serve([this](const net::Request&) {
      ++requests;
      net::Response res;
      res.headers = {{"Content-Type", "text/html"}};
      res.body = telling_page("outside");
      return res;
    });
  }
  ~Outsider() { server->stop(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
  std::unique_ptr<net::HttpServer> server;
  std::atomic<int> requests{0};
};

// Page helpers: every message any frame posts is kept in `messages`; `frame(url, sandbox)` adds a
// frame and answers the first message that frame posts.
const char* kFrameHelpers = R"JS(
  window.messages = [];
  addEventListener('message', (e) => messages.push(e.data));
  window.frames_ = [];
  window.frame = (url, sandbox) => {
    const f = document.createElement('iframe');
    if (sandbox) f.sandbox = 'allow-scripts';
    const told = new Promise((resolve) => addEventListener('message', (e) => { if (e.source === f.contentWindow) resolve(e.data); }));
    f.src = url;
    document.body.append(f);
    frames_.push(f);
    return told;
  };
  window.hrefOf = (i) => { try { return frames_[i].contentWindow.location.href; } catch { return 'cross-origin'; } };
  return true;)JS";

class WindowSessionFrames : public ::testing::Test {
 protected:
  // Opens a session and puts its view files in place; answers its snapshot.
  Json open_session(const std::string& name) {
    auto snap = session_create(rt, "u1", ProjectInfo{"p1", "Acme", "", "", "", ""}, name, "http://127.0.0.1:8780");
    EXPECT_TRUE(snap.has_value()) << snap.error().message;
    if (!snap) return Json();
    auto session = session_lookup_open(rt, (*snap)["id"].get<std::string>());
    write_file((*session)->dir / "views" / "page.html", telling_page(name));
    fs::copy_file(fs::path(ORVANTA_TEST_FAKES).parent_path() / "window" / "tiny.webm",
                  (*session)->dir / "work" / "tiny.webm");
    write_file((*session)->dir / "work" / "dot.png",
               std::string_view(reinterpret_cast<const char*>(kPixel), sizeof kPixel));
    return *snap;
  }

  void TearDown() override {
    if (rt) sessions_close_all(rt);
  }

  testing::TempFolder tmp;
  std::shared_ptr<SessionRuntime> rt;
};

TEST_F(WindowSessionFrames, OpenSessionsViewsShowAndEveryOtherLoopbackPortStaysOut) {
  ORVANTA_NEEDS_DISPLAY();
  testing::WindowHarness w;
  fs::create_directories(tmp.path() / "skills");
  rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), nullptr);
  rt->set_builtin_skills(tmp.path() / "skills");
  w.app->state().manage(rt);
  ASSERT_TRUE(w.open());
  ASSERT_EQ(w.run(kFrameHelpers), Json(true));

  // Sessions opened after the page loaded: their view files show, the page sandboxed in an
  // opaque origin, the image whole.
  Json a = open_session("session-a");
  Json b = open_session("session-b");
  ASSERT_TRUE(a.is_object() && b.is_object());
  std::string view_a = a["viewBase"].get<std::string>() + "views/page.html";
  std::string view_b = b["viewBase"].get<std::string>() + "views/page.html";
  auto shown = w.run("return await frame(input, true);", view_a);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, (Json{{"from", "session-a"}, {"origin", "null"}}));
  auto image = w.run(R"JS(
    const img = new Image();
    const done = new Promise((resolve) => { img.onload = () => resolve(img.naturalWidth); img.onerror = () => resolve('failed'); });
    img.src = input;
    return await done;)JS",
                     b["viewBase"].get<std::string>() + "work/dot.png");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*image, 1);
  auto video = w.run(R"JS(
    const v = document.createElement('video');
    const done = new Promise((resolve) => {
      v.onloadedmetadata = () => resolve([v.videoWidth, v.videoHeight]);
      v.onerror = () => resolve('failed: ' + (v.error && v.error.message));
    });
    v.preload = 'metadata';
    v.src = input;
    document.body.append(v);
    return await done;)JS",
                     b["viewBase"].get<std::string>() + "work/tiny.webm");
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(*video, (Json{16, 16}));

  // A loopback port that no session has: fetched (the check looks at the answer) but never shown.
  // Session b's frame, added after the outsider's answer came, tells when the window is past it.
  auto outsider_server = net::loopback_bind();
  ASSERT_TRUE(outsider_server) << outsider_server.error().message;
  Outsider outsider(std::move(*outsider_server));
  ASSERT_TRUE(w.run("frame(input, false); return true;", outsider.origin() + "/frame.html"));
  ASSERT_TRUE(testing::pump_until([&] { return outsider.requests.load() >= 1; }));
  auto later = w.run("return await frame(input, true);", view_b);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ((*later)["from"], "session-b");
  EXPECT_EQ(w.eval("hrefOf(1)"), "about:blank");

  // Once session a has closed, another server on its port is an outsider too.
  std::string origin_a = a["origin"].get<std::string>();
  auto port_a = static_cast<std::uint16_t>(std::stoi(origin_a.substr(origin_a.rfind(':') + 1)));
  session_close(rt, a["id"].get<std::string>());
  auto reused = net::HttpServer::bind("127.0.0.1", port_a);
  ASSERT_TRUE(reused) << reused.error().message;
  Outsider on_port_a(std::move(*reused));
  ASSERT_TRUE(w.run("frame(input, false); return true;", view_a));
  ASSERT_TRUE(testing::pump_until([&] { return on_port_a.requests.load() >= 1; }));
  auto last = w.run("return await frame(input, true);", view_b);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(w.eval("hrefOf(3)"), "about:blank");
  EXPECT_EQ(w.eval("messages.map((m) => m.from)"), (Json{"session-a", "session-b", "session-b"}));
}

// A running Studio's address shows in the window, framed as the panel frames it (scripts on its
// own origin), only while it runs: before its start and after its close the same server stays out.
TEST_F(WindowSessionFrames, ARunningStudioShowsOnlyWhileItRuns) {
  ORVANTA_NEEDS_DISPLAY();
  testing::WindowHarness w;
  fs::create_directories(tmp.path() / "skills");
  rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), nullptr);
  rt->set_builtin_skills(tmp.path() / "skills");
  w.app->state().manage(rt);
  ASSERT_TRUE(w.open());
  ASSERT_EQ(w.run(kFrameHelpers), Json(true));
  ASSERT_TRUE(w.run(R"JS(
    window.studioFrame = (url) => {
      const f = document.createElement('iframe');
      f.sandbox = 'allow-scripts allow-same-origin';
      const told = new Promise((resolve) => addEventListener('message', (e) => { if (e.source === f.contentWindow) resolve(e.data); }));
      f.src = url;
      document.body.append(f);
      frames_.push(f);
      return told;
    };
    return true;)JS"));

  // The fake reports this server as its Studio.
  auto server = net::loopback_bind();
  ASSERT_TRUE(server) << server.error().message;
  Outsider studio(std::move(*server));
  testing::ScopedEnv url("FAKE_HYPERFRAMES_URL", studio.origin() + "/");
  Json a = open_session("session-a");
  ASSERT_TRUE(a.is_object());
  std::string id = a["id"];
  std::string view_a = a["viewBase"].get<std::string>() + "views/page.html";
  write_file(fs::path(a["dir"].get<std::string>()) / "work" / "video" / "index.html", "<p>");

  // Not running yet: fetched, never shown.
  ASSERT_TRUE(w.run("frame(input, false); return true;", studio.origin() + "/"));
  ASSERT_TRUE(testing::pump_until([&] { return studio.requests.load() >= 1; }));
  ASSERT_TRUE(w.run("return await frame(input, true);", view_a));
  EXPECT_EQ(w.eval("hrefOf(0)"), "about:blank");

  StudioOptions options;
  options.search_path = fs::path(ORVANTA_TEST_FAKES).string();
  ASSERT_TRUE(session_studio_open(rt, id, options).has_value());
  ASSERT_TRUE(
      testing::pump_until([&] { return studio_status_json(**session_lookup_open(rt, id))["state"] == "running"; }));
  auto shown = w.run("return await studioFrame(input);", studio.origin() + "/");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, (Json{{"from", "outside"}, {"origin", studio.origin()}}));

  // Closed: the same server is an outsider again.
  ASSERT_TRUE(session_studio_close(rt, id).has_value());
  int before = studio.requests.load();
  ASSERT_TRUE(w.run("frame(input, false); return true;", studio.origin() + "/again"));
  ASSERT_TRUE(testing::pump_until([&] { return studio.requests.load() > before; }));
  ASSERT_TRUE(w.run("return await frame(input, true);", view_a));
  EXPECT_EQ(w.eval("hrefOf(3)"), "about:blank");
}

}  // namespace
}  // namespace orvanta
