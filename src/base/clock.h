// The wall clock.
#pragma once
#include <cstdint>
#include <string>

namespace orvanta {
// Nanoseconds since the Unix epoch, negative before it.
std::int64_t wall_clock_ns();
// Milliseconds since 1970-01-01 UTC, rounded down; 0 for a clock at or before the epoch.
std::uint64_t unix_now_ms();
// The conversion itself, for a clock reading in nanoseconds since the epoch.
std::uint64_t unix_ms_from_ns(std::int64_t ns);
// "2025-01-02T03:04:05.678Z" for milliseconds since the epoch, in UTC.
std::string iso_time(std::uint64_t ms);
}  // namespace orvanta
