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

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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

// The file starts again from what is kept: truncated, the kept bytes written (a failure is
// ignored), then opened for appending. False when it couldn't be truncated: the old handle stays
// and the next chunk tries again. When the last open fails the scrollback ends for this run.
bool ScrollbackLog::rewrite() {
  int fresh = open_scrollback(path_, O_TRUNC);
  if (fresh < 0) return false;
  std::string_view copy = kept();
  (void)write_whole(fresh, copy);
  count_ = copy.size();
  int append = open_scrollback(path_, O_APPEND);
  ::close(fresh);
  ::close(fd_);
  fd_ = append;
  return true;
}

void ScrollbackLog::write(std::string_view bytes, std::span<const std::size_t> sizes) {
  if (fd_ < 0) return;
  // The last rewrite the batch brings, every append succeeding: what it holds up to there would
  // be written only to be cut away, so it goes straight to what is kept.
  std::size_t cut = 0, cut_chunks = 0;
  {
    std::uint64_t count = count_, seen = seen_;
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      at += sizes[i];
      seen += sizes[i];
      count += sizes[i];
      if (count > limits_.rewrite_after) {
        count = std::min<std::uint64_t>(seen, limits_.keep);
        cut = at;
        cut_chunks = i + 1;
      }
    }
  }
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
  // The writer waits for a first chunk, or while gathering for a batch's worth.
  if (before == 0 || (before < batch_bytes_ && queued_.size() >= batch_bytes_)) cv_.notify_all();
}

void ScrollbackWriter::run() {
  std::string batch;
  std::vector<std::size_t> sizes;
  for (;;) {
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
      if (queued_.empty()) return;
      // While output streams a batch gathers a rewrite's worth, for a moment at most: what the
      // rewrite in it cuts away is then never written. A keystroke's echo is written at once.
      if (queued_.size() >= kStreamingBytes && !closing_)
        cv_.wait_for(lock, kGather, [&] { return queued_.size() >= batch_bytes_ || closing_; });
      // Swapped, so the buffers are reused and the handling thread waits only for the swap.
      batch.swap(queued_);
      sizes.swap(sizes_);
      queued_.clear();
      sizes_.clear();
    }
    cv_.notify_all();
    log_->write(batch, sizes);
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
