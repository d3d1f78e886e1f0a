// The pieces of an ask that need no agent: the replay's match key and its put-back reading copy,
// the agent's event lines, when an ask is free, the per-assistant summaries, the settings check
// and the --out folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/random.h"
#include "support/temp_dir.h"
#include "visibility/ask_records.h"
#include "visibility/ask_registry.h"
#include "visibility/ask_replay.h"
#include "visibility/ask_runner.h"
#include "visibility/ask_settings.h"
#include "visibility/ask_support.h"
#include "visibility/ask_time.h"
#include "visibility/asks.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::TempDir;

// A fixed start time in milliseconds keeps the age checks independent of the real clock. kDay is
// 24 × 60 × 60 × 1000 = 86,400,000 ms, the age at which an earlier ask stops matching.
constexpr std::uint64_t kNow = 1'750'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

// The parent folders are made first because an ofstream doesn't create them. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the bytes can be read
// back straight away. An existing file is replaced, not appended to.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The suffix is random, so twenty draws are checked rather than one that might pass by chance.
TEST(AskIds, NewIdsHaveTheKeptRecordForm) {
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(ask_id_valid("ask" + random_hex(8)));
}

// Everything but the folder is fixed here, and the values are the same as in kept_record: project
// p1, session s000000000001, agent a1, settings version 4 and the acme site. A test that changes
// one of these in one place must change it in the other, or its matches fail for the wrong reason.
AskReplayKey key_of(const fs::path& out) {
  return AskReplayKey{"p1", "s000000000001", "a1", out, kNow, 4, "https://acme.example"};
}

// The match is tested on both shapes an earlier ask can take: an AskRun held in memory and a
// StoredHead read from disk. Both must give the same verdict for the same values, or the answer
// would depend on whether the run was still in memory.
TEST(AskReplay, EveryPartOfTheKeyMustMatch) {
  fs::path out = "/sess/work/a";
  AskRun base;
  base.project_id = "p1";
  base.session_id = "s000000000001";
  base.agent_id = "a1";
  base.out = out;
  // The age is kDay - 1 = 86,399,999 ms, just inside the limit. The case further down that uses
  // kNow - kDay has an age of exactly 86,400,000 ms and must no longer match, so the two values
  // pin the limit from both sides.
  base.started_at = kNow - kDay + 1;
  base.settings_version = 4;
  base.site_url = "https://acme.example";
  // The initialisers go by position: agent id, free flag, folder, project, session, settings
  // version, site and start time. Reordering the struct's members would move values silently
  // wherever the types still fit.
  StoredHead head{"a1", false, out.string(), "p1", "s000000000001", 4, "https://acme.example", kNow - kDay + 1};

  EXPECT_TRUE(ask_replay_matches(base, key_of(out)));
  EXPECT_TRUE(ask_replay_matches(head, key_of(out)));
  EXPECT_TRUE(ask_replay_matches(base, key_of("/sess/work/a/")));  // the same folder, written otherwise

  // Each change sets one part of the key to the same new value in both shapes and leaves the rest
  // matching, so a refusal can only come from that part.
  struct Case {
    const char* name;
    std::function<void(AskRun&, StoredHead&)> change;
  } cases[] = {
      {"another session", [](AskRun& r, StoredHead& h) { h.session_id = r.session_id = "s000000000002"; }},
      {"another agent", [](AskRun& r, StoredHead& h) { h.agent_id = r.agent_id = "a2"; }},
      {"another folder",
       [](AskRun& r, StoredHead& h) {
         r.out = "/sess/work/b";
         h.out = "/sess/work/b";
       }},
      {"a day and a millisecond ago",
       [](AskRun& r, StoredHead& h) {
         r.started_at = kNow - kDay;
         h.started_at = kNow - kDay;
       }},
      {"settings saved again", [](AskRun& r, StoredHead& h) { h.settings_version = r.settings_version = 5u; }},
      {"another website", [](AskRun& r, StoredHead& h) { h.site_url = r.site_url = "https://b.example"; }},
  };
  for (const auto& c : cases) {
    // The run is filled in field by field because AskRun owns the mutex locked further down, and a
    // mutex can't be copied. A field newly added to the match has to be added here too. The head
    // has no such limit and is simply copied.
    AskRun r;
    r.project_id = base.project_id;
    r.session_id = base.session_id;
    r.agent_id = base.agent_id;
    r.out = base.out;
    r.started_at = base.started_at;
    r.settings_version = base.settings_version;
    r.site_url = base.site_url;
    StoredHead h = head;
    c.change(r, h);
    EXPECT_FALSE(ask_replay_matches(r, key_of(out))) << c.name;
    EXPECT_FALSE(ask_replay_matches(h, key_of(out))) << c.name;
  }
  // Only on disk: the head's own project, a missing key, a free ask.
  for (auto change : std::vector<std::function<void(StoredHead&)>>{
           [](StoredHead& h) { h.project_id = "p2"; }, [](StoredHead& h) { h.agent_id.reset(); },
           [](StoredHead& h) { h.started_at.reset(); }, [](StoredHead& h) { h.settings_version.reset(); },
           [](StoredHead& h) { h.out.reset(); }, [](StoredHead& h) { h.free = true; }}) {
    // Each change starts from a fresh copy of the matching head, so one change can't hide the
    // effect of the next. The reset fields become empty optionals, and an absent value must count
    // as a mismatch rather than as a wildcard.
    StoredHead h = head;
    change(h);
    EXPECT_FALSE(ask_replay_matches(h, key_of(out)));
  }
}

// The record's numbers hang together, and later tests rely on them: one assistant asked, one
// skipped, and two answered cells of which one mentions the name. That gives a total of 2, 2
// answered, 1 mentioned and a single slot with count 2. Changing the cells means changing those
// expectations as well.
Json kept_record(const std::string& ask_id, const fs::path& out, std::uint64_t started_at, bool free = false) {
  return Json{{"agentId", "a1"},
              {"askId", ask_id},
              {"askedAt", iso_time_from_ms(started_at)},
              {"assistants", Json::array({Json{{"id", "chatgpt"}, {"state", "asked"}, {"asked", 2}},
                                          Json{{"id", "claude"}, {"state", "skipped"}, {"asked", 0}}})},
              {"cells", Json::array({Json{{"assistantId", "chatgpt"}, {"state", "answered"}, {"mentioned", true}},
                                     Json{{"assistantId", "chatgpt"}, {"state", "answered"}, {"mentioned", false}}})},
              {"competitors", Json::array()},
              {"free", free},
              {"matchVersion", 1},
              {"names", Json::array({"Acme"})},
              {"out", out.string()},
              {"projectId", "p1"},
              {"questions", Json::array({Json{{"id", "q00000001"}, {"text", "Best tool?"}},
                                         Json{{"id", "q00000002"}, {"text", "Cheapest tool?"}}})},
              {"sessionId", "s000000000001"},
              {"settingsVersion", 4},
              {"site", "acme.example"},
              {"siteUrl", "https://acme.example"},
              {"startedAt", started_at},
              {"userId", "u1"}};
}

// The record exists only on disk and the registry starts empty, so the first find has to load it,
// add it to the registry and write the reading copy. Later steps reuse the same registry and
// folder, so their order matters.
TEST(AskReplay, AnEarlierAskOnDiskIsTheAnswerAndItsCopyIsPutBack) {
  TempDir t;
  fs::path data = t.path() / "data";
  fs::path out = t.path() / "sess" / "work" / "a";
  std::string id = "ask00000000000000a1";
  auto dir = ask_store_dir(data, "p1").value();
  // The ask started 3,600,000 ms, one hour, before kNow, well inside the day the match allows.
  ASSERT_TRUE(kept_record_write(dir, id, kept_record(id, out, kNow - 3'600'000)));

  AskRegistry reg;
  auto reply = ask_replay_find(data, reg, key_of(out));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  const Json& d = reply->body["data"];
  EXPECT_EQ(d["askId"], id);
  // The total follows the two kept cells. In the next test a record whose cells can't be read
  // gives a total of 0, although its questions and assistants are still there.
  EXPECT_EQ(d["total"], 2);
  EXPECT_EQ(d["attached"], true);
  EXPECT_EQ(d["replayed"], true);
  EXPECT_EQ(d["out"], out.string());
  // The time in the message is when the earlier ask started, not the time of this request.
  EXPECT_EQ(d["message"], "This conversation already asked into this folder at " + utc_minute_text(kNow - 3'600'000) +
                              "; that ask is the answer, and nothing is asked again. To ask again, use another --out "
                              "folder.");
  // The copy was missing: written again, without the private keys.
  auto copy = json_read_strict(testing::read_all(out / "answers.json"));
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["askId"], id);
  // kept_record has no note, so this key shows that the copy is built for its reader and isn't the
  // kept record with some keys taken out.
  EXPECT_TRUE(copy->contains("note"));
  for (const char* k : {"userId", "out", "agentId", "startedAt", "free"}) EXPECT_FALSE(copy->contains(k)) << k;

  // It joined the registry, finished, with its counts and slots.
  ASSERT_EQ(reg.runs.size(), 1u);
  const AskRun& run = *reg.runs[0];
  EXPECT_EQ(run.state, "done");
  EXPECT_EQ(run.answered, 2u);
  EXPECT_EQ(run.mentioned, 1u);
  ASSERT_EQ(run.slots.size(), 1u);  // the skipped assistant has none
  EXPECT_EQ(run.slots[0].count, 2u);
  EXPECT_EQ(run.file, out / "answers.json");

  // An unrelated answers.json is replaced; the next find comes from memory.
  write_file(out / "answers.json", R"({"askId":"ask0000000000000000"})");
  ASSERT_TRUE(ask_replay_find(data, reg, key_of(out)));
  // A second entry here would mean that the record had been loaded from disk again instead of
  // being found in the registry.
  EXPECT_EQ(reg.runs.size(), 1u);
  EXPECT_EQ(json_read_strict(testing::read_all(out / "answers.json")).value()["askId"], id);

  // A finished ask that was free, or still running, is no answer.
  {
    // The flag is changed under the run's own mutex, and the inner block releases it before the
    // finds below. Holding it longer could deadlock if a find locks the same run on this thread.
    std::lock_guard lock(reg.runs[0]->mu);
    reg.runs[0]->free = true;
  }
  // An empty registry forces this find to go to the disk, while the check with reg also covers the
  // run in memory.
  AskRegistry none;
  auto free_dir = ask_store_dir(data, "p1").value();
  // The same id overwrites the earlier record. From here both the disk and the run in reg say
  // free; if only the run did, the last check could still be answered by the older record on disk.
  ASSERT_TRUE(kept_record_write(free_dir, id, kept_record(id, out, kNow - 3'600'000, true)));
  EXPECT_FALSE(ask_replay_find(data, none, key_of(out)));
  EXPECT_FALSE(ask_replay_find(data, reg, key_of(out)));
}

TEST(AskReplay, RecordsMissingWhatARunNeedsAreNoAnswer) {
  fs::path out = "/s/work/a";
  Json good = kept_record("ask00000000000000a1", out, kNow);
  ASSERT_TRUE(ask_run_from_record(good));
  // Each key is tried twice: first missing, then present as an empty object where a string, number
  // or array belongs. Both must give no run, so a half-readable record is never offered as an
  // answer.
  for (const char* key : {"questions", "out", "assistants", "askId", "projectId", "sessionId", "agentId", "startedAt",
                          "settingsVersion", "siteUrl"}) {
    Json r = good;
    r.erase(key);
    EXPECT_FALSE(ask_run_from_record(r)) << key;
    r[key] = Json::object();
    EXPECT_FALSE(ask_run_from_record(r)) << key;
  }
  // Cells are not among the needed keys. With a string in their place the record still loads and
  // the total is simply 0, while the kept stopped object comes back as the run's error.
  Json no_cells = good;
  no_cells["cells"] = "x";
  no_cells["stopped"] = Json{{"code", "timeout"}, {"message", "m"}};
  auto run = ask_run_from_record(no_cells);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->total, 0u);
  EXPECT_EQ(run->error, no_cells["stopped"]);
}

// ---- the agent's event lines ----

TEST(AskEvents, LinesKeepProgressWithinBounds) {
  AskRun run;
  run.questions = 3;
  run.total = 6;
  run.slots = {{"chatgpt", 0}, {"claude", 0}};
  AskCollected got;
  struct Step {
    Json line;
    // True is expected for the progress line alone. Cells and assistant lines change the state
    // without asking for an event, and a line of an unknown kind, or one that isn't an object, is
    // passed over.
    bool emits;
  } steps[] = {
      {Json{{"t", "start"}, {"matchVersion", 2}}, false},
      {Json{{"t", "progress"}, {"done", 99}}, true},
      {Json{{"t", "cell"}, {"assistantId", "chatgpt"}, {"state", "answered"}}, false},
      {Json{{"t", "cell"}, {"assistantId", "chatgpt"}, {"state", "answered"}}, false},
      {Json{{"t", "cell"}, {"assistantId", "chatgpt"}, {"state", "answered"}}, false},
      {Json{{"t", "cell"}, {"assistantId", "chatgpt"}, {"state", "answered"}}, false},
      {Json{{"t", "cell"}, {"assistantId", "grok"}, {"state", "answered"}}, false},
      {Json{{"t", "assistant"}, {"id", "claude"}, {"state", "asked"}}, false},
      {Json{{"t", "done"}}, false},
      {Json{{"t", "other"}}, false},
      {Json::array({1}), false},
  };
  for (const auto& s : steps) EXPECT_EQ(ask_progress_event(got, run, s.line), s.emits) << s.line.dump();
  // Four chatgpt cells move its slot 1, 2, 3 and then no further, because there are three
  // questions. All four are collected, and the grok cell makes five, although grok has no slot to
  // count in.
  EXPECT_EQ(run.done, 6u);            // capped at the total
  EXPECT_EQ(run.slots[0].count, 3u);  // a cell beyond the questions leaves it at 3
  EXPECT_EQ(run.slots[1].count, 3u);  // the assistant line sets it
  EXPECT_EQ(got.match_version, 2u);   // a later line without one keeps it
  EXPECT_EQ(got.cells.size(), 5u);    // lines of an assistant without a slot are still collected
  // The line's type tag is taken off before the cell is collected, so it doesn't end up among the
  // cell's own data.
  EXPECT_FALSE(got.cells[0].contains("t"));
  EXPECT_EQ(got.reports.count("claude"), 1u);

  // A done value that isn't a number counts as 0; it doesn't keep the earlier 6.
  ask_progress_event(got, run, Json{{"t", "progress"}, {"done", "x"}});
  EXPECT_EQ(run.done, 0u);
}

// The ask is free only if every cell was skipped or failed as unreachable or no_credit. One cell
// outside that group, such as a timeout, an error of no stated kind or an answer, makes the whole
// ask count.
TEST(AskEvents, AnAskIsFreeWhenNoAssistantCouldAnswer) {
  // Without a kind the error object is left out altogether, which is how the case of an error
  // without a kind comes about.
  auto cell = [](const char* state, const char* kind = nullptr) {
    Json c{{"state", state}};
    if (kind) c["error"] = Json{{"kind", kind}};
    return c;
  };
  struct Case {
    const char* name;
    std::vector<Json> cells;
    bool free;
  } cases[] = {
      {"no cells", {}, true},
      {"all skipped", {cell("skipped"), cell("skipped")}, true},
      {"skipped and unreachable", {cell("skipped"), cell("error", "unreachable"), cell("error", "no_credit")}, true},
      {"a timeout among skipped", {cell("skipped"), cell("error", "timeout")}, false},
      {"an error without a kind", {cell("error")}, false},
      {"one answer", {cell("skipped"), cell("answered")}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ask_cells_free(c.cells), c.free) << c.name;
}

// The id serves as the name too, and the model is left unset so that a summary has to fill in an
// empty string for it. Mode and auth are fixed because no case depends on them.
AssistantAvailability assistant(const char* id, bool available, std::optional<std::string> reason = std::nullopt) {
  AssistantAvailability a;
  a.id = id;
  a.name = id;
  a.available = available;
  a.reason = std::move(reason);
  a.mode = "web";
  a.auth = "key";
  return a;
}

// The four assistants take four different ways through the summary: chatgpt has a report, claude
// has cells but no report, gemini is unavailable despite a report, and grok has nothing at all.
TEST(AskEvents, SummariesSayWhoWasAskedSkippedOrLimited) {
  std::vector<AssistantAvailability> chosen = {assistant("chatgpt", true), assistant("claude", true),
                                               assistant("gemini", false, "key_rejected"), assistant("grok", true)};
  chosen[0].model = "gpt-x";
  AskCollected got;
  // The reason is deliberately a number. The summary expected below has neither it nor the line's
  // type tag, so a reason that isn't a string is dropped instead of passed on.
  got.reports["chatgpt"] =
      Json{{"t", "assistant"}, {"id", "chatgpt"}, {"state", "asked"}, {"asked", 2}, {"searched", true}, {"reason", 5}};
  got.reports["gemini"] = Json{{"t", "assistant"}, {"id", "gemini"}, {"state", "asked"}};
  // Both cells count towards what claude was asked, the failed one included, which gives the 2
  // expected below.
  got.cells = {Json{{"assistantId", "claude"}, {"state", "answered"}},
               Json{{"assistantId", "claude"}, {"state", "error"}}};

  // The last argument says that the ask was stopped before its end. Only then do cells without a
  // report make an assistant limited, with provider_error as the reason.
  AskSummaries stopped = ask_summaries_build(chosen, got, true);
  ASSERT_EQ(stopped.assistants.size(), 4u);
  // The object is compared whole, so an extra key fails the test as surely as a missing one.
  EXPECT_EQ(stopped.assistants[0], Json({{"id", "chatgpt"},
                                         {"name", "chatgpt"},
                                         {"credential", ""},
                                         {"auth", "key"},
                                         {"mode", "web"},
                                         {"model", "gpt-x"},
                                         {"state", "asked"},
                                         {"asked", 2},
                                         {"searched", true}}));
  EXPECT_EQ(stopped.assistants[1]["state"], "limited");
  EXPECT_EQ(stopped.assistants[1]["asked"], 2);
  EXPECT_EQ(stopped.assistants[1]["reason"], "provider_error");
  EXPECT_EQ(stopped.assistants[2]["state"], "skipped");  // a report doesn't count for an unavailable one
  EXPECT_EQ(stopped.assistants[2]["reason"], "key_rejected");
  EXPECT_EQ(stopped.assistants[3]["state"], "skipped");
  EXPECT_EQ(stopped.assistants[3]["model"], "");
  // Counting holds the asked and the limited assistants, in the order they were chosen.
  EXPECT_EQ(stopped.counting, (std::vector<std::string>{"chatgpt", "claude"}));

  // The input is the same and only the flag differs: claude's two cells no longer count, so it
  // becomes skipped with 0 asked and leaves the counting list.
  AskSummaries finished = ask_summaries_build(chosen, got, false);
  EXPECT_EQ(finished.assistants[1]["state"], "skipped");
  EXPECT_EQ(finished.assistants[1]["asked"], 0);
  EXPECT_EQ(finished.counting, (std::vector<std::string>{"chatgpt"}));
}

// ---- the settings an ask uses ----

TEST(AskSettingsCheck, TheAccountsSettingsAreCheckedStrictly) {
  auto q = [](const std::string& id, Json text) { return Json{{"id", id}, {"text", std::move(text)}}; };
  // Version 3 is set by default so that a case gets past the version check and fails on what it is
  // about. The extra keys are merged last and can override the defaults.
  auto body = [&](Json questions, Json extra = Json::object()) {
    Json b{{"questions", std::move(questions)}, {"version", 3}};
    b.update(extra);
    return b;
  };
  const std::string why = "The saved AI answers settings can’t be asked: ";
  Json eleven = Json::array();
  // The ids run from q00000000 to q00000009 and the eleventh repeats the first. The expected
  // message is still the one about the number of questions, so the count is checked before the
  // ids.
  for (int i = 0; i < 11; ++i) eleven.push_back(q("q0000000" + std::to_string(i % 10), "What is best?"));
  // An id is q and eight lower-case letters or digits. The text made of blanks around "ab" has six
  // characters as sent but only two once white space is tidied, so it falls under the minimum of
  // 5; measuring the raw text would let it through.
  struct Case {
    const char* name;
    Json body;
    std::string code;
    std::string message;
  } cases[] = {
      {"no version", Json{{"questions", Json::array({q("q00000001", "Which tool?")})}}, "no_questions",
       "This project has no buyer questions yet. The person sets them up in Visibility → AI answers."},
      {"version 0", Json{{"questions", Json::array({q("q00000001", "Which tool?")})}, {"version", 0}}, "no_questions",
       "This project has no buyer questions yet. The person sets them up in Visibility → AI answers."},
      {"eleven questions", body(eleven), "settings_invalid", why + "at most 10 questions are asked; there are 11."},
      {"a repeated id", body(Json::array({q("q00000001", "Which tool?"), q("q00000001", "Which other?")})),
       "settings_invalid", why + "questions[1] needs its own id."},
      {"an upper-case id", body(Json::array({q("q0000000A", "Which tool?")})), "settings_invalid",
       why + "questions[0] needs its own id."},
      {"a short id", body(Json::array({q("q0000001", "Which tool?")})), "settings_invalid",
       why + "questions[0] needs its own id."},
      {"no q", body(Json::array({q("x00000001", "Which tool?")})), "settings_invalid",
       why + "questions[0] needs its own id."},
      {"four characters", body(Json::array({q("q00000001", " \tab\r ")})), "settings_invalid",
       why + "questions[0] must be 5–300 characters."},
      {"301 characters", body(Json::array({q("q00000001", std::string(301, 'x'))})), "settings_invalid",
       why + "questions[0] must be 5–300 characters."},
      {"six names", body(Json::array({q("q00000001", "Which tool?")}), Json{{"names", {"a", "b", "c", "d", "e", "f"}}}),
       "settings_invalid", why + "at most 5 names; there are 6."},
      {"a number as competitor",
       body(Json::array({q("q00000001", "Which tool?")}), Json{{"competitors", Json::array({7})}}), "settings_invalid",
       why + "competitors[0] must be 1–80 characters."},
  };
  for (const auto& c : cases) {
    auto r = ask_settings_from_body(c.body, "Acme");
    // The variant is checked first because std::get throws when the other alternative is held.
    ASSERT_TRUE(std::holds_alternative<PanelReply>(r)) << c.name;
    const PanelReply& p = std::get<PanelReply>(r);
    EXPECT_EQ(p.status, 409) << c.name;
    EXPECT_EQ(p.body["error"]["code"], c.code) << c.name;
    EXPECT_EQ(p.body["error"]["message"], c.message) << c.name;
  }

  // Both limits are met from the inside here, with an id ending in z and a text of exactly 300
  // characters. The tab and the line break each become a space. ACME is dropped because it differs
  // from Acme only in case, the first spelling stays, and the project's name isn't used when the
  // settings bring names.
  auto ok = ask_settings_from_body(
      body(Json::array({q("q00000001", "Which\ttool\nis best?"), q("q0000000z", std::string(300, 'y'))}),
           Json{{"names", {"Acme", "ACME", " acme inc "}}, {"competitors", {"Beta"}}}),
      "Ignored");
  ASSERT_TRUE(std::holds_alternative<AskSettings>(ok));
  const AskSettings& s = std::get<AskSettings>(ok);
  EXPECT_EQ(s.version, 3u);
  EXPECT_EQ(s.questions[0]["text"], "Which tool is best?");
  EXPECT_EQ(s.names, (std::vector<std::string>{"Acme", "acme inc"}));
  EXPECT_EQ(s.competitors, (std::vector<std::string>{"Beta"}));

  // Without names in the settings the project's name stands in. It is cut from 100 to 80
  // characters rather than refused, but a blank one leaves nothing to count by and is refused.
  Json plain = body(Json::array({q("q00000001", "Which tool?")}));
  auto from_project = ask_settings_from_body(plain, std::string(100, 'n'));
  ASSERT_TRUE(std::holds_alternative<AskSettings>(from_project));
  EXPECT_EQ(std::get<AskSettings>(from_project).names, (std::vector<std::string>{std::string(80, 'n')}));
  auto blank = ask_settings_from_body(plain, "  ");
  ASSERT_TRUE(std::holds_alternative<PanelReply>(blank));
  EXPECT_EQ(std::get<PanelReply>(blank).body["error"]["message"], why + "there are no counted-as names.");
}

// ---- the --out folder ----

TEST(AskOutFolder, RefusalsSayNothingWasAsked) {
  TempDir t;
  // The temporary folder may itself be reached through a symbolic link. Resolving it first keeps
  // the expected paths equal to the prepared ones and leaves the link made below as the only one
  // in play.
  fs::path s = fs::canonical(t.path()) / "s";
  fs::path data = fs::canonical(t.path()) / "data";
  fs::create_directories(s / "work");
  write_file(s / "work" / "file", "x");
  // A folder sits where the answers file would go, and a file can't replace a folder.
  fs::create_directories(s / "work" / "blocked" / "answers.json");
  // The link leads to a real folder, yet it is refused with the same words as a file, so the check
  // looks at the link itself and doesn't follow it.
  fs::create_symlink(s / "work", s / "work" / "link");

  // An accepted folder comes back as a plain word, so a missing refusal shows up as a readable
  // text difference instead of an exception from std::get.
  auto refused = [&](const fs::path& folder) -> std::string {
    auto r = ask_out_folder_prepare(s, data, "p1", folder);
    if (!std::holds_alternative<PanelReply>(r)) return "accepted";
    return std::get<PanelReply>(r).body["error"]["message"];
  };
  EXPECT_EQ(refused(s / "work" / "file"),
            "--out " + (s / "work" / "file").string() + " is a file, not a folder. Nothing was asked.");
  EXPECT_EQ(refused(s / "work" / "link"),
            "--out " + (s / "work" / "link").string() + " is a file, not a folder. Nothing was asked.");
  EXPECT_EQ(refused(s / "work" / "blocked"), (s / "work" / "blocked" / "answers.json").string() +
                                                 " is in the way: the answers can only replace a file there. Nothing "
                                                 "was asked.");

  // Neither new nor deeper exists yet, so preparing has to create the whole chain.
  auto ok = ask_out_folder_prepare(s, data, "p1", s / "work" / "new" / "deeper");
  ASSERT_TRUE(std::holds_alternative<fs::path>(ok));
  EXPECT_EQ(std::get<fs::path>(ok), s / "work" / "new" / "deeper");
  EXPECT_TRUE(fs::is_directory(s / "work" / "new" / "deeper"));
  EXPECT_TRUE(fs::is_empty(s / "work" / "new" / "deeper"));  // the probe file went again
  // Nothing in this test created the data folder, so preparing the out folder also makes the place
  // where the ask's record is kept.
  EXPECT_TRUE(fs::is_directory(data / "projects" / "p1" / "visibility" / "asks"));
}

}  // namespace
}  // namespace orvanta
