/*
 * Turns a wall time in a named zone into one UTC instant, or refuses it with a 422. The text is
 * first read as if it were UTC, then shifted by offsets the zone has around that moment, and a
 * shifted instant is kept only if the zone's clocks really show the text then. resolve_schedule
 * picks among the instants found and holds the pick to the caller's window. Nothing is kept
 * between calls.
 */
#include "schedule_time.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/clock.h"

namespace orvanta::backend {

namespace {

constexpr std::int64_t kHourMs = 3600LL * 1000;

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so a leap day falls at the end of its year, in 400-year eras of
  // 146097 days. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097
  // + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The wall time read as if it were UTC, in milliseconds; nothing unless it is a real date and time.
std::optional<std::int64_t> wall_as_utc(const std::string& t) {
  if (t.size() != 16 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(t.substr(at, n)); };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2);
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes month_days. February 30 of 2024 passes here and stops
  // at the day check, where last is 29.
  if (y < 1970 || mo < 1 || mo > 12 || h > 23 || mi > 59) return std::nullopt;
  int last = month_days[mo - 1] + (mo == 2 && leap(y) ? 1 : 0);
  if (d < 1 || d > last) return std::nullopt;
  return (days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 24 + h) * kHourMs +
         mi * 60LL * 1000;
}

std::unique_ptr<icu::TimeZone> zone_named(const std::string& name) {
  if (name.empty() || name.size() > 64) return nullptr;
  std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
  icu::UnicodeString id;
  // An unknown name gives ICU's unknown zone rather than a failure.
  if (!z || z->getID(id) == icu::UnicodeString(u"Etc/Unknown")) return nullptr;
  return z;
}

std::optional<std::int64_t> offset_at(const icu::TimeZone& z, std::int64_t t) {
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  z.getOffset(static_cast<UDate>(t), false, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  return static_cast<std::int64_t>(raw) + dst;
}

std::string shown_zone(std::string zone) {
  std::replace(zone.begin(), zone.end(), '_', ' ');
  return zone;
}

ApiError time_refusal(const char* code, std::string message, Json details = Json::object()) {
  if (!details.contains("field")) details["field"] = "wallTime";
  return ApiError{422, code, std::move(message), std::move(details)};
}

}  // namespace

std::optional<std::vector<std::uint64_t>> wall_time_instants(const std::string& wall_time, const std::string& zone) {
  auto u = wall_as_utc(wall_time);
  auto z = zone_named(zone);
  if (!u || !z) return std::nullopt;
  std::vector<std::int64_t> found;
  // Offsets are sampled well before, at and well after the time, so both sides of a nearby clock
  // change are tried. New York, 2024-11-03T01:30: offsets -4 h and -5 h give 05:30Z and 06:30Z,
  // and both read back as 01:30. For 2024-03-10T02:30 the same offsets give 06:30Z and 07:30Z,
  // which read 01:30 and 03:30, so none is kept.
  for (std::int64_t p : {*u - 14 * kHourMs, *u, *u + 14 * kHourMs}) {
    auto at_p = offset_at(*z, p);
    if (!at_p) return std::nullopt;
    std::int64_t c = *u - *at_p;
    auto at_c = offset_at(*z, c);
    if (!at_c) return std::nullopt;
    if (c + *at_c == *u && std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::uint64_t> out;
  for (auto c : found)
    if (c >= 0) out.push_back(static_cast<std::uint64_t>(c));
  return out;
}

ApiResult<std::uint64_t> resolve_schedule(const std::string& wall_time, const std::string& zone,
                                          const std::optional<std::string>& occurrence, const ScheduleWindow& window,
                                          std::uint64_t now) {
  // Checked first so that the refusal names the zone as the bad field; a missing result from
  // wall_time_instants is then put down to the date and time.
  if (!zone_named(zone))
    return std::unexpected(
        time_refusal("time_invalid", "This time zone is not known. Choose another.", Json{{"field", "timeZone"}}));
  auto instants = wall_time_instants(wall_time, zone);
  if (!instants) return std::unexpected(time_refusal("time_invalid", "Choose a date and time."));
  if (occurrence && *occurrence != "first" && *occurrence != "second")
    return std::unexpected(time_refusal("time_invalid", "Use first or second.", Json{{"field", "occurrence"}}));
  // The text has passed the 16-character check, so this is its HH:MM part.
  std::string time = wall_time.substr(11);
  if (instants->empty())
    return std::unexpected(time_refusal("time_gap", time + " doesn’t exist on that day in " + shown_zone(zone) +
                                                        " because the clocks move forward. Choose another time."));
  // For a time that happens once, occurrence is checked for spelling but changes nothing.
  std::uint64_t at = instants->front();
  if (instants->size() > 1) {
    Json candidates = Json::array();
    for (auto i : *instants) candidates.push_back(iso_time(i));
    if (!occurrence)
      return std::unexpected(time_refusal(
          "time_ambiguous",
          time + " happens twice that day in " + shown_zone(zone) + ". Choose the first or the second time.",
          Json{{"instants", candidates}}));
    if (*occurrence == "second") at = instants->back();
  }
  // Both bounds are inclusive and are added to now. Subtracting now from a time already past would
  // wrap, as the values are unsigned.
  if (at < now + window.earliest_ms)
    return std::unexpected(time_refusal(
        "time_too_soon", "Choose a time at least " + std::to_string(std::llround(window.earliest_ms / 60000.0)) +
                             " minutes from now, or publish now."));
  if (at > now + window.latest_ms)
    return std::unexpected(time_refusal(
        "time_too_far",
        "Choose a time within the next " + std::to_string(std::llround(window.latest_ms / 86400000.0)) + " days."));
  return at;
}

}  // namespace orvanta::backend
