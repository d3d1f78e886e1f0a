// A scheduled time as the person chose it (a wall time in an IANA zone, and which of two when
// the clocks go back) turned into one instant, with the zone's rules from ICU's data. A wall
// time the clocks skip is refused, never moved to another time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api.h"

namespace orvanta::backend {

// The instants at which `wall_time` ("YYYY-MM-DDTHH:MM") reads on the clocks of `zone`, in
// ascending order: none in a gap, two in an overlap. Nothing when the text or zone is not valid.
std::optional<std::vector<std::uint64_t>> wall_time_instants(const std::string& wall_time, const std::string& zone);

struct ScheduleWindow {
  std::uint64_t earliest_ms = 0, latest_ms = 0;  // from now
};

// The instant to publish at. Refusals (422): `time_invalid`, `time_gap`, `time_ambiguous`
// (no `occurrence` for a time that happens twice), `time_too_soon`, `time_too_far`.
ApiResult<std::uint64_t> resolve_schedule(const std::string& wall_time, const std::string& zone,
                                          const std::optional<std::string>& occurrence, const ScheduleWindow& window,
                                          std::uint64_t now);

}  // namespace orvanta::backend
