#include "sessions/agents/scrollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

int open_scrollback(const fs::path& p, int extra) {
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra, 0600);
}

// What of `bytes` was written before a failure, all of it otherwise.
std::size_t write_most(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool write_whole(int fd, std::string_view bytes) { return write_most(fd, bytes) == bytes.size(); }

}  // namespace

std::unique_ptr<ScrollbackLog> ScrollbackLog::create(const fs::path& path, ScrollbackLimits limits) {
  int fd = open_scrollback(path, O_TRUNC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ScrollbackLog>(new ScrollbackLog(path, fd, limits));
}

ScrollbackLog::ScrollbackLog(fs::path path, int fd, ScrollbackLimits limits)
    : path_(std::move(path)), fd_(fd), limits_(limits) {}

ScrollbackLog::~ScrollbackLog() {
  if (fd_ >= 0) ::close(fd_);
}

void ScrollbackLog::remember(std::string_view bytes) {
  seen_ += bytes.size();
  if (bytes.size() >= limits_.keep) {
    tail_.assign(bytes.substr(bytes.size() - limits_.keep));
    return;
  }
  tail_.append(bytes);
  // Cut only once twice as much is held, so each byte is moved about once.
  if (tail_.size() > 2 * limits_.keep) tail_.erase(0, tail_.size() - limits_.keep);
}

std::string_view ScrollbackLog::kept() const {
  std::string_view t(tail_);
  return t.substr(t.size() - std::min(t.size(), limits_.keep));
}

// The file starts again from what is kept: the kept bytes written over its start (a failure is
// ignored) and the file cut after them, then opened for appending. False when it couldn't be
// opened or cut: the old handle stays and the next chunk tries again. When the last open fails
// the scrollback ends for this run. Not emptied first and then written: ext4 flushes a file that
// was truncated to nothing to the disk when it is closed, which in a flood of output would be a
// disk write every few megabytes.
bool ScrollbackLog::rewrite() {
  int fresh = open_scrollback(path_, 0);
  if (fresh < 0) return false;
  std::string_view copy = kept();
  const std::size_t written = write_most(fresh, copy);
  if (::ftruncate(fresh, static_cast<off_t>(written)) != 0) {
    ::close(fresh);
    return false;
  }
  count_ = copy.size();
  int append = open_scrollback(path_, O_APPEND);
  ::close(fresh);
  ::close(fd_);
  fd_ = append;
  return true;
}

ScrollbackLog::Cut ScrollbackLog::last_cut(std::span<const std::size_t> sizes) const {
  Cut cut;
  std::uint64_t count = count_, seen = seen_;
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    at += sizes[i];
    seen += sizes[i];
    count += sizes[i];
    if (count > limits_.rewrite_after) {
      count = std::min<std::uint64_t>(seen, limits_.keep);
      cut = {at, i + 1};
    }
  }
  return cut;
}

std::size_t ScrollbackLog::absorb(std::string_view bytes, std::span<const std::size_t> sizes) {
  if (fd_ < 0) return 0;
  const Cut cut = last_cut(sizes);
  if (cut.chunks == 0) return 0;
  remember(bytes.substr(0, cut.bytes));
  // Counted as the rewrite will leave it.
  count_ = kept().size();
  rewrite_due_ = true;
  return cut.chunks;
}

void ScrollbackLog::write(std::string_view bytes, std::span<const std::size_t> sizes) {
  if (fd_ < 0) return;
  if (rewrite_due_) {
    rewrite_due_ = false;
    // Not made: the old handle stays, and the count past the limit has the next chunk try again.
    if (!rewrite()) count_ = limits_.rewrite_after + 1;
  }
  // The last rewrite the batch brings, every append succeeding: what it holds up to there would
  // be written only to be cut away, so it goes straight to what is kept.
  const auto [cut, cut_chunks] = last_cut(sizes);
  std::size_t at = 0, i = 0;
  if (cut_chunks > 0) {
    remember(bytes.substr(0, cut));
    if (!rewrite()) {
      // The old handle stays: the chunks go on it as they came.
      for (; i < cut_chunks; ++i) {
        if (write_whole(fd_, bytes.substr(at, sizes[i]))) count_ += sizes[i];
        at += sizes[i];
      }
    }
    i = cut_chunks;
    at = cut;
  }
  for (; i < sizes.size() && fd_ >= 0; ++i) {
    std::string_view chunk = bytes.substr(at, sizes[i]);
    at += sizes[i];
    remember(chunk);
    if (write_whole(fd_, chunk)) count_ += chunk.size();  // a failed append loses that chunk from the file only
    if (count_ > limits_.rewrite_after) (void)rewrite();
  }
}

ScrollbackWriter::ScrollbackWriter(std::unique_ptr<ScrollbackLog> log)
    : log_(std::move(log)), batch_bytes_(log_ ? log_->rewrite_after() : 0), queue_limit_(batch_bytes_ + kQueueSlack) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: the output's handling writes the file itself, as it reads it.
  }
}

ScrollbackWriter::~ScrollbackWriter() { finish(); }

void ScrollbackWriter::add(std::string_view chunk) {
  if (!thread_.joinable()) {
    const std::size_t size = chunk.size();
    if (log_) log_->write(chunk, std::span<const std::size_t>(&size, 1));
    return;
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queued_.size() < queue_limit_ || dropped_; });
  if (dropped_ || closing_) return;
  const std::size_t before = queued_.size();
  queued_.append(chunk);
  sizes_.push_back(chunk.size());
  // The writer waits for a first chunk, or while gathering for a rewrite's worth to take.
  if (before == 0 || (before <= batch_bytes_ && queued_.size() > batch_bytes_)) cv_.notify_all();
}

void ScrollbackWriter::absorb_queued() {
  const std::size_t chunks = log_->absorb(queued_, sizes_);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < chunks; ++i) bytes += sizes_[i];
  queued_.erase(0, bytes);
  sizes_.erase(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(chunks));
  if (chunks > 0) cv_.notify_all();  // room for the handling thread
}

void ScrollbackWriter::run() {
  std::string batch;
  std::vector<std::size_t> sizes;
  for (;;) {
    bool ending = false;
    {
      std::unique_lock lock(mu_);
      auto given = [&] { return !queued_.empty() || closing_; };
      // A flood's buffers are kept while it lasts (fresh memory costs a fault a page) and let go
      // in the quiet after it.
      if (!cv_.wait_for(lock, kQuietRelease, given)) {
        if (batch.capacity() > kKeptBufferBytes) std::string().swap(batch);
        if (queued_.capacity() > kKeptBufferBytes) std::string().swap(queued_);
        cv_.wait(lock, given);
      }
      // While output streams a batch gathers for a moment; each time a rewrite's worth has come,
      // what the rewrite cuts away is taken in memory, never written, and the queue stays
      // bounded. A keystroke's echo is written at once.
      if (queued_.size() >= kStreamingBytes && !closing_) {
        const auto until = std::chrono::steady_clock::now() + kGather;
        while (cv_.wait_until(lock, until, [&] { return queued_.size() > batch_bytes_ || closing_; }) && !closing_) {
          const std::size_t had = queued_.size();
          absorb_queued();
          if (queued_.size() == had) break;  // nothing to take: written now
        }
      }
      // Everything given has been written (or taken in memory by now).
      ending = closing_ && queued_.empty();
      // Swapped, so the buffers are reused and the handling thread waits only for the swap.
      batch.swap(queued_);
      sizes.swap(sizes_);
      queued_.clear();
      sizes_.clear();
    }
    cv_.notify_all();
    // With nothing queued this only makes a rewrite that was taken in memory, if any.
    log_->write(batch, sizes);
    if (ending) return;
    if (!log_->open()) {
      std::lock_guard lock(mu_);
      dropped_ = true;
      queued_.clear();
      sizes_.clear();
      cv_.notify_all();
    }
  }
}

void ScrollbackWriter::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  log_.reset();  // closes the file
}

}  // namespace orvanta
