// A file opened for reading, with what the system says about the opened file itself (its real
// path, its size, whether it is a regular file), so that a check made on a path can be made
// again on what was actually opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace orvanta::platform {

class OpenFile {
 public:
  // Opens for reading, links followed; "not_found" or "io" with the system's text.
  static Result<OpenFile> open(const std::filesystem::path& path);
  OpenFile(OpenFile&& o) noexcept : fd(o.fd) { o.fd = -1; }
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile();

  bool regular() const;
  std::optional<std::uint64_t> size() const;
  // Where the opened file lies now, links resolved.
  Result<std::filesystem::path> real_path() const;
  bool seek(std::uint64_t offset);
  // Reads up to n bytes; 0 at the end; -1 on an error.
  long read(char* buf, std::size_t n);

 private:
  explicit OpenFile(int fd) : fd(fd) {}
  int fd = -1;
};

}  // namespace orvanta::platform
