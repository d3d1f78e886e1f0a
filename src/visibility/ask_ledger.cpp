#include "visibility/ask_ledger.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/json_read.h"
#include "sessions/runtime.h"
#include "visibility/ask_records.h"
#include "visibility/ask_time.h"
#include "visibility/asks.h"
#include "visibility/folders.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

Result<std::vector<AskEntry>> ledger_parse(std::string_view bytes) {
  auto value = TRY(json_read_strict(bytes));
  auto f = TRY(JsonFields::of(value));
  TRY(f.get<std::uint32_t>("v"));
  return f.list<AskEntry>("asks", [](const JsonFields& e) -> Result<AskEntry> {
    AskEntry a;
    a.at = TRY(e.get<std::uint64_t>("at"));
    a.session_id = TRY(e.get<std::string>("sessionId"));
    return a;
  });
}

// Parsed ledgers by path, valid while the file is the same one: the ledger is only ever replaced
// whole (a new inode), so any rewrite changes what is compared here. The page reads the bounds
// often; a ledger is parsed once per change. `missing` (when given) is set when there is no file
// at all.
std::optional<FileIdentity> ledger_identity(const fs::path& file, bool* missing = nullptr) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (missing) *missing = errno == ENOENT;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return identity_from(st);
}

struct LedgerCache {
  static constexpr std::size_t kMax = 256;
  std::mutex mu;  // taken alone, for memory work only
  std::map<std::string, std::pair<FileIdentity, std::vector<AskEntry>>> ledgers;
};

LedgerCache& ledger_cache() {
  static LedgerCache* cache = new LedgerCache();
  return *cache;
}

std::optional<std::vector<AskEntry>> ledger_cached(const fs::path& file, const FileIdentity& id) {
  LedgerCache& c = ledger_cache();
  std::lock_guard lock(c.mu);
  auto it = c.ledgers.find(file.string());
  if (it == c.ledgers.end() || !(it->second.first == id)) return std::nullopt;
  return it->second.second;
}

void ledger_keep(const fs::path& file, const FileIdentity& id, const std::vector<AskEntry>& entries) {
  LedgerCache& c = ledger_cache();
  std::lock_guard lock(c.mu);
  if (c.ledgers.size() >= LedgerCache::kMax) c.ledgers.clear();
  c.ledgers.insert_or_assign(file.string(), std::make_pair(id, entries));
}

std::vector<AskEntry> ledger_from_records(const fs::path& data, std::string_view project_id) {
  std::vector<AskEntry> out;
  auto dir = ask_store_dir(data, project_id);
  if (!dir) return out;
  auto heads = stored_heads_read(*dir);
  if (!heads) return out;
  for (auto& h : *heads) out.push_back({h.at, std::move(h.session_id)});
  std::stable_sort(out.begin(), out.end(), [](const AskEntry& a, const AskEntry& b) { return a.at < b.at; });
  return out;
}

std::vector<std::uint64_t> counting(const std::vector<AskEntry>& entries, std::uint64_t now, std::uint64_t w,
                                    const std::string_view* session) {
  std::vector<std::uint64_t> ats;
  for (const auto& e : entries) {
    if (session && e.session_id != *session) continue;
    if (ask_counts_in_window(e.at, now, w)) ats.push_back(e.at);
  }
  return ats;
}

Json next_json(const std::vector<std::uint64_t>& ats, std::uint64_t w) {
  return ats.empty() ? Json(nullptr) : Json(ask_window_next_at(ats, w));
}

}  // namespace

Result<fs::path> asks_path(const fs::path& data, std::string_view project_id) {
  return visibility_file(data, project_id, "asks.json");
}

AsksLedger asks_load(const fs::path& data, std::string_view project_id, std::uint64_t now) {
  AsksLedger ledger;
  auto path = asks_path(data, project_id);
  if (!path) return ledger;
  bool missing = false;
  auto before = ledger_identity(*path, &missing);
  if (missing) {
    ledger.entries = ledger_from_records(data, project_id);
    return ledger;
  }
  if (before) {
    if (auto cached = ledger_cached(*path, *before)) {
      ledger.entries = std::move(*cached);
      return ledger;
    }
  }
  auto bytes = visibility_file_read(*path);
  if (bytes && !*bytes) {
    ledger.entries = ledger_from_records(data, project_id);
    return ledger;
  }
  if (bytes) {
    auto entries = ledger_parse(**bytes);
    if (entries) {
      // Kept only when the file stayed the same one while it was read.
      if (before && ledger_identity(*path) == before) ledger_keep(*path, *before, *entries);
      ledger.entries = std::move(*entries);
      return ledger;
    }
  }
  ledger.damaged = true;
  auto mtime = file_mtime_ms(*path);
  std::uint64_t at = mtime && *mtime < now ? *mtime : now;
  ledger.entries.assign(3, AskEntry{at, {}});
  return ledger;
}

Status asks_write(const fs::path& data, std::string_view project_id, const std::vector<AskEntry>& entries) {
  auto path = TRY(asks_path(data, project_id));
  OrderedJson list = OrderedJson::array();
  for (const auto& e : entries) {
    OrderedJson o = OrderedJson::object();
    o["at"] = e.at;
    o["sessionId"] = e.session_id;
    list.push_back(std::move(o));
  }
  OrderedJson doc = OrderedJson::object();
  doc["v"] = 1;
  doc["asks"] = std::move(list);
  return visibility_file_write(path, json_pretty(doc));
}

bool ask_counts_in_window(std::uint64_t at, std::uint64_t now, std::uint64_t w) {
  // now − w < at, written so that nothing goes below zero.
  return sat_add(at, w) > now && at <= sat_add(now, w);
}

std::uint64_t ask_window_next_at(std::vector<std::uint64_t> ats, std::uint64_t w) {
  if (ats.empty()) return 0;
  std::sort(ats.begin(), ats.end());
  std::uint64_t from = ats.size() >= 3 ? ats[ats.size() - 3] : ats[0];
  return sat_add(from, w);
}

std::optional<AskBound> ask_limits_check(const std::vector<AskEntry>& entries, std::string_view session_id,
                                         std::uint64_t now) {
  auto session = counting(entries, now, kSessionWindowMs, &session_id);
  if (session.size() >= kAsksPerSession)
    return AskBound{AskBoundKind::Session, ask_window_next_at(std::move(session), kSessionWindowMs)};
  auto day = counting(entries, now, kDayWindowMs, nullptr);
  if (day.size() >= kAsksPerDay) return AskBound{AskBoundKind::Day, ask_window_next_at(std::move(day), kDayWindowMs)};
  return std::nullopt;
}

std::optional<AskBound> ask_limits_for(const fs::path& data, std::string_view project_id, std::string_view session_id,
                                       std::uint64_t now) {
  return ask_limits_check(asks_load(data, project_id, now).entries, session_id, now);
}

PanelReply ask_limit_reply(const AskBound& bound, std::uint64_t now) {
  bool day = bound.kind == AskBoundKind::Day;
  std::string when = utc_minute_text(bound.next_at);
  std::string message = day ? "Asked 3 times in the last 24 hours. The next ask can start at " + when + "."
                            : "This session asked 3 times in the last 7 days. It can ask again at " + when +
                                  ", or a new session can ask now.";
  Json details = {
      {"bound", day ? "day" : "session"}, {"nextAt", bound.next_at}, {"nextAtIso", iso_time_from_ms(bound.next_at)}};
  PanelReply r = panel_error_reply("limit_reached", std::move(message), 429, std::move(details));
  std::uint64_t wait_ms = bound.next_at > now ? bound.next_at - now : 0;
  r.body["error"]["retry_after_seconds"] = wait_ms / 1000 + (wait_ms % 1000 ? 1 : 0);
  return r;
}

Result<std::optional<AskBound>> ask_record_start(const fs::path& data, std::string_view project_id,
                                                 std::string_view session_id, std::uint64_t at) {
  std::lock_guard lock(visibility_write_lock());
  auto ledger = asks_load(data, project_id, at);
  if (auto bound = ask_limits_check(ledger.entries, session_id, at)) return bound;
  std::vector<AskEntry> kept;
  for (auto& e : ledger.entries)
    if (sat_add(e.at, kLedgerKeepMs) > at) kept.push_back(std::move(e));
  kept.push_back({at, std::string(session_id)});
  if (kept.size() > kLedgerMaxEntries) kept.erase(kept.begin(), kept.end() - kLedgerMaxEntries);
  TRY(asks_write(data, project_id, kept));
  return std::optional<AskBound>();
}

Status asks_remove_entry(const fs::path& data, std::string_view project_id, std::string_view session_id,
                         std::uint64_t at) {
  std::lock_guard lock(visibility_write_lock());
  auto ledger = asks_load(data, project_id, unix_now_ms());
  if (ledger.damaged) return {};
  auto it = std::find_if(ledger.entries.begin(), ledger.entries.end(),
                         [&](const AskEntry& e) { return e.session_id == session_id && e.at == at; });
  if (it == ledger.entries.end()) return {};
  ledger.entries.erase(it);
  return asks_write(data, project_id, ledger.entries);
}

OrderedJson ask_bounds_build(const AsksLedger& ledger, std::uint64_t now, Json running) {
  auto day = counting(ledger.entries, now, kDayWindowMs, nullptr);
  std::uint64_t used = day.size();
  Json day_next = next_json(day, kDayWindowMs);

  // One pass over the ledger: each session's asks in its window, sessions in byte order.
  std::map<std::string_view, std::vector<std::uint64_t>> per_session;
  for (const auto& e : ledger.entries)
    if (!e.session_id.empty() && ask_counts_in_window(e.at, now, kSessionWindowMs))
      per_session[e.session_id].push_back(e.at);
  OrderedJson sessions = OrderedJson::array();
  for (auto& [id, ats] : per_session) {
    std::uint64_t next = ask_window_next_at(ats, kSessionWindowMs);
    OrderedJson s = OrderedJson::object();
    s["sessionId"] = std::string(id);
    s["used"] = ats.size();
    s["left"] = ats.size() >= kAsksPerSession ? 0 : kAsksPerSession - ats.size();
    s["nextAt"] = next;
    s["nextAtIso"] = iso_time_from_ms(next);
    sessions.push_back(std::move(s));
  }

  OrderedJson o = OrderedJson::object();
  o["perDay"] = kAsksPerDay;
  o["windowMs"] = kDayWindowMs;
  o["used"] = used;
  o["left"] = used >= kAsksPerDay ? 0 : kAsksPerDay - used;
  o["nextAt"] = day_next;
  o["nextAtIso"] =
      day_next.is_null() ? OrderedJson(nullptr) : OrderedJson(iso_time_from_ms(day_next.get<std::uint64_t>()));
  o["perSession"] = kAsksPerSession;
  o["sessionWindowMs"] = kSessionWindowMs;
  o["sessions"] = std::move(sessions);
  o["damaged"] = ledger.damaged;
  o["running"] = OrderedJson::parse(running.dump());
  return o;
}

Result<OrderedJson> visibility_ask_bounds(SessionRuntime& rt, std::string_view project_id) {
  std::uint64_t now = unix_now_ms();
  auto ledger = asks_load(rt.data_dir(), project_id, now);
  return ask_bounds_build(ledger, now, ask_running_record(project_id));
}

}  // namespace orvanta
