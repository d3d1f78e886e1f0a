// Plan sign-in flows against the scripted stand-in of orvanta-agent and the real keyring
// (scripts/test starts gnome-keyring in a D-Bus session of its own; without one these tests are
// skipped): the steps relayed to the page, answers and cancels carried back, the token stored
// through a lease and checked, the provider recorded, and every way a flow can end.
#include "providers/signin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/random.h"
#include "base/uuid.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "platform/child.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using ::testing::HasSubstr;
using ::testing::Not;

// Payloads can arrive from a flow's own thread while the test thread reads, so both sides take the
// same mutex and readers get copies, never references into `seen`. One sink serves all the flows
// of a test, which is why the helpers below filter by flow id.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, Json payload) override {
    std::lock_guard lock(mu);
    seen.push_back(Json{{"name", name}, {"payload", std::move(payload)}});
  }
  std::vector<Json> payloads() const {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& e : seen) {
      // Checked on each read for everything recorded so far, so one event emitted under another
      // name fails whichever test looks next.
      EXPECT_EQ(e["name"], "provider://signin");
      out.push_back(e["payload"]);
    }
    return out;
  }
  // The payloads of one flow, once one with that `kind` arrived (none after 15 s).
  std::vector<Json> until(const std::string& flow, const std::string& kind) const {
    // The result of the wait is dropped on purpose of nothing but the list: after a timeout the
    // caller still gets whatever the flow did emit, and a missing event shows up in the caller's
    // own assertions.
    eventually(
        [&] {
          for (const auto& p : payloads())
            if (p.value("flow", "") == flow && p.value("kind", "") == kind) return true;
          return false;
        },
        15s);
    // Payloads are fetched again after the wait, so events that arrived just behind the awaited
    // one can be in the result too. Order of arrival is kept, so `back()` is the flow's latest
    // event.
    std::vector<Json> out;
    for (auto& p : payloads())
      if (p.value("flow", "") == flow) out.push_back(std::move(p));
    return out;
  }

 private:
  mutable std::mutex mu;
  std::vector<Json> seen;
};

// Has no `flow` or `provider`, so it compares equal only to a payload that went through `bare`
// first.
Json error_event(const std::string& message) {
  return Json{{"code", "failed"}, {"kind", "error"}, {"message", message}};
}

// The payload without the members every payload carries.
Json bare(Json p) {
  p.erase("flow");
  p.erase("provider");
  return p;
}

// Gives each test its own folder, scripted agent, keyring service and store. A test usually calls
// `start` with the agent's steps, waits on the sink, then compares three places: the events, the
// lines the agent was sent, and the file on disk or the keyring entry.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before `load`, so `store` stays null. TearDown still runs and
    // has to check for that.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    load(Config{});
  }
  void TearDown() override {
    if (!store) return;
    // Comes before the token is removed and before the fixture's members go: a flow still running
    // holds a hook that points into this fixture, and could still work on the same keyring entry.
    signin_shutdown(*store);
    (void)store->secret_store().remove(kAccount);
  }

  // Goes through the real file, so the store starts from what a parse gives back. Flows of the
  // previous store are shut down before it is replaced. A failed ASSERT here leaves only this
  // function, not the calling test.
  void load(const Config& c) {
    if (store) signin_shutdown(*store);
    ASSERT_TRUE(providers_file_write(file(), c));
    store = providers_store_load(file(), platform::SecretStore(service));
  }
  std::filesystem::path file() const { return tmp.path() / "providers.json"; }
  // Parses the file afresh instead of asking the store, so a check on the result proves that the
  // change was saved and not just held in memory. An unreadable file records a failure and gives
  // an empty Config, which lets the test go on.
  Config on_disk() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto c = providers_config_parse(s.str());
    EXPECT_TRUE(c);
    return c ? *c : Config{};
  }

  // The hook captures `this`, so a flow started with it must end before the fixture does; TearDown
  // sees to that. The sink is shared by pointer and can outlive the fixture.
  SignInHooks hooks() {
    SignInHooks h;
    h.sink = sink;
    h.provider_changed = [this] { ++changed; };
    return h;
  }
  std::string start(const Json& steps, std::string_view provider = "anthropic") {
    // The script has to be in place before the agent is launched. Logging is switched on because
    // `written` and the pid lookup read the agent's log.
    agent.script(Json{{"log", true}, {"login", steps}});
    auto flow = signin_start(*store, agent.agent(), provider, hooks());
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a refusal the caller gets an empty flow id.
    EXPECT_TRUE(flow) << flow.error().message;
    return flow ? *flow : std::string();
  }
  // Lines the desktop wrote to the agents, parsed.
  std::vector<Json> written() const {
    std::vector<Json> out;
    for (auto& e : agent.log_of("in")) out.push_back(e["line"]);
    return out;
  }
  void store_token(const std::string& text) { ASSERT_TRUE(store->secret_store().set(kAccount, text)); }
  // Two layers: the outer result says whether the keyring could be read, the inner optional
  // whether the account has an entry. A failed read is recorded as a test failure and then looks
  // like no entry.
  std::optional<std::string> stored_token() const {
    auto got = store->secret_store().get(kAccount);
    EXPECT_TRUE(got);
    return got ? *got : std::nullopt;
  }

  // The account of a sign-in is `signin:` followed by the provider's kind, not the record id
  // `signin-anthropic`.
  static constexpr const char* kAccount = "signin:anthropic";
  testing::TempDir tmp;
  // Must stay below `tmp`: members are initialised in declaration order, and this one reads
  // `tmp.path()`.
  testing::AgentScriptDir agent{tmp.path()};
  // The random suffix keeps a test's keyring entries apart from those of other tests and of an
  // installed orvanta, since the keyring itself is the real one.
  std::string service = "app.orvanta.providers.test-" + random_hex(4);
  std::shared_ptr<ProviderStore> store;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Atomic because the hook may run on a flow's thread while the test reads the count.
  std::atomic<int> changed{0};
};

// What a sign-in agent does when all goes well: shows a page and a question, stores the token
// through a lease, says done.
Json good_login(const Json& token) {
  // The order matters: each `expect` holds the script until the desktop has written a matching
  // line, and `${begun.result.lease}` is filled in from the reply saved as `begun`. The `flow`
  // member of the first event tries to pass for another flow. The progress line and the stderr
  // line carry the two token values after they were stored, so the test can see them blanked out.
  return Json::array({
      {{"expect", {{"t", "init_login"}}}},
      {{"write",
        {{"t", "login"},
         {"kind", "open_url"},
         {"url", "https://claude.ai/oauth?x=1"},
         {"code", "AB-12"},
         {"instructions", "Enter the code"},
         {"flow", "spoofed"}}}},
      {{"write",
        {{"t", "login"},
         {"kind", "prompt"},
         {"id", "p1"},
         {"message", "Paste the code"},
         {"placeholder", ""},
         {"secret", false}}}},
      {{"expect", {{"t", "cmd"}, {"op", "login_input"}}}, {"save", "answer"}},
      {{"req", {{"id", "r1"}, {"op", "cred.modify_begin"}, {"providerId", "anthropic"}}}, {"save", "begun"}},
      {{"req",
        {{"id", "r2"},
         {"op", "cred.modify_end"},
         {"lease", "${begun.result.lease}"},
         {"write", true},
         {"credential", token}}},
       {"save", "stored"}},
      {{"write", {{"t", "login"}, {"kind", "progress"}, {"message", "got " + token["access"].get<std::string>()}}}},
      {{"stderr", "token " + token["refresh"].get<std::string>() + " refreshed"}},
      {{"write", {{"t", "login"}, {"kind", "done"}}}},
  });
}

TEST_F(SignIn, AFlowRelaysItsStepsStoresTheTokenAndRecordsTheProvider) {
  // Both values contain the word `secret`, so one search of stderr for that word covers the access
  // and the refresh token at once.
  const Json token{{"access", "acc-secret-1234"}, {"refresh", "ref-secret-5678"}, {"type", "oauth"}};
  ::testing::internal::CaptureStderr();
  std::string flow = start(good_login(token));
  EXPECT_THAT(flow, ::testing::MatchesRegex("f-[0-9a-f]{12}"));
  // The page answers the prompt once it sees it.
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : sink->payloads())
      if (p.value("kind", "") == "prompt") return true;
    return false;
  }));
  // The script waits for this line before it asks for a lease, so no token can be stored until the
  // answer got through under the right prompt id.
  ASSERT_TRUE(signin_input(*store, flow, "p1", "yes"));
  auto events = sink->until(flow, "done");
  // The `done` event alone doesn't show that the flow is over. An empty slot does, since a flow
  // leaves it after its last event, so the captured stderr is read only then.
  ASSERT_TRUE(eventually([&] { return signin_running(*store).empty(); }));
  std::string err = ::testing::internal::GetCapturedStderr();

  // The script writes four login lines: open_url, prompt, progress and done. Its credential
  // requests and the stderr line aren't events and must not reach the page.
  ASSERT_EQ(events.size(), 4u) << Json(events).dump();
  for (const auto& e : events) {
    // The agent's own `flow` value, `spoofed`, must have been replaced by the real id.
    EXPECT_EQ(e["flow"], flow);
    EXPECT_EQ(e["provider"], "anthropic");
    // `t` sorts the lines between agent and desktop and is stripped before a payload goes to the
    // page.
    EXPECT_FALSE(e.contains("t"));
  }
  EXPECT_EQ(bare(events[0]), (Json{{"code", "AB-12"},
                                   {"instructions", "Enter the code"},
                                   {"kind", "open_url"},
                                   {"url", "https://claude.ai/oauth?x=1"}}));
  EXPECT_EQ(bare(events[1])["id"], "p1");
  EXPECT_EQ(bare(events[2]), (Json{{"kind", "progress"}, {"message", "got [redacted]"}})) << "the token never shows";
  EXPECT_EQ(bare(events[3]), (Json{{"kind", "done"}}));
  EXPECT_THAT(err, HasSubstr("orvanta-agent[login]: token [redacted] refreshed\n"));
  EXPECT_THAT(err, Not(HasSubstr("secret")));

  // What the desktop wrote: the first line, the answer as command c-1, the host replies.
  auto in = written();
  ASSERT_GE(in.size(), 4u);
  Config c = on_disk();
  // The store was loaded from an empty Config, so this id was made and saved by the sign-in
  // itself.
  ASSERT_TRUE(c.device_id);
  EXPECT_THAT(*c.device_id,
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(in[0], (Json{{"deviceId", *c.device_id}, {"provider", "anthropic"}, {"t", "init_login"}, {"v", 1}}));
  EXPECT_EQ(in[1], (Json{{"id", "c-1"}, {"op", "login_input"}, {"promptId", "p1"}, {"t", "cmd"}, {"value", "yes"}}));
  // Lines are counted from the start of the agent: 0 is init_login, 1 the answer, 2 the reply to
  // r1, and 3 the reply to r2, which returns the credential just stored.
  EXPECT_EQ(in[3]["result"], (Json{{"credential", token}}));

  EXPECT_EQ(Json::parse(*stored_token()), token);
  ASSERT_EQ(c.providers.size(), 1u);
  const Record& r = c.providers[0];
  EXPECT_EQ(r.id, "signin-anthropic");
  EXPECT_EQ(r.kind, "anthropic");
  EXPECT_EQ(r.name, "Claude Pro/Max");
  EXPECT_EQ(r.auth, "signin");
  EXPECT_EQ(r.status, "ok");
  // Finishing a sign-in also counts as the provider's test, so both times are one and the same
  // stamp.
  EXPECT_EQ(r.tested_at, r.added_at);
  EXPECT_FALSE(r.last4 || r.key_at || r.base_url || r.last_error);
  // No role was set before, so the new provider takes the agent role. The second sign-in below
  // shows that a role already given to another provider is left alone.
  ASSERT_TRUE(c.roles.contains("agent"));
  EXPECT_EQ(c.roles["agent"].provider, "signin-anthropic");
  EXPECT_EQ(changed.load(), 1);
  {
    // `leases` is shared with the flow's side and guarded by its own mutex. Empty means that the
    // lease begun by r1 was closed by r2.
    std::lock_guard lock(store->leases_mu);
    EXPECT_TRUE(store->leases.empty());
  }
  EXPECT_EQ(signin_input(*store, flow, "p1", "again").error().code, std::string("not_found")) << "the flow ended";

  // Signing in again moves addedAt forward and leaves the agent role as it is.
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers[0].added_at += 1000000;  // later than the clock: the next sign-in goes one past it
    c.roles["agent"] = Role{"other", std::string("m"), std::nullopt};
    return {};
  }));
  std::uint64_t before = store->config().providers[0].added_at;
  // Without this the log would still begin with the first agent's lines, and `written().at(0)` at
  // the end would check the wrong flow.
  agent.log_clear();
  std::string again = start(good_login(token));
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : sink->payloads())
      if (p.value("flow", "") == again && p.value("kind", "") == "prompt") return true;
    return false;
  }));
  ASSERT_TRUE(signin_input(*store, again, "p1", "yes"));
  // The file is read as soon as `done` is seen, without waiting for the slot, so the record has to
  // be saved before that event is emitted.
  sink->until(again, "done");
  Config after = on_disk();
  // The second sign-in updates the existing record instead of adding another beside it.
  ASSERT_EQ(after.providers.size(), 1u);
  EXPECT_EQ(after.providers[0].added_at, before + 1);
  EXPECT_EQ(after.roles["agent"].provider, "other");
  EXPECT_EQ(after.device_id, c.device_id) << "a valid device id is kept";
  EXPECT_EQ(written().at(0)["deviceId"], *c.device_id);
}

TEST_F(SignIn, EveryEndingReportsOnce) {
  // Each row pairs a script with the exact events expected, always a single error. Only the first
  // ending counts, so `fatal` after an error adds nothing. A `fatal` whose message is the number 3
  // gets the general text. A `done` with no token in the keyring is turned into an error.
  struct Case {
    const char* name;
    Json steps;
    std::vector<Json> events;
  } cases[] = {
      {"an error, then fatal, then the end",
       Json::array({{{"write", {{"t", "login"}, {"kind", "error"}, {"code", "denied"}, {"message", "No."}}}},
                    {{"write", {{"t", "fatal"}, {"message", "Gave up."}}}}}),
       {Json{{"code", "denied"}, {"kind", "error"}, {"message", "No."}}}},
      {"fatal with a message",
       Json::array({{{"write", {{"t", "fatal"}, {"message", "Gave up."}}}}}),
       {error_event("Gave up.")}},
      {"fatal without one",
       Json::array({{{"write", {{"t", "fatal"}, {"message", 3}}}}, {{"write", {{"t", "fatal"}}}}}),
       {error_event("The sign-in stopped.")}},
      {"two lines of plain text",
       Json::array({{{"raw", "hello"}}, {{"raw", "{not json"}}, {{"exit", 1}}}),
       {error_event("The sign-in stopped before it finished.")}},
      {"done without a token",
       Json::array({{{"write", {{"t", "login"}, {"kind", "done"}}}}, {{"write", {{"t", "other"}, {"kind", "x"}}}}}),
       {error_event("The sign-in finished but no token reached the credential store.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string flow = start(c.steps);
    // The flow leaves the slot after its last event.
    ASSERT_TRUE(eventually([&] { return signin_running(*store) != flow; }));
    std::vector<Json> got;
    // The flow has already left the slot, so its list of events is complete here and comparing
    // whole vectors also catches a second ending.
    for (auto& e : sink->until(flow, "error")) got.push_back(bare(e));
    EXPECT_EQ(got, c.events);
  }
  // Covers all the cases together, since they share one store: a failed sign-in neither announces
  // a change nor adds a provider.
  EXPECT_EQ(changed.load(), 0);
  EXPECT_TRUE(on_disk().providers.empty());
}

TEST_F(SignIn, ANewSignInCancelsTheRunningOneWithoutTouchingItsOwnToken) {
  // The 300 ms sleep after the cancel keeps the first agent alive for a while, so its end falls
  // after the second flow has taken the slot and the token below is stored.
  Json steps = Json::array({{{"expect", {{"t", "init_login"}}}},
                            {{"write", {{"t", "login"}, {"kind", "open_url"}, {"url", "https://claude.ai/a"}}}},
                            {{"expect", {{"t", "cmd"}, {"op", "login_cancel"}}}},
                            {{"sleep", 300}},
                            {{"exit", 0}}});
  std::string first = start(steps);
  sink->until(first, "open_url");
  std::string second = start(steps);
  ASSERT_NE(second, first);
  // Stored while the first flow is still winding down. An unfinished flow clears the account when
  // it ends, so the first one must notice that the slot now belongs to another flow and leave this
  // entry alone.
  store_token(R"({"type":"oauth","access":"acc-second-flow"})");  // as the second flow's agent would

  auto ended = sink->until(first, "error");
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(bare(ended.back()), error_event("The sign-in stopped before it finished."));
  EXPECT_EQ(signin_running(*store), second) << "the first flow's end leaves the slot to the second";
  EXPECT_TRUE(stored_token()) << "and leaves the second flow's token";
  // Only the first agent has been told to cancel so far. Each comparison adds 0 or 1, and a total
  // of 1 also shows that the second start sent the cancel once.
  auto cancels = 0;
  for (const auto& line : written()) cancels += line.value("op", "") == "login_cancel";
  EXPECT_EQ(cancels, 1);

  EXPECT_EQ(signin_cancel(*store, first).error().code, std::string("not_found"));
  ASSERT_TRUE(signin_cancel(*store, second));
  ASSERT_TRUE(eventually([&] { return signin_running(*store).empty(); }));
  // The same entry that survived the first flow's end goes now, because the flow that holds the
  // slot ended without `done`.
  EXPECT_EQ(stored_token(), std::nullopt) << "an unfinished sign-in leaves no token behind";
}

TEST_F(SignIn, AnAgentThatIgnoresTheCancelOrNeverEndsIsTerminated) {
  Json hangs = Json::array({{{"expect", {{"t", "init_login"}}}},
                            {{"write", {{"t", "login"}, {"kind", "open_url"}, {"url", "https://claude.ai/a"}}}},
                            {{"hang", true}}});
  std::string flow = start(hangs);
  sink->until(flow, "open_url");
  // Taken before the cancel is sent, so the measured time can't come out shorter than the real
  // grace period.
  auto cancelled = std::chrono::steady_clock::now();
  ASSERT_TRUE(signin_cancel(*store, flow));
  auto events = sink->until(flow, "error");
  EXPECT_GE(std::chrono::steady_clock::now() - cancelled, 3s) << "three seconds of grace";
  EXPECT_EQ(bare(events.back()), error_event("The sign-in stopped before it finished."));
  auto pid = agent.log_of("start").at(0)["pid"].get<pid_t>();
  // The error event shows only what the page was told; this checks that the process itself is
  // gone. It is polled because the exit may become visible slightly later.
  EXPECT_TRUE(eventually([&] { return !testing::process_running(pid); }));

  // The deadline: shortened here from 20 minutes.
  agent.log_clear();
  // `start` makes its own hooks, so the script is set by hand here to pass hooks with a different
  // deadline. No cancel is sent this time: the deadline alone has to end the flow.
  agent.script(Json{{"log", true}, {"login", hangs}});
  SignInHooks h = hooks();
  h.deadline = 1s;
  auto started = std::chrono::steady_clock::now();
  auto late = signin_start(*store, agent.agent(), "anthropic", h);
  ASSERT_TRUE(late);
  auto ended = sink->until(*late, "error");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(bare(ended.back()), error_event("The sign-in stopped before it finished."));
}

TEST_F(SignIn, HostRequestsAreAnsweredWithTheirOwnIds) {
  std::string flow = start(Json::array({
      {{"req", {{"op", "cred.read"}, {"providerId", "anthropic"}}}},
      {{"req", {{"id", 7}, {"op", "cred.Read"}}}},
      {{"req", {{"id", "r3"}, {"op", "cred.read"}, {"providerId", "openai"}}}},
  }));
  ASSERT_TRUE(eventually([&] { return signin_running(*store) != flow; }));
  auto in = written();
  // One init_login and three replies. The replies are checked by position because the first
  // request carries no id to find it by.
  ASSERT_EQ(in.size(), 4u);
  // A request without an id is still answered, with a null id. Reading a credential that isn't
  // stored succeeds with a null result and isn't an error.
  EXPECT_EQ(in[1], (Json{{"id", nullptr}, {"ok", true}, {"result", nullptr}, {"t", "res"}}));
  // Operation names are matched by exact case, so `cred.Read` is unknown. The id comes back as the
  // number 7, not as text.
  EXPECT_EQ(in[2], (Json{{"error", {{"code", "unknown_op"}, {"message", "Unknown request: cred.Read"}}},
                         {"id", 7},
                         {"ok", false},
                         {"t", "res"}}));
  EXPECT_EQ(in[3]["result"], Json(nullptr)) << "only the flow's own provider is in its table";
}

TEST_F(SignIn, StartRefusals) {
  auto missing = signin_start(*store, std::nullopt, "anthropic", hooks());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::string("no_sidecar"));
  EXPECT_EQ(missing.error().message, "Signing in needs the orvanta agent, which isn’t part of this build.");

  // Provider names are matched by exact case too: `anthropic` works in the other tests,
  // `Anthropic` is refused.
  auto unknown = signin_start(*store, agent.agent(), "Anthropic", hooks());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, std::string("usage"));
  EXPECT_EQ(unknown.error().message, "orvanta can’t sign in to this provider.");

  // A path is given but nothing can be launched from it. The code is the same as with no agent at
  // all, while the message differs and ends in a system reason, hence the check of its beginning
  // only.
  auto broken = signin_start(*store, tmp.path() / "no-agent-here", "anthropic", hooks());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, std::string("no_sidecar"));
  EXPECT_THAT(broken.error().message, ::testing::StartsWith("Couldn’t start the sign-in ("));

  EXPECT_EQ(signin_input(*store, "f-000000000000", "p", "v").error().message, "That sign-in has already ended.");
  EXPECT_EQ(agent.starts(), 0u);
}

TEST_F(SignIn, ADeviceIdThatIsNotAUuidIsReplacedBeforeTheAgentStarts) {
  Config c;
  c.device_id = "not-a-uuid";
  // Replaces the store that SetUp loaded with one whose file already holds the unusable id.
  load(c);
  std::string flow = start(Json::array({{{"expect", {{"t", "init_login"}}}}}));
  ASSERT_TRUE(eventually([&] { return signin_running(*store) != flow; }));
  auto saved = on_disk().device_id;
  ASSERT_TRUE(saved);
  EXPECT_TRUE(is_uuid_text(*saved));
  // The agent was handed the very id that is on disk, not one made for this run only.
  EXPECT_EQ(written().at(0)["deviceId"], *saved);
}

// The real orvanta-agent signing in through device authorization against the fake OAuth service
// (both built beside orvanta; skipped when they aren't). The desktop clears the agent's
// environment, so the test's own wrapper hands the agent the fake's endpoints.
TEST_F(SignIn, TheRealAgentSignsInAgainstTheFakeOAuthService) {
  namespace fs = std::filesystem;
  const fs::path real_agent = fs::path(ORVANTA_EXE).parent_path() / "orvanta-agent";
  const fs::path fake_oauth =
      fs::path(ORVANTA_FAKE_PROVIDER).parent_path().parent_path() / "oauth" / "orvanta_fake_oauth";
  if (!fs::exists(real_agent) || !fs::exists(fake_oauth))
    GTEST_SKIP() << "orvanta-agent or orvanta_fake_oauth isn't built";

  auto oauth = platform::Child::start({.program = fake_oauth,
                                       .args = {},
                                       .env = std::vector<std::string>{},
                                       .cwd = std::nullopt,
                                       .pipe_stdin = true,
                                       .pipe_stdout = true,
                                       .pipe_stderr = false});
  ASSERT_TRUE(oauth) << oauth.error().message;
  platform::LineReader ready((*oauth)->stdout_fd(), 4096);
  auto line = ready.next();
  // `rfind` with position 0 tests the prefix alone. The rest of the line is the origin: cutting
  // `fake-oauth: ` off leaves the base that the endpoints below are built on.
  ASSERT_TRUE(line && line->rfind("fake-oauth: ", 0) == 0) << line.value_or("(nothing)");
  const std::string origin = line->substr(std::string("fake-oauth: ").size());

  Json seam{{"anthropic",
             {{"token", origin + "/token"}, {"device", origin + "/device"}, {"client_id", "orvanta-test-client"}}}};
  const fs::path wrapper = tmp.path() / "agent-with-fake-oauth";
  {
    std::ofstream out(wrapper);
    // Single quotes keep the JSON's double quotes from the shell. `exec` replaces the shell with
    // the agent, so the process the desktop started, and may have to terminate, is the agent
    // itself. The surrounding block closes the file before it is launched.
    out << "#!/bin/sh\nORVANTA_AGENT_TEST_OAUTH='" << seam.dump() << "' exec '" << real_agent.string() << "' \"$@\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);

  ::testing::internal::CaptureStderr();
  auto flow = signin_start(*store, wrapper, "anthropic", hooks());
  ASSERT_TRUE(flow) << flow.error().message;
  auto events = sink->until(*flow, "done");
  ASSERT_TRUE(eventually([&] { return signin_running(*store).empty(); }));
  std::string err = ::testing::internal::GetCapturedStderr();
  (*oauth)->terminate();

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(bare(events.back()), (Json{{"kind", "done"}})) << Json(events).dump();
  bool code_shown = false;
  // Device authorization needs a code for the user to enter, so at least one open_url event has to
  // carry one.
  for (const auto& e : events) code_shown = code_shown || (e.value("kind", "") == "open_url" && e.contains("code"));
  EXPECT_TRUE(code_shown) << Json(events).dump();
  auto stored = stored_token();
  ASSERT_TRUE(stored);
  // Parsed without exceptions: malformed text gives a discarded value, which the object check on
  // the next line turns into a plain test failure.
  Json token = Json::parse(*stored, nullptr, false);
  ASSERT_TRUE(token.is_object());
  EXPECT_EQ(token["type"], "oauth");
  const std::string access = token.value("access", "");
  // Needed for the searches below, as an empty text is found in any string and would make them
  // fail for the wrong reason.
  ASSERT_FALSE(access.empty());
  EXPECT_THAT(Json(events).dump(), Not(HasSubstr(access)));
  EXPECT_THAT(err, Not(HasSubstr(access)));
  Config c = on_disk();
  ASSERT_EQ(c.providers.size(), 1u);
  EXPECT_EQ(c.providers[0].id, "signin-anthropic");
  EXPECT_EQ(changed.load(), 1);
}

}  // namespace
}  // namespace orvanta
