// The chat operations of the orvanta agent: request ids and their kinds, and agent_send against
// the scripted stand-in of orvanta-agent: messages waiting for a starting agent, the queue, abort,
// forwarded operations, model choices, follow-ups and the approval cards a message declines.
#include "chat/ops.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/store/saved.h"
#include "sessions/store/store.h"

#include <gtest/gtest.h>

#include "chat_fixtures.h"

namespace orvanta {
namespace {

// Runs the classifier over a table of accepted and rejected ids. A kind comes back only if both
// the prefix and the rest of the id fit; everything else gives an empty result.
TEST(ChatRequestIds, KindsByPrefix) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // After "u:" exactly 36 characters from hex digits and dashes are required, but not the places
  // of the dashes, so 36 dashes pass while 35 or 37 characters fail. The rest of an "answer" id
  // allows neither dot nor colon. "saved", "skill" and "comment" need a name and a number:
  // "saved:item_1:42" passes, "comment:c:12a" doesn't.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"u:" + uuid, "chat"},
      {"u:0F8FAD5B-D9CB-469F-A165-70867728950E", "chat"},
      {"u:------------------------------------", "chat"},
      {"u:" + uuid.substr(1), std::nullopt},
      {"u:" + uuid + "0", std::nullopt},
      {"u:0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
      {"u:", std::nullopt},
      {"U:" + uuid, std::nullopt},
      {"job:img-1", "job"},
      {"job:a.b:c_d-e", "job"},
      {"job:", std::nullopt},
      {"job:a b", std::nullopt},
      {"job:a/b", std::nullopt},
      {"retry:t1", "retry"},
      {"continue:e.1", "continue"},
      {"continue:é", std::nullopt},
      {"answer:view_1-x", "answer"},
      {"answer:view 1", std::nullopt},
      {"answer:view.1", std::nullopt},
      {"answer:v:1", std::nullopt},
      {"answer:", std::nullopt},
      {"saved:item_1:42", "saved"},
      {"skill:draft-post:0", "skill"},
      {"comment:c:123", "comment"},
      {"comment::123", std::nullopt},
      {"comment:c:", std::nullopt},
      {"comment:c:12a", std::nullopt},
      {"comment:c", std::nullopt},
      {"skill:a.b:1", std::nullopt},
      {"saved:a:1:2", std::nullopt},
      {"other:x", std::nullopt},
      {"chat:x", std::nullopt},
      {"nocolon", std::nullopt},
      {"", std::nullopt},
      {":x", std::nullopt},
  };
  for (const auto& [id, kind] : cases) EXPECT_EQ(chat_request_kind(id), kind) << id;
}

TEST(ChatRequestIds, ValidIdTexts) {
  // Only the characters count, not the shape: "..." and "::" are valid although they name nothing.
  // The empty text is the one refusal below that isn't about a character.
  for (const char* ok : {"a", "A-z_0.9:x", "...", "::"}) EXPECT_TRUE(request_id_valid(ok)) << ok;
  for (const char* bad : {"", "a b", "a/b", "é", "a\n", "a+b", "a#"}) EXPECT_FALSE(request_id_valid(bad)) << bad;
}

using testing::eventually;
using testing::kUuid;

class ChatOps : public testing::ChatFixture {
 protected:
  Result<Json> send(Json op) { return agent_send(rt, sid, agent_id, op); }
  // Uses the same request id every time, which is fine as long as a test sends one such message at
  // a time; a second one still queued under that id would be dropped.
  static Json prompt(std::string text = "Hello", std::string op = "prompt") {
    return Json{{"op", op}, {"requestId", "u:" + kUuid}, {"text", text}};
  }
};

// Each case has to fail before anything happens. That is why a policy is installed: a valid
// message declines the waiting cards, so an empty list of edits proves that the checks come first.
TEST_F(ChatOps, BadInputIsRefusedWithItsSentence) {
  auto policy = install_policy();
  struct Case {
    const char* what;
    Json op;
    const char* code;
    const char* message;
  };
  // The white space case includes U+00A0 and U+3000, so trimming ASCII blanks alone wouldn't be
  // enough to refuse it. "answer:v1" is a well-formed id, but of a kind a message sent this way
  // may not use.
  const Case cases[] = {
      {"no op", Json::object(), "usage", "Name an op."},
      {"not an object", Json("prompt"), "usage", "Name an op."},
      {"op not a text", Json{{"op", 1}}, "usage", "Name an op."},
      {"no request id", Json{{"op", "prompt"}, {"text", "hi"}}, "usage", "A message needs a u:<uuid> request id."},
      {"a desktop id", Json{{"op", "prompt"}, {"requestId", "answer:v1"}, {"text", "hi"}}, "usage",
       "A message needs a u:<uuid> request id."},
      {"short uuid", Json{{"op", "send_now"}, {"requestId", "u:1234"}, {"text", "hi"}}, "usage",
       "A message needs a u:<uuid> request id."},
      {"white space only", prompt(" \t\u00a0\u3000\n"), "usage", "A message needs text."},
      {"empty text", prompt(""), "usage", "A message needs text."},
      {"text not a text", Json{{"op", "prompt"}, {"requestId", "u:" + kUuid}, {"text", 5}}, "usage",
       "A message needs text."},
  };
  for (const auto& c : cases) {
    auto r = send(c.op);
    ASSERT_FALSE(r) << c.what;
    // The code is a C string. Wrapping one side in std::string makes this compare the characters
    // and not the pointers.
    EXPECT_EQ(r.error().code, std::string(c.code)) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
  // A message refused by its checks leaves the cards waiting, and nothing started.
  EXPECT_TRUE(policy->taken().empty());
  EXPECT_EQ(host_starts(), 0u);

  // The two failures differ in code: an unknown agent in an open session is "not_found", a session
  // that isn't open is "not_open".
  auto unknown = agent_send(rt, sid, "a0000ff", prompt());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, std::string("not_found"));
  EXPECT_EQ(unknown.error().message, "No such orvanta agent in this session.");
  auto closed = agent_send(rt, "nope", agent_id, prompt());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, std::string("not_open"));
}

TEST_F(ChatOps, APromptWhileTheAgentStartsWaitsForReadyAndItsAnswer) {
  auto policy = install_policy();
  // The sleep before "ready" keeps the agent in its starting phase while the message arrives, so
  // it has to wait in the queue and can't be sent at once.
  host({{"prompt", Json{{"accepted", true}}}}, Json::array({{{"sleep", 400}}}));
  Json op = prompt("  Hi there\n");
  op["busy"] = "steer";
  auto r = send(op);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"accepted", true}}));
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0]["op"], "prompt");
  // Sent unchanged, not trimmed; the busy word the page gave.
  EXPECT_EQ(cmds[0]["params"],
            (Json{{"requestId", "u:" + kUuid}, {"text", "  Hi there\n"}, {"source", "chat"}, {"busy", "steer"}}));
  // The answered message left the queue and no answer stays behind.
  auto c = chat();
  std::lock_guard lock(c->mu);
  EXPECT_TRUE(c->state.queue.empty());
  EXPECT_TRUE(c->state.answers.empty());
  // The cards still waiting were declined first (the policy's error is ignored).
  EXPECT_EQ(policy->taken(), (std::vector<Json>{Json{{"op", "deny_pending"}}}));
}

// The second push has the id of the first and is dropped whole: the text stays "a" and isn't
// replaced by "b". An id therefore names one message, and pushing it again does no harm.
TEST_F(ChatOps, TheSameRequestIdIsQueuedOnce) {
  auto c = chat();
  chat_queue_push(*c, QueuedMessage{"u:1", "prompt", Json{{"text", "a"}}, 0, false});
  chat_queue_push(*c, QueuedMessage{"u:1", "prompt", Json{{"text", "b"}}, 0, true});
  chat_queue_push(*c, QueuedMessage{"job:1", "job_finished", Json::object(), 0, false});
  std::lock_guard lock(c->mu);
  ASSERT_EQ(c->state.queue.size(), 2u);
  EXPECT_EQ(c->state.queue[0].params["text"], "a");
  EXPECT_EQ(c->state.queue[1].op, "job_finished");
}

TEST_F(ChatOps, SendNowWithoutAnAgentSendsNoAbort) {
  // The script expects nothing but a prompt before shutdown, so a needless abort would not match
  // its next step.
  host({{"prompt", Json{{"ok", 1}}}});
  Json op = prompt("Now", "send_now");
  op["busy"] = "steer";  // send_now always follows up
  auto r = send(op);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(command_ops(), std::vector<std::string>{"prompt"});
  EXPECT_EQ(commands()[0]["params"]["busy"], "follow_up");
}

TEST_F(ChatOps, SendNowAbortsARunningAgentFirst) {
  // The continue is there to get the agent running. Without it no abort would be sent, as the test
  // above shows.
  host({{"continue", Json::object()}, {"abort", Json{{"aborted", true}}}, {"prompt", Json{{"ok", 2}}}});
  ASSERT_TRUE(send(Json{{"op", "continue"}, {"entryId", "e1"}}));
  auto r = send(prompt("Now", "send_now"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"ok", 2}}));
  EXPECT_EQ(command_ops(), (std::vector<std::string>{"continue", "abort", "prompt"}));
}

TEST_F(ChatOps, AbortOnAStoppedAgentAnswersEmptyAndStartsNothing) {
  auto r = send(Json{{"op", "abort"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json::object());
  EXPECT_EQ(host_starts(), 0u);
  // The chat returned here is a temporary, but the session keeps the agent itself, so the mutex
  // outlives this statement and the second call finds the same object.
  std::lock_guard lock(chat()->mu);
  EXPECT_FALSE(chat()->state.bridge);
}

// Each operation passes on only the fields it knows. All four go to one process: the first starts
// it and the others find it running.
TEST_F(ChatOps, ForwardedOperationsStartTheAgentAndCarryTheirFields) {
  host({{"continue", Json{{"n", 1}}},
        {"retry_turn", Json{{"n", 2}}},
        {"retry_task", Json{{"n", 3}}},
        {"compact", Json{{"n", 4}}}});
  EXPECT_EQ(*send(Json{{"op", "continue"}, {"entryId", "e1"}, {"extra", 1}}), (Json{{"n", 1}}));
  EXPECT_EQ(*send(Json{{"op", "retry_turn"}}), (Json{{"n", 2}}));
  EXPECT_EQ(*send(Json{{"op", "retry_task"}, {"taskId", 9}}), (Json{{"n", 3}}));
  EXPECT_EQ(*send(Json{{"op", "compact"}, {"keep", "last"}}), (Json{{"n", 4}}));
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 4u);
  // The unknown key "extra" was dropped on the way.
  EXPECT_EQ(cmds[0]["params"], (Json{{"entryId", "e1"}}));
  // A missing entryId is sent as null, not left out, so the agent always finds the key. The
  // numeric taskId below goes through as it came.
  EXPECT_EQ(cmds[1]["params"], (Json{{"entryId", nullptr}}));
  EXPECT_EQ(cmds[2]["params"], (Json{{"taskId", 9}}));
  EXPECT_EQ(cmds[3]["params"], (Json{{"keep", "last"}}));
  EXPECT_EQ(host_starts(), 1u);
}

TEST_F(ChatOps, AStartThatFailsIsReturnedAndTheMessageLeavesTheQueue) {
  chat_agent_program_set_for_test(tmp.path() / "missing-agent");
  auto policy = install_policy();
  auto r = send(prompt());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::string("no_sidecar"));
  // Declined the cards even though the delivery failed.
  EXPECT_EQ(policy->taken().size(), 1u);
  // The message must not stay behind after its sender was told of the failure, or a later start
  // would deliver it unexpectedly.
  std::lock_guard lock(chat()->mu);
  EXPECT_TRUE(chat()->state.queue.empty());
}

TEST_F(ChatOps, AnAgentThatStopsWhileStartingIsNotRunning) {
  // Written by hand because host_steps() always reports ready. Here the program reads init,
  // reports a fatal message and exits with 1.
  script.script(Json{{"host", Json::array({{{"expect", {{"t", "init"}}}},
                                           {{"write", {{"t", "fatal"}, {"message", "no database"}}}},
                                           {{"exit", 1}}})},
                     {"catalog", catalog_steps()},
                     {"log", true}});
  ::testing::internal::CaptureStderr();
  // The text of the fatal line becomes the error's message, so the sender sees the agent's own
  // reason. The same text is also written to stderr, which is captured around this call alone.
  auto r = send(Json{{"op", "continue"}, {"entryId", "e1"}});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::string("not_running"));
  EXPECT_EQ(r.error().message, "no database");
  EXPECT_NE(err.find("] fatal : no database"), std::string::npos) << err;
}

// Goes through the choice on a stopped agent, the efforts that are dropped, the models that are
// refused, and at last the choice on a running agent. Only the last part may send a command.
TEST_F(ChatOps, SetModelStoresTheChoiceAndTellsTheRunningAgent) {
  add_provider();
  auto policy = install_policy();
  // Not running: stored in the record and the chat's choices, nothing sent.
  auto r = send(Json{{"op", "set_model"}, {"choiceId", "o1"}, {"model", "gpt-5"}, {"effort", "high"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"model", {{"choiceId", "o1"}, {"effort", "high"}, {"model", "gpt-5"}}}}));
  EXPECT_EQ(host_starts(), 0u);
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) {
      // A fatal assertion inside the lambda leaves only the lambda, which is enough to protect the
      // next line from an empty model.
      ASSERT_TRUE(meta.agents.back().model);
      EXPECT_EQ(meta.agents.back().model->effort, "high");
    });
  }

  struct Case {
    const char* what;
    Json op;
    Json model;
  };
  // An effort that can't be used isn't an error. The choice is stored without it, and so the
  // expected objects have no effort key: "max" isn't among gpt-5's levels "low" and "high", and
  // gpt-4o lists no levels at all.
  const Case stored[] = {
      {"effort off", Json{{"op", "set_model"}, {"choiceId", "o1"}, {"model", "gpt-5"}, {"effort", "off"}},
       Json{{"choiceId", "o1"}, {"model", "gpt-5"}}},
      {"an effort the model doesn't list",
       Json{{"op", "set_model"}, {"choiceId", "o1"}, {"model", "gpt-5"}, {"effort", "max"}},
       Json{{"choiceId", "o1"}, {"model", "gpt-5"}}},
      {"a model without levels", Json{{"op", "set_model"}, {"choiceId", "o1"}, {"model", "gpt-4o"}, {"effort", "low"}},
       Json{{"choiceId", "o1"}, {"model", "gpt-4o"}}},
      {"effort not a text", Json{{"op", "set_model"}, {"choiceId", "o1"}, {"model", "gpt-5"}, {"effort", 3}},
       Json{{"choiceId", "o1"}, {"model", "gpt-5"}}},
  };
  for (const auto& c : stored) {
    auto out = send(c.op);
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    EXPECT_EQ((*out)["model"], c.model) << c.what;
  }
  // An unknown model, an unknown provider choice and a request with neither get the same sentence,
  // so the page needs only one way to show it.
  for (Json op : {Json{{"op", "set_model"}, {"choiceId", "o1"}, {"model", "gpt-9"}},
                  Json{{"op", "set_model"}, {"choiceId", "gone"}, {"model", "gpt-5"}}, Json{{"op", "set_model"}}}) {
    auto out = send(op);
    ASSERT_FALSE(out) << op.dump();
    EXPECT_EQ(out.error().code, std::string("not_found"));
    EXPECT_EQ(out.error().message, "That model isn’t available any more.");
  }

  // Running: the agent is told the new model (no credential changed).
  host({{"continue", Json::object()}, {"set_model", Json::object()}});
  ASSERT_TRUE(send(Json{{"op", "continue"}}));
  auto running = send(Json{{"op", "set_model"}, {"choiceId", "o1"}, {"model", "gpt-5"}, {"effort", "low"}});
  ASSERT_TRUE(running) << running.error().message;
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 2u);
  // The agent gets other words than the page sent: the choice "o1" becomes its provider "openai",
  // and the effort becomes thinkingLevel. The one choice is sent as both the main and the side
  // model.
  Json model = {{"model", "gpt-5"}, {"provider", "openai"}, {"thinkingLevel", "low"}};
  EXPECT_EQ(cmds[1]["params"], (Json{{"model", model}, {"sideModel", model}}));
  std::lock_guard lock(chat()->mu);
  EXPECT_EQ(chat()->state.choices.selected->effort, "low");
  // Changing the model isn't a message, so the waiting cards stay as they are.
  EXPECT_TRUE(policy->taken().empty());
}

TEST_F(ChatOps, FollowUpsAreRefusedWithoutAKindOrAModel) {
  auto c = chat();
  // No provider: no model for the agent, so nothing is taken.
  EXPECT_FALSE(chat_follow_up_spawn(*c, "answer:v1", "text"));
  add_provider();
  // With a provider in place, only the ids can be the reason for these refusals: one has a space,
  // the other no prefix with a colon.
  EXPECT_FALSE(chat_follow_up_spawn(*c, "answer:view 1", "text"));
  EXPECT_FALSE(chat_follow_up_spawn(*c, "nokind", "text"));
  {
    std::lock_guard lock(c->mu);
    EXPECT_TRUE(c->state.queue.empty());
  }
  EXPECT_EQ(host_starts(), 0u);

  host({{"prompt", Json{{"ok", true}}}});
  // Returns once the follow-up is taken, not when it is delivered, so the test has to wait for the
  // command. The source in the command is the id's kind, "answer", and the last argument travels
  // as the receipt.
  ASSERT_TRUE(chat_follow_up_spawn(*c, "answer:v1", "The answers", Json{{"title", "Form"}}));
  ASSERT_TRUE(eventually([&] { return commands().size() == 1; }));
  EXPECT_EQ(commands()[0]["params"], (Json{{"busy", "follow_up"},
                                           {"receipt", {{"title", "Form"}}},
                                           {"requestId", "answer:v1"},
                                           {"source", "answer"},
                                           {"text", "The answers"}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(c->mu);
    return c->state.queue.empty();
  }));
  chat_threads_reap(true);
  // Nobody waited for that answer: none is kept.
  std::lock_guard lock(c->mu);
  EXPECT_TRUE(c->state.answers.empty());
}

// A view the orvanta agent made, saved to the project: the agent hears of it as a follow-up of
// the kind "saved", named by the view and the save's place in the saved list.
TEST_F(ChatOps, ASavedViewIsToldToTheOrvantaAgentThatMadeIt) {
  add_provider();
  host({{"prompt", Json{{"accepted", true}}}, {"prompt", Json{{"accepted", true}}}});
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) {
      ViewMeta page;
      page.id = "v1";
      page.name = "launch-post";
      page.kind = "page";
      // This owner is what directs the notice to the chat; the save itself is reported by the
      // user's side.
      page.agent_id = agent_id;
      meta.views.push_back(page);
    });
  }
  auto first = view_saved(rt, sid, "u1", SaveReport{"v1", "asset-9", "Launch post", 7, std::nullopt, std::nullopt});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(testing::eventually([&] { return commands().size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(commands()[0]["params"],
            (Json{{"busy", "follow_up"},
                  {"requestId", "saved:v1:0"},
                  {"source", "saved"},
                  {"text",
                   "[orvanta] The user saved your view “launch-post” (view v1) to Acme as the image asset “Launch "
                   "post”, asset id asset-9. No reply needed."}}));
  auto second = view_saved(rt, sid, "u1", SaveReport{"v1", "asset-10", "Launch post", 8, std::string("c1"), {}});
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(testing::eventually([&] { return commands().size() == 2; }, std::chrono::seconds(30)));
  // The same view was saved again. Its place in the list of saves is now 1, which gives a new id,
  // so the second notice isn't taken for a repeat of "saved:v1:0".
  EXPECT_EQ(commands()[1]["params"]["requestId"], "saved:v1:1");
  EXPECT_NE(commands()[1]["params"]["text"].get<std::string>().find("as the draft “Launch post” in Content"),
            std::string::npos);
  chat_threads_reap(true);
}

TEST_F(ChatOps, DeliveryKeepsOnlyTheAnswersSomeoneWaitsFor) {
  // Written out by hand because host_steps() acknowledges everything with ok. Here the first
  // command must be refused and the two prompts after it accepted.
  Json steps = Json::array({{{"expect", {{"t", "init"}}}},
                            {{"write", {{"t", "ready"}}}},
                            {{"expect", {{"t", "cmd"}, {"op", "job_finished"}}}, {"save", "j"}},
                            {{"write",
                              {{"t", "ack"},
                               {"id", "${j.id}"},
                               {"ok", false},
                               {"error", {{"code", "no_provider"}, {"message", "No model."}}}}}},
                            {{"expect", {{"t", "cmd"}, {"op", "prompt"}}}, {"save", "a"}},
                            {{"write", {{"t", "ack"}, {"id", "${a.id}"}, {"ok", true}, {"result", {{"n", 1}}}}}},
                            {{"expect", {{"t", "cmd"}, {"op", "prompt"}}}, {"save", "b"}},
                            {{"write", {{"t", "ack"}, {"id", "${b.id}"}, {"ok", true}, {"result", {{"n", 2}}}}}},
                            {{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}},
                            {{"exit", 0}}});
  script.script(Json{{"host", steps}, {"catalog", catalog_steps()}, {"log", true}});
  auto c = chat();
  // All three messages are queued before the agent starts, so a single delivery handles them in
  // order, and the refusal of the first must not hold up the others.
  chat_queue_push(*c, QueuedMessage{"job:img1", "job_finished", Json{{"jobId", "img1"}}, 0, false});
  // A sender that gave up: its message stays queued but its answer isn't kept.
  chat_queue_push(*c, QueuedMessage{"answer:v1", "prompt", Json{{"text", "a"}}, 0, false});
  chat_queue_push(*c, QueuedMessage{"u:" + kUuid, "prompt", Json{{"text", "b"}}, 0, true});
  // The delivery after "ready" sends them in queue order, each once.
  auto gen = chat_start_gen(*c);
  ASSERT_TRUE(gen);
  // Waits for the final state as a whole: one message left, marked as unsent again, and one answer
  // kept. Checking only the queue's size could pass before the last answer was stored.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(c->mu);
    return c->state.queue.size() == 1 && c->state.queue[0].sent_gen == 0 && c->state.answers.size() == 1;
  }));
  std::lock_guard lock(c->mu);
  // The image result the agent couldn't take yet waits for the next start.
  ASSERT_EQ(c->state.queue.size(), 1u);
  EXPECT_EQ(c->state.queue[0].request_id, "job:img1");
  EXPECT_EQ(c->state.queue[0].sent_gen, 0u);
  ASSERT_EQ(c->state.answers.size(), 1u);
  // The result with n 2 is the one for the message pushed with its last flag true. The result with
  // n 1 was dropped, since nobody would ever collect it.
  EXPECT_EQ(*c->state.answers.at("u:" + kUuid), (Json{{"n", 2}}));
  EXPECT_EQ(command_ops(), (std::vector<std::string>{"job_finished", "prompt", "prompt"}));
}

// An image job of the orvanta agent that ended while no call waited on it: the agent's start
// sends its end as "job:<id>" once, the acknowledgement is recorded on the job and saved, and a
// later notify finds nothing owed. A job someone else asked for, or one told already, isn't sent.
TEST_F(ChatOps, AnEndedImageJobIsToldOnceAndItsAcknowledgementSaved) {
  host({{"job_finished", Json{{"taken", true}}}});
  // Builds a finished job with one image. The job id is derived from the view's: "v00000001"
  // without its first letter, between "j" and "0000", gives "j000000010000", the id expected in
  // the message below.
  auto job_view = [&](std::string id, std::string owner, bool notify, bool notified) {
    ViewMeta v;
    v.id = std::move(id);
    v.name = v.id + "-shots";
    v.title = "Shots";
    v.kind = "images";
    v.agent_id = std::move(owner);
    ImageJob j;
    j.id = "j" + v.id.substr(1) + "0000";
    j.state = "done";
    j.items = {ImageItem{"done", "work/images/" + v.name + "-1.png", std::nullopt}};
    j.ended_at = 5;
    j.notify = notify;
    j.notified = notified;
    v.job = j;
    return v;
  };
  // Only the first view meets all three conditions: made by this agent, notice owed, not yet told.
  // Each of the others fails exactly one of them.
  session()->with_record([&](SessionMeta& meta) {
    meta.views.push_back(job_view("v00000001", agent_id, true, false));
    meta.views.push_back(job_view("v00000002", "a0", true, false));
    meta.views.push_back(job_view("v00000003", agent_id, true, true));
    meta.views.push_back(job_view("v00000004", agent_id, false, false));
  });
  auto c = chat();
  ASSERT_TRUE(chat_start_gen(*c));
  // Reads the record from disk and not from memory, because the acknowledgement has to survive a
  // restart for the job to be told only once.
  auto notified = [&] {
    auto saved = session_meta_read(session()->dir);
    return saved && saved->views.at(0).job->notified;
  };
  ASSERT_TRUE(eventually(notified, std::chrono::seconds(30)));
  auto cmds = commands();
  // One command for four jobs shows that the other three were passed over.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0]["op"], "job_finished");
  // The message's own fields; "job:<id>" is its key in the queue, not a field.
  EXPECT_EQ(cmds[0]["params"],
            (Json{{"jobId", "j000000010000"},
                  {"view", "v00000001"},
                  {"summary", "1 image finished"},
                  {"text",
                   "[orvanta] Your image job “Shots” (view v00000001-shots, job j000000010000) finished: made 1 "
                   "image (work/images/v00000001-shots-1.png). They are in the panel. Carry on with what you were "
                   "doing."}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(c->mu);
    return c->state.queue.empty();
  }));

  // Told already: a later notify (a job thread's end) queues nothing.
  image_job_notify(session(), agent_id);
  // Waits for the chat's threads before counting, so that a command sent late by mistake would
  // still be seen.
  chat_threads_reap(true);
  EXPECT_EQ(commands().size(), 1u);
  auto saved = session_meta_read(session()->dir);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->views.at(1).job->notified) << "another agent's job";
  EXPECT_FALSE(saved->views.at(3).job->notified) << "a job that isn't owed a notice";
}

// The op is handed over complete, including its own "op" key and fields such as "mode", and the
// policy's reply comes back unchanged. These edits work without a running agent, so none is
// started for them.
TEST_F(ChatOps, PolicyEditsGoToTheSessionsPolicyWithTheWholeOp) {
  auto policy = install_policy();
  for (const char* name : {"set_mode", "clear_taint", "remove_rule", "approval_answer", "remove_allowance"}) {
    Json op = {{"op", name}, {"mode", "ask"}};
    auto r = send(op);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, (Json{{"policy", {{"edited", op}}}}));
  }
  EXPECT_EQ(policy->taken().size(), 5u);
  EXPECT_EQ(host_starts(), 0u);
}

}  // namespace
}  // namespace orvanta
