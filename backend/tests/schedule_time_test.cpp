// Wall times in IANA zones turned into instants: clock changes forward and back, zones whose
// change is not a whole hour, and the publishing window.
#include "schedule_time.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace orvanta::backend::test {
namespace {

// Checks resolve_schedule(), which turns a wall time, a zone and an optional occurrence into
// milliseconds since 1970, or into an error with a code and message. The first test runs a table
// of TimeCase rows under a window too wide to matter, so only the zone rules decide; the second
// reads the messages and details; the last moves a time across the window's edges. Each test
// passes `now` in itself, so the day it runs on makes no difference.
struct TimeCase {
  const char* name;
  const char* wall_time;
  const char* zone;
  // Which pass of a repeated hour is meant, "first" or "second"; nullopt when none was named.
  std::optional<std::string> occurrence;
  const char* code;     // the refusal, or "" when it resolves
  const char* instant;  // the resolved instant in UTC
};

TEST(ScheduleTime, WallTimesResolveInTheirZoneAndGapsAreRefused) {
  // Far enough from every case that no window refuses them.
  const ScheduleWindow any{0, ~0ull / 2};
  const std::uint64_t now = 0;
  // In an overlap both offsets apply in turn: Berlin's 02:30 is 00:30Z at +2 and 01:30Z at +1. A
  // gap has no pass to name, so an occurrence can't rescue it. Lord Howe moves by half an hour,
  // from 02:00 to 02:30: 02:15 is missing, and 02:30 is valid at +11, which is 15:30Z the day
  // before.
  const std::vector<TimeCase> cases = {
      {"berlin summer", "2026-07-01T12:00", "Europe/Berlin", std::nullopt, "", "2026-07-01T10:00:00.000Z"},
      {"berlin gap", "2026-03-29T02:30", "Europe/Berlin", std::nullopt, "time_gap", ""},
      {"berlin gap even with an occurrence", "2026-03-29T02:30", "Europe/Berlin", "first", "time_gap", ""},
      {"berlin overlap unnamed", "2026-10-25T02:30", "Europe/Berlin", std::nullopt, "time_ambiguous", ""},
      {"berlin overlap first", "2026-10-25T02:30", "Europe/Berlin", "first", "", "2026-10-25T00:30:00.000Z"},
      {"berlin overlap second", "2026-10-25T02:30", "Europe/Berlin", "second", "", "2026-10-25T01:30:00.000Z"},
      {"new york gap", "2026-03-08T02:30", "America/New_York", std::nullopt, "time_gap", ""},
      {"new york overlap second", "2026-11-01T01:30", "America/New_York", "second", "", "2026-11-01T06:30:00.000Z"},
      {"lord howe half hour gap", "2026-10-04T02:15", "Australia/Lord_Howe", std::nullopt, "time_gap", ""},
      {"lord howe after the gap", "2026-10-04T02:30", "Australia/Lord_Howe", std::nullopt, "",
       "2026-10-03T15:30:00.000Z"},
      {"kolkata half hour offset", "2026-01-15T09:00", "Asia/Kolkata", std::nullopt, "", "2026-01-15T03:30:00.000Z"},
      {"utc", "2026-02-28T23:59", "UTC", std::nullopt, "", "2026-02-28T23:59:00.000Z"},
      {"occurrence on a plain time is harmless", "2026-01-15T09:00", "UTC", "second", "", "2026-01-15T09:00:00.000Z"},
      {"unknown zone", "2026-01-15T09:00", "Mars/Olympus", std::nullopt, "time_invalid", ""},
      {"empty zone", "2026-01-15T09:00", "", std::nullopt, "time_invalid", ""},
      {"no such day", "2026-02-29T09:00", "UTC", std::nullopt, "time_invalid", ""},
      {"leap day", "2028-02-29T09:00", "UTC", std::nullopt, "", "2028-02-29T09:00:00.000Z"},
      {"hour 24", "2026-01-15T24:00", "UTC", std::nullopt, "time_invalid", ""},
      {"seconds given", "2026-01-15T09:00:00", "UTC", std::nullopt, "time_invalid", ""},
      {"unknown occurrence", "2026-10-25T02:30", "Europe/Berlin", "third", "time_invalid", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = resolve_schedule(c.wall_time, c.zone, c.occurrence, any, now);
    if (std::string(c.code).empty()) {
      ASSERT_TRUE(at.has_value()) << at.error().error << ": " << at.error().message;
      EXPECT_EQ(iso_time(*at), c.instant);
    } else {
      // An ASSERT, so that a time that did resolve ends the test here, before the lines below ask
      // for an error.
      ASSERT_FALSE(at.has_value()) << iso_time(*at);
      EXPECT_EQ(at.error().error, c.code);
      EXPECT_EQ(at.error().status, 422u);
    }
  }
}

TEST(ScheduleTime, MessagesNameTheTimeZoneAndBothInstants) {
  auto gap = resolve_schedule("2026-03-29T02:30", "America/Sao_Paulo", std::nullopt, {0, ~0ull / 2}, 0);
  ASSERT_TRUE(gap.has_value()) << "São Paulo keeps no summer time";
  // The same wall time that just resolved in São Paulo falls into Berlin's gap, so the zone
  // decides and not the date.
  gap = resolve_schedule("2026-03-29T02:30", "Europe/Berlin", std::nullopt, {0, ~0ull / 2}, 0);
  EXPECT_EQ(gap.error().message,
            "02:30 doesn’t exist on that day in Europe/Berlin because the clocks move forward. Choose another time.");
  auto twice = resolve_schedule("2026-11-01T01:30", "America/New_York", std::nullopt, {0, ~0ull / 2}, 0);
  ASSERT_EQ(twice.error().error, "time_ambiguous");
  // 01:30 comes at -4 and again at -5, giving 05:30Z and 06:30Z. They are listed earliest first,
  // in the order of "first" and "second".
  EXPECT_EQ(twice.error().details["instants"], (Json{"2026-11-01T05:30:00.000Z", "2026-11-01T06:30:00.000Z"}));
}

TEST(ScheduleTime, TheWindowBoundsTheInstant) {
  // 2026-07-01T10:00Z, and Facebook's and YouTube's windows.
  const std::uint64_t now = 1782900000000ull;
  ASSERT_EQ(iso_time(now), "2026-07-01T10:00:00.000Z");
  // The shortest lead comes first, then the longest, both in milliseconds: 60000 to a minute and
  // 86400000 to a day.
  const ScheduleWindow facebook{10 * 60000ull, 30 * 86400000ull}, youtube{15 * 60000ull, 60 * 86400000ull};
  // Both edges belong to the window. From 10:00 on 1 July, Facebook takes 10:10 but not 10:09, and
  // 10:00 on 31 July, exactly 30 days on, but not 10:01. YouTube's 60 days end at 10:00 on 30
  // August.
  struct Case {
    const char* wall_time;
    ScheduleWindow window;
    const char* code;
    const char* message;
  } cases[] = {
      {"2026-07-01T10:09", facebook, "time_too_soon", "Choose a time at least 10 minutes from now, or publish now."},
      {"2026-07-01T10:10", facebook, "", ""},
      {"2026-07-31T10:00", facebook, "", ""},
      {"2026-07-31T10:01", facebook, "time_too_far", "Choose a time within the next 30 days."},
      {"2026-07-01T10:14", youtube, "time_too_soon", "Choose a time at least 15 minutes from now, or publish now."},
      {"2026-08-31T10:00", youtube, "time_too_far", "Choose a time within the next 60 days."},
      {"2026-08-30T10:00", youtube, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wall_time);
    auto at = resolve_schedule(c.wall_time, "UTC", std::nullopt, c.window, now);
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(at.has_value()) << at.error().message;
    } else {
      ASSERT_FALSE(at.has_value());
      EXPECT_EQ(at.error().error, c.code);
      EXPECT_EQ(at.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace orvanta::backend::test
