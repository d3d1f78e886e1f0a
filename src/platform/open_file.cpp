/*
 * Owns one read-only descriptor until destruction; the questions about type, size and path go to
 * that descriptor, so they hold for the opened file even when its path has since been given to
 * another. A moved-from object holds -1, which the destructor skips.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvanta::platform {

Result<OpenFile> OpenFile::open(const std::filesystem::path& path) {
  // O_NOCTTY keeps a terminal opened by path from becoming this process's controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    return fail(e == ENOENT ? "not_found" : "io", std::error_code(e, std::generic_category()).message(), path.string());
  }
  // Blocking reads from here on; O_NONBLOCK only kept a FIFO from hanging the open.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return OpenFile(fd);
}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    // The file held until now is closed first, or its descriptor would leak.
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

bool OpenFile::regular() const {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> OpenFile::size() const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::filesystem::path> OpenFile::real_path() const {
  // The kernel shows each open descriptor here as a link to the file's present path.
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::error_code ec;
  auto p = std::filesystem::read_symlink(link, ec);
  if (ec) return fail("io", ec.message());
  return p;
}

bool OpenFile::seek(std::uint64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

long OpenFile::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

}  // namespace orvanta::platform
