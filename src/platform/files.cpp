/*
 * Writes files so that a failed step leaves the final name as it was. The bytes go to a temporary
 * name, are flushed and only then renamed; the two writers differ in that last step, write_replace
 * taking over the target while write_new_file_in passes over a taken name. write_atomic gets its
 * temporary name from atomic_temp_path, and sweep_atomic_temps later recognises leftovers by that
 * same shape, so the two must change together.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/random.h"

namespace orvanta::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

void sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes all of `bytes` to `fd`, flushes it to the disk and closes it; the descriptor is closed
// on failure too.
std::error_code write_flush_close(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself.
      auto ec = last_error();
      ::close(fd);
      return ec;
    }
    // A write may take only part: of 10 bytes, 4 taken leaves p at the fifth and left at 6.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto ec = last_error();
    ::close(fd);
    return ec;
  }
  if (::close(fd) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code write_replace(const std::filesystem::path& temp, const std::filesystem::path& target,
                              std::string_view bytes, unsigned mode, bool exact_mode) {
  // With O_EXCL a name already there fails with EEXIST; returning without an unlink leaves that
  // file, which isn't ours, in place.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return last_error();
  // The bits only: a failure leaves the file as the umask made it, which is no reason to fail.
  if (exact_mode) (void)::fchmod(fd, static_cast<mode_t>(mode));
  if (auto ec = write_flush_close(fd, bytes)) {
    ::unlink(temp.c_str());
    return ec;
  }
  // Must come after the flush, or a crash could leave the target's name on a file without its
  // bytes. Both paths must lie on one file system, as rename can't cross.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(temp.c_str());
    return ec;
  }
  sync_folder(target.parent_path());
  return {};
}

std::expected<std::string, std::error_code> write_new_file_in(const std::filesystem::path& base,
                                                              const std::vector<std::string>& folders,
                                                              const std::function<std::string(int attempt)>& name,
                                                              std::string_view bytes, unsigned mode) {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_error());
  for (const auto& folder : folders) {
    // Opened relative to the folder held in dir, so a parent renamed meanwhile can't send later
    // steps elsewhere.
    int next = ::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means someone else made it since the failed open; the second open below then
      // decides whether it is a usable folder.
      if (::mkdirat(dir, folder.c_str(), 0755) != 0 && errno != EEXIST) {
        auto ec = last_error();
        ::close(dir);
        return std::unexpected(ec);
      }
      next = ::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    auto ec = next < 0 ? last_error() : std::error_code();
    ::close(dir);
    if (next < 0) return std::unexpected(ec);
    dir = next;
  }
  auto done = [&](std::error_code ec) {
    ::close(dir);
    return std::unexpected(ec);
  };

  const std::string temp = ".new-" + random_hex(8) + ".tmp";
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return done(last_error());
  // Removes the temporary file before done closes dir, because the unlink is relative to dir.
  auto drop = [&](std::error_code ec) {
    ::unlinkat(dir, temp.c_str(), 0);
    return done(ec);
  };
  if (auto ec = write_flush_close(fd, bytes)) return drop(ec);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string chosen = name(attempt);
    if (chosen.empty() || chosen.find('/') != std::string::npos)
      return drop(std::make_error_code(std::errc::invalid_argument));
    // The kernel checks and takes the name in one step, so two writers can't both win it. A taken
    // name leaves the temporary file as it was, ready for the next attempt.
    if (::renameat2(dir, temp.c_str(), dir, chosen.c_str(), RENAME_NOREPLACE) == 0) {
      ::fsync(dir);
      ::close(dir);
      return chosen;
    }
    if (errno != EEXIST) return drop(last_error());
  }
  return drop(std::make_error_code(std::errc::file_exists));
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  auto dot = name.rfind('.');
  // Cuts at the last dot only: a.tar.gz gives a.tar.tmp- and the digits. A leading dot starts no
  // extension, so .env keeps its whole name.
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return target.parent_path() / (stem + ".tmp-" + random_hex(4));
}

std::error_code write_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return ec;
  }
  return write_replace(atomic_temp_path(target), target, bytes, mode);
}

namespace {

bool atomic_temp_name(std::string_view name) {
  if (name == "session.json.tmp") return true;
  constexpr std::string_view mark = ".tmp-";
  constexpr std::size_t hex = 8;
  // At least one character of stem, 5 of mark and 8 digits: 14 in all, as in a.tmp-0123abcd.
  if (name.size() < 1 + mark.size() + hex) return false;
  std::string_view tail = name.substr(name.size() - hex);
  for (char c : tail)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return name.substr(name.size() - hex - mark.size(), mark.size()) == mark;
}

}  // namespace

Result<std::size_t> sweep_atomic_temps(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec == std::errc::no_such_file_or_directory) return std::size_t{0};
  if (ec) return fail("io", "could not list " + folder.string() + " for leftover temporary files: " + ec.message());
  std::size_t removed = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("io", "could not list " + folder.string() + " for leftover temporary files: " + ec.message());
    const auto& entry = *it;
    if (!atomic_temp_name(entry.path().filename().string())) continue;
    // Only a plain file is ours; a link or folder of that name is left alone.
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a plain file passes the first test and needs the
    // second.
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    // A file that vanished since it was listed is neither counted nor an error.
    if (::unlink(entry.path().c_str()) == 0)
      ++removed;
    else if (errno != ENOENT)
      return fail("io", "could not remove the leftover temporary file " + entry.path().string() + ": " +
                            last_error().message());
  }
  return removed;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    // Reads until 0 rather than relying on a size, so a file that grows meanwhile is still read to
    // its end.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_symlink(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace orvanta::platform
