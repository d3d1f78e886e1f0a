// A terminal run's scrollback file: the raw output, escapes included, kept on disk so the agent's
// last screen can be shown again after the session is reopened. Written on a thread of its own,
// so the disk never holds up the output's reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta {

struct ScrollbackLimits {
  std::size_t keep = 0;             // what a rewrite keeps: the last this many bytes of output
  std::uint64_t rewrite_after = 0;  // the file is rewritten once this run has put more than this in it
};

// The file itself, written by one thread. Each chunk is appended whole; once the run has put more
// than `rewrite_after` bytes in it, the file is truncated and starts again from the last `keep`
// bytes of output, so it stays bounded and always ends with the newest output.
class ScrollbackLog {
 public:
  // Creates the file, truncating one that is there; none when it can't be created, and the run
  // then has no scrollback.
  static std::unique_ptr<ScrollbackLog> create(const std::filesystem::path& path, ScrollbackLimits limits);
  ~ScrollbackLog();
  ScrollbackLog(const ScrollbackLog&) = delete;
  ScrollbackLog& operator=(const ScrollbackLog&) = delete;

  // Chunks of output in the order read, `bytes` being their concatenation and `sizes` their
  // lengths. The file ends as it would after appending each in turn and rewriting after each
  // as needed; what a rewrite in the batch would cut away is not written at all.
  void write(std::string_view bytes, std::span<const std::size_t> sizes);
  // Takes the chunks at the front up to the last rewrite they bring (every append succeeding)
  // without writing them: the file starts again from what is kept at the next `write`, so output
  // that a rewrite cuts away never reaches the disk. The number of chunks taken, 0 when they bring
  // no rewrite.
  std::size_t absorb(std::string_view bytes, std::span<const std::size_t> sizes);
  // False once a rewrite could not reopen the file: no scrollback for the rest of the run.
  bool open() const { return fd_ >= 0; }
  std::size_t rewrite_after() const { return static_cast<std::size_t>(limits_.rewrite_after); }

 private:
  ScrollbackLog(std::filesystem::path path, int fd, ScrollbackLimits limits);
  void remember(std::string_view bytes);
  std::string_view kept() const;
  bool rewrite();
  struct Cut {
    std::size_t bytes = 0, chunks = 0;
  };
  // Where the last rewrite that the chunks bring falls; none (0 chunks) when they bring none.
  Cut last_cut(std::span<const std::size_t> sizes) const;

  std::filesystem::path path_;
  int fd_ = -1;
  ScrollbackLimits limits_;
  std::uint64_t count_ = 0;   // what this run has put in the file since it was last (re)started
  std::uint64_t seen_ = 0;    // all output given so far
  std::string tail_;          // the newest output, at least `keep` bytes of it once there was as much
  bool rewrite_due_ = false;  // absorbed output brought a rewrite that the next write makes
};

// The log on a thread of its own: chunks given with `add` are written in order; `finish` waits
// for everything given and closes the file. While output streams the file trails it by a moment,
// and what a rewrite would cut away meanwhile is never written. Bounded: `add` waits while a
// rewrite's worth and a little more wait.
class ScrollbackWriter {
 public:
  explicit ScrollbackWriter(std::unique_ptr<ScrollbackLog> log);
  ~ScrollbackWriter();  // finishes
  ScrollbackWriter(const ScrollbackWriter&) = delete;
  ScrollbackWriter& operator=(const ScrollbackWriter&) = delete;

  void add(std::string_view chunk);
  void finish();

 private:
  void run();

  // Takes what queued output a rewrite in it cuts away, in memory only. Under `mu_`.
  void absorb_queued();

  // Queued output this large means it streams.
  static constexpr std::size_t kStreamingBytes = 65536;
  // How long a streaming batch gathers, at most: how far the file may trail the output.
  static constexpr std::chrono::milliseconds kGather{100};
  // Room for more while a batch is written; the handling thread waits only past it.
  static constexpr std::size_t kQueueSlack = 2097152;
  static constexpr std::size_t kKeptBufferBytes = 1048576;
  static constexpr std::chrono::seconds kQuietRelease{2};
  std::unique_ptr<ScrollbackLog> log_;
  std::size_t batch_bytes_;  // queued output past a rewrite's worth holds a rewrite
  std::size_t queue_limit_;
  std::mutex mu_;
  std::condition_variable cv_;  // both ways: output given or the end asked for, room was made
  std::string queued_;
  std::vector<std::size_t> sizes_;
  bool closing_ = false;
  bool dropped_ = false;  // the file went: later output is dropped at once
  std::thread thread_;    // none when it couldn't be started: `add` writes in place then
};

}  // namespace orvanta
