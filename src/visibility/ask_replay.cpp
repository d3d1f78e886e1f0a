/*
 * Looks for an earlier ask that a new one would only repeat and builds the reply that hands it
 * back. Asks in memory are searched first, newest to oldest, then the kept records on disk; a
 * record that matches is rebuilt into an AskRun and listed in the registry. Both paths end in the
 * same step, which puts the reading copy back when it is missing or isn't this ask's. The caller's
 * registry lock covers all of this, and an ask's own lock is taken only briefly inside it.
 */
#include "visibility/ask_replay.h"

#include <system_error>

#include "base/json_read.h"
#include "sessions/panel/tool_actions.h"
#include "visibility/ask_runner.h"
#include "visibility/ask_support.h"
#include "visibility/ask_time.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::uint64_t kReplayWindowMs = 86'400'000;

// The sum is capped at UINT64_MAX, so a huge start time can't wrap round and look old. The end is
// exclusive: an ask started at 1,000 matches up to now = 86,400,999 and no longer at 86,401,000.
bool within_day(std::uint64_t started_at, std::uint64_t now) {
  std::uint64_t end = started_at > UINT64_MAX - kReplayWindowMs ? UINT64_MAX : started_at + kReplayWindowMs;
  return end > now;
}

// The reading copy is there as the ask's own: a regular file (not a link) that reads as a JSON
// object with the ask's id.
bool copy_intact(const fs::path& file, const std::string& ask_id) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file fails here instead of
  // being followed.
  auto st = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto value = json_file_read(file, "answers.json");
  return value && value->is_object() && json_text(*value, "askId") == ask_id;
}

std::optional<PanelReply> replay(const fs::path& data, const std::shared_ptr<AskRun>& c, const fs::path& folder) {
  std::uint64_t total = 0;
  {
    std::lock_guard lock(c->mu);
    // The runner writes these fields under this lock; it is released before the file work below.
    if (c->state != "done" || c->free) return std::nullopt;
    total = c->total;
  }
  // The kept record must still exist even when the reading copy does: once pruning has removed it,
  // the ask isn't replayed.
  auto record = ask_record_read(data, c->project_id, c->ask_id);
  if (!record) return std::nullopt;
  fs::path file = folder / "answers.json";
  if (!copy_intact(file, c->ask_id)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    Status written = ec ? Status(fail("io", ec.message())) : answers_copy_write(*record, file);
    if (!written) {
      std::string why = ec ? ec.message() : written.error().message;
      return panel_error_reply("internal", "Couldn’t put back " + file.string() + ": " + why, 500);
    }
  }
  auto out = path_to_json(c->out);
  Json data_out =
      Json{{"askId", c->ask_id},
           {"total", total},
           {"out", out ? *out : Json(c->out.string())},
           {"attached", true},
           {"replayed", true},
           {"message", "This conversation already asked into this folder at " + utc_minute_text(c->started_at) +
                           "; that ask is the answer, and nothing is asked again. To ask again, use "
                           "another --out folder."}};
  return panel_ok_reply(std::move(data_out));
}

bool text_at(const Json& r, const char* key) {
  const Json* m = json_member(r, key);
  return m && m->is_string();
}
bool array_at(const Json& r, const char* key) {
  const Json* m = json_member(r, key);
  return m && m->is_array();
}
bool unsigned_at(const Json& r, const char* key) {
  const Json* m = json_member(r, key);
  return json_unsigned(m).has_value();
}

}  // namespace

bool ask_replay_matches(const AskRun& run, const AskReplayKey& key) {
  return run.session_id == key.session_id && run.agent_id == key.agent_id && path_same(run.out, key.out) &&
         within_day(run.started_at, key.now) && run.settings_version == key.settings_version &&
         run.site_url == key.site_url;
}

// An absent head value never equals the key's value, so an incomplete head can't match. An absent
// `free`, however, counts as not free.
bool ask_replay_matches(const StoredHead& h, const AskReplayKey& key) {
  bool out_equal = h.out ? path_same(fs::path(*h.out), key.out) : false;
  return h.project_id == key.project_id && h.session_id == key.session_id && h.agent_id == key.agent_id && out_equal &&
         h.started_at && within_day(*h.started_at, key.now) && h.settings_version == key.settings_version &&
         h.site_url == key.site_url && h.free != true;
}

std::shared_ptr<AskRun> ask_run_from_record(const Json& r) {
  if (!r.is_object()) return nullptr;
  // These checks have to cover each key that is read with `r[...]` further down, since a constant
  // JSON object can't supply an absent key.
  for (const char* k : {"out", "askId", "projectId", "sessionId", "agentId", "siteUrl"})
    if (!text_at(r, k)) return nullptr;
  for (const char* k : {"questions", "assistants"})
    if (!array_at(r, k)) return nullptr;
  for (const char* k : {"startedAt", "settingsVersion"})
    if (!unsigned_at(r, k)) return nullptr;

  auto run = std::make_shared<AskRun>();
  run->ask_id = r["askId"].get<std::string>();
  run->project_id = r["projectId"].get<std::string>();
  run->session_id = r["sessionId"].get<std::string>();
  run->agent_id = r["agentId"].get<std::string>();
  run->user_id = json_text(r, "userId");
  run->out = r["out"].get<std::string>();
  run->site_url = r["siteUrl"].get<std::string>();
  run->questions = r["questions"].size();
  const Json* cells = json_member(r, "cells");
  // The total is the number of kept cells; cells of assistants that didn't count never reached the
  // record.
  run->total = cells && cells->is_array() ? cells->size() : 0;
  run->started_at = *json_unsigned(json_member(r, "startedAt"));
  run->settings_version = *json_unsigned(json_member(r, "settingsVersion"));
  for (const auto& a : r["assistants"]) {
    if (json_text(a, "state") == "skipped") continue;
    const Json* asked = json_member(a, "asked");
    run->slots.push_back({json_text(a, "id"), json_unsigned(asked).value_or(0)});
  }
  run->done = run->total;
  run->file = run->out / "answers.json";
  if (const Json* stopped = json_member(r, "stopped")) run->error = *stopped;
  auto [answered, mentioned] = ask_record_counts(r);
  run->answered = answered;
  run->mentioned = mentioned;
  run->state = "done";
  run->free = false;
  return run;
}

std::optional<PanelReply> ask_replay_find(const fs::path& data, AskRegistry& reg, const AskReplayKey& key) {
  for (auto it = reg.runs.rbegin(); it != reg.runs.rend(); ++it) {
    const auto& run = *it;
    if (!ask_replay_matches(*run, key)) continue;
    {
      std::lock_guard lock(run->mu);
      if (run->state == "running") continue;
    }
    // The newest match that has ended decides: if it can't be replayed, the answer is none, and
    // neither older asks nor the disk are tried.
    return replay(data, run, key.out);
  }

  auto dir = ask_store_dir(data, key.project_id);
  if (!dir) return std::nullopt;
  auto records = asks_list_records(*dir);
  if (!records) return std::nullopt;
  kept_records_sort(*records);
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    // Matching on the head first means that the full record is rebuilt only for the one ask that
    // fits.
    auto head = stored_head_read(it->path);
    if (!head || !ask_replay_matches(*head, key)) continue;
    auto record = ask_record_read(data, key.project_id, it->path.stem().string());
    if (!record) return std::nullopt;
    auto run = ask_run_from_record(*record);
    if (!run) return std::nullopt;
    // Added at the back, where pruning from the front reaches it last, so it outlasts the finished
    // asks already listed.
    reg.runs.push_back(run);
    ask_registry_prune(reg);
    return replay(data, run, key.out);
  }
  return std::nullopt;
}

}  // namespace orvanta
