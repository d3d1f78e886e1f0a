/*
 * Builds one row per path found in either file map by walking the new files first, then the
 * installed ones, and sorting at the end.
 */
#include "sessions/skills/file_tree_compare.h"

#include <algorithm>

namespace orvanta {

std::vector<FileChange> file_tree_compare(const std::map<std::string, std::string>& next,
                                          const std::map<std::string, std::string>& installed) {
  std::vector<FileChange> rows;
  for (const auto& [path, bytes] : next) {
    auto old = installed.find(path);
    const char* change = old == installed.end() ? "added" : old->second == bytes ? "same" : "changed";
    rows.push_back({path, change, bytes.size()});
  }
  // Paths in both maps already have a row; those found only here come last, hence the sort.
  for (const auto& [path, bytes] : installed)
    if (!next.contains(path)) rows.push_back({path, "removed", bytes.size()});
  std::stable_sort(rows.begin(), rows.end(), [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  return rows;
}

}  // namespace orvanta
