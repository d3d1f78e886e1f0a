// The orvanta agent's host: routing of host requests, answers for a chat or session that is
// gone, the panel state, withdrawn waits, and the exit notice of current and stale bridges.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "chat/chat_state.h"
#include "chat/host.h"
#include "chat/tool_policy.h"
#include "platform/secret_store.h"
#include "providers/leases.h"
#include "providers/store.h"
#include "sessions/agents/agent_env.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

using testing::TempFolder;

// A policy that records what the host asks of it.
struct RecordingPolicy : ToolPolicy {
  std::mutex mu;
  std::vector<Decide> decided;
  std::vector<std::string> waited, cancelled;
  std::vector<std::uint64_t> ended_gens;
  std::set<std::string> sources;

  // Denies every request with a fixed reason, so a test can recognise the verdict in the reply as
  // this policy's and not some default of the host.
  PolicyVerdict policy_decide(const HostCallContext&, const Decide& request) override {
    std::lock_guard lock(mu);
    decided.push_back(request);
    PolicyVerdict v;
    v.kind = PolicyVerdict::Kind::Deny;
    v.reason = "no";
    return v;
  }
  Json policy_wait(const HostCallContext&, const std::string& call_id) override {
    std::lock_guard lock(mu);
    waited.push_back(call_id);
    return Json{{"answer", "withdrawn"}};
  }
  void policy_cancel(const HostCallContext&, const std::string& call_id) override {
    std::lock_guard lock(mu);
    cancelled.push_back(call_id);
  }
  Result<Json> policy_edit(const HostCallContext&, const Json&) override { return Json::object(); }
  Json policy_snapshot(const HostCallContext&) override { return Json::object(); }
  PolicyVerdict policy_image_hint(const OpenSession&, std::string_view, const Json&) override { return {}; }
  // The set's insert tells whether the source is new: reporting "web" twice gives true, then
  // false.
  bool policy_taint_report(const HostCallContext&, const Json& report) override {
    std::lock_guard lock(mu);
    return sources.insert(report.value("source", "")).second;
  }
  void policy_end_generation(const HostCallContext& ctx) override {
    std::lock_guard lock(mu);
    ended_gens.push_back(ctx.gen);
  }
  bool policy_call_allowed(const HostCallContext&, std::string_view, std::string_view, const Json&) override {
    return false;
  }
};

// Tests reach the host in two ways: dispatch() calls the routing function directly, while host is
// the object whose request, cancel and ended are called as a bridge would call them. Both share
// the same chat, secrets and leases, so what a dispatched request hands out can be released by
// host->ended.
class ChatHost : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<ProviderStore>(tmp.path() / "providers.json", platform::SecretStore("orvanta-host-test"),
                                            Config{});
    rt = testing::runtime_with_chat(tmp.path() / "data", std::make_shared<testing::RecordingSink>(), store);
    rt->set_builtin_skills(tmp.path() / "skills");
    session = make_session(rt, {});
    // The lookup creates the chat object from the agent's entry in the record. It must succeed
    // before the next line takes the value, hence the fatal assertion.
    auto c = session_own_agent_lookup(session, kAgent);
    ASSERT_TRUE(c.has_value()) << c.error().message;
    chat = *c;
    session->policy_set(policy);
    host = chat_host_new(chat, secrets, leases);
  }

  // Builds the session object directly, without opening it through the runtime. The runtime is a
  // parameter so that a test can pass one without a provider store, or none at all. The second
  // agent, a terminal, is there for lookups that must refuse agents of another kind.
  std::shared_ptr<OpenSession> make_session(const std::shared_ptr<SessionRuntime>& runtime,
                                            std::map<std::string, std::uint8_t> starts) {
    SessionMeta meta;
    meta.id = "s1";
    meta.project_id = "p1";
    AgentMeta a;
    a.id = kAgent;
    a.kind = "orvanta";
    a.name = "orvanta agent";
    meta.agents.push_back(a);
    AgentMeta t;
    t.id = "a000001";
    t.kind = "terminal";
    meta.agents.push_back(t);
    std::filesystem::create_directories(tmp.path() / "s1");
    ProjectInfo project;
    project.id = "p1";
    return std::make_shared<OpenSession>("s1", tmp.path() / "s1", runtime, meta, project, std::vector<std::string>{},
                                         std::move(starts));
  }

  // Sends every request as generation 5 with a fresh flag that is false. The chat's own generation
  // isn't set to match, so routing here doesn't depend on the two being equal.
  Result<Json> dispatch(const std::string& op, const Json& line = Json::object()) {
    return sidecar_host_dispatch(chat, 5, op, line, std::make_shared<std::atomic<bool>>(false), secrets.get(),
                                 leases.get());
  }

  // Reads a copy of the record. An empty result means either that the agent has no recorded exit
  // or that it isn't in the record, so tests check for a value before they use its fields.
  std::optional<ExitInfo> recorded_exit() {
    for (auto& a : session->record_copy().agents)
      if (a.id == kAgent) return a.last_exit;
    return std::nullopt;
  }

  static constexpr const char* kAgent = "a1b2c3d";
  TempFolder tmp;
  std::shared_ptr<ProviderStore> store;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  std::shared_ptr<OrvantaAgent> chat;
  std::shared_ptr<RecordingPolicy> policy = std::make_shared<RecordingPolicy>();
  std::shared_ptr<SecretList> secrets = std::make_shared<SecretList>();
  std::shared_ptr<LeaseList> leases = lease_list_new();
  std::shared_ptr<AgentHost> host;
};

// Names are matched exactly. Variants in case, the empty name and "policy.decide " with a trailing
// space all miss, and the message repeats the name as it was given.
TEST_F(ChatHost, OpsOutsideTheTableAreUnknownWhateverTheirCase) {
  for (const char* op : {"Policy.decide", "PANEL.STATE", "cred.READ", "orvanta.Call", "", "nope", "policy.decide "}) {
    auto r = dispatch(op);
    ASSERT_FALSE(r.has_value()) << op;
    EXPECT_STREQ(r.error().code, "unknown_op") << op;
    EXPECT_EQ(r.error().message, std::string("Unknown request: ") + op);
  }
}

TEST_F(ChatHost, PolicyRequestsReachTheSessionsPolicy) {
  // Unreadable arguments are decided as the request with every key at its default.
  auto d = dispatch("policy.decide", Json{{"callId", 5}, {"tool", Json::array()}, {"depth", "deep"}});
  ASSERT_TRUE(d.has_value()) << d.error().message;
  // The reply carries the verdict of the recording policy: the kind Deny becomes the word "deny"
  // and the reason is passed on unchanged.
  EXPECT_EQ(*d, (Json{{"decision", "deny"}, {"reason", "no"}}));
  auto d2 = dispatch("policy.decide", Json{{"callId", "c1"}, {"tool", "bash"}, {"args", {{"command", "ls"}}}});
  ASSERT_TRUE(d2.has_value());
  {
    std::lock_guard lock(policy->mu);
    ASSERT_EQ(policy->decided.size(), 2u);
    // A number as callId and a list as tool both fall back to the empty text. The request still
    // reaches the policy, so malformed input is judged rather than let through or dropped.
    EXPECT_EQ(policy->decided[0].call_id, "");
    EXPECT_EQ(policy->decided[0].tool, "");
    EXPECT_EQ(policy->decided[1].call_id, "c1");
    EXPECT_EQ(policy->decided[1].tool, "bash");
  }

  auto w = dispatch("policy.wait", Json{{"callId", "c9"}});
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(*w, (Json{{"answer", "withdrawn"}}));
  ASSERT_TRUE(dispatch("policy.wait", Json{{"callId", 3}}).has_value());  // not text: the empty call id
  {
    std::lock_guard lock(policy->mu);
    EXPECT_EQ(policy->waited, (std::vector<std::string>{"c9", ""}));
  }

  // The policy's bool is wrapped as "newly". The two calls are identical, so only the state kept
  // by the policy can make the second answer differ.
  EXPECT_EQ(*dispatch("taint.report", Json{{"source", "web"}}), (Json{{"newly", true}}));
  EXPECT_EQ(*dispatch("taint.report", Json{{"source", "web"}}), (Json{{"newly", false}}));
}

// The store of this fixture starts without providers, so the list is empty but still a success.
// The second half uses a runtime created with a null store, where a credential request must answer
// "closed" instead of reaching for the store.
TEST_F(ChatHost, CredentialRequestsAreServedFromTheChatsCredentialTable) {
  auto list = dispatch("cred.list");
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(*list, Json::array());

  // A runtime without its provider store is one that is shutting down.
  auto bare = SessionRuntime::create(tmp.path() / "bare", std::make_shared<testing::RecordingSink>(), nullptr);
  auto other = make_session(bare, {});
  auto c = session_own_agent_lookup(other, kAgent);
  ASSERT_TRUE(c.has_value());
  auto r = sidecar_host_dispatch(*c, 1, "cred.read", Json{{"providerId", "x"}}, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().code, "closed");
  EXPECT_EQ(r.error().message, "The app is shutting down.");
}

// Covers three ways of being gone: no chat at all, a chat whose session no longer exists, and a
// host whose weak reference to its chat has expired. The first and third blame the tab, the second
// the session.
TEST_F(ChatHost, AGoneChatOrSessionAnswersClosed) {
  auto no_chat = sidecar_host_dispatch(nullptr, 1, "panel.state", Json::object(), nullptr);
  ASSERT_FALSE(no_chat.has_value());
  EXPECT_STREQ(no_chat.error().code, "closed");
  EXPECT_EQ(no_chat.error().message, "The tab has closed.");

  auto orphan = std::make_shared<OrvantaAgent>("a9", std::weak_ptr<OpenSession>());
  // "nope" is in the list on purpose. It answers "closed" and not "unknown_op", which shows that
  // the session is checked before the name is looked up.
  for (const char* op : {"panel.state", "policy.decide", "nope"}) {
    auto r = sidecar_host_dispatch(orphan, 1, op, Json::object(), nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_STREQ(r.error().code, "closed");
    EXPECT_EQ(r.error().message, "This session has closed.");
  }
  // The plain upgrade reports "not_found" for the same orphan, while dispatch answers "closed".
  // Callers that go by the code have to know which of the two they called.
  auto up = session_weak_upgrade(*orphan);
  ASSERT_FALSE(up.has_value());
  EXPECT_STREQ(up.error().code, "not_found");

  // A request after the agent was removed from its session.
  auto weak_host = chat_host_new(std::weak_ptr<OrvantaAgent>(), secrets, leases);
  auto r = weak_host->request(1, "panel.state", Json::object(), std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "The tab has closed.");
}

// The record is filled with one view for each branch of the panel state. Every view must appear
// under "views", but only unanswered question forms under "forms" and only running jobs under
// "jobs".
TEST_F(ChatHost, ThePanelStateListsViewsOpenFormsAndRunningJobs) {
  {
    session->with_record([&](SessionMeta& meta) {
      ViewMeta page;
      page.name = "home";
      page.title = "Home";
      page.kind = "page";
      page.file = "site/index.html";
      ViewMeta open_form;
      open_form.name = "q1";
      open_form.title = "Questions";
      open_form.kind = "question";
      // Four entries, of which two have a label. The object without one and the bare number 7 are
      // skipped, leaving ["Colour?","Size?"].
      open_form.form = Json{{"questions", Json::array({{{"label", "Colour?"}}, {{"x", 1}}, 7, {{"label", "Size?"}}})}};
      ViewMeta answered = open_form;
      answered.name = "q2";
      // An empty object already counts as an answer: q2 is missing from the forms although its
      // questions equal those of q1.
      answered.answer = Json::object();
      ViewMeta no_questions;
      no_questions.name = "q3";
      no_questions.kind = "question";
      // A text in place of the list of questions doesn't hide the form. It is reported with an
      // empty list.
      no_questions.form = Json{{"questions", "none"}};
      ViewMeta running;
      running.name = "pics";
      running.title = "Pictures";
      running.kind = "images";
      running.job = ImageJob{};
      running.job->state = "running";
      running.job->shape = "square";
      running.job->started_at = 42;
      // Only the number of items matters here, and it comes back as "count": 3.
      running.job->items.resize(3);
      ViewMeta done = running;
      done.name = "old";
      // Copied from the running job and changed only in its state, so the state alone keeps it out
      // of "jobs".
      done.job->state = "done";
      meta.views = {page, open_form, answered, no_questions, running, done};
    });
  }
  auto r = dispatch("panel.state");
  ASSERT_TRUE(r.has_value());
  // Comparing the dumped text pins the order of the lists as well as the values. Keys come out
  // sorted, and a view without a file is written with null, not left out.
  EXPECT_EQ(r->dump(), R"({"forms":[{"name":"q1","questions":["Colour?","Size?"],"title":"Questions"},)"
                       R"({"name":"q3","questions":[],"title":""}],)"
                       R"("jobs":[{"count":3,"name":"pics","shape":"square","startedAt":42,"title":"Pictures"}],)"
                       R"("views":[{"file":"site/index.html","kind":"page","name":"home","title":"Home"},)"
                       R"({"file":null,"kind":"question","name":"q1","title":"Questions"},)"
                       R"({"file":null,"kind":"question","name":"q2","title":"Questions"},)"
                       R"({"file":null,"kind":"question","name":"q3","title":""},)"
                       R"({"file":null,"kind":"images","name":"pics","title":"Pictures"},)"
                       R"({"file":null,"kind":"images","name":"old","title":"Pictures"}]})");
}

// The last argument says whether the agent has ended. Only c1 reaches policy_cancel: c2 belongs to
// an agent that ended, whose waits are closed by its generation instead, and c3 isn't a wait.
TEST_F(ChatHost, AWaitWithdrawnByTheAgentIsCancelledButNotAtItsEnd) {
  host->cancel(5, "policy.wait", Json{{"callId", "c1"}}, false);
  host->cancel(5, "policy.wait", Json{{"callId", "c2"}}, true);
  host->cancel(5, "policy.decide", Json{{"callId", "c3"}}, false);
  std::lock_guard lock(policy->mu);
  EXPECT_EQ(policy->cancelled, (std::vector<std::string>{"c1"}));
}

TEST_F(ChatHost, AWithdrawnOrEndedOrvantaCallLetsItsImageJobGo) {
  {
    session->with_record([&](SessionMeta& meta) {
      ViewMeta a;
      a.id = "v1";
      a.name = "a";
      a.kind = "images";
      a.job = ImageJob{};
      a.job->state = "running";
      a.job->call_id = "c1";
      // Copied from the first view, so both jobs are running and differ only in the call that
      // waits for them. Any difference afterwards comes from the way each call was cancelled.
      ViewMeta b = a;
      b.id = "v2";
      b.name = "b";
      b.job->call_id = "c2";
      meta.views = {a, b};
    });
  }
  host->cancel(5, "orvanta.call", Json{{"callId", "c1"}}, false);  // withdrawn: the job lets go
  host->cancel(5, "orvanta.call", Json{{"callId", "c2"}}, true);   // the agent ended: a notice is owed
  session->with_record([&](SessionMeta& meta) {
    const auto& views = meta.views;
    // Withdrawing c1 clears the job's call id and leaves no notice owed. The end of the agent
    // during c2 sets notify, so the result can be told at a later start.
    EXPECT_FALSE(views[0].job->call_id.has_value());
    EXPECT_FALSE(views[0].job->notify);
    EXPECT_TRUE(views[1].job->notify);
  });
}

// Each row sets the chat up as running, ends its bridge and checks the chat's state, the token and
// the session's record together, because one exit has to update all three.
TEST_F(ChatHost, TheExitNoticeRecordsHowTheCurrentBridgeEnded) {
  struct Row {
    bool known;
    std::int32_t code;
    bool shutdown;
    bool busy;
    const char* last_exit;
    // Empty when the exit code is unknown or negative as a signed number.
    std::optional<std::uint32_t> recorded_code;
    bool success;
  };
  // An exit nobody asked for is a "crash", even with code 0. An exit after a shutdown is "clean"
  // if the chat was idle and "quit" if it was busy. The cast turns 0xC0000005 into -1073741819, so
  // like -9 it is recorded without a code. Success needs a known code of 0, whatever the reason
  // for the exit.
  const std::vector<Row> rows = {
      {true, 0, false, false, "crash", 0u, true},
      {true, 2, false, true, "crash", 2u, false},
      {true, 0, true, false, "clean", 0u, true},
      {true, 0, true, true, "quit", 0u, true},
      {true, static_cast<std::int32_t>(0xC0000005u), false, false, "crash", std::nullopt, false},
      {true, -9, true, false, "clean", std::nullopt, false},
      {false, 0, true, false, "clean", std::nullopt, false},
  };
  std::uint64_t gen = 100;
  for (const auto& row : rows) {
    // Each row gets its own generation, 101 for the first. The same number goes into the state and
    // into ended(), since an exit with any other number is treated as stale.
    ++gen;
    std::string token = agent_token_issue(*session, kAgent);
    {
      // The lock covers only the setup and is released before ended(), which changes the same
      // state.
      std::lock_guard lock(chat->mu);
      chat->state.gen = gen;
      chat->state.started = true;
      chat->state.busy = row.busy;
      chat->state.token = token;
    }
    host->ended(gen, row.known, row.code, row.shutdown);
    {
      std::lock_guard lock(chat->mu);
      EXPECT_FALSE(chat->state.started);
      EXPECT_FALSE(chat->state.busy);
      EXPECT_EQ(chat->state.crashed, !row.shutdown);
      EXPECT_EQ(chat->state.last_exit, row.last_exit) << row.code;
      EXPECT_FALSE(chat->state.token.has_value());
    }
    // Clearing the token in the chat isn't enough. The session must stop accepting it too, or a
    // leftover process could still speak for the agent.
    EXPECT_FALSE(session->agent_for_token(token).has_value());
    auto exit = recorded_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, row.recorded_code) << row.code;
    EXPECT_EQ(exit->success, row.success) << row.code;
    EXPECT_EQ(exit->by_app, row.shutdown);
    EXPECT_GT(exit->at, 0u);
  }
  std::lock_guard lock(policy->mu);
  // One generation is ended per row, so the policy is told about clean exits as well as crashes.
  EXPECT_EQ(policy->ended_gens.size(), rows.size());
}

// The chat has moved on to generation 8 when the exit of generation 7 arrives. Acting on it would
// mark the running agent as crashed and take away its token, so state, token and record must stay
// as they were.
TEST_F(ChatHost, TheExitOfAStaleBridgeLeavesTheChatAlone) {
  std::string token = agent_token_issue(*session, kAgent);
  {
    std::lock_guard lock(chat->mu);
    chat->state.gen = 8;
    chat->state.started = true;
    chat->state.token = token;
    chat->state.last_exit = "clean";
  }
  host->ended(7, true, 1, false);
  {
    std::lock_guard lock(chat->mu);
    EXPECT_TRUE(chat->state.started);
    EXPECT_FALSE(chat->state.crashed);
    EXPECT_EQ(chat->state.last_exit, "clean");
    EXPECT_EQ(chat->state.token, token);
  }
  EXPECT_EQ(session->agent_for_token(token), std::optional<std::string>(kAgent));
  EXPECT_FALSE(recorded_exit().has_value());
  // Its waits end all the same.
  std::lock_guard lock(policy->mu);
  EXPECT_EQ(policy->ended_gens, (std::vector<std::uint64_t>{7}));
}

TEST_F(ChatHost, LookupsOfOrvantaAgents) {
  auto again = session_own_agent_lookup(session, kAgent);
  ASSERT_TRUE(again.has_value());
  // Looking an agent up twice gives the same object. Were a new one made each time, its queue,
  // token and state would be split between copies.
  EXPECT_EQ(*again, chat);
  EXPECT_EQ(orvanta_agent_find(*session, kAgent), chat);
  // A terminal agent, an unknown id and the empty id get the same answer, so the caller learns
  // only that there is no such orvanta agent.
  for (const char* id : {"a000001", "a999999", ""}) {
    auto r = session_own_agent_lookup(session, id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_STREQ(r.error().code, "not_found");
    EXPECT_EQ(r.error().message, "No such orvanta agent in this session.");
    EXPECT_FALSE(orvanta_agent_find(*session, id));
  }
  // The desktop ended while the agent ran: its next start is told of a crash.
  auto crashed = make_session(rt, {{kAgent, 2}});
  auto c = session_own_agent_lookup(crashed, kAgent);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)->state.last_exit, "crash");
  // The map's value decides: 2 for this agent gave "crash" above, while 1 leaves the last exit
  // empty.
  auto quiet = make_session(rt, {{kAgent, 1}});
  EXPECT_FALSE((*session_own_agent_lookup(quiet, kAgent))->state.last_exit.has_value());
}

TEST_F(ChatHost, AContextBuiltWhileTheAppShutsDownHasNoFolders) {
  auto ctx = host_call_context_new(*chat, *session, 4);
  EXPECT_EQ(ctx.session_id, "s1");
  EXPECT_EQ(ctx.agent_id, kAgent);
  EXPECT_EQ(ctx.project_id, "p1");
  EXPECT_EQ(ctx.gen, 4u);
  EXPECT_EQ(ctx.data_dir, tmp.path() / "data");
  EXPECT_EQ(ctx.skills_dir, tmp.path() / "skills");

  // Locking an empty weak pointer gives a null runtime, as a session has once its runtime is gone.
  // The context is still built, and only the two folders that come from the runtime are missing.
  auto gone = make_session(std::weak_ptr<SessionRuntime>().lock(), {});
  auto orphan_ctx = host_call_context_new(*chat, *gone, 4);
  EXPECT_FALSE(orphan_ctx.data_dir.has_value());
  EXPECT_FALSE(orphan_ctx.skills_dir.has_value());
}

// A lease is held in two places: the store has the lease itself, and the agent's list has the id
// so that it can be released. The test checks both after the request and the store again after the
// exit.
TEST_F(ChatHost, LeasesHandedToAnAgentEndWithItsProcess) {
  auto begun = dispatch("cred.modify_begin", Json{{"providerId", "ov-nothing"}});
  ASSERT_TRUE(begun.has_value()) << begun.error().message;
  // A reply without the key reads as the empty text and stops at the next line, before the
  // comparisons that need a real id.
  std::string lease = begun->value("lease", "");
  ASSERT_FALSE(lease.empty());
  {
    std::lock_guard lock(leases->mu);
    EXPECT_EQ(leases->ids, (std::vector<std::string>{lease}));
  }
  {
    std::lock_guard lock(store->leases_mu);
    EXPECT_EQ(store->leases.size(), 1u);
  }
  host->ended(99, true, 0, false);  // even the end of a stale bridge releases what it held
  std::lock_guard lock(store->leases_mu);
  EXPECT_TRUE(store->leases.empty());
}

}  // namespace
}  // namespace orvanta
