// The chat's transcript, kept in the agent's own SQLite file so that a restart (after a crash
// or a quit) carries the conversation on. Entries are only ever appended; a few named values
// (whether a run was open, the usage totals) sit beside them. Not thread-safe: the host holds
// its own lock around every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct sqlite3;

namespace orvanta::agent {

class Transcript {
 public:
  // Opens (creating when missing) the file and its parent folder, and reads every entry.
  // "store" with the database's text when the file can't be opened or isn't ours.
  static Result<std::unique_ptr<Transcript>> open(const std::filesystem::path& path);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  const std::vector<Json>& entries() const { return rows; }
  const Json* find(const std::string& id) const;

  // A fresh entry id, never used before in this file: "e" and a number. Request ids made
  // from it ("retry:e7", "continue:last:e9") take numbers that no row carries as its own id.
  std::string next_id();

  // A number that an id made by next_id carries outside the entries' own ids (a request id of
  // a message still queued) is never given again.
  void note_id(std::string_view id);

  // Stores the entry (an object with a text `id`) before it is kept in memory, so what the
  // desktop was told is always on disk.
  Status append(const Json& entry);

  std::optional<std::string> meta_get(const std::string& key) const;
  Status meta_set(const std::string& key, const std::string& value);

 private:
  Transcript() = default;
  sqlite3* db = nullptr;
  std::vector<Json> rows;
  std::uint64_t last_number = 0;
};

}  // namespace orvanta::agent
