// The real executable with its window, seen from outside as the X server shows it: title, size,
// the minimum size it asks for, its icon, a later launch handing over, and closing the window
// ending the process. Also where no display is: browser mode, and one instance per data folder.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/raw_http.h"
#include "window/window_harness.h"

// Last: Xlib's macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvanta {
namespace {

using testing::OwnDisplay;
using testing::TempDir;

using testing::read_all;

// A running orvanta with its output in files.
class Orvanta {
 public:
  // `display`: the DISPLAY it gets; empty: none at all.
  Orvanta(const std::filesystem::path& home, std::vector<std::string> args, std::string display = "")
      : out(home / ("out-" + std::to_string(counter) + ".txt")),
        err(home / ("err-" + std::to_string(counter) + ".txt")) {
    ++counter;
    pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      setenv("XDG_DATA_HOME", home.c_str(), 1);
      unsetenv("ORVANTA_PANEL_URL");
      unsetenv("ORVANTA_AGENT_TOKEN");
      unsetenv("WAYLAND_DISPLAY");
      if (display.empty())
        unsetenv("DISPLAY");
      else
        setenv("DISPLAY", display.c_str(), 1);
      std::vector<std::string> all = {ORVANTA_EXE};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ORVANTA_EXE, argv.data());
      _exit(127);
    }
  }
  ~Orvanta() {
    if (!status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status && std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid)
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
  }
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (stdout_text().find(text) != std::string::npos) return true;
      if (wait(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string stdout_text() const { return read_all(out); }
  std::string stderr_text() const { return read_all(err); }

  pid_t pid = -1;
  std::optional<int> status;

 private:
  static inline int counter = 0;
  std::filesystem::path out, err;
};

// Windows of other tests on the same display come and go while this one looks at them; an
// error about a window that has just gone is expected, not fatal (Xlib's own handler exits).
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The X server's view of the windows.
class X {
 public:
  explicit X(const std::string& name) : dpy(XOpenDisplay(name.c_str())) { XSetErrorHandler(ignore_x_errors); }
  ~X() {
    if (dpy) XCloseDisplay(dpy);
  }
  explicit operator bool() const { return dpy != nullptr; }

  Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

  // The 32-bit items of a property.
  std::vector<unsigned long> cardinals(Window w, const char* name) {
    std::vector<unsigned long> out;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, atom(name), 0, 1 << 20, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + n);
    }
    if (data) XFree(data);
    return out;
  }

  std::string text(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, atom(name), 0, 1 << 16, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 8)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }

  // The mapped top-level windows of a process.
  std::vector<Window> windows_of(pid_t pid) {
    std::vector<Window> out;
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned n = 0;
    XSync(dpy, False);
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      auto p = cardinals(children[i], "_NET_WM_PID");
      XWindowAttributes a;
      if (p.size() == 1 && static_cast<pid_t>(p[0]) == pid && XGetWindowAttributes(dpy, children[i], &a) &&
          a.map_state == IsViewable)
        out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
  }

  std::optional<Window> wait_for_window(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto w = windows_of(pid);
      if (!w.empty()) return w.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // The window's pixels as packed RGB.
  std::vector<unsigned char> pixels(Window w, int& width, int& height) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    width = a.width;
    height = a.height;
    std::vector<unsigned char> rgb;
    XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return rgb;
    auto channel = [](unsigned long pixel, unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<unsigned char>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        rgb.push_back(channel(p, img->red_mask));
        rgb.push_back(channel(p, img->green_mask));
        rgb.push_back(channel(p, img->blue_mask));
      }
    XDestroyImage(img);
    return rgb;
  }

  void close_window(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
  }

  Display* dpy;
};

std::size_t distinct_colours(const std::vector<unsigned char>& rgb) {
  std::set<unsigned> seen;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3 * 7) seen.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  return seen.size();
}

void save_png(const std::vector<unsigned char>& rgb, int width, int height, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

TEST(WindowProcess, OpensItsWindowHandsOverLaterLaunchesAndEndsWhenTheWindowCloses) {
  OwnDisplay display;
  if (display.name.empty()) GTEST_SKIP() << "Xvfb couldn't be started (is the xvfb package installed?)";
  X x(display.name);
  ASSERT_TRUE(x) << "the display can't be opened";
  TempDir home;
  Orvanta app(home.path(), {}, display.name);
  auto window = x.wait_for_window(app.pid);
  ASSERT_TRUE(window) << app.stderr_text();

  EXPECT_EQ(x.text(*window, "_NET_WM_NAME"), "orvanta");
  EXPECT_EQ(x.text(*window, "WM_NAME"), "orvanta");
  XClassHint cls{};
  ASSERT_TRUE(XGetClassHint(x.dpy, *window, &cls));
  EXPECT_STREQ(cls.res_name, "orvanta");
  XFree(cls.res_name);
  XFree(cls.res_class);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(x.dpy, *window, &a));
  EXPECT_EQ(a.width, 1200);
  EXPECT_EQ(a.height, 800);
  // The window refuses to be made smaller than 800 × 600: it tells the window manager so.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x.dpy, *window, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 800);
  EXPECT_EQ(hints.min_height, 600);
  // The icon carried in the executable: 128 × 128 among the sizes offered.
  auto icon = x.cardinals(*window, "_NET_WM_ICON");
  bool has_128 = false;
  for (std::size_t i = 0; i + 1 < icon.size(); i += 2 + icon[i] * icon[i + 1])
    if (icon[i] == 128 && icon[i + 1] == 128) has_128 = true;
  EXPECT_TRUE(has_128);

  // Once the page has drawn, keep a picture of the window for people to look at.
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    rgb = x.pixels(*window, width, height);
    if (distinct_colours(rgb) > 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(distinct_colours(rgb), 20u) << "the page didn't draw";
  // The first answers have shown once the picture holds still over a few captures in a row (a
  // spinner or a screen fading in keeps it moving).
  for (int still = 0; still < 3 && std::chrono::steady_clock::now() < deadline;) {
    auto again = x.pixels(*window, width, height);
    still = again == rgb ? still + 1 : 0;
    rgb = std::move(again);
  }
  save_png(rgb, width, height, std::filesystem::path(ORVANTA_ARTIFACTS) / "window.png");

  // A later launch with a link hands it over and ends with 0, without a window of its own.
  Orvanta later(home.path(), {"orvanta://auth/callback?code=1"}, display.name);
  EXPECT_EQ(later.wait(), 0) << later.stderr_text();
  EXPECT_EQ(later.stdout_text(), "");
  EXPECT_EQ(x.windows_of(app.pid).size(), 1u);
  EXPECT_FALSE(app.wait(std::chrono::milliseconds(0)));

  // Closing the window ends the application through its exit.
  x.close_window(*window);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(home.path() / "com.orvanta.app" / "instance.sock"));
}

TEST(WindowProcess, WithoutADisplayItServesThePageInBrowserMode) {
  TempDir home;
  Orvanta app(home.path(), {});
  ASSERT_TRUE(app.wait_for_output("\n")) << app.stderr_text();
  EXPECT_THAT(app.stdout_text(),
              ::testing::MatchesRegex("orvanta: page at http://127\\.0\\.0\\.1:[0-9]+/#token=[0-9a-f]{64}\n"));
  kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST(WindowProcess, BrowserModeKeepsToOneInstancePerDataFolderToo) {
  TempDir home, other;
  Orvanta first(home.path(), {"--browser"});
  ASSERT_TRUE(first.wait_for_output("\n")) << first.stderr_text();
  Orvanta second(home.path(), {"--browser", "orvanta://auth/x"});
  EXPECT_EQ(second.wait(), 0) << second.stderr_text();
  EXPECT_EQ(second.stdout_text(), "");
  // Another data folder is another instance.
  Orvanta elsewhere(other.path(), {"--browser"});
  EXPECT_TRUE(elsewhere.wait_for_output("orvanta: page at ")) << elsewhere.stderr_text();
  for (auto* p : {&first, &elsewhere}) {
    kill(p->pid, SIGTERM);
    EXPECT_EQ(p->wait(), 0);
  }
}

TEST(WindowProcess, BrowserModeRefusesWindowQueriesWithASentence) {
  TempDir home;
  Orvanta app(home.path(), {"--browser"});
  ASSERT_TRUE(app.wait_for_output("\n")) << app.stderr_text();
  std::smatch m;
  std::string line = app.stdout_text();
  ASSERT_TRUE(std::regex_search(line, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/#token=([0-9a-f]{64})"))) << line;
  int port = std::stoi(m[1]);
  std::string token = m[2];
  for (const char* cmd : {"plugin:window|inner_size", "plugin:window|title", "plugin:webview|get_all_webviews"}) {
    auto r = testing::http_raw(
        port, "POST", "/ipc",
        {"Host: 127.0.0.1:" + std::to_string(port), "Authorization: Bearer " + token, "Content-Type: application/json"},
        Json{{"cmd", cmd}, {"args", Json::object()}}.dump());
    EXPECT_EQ(r.status, 400) << cmd << " " << r.head;
    EXPECT_EQ(r.body, Json("This call needs orvanta’s window; window queries aren’t available in browser mode.").dump())
        << cmd;
  }
  kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

}  // namespace
}  // namespace orvanta
