// The ledger of the orvanta agent's token use: "usage.jsonl" in the agent's folder, one row per
// change of a model's running totals, with the increase since the model's previous row and the
// new totals. The last totals of every file are kept in one process-wide cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

struct UsageTotals {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  double cost = 0;
  bool operator==(const UsageTotals&) const = default;
};

using UsageByModel = std::map<std::string, UsageTotals>;

// "<session>/.orvanta/agents/<agent id>/usage.jsonl".
std::filesystem::path usage_log_path(const std::filesystem::path& session_dir, std::string_view agent_id);

// The last totals of every model in the file; a missing or unreadable file gives none. Reading
// stops at a line that isn't UTF-8; lines that aren't JSON are skipped.
UsageByModel usage_log_read(const std::filesystem::path& path);

// The rows one "usage_changed" event makes (the cache already holds their totals), to be appended
// to `path` by usage_rows_append once no lock is held.
struct UsageRows {
  std::filesystem::path path;
  std::string bytes;  // one compact JSON line per row, each ended by a line feed
};
UsageRows usage_changed_account(const std::filesystem::path& session_dir, std::string_view agent_id, const Json& event);
// Appends the rows in one write (nothing for none); a failure is one line on standard error.
void usage_rows_append(const UsageRows& rows);

// One "usage_changed" turn event: appends a row for every model whose totals changed, all rows of
// the event in one write. A failed write is one line on standard error; the cache keeps the new
// totals either way.
void usage_changed_record(const std::filesystem::path& session_dir, std::string_view agent_id, const Json& event);

// One "run_start" turn event: its first input becomes the submission of the rows that follow.
void usage_submission_set(const std::filesystem::path& session_dir, std::string_view agent_id, const Json& event);

// For tests: forget the cache entry of one file, so the next use reads it again.
void usage_cache_forget_for_test(const std::filesystem::path& path);

}  // namespace orvanta
