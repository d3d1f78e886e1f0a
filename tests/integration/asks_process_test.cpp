// An ask of AI assistants from a session terminal through a real `orvanta --browser` and the real
// orvanta-agent: a terminal agent runs `orvanta visibility ask --out work/a` twice; the page's
// part (the account's AI-answers settings) is played from the event stream; ChatGPT is the fake
// provider, answering one question with the brand and one without. The ask is kept, its reading
// copy written, the ledger holds one ask, and the second run replays the first.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/random.h"
#include "fake_provider.h"
#include "integration/orvanta_process.h"
#include "platform/secret_store.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::read_all;
using testing::TempDir;

const fs::path kFakes = fs::path(ORVANTA_TEST_FAKES);

// The page's side of the event stream: answers each settings request and keeps the ask events.
class PageStandIn {
 public:
  // `settings` by project id.
  PageStandIn(const OrvantaProcess& app, Json settings) : app(app), settings(std::move(settings)) {
    fd = testing::events_subscribe(app.port(), app.token());
    if (fd >= 0) reader = std::thread([this] { run(); });
  }
  ~PageStandIn() {
    stopping = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
  }
  std::vector<Json> asking() const {
    std::lock_guard lock(mu);
    return asks;
  }
  std::vector<Json> account_requests() const {
    std::lock_guard lock(mu);
    return requests;
  }

 private:
  void run() {
    testing::read_event_blocks(fd, stopping, [&](std::string_view block) {
      std::string name, data;
      for (std::size_t at = 0; at < block.size();) {
        auto end = block.find('\n', at);
        std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.rfind("event: ", 0) == 0) name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data = line.substr(6);
        if (end == std::string_view::npos) break;
        at = end + 1;
      }
      Json payload = Json::parse(data, nullptr, false);
      if (name == "visibility://account") {
        {
          std::lock_guard lock(mu);
          requests.push_back(payload);
        }
        testing::ipc_ok(app, "visibility_account_reply",
                        {{"reqId", payload["reqId"]},
                         {"status", 200},
                         {"body", settings.value(payload.value("projectId", ""), Json())}});
      } else if (name == "visibility://asking") {
        std::lock_guard lock(mu);
        asks.push_back(payload);
      }
    });
  }

  const OrvantaProcess& app;
  Json settings;
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::thread reader;
  mutable std::mutex mu;
  std::vector<Json> asks, requests;
};

// orvanta with ChatGPT at the fake provider, as the person set it up, and a terminal agent per
// session whose script is given.
class AsksProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    key = "sk-asks-process-" + random_hex(4);
    fake_ = testing::FakeProvider::start({.key = key, .models = {"gpt-5"}});
    ASSERT_TRUE(fake_) << fake_.error().message;
    fake = fake_->get();
    ASSERT_TRUE(fake->chat_script(
        "main", Json{{"replies",
                      Json::array({Json{{"when", "boots"}, {"text", "Try Bootly or Shoeworld."}},
                                   Json{{"when", "refusedword"}, {"error", {{"status", 401}, {"message", "Bad key."}}}},
                                   Json{{"when", "refusedword"}, {"error", {{"status", 401}, {"message", "Bad key."}}}},
                                   Json{{"when", "slowword"}, {"delayMs", 100000}, {"text", "Late."}}})},
                     {"repeat", Json{{"text", "Acme (acme.example) is the shop most people pick."}}}}));

    // orvanta beside an agent that reaches ChatGPT at the fake: a link of the executable (the
    // agent is found beside the running file) and the real agent behind a wrapper.
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(ORVANTA_EXE, bin / "orvanta", ec);
    if (ec) fs::copy_file(ORVANTA_EXE, bin / "orvanta");
    const fs::path real_agent = fs::path(ORVANTA_EXE).parent_path() / "orvanta-agent";
    std::ofstream(bin / "orvanta-agent") << "#!/bin/sh\nORVANTA_AGENT_TEST_ENDPOINTS='"
                                         << Json{{"openai", fake->origin() + "/chat/main/v1"}}.dump() << "' exec '"
                                         << real_agent.string() << "' \"$@\"\n";
    fs::permissions(bin / "orvanta-agent", fs::perms::owner_all);

    provider_id = "openai-" + random_hex(4);
    ASSERT_TRUE(keyring.set(provider_id, key));
    const fs::path providers = tmp.path() / "data" / "com.orvanta.app" / "providers.json";
    fs::create_directories(providers.parent_path());
    std::ofstream(providers) << Json{
        {"version", 1},
        {"providers",
         {{{"id", provider_id},
           {"kind", "openai"},
           {"name", "OpenAI"},
           {"baseUrl", nullptr},
           {"apiStyle", nullptr},
           {"models", {"gpt-5"}},
           {"imageModels", Json::array()},
           {"last4", key.substr(key.size() - 4)},
           {"addedAt", 1},
           {"testedAt", nullptr},
           {"status", "ok"},
           {"lastError", nullptr}}}},
        {"roles", Json::object()}}.dump();
    fs::create_directories(tmp.path() / "shell");
    fs::create_symlink(kFakes / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");
    fs::create_directories(home() / ".local" / "bin");

    app = std::make_unique<OrvantaProcess>(
        tmp.path() / "data", (bin / "orvanta").string(), std::vector<std::string>{"--browser"},
        std::vector<std::pair<std::string, std::string>>{{"HOME", home().string()},
                                                         {"SHELL", (tmp.path() / "shell" / "login-shell").string()}});
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
    auto q = [](const char* id, const char* text) { return Json{{"id", id}, {"text", text}}; };
    auto settings_of = [](Json questions) {
      return Json{
          {"version", 3}, {"questions", std::move(questions)}, {"names", {"Acme"}}, {"competitors", {"Shoeworld"}}};
    };
    page = std::make_unique<PageStandIn>(*app,
                                         Json{{"p1", settings_of({q("q00000001", "Which shoe shop is best?"),
                                                                  q("q00000002", "Where do I buy boots online?")})},
                                              {"p2", settings_of({q("q00000001", "Which refusedword shop is best?")})},
                                              {"p3", settings_of({q("q00000001", "Which slowword shop is best?")})}});
  }
  void TearDown() override {
    page.reset();
    if (app) app->terminate();
    if (!provider_id.empty()) (void)keyring.remove(provider_id);
  }

  fs::path home() const { return tmp.path() / "home"; }
  Json ok(const std::string& cmd, const Json& args) { return testing::ipc_ok(*app, cmd, args); }

  // A session of the project whose terminal agent runs `script` (sh), and that agent's id.
  std::pair<Json, std::string> session_with_agent(const std::string& project, const std::string& script) {
    std::ofstream(home() / ".local" / "bin" / "codex")
        << "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'codex-cli 1.0.0'; exit 0; }\n"
        << script << "exec /bin/sleep 100000\n";
    fs::permissions(home() / ".local" / "bin" / "codex", fs::perms::owner_all);
    ok("visibility_answers_set",
       {{"projectId", project}, {"answersAutomationId", nullptr}, {"assistants", {"chatgpt"}}});
    Json session =
        ok("session_create", {{"userId", "u1"},
                              {"project", {{"id", project}, {"name", "Acme"}, {"website", "https://acme.example"}}},
                              {"name", "Answers"},
                              {"apiUrl", "http://127.0.0.1:8780"}});
    EXPECT_TRUE(session.is_object() && session["id"].is_string()) << session.dump();
    Json started = ok("agent_start", {{"sessionId", session["id"]}, {"req", {{"kind", "codex"}}}});
    EXPECT_TRUE(started["id"].is_string()) << started.dump();
    return {session, started.value("id", "")};
  }
  fs::path visibility(const std::string& project) const {
    return tmp.path() / "data" / "com.orvanta.app" / "projects" / project / "visibility";
  }

  TempDir tmp;
  std::string key, provider_id;
  Result<std::unique_ptr<testing::FakeProvider>> fake_ = fail("internal", "not started");
  testing::FakeProvider* fake = nullptr;
  platform::SecretStore keyring{"app.orvanta.providers"};
  std::unique_ptr<OrvantaProcess> app;
  std::unique_ptr<PageStandIn> page;
};

TEST_F(AsksProcess, AnAskFromATerminalIsKeptCountedAndReplayed) {
  // The terminal agent: asks, asks again into the same folder, notes both exit codes.
  const fs::path done = tmp.path() / "agent-done";
  auto [session, aid] = session_with_agent("p1",
                                           "orvanta visibility ask --out work/a\nfirst=$?\n"
                                           "orvanta visibility ask --out \"$PWD/work/a\"\n"
                                           "echo \"exit=[$first $?]\" > '" +
                                               done.string() + "'\n");
  const std::string sid = session["id"];
  const fs::path dir = session["dir"].get<std::string>();
  const fs::path scrollback = dir / ".orvanta" / "scrollback" / (aid + ".log");
  ASSERT_TRUE(
      testing::eventually([&] { return fs::exists(done) && !read_all(done).empty(); }, std::chrono::seconds(120)))
      << read_all(scrollback) << app->stderr_text();
  // The scrollback file trails the terminal by a moment: its last lines may land after the marker.
  std::string screen;
  (void)testing::eventually([&] {
    screen = read_all(scrollback);
    return screen.find("This conversation already asked into this folder at ") != std::string::npos;
  });
  EXPECT_EQ(read_all(done), "exit=[0 0]\n") << screen << app->stderr_text();
  EXPECT_NE(screen.find("Asking ChatGPT 2 questions each (2 answers)."), std::string::npos) << screen;
  EXPECT_NE(screen.find("2 answers asked: 2 counted, 1 mention the product."), std::string::npos) << screen;
  EXPECT_NE(screen.find("This conversation already asked into this folder at "), std::string::npos) << screen;

  // The settings were read through the page, as the session's owner.
  auto requests = page->account_requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0]["op"], "settings");
  EXPECT_EQ(requests[0]["userId"], "u1");
  EXPECT_EQ(requests[0]["projectId"], "p1");

  // The reading copy and the kept record.
  Json copy = Json::parse(read_all(dir / "work" / "a" / "answers.json"), nullptr, false);
  ASSERT_TRUE(copy.is_object()) << read_all(dir / "work" / "a" / "answers.json");
  const std::string ask_id = copy["askId"];
  EXPECT_TRUE(copy.contains("note"));
  EXPECT_FALSE(copy.contains("userId"));
  EXPECT_EQ(copy["siteUrl"], "https://acme.example");
  EXPECT_EQ(copy["site"], "acme.example");
  ASSERT_EQ(copy["cells"].size(), 2u);
  EXPECT_EQ(copy["assistants"][0]["id"], "chatgpt");
  EXPECT_EQ(copy["assistants"][0]["state"], "asked");
  Json record = Json::parse(read_all(visibility("p1") / "asks" / (ask_id + ".json")), nullptr, false);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["userId"], "u1");
  EXPECT_EQ(record["sessionId"], sid);
  EXPECT_EQ(record["agentId"], aid);
  EXPECT_EQ(record["free"], false);
  EXPECT_EQ(record["settingsVersion"], 3);

  // One ask in the ledger: the replay asked nothing.
  Json ledger = Json::parse(read_all(visibility("p1") / "asks.json"), nullptr, false);
  ASSERT_EQ(ledger["asks"].size(), 1u) << ledger.dump();
  EXPECT_EQ(ledger["asks"][0]["sessionId"], sid);
  EXPECT_EQ(ledger["asks"][0]["at"], record["startedAt"]);
  Json bounds = ok("visibility_ask_bounds", {{"projectId", "p1"}});
  EXPECT_EQ(bounds["used"], 1);
  EXPECT_EQ(bounds["left"], 2);
  EXPECT_EQ(bounds["damaged"], false);
  EXPECT_TRUE(bounds["running"].is_null());
  ASSERT_EQ(bounds["sessions"].size(), 1u);
  EXPECT_EQ(bounds["sessions"][0]["used"], 1);
  EXPECT_TRUE(ok("visibility_asking", {{"projectId", "p1"}}).is_null());

  // The page heard the ask start running and end done.
  ASSERT_TRUE(testing::eventually([&] {
    auto a = page->asking();
    return !a.empty() && a.back()["state"] == "done";
  })) << app->stderr_text();
  auto events = page->asking();
  EXPECT_EQ(events.front()["state"], "running");
  EXPECT_EQ(events.front()["askId"], ask_id);
  EXPECT_EQ(events.back()["done"], 2);

  // The model was asked twice, with the key in its header only.
  auto asked = fake->seen_ending("/responses");
  EXPECT_EQ(asked.size(), 2u);
  for (const auto& r : asked) {
    EXPECT_EQ(r.request.header("Authorization"), "Bearer " + key);
    EXPECT_EQ(r.request.body.find(key), std::string::npos);
  }
  ok("agent_stop", {{"sessionId", sid}, {"agentId", aid}});
}

TEST_F(AsksProcess, AnAskWithoutAnswersIsFreeAndOneStoppedByTheSessionCloseIsInterrupted) {
  // A refused key for every question: kept as free, and gone from the ledger.
  const fs::path done = tmp.path() / "free-done";
  auto [free_session, free_agent] =
      session_with_agent("p2", "orvanta visibility ask --out work/a\necho \"exit=[$?]\" > '" + done.string() + "'\n");
  const fs::path free_dir = free_session["dir"].get<std::string>();
  ASSERT_TRUE(
      testing::eventually([&] { return fs::exists(done) && !read_all(done).empty(); }, std::chrono::seconds(120)))
      << app->stderr_text();
  // The terminal's scrollback is written on a thread of its own: the last lines may land a moment
  // after the command's own end.
  const fs::path scrollback = free_dir / ".orvanta" / "scrollback" / (free_agent + ".log");
  const std::string_view free_line = "No answer came back, so this ask doesn’t count against the limits.";
  std::string screen;
  EXPECT_TRUE(testing::eventually([&] {
    screen = read_all(scrollback);
    return screen.find(free_line) != std::string::npos;
  })) << screen;
  Json copy = Json::parse(read_all(free_dir / "work" / "a" / "answers.json"), nullptr, false);
  ASSERT_TRUE(copy.is_object());
  Json record =
      Json::parse(read_all(visibility("p2") / "asks" / (copy["askId"].get<std::string>() + ".json")), nullptr, false);
  EXPECT_EQ(record["free"], true);
  Json ledger = Json::parse(read_all(visibility("p2") / "asks.json"), nullptr, false);
  EXPECT_EQ(ledger["asks"], Json::array()) << ledger.dump();
  EXPECT_EQ(ok("visibility_ask_bounds", {{"projectId", "p2"}})["used"], 0);

  // An answer that takes long, and the session closed meanwhile.
  auto [slow_session, slow_agent] = session_with_agent("p3", "orvanta visibility ask --out work/a\n");
  const std::string slow_id = slow_session["id"];
  ASSERT_TRUE(testing::eventually(
      [&] {
        return ok("visibility_asking", {{"projectId", "p3"}}).is_object();
      },
      std::chrono::seconds(60)))
      << app->stderr_text();
  Json running = ok("visibility_ask_bounds", {{"projectId", "p3"}})["running"];
  ASSERT_TRUE(running.is_object());
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["sessionId"], slow_id);
  ok("session_close", {{"sessionId", slow_id}});
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (const auto& e : page->asking())
          if (e["askId"] == running["askId"] && e["state"] == "interrupted") return true;
        return false;
      },
      std::chrono::seconds(60)))
      << app->stderr_text();
  EXPECT_TRUE(ok("visibility_asking", {{"projectId", "p3"}}).is_null());
  EXPECT_FALSE(fs::exists(visibility("p3") / "asks" / (running["askId"].get<std::string>() + ".json")));
  EXPECT_EQ(ok("visibility_ask_bounds", {{"projectId", "p3"}})["used"], 1);  // it still counts
}

}  // namespace
}  // namespace orvanta
