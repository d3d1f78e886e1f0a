// Listing a folder's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/folders.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderEntries, ListsEveryEntryAndFailsOnlyForAFolderThatCantBeOpened) {
  // mkdtemp replaces the XXXXXX in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "orvanta-folders-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  fs::create_directories(root / "sub");
  std::ofstream(root / "file") << "x";
  // The link's target doesn't exist, yet the link must be listed: entries can't be filtered by
  // following them.
  fs::create_symlink(root / "nowhere", root / "dangling");

  auto listed = folder_entries(root);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  std::vector<std::string> names;
  for (const auto& p : *listed) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling", "file", "sub"}));
  // Entries are paths under the given folder, not bare names.
  EXPECT_EQ((*listed)[0].parent_path(), root);

  auto missing = folder_entries(root / "missing");
  ASSERT_FALSE(missing.has_value());
  // The codes tell the two failures apart: not_found for a missing folder, io for a path that is a
  // file.
  EXPECT_STREQ(missing.error().code, "not_found");
  auto not_a_folder = folder_entries(root / "file");
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_STREQ(not_a_folder.error().code, "io");
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvanta::platform
