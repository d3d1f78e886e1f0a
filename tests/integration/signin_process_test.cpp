// A plan sign-in through a real `orvanta --browser` with the scripted stand-in of orvanta-agent
// beside it and the real keyring (scripts/test starts gnome-keyring in a D-Bus session of its
// own): started over /ipc, its steps seen on the event stream, a prompt answered, the token stored
// through a lease, the provider listed; and a second sign-in cancelled, leaving nothing behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "integration/orvanta_process.h"
#include "platform/secret_store.h"
#include "support/process_env.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OrvantaProcess;
using testing::TempDir;

// The event stream of one orvanta process: "event: <name>\ndata: <json>\n\n" blocks.
class EventStream {
 public:
  // Returns only after the greeting has arrived or the wait is over, so events raised by later
  // calls aren't missed. A failure isn't reported here; callers ask ok().
  EventStream(int port, const std::string& token) {
    fd = testing::events_subscribe(port, token);
    wait_text(": connected", 10s);
  }
  ~EventStream() {
    if (fd >= 0) close(fd);
  }
  // Ask this before the first next(): taking an event drops everything in front of it from buf,
  // the greeting included.
  bool ok() const { return fd >= 0 && buf.find(": connected") != std::string::npos; }

  // The next provider://signin payload of `flow` whose kind is `kind`; the ones before it are
  // kept in `seen`.
  std::optional<Json> next(const std::string& flow, const std::string& kind, std::chrono::seconds limit = 15s) {
    // The limit covers the whole call, however many other events arrive meanwhile.
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Uses up what is already in buf before waiting for the socket; an event that came in
      // together with an earlier one would otherwise sit there until more bytes arrived.
      while (auto p = take()) {
        if (p->value("flow", "") != flow) continue;
        // Added before the kind is compared, so the match itself is the last entry of `seen`.
        // Payloads passed over are used up, so kinds have to be asked for in the order they
        // arrive.
        seen.push_back(*p);
        if (p->value("kind", "") == kind) return p;
      }
      auto left = until - std::chrono::steady_clock::now();
      // Ends on the time limit, and also when the stream closes or fails.
      if (left <= 0s || !read_some(std::chrono::duration_cast<std::chrono::milliseconds>(left))) return std::nullopt;
    }
  }

  std::vector<Json> seen;

 private:
  // Takes the first whole sign-in event out of buf and returns its JSON. Other events, and data
  // that isn't a JSON object, are dropped on the way.
  std::optional<Json> take() {
    const std::string head = "event: provider://signin\ndata: ";
    for (;;) {
      // Searching for the field name steps over the HTTP head and the greeting, which erase then
      // removes along with the block.
      auto at = buf.find("event: ");
      if (at == std::string::npos) return std::nullopt;
      auto end = buf.find("\n\n", at);
      // The block isn't complete yet, so it stays in buf for the next read.
      if (end == std::string::npos) return std::nullopt;
      std::string block = buf.substr(at, end - at);
      buf.erase(0, end + 2);
      if (block.rfind(head, 0) != 0) continue;
      auto v = Json::parse(block.substr(head.size()), nullptr, false);
      if (v.is_object()) return v;
    }
  }
  // Waits up to `limit` for data and does one read. False can mean a quiet stream, a closed one or
  // an error. With fd at -1, poll ignores the entry and just waits out the time.
  bool read_some(std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  void wait_text(const std::string& text, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // A quiet 100 ms is no reason to give up, so a failed read ends the loop early only when there
    // is no connection at all.
    while (buf.find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
      if (!read_some(100ms) && fd < 0) return;
  }

  int fd = -1;
  std::string buf;
};

class SignInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown still runs, with app null.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    for (const char* a : kAccounts) (void)keyring.remove(a);
  }
  void TearDown() override {
    if (app && app->ready()) app->terminate();
    for (const char* a : kAccounts) (void)keyring.remove(a);
  }

  void start(const Json& script) {
    fs::create_directories(tmp.path() / "bin");
    fs::create_directories(tmp.path() / "home");
    agent = std::make_unique<testing::AgentScriptDir>(tmp.path() / "bin");
    // The script is in place before orvanta starts. It can be replaced later for the next sign-in,
    // as the second test does.
    agent->script(script);
    fs::path exe = agent->with_orvanta(ORVANTA_EXE);
    app = std::make_unique<OrvantaProcess>(
        tmp.path() / "data", exe, std::vector<std::string>{"--browser"},
        std::vector<std::pair<std::string, std::string>>{{"HOME", (tmp.path() / "home").string()}});
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
  }

  testing::HttpAnswer call(const std::string& cmd, const Json& args) { return testing::ipc_call(*app, cmd, args); }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto a = call(cmd, args);
    EXPECT_EQ(a.status, 200) << cmd << " " << args.dump() << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body, nullptr, false) : Json();
  }

  // The two tests run side by side in one keyring, so each signs in to a provider of its own.
  static constexpr const char* kAccount = "signin:anthropic";
  static constexpr const char* kOtherAccount = "signin:github-copilot";
  static constexpr std::array kAccounts{kAccount, kOtherAccount};
  TempDir tmp;
  std::unique_ptr<testing::AgentScriptDir> agent;
  std::unique_ptr<OrvantaProcess> app;
  platform::SecretStore keyring{"app.orvanta.providers"};
};

// The script and the test take turns: the script stops at its login_input step until the test has
// answered the prompt, and only then asks for the lease and stores the token.
TEST_F(SignInProcess, ASignInFromStartToTheProviderList) {
  const Json token{{"access", "acc-process-secret"}, {"refresh", "ref-process-secret"}, {"type", "oauth"}};
  // The reply to r1 is saved as b, and ${b.result.lease} puts the lease from it into r2, since the
  // lease isn't known before the run.
  const Json script{
      {"log", true},
      {"login",
       Json::array({
           {{"expect", {{"t", "init_login"}}}},
           {{"write", {{"t", "login"}, {"kind", "open_url"}, {"url", "https://claude.ai/oauth"}, {"code", "QX-7"}}}},
           {{"write", {{"t", "login"}, {"kind", "prompt"}, {"id", "p1"}, {"message", "Paste the code"}}}},
           {{"expect", {{"t", "cmd"}, {"op", "login_input"}, {"promptId", "p1"}, {"value", "code-123"}}}},
           {{"req", {{"id", "r1"}, {"op", "cred.modify_begin"}, {"providerId", "anthropic"}}}, {"save", "b"}},
           {{"req",
             {{"id", "r2"},
              {"op", "cred.modify_end"},
              {"lease", "${b.result.lease}"},
              {"write", true},
              {"credential", token}}}},
           {{"write", {{"t", "login"}, {"kind", "progress"}, {"message", "stored acc-process-secret"}}}},
           {{"write", {{"t", "login"}, {"kind", "done"}}}},
       })}};
  ASSERT_NO_FATAL_FAILURE(start(script));
  // Subscribed before the sign-in starts, so that its first steps can't be missed.
  EventStream events(app->port(), app->token());
  ASSERT_TRUE(events.ok());

  Json started = ok("providers_signin_start", {{"provider", "anthropic"}});
  ASSERT_TRUE(started.contains("flow")) << started.dump();
  std::string flow = started["flow"];
  auto url = events.next(flow, "open_url");
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["code"], "QX-7");
  // The script's open_url message names no provider, so orvanta added it.
  EXPECT_EQ((*url)["provider"], "anthropic");
  ASSERT_TRUE(events.next(flow, "prompt"));
  EXPECT_EQ(ok("providers_signin_input", {{"flow", flow}, {"prompt", "p1"}, {"value", "code-123"}}), Json(nullptr));
  auto done = events.next(flow, "done");
  ASSERT_TRUE(done) << Json(events.seen).dump();
  ASSERT_GE(events.seen.size(), 2u);
  // The last entry is done and the one before it the progress message. The script sent "stored
  // acc-process-secret"; the token's access value must not reach the page.
  EXPECT_EQ(events.seen[events.seen.size() - 2]["message"], "stored [redacted]");

  auto stored = keyring.get(kAccount);
  // The outer value says the keyring could be read, the inner one that it has an entry.
  ASSERT_TRUE(stored && *stored);
  // Compared as JSON, so the order of the keys in the stored text doesn't matter.
  EXPECT_EQ(Json::parse(**stored), token);
  Json list = ok("providers_list");
  bool listed = false;
  // The list's id has a hyphen, signin-anthropic, where the keyring account has a colon.
  for (const auto& r : list["providers"]) listed = listed || r["id"] == "signin-anthropic";
  EXPECT_TRUE(listed) << list.dump();
  auto start_env = agent->log_of("start").at(0)["env"];
  EXPECT_EQ(start_env.value("HOME", ""), (tmp.path() / "home").string());
  // OrvantaProcess sets XDG_DATA_HOME for orvanta, so it would show up here if the agent simply
  // inherited the environment.
  EXPECT_FALSE(start_env.contains("XDG_DATA_HOME")) << "the agent's environment is cleared";

  // Refusals over /ipc.
  auto ended = call("providers_signin_input", {{"flow", flow}, {"prompt", "p1"}, {"value", "x"}});
  // The flow ended with its done event, so the same input that was accepted before is now refused.
  EXPECT_EQ(ended.status, 400);
  EXPECT_EQ(Json::parse(ended.body), (Json{{"code", "not_found"}, {"message", "That sign-in has already ended."}}));
  auto unknown = call("providers_signin_start", {{"provider", "nope"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(Json::parse(unknown.body)["code"], "usage");
}

// Two sign-ins to the same provider in one process: the first is cancelled after it has handed
// over a token, the second is still running when orvanta is told to exit.
TEST_F(SignInProcess, ACancelledSignInLeavesNothingBehindAndExitEndsARunningOne) {
  // The token is handed over before open_url is sent, so once the test sees that event there is
  // something for the cancel to undo.
  const Json script{
      {"log", true},
      {"login",
       Json::array({
           {{"expect", {{"t", "init_login"}}}},
           {{"req", {{"id", "r1"}, {"op", "cred.modify_begin"}, {"providerId", "github-copilot"}}}, {"save", "b"}},
           {{"req",
             {{"id", "r2"},
              {"op", "cred.modify_end"},
              {"lease", "${b.result.lease}"},
              {"write", true},
              {"credential", {{"access", "acc-unfinished"}, {"type", "oauth"}}}}}},
           {{"write", {{"t", "login"}, {"kind", "open_url"}, {"url", "https://github.com/login/device"}}}},
           {{"expect", {{"t", "cmd"}, {"op", "login_cancel"}}}},
           {{"exit", 0}},
       })}};
  ASSERT_NO_FATAL_FAILURE(start(script));
  EventStream events(app->port(), app->token());
  ASSERT_TRUE(events.ok());
  std::string flow = ok("providers_signin_start", {{"provider", "github-copilot"}})["flow"];
  ASSERT_TRUE(events.next(flow, "open_url"));
  EXPECT_EQ(ok("providers_signin_cancel", {{"flow", flow}}), Json(nullptr));
  auto stopped = events.next(flow, "error");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["message"], "The sign-in stopped before it finished.");
  auto stored = keyring.get(kOtherAccount);
  // Makes sure the keyring was read, so that the missing entry below isn't just a failed lookup.
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::nullopt) << "the unfinished sign-in's token is gone";

  // A sign-in still running when orvanta exits is ended with it.
  agent->script(Json{{"log", true}, {"login", Json::array({{{"ignoreTerm", true}}, {{"hang", true}}})}});
  std::string running = ok("providers_signin_start", {{"provider", "github-copilot"}})["flow"];
  ASSERT_FALSE(running.empty());
  // The cancelled sign-in was the first start, so the second one is this agent. Waiting for it
  // makes sure the agent is running, and its pid logged at index 1, before orvanta is stopped.
  ASSERT_TRUE(testing::eventually([&] { return agent->starts() == 2; }));
  pid_t pid = agent->log_of("start").at(1)["pid"].get<pid_t>();
  // The script ignores SIGTERM and hangs, so the agent won't leave when asked politely. Comparing
  // with 0 also fails when terminate() returns nothing because orvanta didn't end in time.
  ASSERT_EQ(app->terminate(), 0);
  EXPECT_FALSE(testing::process_running(pid));
}

}  // namespace
}  // namespace orvanta
