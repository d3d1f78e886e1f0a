// Page export through the real headless Chromium against a session's real loopback server: the
// picture sizes read from the PNG header, navigations away refused, a load that never ends, and
// nothing of the browser left behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/page_export.h"
#include "sessions/panel/view_files.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "support/eventually.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

constexpr const char* kChromium = "/usr/bin/chromium";

// A loopback listener of the test's own: counts connections, and answers each with `answer`
// or, when it is empty, holds it open without a word until the listener ends.
class Listener {
 public:
  explicit Listener(std::string answer) : answer(std::move(answer)) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { run(); });
  }
  ~Listener() {
    stop = true;
    thread.join();
    for (int c : held) ::close(c);
    ::close(fd);
  }
  int port = 0;
  std::atomic<int> connections{0};  // requests answered, or connections held

 private:
  void run() {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (answer.empty()) {
        ++connections;
        held.push_back(c);
        continue;
      }
      // Only a request counts: the browser may connect ahead of a navigation it then never makes.
      char buf[4096];
      pollfd r{c, POLLIN, 0};
      if (::poll(&r, 1, 1000) <= 0 || ::recv(c, buf, sizeof buf, 0) <= 0) {
        ::close(c);
        continue;
      }
      ++connections;
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(answer.size()) + "\r\n\r\n" + answer;
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string answer;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::vector<int> held;
  std::thread thread;
};

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<PngSize> png_size(const std::string& png) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 24 || png.compare(0, 8, kSignature) != 0 || png.compare(12, 4, "IHDR") != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return PngSize{be32(16), be32(20)};
}

// Processes still alive among this test program's children (the browser's orphans come here:
// the program is their subreaper); exited ones are reaped first.
std::vector<std::string> live_children() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
  std::vector<std::string> out;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z") out.push_back(line.substr(0, close_paren + 1));
  }
  return out;
}

class PageExport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " isn't installed: page export can't be tried";
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Profile folders go to a temporary folder of the test's own, so what is left shows.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir = old;
    fs::create_directories(tmp.path() / "tmp");
    ::setenv("TMPDIR", (tmp.path() / "tmp").c_str(), 1);
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    ProjectInfo project;
    project.id = "p1";
    auto snap = session_create(rt, "u1", project, "Export", "http://127.0.0.1:8780");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    id = (*snap)["id"];
    session = *session_lookup_open(rt, id);
  }
  void TearDown() override {
    if (!rt) return;
    sessions_close_all(rt);
    if (old_tmpdir)
      ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  std::string page(const std::string& view_id, const std::string& file, const std::string& html) {
    write_all(session->dir / file, html);
    ViewMeta v;
    v.id = view_id;
    v.name = view_id;
    v.title = view_id;
    v.kind = "page";
    v.file = file;
    session->with_record([&](SessionMeta& meta) { meta.views.push_back(v); });
    return view_id;
  }

  // Chromium's own start counts against the load limit, and on a busy machine it alone can take
  // most of the usual limit: tests that don't test the limit give it room.
  static PageExportOptions roomy() {
    PageExportOptions o;
    o.load_limit = std::chrono::seconds(90);
    return o;
  }
  Result<std::string> export_view(const std::string& view, std::string_view viewport,
                                  PageExportOptions options = roomy()) {
    auto target = TRY(view_export_target(rt, id, view));
    return page_export_png(target.url, target.origin, export_viewport(viewport), options);
  }

  void expect_nothing_left() {
    std::string left_files;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path() / "tmp")) left_files += " " + e.path().string();
    EXPECT_EQ(left_files, "") << "a profile folder was left";
    // Chromium's crash handlers run in sessions of their own, outside the group the export
    // ends, and leave by themselves once the browser is gone: a moment later on a busy machine.
    auto left = live_children();
    bool gone = eventually(
        [&] {
          left = live_children();
          return left.empty();
        },
        30s);
    EXPECT_TRUE(gone) << "still running: " << (left.empty() ? "" : left.front());
  }

  TempFolder tmp;
  std::optional<std::string> old_tmpdir;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  std::string id;
};

TEST_F(PageExport, PictureSizesByViewportThroughTheCommandLayer) {
  page("vreport", "views/report/index.html", "<!doctype html><title>Q3</title><h1>Report</h1>");
  shell::AppHandle app(std::make_shared<const shell::AppConfig>(shell::app_config_builtin()), tmp.path(), tmp.path());
  app.state().manage(rt);
  struct Case {
    const char* viewport;
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Case& c : {Case{"desktop", 2560, 1600}, Case{"mobile", 1080, 1920}, Case{"tablet", 2560, 1600}}) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Invocation inv;
    inv.cmd = "view_export";
    inv.args = {{"sessionId", id}, {"viewId", "vreport"}, {"viewport", c.viewport}};
    inv.app = &app;
    inv.reply = [promise](Reply r) { promise->set_value(std::move(r)); };
    ASSERT_TRUE(ipc_invoke_handler(shell::command_table(), std::move(inv)));
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << c.viewport;
    Reply r = future.get();
    ASSERT_EQ(r.kind, Reply::Kind::Bytes) << c.viewport << ": " << r.text;
    auto size = png_size(r.text);
    ASSERT_TRUE(size.has_value()) << c.viewport << ": not a PNG";
    EXPECT_EQ(size->width, c.width) << c.viewport;
    EXPECT_EQ(size->height, c.height) << c.viewport;
    expect_nothing_left();
  }
}

TEST_F(PageExport, NavigationsAwayAreRefusedAndThePageStays) {
  Listener other("<!doctype html><title>elsewhere</title>");
  std::string away = "http://127.0.0.1:" + std::to_string(other.port) + "/";
  // One attempt while the page loads, one during the settling time after its load.
  page("vnav", "views/nav.html",
       "<!doctype html><body style='background:#123456'><script>location = '" + away +
           "';\nwindow.addEventListener('load', () => setTimeout(() => { location.href = '" + away +
           "x'; }, 200));</script></body>");
  auto png = export_view("vnav", "desktop");
  ASSERT_TRUE(png.has_value()) << png.error().message;
  EXPECT_EQ(png_size(*png)->width, 2560u);
  EXPECT_EQ(other.connections.load(), 0) << "the page reached another site";
  expect_nothing_left();
}

TEST_F(PageExport, ALoadThatNeverEndsIsGivenUp) {
  Listener hold("");
  page("vslow", "views/slow.html",
       "<!doctype html><img src='http://127.0.0.1:" + std::to_string(hold.port) + "/never.png'>");
  PageExportOptions options;
  options.load_limit = 4s;
  auto started = std::chrono::steady_clock::now();
  auto png = export_view("vslow", "desktop", options);
  ASSERT_FALSE(png.has_value());
  EXPECT_STREQ(png.error().code, "export");
  EXPECT_EQ(png.error().message, "The page didn't finish loading.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_GE(hold.connections.load(), 1) << "the page's picture was never asked for";
  expect_nothing_left();
}

TEST_F(PageExport, NoChromiumNoAddressNoExport) {
  page("vpage", "views/p.html", "<p>");
  auto target = view_export_target(rt, id, "vpage");
  ASSERT_TRUE(target.has_value());
  PageExportOptions missing;
  missing.chromium = tmp.path() / "no-chromium";
  auto none = page_export_png(target->url, target->origin, export_viewport("desktop"), missing);
  ASSERT_FALSE(none.has_value());
  EXPECT_STREQ(none.error().code, "unsupported");
  EXPECT_EQ(none.error().message, "Exporting pages needs Chromium, which isn’t installed on this computer.");

  // Without a running loopback server there is no view base, so no address.
  auto bare = page_export_png("views/p.html", "", export_viewport("desktop"));
  ASSERT_FALSE(bare.has_value());
  EXPECT_STREQ(bare.error().code, "internal");
  EXPECT_EQ(bare.error().message, "The view's address is invalid.");
  expect_nothing_left();
}

TEST(UrlOrigin, AsciiSerialisation) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5000/v/key/views/a.html", "http://127.0.0.1:5000"},
      {"HTTP://Example.COM:80/x", "http://example.com"},
      {"https://example.com:443?q", "https://example.com"},
      {"https://user:pw@example.com:8443#f", "https://example.com:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"about:blank", "null"},
      {"data:text/html,<p>", "null"},
      {"file:///etc/passwd", "null"},
      {"views/a.html", std::nullopt},
      {"http:example.com", std::nullopt},
      {"http://:80/", std::nullopt},
      {"http://example.com:99999/", std::nullopt},
      {"http://example.com:8x/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace orvanta
