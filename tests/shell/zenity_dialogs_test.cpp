// Browser mode's file choosers: zenity (the fake in tests/fakes) found on the given PATH, its
// arguments built from the request, and its answers read as choice, cancel or failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "shell/zenity_dialogs.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, named after the process id and the test, so that test
// processes running side by side don't share a log. The fake writes the arguments it was started
// with to the log, and a missing log therefore means it wasn't started.
struct ZenityFixture : ::testing::Test {
  fs::path dir;
  fs::path log;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orvanta-zenity-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run that ended before TearDown could hold an old log, which
    // would pass for this test's.
    fs::remove_all(dir);
    fs::create_directories(dir);
    log = dir / "argv";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The environment: the fakes folder on PATH (after a relative entry and a missing folder,
  // which the lookup passes over), a display, and the fake's answer.
  std::vector<std::string> env(const std::string& answer, int exit = 0, bool display = true,
                               std::string path = "bin:/nonexistent-orvanta:" ORVANTA_TEST_FAKES) {
    // These NAME=value strings are handed to ZenityDialogs, so the test process's own environment
    // stays unchanged. The answer and exit status for the fake travel the same way.
    std::vector<std::string> e{"PATH=" + path, "ZENITY_FAKE_LOG=" + log.string(), "ZENITY_FAKE_ANSWER=" + answer,
                               "ZENITY_FAKE_EXIT=" + std::to_string(exit), "HOME=" + dir.string()};
    if (display) e.emplace_back("DISPLAY=:99");
    return e;
  }

  // Reads the log back as the argument list, empty when there is no log. Arguments are separated
  // by NUL bytes, so spaces and newlines inside one, as in the --separator value, stay part of it.
  // The bytes a, NUL, b, c, NUL give "a" and "bc", with the position moving from 0 to 2 to 5.
  std::vector<std::string> logged() const {
    std::ifstream in(log, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < all.size()) {
      auto end = all.find('\0', at);
      args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }
};

// The plain case the tests start from: one file, one filter and no default path, which gives three
// arguments in all.
DialogRequest open_request() {
  DialogRequest r;
  r.kind = DialogRequest::Kind::Open;
  r.title = "Import";
  r.filters = {FileFilter{"Zip", {"zip"}}};
  return r;
}

TEST(ZenityArgs, BuiltFromTheRequest) {
  DialogRequest save;
  save.kind = DialogRequest::Kind::Save;
  save.title = "Export";
  save.default_path = "orvanta-agent.zip";
  save.filters = {FileFilter{"Zip", {"zip"}}};
  // The order is part of the check: title, then the flags of the kind, then the file name, then
  // the filters. The extension zip turns into the pattern *.zip.
  EXPECT_EQ(zenity_args(save), (std::vector<std::string>{"--file-selection", "--title=Export", "--save",
                                                         "--filename=orvanta-agent.zip", "--file-filter=Zip | *.zip"}));

  // The kind is left at its default, which behaves as Open here. The unset title adds no argument,
  // the extension * stays a bare * instead of becoming *.*, and the filter without extensions is
  // left out.
  DialogRequest open;
  open.directory = true;
  open.multiple = true;
  open.filters = {FileFilter{"Images", {"png", "jpg"}}, FileFilter{"All", {"*"}}, FileFilter{"None", {}}};
  EXPECT_EQ(zenity_args(open),
            (std::vector<std::string>{"--file-selection", "--directory", "--multiple", "--separator=\n",
                                      "--file-filter=Images | *.png *.jpg", "--file-filter=All | *"}));

  // Open and save flags stay with their own kind.
  save.directory = true;
  save.multiple = true;
  auto args = zenity_args(save);
  EXPECT_EQ(std::count(args.begin(), args.end(), "--directory"), 0);
  EXPECT_EQ(std::count(args.begin(), args.end(), "--multiple"), 0);
}

TEST_F(ZenityFixture, AnswersTheChoiceCancelAndMultiple) {
  {
    // The newline that ends the output isn't part of the path.
    ZenityDialogs dialogs(env("/home/me/config.zip\n"));
    auto answer = dialogs.choose(open_request());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, Json("/home/me/config.zip"));
    EXPECT_EQ(logged(), (std::vector<std::string>{"--file-selection", "--title=Import", "--file-filter=Zip | *.zip"}));
  }
  {
    // Exit status 1 is the user's cancel. It comes back as a successful answer holding null, so
    // callers can tell it from a failure.
    ZenityDialogs dialogs(env("", 1));
    auto answer = dialogs.choose(open_request());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer->is_null());
  }
  {
    // Exit 0 without a path is no choice either.
    ZenityDialogs dialogs(env(""));
    auto answer = dialogs.choose(open_request());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
  }
  {
    auto request = open_request();
    request.multiple = true;
    // The second path contains a |, zenity's default separator. Because the request asks for
    // newlines between paths, the name isn't cut in two.
    ZenityDialogs dialogs(env("/a/one.zip\n/b/two | three.zip\n"));
    auto answer = dialogs.choose(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, Json(std::vector<std::string>{"/a/one.zip", "/b/two | three.zip"}));
  }
  {
    // The plugin's reply: the same answer as the page reads it.
    ZenityDialogs dialogs(env("/x y/z.zip\n"));
    Reply reply = dialogs.ask(open_request());
    EXPECT_EQ(reply.kind, Reply::Kind::Value);
    EXPECT_EQ(Json::parse(reply.text), Json("/x y/z.zip"));
  }
}

// Each value is joined to its flag with = in a single argument. A title of --directory therefore
// can't be read as an option, and the two spaces in the file name reach zenity unchanged.
TEST_F(ZenityFixture, PassesTitlesAndPathsWithSpacesOrLeadingDashesAsValues) {
  DialogRequest save;
  save.kind = DialogRequest::Kind::Save;
  save.title = "--directory";
  save.default_path = "-rf my  file.zip";
  ZenityDialogs dialogs(env("/tmp/-rf my  file.zip\n"));
  auto answer = dialogs.choose(save);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, Json("/tmp/-rf my  file.zip"));
  EXPECT_EQ(logged(), (std::vector<std::string>{"--file-selection", "--title=--directory", "--save",
                                                "--filename=-rf my  file.zip"}));
}

TEST_F(ZenityFixture, RefusesWithoutZenityOrADisplay) {
  const std::string sentence = "Choosing a file in browser mode needs zenity and a display.";
  fs::create_directories(dir / "empty");
  // A zenity that isn't executable doesn't count.
  { std::ofstream(dir / "empty" / "zenity") << "#!/bin/sh\n"; }
  // Each environment lacks one or more of the things a chooser needs, and all must get the same
  // code and sentence.
  std::vector<std::vector<std::string>> envs = {
      env("/a.zip\n", 0, true, (dir / "empty").string()),  // not on PATH
      env("/a.zip\n", 0, false),                           // no display
      {"DISPLAY=:1"},                                      // no PATH at all
  };
  // The display is there but zenity isn't, so a Wayland display by itself doesn't make the chooser
  // available.
  auto wayland = env("/a.zip\n", 0, false, (dir / "empty").string());
  wayland.emplace_back("WAYLAND_DISPLAY=wayland-0");
  envs.push_back(wayland);
  // DISPLAY is set but empty, which counts as having no display.
  auto empty_display = env("/a.zip\n", 0, false);
  empty_display.emplace_back("DISPLAY=");
  envs.push_back(empty_display);
  for (const auto& e : envs) {
    ZenityDialogs dialogs(e);
    auto answer = dialogs.choose(open_request());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "unsupported");
    EXPECT_EQ(answer.error().message, sentence);
    // The same refusal as the page gets it: a rejection whose text is the sentence as a JSON
    // string, without the code.
    Reply reply = dialogs.ask(open_request());
    EXPECT_EQ(reply.kind, Reply::Kind::Reject);
    EXPECT_EQ(Json::parse(reply.text), Json(sentence));
  }
  // No log means the fake wasn't started: the refusal comes before any process, not from zenity
  // failing.
  EXPECT_FALSE(fs::exists(log));

  // A Wayland display alone is enough.
  auto on_wayland = env("/w.zip\n", 0, false);
  on_wayland.emplace_back("WAYLAND_DISPLAY=wayland-0");
  ZenityDialogs dialogs(on_wayland);
  auto answer = dialogs.choose(open_request());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, Json("/w.zip"));
}

TEST_F(ZenityFixture, AFailureOrAMessageIsAnError) {
  // Status 255 is a failure where 1 would be a cancel. What the fake reports as its error ends up
  // after the fixed start of the message.
  auto failing = env("", 255);
  failing.emplace_back("ZENITY_FAKE_ERROR=cannot open display");
  ZenityDialogs dialogs(failing);
  auto answer = dialogs.choose(open_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "io");
  EXPECT_EQ(answer.error().message, "The file dialog failed: cannot open display");

  // The failing run above started the fake and may have left a log. Removing it lets the last
  // check speak for the message request alone.
  fs::remove(log);
  DialogRequest message;
  message.kind = DialogRequest::Kind::Message;
  message.message = "Hello";
  ZenityDialogs shown(env(""));
  auto refused = shown.choose(message);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "unsupported");
  EXPECT_FALSE(fs::exists(log));
}

// One chooser is used throughout while the dialogs attached to the plugin change. It has to ask
// the plugin at each call, since what it could reach when it was made was nothing.
TEST_F(ZenityFixture, TheSessionsChooserGoesThroughTheDialogGroup) {
  DialogPlugin plugin;
  auto chooser = dialog_file_chooser(plugin);
  FileChoice choice;
  choice.kind = FileChoice::Kind::Save;
  choice.title = "Export";
  choice.default_path = "agent.zip";
  choice.filter_name = "Zip";
  choice.extensions = {"zip"};
  // Nothing attached: refused with its code.
  auto none = chooser->choose(choice);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "unsupported");

  plugin.attach(std::make_shared<ZenityDialogs>(env("/out/agent.zip\n")));
  auto chosen = chooser->choose(choice);
  ASSERT_TRUE(chosen) << chosen.error().message;
  // The result has two layers: an error when the dialog couldn't be shown, and otherwise an
  // optional path that is empty after a cancel. Both are checked before the double dereference
  // below.
  ASSERT_TRUE(chosen->has_value());
  EXPECT_EQ(**chosen, fs::path("/out/agent.zip"));
  EXPECT_EQ(logged(), (std::vector<std::string>{"--file-selection", "--title=Export", "--save", "--filename=agent.zip",
                                                "--file-filter=Zip | *.zip"}));

  // Attaching again replaces the earlier dialogs, so the same choice now meets a cancel.
  plugin.attach(std::make_shared<ZenityDialogs>(env("", 1)));
  auto cancelled = chooser->choose(choice);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());

  // A missing display comes through as an error with its code and sentence intact, not as an empty
  // choice.
  plugin.attach(std::make_shared<ZenityDialogs>(env("", 0, false)));
  auto no_display = chooser->choose(choice);
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error().code, "unsupported");
  EXPECT_EQ(no_display.error().message, "Choosing a file in browser mode needs zenity and a display.");
}

// Follows a page call from its JSON arguments to zenity's command line and back. The fields sit
// under options, defaultPath becomes --filename, and multiple both adds the separator flag and
// makes the reply an array.
TEST_F(ZenityFixture, ThePageDialogCallsReachZenityInBrowserMode) {
  DialogPlugin plugin;
  plugin.attach(std::make_shared<ZenityDialogs>(env("/in/a.zip\n/in/b.zip\n")));
  PluginCall call;
  call.name = "plugin:dialog|open";
  call.command = "open";
  call.args = Json::parse(R"({"options": {"title": "Pick", "multiple": true, "defaultPath": "/in",
                                          "filters": [{"name": "Zip", "extensions": ["zip"]}]}})");
  Reply reply = plugin.handle(call);
  ASSERT_EQ(reply.kind, Reply::Kind::Value) << reply.text;
  EXPECT_EQ(Json::parse(reply.text), Json(std::vector<std::string>{"/in/a.zip", "/in/b.zip"}));
  EXPECT_EQ(logged(), (std::vector<std::string>{"--file-selection", "--title=Pick", "--multiple", "--separator=\n",
                                                "--filename=/in", "--file-filter=Zip | *.zip"}));

  // Messages still need the window.
  call.name = "plugin:dialog|message";
  // Zenity is still attached at this point, yet a message is refused with the dialog group's own
  // sentence. A message's fields stand at the top level of the arguments, not under options.
  call.command = "message";
  call.args = Json::parse(R"({"message": "Hi"})");
  Reply message = plugin.handle(call);
  EXPECT_EQ(message.kind, Reply::Kind::Reject);
  EXPECT_EQ(Json::parse(message.text),
            Json("Messages need orvanta’s window; dialogs aren’t available in browser mode."));
}

}  // namespace
}  // namespace orvanta::shell
