// The wall clock.
#pragma once
#include <cstdint>

namespace orvanta {
// Nanoseconds since the Unix epoch, negative before it.
std::int64_t wall_clock_ns();
// Milliseconds since 1970-01-01 UTC, rounded down; 0 for a clock at or before the epoch.
std::uint64_t unix_now_ms();
// The conversion itself, for a clock reading in nanoseconds since the epoch.
std::uint64_t unix_ms_from_ns(std::int64_t ns);
}  // namespace orvanta
