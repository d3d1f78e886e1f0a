// The precise wall clock.
#pragma once
#include <cstdint>

namespace orvanta::platform {
// Nanoseconds since the Unix epoch, negative before it.
std::int64_t wall_clock_ns();
}
