// Typing into agents through real pseudo-terminals: with and without bracketed paste, never into
// busy output or a shell, the notice's echo check, and the delivery of held messages after a
// restart from records seeded on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sessions/agent_fixtures.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/answers_text.h"
#include "sessions/store/saved.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace orvanta::testing;

using Strings = std::vector<std::string>;

class Typing : public AgentSession {
 protected:
  // The lines a script of this test logged as "in=[...]".
  Strings script_lines() {
    Strings out;
    std::istringstream in(read_all(log));
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("in=[") && line.ends_with("]")) out.push_back(line.substr(4, line.size() - 5));
    return out;
  }

  static constexpr const char* kLogLines =
      "while IFS= read -r l; do printf 'in=[%s]\\n' \"$l\" >> \"$FAKE_AGENT_LOG\"; done";
};

TEST_F(Typing, OneLineWithoutBracketedPasteAndPastedLinesWithIt) {
  auto [plain, t] = launch("pi");
  ASSERT_TRUE(t);
  auto typed = agent_type_text(*t, "one\ntwo\tthree\x07!\r");
  ASSERT_TRUE(typed) << typed.error().message;
  EXPECT_FALSE(*typed);
  std::string pid = pid_of(plain);
  ASSERT_TRUE(eventually([&] { return !input_lines(log, pid).empty(); }));
  EXPECT_EQ(input_lines(log, pid), Strings{"one two three! "});
  EXPECT_EQ(t->write_count.load(), 2u);  // the text, then Enter

  ScopedEnv paste("FAKE_AGENT_PASTE", "on");
  auto [pasting, p] = launch("pi", true);
  ASSERT_TRUE(p);
  typed = agent_type_text(*p, "one\ntwo");
  ASSERT_TRUE(typed) << typed.error().message;
  EXPECT_TRUE(*typed);
  pid = pid_of(pasting);
  ASSERT_TRUE(eventually([&] { return input_lines(log, pid).size() == 2; }));
  EXPECT_EQ(input_lines(log, pid), (Strings{"\x1b[200~one", "two\x1b[201~"}));
}

TEST_F(Typing, NothingIsTypedIntoBusyOutputOrAShellOrAnEndedProgramAndSilenceWaitsOutTheLimit) {
  terminal_timings().type_busy_limit = std::chrono::milliseconds(600);
  script("amp", "echo ready; while :; do echo tick; /bin/sleep 0.05; done");
  script("grok", kLogLines);
  auto [busy, b] = launch("amp");
  ASSERT_TRUE(b);
  auto r = agent_type_text(*b, "hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::string(r.error().code), "busy");
  EXPECT_EQ(b->write_count.load(), 0u);

  // A program that never printed is never quiet, and may be waiting for input all the same: it
  // gets the text once the limit has passed.
  auto view = start({{"kind", "grok"}});
  ASSERT_TRUE(view);
  auto silent = terminal((*view)["id"]);
  r = agent_type_text(*silent, "hello");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(silent->write_count.load(), 2u);
  EXPECT_TRUE(eventually([&] { return script_lines() == Strings{"hello"}; }));

  // A shell would run the text.
  auto shell_view = start({{"kind", "terminal"}});
  ASSERT_TRUE(shell_view);
  auto shell = terminal((*shell_view)["id"]);
  ASSERT_TRUE(eventually([&] { return output_ring_snapshot(*shell).total > 0; }));
  r = agent_type_text(*shell, "touch " + (tmp.path() / "ran").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(std::string(r.error().code), "usage");
  EXPECT_EQ(shell->write_count.load(), 0u);

  // Ended.
  auto [ended, e] = launch("pi");
  stop(ended);
  r = agent_type_text(*e, "hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::string(r.error().code), "not_running");
}

TEST_F(Typing, NoticesAreSubmittedOnlyWhenEchoedAndNobodyTyped) {
  auto s = session();
  ScopedEnv paste("FAKE_AGENT_PASTE", "on");

  // Echoed by the terminal: pasted, then Enter.
  auto [echoing, t] = launch("pi", true);
  ASSERT_TRUE(t);
  agent_type_message("job:1", "[orvanta] The images are ready.", s, t);
  std::string pid = pid_of(echoing);
  ASSERT_TRUE(eventually([&] { return !input_lines(log, pid).empty(); }));
  EXPECT_EQ(input_lines(log, pid), Strings{"\x1b[200~[orvanta] The images are ready.\x1b[201~"});

  // A key the panel already reported: nothing.
  s->job_mark("job:2");
  std::uint64_t writes = t->write_count.load();
  agent_type_message("job:2", "[orvanta] Again.", s, t);
  EXPECT_EQ(t->write_count.load(), writes);

  // The person types a letter after the paste: the notice stays on their line, unsubmitted.
  terminal_timings().notice_enter_delay = std::chrono::milliseconds(800);
  writes = t->write_count.load();
  std::thread notice([&] { agent_type_message("job:3", "[orvanta] Third.", s, t); });
  ASSERT_TRUE(eventually([&] { return t->write_count.load() > writes; }));
  ASSERT_TRUE(pty_write(*t, "z"));
  notice.join();
  EXPECT_EQ(t->write_count.load(), writes + 2);  // the paste and the letter, no Enter
  ASSERT_TRUE(pty_write(*t, "\r"));
  ASSERT_TRUE(eventually([&] { return input_lines(log, pid).size() == 2; }));
  EXPECT_EQ(input_lines(log, pid)[1], "\x1b[200~[orvanta] Third.\x1b[201~z");
}

TEST_F(Typing, NoticesWithoutEchoAreClearedAndProgramsWithoutPasteGetNone) {
  auto s = session();
  // No echo: the paste is cleared with Ctrl-U, so the next line the program reads is only what
  // comes after.
  script("amp", std::string("/bin/stty -echo; printf '\\033[?2004h'; echo ready; ") + kLogLines);
  auto [mute, m] = launch("amp", true);
  ASSERT_TRUE(m);
  agent_type_message("job:1", "[orvanta] Unseen.", s, m);
  EXPECT_EQ(m->write_count.load(), 2u);  // the paste and Ctrl-U
  ASSERT_TRUE(pty_write(*m, "after\r"));
  ASSERT_TRUE(eventually([&] { return !script_lines().empty(); }));
  EXPECT_EQ(script_lines(), Strings{"after"});

  // A program that takes no pasted text isn't sent notices.
  auto [plain, p] = launch("pi");
  ASSERT_TRUE(p);
  agent_type_message("job:2", "[orvanta] Not for you.", s, p);
  EXPECT_EQ(p->write_count.load(), 0u);
}

TEST_F(Typing, HeldMessagesAreTypedAfterARestartFromTheRecordOnDisk) {
  auto first = start({{"kind", "pi"}});
  ASSERT_TRUE(first);
  std::string id = (*first)["id"];
  ASSERT_TRUE(record_of(id));
  stop(id);
  session_close(rt, sid);

  // Seed the record: a note, answered questions, a message whose view is gone, and one of
  // another agent.
  auto meta = stored();
  Json form = {{"title", "Teaser"},
               {"questions", Json::array({Json{{"id", "hook"},
                                               {"label", "Hook"},
                                               {"type", "choice"},
                                               {"options", Json::array({Json{{"value", "p"}, {"label", "Problem"}}})}},
                                          Json{{"id", "note"}, {"label", "Note"}, {"type", "text"}}})}};
  Json answer = {{"hook", {{"value", "p"}}}, {"note", {{"value", "line one\nline two"}}}};
  ViewMeta asked;
  asked.id = "v1";
  asked.name = "ask-1";
  asked.title = "Teaser";
  asked.kind = "question";
  asked.agent_id = id;
  asked.form = form;
  asked.answer = answer;
  asked.delivery = "held";
  meta.views.push_back(asked);
  meta.held.push_back(HeldMessage{"h1", id, "first note", 1, std::nullopt});
  meta.held.push_back(HeldMessage{"h2", "a999999", "not yours", 2, std::nullopt});
  meta.held.push_back(HeldMessage{"h3", id, "stale answers text", 3, std::string("v1")});
  meta.held.push_back(HeldMessage{"h4", id, "own text", 4, std::string("gone")});
  ASSERT_TRUE(session_meta_write(dir, meta));

  auto opened = session_open(rt, sid, "u1", project, "http://127.0.0.1:8780");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ((*opened)["agents"][0]["held"], 3);
  sink->take();

  auto again = start({{"agentId", id}});
  ASSERT_TRUE(again) << again.error().message;
  std::string pid = pid_of(id, 1);
  ASSERT_TRUE(eventually([&] { return input_lines(log, pid).size() == 3; }, std::chrono::seconds(20)));
  std::string answers = questions_answers_text("ask-1", form, answer, false);
  EXPECT_TRUE(answers.starts_with("[orvanta] Answers to")) << answers;
  EXPECT_EQ(input_lines(log, pid), (Strings{"first note", answers, "own text"}));

  ASSERT_TRUE(eventually([&] { return stored().held.size() == 1; }));
  auto after = stored();
  EXPECT_EQ(after.held[0].id, "h2");
  EXPECT_EQ(after.views[0].delivery, "sent");

  // Each delivery was announced: the panel once for the answered view, the agent with fewer
  // held messages each time.
  std::vector<std::uint64_t> held_counts;
  std::vector<std::string> panel;
  ASSERT_TRUE(eventually([&] {
    for (auto& [name, payload] : sink->take()) {
      if (name == "session://agent" && payload.contains("agent") && payload["agent"]["id"] == id)
        held_counts.push_back(payload["agent"]["held"]);
      if (name == "session://panel")
        panel.push_back(payload["reason"].get<std::string>() + ":" + payload["view"]["id"].get<std::string>());
    }
    return !held_counts.empty() && held_counts.back() == 0;
  }));
  EXPECT_EQ(panel, Strings{"delivered:v1"});
  std::vector<std::uint64_t> deliveries;
  for (std::size_t i = 1; i < held_counts.size(); ++i)
    if (held_counts[i] < held_counts[i - 1]) deliveries.push_back(held_counts[i]);
  EXPECT_EQ(deliveries, (std::vector<std::uint64_t>{2, 1, 0}));
}

TEST_F(Typing, ABusyProgramGetsItsHeldMessageAtTheNextQuietSpell) {
  terminal_timings().type_busy_limit = std::chrono::milliseconds(300);
  // Longer than any gap between two ticks, even on a loaded machine.
  terminal_timings().quiet_without_paste = std::chrono::milliseconds(600);
  script("amp", std::string("echo ready; i=0; while [ $i -lt 30 ]; do echo tick; /bin/sleep 0.05; i=$((i+1)); "
                            "done; echo quiet; ") +
                    kLogLines);
  auto view = start({{"kind", "amp"}});
  ASSERT_TRUE(view);
  std::string id = (*view)["id"];
  stop(id);
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) {
      meta.held.push_back(HeldMessage{"h1", id, "held while busy", 1, std::nullopt});
    });
  }
  ASSERT_TRUE(start({{"agentId", id}}));
  ASSERT_TRUE(eventually([&] { return script_lines() == Strings{"held while busy"}; }, std::chrono::seconds(20)));
  // The program may read the line before the delivery is recorded as done.
  EXPECT_TRUE(eventually([&] { return live().held.empty(); }));
  // The line discipline echoes input as it is written: the message went in after the ticking.
  std::string out = output_ring_snapshot(*terminal(id)).bytes;
  auto quiet = out.find("quiet");
  auto echoed = out.find("held while busy");
  ASSERT_NE(quiet, std::string::npos);
  ASSERT_NE(echoed, std::string::npos);
  EXPECT_GT(echoed, quiet);
  EXPECT_EQ(out.find("tick", echoed), std::string::npos);
}

TEST_F(Typing, AStartsTypedPromptIsHeldUntilItIsTyped) {
  terminal_timings().type_busy_limit = std::chrono::milliseconds(300);
  // Longer than any gap between two ticks, even on a loaded machine.
  terminal_timings().quiet_without_paste = std::chrono::milliseconds(1000);
  // A program that keeps printing: the prompt waits in the record, and a stop leaves it there.
  script("droid", "echo ready; while :; do echo tick; /bin/sleep 0.05; done");
  auto view = start({{"kind", "droid"}, {"prompt", "  write the post "}});
  ASSERT_TRUE(view) << view.error().message;
  std::string id = (*view)["id"];
  EXPECT_EQ((*view)["held"], 1);
  auto held = stored().held;
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].agent_id, id);
  EXPECT_EQ(held[0].text, "write the post");
  EXPECT_FALSE(held[0].view_id);
  EXPECT_EQ(held[0].created_at, *stored().agents[0].started_at);
  auto busy = terminal(id);
  ASSERT_TRUE(eventually([&] { return output_ring_snapshot(*busy).bytes.find("tick\r\ntick") != std::string::npos; }));
  stop(id);
  typing_threads_join();
  EXPECT_EQ(busy->write_count.load(), 0u);
  held = stored().held;
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].text, "write the post");

  // The next start, of a program that reads without printing, with a prompt of its own and an
  // older note held: the new prompt, the held one, then the note, each once.
  script("droid", kLogLines);
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) {
      meta.held.push_back(HeldMessage{"h1", id, "older note", 1, std::nullopt});
    });
  }
  ASSERT_TRUE(start({{"agentId", id}, {"prompt", "carry on"}}));
  ASSERT_TRUE(eventually([&] { return script_lines().size() == 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(script_lines(), (Strings{"carry on", "write the post", "older note"}));
  EXPECT_TRUE(eventually([&] { return stored().held.empty(); }));
}

TEST_F(Typing, AShellsHeldMessagesStayHeld) {
  auto view = start({{"kind", "terminal"}});
  ASSERT_TRUE(view);
  std::string id = (*view)["id"];
  auto t = terminal(id);
  ASSERT_TRUE(eventually([&] { return output_ring_snapshot(*t).total > 0; }));
  auto s = session();
  {
    s->with_record([&](SessionMeta& meta) {
      meta.held.push_back(HeldMessage{"h1", id, "rm -rf work", 1, std::nullopt});
    });
  }
  // The shell is quiet, so a delivery that typed at all would type now.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(t->output_mu);
    return std::chrono::steady_clock::now() - t->output.last_output > std::chrono::milliseconds(300);
  }));
  agent_held_delivery(id, t, s);
  EXPECT_EQ(t->write_count.load(), 0u);
  EXPECT_EQ(live().held.size(), 1u);
}

TEST_F(Typing, HeldViewLookupAndTheOrvantaAgentsAnswers) {
  SessionMeta meta;
  ViewMeta v;
  v.id = "v1";
  v.name = "ask-1";
  meta.views.push_back(v);
  EXPECT_EQ(held_view_lookup(meta, HeldMessage{"h", "a", "t", 0, std::string("v1")})->name, "ask-1");
  EXPECT_FALSE(held_view_lookup(meta, HeldMessage{"h", "a", "t", 0, std::string("v2")}));
  EXPECT_FALSE(held_view_lookup(meta, HeldMessage{"h", "a", "t", 0, std::nullopt}));

  // The orvanta agent: answered forms go to its chat in held order; a refusal keeps the rest;
  // plain held messages aren't this delivery's.
  auto s = session();
  {
    s->with_record([&](SessionMeta& meta) {
      meta.agents.push_back(AgentMeta{"a0a0a0a", "orvanta", "orvanta agent", 1, {}, {}, {}, false, {}});
      for (const char* id : {"v1", "v2", "v3"}) {
        ViewMeta q;
        q.id = id;
        q.kind = "question";
        q.agent_id = "a0a0a0a";
        q.delivery = "held";
        meta.views.push_back(q);
        meta.held.push_back(HeldMessage{std::string("h") + id, "a0a0a0a", "answers", 1, std::string(id)});
      }
      meta.held.push_back(HeldMessage{"plain", "a0a0a0a", "a note", 1, std::nullopt});
    });
  }
  Strings handed;
  own_agent_held_delivery("a0a0a0a", s, [&](const ViewMeta& view) -> Status {
    if (view.id == "v2") return fail("io", "chat busy");
    handed.push_back(view.id);
    return {};
  });
  EXPECT_EQ(handed, Strings{"v1"});
  auto meta_now = stored();
  Strings left;
  for (auto& h : meta_now.held) left.push_back(h.id);
  EXPECT_EQ(left, (Strings{"hv2", "hv3", "plain"}));
  EXPECT_EQ(meta_now.views[0].delivery, "sent");
  EXPECT_EQ(meta_now.views[1].delivery, "held");

  // A terminal agent's id isn't the orvanta agent's: nothing is handed over.
  handed.clear();
  own_agent_held_delivery("a1b2c3d", s, [&](const ViewMeta& view) -> Status {
    handed.push_back(view.id);
    return {};
  });
  EXPECT_TRUE(handed.empty());
}

TEST_F(Typing, SavingAViewTellsItsRunningAgent) {
  auto [id, t] = launch("pi");
  ASSERT_TRUE(t);
  {
    auto s = session();
    s->with_record([&](SessionMeta& meta) {
      ViewMeta page;
      page.id = "v1";
      page.name = "launch-post";
      page.kind = "page";
      page.agent_id = id;
      page.file = "views/post.html";
      meta.views.push_back(page);
    });
  }
  SaveReport report{"v1", " asset-9 ", "Launch post", 7, std::nullopt, std::nullopt};
  auto saved = view_saved(rt, sid, "u1", report);
  ASSERT_TRUE(saved) << saved.error().message;
  std::string pid = pid_of(id);
  ASSERT_TRUE(eventually([&] { return !input_lines(log, pid).empty(); }));
  EXPECT_EQ(input_lines(log, pid),
            Strings{"[orvanta] The user saved your view “launch-post” (view v1) to Acme as the image asset “Launch "
                    "post”, asset id asset-9. No reply needed."});
}

}  // namespace
}  // namespace orvanta
