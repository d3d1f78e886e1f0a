// The session store on disk: ids, folders, the record file and loading for a command.
#include <gtest/gtest.h>

#include "sessions/session_fixtures.h"
#include "sessions/store/store.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempFolder;
using testing::write_all;

// A minimal record owned by u1 in project p1, the values that the loading test's accepted and
// refused cases are set against.
SessionMeta record(const std::string& id) {
  SessionMeta m;
  m.id = id;
  m.owner_user_id = "u1";
  m.project_id = "p1";
  m.project_name = "P";
  m.name = "n";
  return m;
}

TEST(SessionStore, IdRule) {
  // An id is "s" followed by exactly twelve lower-case hex digits. The last case is also 13
  // characters long, so a length check alone would let its path parts through.
  const std::pair<const char*, bool> cases[] = {{"s0123456789ab", true},
                                                {"S0123456789ab", false},
                                                {"s0123456789AB", false},
                                                {"s0123456789a", false},
                                                {"s0123456789abc", false},
                                                {"s01234567890g", false},
                                                {"", false},
                                                {"s../../etc/pa", false}};
  for (auto [id, ok] : cases) {
    EXPECT_EQ(session_id_valid(id), ok) << id;
    // The folder lookup applies the same rule itself, so a bad id never becomes a path, even if
    // the caller didn't check it.
    auto dir = session_dir("/data", id);
    EXPECT_EQ(dir.has_value(), ok) << id;
    if (!ok) {
      EXPECT_EQ(dir.error().message, "not a session id");
    }
  }
}

TEST(SessionStore, WriteFlushesThroughTheFixedTemporaryNameAndReadsBack) {
  TempFolder tmp;
  fs::path folder = tmp.path() / "sessions" / "s0123456789ab";
  // Without `.orvanta` nothing is created.
  auto missing = session_meta_write(folder, record("s0123456789ab"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(fs::exists(folder));

  fs::create_directories(folder / ".orvanta");
  ASSERT_TRUE(session_meta_write(folder, record("s0123456789ab")).has_value());
  // After a successful write the temporary file must be gone, leaving only the record.
  EXPECT_FALSE(fs::exists(folder / ".orvanta" / "session.json.tmp"));
  auto back = session_meta_read(folder);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->id, "s0123456789ab");
  // The file holds exactly the text that session_meta_text produces, with nothing added.
  EXPECT_EQ(read_all(session_meta_path(folder)), session_meta_text(record("s0123456789ab")));
}

TEST(SessionStore, ReadRefusesNewerAndDamagedRecords) {
  TempFolder tmp;
  fs::path folder = tmp.path();
  std::string text = session_meta_text(record("s0123456789ab"));
  std::string v2 = text;
  // The 12 characters replaced are the whole of "version": 1 with its quotes and space. If the
  // writer's spacing changed, find would return npos and replace would throw.
  v2.replace(v2.find("\"version\": 1"), 12, "\"version\": 2");
  write_all(session_meta_path(folder), v2);
  auto newer = session_meta_read(folder);
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error().message, "made by a newer orvanta");

  // A newer record that is also broken fails as bad JSON: the version is looked at last.
  write_all(session_meta_path(folder), v2 + "x");
  auto broken = session_meta_read(folder);
  ASSERT_FALSE(broken.has_value());
  // Only the newer-version message is ruled out, so the wording of the JSON error is free to
  // change.
  EXPECT_NE(broken.error().message, "made by a newer orvanta");
}

TEST(SessionStore, LoadAnswersForCommands) {
  TempFolder tmp;
  fs::path data = tmp.path();
  fs::path folder = data / "sessions" / "s0123456789ab";
  fs::create_directories(folder / ".orvanta");
  ASSERT_TRUE(session_meta_write(folder, record("s0123456789ab")).has_value());

  struct Case {
    const char* id;
    const char* user;
    std::optional<std::string_view> project;
    const char* code;  // nullptr: loads
    const char* message;
  };
  // Without a project only the owner is compared; with one, both must match. Another user and
  // another project get the same answer, so it doesn't tell which of them differed. The id ending
  // in "ac" is well formed but has no folder, while the one with a capital S fails the id rule and
  // gets the code "io".
  const Case cases[] = {
      {"s0123456789ab", "u1", std::nullopt, nullptr, nullptr},
      {"s0123456789ab", "u1", "p1", nullptr, nullptr},
      {"s0123456789ab", "u1", "p2", "not_found", "This session belongs to another account or project."},
      {"s0123456789ab", "u2", std::nullopt, "not_found", "This session belongs to another account or project."},
      {"s0123456789ac", "u1", std::nullopt, "not_found", "This session is no longer on this computer."},
      {"S0123456789ab", "u1", std::nullopt, "io", "not a session id"},
  };
  for (const auto& c : cases) {
    auto r = session_store_load(data, c.id, c.user, c.project);
    if (!c.code) {
      EXPECT_TRUE(r.has_value()) << c.id;
      // A result that loaded has no error, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.id;
    EXPECT_STREQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }

  // A damaged record is reported gone and left exactly as it is.
  write_all(session_meta_path(folder), "{\"version\":1,");
  auto r = session_store_load(data, "s0123456789ab", "u1", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "This session is no longer on this computer.");
  EXPECT_EQ(read_all(session_meta_path(folder)), "{\"version\":1,");
}

TEST(SessionStore, FailedWriteLeavesTheRecordUnchanged) {
  TempFolder tmp;
  fs::path folder = tmp.path();
  // The write doesn't create this folder itself, so without it the first write would fail.
  fs::create_directories(folder / ".orvanta");
  ASSERT_TRUE(session_meta_write(folder, record("s0123456789ab")).has_value());
  std::string before = read_all(session_meta_path(folder));
  // Something that isn't a file where the temporary file goes.
  fs::create_directories(folder / ".orvanta" / "session.json.tmp");
  SessionMeta changed = record("s0123456789ab");
  changed.name = "other";
  EXPECT_FALSE(session_meta_write(folder, changed).has_value());
  EXPECT_EQ(read_all(session_meta_path(folder)), before);
  // fs::remove deletes a folder only when it is empty, as this one is. The same write then
  // succeeds, so the earlier failure left nothing behind that blocks a retry.
  fs::remove(folder / ".orvanta" / "session.json.tmp");
  EXPECT_TRUE(session_meta_write(folder, changed).has_value());
  EXPECT_EQ(session_meta_read(folder)->name, "other");
}

}  // namespace
}  // namespace orvanta
