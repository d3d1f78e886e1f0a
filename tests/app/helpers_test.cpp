/*
 * Tests the small shared helpers: random hex, millisecond times, text cleaning, API origins and
 * atomic file writes. The text and time tests are mostly tables of input and expected output. The
 * write tests work in temporary folders and compare both the target's bytes and the folder's
 * listing, because a leftover temporary file is a failure even when the target is right.
 */
#include "app/helpers.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Binary mode keeps the bytes exact. A file that can't be opened reads as empty, which the
// concurrent test relies on before the first write lands.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory order is unspecified. Hidden names are listed too, so a stray temporary
// file shows up whatever it is called.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RandomHex, LengthAndAlphabet) {
  EXPECT_EQ(random_hex(0), "");
  for (std::size_t n : {1u, 4u, 6u, 16u, 24u, 1000u}) {
    std::string s = random_hex(n);
    // The argument counts bytes, and each byte gives two digits: 16 bytes make 32 characters.
    ASSERT_EQ(s.size(), 2 * n);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  }
  // 128 random bits twice in a row being equal would mean the source isn't random.
  EXPECT_NE(random_hex(16), random_hex(16));
  // Every digit shows up over enough output (the high nibble isn't lost, say).
  std::string many = random_hex(4096);
  // 4096 bytes give 8192 digits, enough that one of the sixteen is practically never missing by
  // chance.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 16u);
}

// Part milliseconds are dropped, so 1,999,999 ns is 1 ms. Times before the epoch become 0;
// converted to the unsigned result as they are, they would turn into huge values.
TEST(UnixMs, ConversionRoundsDownAndClampsAtTheEpoch) {
  struct Case {
    std::int64_t ns;
    std::uint64_t ms;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), 0},
      {-1'000'000'000, 0},
      {-1, 0},
      {0, 0},
      {1, 0},
      {999'999, 0},
      {1'000'000, 1},
      {1'999'999, 1},
      {1'700'000'000'123'999'999, 1'700'000'000'123},
      {std::numeric_limits<std::int64_t>::max(), 9'223'372'036'854},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_ms_from_ns(c.ns), c.ms) << c.ns;
}

TEST(UnixMs, NowIsTheWallClockInMilliseconds) {
  // The clock is read before and after the call, so the result only has to lie between the two,
  // however slow the machine is.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto now = unix_now_ms();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

// Tab, carriage return and newline each become one space, except that `keep_newlines` leaves the
// newline: "a\tb\r\nc" gives "a b  c" or "a b \nc". Other control characters vanish without a
// replacement. Only the escape byte of a colour code goes, so "[31m" stays as plain text.
TEST(SanitizeText, ControlCharacters) {
  struct Case {
    std::string in;
    bool keep_newlines;
    std::string out;
  } cases[] = {
      {"a\tb\r\nc", false, "a b  c"},
      {"a\tb\r\nc", true, "a b \nc"},
      {"x\x07y", true, "xy"},
      {std::string("a\0b", 3), false, "ab"},
      {"a\x1b[31mred", false, "a[31mred"},
      {"del\x7f!", false, "del!"},
      {"nel\xc2\x85!", false, "nel!"},         // U+0085
      {"c1\xc2\x80\xc2\x9f!", false, "c1!"},   // U+0080, U+009F
      {"nbsp\xc2\xa0!", false, "nbsp\xc2\xa0!"},  // U+00A0 is not a control
      {"caf\xc3\xa9 \xe2\x80\x8b", false, "caf\xc3\xa9 \xe2\x80\x8b"},  // é, U+200B kept
      {"\xe2\x80\xa8\xe2\x80\xae", false, "\xe2\x80\xa8\xe2\x80\xae"},  // separators, bidi kept
      {"  two  spaces  ", false, "  two  spaces  "},                    // no trimming, no collapsing
      {"\n\n", false, "  "},
      {"\n\n", true, "\n\n"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    std::string got = sanitize_text(c.in, c.keep_newlines);
    EXPECT_EQ(got, c.out) << "input: " << c.in;
    // Characters are dropped or swapped for a single byte, so the text can't grow.
    EXPECT_LE(got.size(), c.in.size());
  }
}

TEST(ApiOriginParse, Accepted) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" HTTP://LocalHost:8443/api?x=1 ", "http://localhost:8443"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"https://[::1]", "https://[::1]"},
      {"HtTpS://Example.COM#frag", "https://example.com"},
      {"http://127.0.0.1:8780", "http://127.0.0.1:8780"},
      {"http://a-b.c:1", "http://a-b.c:1"},
      {"http://host:65535/", "http://host:65535"},
      {"https://api.example.com/v1/", "https://api.example.com"},
      {"http://h?q", "http://h"},
      {"\xc2\xa0\xe2\x80\x83http://h\xe3\x80\x80", "http://h"},  // Unicode white space trimmed
      {"\thttp://[FE80::A]:80\n", "http://[fe80::a]:80"},
  };
  for (const auto& c : cases) {
    auto got = api_origin_parse(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

// Ports run from 1 to 65535, so 0 and 65536 are both refused, and a colon with no digits after it
// is no port. User names, IPv6 zones and hosts with an underscore or accented letter are refused
// rather than stripped or converted.
TEST(ApiOriginParse, Refused) {
  const char* cases[] = {
      "ftp://localhost",
      "localhost:8080",
      "http:/localhost",
      "https://",
      "https:///path",
      "https://localhost:",
      "https://localhost:123456",
      "https://localhost:99999",   // past the last port
      "https://localhost:65536",
      "https://localhost:0",
      "https://localhost:8x",
      "https://localhost:-1",
      "https://user:pw@localhost",
      "https://user@localhost",
      "https://[]",
      "https://[::1]x",
      "https://[::1]:",
      "https://[::1]:70000",
      "https://[::1",
      "https://[fe80::1%25eth0]",
      "https://[g::1]",
      "https://local_host",
      "https://local host",
      "https://caf\xc3\xa9.com",
      "https://a\\b",
      "mailto://x",
      "httpx://x",
      "",
      "   ",
  };
  for (const char* c : cases) EXPECT_FALSE(api_origin_parse(c).has_value()) << c;
}

// The temporary file must be in the target's own folder, since a rename can't cross file systems.
// "a.b.c" loses only ".c" and becomes "a.b.tmp-" plus eight hex digits; ".env" has no extension to
// lose.
TEST(AtomicTempPath, ReplacesTheExtensionBesideTheTarget) {
  struct Case {
    fs::path target;
    std::string prefix;
  } cases[] = {
      {"/d/config.json", "config.tmp-"},
      {"/d/AGENTS", "AGENTS.tmp-"},
      {"/d/.env", ".env.tmp-"},
      {"/d/a.b.c", "a.b.tmp-"},
      {"rel/x.txt", "x.tmp-"},
      {"plain", "plain.tmp-"},
  };
  for (const auto& c : cases) {
    fs::path t = atomic_temp_path(c.target);
    EXPECT_EQ(t.parent_path(), c.target.parent_path()) << c.target;
    std::string name = t.filename().string();
    // ASSERT, because `substr` below throws when the name is shorter than the prefix.
    ASSERT_TRUE(name.starts_with(c.prefix)) << name;
    EXPECT_TRUE(std::regex_match(name.substr(c.prefix.size()), std::regex("[0-9a-f]{8}"))) << name;
  }
  // Two calls for one target must differ, or concurrent writers would share a temporary file.
  EXPECT_NE(atomic_temp_path("/d/x.json"), atomic_temp_path("/d/x.json"));
}

TEST(WriteAtomic, CreatesFoldersAndWritesTheExactBytes) {
  TempDir tmp;
  fs::path target = tmp.path() / "a" / "b" / "file.json";
  // The length is given because the text holds a zero byte, where a plain C string would end: 7
  // bytes of JSON, the zero, "tail" and 0xff make 13.
  std::string bytes("{\"x\":1}\0tail\xff", 13);
  // A false error code means success, hence ASSERT_FALSE.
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
  // The new bytes had no place to go, so the temporary file must have been removed as well.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"taken.json"});
}

TEST(WriteAtomic, ParentThatIsAFileFailsAndWritesNothing) {
  TempDir tmp;
  std::ofstream(tmp.path() / "blocker") << "keep";
  std::error_code ec = write_atomic(tmp.path() / "blocker" / "x.json", "new");
  EXPECT_TRUE(ec);
  EXPECT_EQ(slurp(tmp.path() / "blocker"), "keep");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"blocker"});
}

TEST(WriteAtomic, ConcurrentWritersLeaveOneWholeVersion) {
  TempDir tmp;
  fs::path target = tmp.path() / "shared.json";
  std::vector<std::string> versions;
  // Each version is 64 KiB of a single letter, so a mix of two writers or a cut-off file matches
  // none of them.
  for (int i = 0; i < 8; ++i) versions.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // `i` is captured by value since the loop goes on changing it while the threads run; the rest is
  // shared by reference and outlives them.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k)
        if (write_atomic(target, versions[i])) ++failures;
    });
  // A reader never sees a half-written file.
  for (int k = 0; k < 200; ++k) {
    std::string seen = slurp(target);
    if (seen.empty()) continue;  // not written yet
    EXPECT_NE(std::find(versions.begin(), versions.end(), seen), versions.end());
  }
  // All threads must be joined before the final checks, and destroying one that is still joinable
  // would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_NE(std::find(versions.begin(), versions.end(), slurp(target)), versions.end());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"shared.json"});
}

}  // namespace
}  // namespace orvanta
