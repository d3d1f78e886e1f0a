// The chat host mode driven over its line protocol, as the desktop drives it, against the fake
// AI provider's scripted chat.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "fake_provider.h"
#include "host_harness.h"
#include "lines.h"

namespace orvanta::agent::testing {
namespace {

using orvanta::testing::FakeProvider;

// The fake checks calls against this key and HostAgent's default handler answers cred.read with
// the same text. A test that sets its own on_request has to hand it out too, or its model calls
// are refused.
constexpr const char* kKey = "sk-test-key-1234";

// Takes the default "" for a line without "t", so such a line just doesn't match.
bool is_type(const Json& line, const char* t) { return line.value("t", "") == t; }

// The same id on each call, which is what most tests need for their single message. A test that
// sends several messages passes ids of its own, because the program takes a repeated id for the
// same message and answers with "duplicate".
std::string request_id() { return "u:0b6f5a52-6a3c-4a61-9d3e-6f1f9c2f7a10"; }

// One agent against one fake, in a folder of the test's own.
struct Fixture {
  // The order of these three matters at the end: members are destroyed in reverse, so the agent's
  // program is ended and its threads joined first, then the fake goes, and the folder with the
  // database is removed last.
  HostTempDir dir;
  std::unique_ptr<FakeProvider> fake;
  std::unique_ptr<HostAgent> agent;

  // Registers the script under `name`, which must be the name later given to base() or start(), as
  // it is part of the URL the agent calls. The checks are EXPECT because gtest's ASSERT macros
  // return from the function and can't be used in a constructor.
  explicit Fixture(const Json& script, const std::string& name = "main") {
    auto f = FakeProvider::start({.key = kKey});
    EXPECT_TRUE(f);
    fake = std::move(*f);
    auto s = fake->chat_script(name, script);
    EXPECT_TRUE(s) << (s ? "" : s.error().message) << " " << script.dump();
  }
  std::string base(const std::string& name = "main") const { return fake->origin() + "/chat/" + name + "/v1"; }

  // Starts the agent with the init line and waits for its ready line and first snapshot.
  void start(Json settings = Json::object(), const std::string& name = "main") {
    // Each start gets a HostAgent with empty line and request lists, so after a restart the waits
    // count from 0 again, while the fake goes on counting calls over all the processes of the
    // test.
    agent = HostAgent::start(dir.path);
    ASSERT_TRUE(agent);
    // The settings are laid over the defaults of host_init_line key by key: {"stepLimit", 2}
    // changes the limit and leaves shutdownMs at 2000.
    agent->send(host_init_line(dir.path, base(name), std::move(settings)));
    ASSERT_TRUE(agent->wait_line([](const Json& l) { return is_type(l, "ready"); }));
    ASSERT_TRUE(agent->wait_snapshot());
  }

  // Returns the ack, which says that the message was taken or refused, not that it has been
  // answered. Wait with run_end() before looking at the results.
  Json prompt(const std::string& text, const std::string& id = request_id()) {
    return agent->command("prompt", {{"requestId", id}, {"text", text}, {"source", "chat"}, {"busy", "follow_up"}});
  }

  // The nth run_end (0 = the first).
  Json run_end(std::size_t nth = 0) {
    // A missing event gives a null Json, so `run_end()["reason"]` in a test then compares as null
    // and fails there instead of throwing.
    auto e = agent->wait_event("run_end", nth, 30s);
    EXPECT_TRUE(e) << "no run_end";
    return e ? *e : Json();
  }

  // Doesn't wait: it takes the entries of the events read so far. Call it after run_end(), since
  // the reader keeps lines in the order they were written and the run's entries come before its
  // end.
  std::vector<Json> entries_of(const std::string& type) {
    std::vector<Json> out;
    for (const Json& e : agent->events())
      if (e.value("type", "") == type && e.contains("entry")) out.push_back(e["entry"]);
    return out;
  }

  // The body runs before the members are destroyed, so the agent can still be asked for its error
  // text. The pointer is null if the start failed, and after a restart it is the latest agent that
  // is checked.
  ~Fixture() {
    if (agent) {
      EXPECT_EQ(agent->stderr_text().find(kKey), std::string::npos) << "the key reached standard error";
    }
  }
};

// The replies are used up in order, one for each model call, also across several runs and
// restarts. Tests that pass an empty list still expect their runs to end as "done", so the fake
// has an answer of its own for them.
Json script(Json replies) { return {{"replies", std::move(replies)}}; }
Json text_reply(const std::string& text) { return {{"text", text}}; }
// A reply with one tool call. `id` comes back as callId in the policy requests and as toolCallId
// in the result, which is how the handlers and checks tell the calls apart.
Json tool_reply(const std::string& id, const std::string& name, Json args) {
  return {{"toolCalls", Json::array({{{"id", id}, {"name", name}, {"arguments", std::move(args)}}})}};
}

TEST(AgentHost, ReadyThenItsFirstSnapshotThenEventsNumberedOnFromIt) {
  Fixture f(script(Json::array({{{"text", "Hello there."}, {"usage", {{"input", 12}, {"output", 7}}}}})));
  f.start();
  auto lines = f.agent->all_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(is_type(lines[0], "ready"));
  EXPECT_EQ(lines[1].value("kind", ""), "snapshot");
  // "ready" has no number of its own; the numbering covers the "ev" lines, and the first snapshot
  // is number 1.
  EXPECT_EQ(lines[1]["seq"], 1);
  EXPECT_EQ(lines[1]["snapshot"]["entries"], Json::array());
  EXPECT_TRUE(lines[1]["snapshot"]["run"].is_null());

  Json ack = f.prompt("Say hello");
  EXPECT_EQ(ack["ok"], true) << ack.dump();
  Json end = f.run_end();
  EXPECT_EQ(end["reason"], "done");

  // The run is over by now, so this returns at once: wait_event searches from the first line on,
  // not from the last one read.
  auto start = f.agent->wait_event("run_start");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["inputs"][0], request_id());
  auto replies = f.entries_of("message_end");
  ASSERT_EQ(replies.size(), 1u);
  const Json& msg = replies[0]["model"][0];
  EXPECT_EQ(replies[0]["kind"], "pi.assistant");
  EXPECT_EQ(msg["stopReason"], "stop");
  EXPECT_EQ(msg["content"][0]["text"], "Hello there.");
  EXPECT_EQ(msg["provider"], "ov-fake");
  // The partial message the chat view shows is replaced by the whole answer before it ends.
  auto update = f.agent->wait_event("message_update");
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["changes"][0]["type"], "message");
  EXPECT_EQ((*update)["changes"][0]["message"]["content"][0]["text"], "Hello there.");
  auto usage = f.agent->wait_event("usage_changed");
  ASSERT_TRUE(usage);
  // Totals are kept under "provider/model", and 12 and 7 are the figures the script gave for its
  // one reply.
  EXPECT_EQ((*usage)["usage"]["models"]["ov-fake/m1"]["input"], 12);
  EXPECT_EQ((*usage)["usage"]["models"]["ov-fake/m1"]["output"], 7);

  // The key came through cred.read of the model's provider, and went only into the header.
  auto cred = f.agent->requests("cred.read");
  // One prompt with one model call reads the key once. The size is checked with ASSERT because the
  // next line indexes the list.
  ASSERT_EQ(cred.size(), 1u);
  EXPECT_EQ(cred[0]["providerId"], "ov-fake");
  auto seen = f.fake->chat_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request.body.find(kKey), std::string::npos);
  EXPECT_NE(seen[0].request.body.find("Say hello"), std::string::npos);

  // A snapshot on demand holds the whole conversation, and numbering goes on without a gap.
  EXPECT_EQ(f.agent->command("snapshot")["ok"], true);
  // Index 1, since index 0 is the snapshot that start() already waited for and would be found
  // again.
  auto snap = f.agent->wait_snapshot(1);
  ASSERT_TRUE(snap);
  auto& entries = (*snap)["snapshot"]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["kind"], "orvanta.input");
  EXPECT_EQ(entries[0]["data"]["requestId"], request_id());
  EXPECT_EQ(entries[1]["kind"], "pi.assistant");
  // Goes through the kept lines from the start and counts only "ev" lines, so acks and "ready" in
  // between don't disturb the count. A skipped or repeated number fails at the line where it
  // happens.
  std::uint64_t expect = 1;
  for (const Json& l : f.agent->all_lines())
    if (is_type(l, "ev")) {
      EXPECT_EQ(l["seq"], expect++) << l.dump();
    }
  // `expect` ends one above the number of "ev" lines, so 4 means at least three of them: the first
  // snapshot, an events line and the snapshot asked for.
  EXPECT_GE(expect, 4u);
}

TEST(AgentHost, EveryCommandGetsOneAckOfItsIdAndUnknownOnesUnknownOp) {
  Fixture f(script(Json::array()));
  f.start();
  struct Case {
    std::string op;
    Json params;
    bool ok;
    std::string code;
  };
  // The refusals fall in three kinds. A well-formed name that leads nowhere is not_found, as with
  // the provider "nowhere". A missing, blank or wrongly typed value is bad_request, as with the
  // model given as the text "m1". An op that isn't known is unknown_op, and "Prompt" shows that
  // case counts.
  std::vector<Case> cases = {
      {"snapshot", Json::object(), true, ""},
      {"abort", Json::object(), true, ""},
      {"credentials_changed", Json::object(), true, ""},
      {"set_model", {{"model", {{"provider", "ov-fake"}, {"model", "m1"}}}, {"sideModel", nullptr}}, true, ""},
      {"set_model", {{"model", {{"provider", "nowhere"}, {"model", "x"}}}}, false, "not_found"},
      {"set_model", {{"model", "m1"}}, false, "bad_request"},
      {"retry_task", {{"taskId", "t1"}}, false, "not_found"},
      {"retry_turn", {{"entryId", "e404"}}, false, "not_found"},
      {"compaction_detail", {{"entryId", "e1"}}, false, "not_found"},
      {"job_finished", Json::object(), false, "bad_request"},
      {"prompt", {{"requestId", request_id()}}, false, "bad_request"},
      {"prompt", {{"requestId", request_id()}, {"text", "  \n "}}, false, "bad_request"},
      {"prompt", {{"text", "hi"}}, false, "bad_request"},
      {"Prompt", {{"requestId", request_id()}, {"text", "hi"}}, false, "unknown_op"},
      {"fly", Json::object(), false, "unknown_op"},
  };
  for (const Case& c : cases) {
    Json ack = f.agent->command(c.op, c.params);
    // command() gives a null Json when no ack came within 20 s, so this tells a missing ack from a
    // refusal.
    ASSERT_TRUE(ack.is_object()) << c.op << ": no ack";
    EXPECT_EQ(ack["ok"], c.ok) << c.op << " " << ack.dump();
    if (!c.ok) {
      EXPECT_EQ(ack["error"]["code"], c.code) << c.op << " " << ack.dump();
    }
  }
  // One ack per id, none without a command.
  std::map<std::string, int> acks;
  // start() sends the init line but no command, so the ids here are just those of the table: 15
  // cases, 15 ids.
  for (const Json& l : f.agent->all_lines())
    if (is_type(l, "ack")) ++acks[l.value("id", "")];
  EXPECT_EQ(acks.size(), cases.size());
  for (const auto& [id, n] : acks) EXPECT_EQ(n, 1) << id;
  // Nothing was run: none of the refused messages reached the model.
  EXPECT_TRUE(f.fake->chat_seen().empty());
}

TEST(AgentHost, AToolCallRunsOnAllowAndADeniedOneGoesBackToTheModelAsAnError) {
  Fixture f(script(Json::array(
      {tool_reply("c1", "ls", {{"path", "."}}), tool_reply("c2", "ls", {{"path", "."}}), text_reply("Done.")})));
  std::filesystem::create_directories(f.dir.path / "session");
  // The file lies in the session folder while the program is started in the folder above it.
  // Finding it in the listing of "." shows that the tool's path counts from the session folder.
  // The stream is a temporary, so the file is closed before the agent starts.
  std::ofstream(f.dir.path / "session" / "notes-4711.txt") << "x";
  f.start();
  // The handler runs on the harness's reader thread. It must answer from what it holds and not
  // wait for another line, because that thread is the one that would read it. It is set before the
  // prompt, whose run sends the first requests that need it.
  f.agent->on_request = [](const Json& req) {
    std::string op = req.value("op", "");
    if (op == "cred.read") return HostReply::ok({{"type", "api_key"}, {"key", kKey}});
    if (op == "policy.decide") {
      if (req.value("callId", "") == "c1") return HostReply::ok({{"decision", "allow"}});
      return HostReply::ok({{"decision", "deny"}, {"reason", "Listing is off limits today."}});
    }
    return HostReply::error("unknown_op", "no");
  };
  f.prompt("Look around");
  EXPECT_EQ(f.run_end()["reason"], "done");

  auto decides = f.agent->requests("policy.decide");
  // One decision for each call, in the order the model made them; index 0 is c1 and index 1 is c2.
  ASSERT_EQ(decides.size(), 2u);
  EXPECT_EQ(decides[0]["tool"], "ls");
  EXPECT_EQ(decides[0]["args"]["path"], ".");
  EXPECT_EQ(decides[0]["conversation"], "main");
  EXPECT_EQ(decides[0]["depth"], 0);
  EXPECT_EQ(decides[0]["trigger"]["source"], "chat");

  auto results = f.entries_of("tool_execution_end");
  ASSERT_EQ(results.size(), 2u);
  const Json& allowed = results[0]["model"][0];
  // A refused call still yields a tool_execution_end, so both calls have a result the model can
  // read.
  EXPECT_EQ(allowed["toolCallId"], "c1");
  EXPECT_EQ(allowed["isError"], false);
  EXPECT_NE(allowed["content"][0]["text"].get<std::string>().find("notes-4711.txt"), std::string::npos);
  const Json& denied = results[1]["model"][0];
  EXPECT_EQ(denied["toolCallId"], "c2");
  EXPECT_EQ(denied["isError"], true);
  EXPECT_EQ(denied["content"][0]["text"], "Listing is off limits today.");
  // The transcript tells why the call didn't run; a call that ran carries no such mark.
  EXPECT_EQ(denied["details"], (Json{{"outcome", "refused"}}));
  EXPECT_FALSE(allowed["details"].is_object() && allowed["details"].contains("outcome")) << allowed.dump();

  // The model read the refusal on its next round.
  auto seen = f.fake->chat_seen();
  // Three model calls: the one that asked for c1, the one that got its result and asked for c2,
  // and the one that got the refusal and answered "Done." The last body holds both results, as
  // each call sends the conversation so far.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[2].request.body.find("Listing is off limits today."), std::string::npos);
  EXPECT_NE(seen[2].request.body.find("notes-4711.txt"), std::string::npos);
}

TEST(AgentHost, AnAskedCallWaitsForTheAnswerAndAnErrorCountsAsDeny) {
  Fixture f(script(Json::array({tool_reply("c1", "ls", {{"path", "."}}), tool_reply("c2", "ls", {{"path", "."}}),
                                tool_reply("c3", "ls", {{"path", "."}}), text_reply("Done.")})));
  f.start();
  f.agent->on_request = [](const Json& req) {
    std::string op = req.value("op", "");
    std::string call = req.value("callId", "");
    if (op == "cred.read") return HostReply::ok({{"type", "api_key"}, {"key", kKey}});
    // Has to stand before the general policy.decide line, which would otherwise answer c3 with
    // "ask" as well.
    if (op == "policy.decide" && call == "c3") return HostReply::error("closed", "The tab has closed.");
    if (op == "policy.decide") return HostReply::ok({{"decision", "ask"}, {"approval", {{"kind", "command"}}}});
    // With "later" the reader sends no answer but keeps the request, so the test can pick it up
    // with wait_request and answer it by its id.
    if (op == "policy.wait") return HostReply::later();
    return HostReply::error("unknown_op", "no");
  };
  f.prompt("Look around");
  auto wait1 = f.agent->wait_request("policy.wait");
  ASSERT_TRUE(wait1);
  EXPECT_EQ((*wait1)["callId"], "c1");
  // Nothing runs while the person hasn't answered.
  EXPECT_TRUE(f.entries_of("tool_execution_end").empty());
  f.agent->answer((*wait1)["id"], HostReply::ok({{"answer", "allow"}, {"decision", "allow"}}));

  // The count runs from the start of the program, so 2 means the second policy.wait in all, the
  // one for c2.
  auto wait2 = f.agent->wait_request("policy.wait", 2);
  ASSERT_TRUE(wait2);
  EXPECT_EQ((*wait2)["callId"], "c2");
  f.agent->answer(
      (*wait2)["id"],
      HostReply::ok({{"answer", "deny"}, {"decision", "deny"}, {"reason", "The person declined this call."}}));
  EXPECT_EQ(f.run_end()["reason"], "done");

  auto results = f.entries_of("tool_execution_end");
  // The outcomes keep apart who said no: "declined" is the person's answer to a card, "refused" is
  // a deny or a failed decision that no person saw.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["model"][0]["isError"], false);
  EXPECT_EQ(results[1]["model"][0]["isError"], true);
  EXPECT_EQ(results[1]["model"][0]["content"][0]["text"], "The person declined this call.");
  EXPECT_EQ(results[1]["model"][0]["details"]["outcome"], "declined");
  EXPECT_EQ(results[2]["model"][0]["isError"], true);
  EXPECT_NE(results[2]["model"][0]["content"][0]["text"].get<std::string>().find("The tab has closed."),
            std::string::npos);
  EXPECT_EQ(results[2]["model"][0]["details"]["outcome"], "refused");

  // Each card and its answer are entries of the conversation, in order, so the chat draws them;
  // a call whose decide failed raised no card.
  std::vector<Json> marks;
  for (const Json& e : f.entries_of("entry_appended"))
    if (e["kind"] == "orvanta.event") marks.push_back(e["data"]);
  // Two cards with an asked and an answered mark each make four; c3 adds none.
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0]["type"], "approval_asked");
  EXPECT_EQ(marks[0]["callId"], "c1");
  EXPECT_EQ(marks[0]["kind"], "command");
  EXPECT_TRUE(marks[0]["at"].is_number_unsigned());
  EXPECT_EQ(marks[1]["type"], "approval_answered");
  EXPECT_EQ(marks[1]["callId"], "c1");
  EXPECT_EQ(marks[1]["answer"], "allow");
  EXPECT_EQ(marks[2]["type"], "approval_asked");
  EXPECT_EQ(marks[2]["callId"], "c2");
  EXPECT_EQ(marks[3]["type"], "approval_answered");
  EXPECT_EQ(marks[3]["answer"], "deny");
  // The answer given above had no "rule", so the mark has none either.
  EXPECT_FALSE(marks[3].contains("rule"));
}

TEST(AgentHost, AbortWithdrawsAWaitingApprovalAndEndsTheRunStopped) {
  Fixture f(script(Json::array({tool_reply("c1", "ls", {{"path", "."}})})));
  f.start();
  f.agent->on_request = [](const Json& req) {
    std::string op = req.value("op", "");
    if (op == "cred.read") return HostReply::ok({{"type", "api_key"}, {"key", kKey}});
    if (op == "policy.decide") return HostReply::ok({{"decision", "ask"}});
    // Leaves policy.wait open for good. Only the abort can end this run, so a run_end shows that
    // it did.
    return HostReply::later();
  };
  f.prompt("Look around");
  auto wait = f.agent->wait_request("policy.wait");
  ASSERT_TRUE(wait);
  Json ack = f.agent->command("abort");
  EXPECT_EQ(ack["result"]["aborted"], true);
  EXPECT_EQ(f.run_end()["reason"], "stopped");
  auto results = f.entries_of("tool_execution_end");
  ASSERT_EQ(results.size(), 1u);
  // The call that was waiting still gets a result, with a third outcome beside "refused" and
  // "declined".
  EXPECT_EQ(results[0]["model"][0]["details"]["outcome"], "stopped");
  auto cancels = f.agent->cancelled();
  // The cancel line must carry the id of the very request that is open, so that the desktop can
  // tell which card to take away.
  EXPECT_NE(std::find(cancels.begin(), cancels.end(), (*wait)["id"].get<std::string>()), cancels.end());
  // After the abort the model isn't called again with the stopped result.
  EXPECT_EQ(f.fake->chat_seen().size(), 1u);
}

TEST(AgentHost, AbortStopsAModelCallThatTakesLong) {
  // The delay of 60 s is longer than the 30 s that run_end() waits, so a run that sat out the
  // model call would fail here.
  Fixture f(script(Json::array({{{"text", "late"}, {"delayMs", 60000}}})));
  f.start();
  f.prompt("Think hard");
  // The message starts before the answer has come, so this is a sure sign that the call is under
  // way when the abort is sent.
  ASSERT_TRUE(f.agent->wait_event("message_start"));
  EXPECT_EQ(f.agent->command("abort")["result"]["aborted"], true);
  EXPECT_EQ(f.run_end()["reason"], "stopped");
  auto replies = f.entries_of("message_end");
  ASSERT_EQ(replies.size(), 1u);
  // The cut-off reply is still closed with a message_end of its own, marked by its stop reason.
  EXPECT_EQ(replies[0]["model"][0]["stopReason"], "aborted");
}

TEST(AgentHost, TheStepLimitEndsTheRunAndContinueCarriesOn) {
  Fixture f(script(Json::array({tool_reply("c1", "ls", {{"path", "."}}), tool_reply("c2", "ls", {{"path", "."}}),
                                tool_reply("c3", "ls", {{"path", "."}}), tool_reply("c4", "ls", {{"path", "."}}),
                                text_reply("All done.")})));
  // With a limit of 2, c1 and c2 run. The third model call asks for c3, which is over the limit,
  // so the run ends after 3 model calls and 2 tool results.
  f.start({{"stepLimit", 2}});
  f.prompt("Keep going");
  EXPECT_EQ(f.run_end()["reason"], "step_limit");
  EXPECT_EQ(f.entries_of("tool_execution_end").size(), 2u);
  EXPECT_EQ(f.fake->chat_seen().size(), 3u);
  auto appended = f.entries_of("entry_appended");
  // The mark is the last entry appended, after the prompt's own input entry.
  ASSERT_FALSE(appended.empty());
  const Json& mark = appended.back();
  EXPECT_EQ(mark["kind"], "orvanta.event");
  EXPECT_EQ(mark["data"]["type"], "step_limit");
  EXPECT_EQ(mark["data"]["rounds"], 2);

  // "continue" starts a new run from there; the call that wasn't run is answered for the model.
  Json ack = f.agent->command("continue", {{"entryId", mark["id"]}});
  EXPECT_EQ(ack["ok"], true) << ack.dump();
  // The second run makes model calls 4 and 5: the fourth is told that c3 wasn't run and asks for
  // c4, the fifth answers "All done." That is one tool round, so the limit of 2 isn't reached
  // again.
  EXPECT_EQ(f.run_end(1)["reason"], "done");
  auto start = f.agent->wait_event("run_start", 1);
  ASSERT_TRUE(start);
  // rfind with position 0 can match only at the start, so a result of 0 means the id begins with
  // "continue:".
  EXPECT_EQ((*start)["inputs"][0].get<std::string>().rfind("continue:", 0), 0u);
  auto seen = f.fake->chat_seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_NE(seen[3].request.body.find("not run"), std::string::npos);
  auto decides = f.agent->requests("policy.decide");
  // c1, c2 and c4. No decision is asked for c3, as it was past the limit.
  ASSERT_EQ(decides.size(), 3u);
  EXPECT_EQ(decides[2]["callId"], "c4");
  EXPECT_EQ(decides[2]["trigger"]["source"], "continue");
}

TEST(AgentHost, AProviderErrorIsAFailedReplyWithItsStatusAndMessage) {
  Fixture f(script(
      Json::array({{{"error", {{"status", 429}, {"message", "Slow down, please."}}}}, text_reply("Better now.")})));
  f.start();
  f.prompt("Hello");
  EXPECT_EQ(f.run_end()["reason"], "failed");
  auto replies = f.entries_of("message_end");
  ASSERT_EQ(replies.size(), 1u);
  const Json& msg = replies[0]["model"][0];
  EXPECT_EQ(msg["stopReason"], "error");
  // The text is made of the status, a colon and the provider's own message.
  EXPECT_EQ(msg["errorMessage"], "429: Slow down, please.");
  EXPECT_EQ(msg["provider"], "ov-fake");

  // A retry of the turn sends the message again, once, and answers.
  Json ack = f.agent->command("retry_turn", {{"entryId", replies[0]["id"]}});
  EXPECT_EQ(ack["ok"], true) << ack.dump();
  EXPECT_EQ(f.run_end(1)["reason"], "done");
  auto inputs = f.entries_of("entry_appended");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1]["data"]["source"], "retry");
  EXPECT_EQ(inputs[1]["data"]["from"], "chat");
  auto seen = f.fake->chat_seen();
  // One call for the prompt and one for the retry. The program doesn't repeat a 429 by itself; if
  // it did, the first run would have used up "Better now."
  ASSERT_EQ(seen.size(), 2u);
  const std::string& body = seen[1].request.body;
  // The text must be there once: the retried message takes the place of the failed one in what the
  // model reads instead of following it.
  auto first = body.find("Hello");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(body.find("Hello", first + 1), std::string::npos) << body;
}

TEST(AgentHost, AKeyTheProviderQuotesBackNeverReachesTheTranscriptOrStandardError) {
  // Declared before the fixture, so it outlives the reader thread, whose handler refers to it.
  const std::string wrong = "sk-wrong-key-98765";
  Fixture f(script(Json::array()));
  f.start();
  f.agent->on_request = [&](const Json& req) {
    if (req.value("op", "") == "cred.read") return HostReply::ok({{"type", "api_key"}, {"key", wrong}});
    return HostReply::ok({{"decision", "allow"}});
  };
  f.prompt("Hello");
  EXPECT_EQ(f.run_end()["reason"], "failed");
  auto replies = f.entries_of("message_end");
  ASSERT_EQ(replies.size(), 1u);
  std::string message = replies[0]["model"][0].value("errorMessage", "");
  // Makes sure that the provider did refuse the key. Without that, the searches below would pass
  // just because no error text was ever written.
  EXPECT_EQ(message.rfind("401: ", 0), 0u) << message;
  // These are the lines the program wrote, without its requests, which the harness keeps apart.
  // The fixture's own check looks for kKey, so this key has to be searched for here.
  for (const Json& l : f.agent->all_lines()) EXPECT_EQ(l.dump().find(wrong), std::string::npos) << l.dump();
  EXPECT_EQ(f.agent->stderr_text().find(wrong), std::string::npos);
}

TEST(AgentHost, CredentialsAreReadOnceAndAgainAfterTheyChanged) {
  Fixture f(script(Json::array()));
  f.start();
  f.prompt("one", "u:00000000-0000-0000-0000-000000000001");
  f.run_end(0);
  f.prompt("two", "u:00000000-0000-0000-0000-000000000002");
  f.run_end(1);
  // Two runs and one read: the key is kept between runs until the desktop says that credentials
  // have changed.
  EXPECT_EQ(f.agent->requests("cred.read").size(), 1u);
  EXPECT_EQ(f.agent->command("credentials_changed")["ok"], true);
  f.prompt("three", "u:00000000-0000-0000-0000-000000000003");
  f.run_end(2);
  // The count is over the whole test, so 2 means one new read after the change.
  EXPECT_EQ(f.agent->requests("cred.read").size(), 2u);
}

TEST(AgentHost, AMessageSentTwiceRunsOnceAndFollowUpsWaitForTheRun) {
  // The first answer takes long enough for the second send to come while it runs, also on a
  // busy machine.
  Fixture f(script(Json::array({{{"text", "first"}, {"delayMs", 3000}}, text_reply("second")})));
  f.start();
  EXPECT_EQ(f.prompt("one", "u:00000000-0000-0000-0000-000000000001")["ok"], true);
  Json again = f.prompt("one", "u:00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(again["result"]["duplicate"], true);
  EXPECT_EQ(f.prompt("two", "u:00000000-0000-0000-0000-000000000002")["ok"], true);
  // The second run_end belongs to "two", so both runs are over before the order is looked at.
  f.run_end(1);
  auto starts = f.agent->events();
  std::vector<std::string> order;
  for (const Json& e : starts)
    if (e.value("type", "") == "run_start" || e.value("type", "") == "run_end") order.push_back(e["type"]);
  // Start and end alternate, so the runs didn't overlap, and three sends made two runs. The extra
  // parentheses keep the commas within the braces from splitting the macro's arguments.
  EXPECT_EQ(order, (std::vector<std::string>{"run_start", "run_end", "run_start", "run_end"}));
  EXPECT_EQ(f.fake->chat_seen().size(), 2u);
}

TEST(AgentHost, ShutdownEndsTheProgramWithinItsTimeEvenInTheMiddleOfAModelCall) {
  Fixture f(script(Json::array({{{"text", "late"}, {"delayMs", 60000}}})));
  f.start({{"shutdownMs", 1000}});
  f.prompt("Think hard");
  ASSERT_TRUE(f.agent->wait_event("message_start"));
  EXPECT_EQ(f.agent->command("shutdown")["ok"], true);
  // Well above the 1 s given as shutdownMs and far below the 60 s of the model call, so only a
  // program that drops the call passes.
  auto exit = f.agent->wait_exit(5s);
  ASSERT_TRUE(exit) << "still running 5 s after shutdown";
  EXPECT_EQ(exit->code, 0);
}

TEST(AgentHost, TheEndOfInputEndsTheProgram) {
  Fixture f(script(Json::array()));
  f.start();
  // No shutdown command is sent. After a good init line the end of input counts as an orderly end
  // with code 0, unlike an input that ends before one, which gives code 1.
  f.agent->process().close_stdin();
  auto exit = f.agent->wait_exit(5s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(AgentHost, ADesktopThatStopsReadingDoesntKeepTheProgramAfterShutdownOrTheEndOfInput) {
  struct Case {
    const char* what;
    bool shutdown;  // else the input is closed
  };
  for (const Case c : {Case{"shutdown", true}, Case{"end of input", false}}) {
    SCOPED_TRACE(c.what);
    Fixture f(script(Json::array()));
    f.start({{"shutdownMs", 1000}});
    // The reader may still take the line it is waiting for; after that it holds until the harness
    // is destroyed.
    f.agent->stall();
    // Snapshots well past what the output pipe holds, so the program's writes wait for room;
    // the commands themselves fit in its input pipe.
    for (int i = 0; i < 600; ++i) f.agent->send({{"t", "cmd"}, {"id", "s-" + std::to_string(i)}, {"op", "snapshot"}});
    // Both go out with send() and not command(), because an ack could no longer be read and
    // command() would wait its full 20 s for it.
    if (c.shutdown)
      f.agent->send({{"t", "cmd"}, {"id", "bye"}, {"op", "shutdown"}});
    else
      f.agent->process().close_stdin();
    // A write gives up after the stall limit at most; the rest of the input is then read.
    auto exit = f.agent->wait_exit(kWriteStallLimit + 30s);
    ASSERT_TRUE(exit) << "still running with its output unread";
    EXPECT_EQ(exit->code, 0);
  }
}

TEST(AgentHost, AMalformedInitLineGetsAFatalLineAndExitOne) {
  HostTempDir dir;
  Json good = host_init_line(dir.path, "http://127.0.0.1:9/v1");
  // Each case changes one key of a line that is otherwise good, so the refusal can only come from
  // that key.
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j.dump();
  };
  auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j.dump();
  };
  // Two kinds of bad setting: a value of the wrong type, and a text of the right type that isn't
  // one of the known words.
  Json bad_settings = good["settings"];
  bad_settings["stepLimit"] = "many";
  Json bad_exit = good["settings"];
  bad_exit["lastExit"] = "maybe";
  std::vector<std::string> cases = {
      "",  // input ends with no line at all
      R"({"t":"hello"})",
      without("storagePath"),
      with("sessionDir", 7),
      with("shellEnv", {{"PATH", 1}}),
      with("providers", {{"id", "x"}}),
      with("model", {{"provider", "ov-fake"}}),
      with("settings", bad_settings),
      with("settings", bad_exit),
      with("v", 2),
  };
  for (const std::string& line : cases) {
    auto agent = HostAgent::start(dir.path);
    ASSERT_TRUE(agent);
    // Sent as raw text, since the junk line in front isn't JSON. The empty case sends nothing and
    // only closes the input.
    if (!line.empty()) agent->send_raw("not json\n" + line + "\n");
    agent->process().close_stdin();
    auto exit = agent->wait_exit(10s);
    ASSERT_TRUE(exit) << line;
    EXPECT_EQ(exit->code, 1) << line;
    // The program has already ended, but its last output may still be on its way through the
    // reader thread. wait_line stops early once the output has ended, so a missing line doesn't
    // cost the whole 5 s.
    auto fatal = agent->wait_line([](const Json& l) { return is_type(l, "fatal"); }, 5s);
    ASSERT_TRUE(fatal) << line;
    EXPECT_EQ((*fatal)["code"], "bad_init") << line;
    EXPECT_FALSE((*fatal).value("message", "").empty());
    for (const Json& l : agent->all_lines()) EXPECT_FALSE(is_type(l, "ready")) << line;
  }
}

TEST(AgentHost, ATranscriptFileThatIsntOneIsAFatalLineAndIsLeftAsItWas) {
  HostTempDir dir;
  Json init = host_init_line(dir.path, "http://127.0.0.1:9/v1");
  std::filesystem::path db = init["storagePath"].get<std::string>();
  // host_init_line makes only the session folder, so the folders below it have to be made before
  // the file can be written.
  std::filesystem::create_directories(db.parent_path());
  const std::string garbage(4096, 'x');
  std::ofstream(db) << garbage;
  auto agent = HostAgent::start(dir.path);
  ASSERT_TRUE(agent);
  agent->send(init);
  auto fatal = agent->wait_line([](const Json& l) { return is_type(l, "fatal"); });
  ASSERT_TRUE(fatal);
  // The init line itself is good, so the code is "store" and not "bad_init". The input stays open
  // here: the program must exit without being told to.
  EXPECT_EQ((*fatal)["code"], "store");
  auto exit = agent->wait_exit(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  std::ifstream in(db);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares all 4096 bytes, so a file that was emptied, replaced or written to in part fails.
  EXPECT_EQ(kept, garbage);
}

TEST(AgentHost, ARestartAfterACrashCarriesTheConversationOnWithAnInterruptedMark) {
  Fixture f(script(Json::array(
      {text_reply("Noted: the tea is green."), {{"text", "never"}, {"delayMs", 1500}}, text_reply("Still here.")})));
  f.start();
  f.prompt("Remember: the tea is green.", "u:00000000-0000-0000-0000-000000000001");
  f.run_end();
  // A second message is cut off by a crash in the middle of its model call.
  f.prompt("And the cups?", "u:00000000-0000-0000-0000-000000000002");
  // Index 1 is the message_start of the second prompt; index 0 belongs to the first, which was
  // answered.
  ASSERT_TRUE(f.agent->wait_event("message_start", 1));
  ::kill(-f.agent->process().pid(), SIGKILL);
  // The negative number sends SIGKILL to the whole process group, which the program can't catch,
  // so it writes nothing more. Its end is awaited before another process opens the same database.
  ASSERT_TRUE(f.agent->wait_exit(5s));
  f.agent.reset();

  f.agent = HostAgent::start(f.dir.path);
  f.agent->send(host_init_line(f.dir.path, f.base(), {{"lastExit", "crash"}}));
  auto snap = f.agent->wait_snapshot();
  ASSERT_TRUE(snap);
  const Json& s = (*snap)["snapshot"];
  // The cut-off run isn't taken up again by itself; the conversation waits for the next message.
  EXPECT_TRUE(s["run"].is_null());
  const Json& entries = s["entries"];
  // First message, its answer, second message, interrupted mark. The reply that hadn't come yet
  // leaves no entry.
  ASSERT_EQ(entries.size(), 4u) << entries.dump();
  EXPECT_EQ(entries[0]["data"]["requestId"], "u:00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(entries[1]["model"][0]["content"][0]["text"], "Noted: the tea is green.");
  EXPECT_EQ(entries[2]["data"]["requestId"], "u:00000000-0000-0000-0000-000000000002");
  EXPECT_EQ(entries[3]["kind"], "orvanta.event");
  EXPECT_EQ(entries[3]["data"]["type"], "interrupted");
  EXPECT_EQ(entries[3]["data"]["by"], "crash");
  // Usage totals go on from where they were.
  EXPECT_EQ(s["usage"]["models"]["ov-fake/m1"]["input"], 10);

  // The next message reaches the model with what came before it.
  f.prompt("Which tea?", "u:00000000-0000-0000-0000-000000000003");
  EXPECT_EQ(f.run_end()["reason"], "done");
  auto seen = f.fake->chat_seen();
  ASSERT_FALSE(seen.empty());
  // The fake has kept the calls of both processes, so the last one is the one made for "Which
  // tea?"
  const std::string& body = seen.back().request.body;
  EXPECT_NE(body.find("Noted: the tea is green."), std::string::npos);
  EXPECT_NE(body.find("And the cups?"), std::string::npos);
  EXPECT_NE(body.find("Which tea?"), std::string::npos);
}

// "continue" and "retry_turn" name their messages with numbers of the entry counter that no
// entry keeps as its own id: the next process must still give every new entry an unused id.
TEST(AgentHost, AfterContinueOrRetryTheNextProcessKeepsEveryNewEntry) {
  struct Case {
    const char* press;
    bool killed;
  };
  for (const Case c :
       {Case{"continue", false}, Case{"retry_turn", false}, Case{"continue", true}, Case{"retry_turn", true}}) {
    SCOPED_TRACE(std::string(c.press) + (c.killed ? ", then killed" : ", then shut down"));
    Fixture f(script(Json::array()));
    f.start();
    f.prompt("The first message", "u:00000000-0000-0000-0000-000000000001");
    f.run_end();
    auto inputs = f.entries_of("entry_appended");
    ASSERT_FALSE(inputs.empty());
    Json params = Json::object();
    // retry_turn has to name a message, while "continue" is accepted here without an entry.
    if (std::string(c.press) == "retry_turn") params["entryId"] = inputs[0]["id"];
    ASSERT_EQ(f.agent->command(c.press, params)["ok"], true);
    EXPECT_EQ(f.run_end(1)["reason"], "done");
    if (c.killed) {
      ::kill(-f.agent->process().pid(), SIGKILL);
    } else {
      EXPECT_EQ(f.agent->command("shutdown")["ok"], true);
    }
    ASSERT_TRUE(f.agent->wait_exit(5s));
    f.agent.reset();

    // lastExit is the desktop's word on how the previous process ended, so it has to match what
    // was done above.
    f.start({{"lastExit", c.killed ? "crash" : "clean"}});
    auto snap = f.agent->wait_snapshot();
    ASSERT_TRUE(snap);
    const Json& entries = (*snap)["snapshot"]["entries"];
    // The two runs leave two entries each. With "crash" the interrupted mark is a fifth, although
    // the kill came after the run had ended. The reference stays valid after the agent is
    // replaced, because `snap` is a copy.
    ASSERT_EQ(entries.size(), c.killed ? 5u : 4u) << entries.dump();
    if (c.killed) {
      EXPECT_EQ(entries.back()["data"]["type"], "interrupted") << entries.dump();
      EXPECT_EQ(entries.back()["data"]["by"], "crash");
    }

    f.prompt("The next message", "u:00000000-0000-0000-0000-000000000002");
    EXPECT_EQ(f.run_end()["reason"], "done");
    auto seen = f.fake->chat_seen();
    // Counted over both processes: the first message, the continue or retry, and the next message.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen.back().request.body.find("The next message"), std::string::npos) << seen.back().request.body;
    // Both new entries were stored: a third process reads them back, every id once.
    EXPECT_EQ(f.agent->command("shutdown")["ok"], true);
    ASSERT_TRUE(f.agent->wait_exit(5s));
    // SQLite's message for a repeated value in a unique column contains this word, so it would
    // show an entry that was refused for its id. It is searched after the exit and before reset()
    // drops the text.
    EXPECT_EQ(f.agent->stderr_text().find("UNIQUE"), std::string::npos) << f.agent->stderr_text();
    f.agent.reset();
    // Started with lastExit "clean", so no further mark is added and the count below stays exact.
    f.start();
    auto again = f.agent->wait_snapshot();
    ASSERT_TRUE(again);
    std::set<std::string> ids;
    for (const Json& e : (*again)["snapshot"]["entries"]) ids.insert(e["id"].get<std::string>());
    // A set drops repeats, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(ids.size(), (*again)["snapshot"]["entries"].size());
    // The next message and its answer add two: 4 become 6 after a shutdown, 5 become 7 after a
    // kill. A lost entry would make it less.
    EXPECT_EQ(ids.size(), entries.size() + 2) << (*again)["snapshot"]["entries"].dump();
  }
}

TEST(AgentHost, ACleanRestartCarriesOnWithoutAMark) {
  Fixture f(script(Json::array()));
  f.start();
  f.prompt("Hello");
  f.run_end();
  EXPECT_EQ(f.agent->command("shutdown")["ok"], true);
  ASSERT_TRUE(f.agent->wait_exit(5s));
  f.agent.reset();
  f.start({{"lastExit", "clean"}});
  auto snap = f.agent->wait_snapshot();
  ASSERT_TRUE(snap);
  const Json& entries = (*snap)["snapshot"]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  for (const Json& e : entries) EXPECT_NE(e["kind"], "orvanta.event");
}

TEST(AgentHost, WithoutAModelAMessageIsRefusedAsNoProvider) {
  Fixture f(script(Json::array()));
  // Done by hand because Fixture::start() sends an init line with a model.
  f.agent = HostAgent::start(f.dir.path);
  Json init = host_init_line(f.dir.path, f.base());
  init["model"] = nullptr;
  init["sideModel"] = nullptr;
  f.agent->send(init);
  ASSERT_TRUE(f.agent->wait_snapshot());
  Json ack = f.prompt("Hello");
  EXPECT_EQ(ack["ok"], false);
  EXPECT_EQ(ack["error"]["code"], "no_provider");
  Json job = f.agent->command("job_finished", {{"jobId", "j1"}, {"view", "v1"}, {"text", "Images are ready."}});
  EXPECT_EQ(job["error"]["code"], "no_provider");
  // Choosing a model makes the next message run.
  EXPECT_EQ(f.agent->command("set_model", {{"model", {{"provider", "ov-fake"}, {"model", "m1"}}}})["ok"], true);
  // The same request id as in the refused attempt. A refused message must not be remembered as
  // sent, or this one would count as a duplicate and no run would follow.
  EXPECT_EQ(f.prompt("Hello")["ok"], true);
  EXPECT_EQ(f.run_end()["reason"], "done");
  // A finished image job is a message of its own, told to the model and named by its job.
  job = f.agent->command("job_finished", {{"jobId", "j1"}, {"view", "v1"}, {"text", "Images are ready."}});
  EXPECT_EQ(job["ok"], true) << job.dump();
  EXPECT_EQ(f.run_end(1)["reason"], "done");
  auto start = f.agent->wait_event("run_start", 1);
  ASSERT_TRUE(start);
  // The input's name is "job:" and the job's id, where a chat message uses its request id.
  EXPECT_EQ((*start)["inputs"][0], "job:j1");
  auto inputs = f.entries_of("entry_appended");
  // The chat message and the job; the two refused attempts left no entry.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1]["data"]["source"], "job");
  EXPECT_EQ(inputs[1]["data"]["jobId"], "j1");
  EXPECT_NE(f.fake->chat_seen().back().request.body.find("Images are ready."), std::string::npos);
}

TEST(AgentProgram, AnUnknownModeIsAUsageLineAndExitTwo) {
  HostTempDir dir;
  // The mode must match exactly: an empty argument, a longer word that begins with "host" and a
  // different case are all refused.
  for (std::string mode : {"", "hosts", "HOST"}) {
    auto agent = HostAgent::start(dir.path, {}, mode);
    ASSERT_TRUE(agent);
    auto exit = agent->wait_exit(5s);
    ASSERT_TRUE(exit);
    // Told apart from a bad init line, which exits with 1. The input is still open at this point,
    // so the program didn't wait for any.
    EXPECT_EQ(exit->code, 2);
    agent->process().close_stdin();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The end of the process doesn't mean that its error text has been read, as another thread
    // does that. So the text is polled for up to 5 s before it is checked.
    while (agent->stderr_text().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(agent->stderr_text().rfind("usage: orvanta-agent", 0), 0u) << agent->stderr_text();
  }
}

}  // namespace
}  // namespace orvanta::agent::testing
