// Images made from a session terminal through a real `orvanta --browser`: a terminal agent (a
// script in the place of Codex) runs `orvanta image generate` in its own terminal against the fake
// provider, set up as the image provider in providers.json with its key in the real keyring.
// The command waits for the job, prints what it made and exits 0; the files are in the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/random.h"
#include "fake_provider.h"
#include "integration/orvanta_process.h"
#include "platform/secret_store.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::TempDir;

const fs::path kFakes = fs::path(ORVANTA_TEST_FAKES);

using testing::read_all;

TEST(ImagesProcess, AnAgentsImageGenerateWaitsPrintsWhatItMadeAndExitsZero) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  TempDir tmp;
  auto fake = testing::FakeProvider::start({.key = "sk-images-process-77"});
  ASSERT_TRUE(fake) << fake.error().message;

  // The image provider, as an earlier run left it: the record and role in providers.json, the
  // key in the keyring.
  const std::string provider_id = "imagery-" + random_hex(4);
  platform::SecretStore keyring{"app.orvanta.providers"};
  ASSERT_TRUE(keyring.set(provider_id, "sk-images-process-77"));
  struct KeyGone {
    platform::SecretStore& k;
    std::string id;
    ~KeyGone() { (void)k.remove(id); }
  } key_gone{keyring, provider_id};
  const fs::path providers = tmp.path() / "data" / "com.orvanta.app" / "providers.json";
  fs::create_directories(providers.parent_path());
  std::ofstream(providers)
      << Json{{"version", 1},
              {"providers",
               {{{"id", provider_id},
                 {"kind", "openai"},
                 {"name", "Imagery"},
                 {"baseUrl", (*fake)->origin() + "/v1"},
                 {"apiStyle", nullptr},
                 {"models", {"gpt-image-1"}},
                 {"imageModels", {"gpt-image-1"}},
                 {"last4", "--77"},
                 {"addedAt", 1},
                 {"testedAt", nullptr},
                 {"status", "ok"},
                 {"lastError", nullptr}}}},
              {"roles", {{"image", {{"provider", provider_id}, {"model", "gpt-image-1"}, {"shape", "1:1"}}}}}}
             .dump();

  // The agent: runs the command in its terminal, notes its exit code, then idles as agents do.
  const fs::path home = tmp.path() / "home";
  const fs::path done = tmp.path() / "agent-done";
  fs::create_directories(home / ".local" / "bin");
  const fs::path agent = home / ".local" / "bin" / "codex";
  std::ofstream(agent) << "#!/bin/sh\n"
                          "[ \"$1\" = --version ] && { echo 'codex-cli 1.0.0'; exit 0; }\n"
                          "orvanta image generate --prompt 'a red shoe on a white floor' --count 2\n"
                          "echo \"exit=[$?]\" > '"
                       << done.string()
                       << "'\n"
                          "exec /bin/sleep 100000\n";
  fs::permissions(agent, fs::perms::owner_all);
  fs::create_directories(tmp.path() / "shell");
  fs::create_symlink(kFakes / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");

  OrvantaProcess app(tmp.path() / "data", ORVANTA_EXE, {"--browser"},
                     {{"HOME", home.string()}, {"SHELL", (tmp.path() / "shell" / "login-shell").string()}});
  ASSERT_TRUE(app.ready()) << app.stdout_line() << app.stderr_text();
  auto ok = [&](const std::string& cmd, const Json& args) { return testing::ipc_ok(app, cmd, args); };
  Json session = ok("session_create", {{"userId", "u1"},
                                       {"project", {{"id", "p1"}, {"name", "Acme"}, {"description", "Shoes"}}},
                                       {"name", "Launch"},
                                       {"apiUrl", "http://127.0.0.1:8780"}});
  ASSERT_TRUE(session.is_object() && session["id"].is_string()) << session.dump();
  const std::string sid = session["id"];
  const fs::path dir = session["dir"].get<std::string>();
  Json started = ok("agent_start", {{"sessionId", sid}, {"req", {{"kind", "codex"}}}});
  ASSERT_TRUE(started["id"].is_string()) << started.dump();
  const std::string aid = started["id"];

  ASSERT_TRUE(
      testing::eventually([&] { return fs::exists(done) && !read_all(done).empty(); }, std::chrono::seconds(60)))
      << read_all(dir / ".orvanta" / "scrollback" / (aid + ".log")) << app.stderr_text();
  EXPECT_EQ(read_all(done), "exit=[0]\n");
  // What the command printed on its terminal, as the agent saw it. The scrollback file trails
  // the terminal by a moment, so the last line may reach it after the marker file.
  const fs::path scrollback = dir / ".orvanta" / "scrollback" / (aid + ".log");
  std::string screen;
  (void)testing::eventually([&] {
    screen = read_all(scrollback);
    return screen.find("Made 2 in the panel") != std::string::npos;
  });
  EXPECT_NE(screen.find("Made 2 in the panel as “Images”: work/images/images-1.png, work/images/images-2.png"),
            std::string::npos)
      << screen;
  for (const char* file : {"images-1.png", "images-2.png"})
    EXPECT_EQ(read_all(dir / "work" / "images" / file), testing::fake_png_bytes()) << file;
  // Two image requests, each with the key in its header only.
  auto requests = (*fake)->seen_ending("/images/generations");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.request.header("Authorization"), "Bearer sk-images-process-77");
    EXPECT_EQ(r.request.body.find("sk-images-process-77"), std::string::npos);
  }

  // The session's record keeps the ended job under the agent that asked.
  Json record = Json::parse(read_all(dir / ".orvanta" / "session.json"), nullptr, false);
  ASSERT_TRUE(record.is_object()) << read_all(dir / ".orvanta" / "session.json");
  ASSERT_EQ(record["views"].size(), 1u);
  const Json& view = record["views"][0];
  EXPECT_EQ(view["kind"], "images");
  EXPECT_EQ(view["agentId"], aid);
  EXPECT_EQ(view["job"]["state"], "done");
  EXPECT_EQ(view["job"]["shape"], "1:1");
  EXPECT_EQ(view["job"]["items"][1]["file"], "work/images/images-2.png");
  ok("agent_stop", {{"sessionId", sid}, {"agentId", aid}});
  app.terminate();
}

}  // namespace
}  // namespace orvanta
