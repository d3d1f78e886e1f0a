/*
 * Runs one ask from start to end on a thread of the runner group. Event lines from the agent
 * update the collected answers, which belong to the runner, and the shared AskRun, which is
 * changed under its lock. When the agent ends, the outcome is decided and the answers are kept if
 * they qualify; then the ask's state, the registry's running entry and a last event follow in that
 * order. Closing the session cancels the agent, and a session found closed at the end leaves
 * nothing written.
 */
#include "visibility/ask_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/json_read.h"
#include "base/thread_group.h"
#include "platform/files.h"
#include "providers/ask_run.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/runtime.h"
#include "visibility/ask_ledger.h"
#include "visibility/ask_records.h"
#include "visibility/ask_support.h"
#include "visibility/ask_time.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::chrono::seconds kAskLimit{1500};
// Asks run one per project; this caps a machine with very many projects asking at once.
constexpr std::size_t kMaxRunners = 32;
// A runner stops within moments of its session closing, which happens before the join at exit.
constexpr std::chrono::milliseconds kRunnerJoinLimit{30000};

constexpr const char* kFreeKinds[] = {"unreachable",   "key_rejected", "signed_out",   "no_credit",
                                      "limit_reached", "no_provider",  "no_web_search"};

ThreadGroup& runner_group() {
  // Never destroyed: the join at exit closes it; a static destructor would run after the
  // things its threads use.
  static ThreadGroup* group = new ThreadGroup("ask runners", kMaxRunners, kRunnerJoinLimit);
  return *group;
}

std::optional<std::uint64_t> unsigned_member(const Json& line, std::string_view key) {
  return json_unsigned(json_member(line, key));
}

// The caller holds `run.mu` and uses the pointer only under it. Null means the assistant has no
// slot; its lines are still collected but move no count.
AskSlot* slot_of(AskRun& run, std::string_view id) {
  for (auto& s : run.slots)
    if (s.assistant_id == id) return &s;
  return nullptr;
}

// Either `keep` is set, with a stop note when the agent failed partway, or `code` and `message`
// tell why nothing was kept.
struct Outcome {
  bool keep = false;
  bool free = false;
  std::optional<Json> stop_note;
  std::string code;
  std::string message;
};

struct Collect {
  fs::path file;
  std::uint64_t answered = 0;
  std::uint64_t mentioned = 0;
};

// Checks the session and the folder again, because both may have changed while the agent ran,
// before anything is written. A failure's text becomes the ask's error message.
Result<Collect> ask_runner_collect(const AskRunnerRequest& req, const AskCollected& got, bool free,
                                   const std::optional<Json>& stop_note) {
  const AskRun& run = *req.run;
  auto session = req.session.lock();
  if (!ask_session_open(req.session) || !session) return fail("internal", "The session closed.");
  auto out = session_inner_path(*session, run.out.string());
  if (!out) return fail("internal", "The --out folder is no longer inside the session folder; nothing was written.");
  std::error_code ec;
  fs::create_directories(*out, ec);
  if (ec) return fail("internal", "Couldn’t make " + out->string() + ": " + ec.message());

  AskSummaries sums = ask_summaries_build(req.chosen, got, stop_note.has_value());
  std::vector<std::string> asked;
  for (const auto& a : sums.assistants)
    if (json_text(a, "state") == "asked") asked.push_back(json_text(a, "id"));
  Json cells = Json::array();
  Collect c;
  // Cells of assistants outside `counting` are dropped, and only those of "asked" assistants are
  // counted. With 3 answered cells from an "asked" assistant and 2 from a "limited" one, 5 cells
  // are kept and `answered` is 3.
  for (const auto& cell : got.cells) {
    std::string who = json_text(cell, "assistantId");
    if (std::find(sums.counting.begin(), sums.counting.end(), who) == sums.counting.end()) continue;
    cells.push_back(cell);
    if (json_text(cell, "state") != "answered") continue;
    if (std::find(asked.begin(), asked.end(), who) == asked.end()) continue;
    ++c.answered;
    if (json_true(cell, "mentioned")) ++c.mentioned;
  }

  auto out_text = path_to_json(*out);
  if (!out_text) return fail("internal", "Couldn’t keep the answers: " + out_text.error().message);
  // ask_run_from_record refuses a record without its ask, project, session or agent id, `out`,
  // `siteUrl`, `questions`, `assistants`, `startedAt` or `settingsVersion`, so renaming one of
  // these here would end replays from disk.
  Json record = Json::object();
  record["agentId"] = run.agent_id;
  record["askId"] = run.ask_id;
  record["askedAt"] = iso_time_from_ms(req.asked_at);
  record["assistants"] = std::move(sums.assistants);
  record["cells"] = std::move(cells);
  record["competitors"] = req.settings.competitors;
  record["free"] = free;
  record["matchVersion"] = got.match_version.value_or(0);
  record["names"] = req.settings.names;
  record["out"] = *out_text;
  record["projectId"] = run.project_id;
  record["questions"] = req.settings.questions;
  record["sessionId"] = run.session_id;
  record["settingsVersion"] = run.settings_version;
  record["site"] = req.site_host;
  record["siteUrl"] = run.site_url;
  record["startedAt"] = run.started_at;
  if (stop_note) record["stopped"] = *stop_note;
  record["userId"] = run.user_id;

  auto rt = req.rt.lock();
  if (!rt) return fail("internal", "The session closed.");
  auto dir = ask_store_dir(rt->data_dir(), run.project_id);
  if (!dir) return fail("internal", "Couldn’t keep the answers: not a project id");
  auto written = kept_record_write(*dir, run.ask_id, record);
  if (!written) return fail("internal", "Couldn’t keep the answers: " + written.error().message);
  kept_records_prune(*dir, *written);

  c.file = *out / "answers.json";
  TRY(answers_copy_write(record, c.file));
  return c;
}

// The closed session is tested first, because closing also cancels the agent and could otherwise
// pass for an ordinary failure. A failed run is still kept when the agent gave its match version
// and at least one cell was answered; the error then becomes the stop note.
Outcome outcome_decide(const AskRunnerRequest& req, const AskOutcome& result, const AskCollected& got) {
  Outcome o;
  if (!ask_session_open(req.session)) {
    o.code = "interrupted";
    o.message = "The ask stopped when the session closed; nothing was written.";
    return o;
  }
  if (!result) {
    bool some = std::any_of(got.cells.begin(), got.cells.end(),
                            [](const Json& c) { return json_text(c, "state") == "answered"; });
    if (got.match_version && some) {
      o.keep = true;
      o.stop_note = Json{{"code", result.error().code},
                         {"message", result.error().message + " The answers that came back before that are kept."}};
    } else {
      o.code = result.error().code;
      o.message = result.error().message;
    }
    return o;
  }
  o.free = ask_cells_free(got.cells);
  if (got.match_version) {
    o.keep = true;
  } else {
    o.code = "provider_error";
    o.message = "The orvanta agent ended without a result.";
  }
  return o;
}

void ask_runner(AskRunnerRequest req) {
  AskRun& run = *req.run;
  AskCollected got;
  // The event goes out after ask_progress_event has let go of the ask's lock: ask_state_record
  // takes that lock itself and would block on it.
  auto on_line = [&](const Json& line) {
    if (ask_progress_event(got, run, line)) ask_emit(req.rt, run);
  };
  auto cancelled = [&] { return !ask_session_open(req.session); };
  AskOutcome result =
      assistants_ask_run(*req.providers, req.agent, "ask", req.request, req.credentials, cancelled, kAskLimit, on_line);

  Outcome o = outcome_decide(req, result, got);
  std::optional<Collect> kept;
  if (o.keep) {
    auto c = ask_runner_collect(req, got, o.free, o.stop_note);
    if (c) {
      kept = std::move(*c);
    } else {
      o.keep = false;
      o.code = "internal";
      o.message = c.error().message;
    }
  }

  {
    std::lock_guard lock(run.mu);
    if (kept) {
      run.state = "done";
      run.done = run.total;
      run.file = kept->file;
      run.answered = kept->answered;
      run.mentioned = kept->mentioned;
      run.error = o.stop_note;
    } else {
      run.state = o.code == "interrupted" ? "interrupted" : "failed";
      run.error = Json{{"code", o.code}, {"message", o.message}};
    }
    run.free = o.free;
    if (o.free) {
      // An ask that got no answer doesn't count against the limits.
      if (auto rt = req.rt.lock()) {
        // Done while the ask's lock is held, so nobody can read the ended state before the removal
        // has been tried. A failure is only logged and leaves the ask's result as it is.
        auto removed = asks_remove_entry(rt->data_dir(), run.project_id, run.session_id, run.started_at);
        if (!removed)
          std::fprintf(stderr, "orvanta: could not take the free ask %s out of asks.json: %s\n", run.ask_id.c_str(),
                       app_error_log_text(removed.error()).c_str());
      }
    }
  }
  {
    AskRegistry& reg = ask_registry();
    // The ask's own lock is released by now, as the lock order demands. Its state was set first,
    // so once the running entry is gone the ask no longer reads as "running".
    std::lock_guard lock(reg.mu);
    ask_registry_finish(reg, run);
  }
  ask_emit(req.rt, run);
}

}  // namespace

bool ask_progress_event(AskCollected& got, AskRun& run, const Json& line) {
  if (!line.is_object()) return false;
  std::string t = json_text(line, "t");
  if (t == "start" || t == "done") {
    if (auto v = unsigned_member(line, "matchVersion")) got.match_version = *v;
    return false;
  }
  if (t == "progress") {
    std::uint64_t done = unsigned_member(line, "done").value_or(0);
    std::lock_guard lock(run.mu);
    // Capped so that progress can't pass the total: a reported 45 of 40 becomes 40.
    run.done = std::min(done, run.total);
    return true;
  }
  if (t == "assistant") {
    std::string id = json_text(line, "id");
    {
      std::lock_guard lock(run.mu);
      if (AskSlot* s = slot_of(run, id)) s->count = run.questions;
    }
    got.reports[id] = line;
    return false;
  }
  if (t == "cell") {
    Json cell = line;
    cell.erase("t");
    std::string id = json_text(cell, "assistantId");
    {
      std::lock_guard lock(run.mu);
      // Capped at the number of questions, so a cell that comes after the assistant's own line
      // leaves a full slot, say 10 of 10, unchanged.
      if (AskSlot* s = slot_of(run, id)) s->count = std::min(s->count + 1, run.questions);
    }
    got.cells.push_back(std::move(cell));
  }
  return false;
}

// One cell that was answered, or that failed for a reason outside kFreeKinds, is enough for false.
// A "skipped" cell and a "no_credit" error together are free; with one more error that has no kind
// they aren't.
bool ask_cells_free(const std::vector<Json>& cells) {
  for (const auto& c : cells) {
    std::string state = json_text(c, "state");
    if (state == "skipped") continue;
    if (state == "error") {
      const Json* err = json_member(c, "error");
      std::string kind = err ? json_text(*err, "kind") : std::string();
      if (std::find(std::begin(kFreeKinds), std::end(kFreeKinds), kind) != std::end(kFreeKinds)) continue;
    }
    return false;
  }
  return true;
}

// Sorts each chosen assistant into one of three cases: reported by the agent, not available, or
// available but without a report. Only ids put in `counting` get their cells into the kept record.
AskSummaries ask_summaries_build(const std::vector<AssistantAvailability>& chosen, const AskCollected& got,
                                 bool stopped) {
  AskSummaries out;
  for (const auto& a : chosen) {
    Json s = Json{{"id", a.id},     {"name", a.name}, {"credential", a.credential},
                  {"auth", a.auth}, {"mode", a.mode}, {"model", a.model.value_or("")}};
    auto report = got.reports.find(a.id);
    if (report != got.reports.end() && a.available) {
      for (const char* key : {"state", "mode", "searched", "asked", "model"})
        if (const Json* v = json_member(report->second, key)) s[key] = *v;
      if (const std::string* reason = json_text_member(report->second, "reason")) s["reason"] = *reason;
      out.counting.push_back(a.id);
    } else if (!a.available) {
      s["state"] = "skipped";
      s["reason"] = a.reason.value_or("no_provider");
      s["asked"] = 0;
    } else {
      std::uint64_t cells = 0;
      bool answered = false;
      for (const auto& c : got.cells) {
        if (json_text(c, "assistantId") != a.id) continue;
        ++cells;
        if (json_text(c, "state") == "answered") answered = true;
      }
      // No report came, so the cells speak for the assistant. In a stopped run, 3 answered cells
      // and 1 failed one make it "limited" with `asked` 4; without an answer, or when the run
      // wasn't stopped, it is "skipped" and its cells are left out.
      if (stopped && answered) {
        s["state"] = "limited";
        s["asked"] = cells;
        out.counting.push_back(a.id);
      } else {
        s["state"] = "skipped";
        s["asked"] = 0;
      }
      s["reason"] = "provider_error";
    }
    out.assistants.push_back(std::move(s));
  }
  return out;
}

Status answers_copy_write(const Json& record, const fs::path& file) {
  // The ask's id must stay in the copy, because a replay reads it to tell whether the file is
  // still this ask's. Replays write through here too, so a copy that is put back is built the same
  // way as the first.
  Json copy = record;
  for (const char* key : {"userId", "out", "agentId", "startedAt", "free"}) copy.erase(key);
  copy["note"] =
      "A copy for reading. `orvanta visibility save --kind ai_answers` sends the answers orvanta kept when it asked, "
      "never this file.";
  if (auto ec = platform::write_atomic(file, json_pretty(copy)))
    return fail("internal", "Couldn’t write " + file.string() + ": " + ec.message());
  return {};
}

// An expired session counts as closed. The answer holds for this moment only, so a caller that
// goes on to use the session also locks its own pointer.
bool ask_session_open(const std::weak_ptr<OpenSession>& session) {
  auto s = session.lock();
  return s && !s->closing.load() && !s->closed.load();
}

// After a refusal ask_runner never starts, so nothing here ends the ask or clears its running
// entry.
Status ask_runner_spawn(AskRunnerRequest req) {
  std::string name = "ask " + req.run->ask_id;
  return runner_group().spawn(std::move(name), [r = std::move(req)]() mutable { ask_runner(std::move(r)); });
}

void ask_runner_group_join() {
  ThreadGroup& g = runner_group();
  g.close();
  g.join();
}

}  // namespace orvanta
