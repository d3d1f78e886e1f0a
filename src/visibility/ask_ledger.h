// The ledger of recent asks (`asks.json`) that the ask limits count, the limits and the page's
// view of how much room is left.
//
// Limits: at most 3 asks of one session within 7 days, and at most 3 asks of the project within
// 24 hours. An entry counts in a window of length W at `now` when now − W < at ≤ now + W, so a
// clock that was ahead still counts for a while.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class SessionRuntime;

inline constexpr std::uint64_t kAsksPerDay = 3;
inline constexpr std::uint64_t kDayWindowMs = 86'400'000;
inline constexpr std::uint64_t kAsksPerSession = 3;
inline constexpr std::uint64_t kSessionWindowMs = 604'800'000;
// What a recorded ask keeps of the ledger: entries of the last 30 days, at most 200.
inline constexpr std::uint64_t kLedgerKeepMs = 30 * kDayWindowMs;
inline constexpr std::size_t kLedgerMaxEntries = 200;

struct AskEntry {
  std::uint64_t at = 0;
  std::string session_id;  // empty for an ask whose session isn't known
  bool operator==(const AskEntry&) const = default;
};

struct AsksLedger {
  std::vector<AskEntry> entries;
  bool damaged = false;
};

// `<visibility>/asks.json`, or the io failure "not a project id".
Result<std::filesystem::path> asks_path(const std::filesystem::path& data, std::string_view project_id);

// Never fails. No ledger: rebuilt from the kept records that aren't free (sorted by time). A
// ledger that can't be read or parsed is damaged and stands for three asks at its modification
// time (or `now` when that is unknown or later), which fills the day window for 24 hours.
AsksLedger asks_load(const std::filesystem::path& data, std::string_view project_id, std::uint64_t now);

// Writes the ledger in its declared form (v, asks; at, sessionId) through the atomic write.
Status asks_write(const std::filesystem::path& data, std::string_view project_id, const std::vector<AskEntry>& entries);

// Whether an entry at `at` counts in the window of length `w` at `now`.
bool ask_counts_in_window(std::uint64_t at, std::uint64_t now, std::uint64_t w);
// When an ask may start again in a window where the times `counting` count (at least one):
// when the oldest of the three most recent leaves it, or the oldest of fewer. Saturating.
std::uint64_t ask_window_next_at(std::vector<std::uint64_t> counting, std::uint64_t w);

enum class AskBoundKind { Day, Session };
struct AskBound {
  AskBoundKind kind = AskBoundKind::Day;
  std::uint64_t next_at = 0;
};

// The limit that stops a new ask of the session now, the session's own winning over the day's.
std::optional<AskBound> ask_limits_check(const std::vector<AskEntry>& entries, std::string_view session_id,
                                         std::uint64_t now);
std::optional<AskBound> ask_limits_for(const std::filesystem::path& data, std::string_view project_id,
                                       std::string_view session_id, std::uint64_t now);

// limit_reached 429 with details {bound, nextAt, nextAtIso} and the whole seconds until then.
PanelReply ask_limit_reply(const AskBound& bound, std::uint64_t now);

// Records a new ask of the session at `at` under `visibility_write_lock`, counting again on the
// ledger as it is now: the bound when a limit is hit (nothing written), else the ledger without
// entries older than 30 days, the new one appended, the last 200 kept.
Result<std::optional<AskBound>> ask_record_start(const std::filesystem::path& data, std::string_view project_id,
                                                 std::string_view session_id, std::uint64_t at);

// Takes a free ask back out of the ledger (the first entry of that session at that time), under
// `visibility_write_lock`, which the caller must not hold. Writes only when one was found.
Status asks_remove_entry(const std::filesystem::path& data, std::string_view project_id, std::string_view session_id,
                         std::uint64_t at);

// The page's bounds object from a loaded ledger, with `running` (null or the running-ask record).
OrderedJson ask_bounds_build(const AsksLedger& ledger, std::uint64_t now, Json running);

// The page's `visibility_ask_bounds`: never refuses an id (a text that isn't one has no ledger).
Result<OrderedJson> visibility_ask_bounds(SessionRuntime& rt, std::string_view project_id);

}  // namespace orvanta
