// Finding the window module: files that aren't it are refused with the loader's reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "shell/plugins/dialog.h"
#include "shell/plugins/window_query.h"
#include "shell/window_module.h"
#include "support/temp_dir.h"

namespace orvanta::shell {
namespace {

using ::testing::HasSubstr;

// Loading can fail at three stages: the file is missing, the file isn't a library, or the library
// opens but lacks the expected symbol. The first two must name the path, the third the symbol, so
// the reader of the message knows which stage refused.
TEST(WindowModuleLoad, RefusesWhatIsNotTheWindowModule) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "text.so") << "not a library\n";
  struct Case {
    std::filesystem::path file;
    std::string reason;
  } cases[] = {
      {dir.path() / "orvanta-window.so", (dir.path() / "orvanta-window.so").string()},
      {dir.path() / "text.so", (dir.path() / "text.so").string()},
      // A real library, but not ours: it has no table to offer.
      {"libm.so.6", "orvanta_window_module"},
  };
  for (const auto& c : cases) {
    // The bare name libm.so.6 has no slash, so the dynamic loader finds it on its own search path
    // rather than in the test's folder.
    auto loaded = window_module_load(c.file);
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_THAT(loaded.error().message, HasSubstr(c.reason)) << c.file;
    // The reason has to stay on one line, whatever text the loader supplied.
    EXPECT_EQ(loaded.error().message.find('\n'), std::string::npos) << loaded.error().message;
  }
}

// Without a window the groups still know their commands: an unknown one is named as such, a
// known one is refused because there is no window.
TEST(WindowGroups, KnowTheirCommandsWithoutAWindow) {
  DialogPlugin dialogs;
  // One class serves both groups, and the name given here decides which commands it knows:
  // webview_size is unknown to window, just as title is unknown to webview.
  WindowQueryPlugin window("window"), webview("webview");
  // Rows without args send an empty object. The rows with a bad kind or buttons value show that
  // arguments are checked before the missing window is reported: shout gets the invalid args
  // answer, not the one about browser mode.
  struct Case {
    Plugin* group;
    std::string command;
    std::string answer;
    Json args = Json::object();
  } cases[] = {
      {&dialogs, "ask", "Command plugin:dialog|ask not found"},
      {&dialogs,
       "message",
       "Messages need orvanta’s window; dialogs aren’t available in browser mode.",
       {{"message", "Saved"}, {"kind", "warning"}, {"buttons", "OkCancel"}}},
      {&dialogs,
       "message",
       "invalid args `kind` for command `message`: unknown variant `shout`, expected one of `info`, `warning`, `error`",
       {{"message", "Saved"}, {"kind", "shout"}}},
      {&dialogs,
       "message",
       "invalid args `buttons` for command `message`: unknown variant `YesNo`, expected `Ok` or `OkCancel`",
       {{"message", "Saved"}, {"buttons", "YesNo"}}},
      {&dialogs,
       "save",
       "Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.",
       {{"options", {{"title", "Export"}, {"defaultPath", "/tmp/a.csv"}}}}},
      {&window, "set_title", "Command plugin:window|set_title not found"},
      {&window, "webview_size", "Command plugin:window|webview_size not found"},
      {&webview, "title", "Command plugin:webview|title not found"},
      {&webview, "webview_size", "This call needs orvanta’s window; window queries aren’t available in browser mode."},
  };
  for (const auto& c : cases) {
    PluginCall call;
    // The full name is what an unknown command's answer quotes, for example plugin:dialog|ask.
    call.name = "plugin:" + std::string(c.group->name()) + "|" + c.command;
    call.command = c.command;
    call.args = c.args;
    Reply r = c.group->handle(call);
    EXPECT_EQ(r.kind, Reply::Kind::Reject) << call.name;
    // A rejection's text is itself JSON, so the expected sentence is dumped to a quoted string
    // before the two are compared.
    EXPECT_EQ(r.text, Json(c.answer).dump()) << call.name;
  }
}

}  // namespace
}  // namespace orvanta::shell
