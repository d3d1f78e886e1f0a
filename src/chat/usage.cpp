/*
 * Turns the running totals the agent reports into rows of increases and appends them to a log for
 * each agent. Accounting and writing are separate steps: usage_changed_account compares an event
 * with the cached totals and updates the cache under cache_mu, and usage_rows_append later writes
 * the bytes without that lock. The cache entry of a file is filled from its last rows on first
 * use, so increases continue correctly after the process restarts. usage_submission_set must come
 * before the usage events that belong to its submission.
 */
#include "chat/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/text.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// What the next row is measured against, and the submission it is labelled with. The submission
// lives only in memory: an entry read from the file starts without one.
struct UsageEntry {
  UsageByModel totals;
  std::optional<std::string> submission;
};

std::mutex cache_mu;
std::map<std::string, UsageEntry>& cache() {
  static std::map<std::string, UsageEntry> entries;
  return entries;
}

// Called with cache_mu held.
UsageEntry& cache_entry(const fs::path& path) {
  auto& entries = cache();
  auto it = entries.find(path.string());
  // The file is read only when the entry is missing. References into a std::map survive later
  // insertions, but the entry may be used only while cache_mu is held.
  if (it == entries.end()) it = entries.emplace(path.string(), UsageEntry{usage_log_read(path), std::nullopt}).first;
  return it->second;
}

// Counters and costs are read loosely: a missing one, or one of another type, counts as nothing.
// Built values hold signed integers, parsed ones unsigned: either counts when not negative.
UsageTotals totals_of(const Json& counters, const Json* cost) {
  auto counter = [&counters](const char* key) -> std::uint64_t {
    const Json* m = json_member(counters, key);
    return m ? JsonFields::read<std::uint64_t>(*m, key).value_or(0) : 0;
  };
  return {counter("input"), counter("output"), counter("cacheRead"), counter("cacheWrite"),
          cost ? JsonFields::read<double>(*cost, "cost").value_or(0.0) : 0.0};
}

Json totals_json(const UsageTotals& t) {
  Json o = Json::object();
  o["input"] = t.input;
  o["output"] = t.output;
  o["cacheRead"] = t.cache_read;
  o["cacheWrite"] = t.cache_write;
  o["cost"] = t.cost;
  return o;
}

Status append_rows(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("io", ec.message());
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return fail("io", std::strerror(errno));
  bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved now because fclose may change errno.
  int write_errno = errno;
  // Buffered bytes may reach the file only here, so a full disk can show up as a failed close
  // after a good fwrite.
  bool closed = std::fclose(f) == 0;
  if (!wrote) return fail("io", std::strerror(write_errno));
  if (!closed) return fail("io", std::strerror(errno));
  return {};
}

}  // namespace

fs::path usage_log_path(const fs::path& session_dir, std::string_view agent_id) {
  return session_dir / ".orvanta" / "agents" / fs::path(agent_id) / "usage.jsonl";
}

UsageByModel usage_log_read(const fs::path& path) {
  UsageByModel out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::vector<char> buffer(8192);
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8_valid(line)) break;
    auto row = json_read_strict(line);
    if (!row || !row->is_object()) continue;
    const std::string* model = json_text_member(*row, "model");
    if (!model) continue;
    const Json* total = json_member(*row, "total");
    if (!total) {
      // A row without a total sets the model back to zero, so its next reported totals count in
      // full as an increase.
      out[*model] = UsageTotals{};
      continue;
    }
    // Later rows overwrite earlier ones, which leaves each model with its last total. The cost is
    // a plain number in the file, while in an event it is an object with a "total".
    out[*model] = totals_of(*total, json_member(*total, "cost"));
  }
  return out;
}

UsageRows usage_changed_account(const fs::path& session_dir, std::string_view agent_id, const Json& event) {
  const fs::path path = usage_log_path(session_dir, agent_id);
  if (!event.is_object()) return {path, {}};
  const Json* usage = json_member(event, "usage");
  const Json* models = usage ? json_member(*usage, "models") : nullptr;
  if (!models || !models->is_object()) return {path, {}};

  std::string rows;
  {
    std::lock_guard lock(cache_mu);
    UsageEntry& entry = cache_entry(path);
    // nlohmann's object keeps its keys in ascending byte order, the order the rows come out in.
    for (const auto& [model, value] : models->items()) {
      const Json* cost = json_member(value, "cost");
      UsageTotals next = totals_of(value, cost ? json_member(*cost, "total") : nullptr);
      auto known = entry.totals.find(model);
      UsageTotals last = known != entry.totals.end() ? known->second : UsageTotals{};
      // Equal totals make no row, so a repeated event adds nothing, and neither does a new model
      // whose counters are all zero.
      if (next == last) continue;

      UsageTotals add = next;
      // One lower token counter means the agent began counting anew, and then the new totals are
      // the whole increase. From input 100, output 40 to 130 and 55 the row adds 30 and 15; a
      // following 20 and 5 adds 20 and 5. The test also keeps the unsigned subtractions below from
      // wrapping. Cost isn't part of it, so a cost that falls alone adds 0.
      bool restarted = next.input < last.input || next.output < last.output || next.cache_read < last.cache_read ||
                       next.cache_write < last.cache_write;
      if (!restarted) {
        add.input = next.input - last.input;
        add.output = next.output - last.output;
        add.cache_read = next.cache_read - last.cache_read;
        add.cache_write = next.cache_write - last.cache_write;
        add.cost = next.cost - last.cost > 0 ? next.cost - last.cost : 0.0;
      }
      Json row = totals_json(add);
      row["at"] = unix_now_ms();
      row["submissionId"] = entry.submission ? Json(*entry.submission) : Json(nullptr);
      row["model"] = model;
      row["total"] = totals_json(next);
      entry.totals[model] = next;
      // Compact output keeps the row on one line, and the replace handler writes a substitute for
      // invalid UTF-8 where dump would otherwise throw.
      rows += row.dump(-1, ' ', false, Json::error_handler_t::replace);
      rows += '\n';
    }
  }
  return {path, std::move(rows)};
}

void usage_rows_append(const UsageRows& rows) {
  if (rows.bytes.empty()) return;
  if (auto written = append_rows(rows.path, rows.bytes); !written)
    std::cerr << "usage: could not append to " << rows.path.string() << ": " << written.error().message << "\n";
}

void usage_changed_record(const fs::path& session_dir, std::string_view agent_id, const Json& event) {
  usage_rows_append(usage_changed_account(session_dir, agent_id, event));
}

void usage_submission_set(const fs::path& session_dir, std::string_view agent_id, const Json& event) {
  // Stays empty when the run has no inputs, which clears the previous submission so later rows
  // carry null. A first input that isn't text is stored as its JSON.
  std::optional<std::string> submission;
  if (const Json* inputs = json_member(event, "inputs"); inputs && inputs->is_array() && !inputs->empty()) {
    const Json& first = inputs->front();
    submission =
        first.is_string() ? first.get<std::string>() : first.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  const fs::path path = usage_log_path(session_dir, agent_id);
  std::lock_guard lock(cache_mu);
  cache_entry(path).submission = std::move(submission);
}

void usage_cache_forget_for_test(const fs::path& path) {
  std::lock_guard lock(cache_mu);
  // This drops the submission too, not just the totals.
  cache().erase(path.string());
}

}  // namespace orvanta
