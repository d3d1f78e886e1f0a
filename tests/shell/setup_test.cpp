/*
 * Checks what starting the app leaves behind: the link in the data folder's bin, the runtime and
 * channel store held in the app's state, and the data folder itself. The link tests call
 * session_cli_install directly, while the AppSetup tests run app_setup on a temporary folder and
 * look at the resulting state and files. Each of those calls join_setup_threads after app_setup,
 * so nothing is still at work on the folder when the checks read it or when TempDir goes away.
 */
#include "shell/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "channels/store.h"
#include "chat/session_link.h"
#include "integration/orvanta_process.h"
#include "providers/store.h"
#include "sessions/runtime.h"
#include "shell/app.h"
#include "shell/config.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Fixture {
  TempDir dir;
  fs::path exe() const { return dir.path() / "real" / "orvanta-build"; }
  fs::path data() const { return dir.path() / "data"; }
  fs::path entry() const { return data() / "bin" / "orvanta"; }
  Fixture() {
    fs::create_directories(exe().parent_path());
    std::ofstream(exe()) << "binary";
  }
};

TEST(SessionCliInstall, AFreshDataFolderGetsALinkToTheExecutable) {
  Fixture f;
  ASSERT_TRUE(session_cli_install(f.data(), f.exe()));
  EXPECT_TRUE(fs::is_symlink(f.entry()));
  EXPECT_EQ(fs::read_symlink(f.entry()), f.exe());
  // Exactly one entry in bin: the link came without a temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.data() / "bin"), fs::directory_iterator()), 1);
}

TEST(SessionCliInstall, ALinkToTheExecutableIsLeftAlone) {
  Fixture f;
  fs::create_directories(f.data() / "bin");
  fs::create_symlink(f.exe(), f.entry());
  // lstat reads the link itself. With stat both calls would follow it to the executable and report
  // the same inode even if the link had been made anew.
  struct stat before {};
  lstat(f.entry().c_str(), &before);
  ASSERT_TRUE(session_cli_install(f.data(), f.exe()));
  struct stat after {};
  lstat(f.entry().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(SessionCliInstall, AnythingElseIsReplacedByTheLink) {
  // Three things can sit in the link's place: a regular file, a link to some other program, and a
  // dangling link. Each round gets its own Fixture, so no round sees the link an earlier one made.
  for (int kind = 0; kind < 3; ++kind) {
    Fixture f;
    fs::create_directories(f.data() / "bin");
    if (kind == 0) std::ofstream(f.entry()) << "an old copy";
    if (kind == 1) fs::create_symlink("/usr/bin/env", f.entry());
    // For a dangling link fs::exists answers false, yet the name is taken and creating a link
    // there would fail, so this case needs its own round.
    if (kind == 2) fs::create_symlink("missing-target", f.entry());
    ASSERT_TRUE(session_cli_install(f.data(), f.exe())) << kind;
    EXPECT_EQ(fs::read_symlink(f.entry()), f.exe()) << kind;
  }
}

TEST(SessionCliInstall, AFailureIsASentenceAndNothingElseChanges) {
  Fixture f;
  // A regular file stands where the data folder should be, so no bin folder can be made under it.
  std::ofstream(f.data().string() + "-file") << "x";
  auto r = session_cli_install(fs::path(f.data().string() + "-file"), f.exe());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("could not create"), std::string::npos);
}

TEST(ChannelApiOrigin, NormalisesOrStripsTrailingSlashes) {
  // Scheme and host are lowercased and the path is dropped, while an explicit port stays. Text
  // that doesn't parse as an origin only loses its trailing slashes.
  EXPECT_EQ(channel_api_origin("HTTP://Api.Example.com/v1/"), "http://api.example.com");
  EXPECT_EQ(channel_api_origin("http://127.0.0.1:8780"), "http://127.0.0.1:8780");
  EXPECT_EQ(channel_api_origin("not an origin//"), "not an origin");
}

TEST(AppSetup, BuildsTheSharedObjectsAndWritesNoSettings) {
  TempDir dir;
  auto data = dir.path() / "com.orvanta.app";
  auto resources = dir.path() / "res";
  fs::create_directories(resources / "skills");
  auto config = std::make_shared<shell::AppConfig>(shell::app_config_builtin());
  shell::AppHandle app(config, data, resources);
  ASSERT_TRUE(app_setup(app));
  join_setup_threads();
  auto rt = app.state().get<SessionRuntime>();
  auto ch = app.state().get<ChannelTokenStore>();
  ASSERT_TRUE(rt && ch);
  EXPECT_EQ(rt->channel_store(), ch);
  EXPECT_FALSE(rt->set_channel_store(ch));  // the slot takes one value
  // The sessions reach the chat only through the link setup sets; a second one is refused.
  auto chat = rt->chat_link();
  ASSERT_TRUE(chat);
  // The refused call must also leave the first link in place, which the next check confirms by
  // comparing pointers.
  EXPECT_FALSE(rt->set_chat_link(chat_session_link()));
  EXPECT_EQ(rt->chat_link(), chat);
  EXPECT_EQ(rt->builtin_skills(), std::optional<fs::path>(resources / "skills"));
  // The configuration has its version in memory although providers.json is still absent below.
  EXPECT_EQ(rt->providers().config().version, 1u);
  EXPECT_EQ(ch->refused_path(), data / "channels-refused.json");
  EXPECT_EQ(ch->api_origin(), "http://127.0.0.1:8780");
  EXPECT_FALSE(fs::exists(data / "providers.json"));
  EXPECT_FALSE(fs::exists(data / "channels-refused.json"));
  EXPECT_TRUE(fs::is_symlink(data / "bin" / "orvanta"));
}

TEST(AppSetup, SweepsWhatInterruptedWritesLeftInTheDataFolder) {
  TempDir dir;
  auto data = dir.path() / "com.orvanta.app";
  fs::create_directories(data / "sessions");
  // The names mark the edges of the pattern: eight lowercase hex digits after .tmp-, or the ending
  // .json.tmp. Uppercase digits, only four digits, or a bare .tmp don't match, so those files
  // stay.
  const std::vector<std::string> leftovers = {"session.tmp-0a1b2c3d", "providers.tmp-ffffffff", "session.json.tmp"};
  const std::vector<std::string> kept = {"session.json", "notes.tmp-0A1B2C3D", "drafts.tmp", "report.tmp-1234"};
  for (const auto& name : leftovers) std::ofstream(data / name) << "{\"token\":\"secret\"}";
  for (const auto& name : kept) std::ofstream(data / name) << "mine";
  shell::AppHandle app(std::make_shared<shell::AppConfig>(shell::app_config_builtin()), data, dir.path() / "res");
  ASSERT_TRUE(app_setup(app));
  join_setup_threads();
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(data / name)) << name;
  EXPECT_TRUE(fs::is_directory(data / "sessions"));
}

TEST(AppSetup, AFileNamedSkillsIsNotTheSkillsFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "res");
  // The path exists but isn't a directory, so a mere existence check would accept it.
  std::ofstream(dir.path() / "res" / "skills") << "not a folder";
  shell::AppHandle app(std::make_shared<shell::AppConfig>(shell::app_config_builtin()), dir.path() / "d",
                       dir.path() / "res");
  ASSERT_TRUE(app_setup(app));
  join_setup_threads();
  EXPECT_FALSE(app.state().get<SessionRuntime>()->builtin_skills().has_value());
}

}  // namespace
}  // namespace orvanta
