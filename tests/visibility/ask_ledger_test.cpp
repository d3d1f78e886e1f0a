// The ask ledger and its limits at a fixed clock: which asks count in the day and session
// windows, when the next one may start, and what a missing or damaged ledger stands for.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "support/temp_dir.h"
#include "visibility/ask_ledger.h"
#include "visibility/ask_records.h"
#include "visibility/ask_time.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::TempDir;

constexpr std::uint64_t kNow = 1'750'000'000'000;  // a fixed "now"
constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;
// The top of the range, for checking that sums stop there instead of wrapping round to small
// times.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// kS sorts before kOther, and the expected order of the sessions list depends on that.
const std::string kS = "s000000000001";
const std::string kOther = "s000000000002";

// A second call replaces the file, which lets the damaged ledger cases use the same path one after
// another.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Splits milliseconds into seconds and nanoseconds: 90200 becomes 90 s and 200000000 ns. It has to
// run after the file is written, because a write sets the change time to the real clock, and the
// tests need times relative to kNow.
void set_mtime(const fs::path& p, std::uint64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The two edges differ. An ask exactly one window old no longer counts, while one exactly a window
// ahead still does, and a millisecond further it doesn't. Times ahead of now can come from a clock
// that was set back, so they count for a while but not without end.
TEST(AskWindows, WhatCountsInAWindow) {
  // The last three cases sit where unsigned arithmetic would wrap: 5 minus a day is below zero,
  // and a day added to a time near kMax is past the top.
  struct Case {
    const char* name;
    std::uint64_t at;
    std::uint64_t now;
    std::uint64_t w;
    bool counts;
  } cases[] = {
      {"exactly a window old", kNow - kDay, kNow, kDay, false},
      {"a minute younger", kNow - kDay + kMin, kNow, kDay, true},
      {"now", kNow, kNow, kDay, true},
      {"two hours ahead", kNow + 2 * kHour, kNow, kDay, true},
      {"a window ahead", kNow + kDay, kNow, kDay, true},
      {"past a window ahead", kNow + kDay + 1, kNow, kDay, false},
      {"eight days ahead, session window", kNow + 8 * kDay, kNow, 7 * kDay, false},
      {"time zero near the epoch", 0, 5, kDay, true},
      {"saturating at the top", kMax, kMax - 1, kDay, true},
      {"far past with now near the top", 0, kMax, kDay, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ask_counts_in_window(c.at, c.now, c.w), c.counts) << c.name;
}

// At most three asks fit in a window, so a place opens when the third newest leaves it. With fewer
// than three, the oldest one decides. The times may come in any order: the four below are 1, 4, 2
// and 3 hours old, and the one of 3 hours counts.
TEST(AskWindows, NextTimeIsWhenTheOldestOfTheLastThreeLeaves) {
  EXPECT_EQ(ask_window_next_at({kNow - kHour}, kDay), kNow - kHour + kDay);
  EXPECT_EQ(ask_window_next_at({kNow - kHour, kNow - 3 * kHour}, kDay), kNow - 3 * kHour + kDay);
  // Four counted: the second oldest of them.
  EXPECT_EQ(ask_window_next_at({kNow - kHour, kNow - 4 * kHour, kNow - 2 * kHour, kNow - 3 * kHour}, kDay),
            kNow - 3 * kHour + kDay);
  // kMax - 5 plus a day would overflow, so the result stops at kMax.
  EXPECT_EQ(ask_window_next_at({kMax - 5, kMax - 1, kMax}, kDay), kMax);
}

// The first case fills both bounds at once, and the session's is the one reported. Its next time
// is 7 days after the oldest ask, the day's just 24 hours after it, so naming the day would
// promise a start that the session bound still refuses.
TEST(AskLimits, SessionAndDayBounds) {
  auto e = [](std::uint64_t at, const std::string& s) { return AskEntry{at, s}; };
  struct Case {
    const char* name;
    std::vector<AskEntry> entries;
    std::string session;
    std::optional<AskBoundKind> kind;
    std::uint64_t next;
  } cases[] = {
      {"three of S in three hours stop S on its own window",
       {e(kNow - kHour, kS), e(kNow - 2 * kHour, kS), e(kNow - 3 * kHour, kS)},
       kS,
       AskBoundKind::Session,
       kNow - 3 * kHour + 7 * kDay},
      {"and another session on the day",
       {e(kNow - kHour, kS), e(kNow - 2 * kHour, kS), e(kNow - 3 * kHour, kS)},
       kOther,
       AskBoundKind::Day,
       kNow - 3 * kHour + kDay},
      {"three of S over six days stop S",
       {e(kNow - 6 * kDay, kS), e(kNow - 5 * kDay, kS), e(kNow - kMin, kS)},
       kS,
       AskBoundKind::Session,
       kNow - 6 * kDay + 7 * kDay},
      {"but not a new session",
       {e(kNow - 6 * kDay, kS), e(kNow - 5 * kDay, kS), e(kNow - kMin, kS)},
       kOther,
       std::nullopt,
       0},
      {"asks of unknown sessions fill the day",
       {e(kNow - kHour, ""), e(kNow - kHour, ""), e(kNow - kHour, "")},
       kS,
       AskBoundKind::Day,
       kNow - kHour + kDay},
      {"two in the day leave room", {e(kNow - kHour, kOther), e(kNow - 2 * kHour, kOther)}, kS, std::nullopt, 0},
      {"old entries don't count",
       {e(kNow - 8 * kDay, kS), e(kNow - 8 * kDay, kS), e(kNow - 8 * kDay, kS)},
       kS,
       std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bound = ask_limits_check(c.entries, c.session, kNow);
    ASSERT_EQ(bound.has_value(), c.kind.has_value());
    // The line above made sure that both are set or both are empty, so here both are empty. The
    // next value of such a case is a filler and isn't compared.
    if (!bound) continue;
    EXPECT_EQ(bound->kind, *c.kind);
    EXPECT_EQ(bound->next_at, c.next);
  }
}

TEST(AskLimits, TheRefusalSaysWhenAndWaitsWholeSeconds) {
  // 90200 ms after the epoch is 00:01:30.200. The message cuts this to the minute, the details
  // keep the milliseconds, and the wait is rounded up from 90.2 to 91 seconds, so that a client
  // waiting that long doesn't come back too early.
  PanelReply day = ask_limit_reply({AskBoundKind::Day, 0 + 90'200}, 0);
  EXPECT_EQ(day.status, 429);
  const Json& e = day.body["error"];
  EXPECT_EQ(e["code"], "limit_reached");
  EXPECT_EQ(e["message"], "Asked 3 times in the last 24 hours. The next ask can start at 1970-01-01 00:01 UTC.");
  EXPECT_EQ(e["details"], Json({{"bound", "day"}, {"nextAt", 90'200}, {"nextAtIso", "1970-01-01T00:01:30.200Z"}}));
  EXPECT_EQ(e["retry_after_seconds"], 91);
  EXPECT_EQ(e["retryable"], false);
  EXPECT_EQ(e["next_action"]["type"], "none");

  PanelReply session = ask_limit_reply({AskBoundKind::Session, kNow + 2000}, kNow);
  EXPECT_EQ(session.body["error"]["message"], "This session asked 3 times in the last 7 days. It can ask again at " +
                                                  utc_minute_text(kNow + 2000) + ", or a new session can ask now.");
  EXPECT_EQ(session.body["error"]["details"]["bound"], "session");
  EXPECT_EQ(session.body["error"]["retry_after_seconds"], 2);
  // A time that has already passed gives a wait of 0, not a negative or wrapped number.
  EXPECT_EQ(ask_limit_reply({AskBoundKind::Day, kNow - 5}, kNow).body["error"]["retry_after_seconds"], 0);
}

TEST(AskBounds, TheBoundsObjectFromALedger) {
  AsksLedger ledger;
  // Four entries fall in the last day, at 2 hours, 1 hour, 30 minutes and 20 minutes, which is one
  // more than the limit, so left stops at 0 instead of going to -1. In the 7-day window kS has
  // two, as its ask of 9 days ago is too old, and kOther has two.
  ledger.entries = {{kNow - 9 * kDay, kS}, {kNow - 6 * kDay, kS},  {kNow - 2 * kHour, kOther},
                    {kNow - kHour, ""},    {kNow - 30 * kMin, kS}, {kNow - 20 * kMin, kOther}};
  OrderedJson b = ask_bounds_build(ledger, kNow, nullptr);
  std::vector<std::string> keys;
  // OrderedJson keeps keys in the order they were added, so comparing this list also fixes the
  // order in which they are written out.
  for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"perDay", "windowMs", "used", "left", "nextAt", "nextAtIso", "perSession",
                                            "sessionWindowMs", "sessions", "damaged", "running"}));
  EXPECT_EQ(b["perDay"], 3);
  EXPECT_EQ(b["windowMs"], 86400000);
  EXPECT_EQ(b["used"], 4);
  EXPECT_EQ(b["left"], 0);
  EXPECT_EQ(b["nextAt"], kNow - 60 * kMin + kDay);  // the second oldest of four + 24 h
  EXPECT_EQ(b["nextAtIso"], iso_time_from_ms(kNow - 60 * kMin + kDay));
  EXPECT_EQ(b["perSession"], 3);
  EXPECT_EQ(b["sessionWindowMs"], 604800000);
  EXPECT_EQ(b["damaged"], false);
  EXPECT_TRUE(b["running"].is_null());
  ASSERT_EQ(b["sessions"].size(), 2u);  // ordered by id; the unknown session forms none
  EXPECT_EQ(b["sessions"][0]["sessionId"], kS);
  EXPECT_EQ(b["sessions"][0]["used"], 2);
  EXPECT_EQ(b["sessions"][0]["left"], 1);
  // kS still has one ask left, so this isn't a wait. It says when its oldest counted ask leaves
  // the window: 6 days old now, so one day from kNow.
  EXPECT_EQ(b["sessions"][0]["nextAt"], kNow - 6 * kDay + 7 * kDay);
  EXPECT_EQ(b["sessions"][1]["sessionId"], kOther);
  EXPECT_EQ(b["sessions"][1]["used"], 2);
  EXPECT_EQ(b["sessions"][1]["nextAtIso"], iso_time_from_ms(kNow - 2 * kHour + 7 * kDay));
}

TEST(AskBounds, EmptyAndOneEntry) {
  // Without entries nothing can leave a window, so both next times are null. The last argument
  // comes back under running, whatever the ledger holds.
  OrderedJson empty = ask_bounds_build({}, kNow, Json{{"askId", "x"}});
  EXPECT_EQ(empty["used"], 0);
  EXPECT_EQ(empty["left"], 3);
  EXPECT_TRUE(empty["nextAt"].is_null());
  EXPECT_TRUE(empty["nextAtIso"].is_null());
  EXPECT_EQ(empty["sessions"], OrderedJson::array());
  EXPECT_EQ(empty["running"]["askId"], "x");

  AsksLedger one;
  one.entries = {{kNow - kHour, kS}, {kNow - 8 * kDay, kOther}};
  OrderedJson b = ask_bounds_build(one, kNow, nullptr);
  EXPECT_EQ(b["used"], 1);
  EXPECT_EQ(b["left"], 2);
  EXPECT_EQ(b["nextAt"], kNow - kHour + kDay);
  EXPECT_EQ(b["sessions"].size(), 1u);  // the session whose only ask is 8 days old is left out
}

// ---- the ledger on disk ----

class LedgerFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the tests don't see each other's ledgers.
  TempDir t;
  const std::string project = "p1";
  fs::path asks_json() const { return t.path() / "projects" / project / "visibility" / "asks.json"; }
  // Turns a small number into a record's path, with 16 hexadecimal digits after ask: 10 gives
  // ask000000000000000a.json.
  fs::path record(int n) const {
    char id[32];
    std::snprintf(id, sizeof id, "ask%016x", n);
    return t.path() / "projects" / project / "visibility" / "asks" / (std::string(id) + ".json");
  }
};

// The records stand in for the ledger: the change time of a file gives the time of the ask, its
// sessionId the session. Record 3 was free and drops out, record 2 doesn't say and counts, and
// record 4 can't be read but still counts, for no known session. The result runs from oldest to
// newest, not in the order of the file names.
TEST_F(LedgerFiles, MissingLedgerIsRebuiltFromKeptRecords) {
  write_file(record(1), Json({{"sessionId", kS}, {"free", false}}).dump());
  write_file(record(2), Json({{"sessionId", kS}}).dump());
  write_file(record(3), Json({{"sessionId", kOther}, {"free", true}}).dump());
  write_file(record(4), "garbage");
  set_mtime(record(1), kNow - 2 * kHour);
  set_mtime(record(2), kNow - 3 * kHour);
  set_mtime(record(3), kNow - kHour);
  set_mtime(record(4), kNow - 10 * kDay);

  AsksLedger l = asks_load(t.path(), project, kNow);
  EXPECT_FALSE(l.damaged);
  EXPECT_EQ(l.entries, (std::vector<AskEntry>{{kNow - 10 * kDay, ""}, {kNow - 3 * kHour, kS}, {kNow - 2 * kHour, kS}}));
  OrderedJson b = ask_bounds_build(l, kNow, nullptr);
  EXPECT_EQ(b["used"], 2);
  ASSERT_EQ(b["sessions"].size(), 1u);
  EXPECT_EQ(b["sessions"][0]["sessionId"], kS);
  EXPECT_EQ(b["sessions"][0]["used"], 2);

  // A project with no files and an id that can't be a project both give an empty ledger rather
  // than an error.
  EXPECT_TRUE(asks_load(t.path(), "another", kNow).entries.empty());
  EXPECT_TRUE(asks_load(t.path(), "not/an id", kNow).entries.empty());
}

// A ledger that can't be read counts as a full day, not as an empty one. Three asks of no known
// session are put at the file's change time, so no session is blamed, and the day opens again 24
// hours after that change without a repair.
TEST_F(LedgerFiles, ADamagedLedgerFillsTheDayFromItsLastChange) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not JSON", "{oops"},
      {"no version", R"({"asks":[]})"},
      {"an entry without a session", R"({"v":1,"asks":[{"at":5}]})"},
      {"a negative time", R"({"v":1,"asks":[{"at":-5,"sessionId":"s"}]})"},
      {"a key given twice", R"({"v":1,"v":1,"asks":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(asks_json(), c.bytes);
    set_mtime(asks_json(), kNow - 5 * kHour);
    AsksLedger l = asks_load(t.path(), project, kNow);
    EXPECT_TRUE(l.damaged);
    EXPECT_EQ(l.entries, std::vector<AskEntry>(3, AskEntry{kNow - 5 * kHour, ""}));
    OrderedJson b = ask_bounds_build(l, kNow, nullptr);
    EXPECT_EQ(b["used"], 3);
    EXPECT_EQ(b["left"], 0);
    EXPECT_EQ(b["damaged"], true);
    auto bound = ask_limits_check(l.entries, kS, kNow);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->kind, AskBoundKind::Day);
    EXPECT_EQ(bound->next_at, kNow - 5 * kHour + kDay);
  }
  // A file changed "in the future" stands for asks made now.
  set_mtime(asks_json(), kNow + kHour);
  // The change time is held to now at the latest. Taken as it is, an hour ahead, it would keep the
  // day full for 25 hours.
  EXPECT_EQ(asks_load(t.path(), project, kNow).entries[0].at, kNow);
  // Recording an ask leaves a damaged ledger as it is while the day is full.
  set_mtime(asks_json(), kNow - kHour);
  std::string before = testing::read_all(asks_json());
  // The result has two layers. The outer one says whether the ledger could be handled, and the
  // inner one holds a bound when the ask is refused. So a set *r means that nothing was recorded.
  auto r = ask_record_start(t.path(), project, kS, kNow);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_EQ(testing::read_all(asks_json()), before);
}

// 201 entries go in. The one of 31 days falls to the age limit, and the new ask brings the
// remaining 200 back to 201, so the oldest x goes too and the list starts with i = 1. The x
// entries are 28 days old or more, outside both windows, so they don't block the ask.
TEST_F(LedgerFiles, RecordingPrunesToThirtyDaysAndTwoHundredEntries) {
  std::vector<AskEntry> entries;
  entries.push_back({kNow - 31 * kDay, "old"});
  for (int i = 0; i < 200; ++i) entries.push_back({kNow - 29 * kDay + static_cast<std::uint64_t>(i) * kMin, "x"});
  ASSERT_TRUE(asks_write(t.path(), project, entries));
  auto r = ask_record_start(t.path(), project, kS, kNow);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(*r);

  auto value = json_read_strict(testing::read_all(asks_json()));
  ASSERT_TRUE(value);
  const Json& asks = (*value)["asks"];
  ASSERT_EQ(asks.size(), 200u);
  EXPECT_EQ(asks[0]["at"], kNow - 29 * kDay + kMin);  // the old one and then the oldest went
  EXPECT_EQ(asks[199], Json({{"at", kNow}, {"sessionId", kS}}));

  // Written form: v then asks, each entry at then sessionId, no final line feed.
  std::string text = testing::read_all(asks_json());
  // rfind from position 0 can match only at the start, so this pins the first bytes with their
  // indentation. Parsed JSON wouldn't show the order of the keys or the spacing.
  EXPECT_EQ(text.rfind("{\n  \"v\": 1,\n  \"asks\": [\n    {\n      \"at\": ", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(LedgerFiles, RecordingCountsAgainUnderTheLockAndAFreeAskLeavesAgain) {
  for (int i = 0; i < 2; ++i) {
    auto r = ask_record_start(t.path(), project, kS, kNow + i);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  auto third = ask_record_start(t.path(), project, kOther, kNow + 2);
  ASSERT_TRUE(third);
  EXPECT_FALSE(*third);
  // kOther has asked just once, but together with the two asks of kS the day holds three, so the
  // day bound refuses this one.
  auto fourth = ask_record_start(t.path(), project, kOther, kNow + 3);
  ASSERT_TRUE(fourth);
  ASSERT_TRUE(*fourth);
  EXPECT_EQ((*fourth)->kind, AskBoundKind::Day);

  // Taking a free ask out: only the first entry of that session at that time goes.
  ASSERT_TRUE(asks_remove_entry(t.path(), project, kS, kNow + 1));
  ASSERT_TRUE(asks_remove_entry(t.path(), project, kS, kNow + 99));  // no such entry: nothing changes
  AsksLedger l = asks_load(t.path(), project, kNow);
  EXPECT_EQ(l.entries, (std::vector<AskEntry>{{kNow, kS}, {kNow + 2, kOther}}));
  // The removal left two asks in the day, so the session that was refused before now gets the
  // third place.
  auto again = ask_record_start(t.path(), project, kOther, kNow + 4);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace orvanta
