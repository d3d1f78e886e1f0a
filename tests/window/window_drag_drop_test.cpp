// Files dragged onto the real window by another X client: the page hears the shell's
// drag-and-drop events with the files' paths, and WebKit never sees a browser drop of them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/drag_drop.h"
#include "window/window_harness.h"

namespace orvanta {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::OwnDisplay;
using testing::WindowHarness;

// ---- reading the file list a drag carries ----

TEST(WindowDragPaths, OnlyLocalFileUrisBecomePaths) {
  using namespace std::string_literals;
  std::string host = g_get_host_name();
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///tmp/a.png\r\nfile:///tmp/b.mp4\r\n", {"/tmp/a.png", "/tmp/b.mp4"}},
      {"file:///tmp/a.png\nfile:///tmp/b.mp4", {"/tmp/a.png", "/tmp/b.mp4"}},  // bare line feeds, no last one
      {"  file:///tmp/a.png  \r\n\r\n", {"/tmp/a.png"}},
      {"# from the file manager\r\nfile:///tmp/a.png\r\n", {"/tmp/a.png"}},
      {"file:///tmp/with%20space%20%C3%A9.jpg\r\n", {"/tmp/with space é.jpg"}},
      {"file://localhost/tmp/a.png\r\n", {"/tmp/a.png"}},
      {"FILE:///tmp/a.png\r\n", {"/tmp/a.png"}},
      {"file://" + host + "/tmp/a.png\r\n", {"/tmp/a.png"}},
      {"file:///tmp/a.png\r\n\0"s, {"/tmp/a.png"}},  // a terminating NUL some sources add
      // Not files of this machine, or not URIs at all: skipped, the rest kept.
      {"https://example.com/a.png\r\nfile:///tmp/a.png\r\n", {"/tmp/a.png"}},
      {"file://elsewhere.example/tmp/a.png\r\n", {}},
      {"mailto:someone@example.com\r\ndata:text/plain,hi\r\norvanta://auth/callback\r\n", {}},
      {"/tmp/a.png\r\nfile:relative.png\r\nfile:\r\nfile://\r\n", {}},
      {"file:///tmp/a\0b.png\r\n"s, {}},
      {"file:///tmp/%00.png\r\nfile:///tmp/a%2Fb\r\n", {}},
      {"file:///tmp/%FF%FE.png\r\n", {}},  // not UTF-8: the page couldn't name it back
      {"\xff\xfe\x01garbage%%%\r\n\x80\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::drag_paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(WindowDragPaths, ThePayloadCarriesTypePathsAndPositionWhereKnown) {
  EXPECT_EQ(shell::drag_drop_payload("drop", {"/tmp/a b.png"}, shell::DragPoint{12.5, 40}).dump(),
            R"({"paths":["/tmp/a b.png"],"position":{"x":12.5,"y":40.0},"type":"drop"})");
  EXPECT_EQ(shell::drag_drop_payload("leave", {}, std::nullopt).dump(), R"({"paths":[],"type":"leave"})");
}

// ---- real drags ----

// The window under test, on a display of the test's own: the drag moves the one pointer of its
// display, which must not wander over windows of tests running beside it.
class WindowDragDrop : public ::testing::Test {
 protected:
  // One for the whole process: the toolkit stays connected to it once opened there.
  static OwnDisplay& display() {
    static OwnDisplay own;
    return own;
  }

  void SetUp() override {
    const std::string& name = display().name;
    if (GdkDisplay* open = gdk_display_get_default()) {
      if (name.empty() || name != gdk_display_get_name(open))
        GTEST_SKIP() << "needs a display of its own; run it in a process of its own (ctest does)";
    }
    if (name.empty()) GTEST_SKIP() << "Xvfb couldn't be started (is the xvfb package installed?)";
    setenv("DISPLAY", name.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    if (!shell::window_toolkit_init()) GTEST_SKIP() << "the display can't be opened";
    w = std::make_unique<WindowHarness>();
    ASSERT_TRUE(w->open());
    // The page listens as onDragDrop does, and records the browser's own drag events as a
    // drop zone of the page would (one that takes whatever is dropped).
    auto ready = w->run(R"JS(
      window.domDrags = [];
      for (const type of ['dragenter', 'dragover', 'dragleave', 'drop'])
        window.addEventListener(type, (e) => {
          window.domDrags.push(type);
          e.preventDefault();
        }, true);
      const r = await listen('window://drag-drop');
      return r.status;)JS");
    ASSERT_TRUE(ready) << ready.error();
    ASSERT_EQ(*ready, 200);
    ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->window->web_view())); }));
  }

  // The root position of a point of the web view.
  std::pair<int, int> on_screen(int x, int y) {
    GtkWidget* top = GTK_WIDGET(w->window->gtk_window());
    int ox = 0, oy = 0, vx = 0, vy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    gtk_widget_translate_coordinates(GTK_WIDGET(w->window->web_view()), top, 0, 0, &vx, &vy);
    return {ox + vx + x, oy + vy + y};
  }

  struct Outcome {
    std::optional<int> status;
    std::string said;  // the drag source's lines
  };

  // Drags `data` (the text/uri-list bytes) from a window below this one over the given points
  // of the web view, then drops it on the last one or, with `drop` false, takes it away again.
  // The source goes on from each point once the page has heard of the pointer there (see
  // drag_source): on a busy machine the window answers late, and a release before the last
  // point reached it would drop the files where the window last knew of the pointer.
  // `taken` says whether the window is expected to take the drag: the source then waits at each
  // point for it to, and for the page to hear of the pointer there.
  Outcome drag(const std::string& data, const std::vector<std::pair<int, int>>& points, bool drop, bool taken = true) {
    static int n = 0;
    auto file = w->temp.path() / ("drag-" + std::to_string(++n) + ".txt");
    auto out = w->temp.path() / ("said-" + std::to_string(n) + ".txt");
    auto heard = w->temp.path() / ("heard-" + std::to_string(n) + ".txt");
    std::ofstream(file, std::ios::binary) << data;
    std::ofstream{heard};
    std::size_t events_before = page_events().size();
    int height = 0;
    gtk_window_get_size(w->window->gtk_window(), nullptr, &height);
    auto from = on_screen(0, height + 40);
    std::vector<std::string> args = {ORVANTA_DRAG_SOURCE, "--data", file.string(), "--from",
                                     std::to_string(from.first) + "," + std::to_string(from.second)};
    for (auto [x, y] : points) {
      auto p = on_screen(x, y);
      args.insert(args.end(), {"--to", std::to_string(p.first) + "," + std::to_string(p.second)});
    }
    args.insert(args.end(), {"--end", drop ? "drop" : "leave"});
    if (taken) args.insert(args.end(), {"--heard", heard.string()});
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ORVANTA_DRAG_SOURCE, argv.data());
      _exit(127);
    }
    Outcome o;
    // The window keeps answering the drag meanwhile; the points the page heard of are handed to
    // the source in order.
    std::size_t told = 0;
    auto looked = std::chrono::steady_clock::now();
    testing::pump_until(
        [&] {
          int st = 0;
          if (waitpid(pid, &st, WNOHANG) == pid) o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          if (o.status) return true;
          if (told < points.size() && std::chrono::steady_clock::now() - looked > std::chrono::milliseconds(50)) {
            auto events = page_events();
            std::size_t reached = 0;
            for (std::size_t i = events_before; i < events.size() && reached < points.size(); ++i) {
              Json at{{"x", double(points[reached].first)}, {"y", double(points[reached].second)}};
              if (events[i].contains("position") && events[i]["position"] == at) ++reached;
            }
            if (reached > told) {
              std::ofstream lines(heard, std::ios::app);
              for (; told < reached; ++told) lines << told << "\n";
            }
            looked = std::chrono::steady_clock::now();
          }
          return false;
        },
        std::chrono::seconds(60));
    if (!o.status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    testing::pump_for(std::chrono::milliseconds(200));  // the last events into the page
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    o.said = s.str();
    return o;
  }

  // The drag events the page received.
  std::vector<Json> page_events() {
    std::vector<Json> out;
    Json seen = w->eval("window.seen");
    for (const auto& e : seen)
      if (e[0] == "window://drag-drop") {
        auto payload = json_read_strict(e[1].get<std::string>());
        EXPECT_TRUE(payload.has_value());
        if (payload) out.push_back(*payload);
      }
    return out;
  }

  static std::vector<std::string> types(const std::vector<Json>& events) {
    std::vector<std::string> t;
    for (const auto& e : events) t.push_back(e["type"].get<std::string>());
    return t;
  }

  void expect_page_untouched() {
    EXPECT_EQ(w->eval("location.href"), "orvanta-app://app/");
    EXPECT_EQ(w->eval("window.domDrags"), Json::array());
    EXPECT_EQ(w->eval("typeof window.post"), "function");  // the same document, still running
  }

  std::unique_ptr<WindowHarness> w;
};

TEST_F(WindowDragDrop, ADroppedFileReachesThePageWithItsPathAndNotAsABrowserDrop) {
  auto file = w->temp.path() / "clip one.mp4";
  std::ofstream(file) << "not really a video";
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string list = std::string(uri) + "\r\n";
  g_free(uri);

  auto o = drag(list, {{300, 200}, {520, 330}}, true);
  ASSERT_EQ(o.status, 0) << o.said;
  // The window took a copy: the source was never asked to delete its file.
  EXPECT_THAT(o.said, HasSubstr("end copy"));
  EXPECT_THAT(o.said, Not(HasSubstr("delete")));
  EXPECT_TRUE(std::filesystem::exists(file));
  expect_page_untouched();

  auto events = page_events();
  ASSERT_GE(events.size(), 3u) << Json(events).dump();
  auto t = types(events);
  EXPECT_EQ(t.front(), "enter");
  EXPECT_EQ(t.back(), "drop");
  for (std::size_t i = 1; i + 1 < t.size(); ++i) EXPECT_EQ(t[i], "over") << Json(events).dump();
  for (const auto& e : events) EXPECT_EQ(e["paths"], Json::array({file.string()})) << e.dump();
  // Where the file was let go, in the page's own pixels; "over" only when the position moved.
  EXPECT_EQ(events.back()["position"], (Json{{"x", 520.0}, {"y", 330.0}}));
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_NE(events[i]["position"], events[i - 1]["position"]) << Json(events).dump();
}

TEST_F(WindowDragDrop, FilesTakenAwayAgainEndWithLeaveAndNoDrop) {
  auto o = drag("file:///tmp/a.png\r\nfile:///tmp/b.png\r\n", {{400, 300}}, false);
  ASSERT_EQ(o.status, 0) << o.said;
  EXPECT_THAT(o.said, HasSubstr("end none"));
  auto events = page_events();
  ASSERT_GE(events.size(), 2u) << Json(events).dump();
  EXPECT_EQ(events.front()["type"], "enter");
  EXPECT_EQ(events.front()["paths"], Json::array({"/tmp/a.png", "/tmp/b.png"}));
  EXPECT_EQ(events.back(), (Json{{"type", "leave"}, {"paths", Json::array()}}));
  EXPECT_THAT(types(events), Not(::testing::Contains("drop")));
  expect_page_untouched();

  // The next drag starts afresh with its own enter.
  auto again = drag("file:///tmp/c.png\r\n", {{200, 100}}, true);
  ASSERT_EQ(again.status, 0) << again.said;
  auto all = page_events();
  std::vector<Json> later(all.begin() + static_cast<long>(events.size()), all.end());
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later.front()["type"], "enter");
  EXPECT_EQ(later.back()["type"], "drop");
  EXPECT_EQ(later.back()["paths"], Json::array({"/tmp/c.png"}));
}

TEST_F(WindowDragDrop, DragsWithoutLocalFilesAreRefusedAndNeitherThePageNorWebKitSeesThem) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"a web link", "https://example.com/page\r\n"},
      {"another machine's file", "file://elsewhere.example/etc/passwd\r\n"},
      {"garbage", "\xff\xfe\x01 not a uri %%%\r\nfile:\r\n\0\0"s},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    auto o = drag(c.data, {{350, 250}}, true, false);
    ASSERT_EQ(o.status, 0) << c.what << ": " << o.said;
    EXPECT_THAT(o.said, HasSubstr("end none")) << c.what;
    EXPECT_EQ(page_events(), std::vector<Json>{}) << c.what;
    expect_page_untouched();
  }
  // Still answering calls after all of it.
  auto title = w->run("return invoke('plugin:window|title', {});");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ((*title)["body"], "orvanta");
}

}  // namespace
}  // namespace orvanta
