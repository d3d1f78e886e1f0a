#include "platform/folders.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace orvanta::platform {

Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    int e = errno;
    return fail(e == ENOENT ? "not_found" : "io", std::error_code(e, std::generic_category()).message(),
                "list " + folder.string());
  }
  std::vector<std::filesystem::path> out;
  // A failed read moves past the entry it choked on where the file system can; a stream that
  // keeps failing in a row is given up rather than tried forever.
  constexpr int kFailuresInARow = 8;
  int failures = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno == 0) break;
      std::fprintf(stderr, "orvanta: skipped an entry of %s that could not be read: %s\n", folder.c_str(),
                   std::strerror(errno));
      if (++failures >= kFailuresInARow) break;
      continue;
    }
    failures = 0;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(folder / name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace orvanta::platform
