// The orvanta agent's turn events and status: the status word, the model choice's JSON, event
// lines taken into the chat state and emitted, and agent_chat_attach against the scripted agent.
#include "chat/turns.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "chat/ops.h"
#include "chat/usage.h"
#include "chat_fixtures.h"
#include "sessions/agents/agent_start.h"

namespace orvanta {
namespace {

TEST(ChatStatus, StatusWords) {
  struct Case {
    bool bridge, started, model, busy, crashed;
    const char* status;
  };
  const Case cases[] = {
      {true, false, true, true, true, "starting"},       {true, true, false, true, true, "no_provider"},
      {true, true, true, true, true, "working"},         {true, true, true, false, true, "idle"},
      {false, true, true, true, true, "interrupted"},    {false, false, false, false, true, "interrupted"},
      {false, false, false, true, false, "no_provider"}, {false, true, true, true, false, "idle"},
  };
  for (const auto& c : cases) {
    ChatState s;
    // The status reads only whether a bridge is there; a stand-in pointer never dereferenced.
    if (c.bridge) s.bridge = std::shared_ptr<AgentBridge>(reinterpret_cast<AgentBridge*>(&s), [](AgentBridge*) {});
    s.started = c.started;
    if (c.model) s.choices.selected = AgentModelRef{"c", "m", std::nullopt};
    s.busy = c.busy;
    s.crashed = c.crashed;
    EXPECT_EQ(turn_status_name(s), c.status) << c.bridge << c.started << c.model << c.busy << c.crashed;
  }
}

TEST(ChatStatus, ModelChoiceJson) {
  EXPECT_EQ(model_choice_json(AgentModelRef{"c1", "m", std::nullopt}).dump(), R"({"choiceId":"c1","model":"m"})");
  EXPECT_EQ(model_choice_json(AgentModelRef{"c1", "m", "high"}).dump(),
            R"({"choiceId":"c1","effort":"high","model":"m"})");
  EXPECT_EQ(model_choice_json(std::optional<AgentModelRef>{}), Json(nullptr));
}

using testing::eventually;

class ChatTurns : public testing::ChatFixture {
 protected:
  // A chat of generation 7 without a process: the runner needs only the generation.
  std::shared_ptr<OrvantaAgent> at_gen(std::uint64_t gen = 7) {
    auto c = chat();
    std::lock_guard lock(c->mu);
    c->state.gen = gen;
    return c;
  }
  static Json ev(std::uint64_t seq, Json events) {
    return Json{{"t", "ev"}, {"seq", seq}, {"kind", "events"}, {"events", std::move(events)}};
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (auto& e : turn_events())
      if (e["kind"] == "status") out.push_back(e["status"]);
    return out;
  }
};

TEST_F(ChatTurns, RunsStartAndEndAcrossBatches) {
  // A running agent with a model: the status words of a run are "working" and "idle".
  add_provider();
  auto c = chat();
  sink->take();
  auto started = chat_start_gen(*c);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(chat_wait_started(*c, *started));
  const std::uint64_t gen = *started;
  // The start sends one status and the ready line another, just after the chat is marked
  // started; both are in before the run's own are counted.
  ASSERT_TRUE(eventually([&] { return statuses().size() >= 2; }));
  EXPECT_EQ(statuses().back(), "idle");
  sink->take();
  // One batch: busy before and after is false, so no status.
  chat_turn_runner(*c, gen, ev(1, Json::array({{{"type", "run_start"}}, {{"type", "run_end"}}})));
  EXPECT_TRUE(statuses().empty());
  chat_turn_runner(*c, gen, ev(2, Json::array({{{"type", "run_start"}, {"inputs", {"u:1"}}}})));
  chat_turn_runner(*c, gen, ev(3, Json::array({{{"type", "message"}}})));
  chat_turn_runner(*c, gen, ev(5, Json::array({{{"type", "run_end"}}, 7, {{"type", 1}}})));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"working", "idle"}));

  auto events = turn_events();
  std::vector<std::uint64_t> seqs;
  for (auto& e : events)
    if (e["kind"] == "events") {
      EXPECT_EQ(e["sessionId"], sid);
      EXPECT_EQ(e["agentId"], agent_id);
      EXPECT_EQ(e["gen"], gen);
      seqs.push_back(e["seq"]);
    }
  // Passed on as they came, gap included: the page attaches again on a gap.
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2, 3, 5}));
  Json last;
  for (auto& e : events)
    if (e["kind"] == "events") last = e["events"];
  EXPECT_EQ(last, Json::array({{{"type", "run_end"}}, 7, {{"type", 1}}}));
  // A status carries the chat's generation, seq and model.
  for (auto& e : events)
    if (e["kind"] == "status") {
      EXPECT_EQ(e["model"], (Json{{"choiceId", "o1"}, {"model", "gpt-5"}}));
      EXPECT_TRUE(e["error"].is_null());
    }
  std::lock_guard lock(c->mu);
  EXPECT_EQ(c->state.seq, 5u);
}

// The agent list shows the orvanta agent as its chat is: its status word, running once a live
// agent has reported ready, the chat's model; and every change is an agent event.
TEST_F(ChatTurns, TheAgentListFollowsTheChat) {
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) {
      meta.agents[0].model = AgentModelRef{"o1", "retired-model", std::nullopt};
    });
  }
  auto view = [&] { return agent_view_now(*session(), agent_id).value_or(Json()); };
  // Never opened: no chat state yet, so idle and not running, with the record's model.
  EXPECT_EQ(view()["status"], "idle");
  EXPECT_EQ(view()["running"], false);
  EXPECT_EQ(view()["model"], (Json{{"choiceId", "o1"}, {"model", "retired-model"}}));
  // A chat state without a provider to run on.
  auto c = chat();
  EXPECT_EQ(view()["status"], "no_provider");

  add_provider();
  script.script(Json{{"host", Json::array({{{"expect", {{"t", "init"}}}},
                                           {{"write", {{"t", "ready"}}}},
                                           {{"expect", {{"t", "cmd"}, {"op", "abort"}}}},
                                           {{"exit", 9}}})},
                     {"catalog", catalog_steps()},
                     {"log", true}});
  sink->take();
  // Each agent event of this agent as (status, running).
  auto seen = [&] {
    std::vector<std::pair<std::string, bool>> out;
    std::lock_guard lock(sink->mu);
    for (auto& [name, payload] : sink->events)
      if (name == "session://agent" && payload["agent"].value("id", "") == agent_id)
        out.emplace_back(payload["agent"]["status"], payload["agent"]["running"]);
    return out;
  };
  using Seen = std::vector<std::pair<std::string, bool>>;
  auto gen = chat_start_gen(*c);
  ASSERT_TRUE(gen) << gen.error().message;
  ASSERT_TRUE(chat_wait_started(*c, *gen));
  ASSERT_TRUE(testing::eventually([&] { return seen().size() >= 2; }));
  // The start's event says "starting" unless the ready line was taken in before it was built.
  for (auto& one : seen())
    EXPECT_TRUE(one == (std::pair<std::string, bool>{"starting", false}) ||
                one == (std::pair<std::string, bool>{"idle", true}))
        << one.first << " " << one.second;
  EXPECT_EQ(seen().back(), (std::pair<std::string, bool>{"idle", true}));
  // The model the chat runs on, not the one the record still names.
  EXPECT_EQ(view()["model"], (Json{{"choiceId", "o1"}, {"model", "gpt-5"}}));

  sink->take();
  chat_turn_runner(*c, *gen, ev(1, Json::array({{{"type", "run_start"}, {"inputs", {"u:1"}}}})));
  EXPECT_EQ(view()["status"], "working");
  chat_turn_runner(*c, *gen, ev(2, Json::array({{{"type", "run_end"}}})));
  // Another of the agent's updates (its start settling) may repeat the state it finds, even
  // before the turn's first: the list shows the latest, so a repeat is no change.
  Seen changes{{"idle", true}};
  for (auto& one : seen()) changes.push_back(one);
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
  EXPECT_EQ(changes, (Seen{{"idle", true}, {"working", true}, {"idle", true}}));

  // Ended on its own (the stand-in exits at the abort): interrupted, not running.
  sink->take();
  (void)chat_abort(*c);
  // The abort may be told first while the program still runs; the last word is its end.
  ASSERT_TRUE(testing::eventually([&] {
    auto now = seen();
    return !now.empty() && now.back() == std::pair<std::string, bool>{"interrupted", false};
  })) << view().dump();
  EXPECT_EQ(view()["status"], "interrupted");
  EXPECT_EQ(view()["running"], false);
}

TEST_F(ChatTurns, LinesOfAnOldGenerationAndOddLinesAreDropped) {
  auto c = at_gen(7);
  for (Json line : {ev(1, Json::array()), Json{{"t", "ready"}}}) chat_turn_runner(*c, 6, line);
  for (Json line : {Json("text"), Json::object(), Json{{"t", 5}}, Json{{"t", "other"}}}) chat_turn_runner(*c, 7, line);
  EXPECT_TRUE(turn_events().empty());
  std::lock_guard lock(c->mu);
  EXPECT_FALSE(c->state.started);
  EXPECT_EQ(c->state.seq, 0u);
}

TEST_F(ChatTurns, SnapshotsAreKeptWithFailuresClassified) {
  auto c = at_gen();
  Json failed = {
      {"id", "e1"},
      {"model",
       Json::array({{{"stopReason", "error"}, {"provider", "openai"}, {"errorMessage", "401 no sk-live-9999"}}})}};
  Json snapshot = {{"entries", Json::array({failed, {{"id", "e2"}}})}, {"run", {{"id", "r"}}}};
  chat_turn_runner(*c, 7, Json{{"t", "ev"}, {"seq", 3}, {"kind", "snapshot"}, {"snapshot", snapshot}},
                   {"sk-live-9999"});
  {
    std::lock_guard lock(c->mu);
    EXPECT_TRUE(c->state.busy);
    EXPECT_EQ(c->state.snapshot_seq, 3u);
    EXPECT_EQ(c->state.snapshot_count, 1u);
    ASSERT_TRUE(c->state.snapshot);
    const Json& e = (*c->state.snapshot)["entries"][0];
    EXPECT_EQ(e["failure"]["kind"], "key_rejected");
    EXPECT_EQ(e["model"][0]["errorMessage"], "401 no [redacted]");
  }
  auto events = turn_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["kind"], "snapshot");
  EXPECT_EQ(events[0]["snapshot"]["entries"][0]["failure"]["status"], 401);
  EXPECT_EQ(events[0]["snapshot"]["entries"][1], (Json{{"id", "e2"}}));

  // A snapshot that isn't an object is kept and passed on as it came, with busy false.
  chat_turn_runner(*c, 7, Json{{"t", "ev"}, {"seq", "x"}, {"kind", "snapshot"}, {"snapshot", "odd"}});
  std::lock_guard lock(c->mu);
  EXPECT_FALSE(c->state.busy);
  EXPECT_EQ(c->state.snapshot, Json("odd"));
  EXPECT_EQ(c->state.snapshot_seq, 0u);
  EXPECT_EQ(c->state.snapshot_count, 2u);
}

TEST_F(ChatTurns, HandedOutCredentialsAreHiddenInEveryTextBeforeThePageOrAttachSeesThem) {
  auto c = at_gen();
  const std::string key = "sk-live-0123456789abcdef";
  Json msg = {{"role", "assistant"},
              {"content", Json::array({{{"type", "text"}, {"text", "key " + key + ", cut sk-live-0123456789ab"}}})}};
  Json entry = {{"id", "e1"}, {"model", Json::array({msg})}};
  chat_turn_runner(*c, 7, ev(1, Json::array({{{"type", "message_end"}, {"entry", entry}}})), {key});
  chat_turn_runner(
      *c, 7, Json{{"t", "ev"}, {"seq", 2}, {"kind", "snapshot"}, {"snapshot", {{"entries", Json::array({entry})}}}},
      {key});
  auto events = turn_events();
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.dump().find("sk-live-0123456789ab"), std::string::npos) << e.dump();
  EXPECT_EQ(events[0]["events"][0]["entry"]["model"][0]["content"][0]["text"], "key [redacted], cut [redacted]");
  std::lock_guard lock(c->mu);
  ASSERT_TRUE(c->state.snapshot);
  EXPECT_EQ(c->state.snapshot->dump().find("sk-live-0123456789ab"), std::string::npos);
}

TEST_F(ChatTurns, EventEntriesAndUsageAreTakenIn) {
  auto c = at_gen();
  Json entry = {
      {"model", Json::array({{{"stopReason", "error"}, {"provider", "xai"}, {"errorMessage", "fetch failed"}}})}};
  Json usage = {{"type", "usage_changed"},
                {"usage", {{"models", {{"grok", {{"input", 10}, {"output", 2}, {"cost", {{"total", 0.5}}}}}}}}}};
  chat_turn_runner(
      *c, 7,
      ev(1,
         Json::array({{{"type", "run_start"}, {"inputs", {"u:abc"}}}, {{"type", "entry"}, {"entry", entry}}, usage})));
  auto events = turn_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["events"][1]["entry"]["failure"]["kind"], "unreachable");
  EXPECT_EQ(events[0]["events"][1]["entry"]["failure"]["message"],
            "Couldn’t reach xAI. Check your connection and retry.");
  auto path = usage_log_path(session()->dir, agent_id);
  auto rows = usage_log_read(path);
  EXPECT_EQ(rows["grok"], (UsageTotals{10, 2, 0, 0, 0.5}));
  EXPECT_NE(testing::read_all(path).find("\"submissionId\":\"u:abc\""), std::string::npos);
  usage_cache_forget_for_test(path);
}

TEST_F(ChatTurns, AFatalLineIsLoggedRedactedAndStoredAsTheError) {
  auto c = at_gen();
  ::testing::internal::CaptureStderr();
  chat_turn_runner(*c, 7, Json{{"t", "fatal"}, {"code", "db"}, {"message", "key sk-1 broke"}}, {"sk-1"});
  chat_turn_runner(*c, 6, Json{{"t", "fatal"}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("orvanta-agent[7] fatal db: key [redacted] broke\n"), std::string::npos) << err;
  EXPECT_NE(err.find("orvanta-agent[6] fatal : The orvanta agent failed.\n"), std::string::npos) << err;
  EXPECT_TRUE(turn_events().empty());
  {
    std::lock_guard lock(c->mu);
    EXPECT_EQ(c->state.error, "key [redacted] broke");
  }
  ::testing::internal::CaptureStderr();
  chat_turn_runner(*c, 7, Json{{"t", "fatal"}, {"message", 3}});
  (void)::testing::internal::GetCapturedStderr();
  chat_emit_turn_status(*c);
  auto events = turn_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"], "The orvanta agent failed.");
  EXPECT_EQ(events[0]["status"], "no_provider");
}

TEST_F(ChatTurns, AttachStartsTheAgentAndWaitsForItsFirstSnapshot) {
  auto policy = install_policy();
  Json first = {{"entries", Json::array()}, {"run", nullptr}, {"n", 1}};
  Json second = {{"entries", Json::array()}, {"n", 2}};
  Json steps = Json::array({{{"expect", {{"t", "init"}}}},
                            {{"sleep", 300}},
                            {{"write", {{"t", "ready"}}}},
                            {{"sleep", 300}},
                            {{"write", {{"t", "ev"}, {"seq", 4}, {"kind", "snapshot"}, {"snapshot", first}}}},
                            {{"expect", {{"t", "cmd"}, {"op", "snapshot"}}}, {"save", "s"}},
                            {{"write", {{"t", "ev"}, {"seq", 9}, {"kind", "snapshot"}, {"snapshot", second}}}},
                            {{"write", {{"t", "ack"}, {"id", "${s.id}"}, {"ok", true}, {"result", nullptr}}}},
                            {{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}},
                            {{"exit", 0}}});
  script.script(Json{{"host", steps}, {"catalog", catalog_steps()}, {"log", true}});
  auto r = agent_chat_attach(rt, sid, agent_id);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["seq"], 4);
  EXPECT_EQ((*r)["snapshot"], first);
  EXPECT_EQ((*r)["status"], "no_provider");
  EXPECT_TRUE((*r)["model"].is_null());
  EXPECT_EQ((*r)["policy"], (Json{{"mode", "ask"}}));
  std::uint64_t gen = (*r)["gen"];
  EXPECT_GT(gen, 0u);

  // Attached again: a fresh snapshot is asked for and given.
  auto again = agent_chat_attach(rt, sid, agent_id);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["seq"], 9);
  EXPECT_EQ((*again)["snapshot"], second);
  EXPECT_EQ((*again)["gen"], gen);
  EXPECT_EQ(host_starts(), 1u);
}

TEST_F(ChatTurns, AttachFailsWithTheStoredErrorWhenTheAgentStops) {
  script.script(Json{{"host", Json::array({{{"expect", {{"t", "init"}}}},
                                           {{"write", {{"t", "fatal"}, {"message", "The database is locked."}}}},
                                           {{"exit", 1}}})},
                     {"catalog", catalog_steps()},
                     {"log", true}});
  ::testing::internal::CaptureStderr();
  auto r = agent_chat_attach(rt, sid, agent_id);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::string("not_running"));
  EXPECT_EQ(r.error().message, "The database is locked.");

  // Without a fatal line: the plain sentence.
  script.script(Json{{"host", Json::array({{{"expect", {{"t", "init"}}}}, {{"exit", 1}}})},
                     {"catalog", catalog_steps()},
                     {"log", true}});
  auto plain = agent_chat_attach(rt, sid, agent_id);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code, std::string("not_running"));
  EXPECT_EQ(plain.error().message, "The orvanta agent stopped.");
  auto unknown = agent_chat_attach(rt, sid, "a000000");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "No such orvanta agent in this session.");
}

}  // namespace
}  // namespace orvanta
