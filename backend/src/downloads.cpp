#include "downloads.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace orvanta::backend {

namespace {

std::unexpected<ApiError> no_file() { return refuse(404, "not_found", "There is no file at this path."); }

bool safe_segment(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

// The file's real place, as the kernel resolved it when it was opened: a link swapped in after
// any check made by name can't change what this descriptor reads.
std::optional<std::string> opened_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

Reply serve(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  std::filesystem::path relative;
  for (std::size_t i = 1; i < seg.size(); ++i) {
    if (!safe_segment(seg[i])) return no_file();
    relative /= seg[i];
  }
  // The folder may be a link itself (a data folder kept elsewhere): what counts is where it leads.
  char real_folder[PATH_MAX];
  if (!::realpath(ctx.updates.c_str(), real_folder)) return no_file();
  std::string inside = std::string(real_folder) + "/";
  // Non-blocking, so that a FIFO placed in the folder can't hold the request at its open.
  int fd = ::open((ctx.updates / relative).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return no_file();
  auto handle = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  auto real = opened_path(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !real || real->rfind(inside, 0) != 0) return no_file();
  // Reads wait for the disk from here on, as they would have without the flag above.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  net::Response res;
  res.headers.emplace_back("Content-Type",
                           seg.back().ends_with(".json") ? "application/json" : "application/octet-stream");
  res.headers.emplace_back("Content-Length", std::to_string(st.st_size));
  // A manifest is replaced in place when an update is published: never answer an old copy.
  res.headers.emplace_back("Cache-Control", "no-cache");
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A package can be hundreds of MiB: it goes out piece by piece, and only the bytes that were
  // there when it was opened, so the length sent stays true if the file grows meanwhile.
  res.stream = [handle, size](net::StreamWriter& out) {
    std::string piece(256 * 1024, '\0');
    for (std::uint64_t left = size; left > 0;) {
      ssize_t n = ::read(*handle, piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (!out.write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return;
      left -= static_cast<std::uint64_t>(n);
    }
  };
  return res;
}

}  // namespace

Routed downloads_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (seg.empty() || seg[0] != "download") return std::nullopt;
  if (call.method() != "GET" && call.method() != "HEAD") return method_not_allowed("GET, HEAD");
  if (seg.size() < 2) return no_file();
  return serve(ctx, call);
}

}  // namespace orvanta::backend
