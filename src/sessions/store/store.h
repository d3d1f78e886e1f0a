// Where sessions live on disk and how their record file is written, read and loaded for a
// command: `<app data>/sessions/<id>/.orvanta/session.json`.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sessions/store/record.h"

namespace orvanta {

// "s" and 12 lower-case hexadecimal digits.
bool session_id_valid(std::string_view id);

// `<app data>/sessions`.
std::filesystem::path sessions_root(const std::filesystem::path& data_dir);
// `<app data>/sessions/<id>`; invalid_input "not a session id" for an id that fails the rule.
Result<std::filesystem::path> session_dir(const std::filesystem::path& data_dir, std::string_view id);
std::filesystem::path session_meta_path(const std::filesystem::path& session_folder);

// Writes the record through `session.json.tmp`, flushed to disk before it is renamed into place.
// `.orvanta` must exist already; nothing is created around it. A failure is "io" with the
// system's text.
Status session_meta_write(const std::filesystem::path& session_folder, const SessionMeta& meta);

// Reads the record by the reading rules: "io" with the system's text when the file can't be
// read, "invalid_input" when it breaks the rules or is "made by a newer orvanta".
Result<SessionMeta> session_meta_read(const std::filesystem::path& session_folder);

// The owner (and, when given, the project) must match: else not_found "This session belongs to
// another account or project.".
Status session_check_owner(const SessionMeta& meta, std::string_view user_id,
                           std::optional<std::string_view> project_id);

// Loads a session that isn't open for a command: io "not a session id", not_found "This session is
// no longer on this computer.", or the owner check's error.
Result<std::pair<std::filesystem::path, SessionMeta>> session_store_load(const std::filesystem::path& data_dir,
                                                                         std::string_view id, std::string_view user_id,
                                                                         std::optional<std::string_view> project_id);

// The name of a record write's temporary file, beside session.json.
inline constexpr const char* kSessionMetaTemp = "session.json.tmp";

// Removes what interrupted writes left in a session folder and its `.orvanta` (session.json.tmp
// and the atomic writes' temporary files; nothing else). A failure goes to standard error.
void session_folder_sweep(const std::filesystem::path& session_folder);

// The text of a session's messages about a missing or foreign session.
inline constexpr const char* kSessionGone = "This session is no longer on this computer.";
inline constexpr const char* kSessionForeign = "This session belongs to another account or project.";
inline constexpr const char* kSessionNotOpen = "This session isn't open.";

}  // namespace orvanta
