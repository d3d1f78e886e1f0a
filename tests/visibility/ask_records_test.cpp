// Kept ask records on disk, and the helpers the ask, its replay and the save share: paths an
// agent gives, files an agent hands over, and failed account calls.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "visibility/ask_records.h"
#include "visibility/ask_support.h"
#include "visibility/ask_time.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::TempDir;

// Builds small folders of records, links and odd files under a temporary directory, calls the
// functions under test on them and compares what comes back with values written out here. The
// three helpers work as a chain: ask_id names a record, write_file puts its bytes down, and
// set_mtime then fixes its time. That order matters because writing a file renews its modification
// time. Many tests use the fixed time as the record's identity, so records in one folder get
// distinct times. Most tests run a table of cases, and the last two need no files, only JSON
// values.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets the file's modification time to `ms` since 1970.
void set_mtime(const fs::path& p, std::uint64_t ms) {
  // Both slots are filled because utimensat takes the access time first and the modification time
  // second.
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  // The part below a second goes in as nanoseconds: 1,234,567 ms becomes 1234 s and 567,000,000
  // ns.
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  // ASSERT_EQ leaves only this helper when it fails, so the calling test runs on with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The number is zero-padded to sixteen lower-case hex digits, so ask_id(10) is
// "ask000000000000000a". For the small numbers used here, order by name is therefore the same as
// order by number.
std::string ask_id(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ask%016x", n);
  return buf;
}

// Each refused text with digits breaks a single rule: upper-case digits, fifteen digits, seventeen
// digits, a capital in the prefix, or a letter past f. The last two cases are the empty text and
// the prefix with nothing after it.
TEST(AskRecords, AskIdsAreAskAndSixteenLowerHexDigits) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"ask0123456789abcdef", true},
      {"askffffffffffffffff", true},
      {"ask0123456789ABCDEF", false},
      {"ask0123456789abcde", false},
      {"ask0123456789abcdef0", false},
      {"Ask0123456789abcdef", false},
      {"ask0123456789abcdeg", false},
      {"", false},
      {"ask", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ask_id_valid(c.text), c.ok) << c.text;
}

TEST(AskRecords, OnlyAskIdJsonFilesAreListedWithTheirTimes) {
  TempDir t;
  fs::path dir = t.path() / "asks";
  const char* kept[] = {"ask0000000000000001.json", "ask00000000000000ff.json"};
  // Near misses of a record's name: upper-case hex, one digit short, another extension, a
  // temporary file's suffix after .json, and a name with no ask id at all.
  const char* others[] = {"ask00000000000000FF.json", "ask000000000000001.json", "ask0000000000000001.txt",
                          "ask0000000000000001.json.tmp-0a1b2c3d", "notes.json"};
  for (auto* n : kept) write_file(dir / n, "{}");
  for (auto* n : others) write_file(dir / n, "{}");
  fs::create_directories(dir / "ask0000000000000002.json");  // a folder counts the same by name
  // Only this entry gets a known time, so it is the only one whose time the loop below checks.
  set_mtime(dir / kept[0], 1'000'000);

  auto listed = asks_list_records(dir);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const auto& r : *listed) {
    names.push_back(r.path.filename().string());
    if (r.path.filename() == kept[0]) EXPECT_EQ(r.modified_ms, 1'000'000u);
  }
  // A directory is read in no promised order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ask0000000000000001.json", "ask0000000000000002.json",
                                             "ask00000000000000ff.json"}));
  // A folder that doesn't exist is an error, not an empty list, so callers have to handle both.
  EXPECT_FALSE(asks_list_records(t.path() / "missing"));
}

TEST(AskRecords, HeadsCountEveryRecordButFreeOnes) {
  TempDir t;
  fs::path dir = t.path() / "asks";
  write_file(dir / (ask_id(1) + ".json"), R"({"sessionId":"s000000000001","free":false,"cells":[]})");
  write_file(dir / (ask_id(2) + ".json"), R"({"sessionId":"s000000000002","free":true})");
  write_file(dir / (ask_id(3) + ".json"), R"([1,2,3])");
  write_file(dir / (ask_id(4) + ".json"), R"({"sessionId":7})");
  write_file(dir / (ask_id(5) + ".json"), R"({"a":1,"a":2})");
  write_file(dir / (ask_id(6) + ".json"), R"({"projectId":"p"})");
  // Record i gets the time i * 1000, which lets the map below tell the records apart by time
  // alone. Two records with one time would fall together into a single entry.
  for (int i = 1; i <= 6; ++i) set_mtime(dir / (ask_id(i) + ".json"), 1000u * i);

  auto heads = stored_heads_read(dir);
  ASSERT_TRUE(heads);
  std::map<std::uint64_t, std::string> by_time;
  // An entry of this list has plain text for its session, empty when there is none. Record 6 is
  // readable but names no session, so here it looks the same as the unreadable 3, 4 and 5.
  for (const auto& h : *heads) by_time[h.at] = h.session_id;
  // The free one is left out; unreadable heads still count, without a session.
  EXPECT_EQ(by_time, (std::map<std::uint64_t, std::string>{
                         {1000, "s000000000001"}, {3000, ""}, {4000, ""}, {5000, ""}, {6000, ""}}));

  // The head reader itself tells the unreadable ones apart.
  EXPECT_FALSE(stored_head_read(dir / (ask_id(3) + ".json")));
  // A session id of the wrong type makes the whole head unreadable, while a missing one, as in
  // record 6 below, is merely left unset.
  EXPECT_FALSE(stored_head_read(dir / (ask_id(4) + ".json")));
  // The same key twice is refused, rather than one of the two values being picked.
  EXPECT_FALSE(stored_head_read(dir / (ask_id(5) + ".json")));
  auto head = stored_head_read(dir / (ask_id(6) + ".json"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->project_id, "p");
  EXPECT_FALSE(head->session_id);
}

// The heads are read often; the folder's listing and each record's head are kept between reads.
// Every change to the folder or to a record still shows in the very next read, also once the
// folder has settled (its last change long past) and its listing is no longer read each time.
TEST(AskRecords, HeadsFollowEveryChangeOfASettledFolder) {
  TempDir t;
  fs::path dir = t.path() / "asks";
  auto rec = [&](int n) { return dir / (ask_id(n) + ".json"); };
  // Twelve padded digits give every session id used here the same length. Swapping session(1) for
  // session(9) therefore leaves the file's size as it was, which the same-size step below relies
  // on.
  auto session = [](int n) {
    char b[32];
    std::snprintf(b, sizeof b, "s%012d", n);
    return std::string(b);
  };
  // Putting a record that already exists rewrites it in place, and that doesn't touch the folder's
  // own modification time. After a settle, such a change can only be noticed by looking at the
  // record itself.
  auto put = [&](int n, const std::string& sid, bool free, std::uint64_t at) {
    write_file(rec(n), Json({{"sessionId", sid}, {"free", free}}).dump());
    set_mtime(rec(n), at);
  };
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  int settled = 0;
  // Dates the folder about an hour back, one second later on each call: now minus 3,599,000 ms
  // first, then now minus 3,598,000 ms. No two settled states share a folder time, so a listing
  // kept from an earlier one can't pass for current by its time.
  auto settle = [&] { set_mtime(dir, now_ms - 3'600'000 + 1000u * static_cast<unsigned>(++settled)); };
  // Keyed by time, so the records that count must have different times at every step. A failed
  // read is reported and gives an empty map.
  auto heads = [&] {
    std::map<std::uint64_t, std::string> by_time;
    auto h = stored_heads_read(dir);
    EXPECT_TRUE(h);
    if (h)
      for (const auto& a : *h) by_time[a.at] = a.session_id;
    return by_time;
  };
  put(1, session(1), false, 1000);
  put(2, session(2), false, 2000);

  using Heads = std::map<std::uint64_t, std::string>;
  // The steps run in order on one folder, and each `want` is the whole expected state, not just
  // the change. When record 3 is made free its time stays 3000 and its text gets one byte shorter
  // ("true" for "false"), so a kept head can't be trusted on the time alone.
  struct Step {
    const char* name;
    std::function<void()> change;
    Heads want;
  } steps[] = {
      {"as written", [] {}, {{1000, session(1)}, {2000, session(2)}}},
      {"settled", settle, {{1000, session(1)}, {2000, session(2)}}},
      {"a new record",
       [&] { put(3, session(3), false, 3000); },
       {{1000, session(1)}, {2000, session(2)}, {3000, session(3)}}},
      {"settled again", settle, {{1000, session(1)}, {2000, session(2)}, {3000, session(3)}}},
      {"a record removed", [&] { fs::remove(rec(2)); }, {{1000, session(1)}, {3000, session(3)}}},
      {"settled again", settle, {{1000, session(1)}, {3000, session(3)}}},
      {"a record rewritten in place at the same size",
       [&] { put(1, session(9), false, 1500); },
       {{1500, session(9)}, {3000, session(3)}}},
      {"a record made free in place", [&] { put(3, session(3), true, 3000); }, {{1500, session(9)}}},
      {"a record's time changed", [&] { set_mtime(rec(1), 1700); }, {{1700, session(9)}}},
      {"a record replaced whole",
       [&] {
         // Record 3 was free and out of the list until now; the replacement is not free, so it has
         // to come back, with its new session.
         ASSERT_TRUE(kept_record_write(dir, ask_id(3), Json({{"sessionId", session(4)}, {"free", false}})));
         // Writing gave the record the current time; a fixed one is needed to look it up in
         // `want`.
         set_mtime(rec(3), 3500);
       },
       {{1700, session(9)}, {3500, session(4)}}},
      {"settled again", settle, {{1700, session(9)}, {3500, session(4)}}},
      {"a record's time before 1970",
       [&] {
         // Set directly because set_mtime takes an unsigned time. Ten seconds before 1970 has no
         // place in the unsigned milliseconds of a head, and the record is left out until its time
         // is valid again.
         struct timespec times[2] = {{-10, 0}, {-10, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, rec(1).c_str(), times, 0), 0);
       },
       {{3500, session(4)}}},
      {"and back after it", [&] { set_mtime(rec(1), 1800); }, {{1800, session(9)}, {3500, session(4)}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    EXPECT_EQ(heads(), s.want);
    EXPECT_EQ(heads(), s.want);  // and again, from what the first read kept
  }
}

TEST(AskRecords, WrittenSortedAndReadBackWhole) {
  TempDir t;
  fs::path dir = t.path() / "asks";
  // The keys are deliberately out of alphabetical order, so the order checked below must come from
  // the writer.
  Json record = {
      {"sessionId", "s1"},  {"askId", ask_id(9)},          {"agentId", "a1"}, {"startedAt", 5}, {"settingsVersion", 2},
      {"out", "/x/work/a"}, {"siteUrl", "https://e.com/"}, {"free", false}};
  auto file = kept_record_write(dir, ask_id(9), record);
  ASSERT_TRUE(file) << file.error().message;
  std::string text = testing::read_all(*file);
  EXPECT_LT(text.find("\"agentId\""), text.find("\"askId\""));
  EXPECT_LT(text.find("\"askId\""), text.find("\"sessionId\""));
  EXPECT_NE(text.back(), '\n');
  // The opening brace and line break take offsets 0 and 1, so the indentation starts at 2.
  // Four-space indentation would put this match at 4.
  EXPECT_EQ(text.find("  \"agentId\""), 2u);  // two-space indentation

  auto head = stored_head_read(*file);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->agent_id, "a1");
  EXPECT_EQ(head->started_at, 5u);
  EXPECT_EQ(head->settings_version, 2u);
  EXPECT_EQ(head->free, false);
  // The record lies in "asks" right under the temporary directory, while this call looks below
  // projects/p, so the id alone doesn't find it.
  EXPECT_EQ(ask_record_read(t.path(), "p", ask_id(9)), std::nullopt);  // another project's folder

  // A head read again after the record changed is the new one: replaced whole, or edited in place.
  record["agentId"] = "a2";
  ASSERT_TRUE(kept_record_write(dir, ask_id(9), record));
  EXPECT_EQ(stored_head_read(*file)->agent_id, "a2");
  write_file(*file, R"({"agentId":"a3-longer"})");
  EXPECT_EQ(stored_head_read(*file)->agent_id, "a3-longer");
  // Valid JSON that is no longer an object must give an error, not the head kept from the read
  // before.
  write_file(*file, "[]");
  EXPECT_FALSE(stored_head_read(*file));

  // The id becomes a file name, so it is checked before anything is written: neither a folder step
  // in front of a good id nor an upper-case prefix gets through.
  EXPECT_FALSE(kept_record_write(dir, "../ask0000000000000001", record));
  EXPECT_FALSE(kept_record_write(dir, "ASK0000000000000001", record));
}

TEST(AskRecords, KeptRecordReadNeedsAnAskIdAndTheProjectsFolder) {
  TempDir t;
  auto dir = ask_store_dir(t.path(), "p1");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, t.path() / "projects" / "p1" / "visibility" / "asks");
  // The project id becomes a folder name and is checked as well; one with a parent step yields no
  // folder.
  EXPECT_FALSE(ask_store_dir(t.path(), "../p"));
  write_file(*dir / (ask_id(1) + ".json"), R"({"askId":"x"})");
  write_file(*dir / (ask_id(2) + ".json"), "not json");

  EXPECT_EQ(ask_record_read(t.path(), "p1", ask_id(1)), Json({{"askId", "x"}}));
  // A record that can't be parsed and one that doesn't exist give the same empty result, so a
  // caller can't tell them apart.
  EXPECT_EQ(ask_record_read(t.path(), "p1", ask_id(2)), std::nullopt);
  EXPECT_EQ(ask_record_read(t.path(), "p1", ask_id(3)), std::nullopt);
  // Joined to the folder as plain text, this would lead back to record 1, which exists. The empty
  // result shows that the id's form is checked, not just whether a file is there.
  EXPECT_EQ(ask_record_read(t.path(), "p1", "../asks/" + ask_id(1)), std::nullopt);
  EXPECT_EQ(ask_record_read(t.path(), "p 1", ask_id(1)), std::nullopt);
}

// The oldest records beyond thirty are picked first, and the one just written is then spared
// without another going in its place. With 32 records and the oldest just written, 0 and 1 are
// picked, only 1 is removed and 31 stay. The folder can thus end up one over the limit.
TEST(AskRecords, PruningKeepsThirtyAndNeverTheRecordJustWritten) {
  struct Case {
    const char* name;
    int records;
    int written;  // index of the record just written (its time is i * 1000)
    std::vector<int> removed;
    std::size_t left;
  } cases[] = {
      {"thirty stay", 30, 29, {}, 30},
      {"the oldest goes", 31, 30, {0}, 30},
      {"two too many", 32, 31, {0, 1}, 30},
      {"the written one is the oldest and stays", 31, 0, {}, 31},
      {"it takes one of the places", 32, 0, {1}, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path dir = t.path() / "asks";
    for (int i = 0; i < c.records; ++i) {
      write_file(dir / (ask_id(i) + ".json"), "{}");
      // Times rise with the index, so index 0 is the oldest and `removed` can be read as an order
      // of age.
      set_mtime(dir / (ask_id(i) + ".json"), 1'000'000u + 1000u * static_cast<unsigned>(i));
    }
    kept_records_prune(dir, dir / (ask_id(c.written) + ".json"));
    for (int i = 0; i < c.records; ++i) {
      bool gone = std::find(c.removed.begin(), c.removed.end(), i) != c.removed.end();
      EXPECT_EQ(fs::exists(dir / (ask_id(i) + ".json")), !gone) << i;
    }
    EXPECT_EQ(asks_list_records(dir)->size(), c.left);
  }
}

// Time decides first and the path only breaks ties: "/a/z" leads with time 4 although its path
// sorts last. The order doesn't depend on how the entries came in.
TEST(AskRecords, SameTimesAreOrderedByPath) {
  std::vector<KeptRecordFile> r = {{5, "/a/c"}, {5, "/a/b"}, {4, "/a/z"}};
  kept_records_sort(r);
  EXPECT_EQ(r[0].path, "/a/z");
  EXPECT_EQ(r[1].path, "/a/b");
  EXPECT_EQ(r[2].path, "/a/c");
}

TEST(AskTime, TextsOfTimes) {
  EXPECT_EQ(iso_time_from_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_time_from_ms(1), "1970-01-01T00:00:00.001Z");
  EXPECT_EQ(utc_minute_text(0), "1970-01-01 00:00 UTC");
  // Seconds are dropped, not rounded.
  EXPECT_EQ(utc_minute_text(1'700'000'059'999), "2023-11-14 22:14 UTC");
  // The same moment as above, now with its seconds and milliseconds kept.
  EXPECT_EQ(iso_time_from_ms(1'700'000'059'999), "2023-11-14T22:14:19.999Z");

  TempDir t;
  write_file(t.path() / "f", "x");
  // The time has a part below a second (567 ms), so a reader that kept whole seconds would fail
  // here.
  set_mtime(t.path() / "f", 1'234'567);
  EXPECT_EQ(file_mtime_ms(t.path() / "f"), 1'234'567u);
  EXPECT_EQ(file_mtime_ms(t.path() / "missing"), std::nullopt);
}

// ---- paths inside the session folder ----

TEST(SessionInnerPath, ResolvesInsideTheSessionFolderOnly) {
  TempDir t;
  // The temporary directory may itself be reached through a link. Resolving it first keeps the
  // expected paths equal to the resolved ones that come back.
  fs::path root = fs::canonical(t.path());
  fs::path s = root / "s";
  fs::create_directories(s / "work");
  fs::create_directories(s / ".orvanta");
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", s / "out-link");
  fs::create_symlink(s / "work", s / "in-link");

  // A parent step is refused even where it would lead back inside, as in "work/../work/a". Links
  // are followed before the folder is compared, so "in-link" comes back as "work", and the parts
  // after it need not exist yet.
  struct Case {
    std::string text;
    std::optional<fs::path> want;
  } cases[] = {
      {"work/a", s / "work" / "a"},
      {"  work/a/b  ", s / "work" / "a" / "b"},
      {"./work/./a", s / "work" / "a"},
      {(s / "work").string(), s / "work"},
      {s.string(), s},  // the folder itself counts
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"work/../work/a", std::nullopt},
      {"../s/work", std::nullopt},
      {".orvanta/x", std::nullopt},
      {".orvanta", std::nullopt},
      {(root / "elsewhere").string(), std::nullopt},
      {"out-link/a", std::nullopt},  // a link that leads out
      {"in-link/new/deeper", s / "work" / "new" / "deeper"},
      {"/", std::nullopt},
      {(root / "s-other").string(), std::nullopt},  // a sibling sharing the prefix
  };
  for (const auto& c : cases) EXPECT_EQ(session_inner_path(s, c.text), c.want) << "\"" << c.text << "\"";
}

// A trailing slash or a "." part makes no difference, but a longer last name does, even when the
// text of one path begins with the other.
TEST(SessionInnerPath, PathsCompareByWholeComponents) {
  EXPECT_TRUE(path_same("/a/b/", "/a/b"));
  EXPECT_TRUE(path_same("/a/./b", "/a/b"));
  EXPECT_FALSE(path_same("/a/b", "/a/bc"));
}

// ---- files agents hand over ----

TEST(AgentFiles, OnlyRegularFilesUpToTheCapAreRead) {
  TempDir t;
  write_file(t.path() / "ok", "12345");
  // The cap is inclusive: five bytes pass a cap of 5 and are refused at 4.
  EXPECT_EQ(regular_file_read(t.path() / "ok", 5).value(), "12345");
  EXPECT_EQ(std::string(regular_file_read(t.path() / "ok", 4).error().code), "too_large");
  EXPECT_EQ(std::string(regular_file_read(t.path() / "missing", 4).error().code), "not_found");
  EXPECT_EQ(std::string(regular_file_read(t.path(), 4).error().code), "not_regular");

  // A FIFO nobody writes to would block an open or a read forever.
  ASSERT_EQ(::mkfifo((t.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(std::string(regular_file_read(t.path() / "fifo", 4).error().code), "not_regular");
  // The reader for agents' JSON turns the inner "not_regular" into a "usage" error and uses the
  // given label as the subject of its message.
  auto j = json_file_read(t.path() / "fifo", "The answers file");
  ASSERT_FALSE(j);
  EXPECT_EQ(std::string(j.error().code), "usage");
  EXPECT_EQ(j.error().message, "The answers file is not a file");

  // Through a link, the file it names is what counts.
  fs::create_symlink(t.path() / "fifo", t.path() / "fifo-link");
  EXPECT_EQ(std::string(regular_file_read(t.path() / "fifo-link", 4).error().code), "not_regular");
}

TEST(AgentFiles, JsonFileRefusalsNameTheFile) {
  TempDir t;
  write_file(t.path() / "good.json", R"({"askId":"a"})");
  write_file(t.path() / "bad.json", "{nope");
  write_file(t.path() / "twice.json", R"({"a":1,"a":2})");
  EXPECT_EQ(json_file_read(t.path() / "good.json", "The answers file").value(), Json({{"askId", "a"}}));

  auto bad = json_file_read(t.path() / "bad.json", "The next steps file");
  ASSERT_FALSE(bad);
  EXPECT_EQ(std::string(bad.error().code), "usage");
  // rfind with position 0 tests for a prefix; what follows it is the parser's own wording and is
  // left open.
  EXPECT_EQ(bad.error().message.rfind("The next steps file is not valid JSON: ", 0), 0u) << bad.error().message;
  EXPECT_FALSE(json_file_read(t.path() / "twice.json", "The answers file"));
  auto missing = json_file_read(t.path() / "none.json", "The answers file");
  ASSERT_FALSE(missing);
  // A missing file gets the system's own error text, without the label that the other refusals
  // start with.
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

// ---- counts and account failures ----

TEST(AskRecordCounts, OnlyAnsweredCellsOfAskedAssistantsCount) {
  // Only chatgpt has the state "asked", so cells of claude, of the unlisted grok and of no
  // assistant drop out, as do the error cell and the bare 7. Three answered cells remain, and only
  // a true boolean counts as mentioned: false and the text "yes" don't, which gives 3 and 1.
  Json record = Json::parse(R"({
    "assistants": [{"id":"chatgpt","state":"asked"},{"id":"claude","state":"limited"},{"id":"gemini","state":"skipped"}],
    "cells": [
      {"assistantId":"chatgpt","state":"answered","mentioned":true},
      {"assistantId":"chatgpt","state":"answered","mentioned":false},
      {"assistantId":"chatgpt","state":"answered","mentioned":"yes"},
      {"assistantId":"chatgpt","state":"error","mentioned":true},
      {"assistantId":"claude","state":"answered","mentioned":true},
      {"assistantId":"grok","state":"answered","mentioned":true},
      {"state":"answered","mentioned":true},
      7
    ]})");
  EXPECT_EQ(ask_record_counts(record), std::make_pair(std::uint64_t{3}, std::uint64_t{1}));
  // A record of the wrong shape counts as nothing asked and nothing answered, without an error.
  EXPECT_EQ(ask_record_counts(Json::array()), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(ask_record_counts(Json{{"assistants", 1}, {"cells", "x"}}),
            std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

TEST(AccountErrorMap, StatusesAndBodiesBecomeRefusals) {
  // Completes the fallback sentence "Couldn’t … (HTTP n)", so it has to read as a verb phrase.
  const std::string act = "save the check";
  // The body's code is used only if it is well formed: a capital, a hyphen or 65 letters turn it
  // into "api_error", though a usable message is still kept. Status 401 ignores the body's code
  // and message altogether. Details win over issues unless they are null, and issues are then
  // wrapped in an object under their own name.
  struct Case {
    const char* name;
    std::uint16_t status;
    Json body;
    const char* code;
    std::uint16_t reply_status;
    std::string message;
    Json details;
  } cases[] = {
      {"no answer", 0, nullptr, "network", 503,
       "Couldn’t save the check: orvanta can’t reach its server. Try again when the computer is online.", nullptr},
      {"signed out", 401, Json{{"error", "x"}, {"message", "m"}}, "authentication_required", 401,
       "Couldn’t save the check: the person is signed out of orvanta, or signed in as someone else. They sign in "
       "again in the app.",
       nullptr},
      {"own code and message", 403, Json{{"error", "not_allowed"}, {"message", "No."}}, "not_allowed", 403, "No.",
       nullptr},
      {"a capital letter", 422, Json{{"error", "Bad_input"}, {"message", "M"}}, "api_error", 422, "M", nullptr},
      {"a hyphen, no message", 422, Json{{"error", "bad-input"}}, "api_error", 422,
       "Couldn’t save the check (HTTP 422).", nullptr},
      {"too long a code", 409, Json{{"error", std::string(65, 'a')}}, "api_error", 409,
       "Couldn’t save the check (HTTP 409).", nullptr},
      {"details kept", 409, Json{{"error", "conflict"}, {"details", {{"latest", 1}}}, {"issues", 2}}, "conflict", 409,
       "Couldn’t save the check (HTTP 409).", Json{{"latest", 1}}},
      {"null details give way to issues", 400, Json{{"details", nullptr}, {"issues", Json::array({"q"})}}, "api_error",
       400, "Couldn’t save the check (HTTP 400).", Json{{"issues", Json::array({"q"})}}},
      {"a body that isn't an object", 500, Json::array({1}), "api_error", 500, "Couldn’t save the check (HTTP 500).",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelReply r = account_error_map(c.status, c.body, act);
    EXPECT_EQ(r.status, c.reply_status);
    EXPECT_EQ(r.body["ok"], false);
    EXPECT_EQ(r.body["error"]["code"], c.code);
    EXPECT_EQ(r.body["error"]["message"], c.message);
    EXPECT_EQ(r.body["error"]["details"], c.details);
    // The status inside the error matches the one of the reply, so a call that got no answer (0)
    // shows 503 in both places.
    EXPECT_EQ(r.body["error"]["status"], c.reply_status);
  }
  // With an empty body the next action follows from the status alone: 400 asks for corrected
  // input, 409 suggests nothing.
  EXPECT_EQ(account_error_map(400, Json::object(), act).body["error"]["next_action"]["type"], "fix_input");
  EXPECT_EQ(account_error_map(409, Json::object(), act).body["error"]["next_action"]["type"], "none");
}

}  // namespace
}  // namespace orvanta
