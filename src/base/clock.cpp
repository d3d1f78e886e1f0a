/*
 * Reads the system's real-time clock and converts epoch times to milliseconds and to UTC text.
 */
#include "base/clock.h"

#include <time.h>

#include <cstdio>
#include <ctime>

namespace orvanta {

std::int64_t wall_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t unix_ms_from_ns(std::int64_t ns) {
  // Checked before the cast, which would turn a negative reading into a huge number.
  if (ns <= 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000;
}

std::uint64_t unix_now_ms() { return unix_ms_from_ns(wall_clock_ns()); }

// 1735787045678 splits into 1735787045 seconds and 678 ms, giving "2025-01-02T03:04:05.678Z".
std::string iso_time(std::uint64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(ms % 1000));
  return buf;
}

}  // namespace orvanta
