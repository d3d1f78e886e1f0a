// Asking and answering in a real open session: the ask action through the panel dispatcher (and
// the loopback server), the answers typed into fake agents on real pseudo-terminals, held while
// an agent can't take them and typed at its next start, and the orvanta agent's chat hand-over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sessions/agent_fixtures.h"
#include "sessions/agents/answers_text.h"
#include "sessions/panel/dispatch.h"
#include "sessions/panel/questions.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace orvanta::testing;

using Strings = std::vector<std::string>;

// "hook" is the one required question and "note" is optional, so the tests below can close this
// form with an answer for "hook" alone.
const Json kForm = Json::parse(R"({
  "title": "Teaser",
  "questions": [
    {"id": "hook", "label": "Hook", "type": "choice",
     "options": [{"value": "p", "label": "The problem"}, {"value": "r", "label": "The result"}]},
    {"id": "note", "label": "Note", "type": "text", "optional": true}
  ]
})");
// The line break inside "note" is what makes the two renderings differ: a pasted text can keep it,
// while a text typed as one line can't.
const Json kAnswers = Json::parse(R"({"hook": {"value": "p"}, "note": {"value": "line one\nline two"}})");

// The lines a fake agent reads when `text` is typed: one, or the pasted lines between the
// bracketed-paste markers.
Strings typed_lines(const std::string& text, bool paste) {
  // Without paste the whole text is expected as one line read by the agent, so the caller must
  // pass the one-line rendering. A text with a line break here would never match the lines that
  // were read.
  if (!paste) return {text};
  Strings out;
  // The markers carry no line break of their own, so they stick to the first and last lines. A
  // text "a\nb" gives two lines: the start marker followed by "a", and "b" followed by the end
  // marker.
  std::istringstream in("\x1b[200~" + text + "\x1b[201~");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fixture for one open session with fake agents. Tests ask through ask() or asked(), answer
// through answer(), then compare three things: the record in memory (live), the record on disk
// (stored) and the events collected by the sink.
class Questions : public AgentSession {
 protected:
  // Calls the dispatcher directly, with no HTTP in between. The arguments come by value, so
  // setting "cmd" leaves the caller's object as it was.
  PanelReply ask(const std::string& agent_id, Json args) {
    args["cmd"] = "ask";
    return panel_command_dispatch(session(), agent_id, std::move(args));
  }

  // Asks the form for the agent; answers the new view's id.
  std::string asked(const std::string& agent_id, const Json& form = kForm) {
    // EXPECT is used because the ASSERT macros can only return from a function without a result,
    // and this one returns an id. The reply's body is printed on failure, as it holds the reason
    // for a refusal.
    auto reply = ask(agent_id, Json{{"form", form}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return reply.body["data"]["view"]["id"];
  }

  // Always aims at the fixture's own session; a test that needs another session id calls
  // question_answer itself. The default chat is an empty function, which stands for having no chat
  // to hand answers to.
  Result<Json> answer(const std::string& view_id, const Json& answers = kAnswers, const ChatFollowUp& chat = {}) {
    return question_answer(rt, sid, view_id, answers, chat);
  }

  // Returns a copy, so the result stays valid when the record passed in was a temporary, as in
  // view_in(stored(), id).
  std::optional<ViewMeta> view_in(const SessionMeta& meta, const std::string& id) {
    for (const auto& v : meta.views)
      if (v.id == id) return v;
    return std::nullopt;
  }

  // The panel events so far as "reason:delivery" (delivery "-" when none), and the agent events'
  // statuses for `agent_id`.
  struct Seen {
    Strings panel;
    Strings statuses;
  };
  // Taking the events also empties the sink, so each call reports just what came since the last
  // take. Tests call sink->take() before the step they examine, and must keep a result they want
  // to check twice.
  Seen seen(const std::string& agent_id) {
    Seen out;
    for (auto& [name, payload] : sink->take()) {
      if (name == "session://panel") {
        const Json& v = payload["view"];
        // A missing delivery and a null one both become "-", so a fresh form reads "created:-" and
        // an answered one "answered:sent". Panel events are not filtered by agent.
        out.panel.push_back(payload["reason"].get<std::string>() + ":" +
                            (v.contains("delivery") && v["delivery"].is_string() ? v["delivery"].get<std::string>()
                                                                                 : std::string("-")));
      }
      // Statuses keep their order of arrival, so back() is the agent's latest status within this
      // batch.
      if (name == "session://agent" && payload["agent"]["id"] == agent_id)
        out.statuses.push_back(payload["agent"]["status"]);
    }
    return out;
  }

  std::size_t held_for(const std::string& view_id) {
    std::size_t n = 0;
    // The comparison adds 0 or 1 for each held message. Counting, where a yes or no might do, lets
    // the tests catch answers that were held twice.
    for (const auto& h : live().held) n += h.view_id == view_id;
    return n;
  }
};

TEST_F(Questions, AskPutsUpAFormAndTheAgentWaits) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  sink->take();

  // A null title counts as no title, so the form's own "Teaser" is used, as the view below shows.
  auto reply = ask(id, Json{{"form", kForm}, {"title", nullptr}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  const Json& data = reply.body["data"];
  EXPECT_EQ(data["message"],
            "Asked in the orvanta panel. End your turn now: the answers arrive as your next message, starting with "
            "\u201c[orvanta] Answers\u201d.");
  const std::string vid = data["view"]["id"];
  EXPECT_EQ(vid.size(), 9u);
  EXPECT_EQ(vid[0], 'v');
  EXPECT_EQ(data["view"], (Json{{"id", vid}, {"name", "ask-1"}, {"title", "Teaser"}, {"kind", "question"}}));

  // Stored with the checked form, no answer, on disk.
  auto v = view_in(stored(), vid);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->agent_id, id);
  // The expected value goes through the same parser as the ask, so this checks that the parsed
  // form is stored, not the raw JSON that was sent.
  EXPECT_EQ(v->form, question_file_parse(kForm, std::nullopt).form);
  EXPECT_FALSE(v->answer);
  EXPECT_FALSE(v->file);
  EXPECT_EQ(v->created_at, v->updated_at);
  EXPECT_EQ(stored().last_active_at, v->created_at);

  Seen events = seen(id);
  EXPECT_EQ(events.panel, Strings{"created:-"});
  ASSERT_FALSE(events.statuses.empty());
  EXPECT_EQ(events.statuses.back(), "waiting");

  // Names: the count of question views plus one, past any view of that name. An empty title
  // given by the caller makes "Questions".
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) {
      ViewMeta page;
      page.id = "v00000001";
      page.name = "ask-2";
      page.kind = "page";
      page.file = "views/a.html";
      meta.views.push_back(page);
    });
  }
  // One question view exists, so the count plus one gives "ask-2". The page already has that name,
  // so the ask moves on to "ask-3". The page blocks a name but isn't counted as a question.
  reply = ask(id, Json{{"form", kForm}, {"title", ""}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["data"]["view"]["name"], "ask-3");
  EXPECT_EQ(reply.body["data"]["view"]["title"], "Questions");
  // A title that isn't a string is ignored, unlike an empty one, so "Teaser" returns. Two question
  // views make the first candidate "ask-3", which is taken, and the result is "ask-4".
  reply = ask(id, Json{{"form", kForm}, {"title", 5}});
  EXPECT_EQ(reply.body["data"]["view"]["name"], "ask-4");
  EXPECT_EQ(reply.body["data"]["view"]["title"], "Teaser");

  // Answering the first leaves the agent waiting on the others; answering all ends the wait.
  sink->take();
  // Two other forms are still open at this point, so the latest status has to stay "waiting".
  ASSERT_TRUE(answer(vid));
  Strings statuses = seen(id).statuses;
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "waiting");
  for (const auto& view : live().views)
    if (view.kind == "question" && !view.answer) ASSERT_TRUE(answer(view.id, Json{{"hook", {{"decide", true}}}}));
  // Each poll drains the sink and judges only the events since the poll before it. An empty batch
  // means "not yet", so the check for empty must come before back().
  ASSERT_TRUE(eventually([&] {
    auto statuses = seen(id).statuses;
    return !statuses.empty() && statuses.back() == "running";
  }));
}

TEST_F(Questions, ARefusedFileListsEveryProblemOverTheLoopbackServer) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  auto s = session();
  std::string token;
  {
    // The map runs from token to agent id, so finding an agent's token means searching the values.
    for (const auto& [k, agent] : s->tokens())
      if (agent == id) token = k;
  }
  ASSERT_FALSE(token.empty());
  std::string origin = s->urls().origin;
  int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  sink->take();

  struct Case {
    Json request;
    Strings issues;
  };
  // The third form shows that checking doesn't stop at the first problem. Its first question has a
  // space in the id, no label and a bad scale, and its second is the number 7, so one request
  // returns four issues in question order.
  const Case cases[] = {
      {Json{{"cmd", "ask"}}, {"the file must hold a JSON object with \"questions\""}},
      {Json{{"cmd", "ask"}, {"form", Json::array()}}, {"the file must hold a JSON object with \"questions\""}},
      {Json{{"cmd", "ask"},
            {"form", Json{{"questions", Json::array({Json{{"id", "a b"}, {"type", "scale"}, {"max", 30}}, 7})}}}},
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'", "questions[0].label is required",
        "questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps",
        "questions[1] must be an object"}},
  };
  for (const auto& c : cases) {
    // The body names no agent: the bearer token is what ties the request to one.
    auto a = http_raw(port, "POST", "/api/panel",
                      {"Host: 127.0.0.1:" + std::to_string(port), "Authorization: Bearer " + token}, c.request.dump());
    ASSERT_EQ(a.status, 400) << a.body;
    Json error = Json::parse(a.body)["error"];
    EXPECT_EQ(error["code"], "validation_failed");
    EXPECT_EQ(error["message"], "The question file has problems; fix them and ask again.");
    EXPECT_EQ(error["details"], (Json{{"issues", c.issues}}));
    EXPECT_EQ(error["next_action"]["type"], "fix_input");
  }
  // A refused form must leave no trace: no view in memory or on disk, and no panel event.
  EXPECT_TRUE(live().views.empty());
  EXPECT_TRUE(stored().views.empty());
  EXPECT_TRUE(seen(id).panel.empty());
}

TEST_F(Questions, AnswersAreTypedIntoTheRunningAgent) {
  // Both rounds run in the same session with a new agent each, so the second form is named
  // "ask-2". That is why the name is read from the view further down and not written out.
  for (bool pasting : {false, true}) {
    SCOPED_TRACE(pasting ? "bracketed paste" : "one line");
    std::optional<ScopedEnv> paste;
    // The variable has to be set before the launch, because a process receives its environment
    // when it starts. The optional keeps it in place until the round ends.
    if (pasting) paste.emplace("FAKE_AGENT_PASTE", "on");
    auto [id, t] = launch("pi", pasting);
    ASSERT_TRUE(t);
    std::string vid = asked(id);
    sink->take();

    auto reply = answer(vid);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["delivery"], "sent");
    const Json& view = (*reply)["view"];
    EXPECT_EQ(view["id"], vid);
    EXPECT_EQ(view["kind"], "question");
    EXPECT_EQ(view["delivery"], "sent");
    EXPECT_EQ(view["answer"], Json::parse(R"({"hook": {"value": "p"}, "note": {"value": "line one\nline two"}})"));
    EXPECT_TRUE(view["answeredAt"].is_number_unsigned());

    std::string pid = pid_of(id);
    std::string name = view["name"];
    // Views are appended, so the last one is the form just asked. The expected text comes from the
    // same renderer as the typed one, which makes this a check of the typing; the wording of its
    // start is checked separately below.
    Strings expected =
        typed_lines(questions_answers_text(name, *live().views.back().form, view["answer"], pasting), pasting);
    // Waiting for at least the expected number of lines lets surplus lines through to the exact
    // comparison, where they fail the test.
    ASSERT_TRUE(eventually([&] { return input_lines(log, pid).size() >= expected.size(); }));
    EXPECT_EQ(input_lines(log, pid), expected);
    EXPECT_TRUE(expected.front().find("[orvanta] Answers to \u201cTeaser\u201d (view " + name) != std::string::npos);

    Seen events = seen(id);
    EXPECT_EQ(events.panel, Strings{"answered:sent"});
    ASSERT_FALSE(events.statuses.empty());
    EXPECT_EQ(events.statuses.back(), "running");
    EXPECT_TRUE(live().held.empty());
    auto v = view_in(stored(), vid);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->delivery, "sent");
    EXPECT_EQ(v->answer, view["answer"]);

    // Once answered, always answered: also by "you decide".
    auto again = answer(vid, Json{{"hook", {{"decide", true}}}});
    // The second answer is valid in itself, so the refusal can only come from the form having been
    // answered already.
    ASSERT_FALSE(again);
    EXPECT_EQ(std::string(again.error().code), "conflict");
    EXPECT_EQ(again.error().message, "This question was already answered.");
  }
}

TEST_F(Questions, HeldWhileStoppedAndTypedAtTheNextStart) {
  for (bool pasting : {false, true}) {
    SCOPED_TRACE(pasting ? "bracketed paste" : "one line");
    std::optional<ScopedEnv> paste;
    if (pasting) paste.emplace("FAKE_AGENT_PASTE", "on");
    auto [id, t] = launch("pi", pasting);
    ASSERT_TRUE(t);
    std::string vid = asked(id);
    // Stopped after the ask and before the answer, so the answers meet an agent with no running
    // terminal to type into.
    stop(id);
    sink->take();

    auto reply = answer(vid);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["delivery"], "held");
    EXPECT_EQ((*reply)["view"]["delivery"], "held");
    EXPECT_EQ(seen(id).panel, Strings{"answered:held"});

    auto meta = stored();
    ASSERT_EQ(meta.held.size(), 1u);
    const HeldMessage& h = meta.held[0];
    EXPECT_EQ(h.view_id, vid);
    EXPECT_EQ(h.agent_id, id);
    EXPECT_EQ(h.id.size(), 9u);
    EXPECT_EQ(h.id[0], 'h');
    auto view = view_in(meta, vid);
    ASSERT_TRUE(view);
    // The held text is the multi-line rendering in both rounds. In the round without paste it
    // therefore differs from what is typed later, which shows that the start renders the answers
    // again and doesn't type this copy.
    EXPECT_EQ(h.text, questions_answers_text(view->name, *view->form, *view->answer, true));

    // Holding again changes nothing and announces nothing.
    answers_hold(*session(), *view);
    // A view has at most one held message, so a repeated hold can't lead to the answers being
    // typed twice.
    EXPECT_EQ(held_for(vid), 1u);
    EXPECT_TRUE(seen(id).panel.empty());

    // The next start types the answers, rendered anew for the terminal as it is then.
    ASSERT_TRUE(start({{"agentId", id}}));
    std::string pid = pid_of(id, 1);
    Strings expected = typed_lines(questions_answers_text(view->name, *view->form, *view->answer, pasting), pasting);
    ASSERT_TRUE(eventually([&] { return input_lines(log, pid).size() >= expected.size(); }, std::chrono::seconds(20)));
    EXPECT_EQ(input_lines(log, pid), expected);
    // The agent can log its input before the record is updated, so the held list is polled and not
    // read just once.
    ASSERT_TRUE(eventually([&] { return stored().held.empty(); }));
    EXPECT_EQ(view_in(stored(), vid)->delivery, "sent");
    Strings panel;
    ASSERT_TRUE(eventually([&] {
      // The list lives outside the lambda because seen() drains the sink: events found by one poll
      // would be gone by the next.
      for (auto& p : seen(id).panel) panel.push_back(p);
      return !panel.empty();
    }));
    EXPECT_EQ(panel, Strings{"delivered:sent"});
  }
}

// The shell is running, yet its answers are held and not typed: text entered at a shell prompt
// would be run as commands.
TEST_F(Questions, APlainShellNeverGetsAnswersTyped) {
  auto [id, t] = launch("terminal");
  ASSERT_TRUE(t);
  std::string vid = asked(id);
  auto reply = answer(vid);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["delivery"], "held");
  EXPECT_EQ(held_for(vid), 1u);

  // Not at its next start either.
  stop(id);
  ASSERT_TRUE(start({{"agentId", id}}));
  // The restart gives the agent a new terminal, while t still refers to the first one. Both write
  // counters are checked at the end.
  auto again = terminal(id);
  // Proving that nothing was typed needs a fair wait first: the shell must have printed something
  // and then been silent for 500 ms, so that a delivery waiting for quiet would have had its
  // chance.
  ASSERT_TRUE(eventually([&] { return output_ring_snapshot(*again).total > 0; }));
  ASSERT_TRUE(eventually([&] {
    // The time of the last output is shared with the code that reads the terminal, so it is read
    // under the output lock.
    std::lock_guard lock(again->output_mu);
    return std::chrono::steady_clock::now() - again->output.last_output > std::chrono::milliseconds(500);
  }));
  EXPECT_EQ(t->write_count.load(), 0u);
  EXPECT_EQ(again->write_count.load(), 0u);
  EXPECT_EQ(held_for(vid), 1u);
}

TEST_F(Questions, TypingThatFailsHoldsTheAnswersOnce) {
  terminal_timings().type_busy_limit = std::chrono::milliseconds(300);
  // Longer than any gap between two ticks, even on a loaded machine.
  terminal_timings().quiet_without_paste = std::chrono::milliseconds(1000);
  // A tick about every 50 ms keeps the output from ever being quiet for the 1000 ms set above, so
  // typing never finds a moment to begin.
  script("amp", "echo ready; while :; do echo tick; /bin/sleep 0.05; done");
  auto [id, t] = launch("amp");
  ASSERT_TRUE(t);
  std::string vid = asked(id);
  sink->take();

  auto reply = answer(vid);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["delivery"], "sent");  // it runs; its output just hasn't gone quiet yet
  // "sent" is answered before a single byte is written. The typing goes on in the background, and
  // its failure has to correct the record afterwards.
  EXPECT_EQ(t->write_count.load(), 0u);

  // It ends before it ever went quiet: the answers are held, and the last event says so.
  stop(id);
  ASSERT_TRUE(eventually([&] { return held_for(vid) == 1; }));
  // Once the typing threads have ended, no late write or second hold can follow, so the counts
  // below are final.
  typing_threads_join();
  EXPECT_EQ(t->write_count.load(), 0u);
  EXPECT_EQ(held_for(vid), 1u);
  EXPECT_EQ(view_in(stored(), vid)->delivery, "held");
  Seen events = seen(id);
  EXPECT_EQ(events.panel, (Strings{"answered:sent", "held:held"}));
}

TEST_F(Questions, TheOrvantaAgentGetsItsAnswersThroughItsChat) {
  const std::string own = "a0a0a0a";
  {
    auto s = session();
    // The agent is put straight into the record and no terminal is launched for it. Its answers
    // can only travel through the chat function given below.
    s->with_record([&](SessionMeta& meta) {
      meta.agents.push_back(AgentMeta{own, "orvanta", "orvanta agent", 1, {}, {}, {}, false, {}});
    });
  }
  struct Handed {
    std::string request_id, text;
    Json receipt;
  };
  std::vector<Handed> handed;
  bool takes = true;
  // Stands in for the chat. It returns true when it takes the answers and false to refuse them;
  // takes is captured by reference, so the test can switch it between calls.
  ChatFollowUp chat = [&](const std::string& request_id, const std::string& text, const Json& receipt) {
    if (!takes) return false;
    handed.push_back({request_id, text, receipt});
    return true;
  };

  // A chat that takes them: "sent", with the multi-line text and the receipt.
  std::string first = asked(own);
  sink->take();
  auto reply = answer(first, kAnswers, chat);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["delivery"], "sent");
  ASSERT_EQ(handed.size(), 1u);
  // The request id is derived from the view id, so a later delivery of the same answers carries
  // the same id.
  EXPECT_EQ(handed[0].request_id, "answer:" + first);
  auto v = view_in(live(), first);
  EXPECT_EQ(handed[0].text, questions_answers_text(v->name, *v->form, *v->answer, true));
  // The receipt pairs each question's label with readable text: the stored value "p" appears as
  // its option's label "The problem", and free text appears unchanged.
  EXPECT_EQ(handed[0].receipt, (Json{{"title", "Teaser"},
                                     {"rows", Json::array({Json::array({"Hook", "The problem"}),
                                                           Json::array({"Note", "line one\nline two"})})}}));
  EXPECT_TRUE(live().held.empty());
  EXPECT_EQ(seen(own).panel, Strings{"answered:sent"});

  // A chat that refuses them: held once, and both the reply and the last event say "held".
  takes = false;
  std::string second = asked(own);
  sink->take();
  reply = answer(second, kAnswers, chat);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["delivery"], "held");
  EXPECT_EQ((*reply)["view"]["delivery"], "held");
  EXPECT_EQ(held_for(second), 1u);
  // The hold is announced before the answer here, the reverse of typing that fails, because the
  // chat refuses while the answer call is still running.
  EXPECT_EQ(seen(own).panel, (Strings{"held:held", "answered:held"}));

  // No chat at all in this build: held.
  std::string third = asked(own);
  reply = answer(third, kAnswers);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["delivery"], "held");
  EXPECT_EQ(held_for(third), 1u);

  // When the agent's chat starts, its held answers go to it in held order.
  takes = true;
  handed.clear();
  sink->take();
  own_agent_held_delivery(own, session(), questions_chat_deliver(chat));
  // Only the second and third forms are handed over. The first was taken at once and never held,
  // so it must not arrive again.
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].request_id, "answer:" + second);
  EXPECT_EQ(handed[1].request_id, "answer:" + third);
  EXPECT_TRUE(stored().held.empty());
  EXPECT_EQ(view_in(stored(), third)->delivery, "sent");
  EXPECT_EQ(seen(own).panel, (Strings{"delivered:sent", "delivered:sent"}));
}

TEST_F(Questions, SideBySideAsksGetTheirOwnNamesAndAFormIsAnsweredOnce) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  // With the agent stopped, the winning answer has to be held, so the held count at the end shows
  // how many answers got through.
  stop(id);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // A starting gate: each thread adds itself and spins until all eight have arrived, so that the
  // calls overlap as much as possible.
  auto together = [&] {
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();
  };

  // Sized before the threads start, so each one writes only its own slot and no lock is needed. A
  // failed ask leaves an empty string, which the comparison below catches.
  std::vector<std::string> names(kThreads);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        together();
        auto reply = ask(id, Json{{"form", kForm}});
        if (reply.status == 200) names[i] = reply.body["data"]["view"]["name"];
      });
    for (auto& th : threads) th.join();
  }
  // Which thread gets which name is left to chance, so both lists are sorted and compared as sets.
  // A repeated or skipped number would show up as a difference.
  std::sort(names.begin(), names.end());
  Strings expected;
  for (int i = 1; i <= kThreads; ++i) expected.push_back("ask-" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(stored().views.size(), static_cast<std::size_t>(kThreads));

  const std::string vid = live().views.front().id;
  // The gate must be reset, or the count left at eight would let every thread straight through.
  ready = 0;
  std::atomic<int> stored_answers{0}, conflicts{0};
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        together();
        // Odd threads choose "p" and even ones "r". Either may win; what matters is that just one
        // does.
        auto r = answer(vid, Json{{"hook", {{"value", i % 2 ? "p" : "r"}}}});
        if (r)
          stored_answers.fetch_add(1);
        else if (std::string_view(r.error().code) == "conflict")
          conflicts.fetch_add(1);
      });
    for (auto& th : threads) th.join();
  }
  // With eight threads this means one success and seven conflicts. Any other error is counted in
  // neither total, so it would fail the second check.
  EXPECT_EQ(stored_answers.load(), 1);
  EXPECT_EQ(conflicts.load(), kThreads - 1);
  EXPECT_EQ(held_for(vid), 1u);
}

TEST_F(Questions, AnswerErrors) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  std::string vid = asked(id);
  {
    auto s = session();
    // This view exists but is of another kind, and it must get the same "not_found" as an id that
    // matches nothing.
    s->with_record([&](SessionMeta& meta) {
      ViewMeta images;
      images.id = "v0000000i";
      images.name = "set";
      images.kind = "images";
      meta.views.push_back(images);
    });
  }
  struct Case {
    const char* what;
    std::string session_id, view_id;
    Json answers;
    std::string code, message;
  };
  // Answers that aren't an object are treated like missing ones: the string "p" brings the message
  // for a required question left open, not one about its shape.
  const Case cases[] = {
      {"no open session", "s000000000000", vid, kAnswers, "not_open", "This session isn't open."},
      {"no such view", sid, "vffffffff", kAnswers, "not_found", "No such question."},
      {"not a question", sid, "v0000000i", kAnswers, "not_found", "No such question."},
      {"answers of another shape", sid, vid, Json("p"), "validation_failed",
       "\u201cHook\u201d needs an answer, or choose Decide for me"},
      {"an answer that isn't an option", sid, vid, Json{{"hook", {{"value", "x"}}}}, "validation_failed",
       "\u201cHook\u201d: \u201cx\u201d is not an option"},
  };
  sink->take();
  for (const auto& c : cases) {
    // Called directly because the session id varies here, while answer() always uses the fixture's
    // own.
    auto r = question_answer(rt, c.session_id, c.view_id, c.answers);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(std::string(r.error().code), c.code) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
  // Nothing changed: the form is still open and can be answered.
  EXPECT_FALSE(view_in(stored(), vid)->answer);
  EXPECT_TRUE(seen(id).panel.empty());
  EXPECT_TRUE(answer(vid));
}

// A record that can't be written: the ask and the answer are undone and the failure reaches the
// agent and the person; once the folder takes files again, both go through.
TEST_F(Questions, AnAskOrAnswerThatCannotBeSavedIsUndoneAndReported) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  std::string vid = asked(id);
  // The baseline is taken after the first ask succeeded, so it already holds one open form. The
  // record is kept as a copy and the file as its exact text.
  const SessionMeta before = live();
  const std::string on_disk = read_all(dir / ".orvanta" / "session.json");
  sink->take();

  // Read-only for a normal user; root writes anyway, so a folder takes the temporary file's place.
  const fs::path record_folder = dir / ".orvanta";
  // Without write permission on the folder no new file can be created in it, though it can still
  // be read. In the other branch the inner folder keeps "session.json.tmp" from being empty, so it
  // can neither be opened as a file nor deleted by a plain remove.
  if (geteuid() != 0)
    fs::permissions(record_folder, fs::perms::owner_read | fs::perms::owner_exec);
  else
    fs::create_directories(record_folder / "session.json.tmp" / "inside");

  auto reply = ask(id, Json{{"form", kForm}});
  EXPECT_EQ(reply.status, 500) << reply.body.dump();
  EXPECT_EQ(reply.body["error"]["code"], "io") << reply.body.dump();
  auto answered = answer(vid);
  ASSERT_FALSE(answered);
  EXPECT_STREQ(answered.error().code, "io");
  EXPECT_FALSE(answered.error().message.empty());

  // Memory is as it was, nothing was announced and nothing typed; the file is untouched.
  const SessionMeta after = live();
  EXPECT_EQ(after.views.size(), before.views.size());
  EXPECT_FALSE(view_in(after, vid)->answer);
  EXPECT_EQ(after.held.size(), before.held.size());
  EXPECT_TRUE(seen(id).panel.empty());
  EXPECT_EQ(read_all(dir / ".orvanta" / "session.json"), on_disk);

  // Permissions come back first, since deleting an entry needs write access to its folder. Where
  // no temporary folder was made, remove_all finds nothing and does nothing.
  fs::permissions(record_folder, fs::perms::owner_all);
  fs::remove_all(record_folder / "session.json.tmp");
  // The same form is answered again. Had the failed attempt left its answer in memory, this would
  // be refused as a conflict.
  ASSERT_TRUE(answer(vid));
  EXPECT_TRUE(view_in(stored(), vid)->answer);
}

}  // namespace
}  // namespace orvanta
