/*
 * Checks the two lists of decisions kept for a project, declined.json and dismissed.json, first
 * through the functions that load and write them and then through the commands built on top.
 * Reading is forgiving: a missing or damaged file gives an empty list. Writing is strict: a
 * damaged file is refused and left alone. The commands add checks of their input and an event for
 * the page when something was done. Each test that touches the disk works in its own temporary
 * folder.
 */
#include "visibility/decisions.h"

#include <gtest/gtest.h>

#include "proposal_fixtures.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "support/temp_dir.h"
#include "visibility/site_commands.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::file_put;
using testing::read_all;

// The tests use this path to read the exact bytes written and to plant damaged files without going
// through the writers.
fs::path vis(const fs::path& data) { return data / "projects" / "p1" / "visibility"; }

// The longest key is 1 + 119 = 120 characters, and one more is refused. A key starts with a
// lower-case letter or a digit; dots, hyphens, colons and underscores may only follow.
TEST(SuggestionKeys, FollowTheKeyRule) {
  const std::string longest = "a" + std::string(119, 'b');
  struct Case {
    std::string key;
    bool ok;
  };
  const Case cases[] = {
      {"seo.robots", true},   {"0day", true}, {"a-b.c:d_e", true}, {longest, true},
      {longest + "c", false}, {"", false},    {"-seo", false},     {"Seo.robots", false},
      {"seo robots", false},  {"sé", false},  {".seo", false},     {"seo/robots", false},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestion_key_check(c.key), c.ok) << c.key;
}

TEST(DeclinedRecords, ReadAsWrittenAndDamagedFilesReadEmpty) {
  testing::TempDir tmp;
  const fs::path data = tmp.path();
  EXPECT_TRUE(declined_load(data, "p1").empty());

  // The values go by position: check id, file, time, snapshot id and change id, the same order as
  // the keys in the expected text.
  ASSERT_TRUE(declined_save(data, "p1", {{"seo.title", "a.html", 5, "snap", "c1"}}));
  EXPECT_EQ(read_all(vis(data) / "declined.json"),
            "{\n  \"v\": 1,\n  \"items\": [\n    {\n      \"checkId\": \"seo.title\",\n      \"file\": \"a.html\",\n"
            "      \"at\": 5,\n      \"snapshotId\": \"snap\",\n      \"changeId\": \"c1\"\n    }\n  ]\n}");
  // Saving an empty list still writes a file with an empty items array; it doesn't remove the
  // file.
  ASSERT_TRUE(declined_save(data, "p1", {}));
  EXPECT_EQ(read_all(vis(data) / "declined.json"), "{\n  \"v\": 1,\n  \"items\": []\n}");

  struct Case {
    const char* text;
    std::size_t items;
  };
  // The version must be there and not negative, but its value isn't compared, so 9 loads as well
  // as 1, and unknown keys are passed over. One bad item empties the whole list instead of being
  // skipped, and a key given twice makes the file unreadable.
  const Case cases[] = {
      {R"({"v":1,"items":[{"checkId":"a","file":"f"}]})", 1},
      {R"({"v":9,"extra":true,"items":[{"checkId":"a","file":"f","more":1}]})", 1},
      {R"({"v":1})", 0},
      {R"({"v":1,"items":[{"checkId":"a","file":"f"},{"checkId":"b"}]})", 0},
      {R"({"items":[{"checkId":"a","file":"f"}]})", 0},
      {R"({"v":-1,"items":[{"checkId":"a","file":"f"}]})", 0},
      {R"({"v":1,"items":[{"checkId":"a","file":"f","at":"soon"}]})", 0},
      {R"({"v":1,"items":{}})", 0},
      {R"({"v":1,"v":1,"items":[]})", 0},
      {"not json", 0},
      {"[]", 0},
  };
  for (const auto& c : cases) {
    file_put(vis(data) / "declined.json", c.text);
    EXPECT_EQ(declined_load(data, "p1").size(), c.items) << c.text;
  }
  // Only the check id and the file are required; a missing time reads as 0 and missing ids as
  // empty strings.
  file_put(vis(data) / "declined.json", R"({"v":1,"items":[{"checkId":"a","file":"f"}]})");
  auto one = declined_load(data, "p1");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].at, 0u);
  EXPECT_EQ(one[0].snapshot_id, "");
  EXPECT_EQ(one[0].change_id, "");
}

TEST(DeclinedRecords, RecordingReplacesTheSameCheckAndFileAtTheEnd) {
  testing::TempDir tmp;
  const fs::path data = tmp.path();
  ASSERT_TRUE(declined_record(data, "p1", {{"a", "x.html", 1, "s1", "c1"}, {"b", "x.html", 1, "s1", "c2"}}));
  // An entry is identified by check and file together. The old a for x.html is taken out and the
  // new one added at the end, so b moves to the front, while a for y.html is a new entry: three
  // items, not four.
  ASSERT_TRUE(declined_record(data, "p1", {{"a", "x.html", 9, "s2", "c7"}, {"a", "y.html", 9, "s2", "c8"}}));
  auto items = declined_load(data, "p1");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].check_id, "b");
  EXPECT_EQ(items[1].check_id, "a");
  EXPECT_EQ(items[1].file, "x.html");
  EXPECT_EQ(items[1].at, 9u);
  EXPECT_EQ(items[1].snapshot_id, "s2");
  EXPECT_EQ(items[1].change_id, "c7");
  EXPECT_EQ(items[2].file, "y.html");
}

// A file that reads as empty only because it is damaged must not be replaced by a list that lost
// everything it held: both writers refuse, naming the file, and leave it as it was.
TEST(DecisionRecords, WritersLeaveADamagedFileAsItIs) {
  testing::TempDir tmp;
  const fs::path data = tmp.path();
  // The second item has no file, so loading gives an empty list, although the first item is still
  // readable in the file.
  const std::string damaged = R"({"v":1,"items":[{"checkId":"a","file":"f"},{"checkId":"b"}]})";
  file_put(vis(data) / "declined.json", damaged);
  auto declined = declined_record(data, "p1", {{"c", "g", 1, "s", "c"}});
  ASSERT_FALSE(declined);
  EXPECT_EQ(std::string(declined.error().code), "io");
  EXPECT_NE(declined.error().message.find("declined.json"), std::string::npos) << declined.error().message;
  EXPECT_EQ(read_all(vis(data) / "declined.json"), damaged);

  // This file has keys but no version, which is enough to count as damaged.
  file_put(vis(data) / "dismissed.json", "{\"keys\":[\"a\"]}");
  auto dismissed = dismissed_add(data, "p1", "seo.b");
  ASSERT_FALSE(dismissed);
  EXPECT_NE(dismissed.error().message.find("dismissed.json"), std::string::npos) << dismissed.error().message;
  EXPECT_EQ(read_all(vis(data) / "dismissed.json"), "{\"keys\":[\"a\"]}");
  EXPECT_TRUE(dismissed_load(data, "p1").empty());
}

TEST(DismissedRecords, KeysAreAddedOnceInOrder) {
  testing::TempDir tmp;
  const fs::path data = tmp.path();
  ASSERT_TRUE(dismissed_add(data, "p1", "seo.a"));
  ASSERT_TRUE(dismissed_add(data, "p1", "seo.b"));
  // Adding a key again succeeds and changes nothing, so seo.a keeps its first place.
  ASSERT_TRUE(dismissed_add(data, "p1", "seo.a"));
  EXPECT_EQ(dismissed_load(data, "p1"), (std::vector<std::string>{"seo.a", "seo.b"}));
  EXPECT_EQ(read_all(vis(data) / "dismissed.json"),
            "{\n  \"v\": 1,\n  \"keys\": [\n    \"seo.a\",\n    \"seo.b\"\n  ]\n}");

  file_put(vis(data) / "dismissed.json", R"({"v":7,"keys":["x"],"other":1})");
  EXPECT_EQ(dismissed_load(data, "p1"), (std::vector<std::string>{"x"}));
  file_put(vis(data) / "dismissed.json", R"({"v":1,"keys":["x",2]})");
  EXPECT_TRUE(dismissed_load(data, "p1").empty());
  // An id with a space and a slash gives an empty list, not an error.
  EXPECT_TRUE(dismissed_load(data, "no such/id").empty());
}

TEST(DecisionCommands, DismissAndPruneChangeTheListsAndTellThePage) {
  testing::TempDir tmp;
  auto sink = std::make_shared<testing::RecordingSink>();
  auto rt = SessionRuntime::create(tmp.path(), sink, nullptr);
  // Taking the events also empties the sink, so this counts those since the last call. A check
  // that forgets to call it leaves its events to the next one.
  auto changed = [&] {
    std::size_t n = 0;
    for (auto& [name, payload] : sink->take()) {
      EXPECT_EQ(name, "visibility://changed");
      EXPECT_EQ(payload, (Json{{"projectId", "p1"}}));
      ++n;
    }
    return n;
  };

  // The second dismissal leaves the list as it is but still succeeds and still sends an event.
  for (int i = 0; i < 2; ++i) {
    auto d = visibility_dismiss(*rt, "p1", "seo.a");
    ASSERT_TRUE(d);
    EXPECT_EQ(Json(*d), (Json{{"dismissed", {"seo.a"}}}));
    EXPECT_EQ(changed(), 1u);
  }
  struct Refusal {
    std::string project, key, message;
  };
  const Refusal refusals[] = {
      {"p 1", "seo.a", "That isn’t a project id."},
      {"p1", "Seo", "That isn’t a suggestion’s key."},
      {"p1", std::string(121, 'a'), "That isn’t a suggestion’s key."},
  };
  for (const auto& r : refusals) {
    auto out = visibility_dismiss(*rt, r.project, r.key);
    ASSERT_FALSE(out);
    EXPECT_EQ(std::string(out.error().code), "invalid");
    EXPECT_EQ(out.error().message, r.message);
  }
  EXPECT_EQ(changed(), 0u);

  // The entries are recorded directly, not by a command, and the count of 0 below shows that this
  // sends no event either.
  ASSERT_TRUE(declined_record(
      tmp.path(), "p1",
      {{"seo.a", "x.html", 1, "s", "c"}, {"seo.b", "x.html", 1, "s", "c"}, {"seo.a", "y.html", 1, "s", "c"}}));
  auto none = visibility_prune_declined(*rt, "p1", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(Json(*none), (Json{{"dropped", 0}}));
  EXPECT_EQ(changed(), 0u);
  // Pruning goes by check id alone, so seo.a is dropped for both x.html and y.html, which makes 2.
  // An id that isn't in the list is no error, and one event covers the whole call.
  auto two = visibility_prune_declined(*rt, "p1", {"seo.a", "seo.z"});
  ASSERT_TRUE(two);
  EXPECT_EQ(Json(*two), (Json{{"dropped", 2}}));
  EXPECT_EQ(changed(), 1u);
  ASSERT_EQ(declined_load(tmp.path(), "p1").size(), 1u);
  EXPECT_EQ(declined_load(tmp.path(), "p1")[0].check_id, "seo.b");

  // A damaged list: dismissing refuses and leaves it; pruning finds nothing to drop.
  file_put(vis(tmp.path()) / "dismissed.json", "[");
  auto refused = visibility_dismiss(*rt, "p1", "seo.c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::string(refused.error().code), "io");
  EXPECT_EQ(read_all(vis(tmp.path()) / "dismissed.json"), "[");
  EXPECT_EQ(changed(), 0u);
}

}  // namespace
}  // namespace orvanta
