/*
 * Reads the system's realtime clock as one nanosecond count, which can jump when reset.
 */
#include "platform/clock.h"

#include <time.h>

namespace orvanta::platform {

std::int64_t wall_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace orvanta::platform
