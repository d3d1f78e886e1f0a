// What the ask, its replay and the save of its answers share: where a path an agent gives lands
// inside its session folder, reading the files agents hand over, reading a kept ask record, and
// the replies for a failed account call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

// The most of a JSON file an agent hands over (an answers or next-steps file), and of a kept record.
inline constexpr std::uint64_t kAskJsonFileCap = 32ull * 1024 * 1024;

// A path inside the session folder, or none: the text trimmed (blank gives none), a relative one
// taken from the session folder, none with a ".." part; the part that exists made canonical (links
// resolved) with the missing parts put back. It must lie inside the canonical session folder (the
// folder itself counts) and outside its hidden `.orvanta` folder.
std::optional<std::filesystem::path> session_inner_path(const std::filesystem::path& session_dir,
                                                        std::string_view text);
std::optional<std::filesystem::path> session_inner_path(const OpenSession& session, std::string_view text);

// Equal component by component (a trailing separator doesn't count).
bool path_same(const std::filesystem::path& a, const std::filesystem::path& b);

// The bytes of a regular file of at most `cap` bytes, links followed. Anything else is refused
// without waiting on it: a FIFO or device is opened without blocking and never read, and no more
// than `cap` + 1 bytes are read. Codes: not_found, not_regular, too_large, io (the system's text).
Result<std::string> regular_file_read(const std::filesystem::path& path, std::uint64_t cap);

// A JSON file an agent named, parsed; the refusal is `usage` (a 400 reply) with "{label} is too
// large", "{label} is not a file", the system's own text, or "{label} is not valid JSON: {why}".
Result<Json> json_file_read(const std::filesystem::path& path, std::string_view label);

// The kept record of the ask, whole; none when the id isn't an ask id, the project has no asks
// folder, or the file can't be read or isn't JSON.
std::optional<Json> ask_record_read(const std::filesystem::path& data, std::string_view project_id,
                                    std::string_view ask_id);

// A whole number of 0 or more (however it was read), or none: for counts and times in agents'
// lines and kept records.
std::optional<std::uint64_t> json_unsigned(const Json* value);

// (answered, mentioned) of a kept record: answered cells of assistants whose summary is "asked".
std::pair<std::uint64_t, std::uint64_t> ask_record_counts(const Json& record);

// The refusal for an account call that didn't succeed: no answer (status 0) is `network` 503, 401
// is `authentication_required`, any other status keeps the account's own code, message and
// details where they are well formed. `action` completes "Couldn’t {action}".
PanelReply account_error_map(std::uint16_t status, const Json& body, std::string_view action);

}  // namespace orvanta
