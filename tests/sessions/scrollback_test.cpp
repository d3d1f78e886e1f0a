#include "sessions/agents/scrollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

constexpr ScrollbackLimits kSmall{10, 40};

// The file as appending each chunk and rewriting after it would leave it.
struct Model {
  std::string file, all;
  std::uint64_t count = 0;
  void add(const std::string& chunk) {
    all += chunk;
    file += chunk;
    count += chunk.size();
    if (count > kSmall.rewrite_after) {
      file = all.substr(all.size() - std::min(all.size(), kSmall.keep));
      count = file.size();
    }
  }
};

std::string chunk_of(std::mt19937& rng, std::size_t size) {
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

TEST(ScrollbackLog, BatchesLeaveTheFileAsChunkByChunkWould) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "a.log";
  std::mt19937 rng(7);
  // Sizes around the limits: small echoes, chunks past what is kept, past the rewrite point.
  const std::size_t sizes[] = {1, 3, 9, 10, 11, 25, 39, 40, 41, 100};
  for (int round = 0; round < 20; ++round) {
    auto log = ScrollbackLog::create(path, kSmall);
    ASSERT_TRUE(log);
    EXPECT_EQ(read_all(path), "");
    Model model;
    for (int batch = 0; batch < 30; ++batch) {
      std::string bytes;
      std::vector<std::size_t> lengths;
      const int chunks = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < chunks; ++i) {
        std::string c = chunk_of(rng, sizes[rng() % std::size(sizes)]);
        model.add(c);
        bytes += c;
        lengths.push_back(c.size());
      }
      log->write(bytes, lengths);
      ASSERT_EQ(read_all(path), model.file) << "round " << round << ", batch " << batch;
    }
    EXPECT_TRUE(log->open());
  }
}

TEST(ScrollbackLog, AFileThatCantBeRewrittenKeepsItsHandleAndTriesAgain) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "a.log";
  auto log = ScrollbackLog::create(path, kSmall);
  ASSERT_TRUE(log);
  const std::string first(30, 'a');
  log->write(first, std::vector<std::size_t>{first.size()});
  // The name taken by a folder: the file can't be opened anew, while the old handle still works.
  fs::remove(path);
  fs::create_directory(path);
  const std::string more = std::string(20, 'b') + std::string(20, 'c');
  log->write(more, std::vector<std::size_t>{20, 20});
  log->write("d", std::vector<std::size_t>{1});
  EXPECT_TRUE(log->open());
  fs::remove(path);
  // The next chunk's try succeeds: the file starts again from the newest output.
  log->write("efg", std::vector<std::size_t>{3});
  EXPECT_EQ(read_all(path), "ccccccdefg");
  log->write("h", std::vector<std::size_t>{1});
  EXPECT_EQ(read_all(path), "ccccccdefgh");
}

TEST(ScrollbackLog, NoneInAFolderThatIsMissing) {
  testing::TempDir dir;
  EXPECT_FALSE(ScrollbackLog::create(dir.path() / "gone" / "a.log", kSmall));
}

TEST(ScrollbackWriter, EverythingGivenIsInTheFileOnceFinished) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "a.log";
  std::mt19937 rng(11);
  Model model;
  {
    auto log = ScrollbackLog::create(path, kSmall);
    ASSERT_TRUE(log);
    ScrollbackWriter writer(std::move(log));
    // Given faster than written, so the writer takes many at once as well as one at a time.
    for (int i = 0; i < 20000; ++i) {
      std::string c = chunk_of(rng, 1 + rng() % 60);
      model.add(c);
      writer.add(c);
    }
    writer.finish();
    EXPECT_EQ(read_all(path), model.file);
    writer.add("late");  // after the end: dropped, nothing breaks
  }
  EXPECT_EQ(read_all(path), model.file);
}

}  // namespace
}  // namespace orvanta
