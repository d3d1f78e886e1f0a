// The file-by-file comparison that the reviews of a skill show.
#include <gtest/gtest.h>

#include "sessions/skills/file_tree_compare.h"

namespace orvanta {
namespace {

using Files = std::map<std::string, std::string>;
using Rows = std::vector<FileChange>;

// Names follow the next version: a file only there is "added", one only in the installed version
// is "removed".
TEST(FileTreeCompare, RowsByPathInByteOrder) {
  struct Case {
    const char* what;
    Files next, installed;
    Rows want;
  };
  // The size in a row is the next version's, so 2 bytes against 3 gives 2; a removed row has only
  // the installed size to give. Byte order puts A.md and B.md before a.md.
  const std::vector<Case> cases = {
      {"two empty maps", {}, {}, {}},
      {"last byte differs", {{"a.md", "abcd"}}, {{"a.md", "abce"}}, {{"a.md", "changed", 4}}},
      {"same length and content", {{"a.md", "abcd"}}, {{"a.md", "abcd"}}, {{"a.md", "same", 4}}},
      {"length differs", {{"a.md", "ab"}}, {{"a.md", "abc"}}, {{"a.md", "changed", 2}}},
      {"moved file is added and removed",
       {{"new/x.md", "same"}},
       {{"old/x.md", "same"}},
       {{"new/x.md", "added", 4}, {"old/x.md", "removed", 4}}},
      {"capitals sort first, removed rows interleave",
       {{"a.md", "1"}, {"B.md", "22"}},
       {{"A.md", "333"}, {"a.md", "1"}},
       {{"A.md", "removed", 3}, {"B.md", "added", 2}, {"a.md", "same", 1}}},
  };
  // The label names the failing case.
  for (const auto& c : cases) EXPECT_EQ(file_tree_compare(c.next, c.installed), c.want) << c.what;
}

}  // namespace
}  // namespace orvanta
