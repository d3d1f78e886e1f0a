// The session's tool policy: decisions, cards and every answer, waits on real threads, cancels
// and ended generations, arguments bound to their card, edits and their refusals, failed saves,
// taint reports, the panel gate and the snapshot event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "chat/chat_state.h"
#include "chat/session_policy.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::block_saves;
using testing::read_all;
using testing::TempFolder;
using testing::unblock_saves;
using testing::write_all;

// One reason serves every way a wait can end without an answer: cancelled, generation ended,
// answer already taken, or answer dropped.
constexpr const char* kWithdrawn = "The question was withdrawn before the person answered.";

// A call that spends money and so asks by default. It sets no depth, profile or conversation,
// which makes it a call of the main conversation; count changes both the card's title and the
// call's digest.
Decide image_call(std::string id, int count = 1) {
  Decide d;
  d.call_id = std::move(id);
  d.tool = "orvanta";
  d.args = Json{{"action", "image_generate"}, {"count", count}};
  return d;
}

Decide plain_call(std::string id, std::string tool, Json args) {
  Decide d;
  d.call_id = std::move(id);
  d.tool = std::move(tool);
  d.args = std::move(args);
  return d;
}

// The whole reply of a wait that has nothing to hand out. Tests compare it entire, so an extra key
// would fail them.
Json withdrawn() { return Json{{"answer", "cancelled"}, {"decision", "deny"}, {"reason", kWithdrawn}}; }

// The listener stores each snapshot it is told of, so events() counts notifications. Members are
// destroyed in reverse order: policy goes before the snapshots and the mutex its listener uses,
// and those must stay declared above it.
struct PolicyTest : ::testing::Test {
  TempFolder tmp;
  std::mutex mu;
  std::vector<Json> snapshots;
  std::shared_ptr<SessionToolPolicy> policy =
      std::make_shared<SessionToolPolicy>([this](const HostCallContext&, const Json& snapshot) {
        std::lock_guard lock(mu);
        snapshots.push_back(snapshot);
      });

  // Cards, rules and taint belong to the agent, while waits and permissions to run also belong to
  // a generation, so tests vary the two separately.
  HostCallContext ctx(std::uint64_t gen = 1, std::string agent = "a0000a1") const {
    return testing::policy_context(tmp.path(), std::move(agent), gen);
  }
  fs::path file() const { return tmp.path() / ".orvanta" / "agents" / "a0000a1" / "policy.json"; }
  std::size_t events() {
    std::lock_guard lock(mu);
    return snapshots.size();
  }
  Json last_event() {
    std::lock_guard lock(mu);
    return snapshots.empty() ? Json() : snapshots.back();
  }
  // Polls until that many policy.wait calls block on the person (10 s at most).
  bool blocked_waits(std::size_t n) {
    // Nothing announces that a thread has begun to block, so the count is polled. The deadline
    // turns a wait that never blocks into a failed assertion rather than a hang.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (policy->waits_blocked() == n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Answers as the person does, by call id alone; the digest plays no part, so the answer goes to
  // whichever card stands under that id now.
  Result<Json> answer(const std::string& id, const std::string& a) {
    return policy->policy_edit(ctx(), Json{{"op", "approval_answer"}, {"callId", id}, {"answer", a}});
  }
  // A policy.wait on a thread of its own; TearDown ends every generation so none outlives a
  // failed test, then joins them.
  std::future<Json> wait_async(std::string id, std::uint64_t gen = 1) {
    // The promise is shared because the thread may still need it after this function has returned.
    // A future from std::async would block in its destructor, so a failed ASSERT would hang before
    // TearDown could end the waits; this one doesn't.
    auto promise = std::make_shared<std::promise<Json>>();
    auto future = promise->get_future();
    waiters.emplace_back([this, promise, id, gen] { promise->set_value(policy->policy_wait(ctx(gen), id)); });
    return future;
  }
  void TearDown() override {
    // Covers the generations the tests wait in. A wait in a generation above 10, or for another
    // agent, would not be woken here and the join below would hang.
    for (std::uint64_t gen = 0; gen <= 10; ++gen) policy->policy_end_generation(ctx(gen));
    // Joining is required: destroying a thread that is still joinable terminates the program, and
    // the threads use the fixture's members.
    for (auto& t : waiters) t.join();
  }
  std::vector<std::thread> waiters;
  // A card on disk as an earlier run left it; its digest is the one of `request`.
  void plant_card(const Decide& request, Json approval, std::optional<TaintSource> taint = std::nullopt) {
    // Call this before the policy first touches the agent. Once loaded, the state stays in memory
    // and a file written later isn't read.
    PolicyFile f;
    f.pending.push_back(Card{request.call_id, std::move(approval), 10, std::move(taint),
                             policy_call_digest(request.tool, request.args).value()});
    write_all(file(), policy_file_text(f));
  }
};

// An approval that offers "from now on" with the given rule but not "for this session". It is
// planted from disk, so the tests don't depend on which commands the policy would ask about.
Json command_card(const char* rule) {
  return Json{
      {"kind", "command"},     {"tool", "bash"},        {"title", "Run npm?"}, {"detail", "It isn’t in the allowlist."},
      {"command", "npm test"}, {"suggestedRule", rule}, {"offerAlways", true}, {"offerSession", false}};
}

TEST_F(PolicyTest, AskingCallBecomesOneCardAndTheAnswerIsHandedOutOnce) {
  PolicyVerdict first = policy->policy_decide(ctx(), image_call("c1"));
  ASSERT_EQ(first.kind, PolicyVerdict::Kind::Ask);
  EXPECT_EQ(first.approval["title"], "Make an image?");
  EXPECT_EQ(events(), 1u);
  // Json{"c1"} with braces is an array of one string, not the string itself.
  EXPECT_EQ(last_event()["pending"], Json{"c1"});
  // The card is on disk by the time the verdict is returned, so a restarted agent can find it
  // again.
  EXPECT_THAT(read_all(file()), ::testing::HasSubstr(R"("callId": "c1")"));

  // The same call again: the same card, no second one, no change.
  PolicyVerdict again = policy->policy_decide(ctx(), image_call("c1"));
  EXPECT_EQ(again.approval, first.approval);
  EXPECT_EQ(policy->policy_snapshot(ctx())["pending"], Json{"c1"});
  EXPECT_EQ(events(), 1u);

  auto waiting = wait_async("c1");
  // Waiting until the thread blocks makes sure the answer wakes a sleeping wait, rather than being
  // found ready when the wait starts.
  ASSERT_TRUE(blocked_waits(1));
  auto answered = answer("c1", "allow");
  ASSERT_TRUE(answered) << answered.error().message;
  // The card leaves the pending list as soon as it is answered, whether or not the wait has taken
  // the answer yet.
  EXPECT_EQ((*answered)["policy"]["pending"], Json::array());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), (Json{{"answer", "allow"}, {"decision", "allow"}}));

  // The answer was taken; a second wait finds no card and hears it withdrawn.
  EXPECT_EQ(policy->policy_wait(ctx(), "c1"), withdrawn());
  auto late = answer("c1", "allow");
  ASSERT_FALSE(late);
  // A card that was answered and an id that never had one get the same refusal, since neither has
  // a pending card.
  EXPECT_STREQ(late.error().code, "not_found");
  EXPECT_EQ(late.error().message, "That question was already answered.");
}

TEST_F(PolicyTest, DecidingAnAnsweredCallRepeatsTheCardThenWaitGivesTheAnswer) {
  PolicyVerdict first = policy->policy_decide(ctx(), image_call("c1"));
  ASSERT_TRUE(answer("c1", "deny"));
  // The answer is kept until a wait takes it. Deciding the same call again neither reveals it nor
  // makes a new card; it repeats "ask", so the agent goes on to its wait and finds the answer
  // there.
  PolicyVerdict again = policy->policy_decide(ctx(), image_call("c1"));
  ASSERT_EQ(again.kind, PolicyVerdict::Kind::Ask);
  EXPECT_EQ(again.approval, first.approval);
  EXPECT_EQ(
      policy->policy_wait(ctx(), "c1"),
      (Json{{"answer", "deny"},
            {"decision", "deny"},
            {"reason", "The person declined this call. Don’t retry it; try another way or ask them what to do."}}));
  EXPECT_EQ(policy->policy_wait(ctx(), "c1"), withdrawn());
}

TEST_F(PolicyTest, EveryAnswerKind) {
  // "for this session" on a spend card keeps an allowance, once.
  policy->policy_decide(ctx(), image_call("s1"));
  // Both cards are made before any allowance exists. The one kept by answering s1 doesn't settle
  // s2, which still needs its own answer.
  policy->policy_decide(ctx(), image_call("s2"));
  auto session = answer("s1", "allow_session");
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ((*session)["policy"]["allowances"].size(), 1u);
  EXPECT_EQ(policy->policy_wait(ctx(), "s1"), (Json{{"answer", "allow_session"},
                                                    {"decision", "allow"},
                                                    {"allowance", {{"kind", "spend"}, {"spend", "image"}}}}));
  // The same allowance is granted a second time here, and the count must stay at one.
  ASSERT_TRUE(answer("s2", "allow_session"));
  EXPECT_EQ(policy->policy_snapshot(ctx())["allowances"].size(), 1u);
  // With the allowance the next image of the main conversation runs unasked.
  EXPECT_EQ(policy->policy_decide(ctx(), image_call("s3")).kind, PolicyVerdict::Kind::Allow);

  struct Refusal {
    const char* answer;
    const char* code;
    const char* message;
  };
  // A spend card offers no "from now on"; a resumed publish offers neither.
  Decide publish = plain_call("p1", "orvanta", Json{{"action", "publish"}});
  publish.trigger = Json{{"resumed", true}};
  policy->policy_decide(ctx(), publish);
  // The allowance from s1 doesn't reach helpers: at depth 1 the same image call still asks, which
  // is what leaves a card to refuse answers on.
  Decide helper = image_call("i1");
  helper.depth = 1;
  helper.profile = "maker";
  policy->policy_decide(ctx(), helper);
  // "allow_session" for p1 is a known answer that this card doesn't offer, while "always" and the
  // empty text are no answers at all; the two cases get different messages.
  const std::vector<std::pair<std::string, Refusal>> refusals = {
      {"i1", {"allow_always", "usage", "This card doesn’t offer “from now on”."}},
      {"p1", {"allow_session", "usage", "This card doesn’t offer “for this session”."}},
      {"p1", {"always", "usage", "Answer allow, allow_always, allow_session or deny."}},
      {"p1", {"", "usage", "Answer allow, allow_always, allow_session or deny."}},
      {"zz", {"allow", "not_found", "That question was already answered."}},
  };
  for (const auto& [id, r] : refusals) {
    auto result = answer(id, r.answer);
    ASSERT_FALSE(result) << id << " " << r.answer;
    EXPECT_STREQ(result.error().code, r.code);
    EXPECT_EQ(result.error().message, r.message);
  }
  // A refused answer leaves its card waiting. The cards are listed in the order they were made, p1
  // before i1.
  EXPECT_EQ(policy->policy_snapshot(ctx())["pending"], (Json{"p1", "i1"}));
}

TEST_F(PolicyTest, FromNowOnKeepsOneRuleAndAllowingRecordsTheCardsTaint) {
  Decide npm = plain_call("c1", "bash", Json{{"command", "npm test"}});
  // The taint's time of 0 means that it hasn't happened yet: it is what the command would bring in
  // if allowed.
  plant_card(npm, command_card("Shell(npm:*)"), TaintSource{"shell", "curl x", 0});
  auto result = answer("c1", "allow_always");
  ASSERT_TRUE(result) << result.error().message;
  const Json& snap = (*result)["policy"];
  // Five built-in rules come first, so index 5 is the one this answer added.
  ASSERT_EQ(snap["rules"].size(), 6u);
  EXPECT_EQ(snap["rules"][5]["pattern"], "Shell(npm:*)");
  EXPECT_EQ(snap["rules"][5]["origin"], "person");
  // The id is made anew for each rule, so only its form can be checked.
  EXPECT_THAT(snap["rules"][5]["id"].get<std::string>(), ::testing::MatchesRegex("r[0-9a-f]{8}"));
  ASSERT_FALSE(snap["taint"].is_null());
  EXPECT_EQ(snap["taint"]["sources"][0]["detail"], "curl x");
  // Allowing the call moves the card's taint into the agent's state and replaces its 0 with the
  // current time.
  EXPECT_GT(snap["taint"]["sources"][0]["at"].get<std::uint64_t>(), 0u);
  // The reply names the rule twice, on its own and as the allowance, and gives the taint without
  // its time.
  EXPECT_EQ(policy->policy_wait(ctx(), "c1"), (Json{{"answer", "allow_always"},
                                                    {"decision", "allow"},
                                                    {"rule", "Shell(npm:*)"},
                                                    {"allowance", {{"kind", "rule"}, {"rule", "Shell(npm:*)"}}},
                                                    {"taint", {{"source", "shell"}, {"detail", "curl x"}}}}));
}

TEST_F(PolicyTest, AnExistingAllowRuleIsNotAddedTwice) {
  PolicyFile f;
  f.rules.push_back(PolicyRule{"rexisting", "allow", "Shell(npm:*)", "person", 1});
  Decide npm = plain_call("c1", "bash", Json{{"command", "npm test"}});
  f.pending.push_back(Card{"c1", command_card("Shell(npm:*)"), 10, TaintSource{"shell", "x", 0},
                           policy_call_digest(npm.tool, npm.args).value()});
  write_all(file(), policy_file_text(f));
  auto result = answer("c1", "deny");
  ASSERT_TRUE(result);
  EXPECT_TRUE((*result)["policy"]["taint"].is_null());  // a declined call records no taint
  f.pending[0].call_id = "c2";
  write_all(file(), policy_file_text(f));
  // The first policy already holds this agent's state and wouldn't read the rewritten file, so a
  // new one is needed. It also shows that a policy works without a listener.
  PolicyTest::policy = std::make_shared<SessionToolPolicy>(nullptr);
  auto again = answer("c2", "allow_always");
  ASSERT_TRUE(again);
  // Five built-in rules and the one from the file; adding the suggested rule again would make
  // seven.
  EXPECT_EQ((*again)["policy"]["rules"].size(), 6u);
  Json collected = policy->policy_wait(ctx(), "c2");
  // The agent is told of the rule although nothing was added, because the rule that already stood
  // covers the call.
  EXPECT_EQ(collected["rule"], "Shell(npm:*)");
  EXPECT_EQ(collected["allowance"]["rule"], "Shell(npm:*)");
}

TEST_F(PolicyTest, CardLimitsAndHelpers) {
  // c0 to c6 make seven cards and c7 the eighth, which is still accepted. c8 would be the ninth
  // and is denied instead of queued, and the eight cards stay.
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(policy->policy_decide(ctx(), image_call("c" + std::to_string(i))).kind, PolicyVerdict::Kind::Ask);
  EXPECT_EQ(policy->policy_decide(ctx(), image_call("c7")).kind, PolicyVerdict::Kind::Ask);
  PolicyVerdict ninth = policy->policy_decide(ctx(), image_call("c8"));
  EXPECT_EQ(ninth.kind, PolicyVerdict::Kind::Deny);
  EXPECT_EQ(ninth.reason, "Too many approvals are waiting; answer one first.");
  EXPECT_EQ(policy->policy_snapshot(ctx())["pending"].size(), 8u);
  // Other agents have their own cards.
  EXPECT_EQ(policy->policy_decide(ctx(1, "a0000a2"), image_call("c8")).kind, PolicyVerdict::Kind::Ask);

  // Without an id the card could be neither answered nor waited for. An agent with no cards is
  // used, so the denial can't come from the limit.
  PolicyVerdict no_id = policy->policy_decide(ctx(1, "a0000a3"), image_call(""));
  EXPECT_EQ(no_id.kind, PolicyVerdict::Kind::Deny);
  EXPECT_EQ(no_id.reason, "A call that asks needs its call id.");

  Decide helper = image_call("h1");
  helper.depth = 1;
  helper.profile = "maker";
  PolicyVerdict h = policy->policy_decide(ctx(1, "a0000a3"), helper);
  ASSERT_EQ(h.kind, PolicyVerdict::Kind::Ask);
  EXPECT_EQ(h.approval["helper"], "maker");
  // An allowance for the session wouldn't cover a helper, so its card doesn't offer one.
  EXPECT_EQ(h.approval["offerSession"], false);

  // A helper without a profile is a research helper, and its cards say so.
  ASSERT_TRUE(policy->policy_taint_report(ctx(1, "a0000a4"), Json{{"source", "web_fetch"}, {"detail", "u"}}));
  Decide research = plain_call("h2", "read", Json{{"path", "/etc/hostname"}});
  // The conversation alone marks this call as a helper's; depth and profile stay unset.
  research.conversation = "child";
  PolicyVerdict r = policy->policy_decide(ctx(1, "a0000a4"), research);
  ASSERT_EQ(r.kind, PolicyVerdict::Kind::Ask);
  EXPECT_EQ(r.approval["helper"], "research");
}

TEST_F(PolicyTest, CancelWithdrawsAWaitingCall) {
  policy->policy_decide(ctx(), image_call("c1"));
  auto waiting = wait_async("c1");
  ASSERT_TRUE(blocked_waits(1));
  // Counted after the card was made, so the one event more is the cancel's.
  std::size_t before = events();
  policy->policy_cancel(ctx(), "c1");
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), withdrawn());
  EXPECT_EQ(events(), before + 1);
  EXPECT_EQ(last_event()["pending"], Json::array());
  // Cancelling what isn't there changes nothing and tells nobody.
  policy->policy_cancel(ctx(), "c1");
  EXPECT_EQ(events(), before + 1);
}

TEST_F(PolicyTest, EndedGenerationWithdrawsItsWaitsButKeepsTheCards) {
  PolicyVerdict first = policy->policy_decide(ctx(5), image_call("c1"));
  auto waiting = wait_async("c1", 5);
  auto other = wait_async("c1", 6);
  // Both generations wait on the same card, so ending generation 5 has to wake one wait without
  // taking the card or the answer from the other.
  ASSERT_TRUE(blocked_waits(2));
  policy->policy_end_generation(ctx(5));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), withdrawn());
  // The other generation's wait went back to waiting.
  ASSERT_TRUE(blocked_waits(1));
  // The restarted agent asks again and gets the same card; its wait takes the answer.
  PolicyVerdict again = policy->policy_decide(ctx(6), image_call("c1"));
  EXPECT_EQ(again.approval, first.approval);
  ASSERT_TRUE(answer("c1", "allow"));
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get()["decision"], "allow");
  // A wait of the ended generation returns at once.
  policy->policy_decide(ctx(6), image_call("c2"));
  // c2 is still pending, so a live generation would block here. This runs on the test's own
  // thread, where a wait that blocked would hang the test.
  EXPECT_EQ(policy->policy_wait(ctx(5), "c2"), withdrawn());
}

TEST_F(PolicyTest, OtherArgumentsUnderTheSameCallIdAreJudgedAsANewCall) {
  // The card for one image must not approve fifty.
  PolicyVerdict one = policy->policy_decide(ctx(), image_call("c1", 1));
  auto waiting = wait_async("c1");
  ASSERT_TRUE(blocked_waits(1));
  // The digest of fifty doesn't match the card for one, so the old card is withdrawn and the call
  // judged from the start under the same id.
  PolicyVerdict fifty = policy->policy_decide(ctx(), image_call("c1", 50));
  ASSERT_EQ(fifty.kind, PolicyVerdict::Kind::Ask);
  EXPECT_EQ(fifty.approval["title"], "Make 50 images?");
  EXPECT_NE(fifty.approval, one.approval);
  EXPECT_EQ(policy->policy_snapshot(ctx())["pending"], Json{"c1"});
  // The wait was woken by the withdrawal and waits on for the new card.
  ASSERT_TRUE(blocked_waits(1));
  // The answer names only the call id and so falls on the card for fifty, the one now shown.
  ASSERT_TRUE(answer("c1", "allow"));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get()["decision"], "allow");
  // What the person allowed is fifty images under this call id, and only that.
  Json fifty_args = {{"action", "image_generate"}, {"count", 50}};
  // This holds only because the wait above took the answer; an answer that nobody has collected
  // permits nothing yet.
  EXPECT_TRUE(policy->policy_call_allowed(ctx(), "c1", "orvanta", fifty_args));

  // An answer for fifty isn't repeated for one: that is a new card.
  PolicyVerdict a = policy->policy_decide(ctx(), image_call("c2", 50));
  // Left uncollected on purpose: the next decide, with other arguments, has to throw this answer
  // away.
  ASSERT_TRUE(answer("c2", "allow"));
  PolicyVerdict b = policy->policy_decide(ctx(), image_call("c2", 2));
  ASSERT_EQ(b.kind, PolicyVerdict::Kind::Ask);
  EXPECT_EQ(b.approval["title"], "Make 2 images?");
  EXPECT_EQ(policy->policy_snapshot(ctx())["pending"], Json{"c2"});
  // … and the withdrawn answer is gone: the wait now waits for the new card.
  auto pending = wait_async("c2");
  // Had the earlier "allow" survived, the wait would have returned at once and never been counted
  // as blocked.
  ASSERT_TRUE(blocked_waits(1));
  ASSERT_TRUE(answer("c2", "deny"));
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get()["decision"], "deny");

  // A card from a file written before digests binds nothing either.
  PolicyFile f;
  // An empty digest matches no call, so the planted card is replaced. It has only a title; the
  // "kind" checked below can come only from a newly made card.
  f.pending.push_back(Card{"old", Json{{"title", "Make an image?"}}, 1, std::nullopt, ""});
  write_all(tmp.path() / ".orvanta" / "agents" / "a0000a9" / "policy.json", policy_file_text(f));
  PolicyVerdict old = policy->policy_decide(ctx(1, "a0000a9"), image_call("old"));
  EXPECT_EQ(old.approval["kind"], "spend");
}

TEST_F(PolicyTest, OnlyJudgedCallsAreAllowedToRun) {
  Json view = {{"action", "view"}, {"args", {{"path", "a.md"}}}};
  ASSERT_EQ(policy->policy_decide(ctx(1), plain_call("v1", "orvanta", view)).kind, PolicyVerdict::Kind::Allow);
  // The product tool's parameters carry the action beside keys of their own.
  Json params = {{"action", "view"}, {"args", {{"path", "b.md"}}}, {"callId", "v1"}, {"waitMs", 0}};
  // For the orvanta tool only the action is compared: a.md was judged and b.md still passes. The
  // tool is called with more keys than the policy was shown, so the arguments as a whole couldn't
  // match.
  EXPECT_TRUE(policy->policy_call_allowed(ctx(1), "v1", "orvanta", params));
  // Each line changes one thing from the call that passed: action, tool, generation, call id
  // (unknown, then empty) and agent. One difference is enough to refuse.
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "v1", "orvanta", Json{{"action", "publish"}}));
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "v1", "bash", params));
  EXPECT_FALSE(policy->policy_call_allowed(ctx(2), "v1", "orvanta", params));
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "v2", "orvanta", params));
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "", "orvanta", params));
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1, "a0000a2"), "v1", "orvanta", params));

  // Other tools: the same arguments.
  Json task = {{"prompt", "x"}};
  ASSERT_EQ(policy->policy_decide(ctx(1), plain_call("t1", "task", task)).kind, PolicyVerdict::Kind::Allow);
  EXPECT_TRUE(policy->policy_call_allowed(ctx(1), "t1", "task", task));
  // Tools other than orvanta have no such exception: a changed prompt makes it another call.
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "t1", "task", Json{{"prompt", "y"}}));

  // Denied calls never run; a call id judged again loses what it had.
  ASSERT_EQ(policy->policy_decide(ctx(1), plain_call("v1", "orvanta", Json{{"action", "rm"}})).kind,
            PolicyVerdict::Kind::Deny);
  // Judging v1 again as "rm" replaced its record, so the "view" allowed earlier under that id is
  // gone too.
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "v1", "orvanta", params));

  // An answered card counts once its answer reached the agent's wait.
  policy->policy_decide(ctx(1), image_call("i1"));
  ASSERT_TRUE(answer("i1", "allow"));
  Json image = {{"action", "image_generate"}, {"args", {{"prompt", "cat"}}}};
  // The person has allowed it, but the agent hasn't heard so yet; the permission starts when the
  // wait hands the answer out.
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "i1", "orvanta", image));
  EXPECT_EQ(policy->policy_wait(ctx(1), "i1")["decision"], "allow");
  EXPECT_TRUE(policy->policy_call_allowed(ctx(1), "i1", "orvanta", image));
  policy->policy_decide(ctx(1), image_call("i2"));
  ASSERT_TRUE(answer("i2", "deny"));
  policy->policy_wait(ctx(1), "i2");
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "i2", "orvanta", image));

  // The agent's end takes everything of its generation.
  policy->policy_end_generation(ctx(1));
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "i1", "orvanta", image));
  EXPECT_FALSE(policy->policy_call_allowed(ctx(1), "t1", "task", task));
}

TEST_F(PolicyTest, AnswersNobodyCollectsAreBounded) {
  // The loop runs 257 times, from c0 to c256, and at most 256 uncollected answers are kept. So the
  // oldest, c0, is dropped, while c1 is the oldest still there. Each card is answered before the
  // next is made, which keeps the pending limit of eight out of the way.
  for (int i = 0; i <= 256; ++i) {
    std::string id = "c" + std::to_string(i);
    ASSERT_EQ(policy->policy_decide(ctx(), image_call(id)).kind, PolicyVerdict::Kind::Ask);
    ASSERT_TRUE(answer(id, "allow"));
  }
  // A dropped answer reads as withdrawn and the wait returns at once, instead of blocking on a
  // card that no longer exists.
  EXPECT_EQ(policy->policy_wait(ctx(), "c0"), withdrawn());
  EXPECT_EQ(policy->policy_wait(ctx(), "c1")["decision"], "allow");
  EXPECT_EQ(policy->policy_wait(ctx(), "c256")["decision"], "allow");
}

TEST_F(PolicyTest, EditsAndTheirRefusals) {
  struct Case {
    Json op;
    const char* code;
    const char* message;
  };
  // "d3" is a built-in rule and is refused as such, while "r404" is simply unknown. An op that is
  // missing, or an edit that isn't an object, counts as an op with an empty name.
  const std::vector<Case> refusals = {
      {{{"op", "set_mode"}, {"mode", "always"}}, "usage", "Pick ask, allowlist or skip."},
      {{{"op", "set_mode"}}, "usage", "Pick ask, allowlist or skip."},
      {{{"op", "remove_rule"}, {"ruleId", "d3"}}, "usage", "Default rules can’t be removed."},
      {{{"op", "remove_rule"}, {"ruleId", "r404"}}, "not_found", "No such rule."},
      {{{"op", "remove_allowance"}, {"kind", "money"}}, "usage", "Name image, video or speech."},
      {{{"op", "grant"}}, "usage", "Unknown policy op “grant”."},
      {Json::object(), "usage", "Unknown policy op “”."},
      {Json::array(), "usage", "Unknown policy op “”."},
  };
  for (const auto& r : refusals) {
    auto result = policy->policy_edit(ctx(), r.op);
    ASSERT_FALSE(result) << r.op.dump();
    EXPECT_STREQ(result.error().code, r.code);
    EXPECT_EQ(result.error().message, r.message);
  }
  // A refused edit neither notifies the listener nor writes the file, which doesn't even exist
  // yet.
  EXPECT_EQ(events(), 0u);
  EXPECT_FALSE(fs::exists(file()));

  auto mode = policy->policy_edit(ctx(), Json{{"op", "set_mode"}, {"mode", "skip"}});
  ASSERT_TRUE(mode);
  EXPECT_EQ((*mode)["policy"]["mode"], "skip");
  EXPECT_EQ(events(), 1u);
  EXPECT_THAT(read_all(file()), ::testing::HasSubstr(R"("mode": "skip")"));
  // Removing what isn't there still answers a new snapshot.
  auto none = policy->policy_edit(ctx(), Json{{"op", "remove_allowance"}, {"kind", "image"}});
  ASSERT_TRUE(none);
  EXPECT_GT((*none)["policy"]["rev"].get<std::uint64_t>(), (*mode)["policy"]["rev"].get<std::uint64_t>());
  // Back to "allowlist", because the next step needs an image call that asks.
  ASSERT_TRUE(policy->policy_edit(ctx(), Json{{"op", "set_mode"}, {"mode", "allowlist"}}));

  // An allowance and a rule, then their removal; a taint, then clearing it.
  policy->policy_decide(ctx(), image_call("c1"));
  ASSERT_TRUE(answer("c1", "allow_session"));
  // With no kind named, the op clears the allowances; a kind that isn't known was refused above.
  ASSERT_TRUE(policy->policy_edit(ctx(), Json{{"op", "remove_allowance"}}));
  EXPECT_EQ(policy->policy_snapshot(ctx())["allowances"], Json::array());
  PolicyFile f;
  // Two rules share one id. Removing it takes both, which leaves only the five built-in ones.
  f.rules = {{"r1", "allow", "Shell(ls)", "person", 1}, {"r1", "deny", "Shell(rm)", "person", 1}};
  // Another agent's file is used because the state of a0000a1 is already in memory and a file
  // planted for it wouldn't be read.
  write_all(tmp.path() / ".orvanta" / "agents" / "a0000b1" / "policy.json", policy_file_text(f));
  auto removed = policy->policy_edit(ctx(1, "a0000b1"), Json{{"op", "remove_rule"}, {"ruleId", "r1"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["policy"]["rules"].size(), 5u);
  ASSERT_TRUE(policy->policy_taint_report(ctx(), Json{{"source", "web_fetch"}, {"detail", "https://x"}}));
  auto cleared = policy->policy_edit(ctx(), Json{{"op", "clear_taint"}});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE((*cleared)["policy"]["taint"].is_null());

  // Declining everything that waits, before the person's next message.
  policy->policy_decide(ctx(), image_call("p1"));
  policy->policy_decide(ctx(), image_call("p2"));
  auto denied = policy->policy_edit(ctx(), Json{{"op", "deny_pending"}});
  ASSERT_TRUE(denied);
  EXPECT_EQ((*denied)["policy"]["pending"], Json::array());
  // Cards declined this way keep a real answer for their waits: "deny", not the "cancelled" of a
  // withdrawn card.
  EXPECT_EQ(policy->policy_wait(ctx(), "p2")["answer"], "deny");
}

TEST_F(PolicyTest, FailedSavesRollBackThePersonsChangesAndKeepTheAgents) {
  // This card is saved before the folder is blocked, so there is a good file to compare with and a
  // card for the person to answer.
  policy->policy_decide(ctx(), image_call("c1"));
  std::string on_disk = read_all(file());
  std::size_t before = events();
  std::error_code blocked = block_saves(file().parent_path());
  ::testing::internal::CaptureStderr();

  // The person's edits hold only if they reach the disk: when the save fails, the error is
  // returned and the state goes back to what it was.
  auto mode = policy->policy_edit(ctx(), Json{{"op", "set_mode"}, {"mode", "skip"}});
  auto answered = answer("c1", "allow_session");
  // The agent's own changes go on in memory.
  PolicyVerdict second = policy->policy_decide(ctx(), image_call("c2"));
  bool newly = policy->policy_taint_report(ctx(), Json{{"source", "web_search"}, {"detail", "cats"}});

  std::string err = ::testing::internal::GetCapturedStderr();
  // Unblocked before the assertions, since a failing ASSERT would leave the folder blocked.
  unblock_saves(file().parent_path());
  ASSERT_FALSE(mode);
  EXPECT_STREQ(mode.error().code, "io");
  EXPECT_EQ(mode.error().message, blocked.message());
  ASSERT_FALSE(answered);
  EXPECT_STREQ(answered.error().code, "io");
  EXPECT_EQ(second.kind, PolicyVerdict::Kind::Ask);
  EXPECT_TRUE(newly);
  EXPECT_THAT(err, ::testing::HasSubstr("orvanta-agent: couldn’t write policy.json for a0000a1: "));
  // The failed saves left the file exactly as the last good one wrote it, so until the next good
  // save the state in memory is ahead of it.
  EXPECT_EQ(read_all(file()), on_disk);

  Json snap = policy->policy_snapshot(ctx());
  EXPECT_EQ(snap["mode"], "allowlist");
  EXPECT_EQ(snap["allowances"], Json::array());
  EXPECT_EQ(snap["pending"], (Json{"c1", "c2"}));  // the answer didn't hold; the card waits
  EXPECT_FALSE(snap["taint"].is_null());
  EXPECT_EQ(events(), before + 2);  // the agent's two changes were shown, the person's refused ones not

  // The next save that works writes everything the agent changed.
  ASSERT_TRUE(answer("c1", "allow"));
  EXPECT_THAT(read_all(file()), ::testing::HasSubstr("cats"));
}

TEST_F(PolicyTest, TaintReports) {
  // "shell" is a source a card can carry but not one that may be reported here. Like a report
  // without a source, or one that isn't an object, it changes nothing, notifies nobody and writes
  // no file.
  EXPECT_FALSE(policy->policy_taint_report(ctx(), Json{{"source", "shell"}, {"detail", "x"}}));
  EXPECT_FALSE(policy->policy_taint_report(ctx(), Json{{"detail", "x"}}));
  EXPECT_FALSE(policy->policy_taint_report(ctx(), Json::array()));
  EXPECT_EQ(events(), 0u);
  EXPECT_FALSE(fs::exists(file()));

  std::string long_detail(600, 'x');
  // True means that the agent has just become tainted. The two reports after it are accepted as
  // well, yet answer false because the taint was already there.
  EXPECT_TRUE(policy->policy_taint_report(ctx(), Json{{"source", "web_fetch"}, {"detail", long_detail}}));
  EXPECT_FALSE(policy->policy_taint_report(ctx(), Json{{"source", "web_fetch"}, {"detail", long_detail}}));
  EXPECT_FALSE(policy->policy_taint_report(ctx(), Json{{"source", "subagent"}, {"detail", 5}}));
  // The repeated report counts too: an accepted report notifies the listener even when its source
  // is already listed.
  EXPECT_EQ(events(), 3u);
  Json taint = policy->policy_snapshot(ctx())["taint"];
  ASSERT_EQ(taint["sources"].size(), 2u);
  // The detail was cut from 600 characters to 500. The repeat was cut the same way, so it matched
  // the stored entry and wasn't added again.
  EXPECT_EQ(taint["sources"][0]["detail"].get<std::string>().size(), 500u);
  // A detail that isn't text becomes empty; the source is still recorded rather than the report
  // refused.
  EXPECT_EQ(taint["sources"][1]["detail"], "");
}

TEST_F(PolicyTest, DamagedFileAsksAndCountsAsTainted) {
  write_all(file(), "{broken");
  ::testing::internal::CaptureStderr();
  Json snap = policy->policy_snapshot(ctx());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(snap["mode"], "ask");
  EXPECT_EQ(snap["taint"]["sources"][0]["source"], "unknown");
  // Any edit that saves will do here: it is the save that puts the damaged text aside before
  // writing.
  ASSERT_TRUE(policy->policy_edit(ctx(), Json{{"op", "clear_taint"}}));
  EXPECT_EQ(read_all(fs::path(file()) += ".damaged"), "{broken");
}

// A session with a chat runtime and two agents, one of kind "orvanta" and one of another kind, so
// the gate can be tried on both. The sink records what is emitted to the page.
struct GateTest : ::testing::Test {
  TempFolder tmp;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<SessionRuntime> rt = testing::runtime_with_chat(tmp.path() / "data", sink, nullptr);
  std::shared_ptr<OpenSession> session;

  GateTest() {
    SessionMeta meta;
    meta.id = "s1";
    meta.agents.push_back(AgentMeta{.id = "a00000e", .kind = "orvanta", .name = "orvanta"});
    meta.agents.push_back(AgentMeta{.id = "a00000f", .kind = "claude", .name = "Claude"});
    fs::create_directories(tmp.path() / "s1");
    session = std::make_shared<OpenSession>("s1", tmp.path() / "s1", rt->weak(), meta, ProjectInfo{},
                                            std::vector<std::string>{}, std::map<std::string, std::uint8_t>{});
    // The policy is made from the finished shared pointer and set afterwards, because its listener
    // needs the session to report to.
    session->policy_set(session_tool_policy_new(session));
  }
  HostCallContext ctx(std::string agent = "a00000e") const {
    return testing::policy_context(tmp.path() / "s1", std::move(agent), 3);
  }
};

TEST_F(GateTest, ImageCommandsOfTheOwnAgentGoThroughItsTool) {
  const char* sentence =
      "Generate images with the orvanta tool’s image_generate action, so the person can approve the spend.";
  PanelReply own = session->panel_command_dispatch("a00000e", Json{{"cmd", "image_generate"}});
  EXPECT_EQ(own.status, 403);
  EXPECT_EQ(own.body["error"]["code"], "not_allowed");
  EXPECT_EQ(own.body["error"]["message"], sentence);
  // The command may also be named under "command"; the gate has to catch both spellings or the
  // older one would get round the approval.
  PanelReply legacy = session->panel_command_dispatch("a00000e", Json{{"command", "image_generate"}});
  EXPECT_EQ(legacy.status, 403);

  // A terminal agent and the own agent's other commands pass the gate.
  PanelReply term = session->panel_command_dispatch("a00000f", Json{{"cmd", "image_generate"}});
  // Only the gate's own refusal is ruled out. The command may still fail for another reason in
  // this bare session, and the defaults cover a reply without an error object.
  EXPECT_NE(term.body.value("error", Json::object()).value("code", ""), "not_allowed");
  PanelReply other = session->panel_command_dispatch("a00000e", Json{{"cmd", "session"}});
  EXPECT_NE(other.status, 403);

  // In "skip" mode nothing would be asked about the spend, so the gate has no reason to send the
  // agent to the tool.
  ASSERT_TRUE(chat_policy_get(*session)->policy_edit(ctx(), Json{{"op", "set_mode"}, {"mode", "skip"}}));
  PanelReply skipped = session->panel_command_dispatch("a00000e", Json{{"cmd", "image_generate"}});
  EXPECT_NE(skipped.body.value("error", Json::object()).value("code", ""), "not_allowed");
}

TEST_F(GateTest, ChangesReachThePageAsPolicyTurnEvents) {
  // Empties the sink of whatever setting up the session emitted, so the count below is of this
  // edit alone.
  sink->take();
  auto policy = chat_policy_get(*session);
  ASSERT_TRUE(policy->policy_edit(ctx(), Json{{"op", "set_mode"}, {"mode", "ask"}}));
  auto events = sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "session://agent-turn");
  const Json& p = events[0].second;
  EXPECT_EQ(p["sessionId"], "s1");
  EXPECT_EQ(p["agentId"], "a00000e");
  // The generation comes from the context of the call that made the change, which the fixture sets
  // to 3.
  EXPECT_EQ(p["gen"], 3);
  EXPECT_EQ(p["seq"], 0);
  EXPECT_EQ(p["kind"], "policy");
  EXPECT_EQ(p["policy"]["mode"], "ask");

  // The listener holds the session weakly: once it is gone, nothing is emitted.
  std::weak_ptr<OpenSession> weak = session;
  session.reset();
  // Checks the premise first: if the policy or anything else still owned the session, the silence
  // below would prove nothing. The policy itself lives on through the local pointer, and its edits
  // still succeed.
  ASSERT_TRUE(weak.expired());
  ASSERT_TRUE(policy->policy_edit(ctx(), Json{{"op", "set_mode"}, {"mode", "skip"}}));
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(GateTest, TaintQueriesCountUnknownAsTainted) {
  EXPECT_EQ(policy_taint_query(*session, "a00000e"), TaintAnswer::Untainted);
  chat_policy_get(*session)->policy_taint_report(ctx(), Json{{"source", "web_search"}, {"detail", "q"}});
  EXPECT_EQ(policy_taint_query(*session, "a00000e"), TaintAnswer::Tainted);
  EXPECT_TRUE(policy_taint_counts(TaintAnswer::Tainted));
  EXPECT_TRUE(policy_taint_counts(TaintAnswer::Unknown));
  EXPECT_FALSE(policy_taint_counts(TaintAnswer::Untainted));
  // The stub keeps no taint and a session may have no policy at all. Neither can say that the
  // agent is untainted, so the answer is Unknown, which counts as tainted.
  session->policy_set(policy_stub());
  EXPECT_EQ(policy_taint_query(*session, "a00000e"), TaintAnswer::Unknown);
  session->policy_set(nullptr);
  EXPECT_EQ(policy_taint_query(*session, "a00000e"), TaintAnswer::Unknown);
}

TEST(PolicyActivation, AnOpenedSessionHoldsTheFullPolicyAndItsGate) {
  TempFolder tmp;
  auto sink = std::make_shared<testing::RecordingSink>();
  auto rt = testing::runtime_with_chat(tmp.path() / "data", sink, nullptr);
  SessionMeta meta;
  meta.id = "s1";
  meta.agents.push_back(AgentMeta{.id = "a00000e", .kind = "orvanta", .name = "orvanta"});
  fs::create_directories(tmp.path() / "s1");
  // Opens the session the way the program does, without setting a policy by hand as the fixture
  // above does, so this covers the wiring itself.
  auto opened = session_activate(rt, tmp.path() / "s1", meta, ProjectInfo{}, {}, {});
  ASSERT_TRUE(opened) << opened.error().message;
  auto policy = chat_policy_get(**opened);
  // The cast tells the full policy from the stub, which has the same interface.
  ASSERT_TRUE(std::dynamic_pointer_cast<SessionToolPolicy>(policy));
  PanelReply gate = (*opened)->panel_command_dispatch("a00000e", Json{{"cmd", "image_generate"}});
  EXPECT_EQ(gate.status, 403);
  // Built by hand, so it has to name the same session, agent and folder as the session that was
  // opened.
  HostCallContext ctx;
  ctx.session_id = "s1";
  ctx.agent_id = "a00000e";
  ctx.session_dir = tmp.path() / "s1";
  sink->take();
  ASSERT_TRUE(policy->policy_edit(ctx, Json{{"op", "clear_taint"}}));
  auto events = sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["kind"], "policy");
  session_close(rt, "s1");
}

TEST(PolicyStub, ReadsOnly) {
  auto stub = policy_stub();
  HostCallContext ctx;
  const char* only = "Only reading files works in this build of the orvanta agent. Other tools arrive in an update.";
  EXPECT_EQ(stub->policy_decide(ctx, Decide{.tool = "read"}).kind, PolicyVerdict::Kind::Allow);
  PolicyVerdict bash = stub->policy_decide(ctx, Decide{.tool = "bash"});
  EXPECT_EQ(bash.kind, PolicyVerdict::Kind::Deny);
  EXPECT_EQ(bash.reason, only);
  // The stub has no cards to wait for, so its wait returns at once, with the same "cancelled"
  // shape as a withdrawn question but its own reason.
  EXPECT_EQ(stub->policy_wait(ctx, "c"), (Json{{"answer", "cancelled"}, {"decision", "deny"}, {"reason", only}}));
  auto edit = stub->policy_edit(ctx, Json{{"op", "set_mode"}});
  ASSERT_FALSE(edit);
  EXPECT_STREQ(edit.error().code, "unsupported");
  EXPECT_EQ(edit.error().message, "Permissions arrive in an update of the orvanta agent.");
  EXPECT_FALSE(stub->policy_taint_report(ctx, Json{{"source", "web_fetch"}}));
  // Even "read", which the stub's decide allows, isn't confirmed here.
  EXPECT_FALSE(stub->policy_call_allowed(ctx, "c", "read", nullptr));
}

TEST(DecideRequest, ReadsKeysAndRefusesWrongTypes) {
  // A depth of 255 is the largest accepted, and the unknown key "extra" is ignored rather than
  // refused.
  auto d = decide_request_parse(Json{{"callId", "c"},
                                     {"tool", "bash"},
                                     {"args", {{"command", "ls"}}},
                                     {"conversation", "child"},
                                     {"depth", 255},
                                     {"profile", "maker"},
                                     {"trigger", {{"resumed", true}}},
                                     {"extra", 1}});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->call_id, "c");
  EXPECT_EQ(d->depth, 255);
  EXPECT_EQ(d->profile, "maker");
  EXPECT_EQ(d->args["command"], "ls");
  EXPECT_EQ(d->trigger["resumed"], true);
  // Every key may be left out: the arguments are then null and the profile unset.
  auto empty = decide_request_parse(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->args.is_null());
  EXPECT_FALSE(empty->profile);
  // 256 and -1 lie just outside the range of depth, and 1.5 isn't whole. A callId of null is
  // refused although leaving it out is fine, and the request itself has to be an object.
  for (const Json& bad : {Json{{"depth", 256}}, Json{{"depth", -1}}, Json{{"depth", 1.5}}, Json{{"tool", 3}},
                          Json{{"callId", nullptr}}, Json{{"profile", 1}}, Json::array(), Json("x")})
    EXPECT_FALSE(decide_request_parse(bad)) << bad.dump();

  // A verdict allows unless told otherwise. The reason is written only for a denial and the
  // approval only for a question, so the agent sees no empty keys.
  EXPECT_EQ(decision_json(PolicyVerdict{}), (Json{{"decision", "allow"}}));
  EXPECT_EQ(decision_json(PolicyVerdict{PolicyVerdict::Kind::Deny, "no", nullptr}),
            (Json{{"decision", "deny"}, {"reason", "no"}}));
  EXPECT_EQ(decision_json(PolicyVerdict{PolicyVerdict::Kind::Ask, "", Json{{"kind", "spend"}}}),
            (Json{{"decision", "ask"}, {"approval", {{"kind", "spend"}}}}));
}

}  // namespace
}  // namespace orvanta
