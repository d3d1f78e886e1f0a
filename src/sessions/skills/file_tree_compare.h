// What installing a skill's new files would change in its installed folder, file by file: the
// reviews of a proposed skill and of an imported configuration show it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvanta {

struct FileChange {
  std::string path;         // inside the skill folder, "/" between segments
  std::string change;       // "added", "changed", "same" or "removed"
  std::uint64_t bytes = 0;  // the new file's size; the installed one's for "removed"
  bool operator==(const FileChange&) const = default;
};

// Rows sorted by path in byte order. Reads nothing and cannot fail.
std::vector<FileChange> file_tree_compare(const std::map<std::string, std::string>& next,
                                          const std::map<std::string, std::string>& installed);

}  // namespace orvanta
