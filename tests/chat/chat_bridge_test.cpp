// The orvanta agent's bridge against the scripted stand-in of orvanta-agent: commands and their
// acks, host requests on the four workers and on threads of their own, withdrawals, odd lines,
// the end of the agent's output and the shutdown of an agent that won't stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat/bridge.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "platform/child.h"
#include "providers/agent_program.h"
#include "providers/leases.h"
#include "sessions/session_fixtures.h"
#include "support/eventually.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::AgentScriptDir;
using testing::eventually;
using testing::TempFolder;

// A host that records what the bridge hands it; requests run `serve`, which a test may make
// block until it opens the gate.
struct TestHost : AgentHost {
  // `ended` tells the two kinds of withdrawal apart: false when the agent sent a cancel line, true
  // when its output ended with the request still running.
  struct Cancel {
    std::string op;
    std::string id;
    bool ended;
  };
  // `shutdown` is true when the end followed bridge_stop, and false when the agent left by itself.
  struct Ended {
    bool known;
    std::int32_t code;
    bool shutdown;
  };

  // Guards the fields below, since the bridge calls the host from several threads. Each change
  // notifies cv so that a test blocked in wait() looks at its condition again.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> events;
  std::vector<std::string> started;  // request ids, in the order they began
  // Counts the calls now inside request(), those blocked at the gate included; running_max keeps
  // the highest count reached.
  int running_now = 0;
  int running_max = 0;
  std::vector<Cancel> cancels;
  // Runs parallel to `started`: both are appended under one lock, so the flag at an index belongs
  // to the request id at the same index.
  std::vector<std::shared_ptr<std::atomic<bool>>> flags;
  std::optional<Ended> end;
  // Tests shut the gate before launch, while no bridge thread exists yet, and so need no lock
  // there. Opening it later goes through open_gate(), which also wakes the waiters.
  bool gate_open = true;
  int fences = 0;
  std::set<std::string> blocking_ops = {"slow", "policy.wait", "cred.modify_begin"};

  void event(std::uint64_t, const Json& line) override {
    std::lock_guard lock(mu);
    events.push_back(line);
    cv.notify_all();
  }
  Result<Json> request(std::uint64_t, const std::string& op, const Json& line,
                       const std::shared_ptr<std::atomic<bool>>& cancelled) override {
    // Held for the whole call except inside the two waits, which release it. That lets other
    // requests enter and be counted while this one is blocked.
    std::unique_lock lock(mu);
    started.push_back(line.value("id", ""));
    flags.push_back(cancelled);
    running_max = std::max(running_max, ++running_now);
    cv.notify_all();
    // This wait has no time limit, so a test that shuts the gate has to open it again.
    if (blocking_ops.count(op)) cv.wait(lock, [&] { return gate_open; });
    // Fences hold their workers until four of them run at once: every worker has then finished
    // whatever it ran before, replies included.
    if (op == "fence") {
      // The count never goes down, so the fourth fence frees the three before it. The ten-second
      // limit keeps a worker from hanging when fewer than four arrive.
      ++fences;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return fences >= 4; });
    }
    --running_now;
    if (op == "fail") return fail("unknown_op", "Unknown request: fail");
    return Json{{"op", op}};
  }
  void cancel(std::uint64_t, const std::string& op, const Json& line, bool ended) override {
    std::lock_guard lock(mu);
    cancels.push_back({op, line.value("id", ""), ended});
    cv.notify_all();
  }
  void ended(std::uint64_t, bool known, std::int32_t code, bool shutdown) override {
    std::lock_guard lock(mu);
    end = Ended{known, code, shutdown};
    cv.notify_all();
  }
  void open_gate() {
    std::lock_guard lock(mu);
    gate_open = true;
    cv.notify_all();
  }
  template <class F>
  bool wait(F&& pred, std::chrono::milliseconds limit = 10s) {
    // The predicate runs with mu held, so it reads the fields directly and must not lock mu
    // itself. The lock is gone once this returns, which is why tests take it again before they
    // look at the records.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }
};

Json write(Json v) { return Json{{"write", std::move(v)}}; }
// A script step that waits for a line holding the given fields. With `save` the line is kept under
// that name, so a later step can quote it: "${a.id}" becomes the id of the line saved as "a".
Json expect(Json v, const std::string& save = "") {
  Json step{{"expect", std::move(v)}, {"timeoutMs", 20000}};
  if (!save.empty()) step["save"] = save;
  return step;
}
// The last step of a script: runs until the bridge asks it to shut down.
const Json kUntilShutdown = Json{{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}};

Json req(const std::string& id, const std::string& op) { return write(Json{{"id", id}, {"op", op}, {"t", "req"}}); }

class ChatBridge : public ::testing::Test {
 protected:
  // The bridge stays null when the child couldn't be started. Some tests have already stopped or
  // joined theirs, so both calls have to work a second time.
  void TearDown() override {
    if (bridge) {
      bridge_stop(bridge);
      bridge_join(*bridge);
    }
  }

  void launch(Json steps) {
    script.script(Json{{"host", std::move(steps)}, {"log", true}});
    platform::ChildSpec spec;
    spec.program = script.agent();
    spec.args = {"host"};
    spec.env = agent_env_entries();
    auto child = platform::Child::start(spec);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    // The child moves into the bridge before the threads start, so nothing reads its output until
    // the bridge owns it.
    bridge = bridge_new(bridge_next_gen(), std::move(*child));
    bridge_threads_start(bridge, host);
  }

  // The ids of the res lines the stand-in has read.
  std::vector<std::string> res_ids() {
    std::vector<std::string> out;
    for (auto& e : script.log_of("in"))
      if (e["line"].is_object() && e["line"].value("t", "") == "res") out.push_back(e["line"].value("id", ""));
    return out;
  }
  std::vector<Json> lines_in() {
    std::vector<Json> out;
    for (auto& e : script.log_of("in")) out.push_back(e["line"]);
    return out;
  }

  // Order matters: `script` is built from the path of `tmp`, and members are destroyed in reverse,
  // so the folder outlasts both the script and the bridge.
  TempFolder tmp;
  AgentScriptDir script{tmp.path()};
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  std::shared_ptr<AgentBridge> bridge;
};

TEST_F(ChatBridge, CommandsAreNumberedFromOneWithTheirParametersAtTheTopLevel) {
  launch(Json::array({expect({{"t", "cmd"}, {"op", "prompt"}}, "a"),
                      write({{"t", "ack"}, {"id", "${a.id}"}, {"ok", true}, {"result", {{"x", 1}}}}),
                      expect({{"t", "cmd"}, {"op", "second"}}, "b"),
                      write({{"t", "ack"}, {"id", "${b.id}"}, {"ok", true}}), kUntilShutdown}));
  // The parameters carry their own t, id and op, which clash with the command's fields. The line
  // checked below shows that the command's own values win and that "text" alone gets through.
  auto first = bridge_call(bridge, "prompt", Json{{"t", "x"}, {"id", "y"}, {"op", "z"}, {"text", "hi"}});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, (Json{{"x", 1}}));
  // Parameters that aren't an object have no names to place at the top level, so the second line
  // carries none.
  auto second = bridge_call(bridge, "second", Json::array({1, 2}));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_TRUE(second->is_null());  // ok without a result

  auto in = lines_in();
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(in[0].dump(), R"({"id":"c-1","op":"prompt","t":"cmd","text":"hi"})");
  EXPECT_EQ(in[1].dump(), R"({"id":"c-2","op":"second","t":"cmd"})");
}

TEST_F(ChatBridge, AcksThatRefuseAreMappedToTheDesktopsCodes) {
  struct Row {
    Json ack_rest;
    std::string code;
    std::string message;
  };
  // An ack succeeds only with a boolean true: the text "true" and a missing "ok" both refuse.
  // bad_request turns into usage and closing into not_running, four codes pass unchanged, and any
  // other gives agent_error. A message that is missing or isn't text is replaced by the standard
  // sentence.
  const std::vector<Row> rows = {
      {{{"ok", "true"}}, "agent_error", "The orvanta agent refused that."},
      {{{"ok", false}, {"error", {{"code", "bad_request"}, {"message", "No text."}}}}, "usage", "No text."},
      {{{"ok", false}, {"error", {{"code", "closing"}, {"message", "Bye."}}}}, "not_running", "Bye."},
      {{{"ok", false}, {"error", {{"code", "not_found"}}}}, "not_found", "The orvanta agent refused that."},
      {{{"ok", false}, {"error", {{"code", "unknown_op"}, {"message", "m"}}}}, "unknown_op", "m"},
      {{{"ok", false}, {"error", {{"code", "no_provider"}, {"message", "m"}}}}, "no_provider", "m"},
      {{{"ok", false}, {"error", {{"code", "unsupported"}, {"message", "m"}}}}, "unsupported", "m"},
      {{{"ok", false}, {"error", {{"code", "weird"}, {"message", "Odd."}}}}, "agent_error", "Odd."},
      {{{"ok", false}, {"error", "text"}}, "agent_error", "The orvanta agent refused that."},
      {{{"error", {{"code", 5}, {"message", 7}}}}, "agent_error", "The orvanta agent refused that."},
  };
  Json steps = Json::array();
  // Each row becomes a pair of steps: row 0 saves its command as "c0" and acks "${c0.id}". The
  // calls below are made one after another, so the rows and the commands stay in step.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string name = "c" + std::to_string(i);
    steps.push_back(expect({{"t", "cmd"}}, name));
    Json ack = rows[i].ack_rest;
    ack["t"] = "ack";
    ack["id"] = "${" + name + ".id}";
    steps.push_back(write(ack));
  }
  steps.push_back(kUntilShutdown);
  launch(steps);
  for (const auto& row : rows) {
    auto r = bridge_call(bridge, "op", Json::object());
    ASSERT_FALSE(r.has_value()) << row.ack_rest.dump();
    EXPECT_EQ(std::string(r.error().code), row.code) << row.ack_rest.dump();
    EXPECT_EQ(r.error().message, row.message) << row.ack_rest.dump();
  }
}

TEST_F(ChatBridge, ACallWithoutReplyTimesOutAndItsLateAckIsDropped) {
  launch(Json::array({expect({{"t", "cmd"}, {"op", "slow"}}, "a"), expect({{"t", "cmd"}, {"op", "next"}}, "b"),
                      // The late ack of the first call, then the ack of the second.
                      write({{"t", "ack"}, {"id", "${a.id}"}, {"ok", true}, {"result", "late"}}),
                      write({{"t", "ack"}, {"id", "${b.id}"}, {"ok", true}, {"result", "b"}}), kUntilShutdown}));
  // The limit of 300 ms applies to this call alone; the next one uses the default.
  auto slow = bridge_call(bridge, "slow", Json::object(), 300ms);
  ASSERT_FALSE(slow.has_value());
  EXPECT_STREQ(slow.error().code, "timeout");
  EXPECT_EQ(slow.error().message, "The orvanta agent didn’t answer in time.");
  auto next = bridge_call(bridge, "next", Json::object());
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(*next, "b");
}

TEST_F(ChatBridge, GarbageAndHugeLinesAreSkippedAndReadingGoesOn) {
  // Of these lines just two reach the host: the "ev" line and the one without a "t", which is
  // passed on as an event too. They come last, so their arrival proves that the reader got past
  // everything before them, the line of 67,108,874 bytes included.
  launch(Json::array({{{"raw", "not json"}},
                      {{"raw", "[1,2,3]"}},
                      {{"raw", "{\"t\":\"ev\",\"broken\""}},
                      {{"raw", "{\"a\":1,\"a\":2}"}},  // a key given twice
                      {{"rawBytes", 64 * 1024 * 1024 + 10}},
                      {{"raw", "\"text\""}},
                      write({{"t", "ack"}, {"id", "c-99"}, {"ok", true}}),  // nobody waits for it
                      write({{"t", "cancel"}, {"id", "nobody"}}),
                      write({{"t", "ev"}, {"n", 1}}),
                      write({{"n", 2}}),
                      kUntilShutdown}));
  // 64 MiB through a pipe of 64 KiB takes a thousand hand-overs between the two processes, each
  // waiting for a free processor on a busy machine: a generous limit.
  ASSERT_TRUE(host->wait([&] { return host->events.size() >= 2; }, 120s));
  std::lock_guard lock(host->mu);
  ASSERT_EQ(host->events.size(), 2u);
  EXPECT_EQ(host->events[0], (Json{{"t", "ev"}, {"n", 1}}));
  EXPECT_EQ(host->events[1], (Json{{"n", 2}}));
  // A cancel whose id belongs to no request is dropped without telling the host.
  EXPECT_TRUE(host->cancels.empty());
}

TEST_F(ChatBridge, AFatalLineThenExitFailsWaitingCallsAtOnceAndReportsTheExit) {
  // Both commands are read before the fatal line is written, so both calls are certainly waiting
  // when the agent exits.
  launch(Json::array({expect({{"t", "cmd"}}),
                      expect({{"t", "cmd"}}),
                      write({{"t", "fatal"}, {"code", "boom"}, {"message", "It broke."}}),
                      {{"exit", 3}}}));
  auto started = std::chrono::steady_clock::now();
  // Each thread fills its own result, and the test reads them after both joins, so they need no
  // lock.
  Result<Json> a, b;
  std::thread t1([&] { a = bridge_call(bridge, "one", Json::object()); });
  std::thread t2([&] { b = bridge_call(bridge, "two", Json::object()); });
  t1.join();
  t2.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (auto* r : {&a, &b}) {
    ASSERT_FALSE(r->has_value());
    EXPECT_STREQ(r->error().code, "not_running");
    EXPECT_EQ(r->error().message, "The orvanta agent has stopped.");
  }
  // The calls can fail before the exit has been fully handled. The checks on host->end rely on its
  // having been set by the time the bridge is no longer alive.
  ASSERT_TRUE(eventually([&] { return !bridge_alive(*bridge); }));
  std::lock_guard lock(host->mu);
  ASSERT_EQ(host->events.size(), 1u);
  EXPECT_EQ(host->events[0].value("t", ""), "fatal");
  ASSERT_TRUE(host->end.has_value());
  EXPECT_TRUE(host->end->known);
  EXPECT_EQ(host->end->code, 3);
  EXPECT_FALSE(host->end->shutdown);

  // Once it has ended, writes and calls fail at once.
  auto w = bridge_write_line(*bridge, Json{{"t", "x"}});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "the sidecar has stopped");
  // A call made after the end gets the same code as those that were waiting when it came.
  auto late = bridge_call(bridge, "three", Json::object());
  ASSERT_FALSE(late.has_value());
  EXPECT_STREQ(late.error().code, "not_running");
}

TEST_F(ChatBridge, AnAgentThatIgnoresShutdownIsKilledAfterThreeSeconds) {
  launch(Json::array({{{"ignoreTerm", true}}, {{"grandchild", 60000}}, kUntilShutdown, {{"hang", true}}}));
  // The pid is known once the grandchild has been logged; without this wait the list could still
  // be empty when its first entry is read.
  ASSERT_TRUE(eventually([&] { return !script.log_of("grandchild").empty(); }));
  auto grandchild = script.log_of("grandchild")[0]["pid"].get<int>();
  auto begin = std::chrono::steady_clock::now();
  bridge_stop(bridge);
  auto took = std::chrono::steady_clock::now() - begin;
  // The lower bound shows that the agent got its three seconds to leave, with 100 ms allowed for
  // timing. The upper one leaves room for a slow machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 5500ms);
  EXPECT_FALSE(bridge_alive(*bridge));
  {
    std::lock_guard lock(host->mu);
    ASSERT_TRUE(host->end.has_value());
    EXPECT_TRUE(host->end->shutdown);
  }
  // The "shutdown" command went out first.
  bool shutdown_sent = false;
  for (auto& l : lines_in())
    if (l.is_object() && l.value("op", "") == "shutdown" && l.value("t", "") == "cmd") shutdown_sent = true;
  EXPECT_TRUE(shutdown_sent);
  // Nothing of its process group outlives it.
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0; }, 30s));
}

TEST_F(ChatBridge, AnAgentThatHonoursShutdownEndsWithoutBeingKilled) {
  launch(Json::array({expect({{"t", "cmd"}, {"op", "shutdown"}}), {{"exit", 0}}}));
  auto begin = std::chrono::steady_clock::now();
  bridge_stop(bridge);
  // Well under the three seconds after which an agent is killed, so this one must have ended by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
  std::lock_guard lock(host->mu);
  ASSERT_TRUE(host->end.has_value());
  EXPECT_TRUE(host->end->known);
  EXPECT_EQ(host->end->code, 0);
  EXPECT_TRUE(host->end->shutdown);
}

TEST_F(ChatBridge, FiveSlowRequestsRunFourAtOnceWhileWaitsTakeThreadsOfTheirOwn) {
  host->gate_open = false;
  // With the gate shut, r1 to r4 hold the four workers while w1 and l1 run beside them. r5 and p1
  // need a worker, so they stay in the queue even though p1's operation wouldn't block.
  launch(Json::array({req("r1", "slow"), req("r2", "slow"), req("r3", "slow"), req("r4", "slow"), req("r5", "slow"),
                      req("w1", "policy.wait"), req("l1", "cred.modify_begin"), req("p1", "panel.state"),
                      kUntilShutdown}));
  // Four workers busy, the wait and the lease wait on threads of their own: six running.
  ASSERT_TRUE(host->wait([&] { return host->running_now == 6; }));
  {
    std::lock_guard lock(host->mu);
    std::set<std::string> s(host->started.begin(), host->started.end());
    EXPECT_TRUE(s.count("w1"));
    EXPECT_TRUE(s.count("l1"));
    EXPECT_FALSE(s.count("r5"));
    EXPECT_FALSE(s.count("p1"));
  }
  host->open_gate();
  // All eight are answered once the gate opens: five slow ones, two waits and p1.
  ASSERT_TRUE(eventually([&] { return res_ids().size() == 8; }));
  std::lock_guard lock(host->mu);
  // The peak is still six afterwards, so r5 and p1 took workers that had been freed and got no
  // threads of their own.
  EXPECT_EQ(host->running_max, 6);
  // The workers took them in arrival order: the first four before the fifth and the one after.
  std::vector<std::string> order;
  for (auto& id : host->started)
    if (id != "w1" && id != "l1") order.push_back(id);
  ASSERT_EQ(order.size(), 6u);
  // Compared as sets because the four workers may reach the host's lock in any order; what is
  // fixed is which requests make up the first four.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 4), (std::set<std::string>{"r1", "r2", "r3", "r4"}));
  EXPECT_EQ(std::set<std::string>(order.begin() + 4, order.end()), (std::set<std::string>{"r5", "p1"}));
}

TEST_F(ChatBridge, WithdrawnRequestsAreNeverAnswered) {
  host->gate_open = false;
  // The sleep gives the workers time to take r1 to r4, so "queued" is withdrawn while it waits and
  // r1 while it runs. The unknown id makes no host call, which is why two cancels are expected
  // from three lines.
  launch(Json::array({req("r1", "slow"),
                      req("r2", "slow"),
                      req("r3", "slow"),
                      req("r4", "slow"),
                      req("queued", "slow"),
                      {{"sleep", 300}},
                      write({{"t", "cancel"}, {"id", "queued"}}),
                      write({{"t", "cancel"}, {"id", "r1"}}),
                      write({{"t", "cancel"}, {"id", "unknown"}}),
                      req("after", "quick"),
                      req("f1", "fence"),
                      req("f2", "fence"),
                      req("f3", "fence"),
                      req("f4", "fence"),
                      kUntilShutdown}));
  // Both cancels have to be handled before the gate opens; otherwise r1 could finish and be
  // answered before its withdrawal was read.
  ASSERT_TRUE(host->wait([&] { return host->cancels.size() == 2; }));
  host->open_gate();
  // The fences' replies come after anything the workers wrote for the requests before them.
  ASSERT_TRUE(eventually([&] {
    // Of the ids in this script, the fences' are the only ones that begin with "f".
    auto ids = res_ids();
    return std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id.starts_with("f"); }) == 4;
  }));
  auto ids = res_ids();
  // A multiset, so that a request answered twice would show up as well as one answered wrongly.
  // "after" being there shows that the workers go on serving after a withdrawal.
  std::multiset<std::string> got(ids.begin(), ids.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"r2", "r3", "r4", "after", "f1", "f2", "f3", "f4"}));
  std::lock_guard lock(host->mu);
  // The host hears that "queued" was withdrawn although it was never asked to serve it.
  EXPECT_EQ(std::count(host->started.begin(), host->started.end(), "queued"), 0);
  ASSERT_EQ(host->cancels.size(), 2u);
  EXPECT_EQ(host->cancels[0].id, "queued");
  EXPECT_FALSE(host->cancels[0].ended);
  EXPECT_EQ(host->cancels[1].id, "r1");
  EXPECT_EQ(host->cancels[1].op, "slow");
  auto r1 = std::find(host->started.begin(), host->started.end(), "r1") - host->started.begin();
  // If r1 had never started, the index would lie past the end, and at() throws there where plain
  // indexing would read beyond the vector.
  EXPECT_TRUE(host->flags.at(static_cast<std::size_t>(r1))->load());  // set before its host call returned
}

TEST_F(ChatBridge, RequestsStillRunningWhenTheOutputEndsAreWithdrawnBeforeTheExitIsTold) {
  host->gate_open = false;
  // The sleep lets both requests begin, one on a worker and one on its own thread, before the
  // agent exits with the gate still shut.
  launch(Json::array({req("r1", "slow"), req("w1", "policy.wait"), {{"sleep", 200}}, {{"exit", 0}}}));
  // Waiting for the exit report alone is what tests the order: the withdrawals checked next must
  // already have been recorded by then.
  ASSERT_TRUE(host->wait([&] { return host->end.has_value(); }));
  {
    std::lock_guard lock(host->mu);
    std::set<std::string> withdrawn;
    for (auto& c : host->cancels) {
      EXPECT_TRUE(c.ended);
      withdrawn.insert(c.id);
    }
    EXPECT_EQ(withdrawn, (std::set<std::string>{"r1", "w1"}));
    // The flags are set while the host calls are still held at the gate, so a long call can notice
    // that its answer is no longer wanted.
    for (auto& f : host->flags) EXPECT_TRUE(f->load());
  }
  // The gate opens before the join because r1 and w1 are still held inside their host calls.
  host->open_gate();
  bridge_join(*bridge);
  EXPECT_FALSE(bridge_alive(*bridge));
}

// The reply the stand-in read for request `id`, or null.
Json reply_for(const std::vector<Json>& lines, const std::string& id) {
  // Null doubles as "not yet", so callers can poll this until the reply turns up.
  for (const auto& l : lines)
    if (l.is_object() && l.value("t", "") == "res" && l.value("id", "") == id) return l;
  return nullptr;
}

TEST_F(ChatBridge, WaitingRequestsPastTheAgentsCapAreRefusedAtOnce) {
  host->gate_open = false;
  Json steps = Json::array();
  // Ids run from w0 to w32, so the last is the 33rd request and the first one over the limit of
  // 32. These waits don't use the workers, which is how 32 can run at once.
  for (int i = 0; i < 33; ++i) steps.push_back(req("w" + std::to_string(i), "policy.wait"));
  steps.push_back(kUntilShutdown);
  launch(steps);
  ASSERT_TRUE(host->wait([&] { return host->running_now == 32; }));
  ASSERT_TRUE(eventually([&] { return !reply_for(lines_in(), "w32").is_null(); }));
  EXPECT_EQ(reply_for(lines_in(), "w32").dump(),
            R"({"error":{"code":"busy","message":"Too many requests of the orvanta agent are waiting (at most 32); )"
            R"(ask again once one is answered."},"id":"w32","ok":false,"t":"res"})");
  {
    std::lock_guard lock(host->mu);
    EXPECT_EQ(std::count(host->started.begin(), host->started.end(), "w32"), 0);
  }
  // The ones under the cap are all served.
  host->open_gate();
  // 32 served replies and the one refusal.
  ASSERT_TRUE(eventually([&] { return res_ids().size() == 33; }));
  auto lines = lines_in();
  for (int i = 0; i < 32; ++i) EXPECT_EQ(reply_for(lines, "w" + std::to_string(i)).value("ok", false), true) << i;
}

TEST_F(ChatBridge, RequestsPastTheQueueLimitAreRefusedWhileTheWorkersAreBusy) {
  host->gate_open = false;
  Json steps = Json::array();
  for (int i = 0; i < 4; ++i) steps.push_back(req("busy" + std::to_string(i), "slow"));
  // The four workers have each taken one before the queue fills.
  steps.push_back(expect({{"t", "go"}}));
  // q0 to q255 fill the 256 places of the queue, which leaves q256 as the one to be refused.
  for (int i = 0; i < 257; ++i) steps.push_back(req("q" + std::to_string(i), "slow"));
  steps.push_back(kUntilShutdown);
  launch(steps);
  // "go" is sent once four host calls are running. If a busy request were still queued, it would
  // take up a place and a request before q256 would be refused.
  ASSERT_TRUE(host->wait([&] { return host->running_now == 4; }));
  ASSERT_TRUE(bridge_write_line(*bridge, Json{{"t", "go"}}).has_value());
  ASSERT_TRUE(eventually([&] { return !reply_for(lines_in(), "q256").is_null(); }));
  EXPECT_EQ(reply_for(lines_in(), "q256").dump(),
            R"({"error":{"code":"busy","message":"Too many requests of the orvanta agent are queued (at most 256); )"
            R"(ask again once one is answered."},"id":"q256","ok":false,"t":"res"})");
  // The refusal is the one reply so far: the four busy requests are held at the gate and the other
  // 256 are queued behind them.
  EXPECT_EQ(res_ids().size(), 1u);
  // Everything queued is still served.
  host->open_gate();
  // That makes 261 replies: four busy, 256 queued and the refusal.
  ASSERT_TRUE(eventually([&] { return res_ids().size() == 4 + 257; }));
  auto lines = lines_in();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(reply_for(lines, "q" + std::to_string(i)).value("ok", false), true) << i;
}

TEST_F(ChatBridge, HostErrorsGoBackAsRefusedReplies) {
  // The "req" step saves the reply it gets as "r", and the next step sends it back inside a "got"
  // line. It thus reaches the host as an event, where its exact form can be checked.
  launch(Json::array({{{"req", {{"id", "x1"}, {"op", "fail"}}}, {"save", "r"}},
                      write({{"t", "got"}, {"res", "${r}"}}),
                      kUntilShutdown}));
  ASSERT_TRUE(host->wait([&] {
    return std::any_of(host->events.begin(), host->events.end(),
                       [](const Json& e) { return e.value("t", "") == "got"; });
  }));
  std::lock_guard lock(host->mu);
  EXPECT_EQ(host->events.back()["res"].dump(),
            R"({"error":{"code":"unknown_op","message":"Unknown request: fail"},"id":"x1","ok":false,"t":"res"})");
}

TEST_F(ChatBridge, TheErrorStreamIsCopiedWithHandedOutSecretsRedacted) {
  launch(Json::array(
      {expect({{"t", "go"}}), {{"stderr", "key is sk-secret-123456 here"}}, {{"stderr", "plain\r"}}, {{"exit", 0}}}));
  {
    auto secrets = bridge_secrets(*bridge);
    std::lock_guard lock(secrets->mu);
    secrets->items.add("sk-secret-123456");
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(bridge_write_line(*bridge, Json{{"t", "go"}}).has_value());
  // The reader ends last, after the drain has copied everything.
  bridge_join(*bridge);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The prefix carries the bridge's generation, which tells the output of one agent from that of
  // another.
  std::string prefix = "orvanta-agent[" + std::to_string(bridge_gen(*bridge)) + "]: ";
  EXPECT_NE(err.find(prefix + "key is [redacted] here\n"), std::string::npos) << err;
  // The carriage return at the end of the line is dropped in the copy.
  EXPECT_NE(err.find(prefix + "plain\n"), std::string::npos) << err;
  // Searching for the start of the secret also catches a copy in which just a part of it was
  // hidden.
  EXPECT_EQ(err.find("sk-secret"), std::string::npos) << err;
}

TEST_F(ChatBridge, GenerationsGrowAndEveryBridgeCountsItsCommandsFromOne) {
  auto a = bridge_next_gen();
  auto b = bridge_next_gen();
  EXPECT_EQ(b, a + 1);
  launch(Json::array(
      {expect({{"t", "cmd"}}, "a"), write({{"t", "ack"}, {"id", "${a.id}"}, {"ok", true}}), kUntilShutdown}));
  // launch() takes a generation of its own, later than the two drawn above, so the numbers come
  // from one count shared by the bridges.
  EXPECT_GT(bridge_gen(*bridge), b);
  ASSERT_TRUE(bridge_call(bridge, "x", Json::object()).has_value());
  // The command count belongs to the bridge, so it starts at c-1 whatever the generation.
  EXPECT_EQ(lines_in().at(0).value("id", ""), "c-1");
}

}  // namespace
}  // namespace orvanta
