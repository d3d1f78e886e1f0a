/*
 * Turns millisecond times into the texts asks show, and reads a file's modification time in the
 * same unit.
 */
#include "visibility/ask_time.h"

#include <sys/stat.h>

#include "base/clock.h"

namespace orvanta {

std::string iso_time_from_ms(std::uint64_t ms) { return iso_time(ms); }

std::string utc_minute_text(std::uint64_t ms) {
  std::string iso = iso_time_from_ms(ms);
  auto t = iso.find('T');
  if (t == std::string::npos || iso.size() < t + 6) return iso;
  // For 2024-05-06T07:08:59.000Z the T is at 10 and the five characters after it are 07:08.
  return iso.substr(0, t) + " " + iso.substr(t + 1, 5) + " UTC";
}

std::optional<std::uint64_t> file_mtime_ms(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Checked before the cast, which would turn negative seconds into a huge number.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace orvanta
