#include "sessions/agents/scrollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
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
      // Half the batches first have their front taken in memory, as the writer does with
      // streaming output, twice: once from the chunks that came first, then from what that
      // left and the chunks that came after. What is taken must not reach the file, the rest must.
      std::size_t from = 0, taken = 0;
      auto absorb = [&](std::size_t upto) {
        std::size_t bytes_upto = from;
        for (std::size_t i = taken; i < upto; ++i) bytes_upto += lengths[i];
        std::size_t n = log->absorb(std::string_view(bytes).substr(from, bytes_upto - from),
                                    std::span<const std::size_t>(lengths).subspan(taken, upto - taken));
        for (std::size_t i = taken; i < taken + n; ++i) from += lengths[i];
        taken += n;
      };
      if (rng() % 2) {
        absorb(rng() % (lengths.size() + 1));
        absorb(lengths.size());
      }
      log->write(std::string_view(bytes).substr(from), std::span<const std::size_t>(lengths).subspan(taken));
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

TEST(ScrollbackLog, ARewriteTakenInMemoryThatCantBeMadeIsTriedAgainAfterTheNextChunk) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "a.log";
  auto log = ScrollbackLog::create(path, kSmall);
  ASSERT_TRUE(log);
  const std::string flood = std::string(30, 'a') + std::string(20, 'b');
  EXPECT_EQ(log->absorb(flood, std::vector<std::size_t>{30, 20}), 2u);
  fs::remove(path);
  fs::create_directory(path);
  log->write("c", std::vector<std::size_t>{1});
  EXPECT_TRUE(log->open());
  fs::remove(path);
  log->write("def", std::vector<std::size_t>{3});
  EXPECT_EQ(read_all(path), "bbbbbbcdef");
}

TEST(ScrollbackLog, NoneInAFolderThatIsMissing) {
  testing::TempDir dir;
  EXPECT_FALSE(ScrollbackLog::create(dir.path() / "gone" / "a.log", kSmall));
}

TEST(ScrollbackWriter, EverythingGivenIsInTheFileOnceFinished) {
  // Echo-sized chunks, and chunks large enough that the queue streams and the writer takes what
  // rewrites cut away in memory.
  struct Run {
    std::size_t largest;
    int chunks;
  };
  for (auto [largest, chunks] : {Run{60, 20000}, Run{8000, 5000}}) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "a.log";
    std::mt19937 rng(11);
    Model model;
    {
      auto log = ScrollbackLog::create(path, kSmall);
      ASSERT_TRUE(log);
      ScrollbackWriter writer(std::move(log));
      // Given faster than written, so the writer takes many at once as well as one at a time.
      for (int i = 0; i < chunks; ++i) {
        std::string c = chunk_of(rng, 1 + rng() % largest);
        model.add(c);
        writer.add(c);
      }
      writer.finish();
      EXPECT_EQ(read_all(path), model.file) << "chunks up to " << largest;
      writer.add("late");  // after the end: dropped, nothing breaks
    }
    EXPECT_EQ(read_all(path), model.file) << "chunks up to " << largest;
  }
}

TEST(ScrollbackWriter, OutputThatStopsAtARewriteReachesTheFileWithoutAnEnd) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "a.log";
  std::mt19937 rng(5);
  auto log = ScrollbackLog::create(path, kSmall);
  ASSERT_TRUE(log);
  ScrollbackWriter writer(std::move(log));
  // One streaming-sized chunk, past the rewrite point: all of it is taken in memory, and the
  // rewrite it brings is still made while the terminal goes quiet.
  const std::string flood = chunk_of(rng, 70000);
  writer.add(flood);
  EXPECT_TRUE(testing::eventually([&] { return read_all(path) == flood.substr(flood.size() - kSmall.keep); }));
  writer.finish();
  EXPECT_EQ(read_all(path), flood.substr(flood.size() - kSmall.keep));
}

}  // namespace
}  // namespace orvanta
