/*
 * Checks atomic file replacement and the clean-up of its leftovers, mostly on real files in a
 * temporary folder. The writes are judged by what stays visible: the bytes that slurp reads back
 * and the names from names_in, where a stray temporary file would show. The sweep depends on the
 * same naming that atomic_temp_path produces, a stem followed by .tmp- and eight hex digits, plus
 * the fixed name session.json.tmp.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, just
// like an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory_iterator promises no order. Subfolders appear by name but aren't
// entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicTempPath, ReplacesTheExtensionBesideTheTarget) {
  // Only the last extension goes: a.b.c becomes a.b.tmp- and the digits. A leading dot starts a
  // name, not an extension, so .env is kept whole.
  struct Case {
    fs::path target;
    std::string prefix;
  } cases[] = {
      {"/d/config.json", "config.tmp-"}, {"/d/AGENTS", "AGENTS.tmp-"}, {"/d/.env", ".env.tmp-"},
      {"/d/a.b.c", "a.b.tmp-"},          {"rel/x.txt", "x.tmp-"},      {"plain", "plain.tmp-"},
  };
  for (const auto& c : cases) {
    fs::path t = atomic_temp_path(c.target);
    EXPECT_EQ(t.parent_path(), c.target.parent_path()) << c.target;
    std::string name = t.filename().string();
    ASSERT_TRUE(name.starts_with(c.prefix)) << name;
    EXPECT_TRUE(std::regex_match(name.substr(c.prefix.size()), std::regex("[0-9a-f]{8}"))) << name;
  }
  // Two calls for one target must differ, or writers running at once would share a temporary file.
  EXPECT_NE(atomic_temp_path("/d/x.json"), atomic_temp_path("/d/x.json"));
}

TEST(WriteAtomic, CreatesFoldersAndWritesTheExactBytes) {
  TempDir tmp;
  fs::path target = tmp.path() / "a" / "b" / "file.json";
  // Seven bytes of JSON, a null byte, "tail" and 0xff make 13; without the length the string would
  // stop at the null byte.
  std::string bytes("{\"x\":1}\0tail\xff", 13);
  // A false error_code means success, so ASSERT_FALSE is the check for a write that worked.
  ASSERT_FALSE(write_atomic(target, bytes));
  EXPECT_EQ(slurp(target), bytes);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.json"});

  ASSERT_FALSE(write_atomic(target, ""));
  EXPECT_EQ(slurp(target), "");
  ASSERT_FALSE(write_atomic(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.json"});
}

TEST(WriteAtomic, RefusedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir tmp;
  // A folder that isn't empty can't be replaced by a file.
  fs::path target = tmp.path() / "taken.json";
  fs::create_directories(target / "inner");
  std::error_code ec = write_atomic(target, "new");
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  // A leftover temporary file would show here as a second name.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"taken.json"});
}

TEST(WriteAtomic, ParentThatIsAFileFailsAndWritesNothing) {
  TempDir tmp;
  std::ofstream(tmp.path() / "blocker") << "keep";
  // The parent is a regular file, so no folder can be made there.
  std::error_code ec = write_atomic(tmp.path() / "blocker" / "x.json", "new");
  EXPECT_TRUE(ec);
  EXPECT_EQ(slurp(tmp.path() / "blocker"), "keep");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"blocker"});
}

TEST(WriteAtomic, ConcurrentWritersLeaveOneWholeVersion) {
  TempDir tmp;
  fs::path target = tmp.path() / "shared.json";
  std::vector<std::string> versions;
  // Each version is 64 KiB of one letter, so a mix of two writers or a file cut short matches none
  // of the eight.
  for (int i = 0; i < 8; ++i) versions.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k)
        if (write_atomic(target, versions[i])) ++failures;
    });
  // A reader never sees a half-written file.
  for (int k = 0; k < 200; ++k) {
    // An open file keeps its content when a rename gives its name to another one, so each pass
    // must see a single whole version.
    std::string seen = slurp(target);
    if (seen.empty()) continue;  // not written yet
    EXPECT_NE(std::find(versions.begin(), versions.end(), seen), versions.end());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_NE(std::find(versions.begin(), versions.end(), slurp(target)), versions.end());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"shared.json"});
}

TEST(WriteAtomic, ALinkOrFileAtTheTemporaryNameIsNeverWrittenThrough) {
  TempDir tmp;
  fs::path target = tmp.path() / "x.json";
  fs::path victim = tmp.path() / "victim";
  { std::ofstream(victim) << "keep"; }
  // write_replace takes the temporary path from its caller, so the test can occupy that name
  // beforehand.
  fs::path temp = tmp.path() / "x.tmp-planted";
  fs::create_symlink(victim, temp);
  // True means an error here: the write is refused instead of following the link.
  EXPECT_TRUE(write_replace(temp, target, "new"));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::exists(target));
}

TEST(SweepAtomicTemps, RemovesOnlyWhatAnInterruptedAtomicWriteLeaves) {
  TempDir tmp;
  fs::path dir = tmp.path() / "data";
  fs::create_directories(dir / "sub");
  auto plant = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "tokens"; };
  // What write_atomic and the session record's writer leave after a kill mid-write.
  fs::path leftover = atomic_temp_path(dir / "store.json");
  plant(leftover);
  plant(dir / "providers.tmp-0123abcd");
  plant(dir / "session.json.tmp");
  // A person's files and ours that only look alike stay.
  const std::vector<std::string> kept = {
      "store.json",         "notes.tmp",     "notes.tmp-0123ABCD",     "notes.tmp-0123abc",   "notes.tmp-0123abcde",
      "notes.tmp-0123abcg", ".tmp-0123abcd", "notes.tmp-0123abcd.txt", "my-session.json.tmp", "x.tmp.0123abcd"};
  // The near misses cover uppercase digits, seven or nine digits, the letter g, no stem before
  // .tmp-, a further extension, a prefix before session.json.tmp, and a dot in place of the dash.
  for (const auto& name : kept) plant(dir / name);
  plant(dir / "sub" / "deep.tmp-0123abcd");  // another folder's business
  // This name and the next fit the pattern, but a folder and a link must both stay.
  fs::create_directory(dir / "folder.tmp-0123abcd");
  fs::create_symlink(dir / "store.json", dir / "link.tmp-0123abcd");

  auto removed = sweep_atomic_temps(dir);
  ASSERT_TRUE(removed) << removed.error().message;
  // The leftover of store.json, providers.tmp-0123abcd and session.json.tmp make three.
  EXPECT_EQ(*removed, 3u);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"sub", "folder.tmp-0123abcd", "link.tmp-0123abcd"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
  EXPECT_TRUE(fs::exists(dir / "sub" / "deep.tmp-0123abcd"));
  EXPECT_EQ(slurp(dir / "store.json"), "tokens");  // the link's target is untouched

  auto missing = sweep_atomic_temps(tmp.path() / "absent");
  // A folder that doesn't exist means nothing to sweep, while a path that is a file is an error.
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);
  auto not_a_folder = sweep_atomic_temps(dir / "store.json");
  ASSERT_FALSE(not_a_folder);
  EXPECT_NE(not_a_folder.error().message.find("store.json"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::platform
