#include "base/clock.h"

#include <time.h>

namespace orvanta {

std::int64_t wall_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t unix_ms_from_ns(std::int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000;
}

std::uint64_t unix_now_ms() { return unix_ms_from_ns(wall_clock_ns()); }

}  // namespace orvanta
