/*
 * Answers the page's stat and read_file calls on absolute paths, keeping no state between calls.
 * Both first pass the path through path_arg, and system errors become sentences in failure. A read
 * checks the file's type by path, then read_capped opens it, checks the open file again and
 * collects its bytes up to a limit.
 */
#include "shell/plugins/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace orvanta::shell {
namespace {

Reply not_found(const PluginCall& call) { return Reply::reject_text("Command " + call.name + " not found"); }

// Whole milliseconds since 1970, the rest cut off: 5 s and 250000000 ns give 5250. Nanoseconds
// count forward even before 1970, so -1 s and 500000000 ns give -500.
std::int64_t ms_of(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec) / 1000000;
}

// The page passes absolute paths only; a relative one would depend on orvanta's own folder.
std::expected<std::string, Reply> path_arg(const PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto path = args.text("path");
  if (!path) return std::unexpected(Reply::reject_text(path.error()));
  // c_str() would end at the NUL, and the system would be asked about a shorter path than the page
  // named. The message uses dump so that the NUL shows as an escape.
  if (path->find('\0') != std::string::npos)
    return std::unexpected(Reply::reject_text("The path " + Json(*path).dump() + " contains a NUL character."));
  if (!std::filesystem::path(*path).is_absolute())
    return std::unexpected(Reply::reject_text("The path " + *path + " isn’t absolute."));
  return std::move(*path);
}

// `what` has to read well after both "Permission to" and "Couldn’t", as "read" does.
std::string failure(const std::string& what, const std::string& path, std::error_code ec) {
  if (ec == std::errc::no_such_file_or_directory) return "The file " + path + " doesn’t exist.";
  if (ec == std::errc::is_a_directory) return path + " is a folder, not a file.";
  if (ec == std::errc::permission_denied) return "Permission to " + what + " " + path + " was denied.";
  return "Couldn’t " + what + " " + path + ": " + ec.message() + ".";
}

Reply stat(const PluginCall& call) {
  auto path = path_arg(call);
  if (!path) return path.error();
  struct statx sx {};
  if (::statx(AT_FDCWD, path->c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return Reply::reject_text(failure("read the status of", *path, {errno, std::generic_category()}));
  auto type = sx.stx_mode & S_IFMT;
  OrderedJson out;
  out["isFile"] = type == S_IFREG;
  out["isDirectory"] = type == S_IFDIR;
  out["isSymlink"] = type == S_IFLNK;  // links are followed, as for any read of the path
  out["size"] = sx.stx_size;
  out["mtime"] = ms_of(sx.stx_mtime);
  out["atime"] = ms_of(sx.stx_atime);
  // Not every file system records a creation time; the mask tells whether the field was filled in,
  // and null stands for unknown.
  out["birthtime"] = (sx.stx_mask & STATX_BTIME) ? OrderedJson(ms_of(sx.stx_btime)) : OrderedJson(nullptr);
  // True when nobody has a write bit: 0444 is readonly, 0644 isn't. It doesn't tell whether this
  // process may write.
  out["readonly"] = (sx.stx_mode & 0222) == 0;
  out["fileAttributes"] = nullptr;  // a Windows notion
  out["dev"] = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  out["ino"] = sx.stx_ino;
  // Holds the type bits too: a regular file with 0644 gives 33188, which is octal 100644.
  out["mode"] = sx.stx_mode;
  out["nlink"] = sx.stx_nlink;
  out["uid"] = sx.stx_uid;
  out["gid"] = sx.stx_gid;
  out["rdev"] = static_cast<std::uint64_t>(makedev(sx.stx_rdev_major, sx.stx_rdev_minor));
  out["blksize"] = sx.stx_blksize;
  out["blocks"] = sx.stx_blocks;
  return Reply::value(out);
}

// The limit is shown in whole MiB, rounded down: 10485760 reads as 10.
std::string too_large(const std::string& path, std::size_t limit) {
  return "The file " + path + " is larger than " + std::to_string(limit / (1024 * 1024)) +
         " MiB, more than orvanta reads at once.";
}

// The whole file, refused past `limit` before any of it is read, and also when it grows past
// the limit while it is read.
std::expected<std::string, std::string> read_capped(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("read", path, {errno, std::generic_category()}));
  // Every return after the open goes through this, or the descriptor would leak. Its argument is
  // built before the call, so errno is read before close can change it.
  auto done = [fd](auto&& r) {
    ::close(fd);
    return std::forward<decltype(r)>(r);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return done(std::unexpected(failure("read", path, {errno, std::generic_category()})));
  if (!S_ISREG(st.st_mode)) return done(std::unexpected(path + " isn’t a regular file."));
  // A file of exactly `limit` bytes is still accepted.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return done(std::unexpected(too_large(path, limit)));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return done(std::unexpected(failure("read", path, {errno, std::generic_category()})));
    }
    if (n == 0) break;
    // Tested before appending, so `out` never exceeds the limit. With a limit of 100000 and a
    // first read of 65536, a second of 34464 fits and one of 34465 is refused.
    if (out.size() + static_cast<std::size_t>(n) > limit) return done(std::unexpected(too_large(path, limit)));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return done(std::expected<std::string, std::string>(std::move(out)));
}

Reply read_file(const PluginCall& call) {
  auto path = path_arg(call);
  if (!path) return path.error();
  // Only plain files: a pipe would block the read and a device could never end it.
  std::error_code ec;
  auto st = std::filesystem::status(*path, ec);
  if (ec) return Reply::reject_text(failure("read", *path, ec));
  // Folders are picked out first to get their own sentence; the next check would only call them
  // not regular.
  if (st.type() == std::filesystem::file_type::directory)
    return Reply::reject_text(failure("read", *path, std::make_error_code(std::errc::is_a_directory)));
  if (st.type() != std::filesystem::file_type::regular) return Reply::reject_text(*path + " isn’t a regular file.");
  auto bytes = read_capped(*path, kFsReadFileLimit);
  if (!bytes) return Reply::reject_text(bytes.error());
  return Reply::bytes(std::move(*bytes));
}

}  // namespace

Reply FsPlugin::handle(PluginCall& call) {
  if (call.command == "stat") return stat(call);
  if (call.command == "read_file") return read_file(call);
  return not_found(call);
}

}  // namespace orvanta::shell
