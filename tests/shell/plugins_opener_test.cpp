// The opener's URL scope and arguments (with a recording stand-in for the desktop), and the
// detached launch it uses, with ordinary programs rather than xdg-open.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/opener.h"
#include "shell/plugins/opener.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;

// Notes what the plugin asks the desktop to do, without doing it. The actions hold a pointer to
// this object, so it has to outlive the plugin; the tests declare it first for that reason. fail
// is read at each call, so a test can set it after the plugin has been built.
struct Recorder {
  std::vector<std::string> urls;
  std::vector<std::vector<fs::path>> reveals;
  std::optional<std::string> fail;
  OpenerActions actions() {
    return {[this](std::string_view url) -> Status {
              // Recorded before the failure is returned, so a failed attempt shows up as well. The
              // view is copied into a string, because the text it points to may be gone when the
              // test looks.
              urls.emplace_back(url);
              // The qualified name is needed: inside this struct, plain fail is the member.
              if (fail) return orvanta::fail("io", *fail);
              return {};
            },
            [this](const std::vector<fs::path>& items) -> Status {
              reveals.push_back(items);
              return {};
            }};
  }
};

Reply call(Plugin& p, const std::string& command, Json args) {
  PluginCall c;
  c.name = "plugin:opener|" + command;
  c.command = command;
  c.args = std::move(args);
  return p.handle(c);
}

// Turns the JSON string of a rejection back into plain text for comparison.
std::string rejection(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Reject) << r.text;
  return Json::parse(r.text).get<std::string>();
}

TEST(OpenerPlugin, OpensOnlyUrlsWithinTheScope) {
  Recorder rec;
  OpenerPlugin opener(grant_table_builtin(), rec.actions());
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://accounts.example.com/o/oauth2/auth?x=1", true},
      {"http://127.0.0.1:8780/page", true},
      {"mailto:support@orvanta.invalid", true},
      {"tel:+44123456", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"orvanta://auth/callback?code=1", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    // Clears the previous case's record, so the check for an empty list speaks of this URL alone.
    rec.urls.clear();
    auto r = call(opener, "open_url", {{"url", url}});
    if (allowed) {
      EXPECT_EQ(r.kind, Reply::Kind::Value);
      EXPECT_EQ(r.text, "null");
      EXPECT_EQ(rec.urls, std::vector<std::string>{url});
    } else {
      // The refused URL is repeated as given; for the empty one the sentence simply ends after
      // "url ".
      EXPECT_EQ(rejection(r), "Not allowed to open url " + url);
      EXPECT_TRUE(rec.urls.empty()) << "nothing may be opened";
    }
  }
}

TEST(OpenerPlugin, RefusesAChosenProgramAndPassesFailuresOn) {
  Recorder rec;
  OpenerPlugin opener(grant_table_builtin(), rec.actions());
  // Naming a program is refused even though the URL itself is within the scope, and nothing is
  // opened. A null value, as in the check further down, counts as not given.
  auto why = rejection(call(opener, "open_url", {{"url", "https://example.com"}, {"with", "/bin/sh"}}));
  EXPECT_NE(why.find("default program"), std::string::npos) << why;
  EXPECT_TRUE(rec.urls.empty());
  EXPECT_EQ(call(opener, "open_url", {{"url", "https://example.com"}, {"with", nullptr}}).kind, Reply::Kind::Value);

  rec.fail = "The link couldn’t be opened: xdg-open ended with exit status 3.";
  // The desktop's own message reaches the page unchanged.
  EXPECT_EQ(rejection(call(opener, "open_url", {{"url", "https://example.com"}})), *rec.fail);
  EXPECT_EQ(rejection(call(opener, "open_url", Json::object())),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  EXPECT_EQ(rejection(call(opener, "open_path", {{"path", "/bin/sh"}})), "Command plugin:opener|open_path not found");
}

TEST(OpenerPlugin, RevealTakesExistingAbsolutePaths) {
  std::string tmpl = (fs::temp_directory_path() / "orvanta-opener-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  auto archive = dir / "skills export.zip";
  // The blank in the name shows that the path is passed on whole, as one item.
  std::ofstream(archive) << "zip";
  Recorder rec;
  OpenerPlugin opener(grant_table_builtin(), rec.actions());

  auto r = call(opener, "reveal_item_in_dir", {{"paths", {archive.string()}}});
  EXPECT_EQ(r.kind, Reply::Kind::Value) << r.text;
  ASSERT_EQ(rec.reveals.size(), 1u);
  EXPECT_EQ(rec.reveals[0], std::vector<fs::path>{archive});

  EXPECT_EQ(rejection(call(opener, "reveal_item_in_dir", {{"paths", {(dir / "gone.zip").string()}}})),
            "The file " + (dir / "gone.zip").string() + " doesn’t exist.");
  EXPECT_EQ(rejection(call(opener, "reveal_item_in_dir", {{"paths", {"export.zip"}}})),
            "The path export.zip isn’t absolute.");
  EXPECT_EQ(rejection(call(opener, "reveal_item_in_dir", {{"paths", Json::array()}})),
            "No file was given to show in its folder.");
  EXPECT_EQ(rejection(call(opener, "reveal_item_in_dir", {{"paths", archive.string()}})),
            "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string \"" + archive.string() +
                "\", expected a sequence");
  // Still one from the first call: none of the four refusals above, for a missing file, a relative
  // path, an empty list and a bare string, reached the desktop.
  EXPECT_EQ(rec.reveals.size(), 1u);
  fs::remove_all(dir);
}

TEST(LaunchDetached, ReportsHowTheProgramEnded) {
  EXPECT_TRUE(platform::launch_detached("/bin/true", {}, std::chrono::seconds(10)).has_value());
  // The time is an upper limit for the wait, not a delay. A program that ends within it with a
  // status other than 0 counts as a failure, and the message has to carry that status; one that
  // can't be started gets a different message.
  auto failed = platform::launch_detached("/bin/sh", {"-c", "exit 4"}, std::chrono::seconds(10));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("exit status 4"), std::string::npos) << failed.error().message;
  auto missing = platform::launch_detached("/nonexistent/xdg-open", {}, std::chrono::seconds(10));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("can’t be started"), std::string::npos) << missing.error().message;
  // Still running when the wait is over: it counts as started and is left running.
  EXPECT_TRUE(platform::launch_detached("/bin/sleep", {"1"}, std::chrono::milliseconds(50)).has_value());
}

TEST(LaunchDetached, RunsInItsOwnProcessGroupWithArgumentsAsGiven) {
  std::string tmpl = (fs::temp_directory_path() / "orvanta-launch-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  auto out = dir / "out";
  // Field 5 of /proc/<pid>/stat is the process group ("sh" has no space in its name).
  std::string script = "read -r line < /proc/$$/stat; set -- $line; printf '%s %s\\n' \"$1\" \"$5\" > \"$0\"";
  // With "-c", sh takes the first argument after the script as $0, so the output path arrives
  // there without being pasted into the script. The file is read right after this call, so the
  // wait has to be long enough for the script to finish.
  auto r = platform::launch_detached("/bin/sh", {"-c", script, out.string()}, std::chrono::seconds(10));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto text = platform::read_file(out);
  ASSERT_TRUE(text.has_value());
  std::istringstream in(*text);
  long pid = 0, group = 0;
  in >> pid >> group;
  // If the numbers couldn't be read, both would be 0 and the comparison below would pass on
  // nothing.
  EXPECT_GT(pid, 0);
  // A process whose id equals its group's id leads that group; the next check adds that it isn't
  // the group of the test itself.
  EXPECT_EQ(pid, group);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
  fs::remove_all(dir);
}

TEST(FindProgram, SearchesPathForExecutables) {
  // The fallback is an empty path, so a missing program fails the comparison instead of throwing.
  EXPECT_EQ(platform::find_program("sh").value_or("").filename(), "sh");
  EXPECT_FALSE(platform::find_program("orvanta-no-such-program").has_value());
  // Joined to a folder from PATH, an empty name would stand for the folder itself, so it has to
  // count as not found.
  EXPECT_FALSE(platform::find_program("").has_value());
}

}  // namespace
}  // namespace orvanta::shell
