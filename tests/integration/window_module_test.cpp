// The window's toolkit is loaded only when a window opens: browser mode never maps it, answers
// the dialog and window groups from its own side (file choosers through zenity), and a window
// module that is missing or isn't one leaves orvanta in browser mode, saying why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::OrvantaProcess;
using testing::TempDir;

constexpr const char* kToolkit[] = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "orvanta-window"};

testing::HttpAnswer call(const OrvantaProcess& app, const std::string& cmd, const Json& args) {
  return testing::http_raw(app.port(), "POST", "/ipc",
                           {"Host: 127.0.0.1:" + std::to_string(app.port()), "Authorization: Bearer " + app.token(),
                            "Content-Type: application/json"},
                           Json{{"cmd", cmd}, {"args", args}}.dump());
}

std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kNoFileDialog = Json("Choosing a file in browser mode needs zenity and a display.").dump();
const std::string kNoWindow =
    Json("This call needs orvanta’s window; window queries aren’t available in browser mode.").dump();

TEST(WindowModule, BrowserModeAnswersTheWindowsGroupsWithoutLoadingItsToolkit) {
  TempDir home;
  // No display: zenity, wherever it is, can't show a file chooser.
  OrvantaProcess app(home.path(), ORVANTA_EXE, {"--browser"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(app.ready()) << app.stdout_line() << app.stderr_text();

  // Arguments are read before the refusal, so a bad call learns what is wrong with it. (The
  // page's grants let only `open` of the dialog group through.)
  struct Case {
    const char* cmd;
    Json args;
    std::string body;  // the whole body, or a part of it when `part` is set
    bool part = false;
  } cases[] = {
      {"plugin:dialog|open", Json::object(), kNoFileDialog},
      {"plugin:dialog|open",
       {{"options", {{"multiple", true}, {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}}}},
       kNoFileDialog},
      {"plugin:dialog|open", {{"options", 5}}, "invalid args `options`", true},
      {"plugin:dialog|open", {{"options", {{"filters", {{{"name", "x"}}}}}}}, "missing field `extensions`", true},
      {"plugin:dialog|open", {{"options", {{"multiple", "yes"}}}}, "a boolean", true},
      {"plugin:window|title", Json::object(), kNoWindow},
      {"plugin:window|monitor_from_point", {{"x", 1}, {"y", 2}}, kNoWindow},
      {"plugin:webview|webview_size", {{"label", "main"}}, kNoWindow},
      {"plugin:window|title", {{"label", "other"}}, Json("There is no window labelled \"other\".").dump()},
  };
  for (const auto& c : cases) {
    auto r = call(app, c.cmd, c.args);
    EXPECT_EQ(r.status, 400) << c.cmd << " " << c.args.dump() << " " << r.body;
    if (c.part)
      EXPECT_THAT(r.body, HasSubstr(c.body)) << c.cmd << " " << c.args.dump();
    else
      EXPECT_EQ(r.body, c.body) << c.cmd << " " << c.args.dump();
  }

  std::string maps = maps_of(app.pid());
  ASSERT_THAT(maps, HasSubstr("libc.so"));
  for (const char* library : kToolkit) EXPECT_THAT(maps, ::testing::Not(HasSubstr(library)));
  EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

// In browser mode the page's file chooser is zenity's, found on orvanta's own PATH and run with
// its environment; the fake answers with a path that has a space in it.
TEST(WindowModule, BrowserModeChoosesFilesWithZenity) {
  TempDir home;
  fs::path log = home.path() / "zenity-argv";
  const char* path = std::getenv("PATH");
  OrvantaProcess app(home.path(), ORVANTA_EXE, {"--browser"},
                     {{"PATH", std::string(ORVANTA_TEST_FAKES) + ":" + (path ? path : "/usr/bin:/bin")},
                      {"DISPLAY", ":4242"},
                      {"ZENITY_FAKE_ANSWER", "/home/me/agent config.zip\n"},
                      {"ZENITY_FAKE_LOG", log.string()}});
  ASSERT_TRUE(app.ready()) << app.stdout_line() << app.stderr_text();
  auto r = call(app, "plugin:dialog|open",
                {{"options", {{"title", "Import"}, {"filters", {{{"name", "Zip"}, {"extensions", {"zip"}}}}}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, Json("/home/me/agent config.zip").dump());
  std::ifstream in(log, std::ios::binary);
  std::string argv((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(argv, std::string("--file-selection\0--title=Import\0--file-filter=Zip | *.zip\0", 58));
  EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

// A display to open a window on, but no window to load: orvanta says why on one line and
// serves the page in browser mode. The display is never reached in these cases.
TEST(WindowModule, AMissingOrBrokenModuleFallsBackToBrowserMode) {
  struct Case {
    const char* what;
    std::optional<std::string> module;  // the file beside the executable; none when unset
  } cases[] = {
      {"missing", std::nullopt},
      {"not a library", "this is not a shared library\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    TempDir home, bin;
    fs::path exe = bin.path() / "orvanta";
    std::error_code ec;
    fs::create_hard_link(ORVANTA_EXE, exe, ec);
    if (ec) fs::copy_file(ORVANTA_EXE, exe);
    if (c.module) std::ofstream(bin.path() / "orvanta-window.so") << *c.module;

    OrvantaProcess app(home.path(), exe, {}, {{"DISPLAY", ":4242"}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(app.ready()) << c.what << ": " << app.stdout_line() << app.stderr_text();
    auto r = call(app, "plugin:window|title", Json::object());
    EXPECT_EQ(r.body, kNoWindow) << c.what;
    std::string err = app.stderr_text();
    EXPECT_THAT(err, ::testing::StartsWith("orvanta: the window can’t be loaded (")) << c.what;
    EXPECT_THAT(err, HasSubstr((bin.path() / "orvanta-window.so").string())) << c.what;
    EXPECT_THAT(err, ::testing::EndsWith("); serving the page in browser mode\n")) << c.what;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    for (const char* library : {"libgtk-3", "libwebkit2gtk"})
      EXPECT_THAT(maps_of(app.pid()), ::testing::Not(HasSubstr(library))) << c.what;
    EXPECT_EQ(app.terminate(), std::optional<int>(0)) << c.what;
  }
}

}  // namespace
}  // namespace orvanta
