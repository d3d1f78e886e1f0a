// What the person turned down, per project: `declined.json` (declined changes, one per check and
// file) and `dismissed.json` (dismissed suggestion keys). Audits read both so that they don't
// propose the same thing again.
//
// Readers never fail: a missing or damaged file reads as an empty list. Writers hold
// `visibility_write_lock` and refuse to write over a damaged file, which they leave as it is for
// the person to look at, rather than replace it with a list that lost its old entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

struct DeclinedItem {
  std::string check_id;
  std::string file;
  std::uint64_t at = 0;
  std::string snapshot_id;
  std::string change_id;
};

// {checkId, file, at, snapshotId, changeId}, as the list file keeps it and the review shows it.
OrderedJson declined_item_json(const DeclinedItem& d);

// 1 to 120 characters, the first a-z or 0-9, the rest a-z, 0-9, "-", ".", ":" or "_".
bool suggestion_key_check(std::string_view key);

std::vector<DeclinedItem> declined_load(const std::filesystem::path& data, std::string_view project_id);
std::vector<std::string> dismissed_load(const std::filesystem::path& data, std::string_view project_id);

// Writes the whole list (visibility io error on failure).
Status declined_save(const std::filesystem::path& data, std::string_view project_id,
                     const std::vector<DeclinedItem>& items);
// Adds declined items: an item for the same check and file as an older one replaces it at the
// end. Run under `visibility_write_lock`; sends no event. Refuses (io) over a damaged file.
Status declined_record(const std::filesystem::path& data, std::string_view project_id,
                       const std::vector<DeclinedItem>& items);

// The keys of `dismissed.json` with `key` added at the end unless present, written even when it
// was; refuses (io) over a damaged file. Run under `visibility_write_lock`.
Status dismissed_add(const std::filesystem::path& data, std::string_view project_id, const std::string& key);

}  // namespace orvanta
