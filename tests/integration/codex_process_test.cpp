// The Codex account through a real `orvanta --browser` and /ipc: the scripted Codex CLI in HOME's
// .local/bin (where npm puts programs for one person), found on the agents' search path, looked
// at, and added as a provider; a signed-out CLI refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "support/process_env.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::TempDir;

using testing::read_all;

class CodexProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app && app->ready()) app->terminate();
  }

  fs::path home() const { return tmp.path() / "home"; }
  fs::path behaviour_file() const { return home() / ".fake-codex.json"; }
  fs::path providers_file() const { return tmp.path() / "data" / "com.orvanta.app" / "providers.json"; }

  void behave(const Json& b) {
    fs::create_directories(home());
    std::ofstream(behaviour_file()) << b.dump();
  }

  void start() {
    fs::create_directories(home() / ".local" / "bin");
    fs::create_symlink(ORVANTA_FAKE_CODEX, home() / ".local" / "bin" / "codex");
    fs::create_directories(tmp.path() / "shell");
    fs::create_symlink(fs::path(ORVANTA_TEST_FAKES) / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");
    app = std::make_unique<OrvantaProcess>(
        tmp.path() / "data", ORVANTA_EXE, std::vector<std::string>{"--browser"},
        std::vector<std::pair<std::string, std::string>>{{"HOME", home().string()},
                                                         {"SHELL", (tmp.path() / "shell" / "login-shell").string()}});
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
  }

  testing::HttpAnswer call(const std::string& cmd, const Json& args) { return testing::ipc_call(*app, cmd, args); }

  bool fakes_ended() const {
    std::ifstream in(behaviour_file().string() + ".pids");
    for (std::string l; std::getline(in, l);)
      if (testing::process_running(std::stoi(l))) return false;
    return true;
  }

  TempDir tmp;
  std::unique_ptr<OrvantaProcess> app;
};

TEST_F(CodexProcess, LookedAtAddedAndRefusedWhenSignedOut) {
  behave(
      {{"account", {{"type", "chatgpt"}, {"planType", "plus"}}},
       {"version", "codex-cli 0.77.0"},
       {"rateLimits", {{"primary", {{"usedPercent", 42.5}, {"windowDurationMins", 300}, {"resetsAt", 1700000000}}}}}});
  ASSERT_NO_FATAL_FAILURE(start());

  auto status = call("providers_codex_status", Json::object());
  ASSERT_EQ(status.status, 200) << status.body;
  Json s = Json::parse(status.body);
  EXPECT_EQ(s, (Json{{"found", true},
                     {"path", (home() / ".local" / "bin" / "codex").string()},
                     {"version", "codex-cli 0.77.0"},
                     {"signedIn", true},
                     {"account", "chatgpt"},
                     {"plan", "plus"},
                     {"limits", {{"usedPercent", 42.5}, {"windowMins", 300}, {"resetsAt", 1700000000000ULL}}},
                     {"error", nullptr}}));
  EXPECT_TRUE(testing::eventually([&] { return fakes_ended(); }, std::chrono::seconds(3)));

  auto added = call("providers_add_codex", Json{{"roles", {"agent", "image", "video"}}});
  ASSERT_EQ(added.status, 200) << added.body;
  Json list = Json::parse(added.body);
  ASSERT_EQ(list["providers"].size(), 1u);
  EXPECT_EQ(list["providers"][0]["id"], "codex");
  EXPECT_EQ(list["providers"][0]["usedFor"], (Json{"agent", "image"}));
  EXPECT_EQ(list["roles"]["image"], (Json{{"provider", "codex"}, {"model", nullptr}, {"shape", "9:16"}}));
  Json file = Json::parse(read_all(providers_file()));
  ASSERT_EQ(file["providers"].size(), 1u);
  EXPECT_EQ(file["providers"][0]["kind"], "codex");
  const auto added_at = file["providers"][0]["addedAt"];

  // Signed out now: nothing changes.
  behave({{"account", nullptr}});
  auto refused = call("providers_add_codex", Json{{"roles", {"agent"}}});
  ASSERT_EQ(refused.status, 400) << refused.body;
  Json err = Json::parse(refused.body);
  EXPECT_EQ(err["code"], "signed_out");
  EXPECT_EQ(err["message"], "The Codex CLI isn’t signed in. Run codex login in a terminal, then check again.");
  EXPECT_EQ(Json::parse(read_all(providers_file()))["providers"][0]["addedAt"], added_at);

  auto out = Json::parse(call("providers_codex_status", Json::object()).body);
  EXPECT_EQ(out["signedIn"], false);
  EXPECT_EQ(out["error"], nullptr);
  EXPECT_EQ(out["limits"], nullptr);
  EXPECT_TRUE(testing::eventually([&] { return fakes_ended(); }, std::chrono::seconds(3)));
}

TEST_F(CodexProcess, NoCodexOnThisComputer) {
  ASSERT_NO_FATAL_FAILURE(start());
  fs::remove(home() / ".local" / "bin" / "codex");
  auto status = call("providers_codex_status", Json::object());
  ASSERT_EQ(status.status, 200) << status.body;
  Json s = Json::parse(status.body);
  EXPECT_EQ(s["found"], false);
  EXPECT_EQ(s.size(), 8u);
  auto refused = call("providers_add_codex", Json{{"roles", Json::array()}});
  ASSERT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(Json::parse(refused.body)["code"], "signed_out");
  EXPECT_FALSE(fs::exists(providers_file()));
}

}  // namespace
}  // namespace orvanta
