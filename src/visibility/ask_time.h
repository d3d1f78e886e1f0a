// The two time texts the ask replies and kept records share, and the modification time of a file
// in the same milliseconds as every other time of an ask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string iso_time_from_ms(std::uint64_t ms);
// "YYYY-MM-DD HH:MM UTC": the minute the time falls in (seconds dropped, not rounded).
std::string utc_minute_text(std::uint64_t ms);
// The file's modification time (links followed) in whole milliseconds since 1970; none when it
// can't be read or lies before 1970.
std::optional<std::uint64_t> file_mtime_ms(const std::filesystem::path& path);

}  // namespace orvanta
