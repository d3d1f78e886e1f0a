// The kept answers of asks: one record file `asks/<askId>.json` per ask in the project's
// Visibility folder, written when an ask ends and kept until 30 newer ones push it out. The save
// sends only these records, the ledger counts them when its own file is gone, and a replay finds
// an earlier ask among them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

// One version of a file: a file replaced whole (a new inode) or changed in place differs in one
// of these, so caches of what was read from it are checked against it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_from(const struct stat& st);
std::int64_t ns_of(const struct timespec& t);

inline constexpr std::size_t kKeptRecordsMax = 30;

// `<visibility>/asks`, or the io failure "not a project id".
Result<std::filesystem::path> ask_store_dir(const std::filesystem::path& data, std::string_view project_id);

// "ask" and 16 lower-case hexadecimal digits.
bool ask_id_valid(std::string_view text);

// One kept record in the asks folder.
struct KeptRecordFile {
  std::uint64_t modified_ms = 0;
  std::filesystem::path path;
};

// The kept records of the folder (files named `<askId>.json`), in listing order; a file whose
// time can't be read or lies before 1970 is left out. Fails when the folder can't be listed.
Result<std::vector<KeptRecordFile>> asks_list_records(const std::filesystem::path& dir);
// The same, oldest first: by modification time, then by path.
void kept_records_sort(std::vector<KeptRecordFile>& records);

// The head of a kept record: what the ledger and the replay need without the answers.
struct StoredHead {
  std::optional<std::string> agent_id;
  std::optional<bool> free;
  std::optional<std::string> out;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> settings_version;
  std::optional<std::string> site_url;
  std::optional<std::uint64_t> started_at;
};

// The head, or a failure when the file can't be read, isn't a JSON object or one of the head's
// keys has the wrong type.
Result<StoredHead> stored_head_read(const std::filesystem::path& file);

// What a kept record counts for in the ledger: its session (empty when unknown) and its time.
struct StoredAsk {
  std::string session_id;
  std::uint64_t at = 0;
};
// One entry per kept record of the folder that isn't free, in listing order; a record whose head
// can't be read still counts, without a session. Fails when the folder can't be listed.
Result<std::vector<StoredAsk>> stored_heads_read(const std::filesystem::path& dir);

// The whole record, read as JSON (at most 32 MiB, a regular file).
Result<Json> stored_record_read(const std::filesystem::path& file);

// Writes `<dir>/<askId>.json` (two-space indentation, keys sorted) through the atomic write and
// answers its path. Fails "not an ask id" for a malformed id.
Result<std::filesystem::path> kept_record_write(const std::filesystem::path& dir, std::string_view ask_id,
                                                const Json& record);

// Leaves at most 30 kept records: the oldest go first, except `keep` (the record just written),
// which stays and still takes up one of the places. Removal failures are skipped.
void kept_records_prune(const std::filesystem::path& dir, const std::filesystem::path& keep);

}  // namespace orvanta
