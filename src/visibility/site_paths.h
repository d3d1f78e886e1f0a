// The rules every site path an agent wrote is held to before it is stored, shown, compared or
// written, and the current content of the file it names. Paths are refused, never normalised, so
// a path that passed once passes again and means the same file. Everything here only reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

// A problem of a path, as a fragment without its subject ("has a . part"); none when it passes.
// Well formed and inside the folder: not absolute, no "." or ".." part, nothing under .git.
std::optional<std::string> change_path_check(std::string_view path);
// Not a file site-audit changes never touch: CI, hook and editor folders, environment files,
// git's own files, build and package files, scripts.
std::optional<std::string> forbidden_path_check(std::string_view path);

// True when the text holds a character that changes how text is shown without being seen.
bool has_invisible_formatting(std::string_view text);

// 1 to 32 characters of a-z 0-9 "_" "-", the first a-z or 0-9.
bool is_change_id(std::string_view text);

// Walks a path that passed change_path_check inside `folder`, part by part, links not followed:
// true when every part exists, false at the first that doesn't. Fails (the error's message is the
// sentence fragment, "assets/img is a symbolic link") on a link, a file where a folder should be
// or a part that can't be looked at.
Result<bool> resolve_in_site_folder(const std::filesystem::path& folder, std::string_view path);

// One entry of a commit's tree as `git ls-tree` prints it.
struct TreeEntry {
  std::string mode;  // 100644, 120000 (link), 160000 (submodule), 040000 (folder)…
  std::string type;  // blob, tree, commit
};

// The entry of `path` in `commit`, none when the commit doesn't hold it; a failure's message is
// git's own one-line text.
Result<std::optional<TreeEntry>> head_tree_entry(const std::filesystem::path& folder, std::string_view commit,
                                                 std::string_view path);

// The file's current bytes: from `commit` in a git folder, from the folder itself otherwise.
// None when there is no such file; a failure's message is a fragment that follows the path
// ("is a symbolic link in HEAD").
Result<std::optional<std::string>> site_file_current(const std::filesystem::path& folder, bool git,
                                                     std::string_view commit, std::string_view path);

// What one commit holds at many paths, read ahead in a few git runs in all (the entries of the
// paths and of the folders above them, then the files' bytes) rather than in two or three runs
// per path. Every answer is the one head_tree_entry and site_file_current give for the same
// folder, commit and path: whatever wasn't read ahead, or couldn't be, is looked up on its own.
class CommitFiles {
 public:
  CommitFiles(std::filesystem::path folder, std::string commit);

  // Reads the entries of `paths` (each passed change_path_check) and of every folder above
  // them, and the bytes of the regular files among them. Nothing fails here.
  void read_ahead(const std::vector<std::string>& paths);

  // As head_tree_entry(folder, commit, path).
  Result<std::optional<TreeEntry>> entry(std::string_view path) const;
  // As site_file_current(folder, true, commit, path).
  Result<std::optional<std::string>> file(std::string_view path) const;

  const std::filesystem::path& folder() const { return where; }
  const std::string& commit() const { return at; }

 private:
  struct Listed {
    TreeEntry entry;
    std::string object;
    std::optional<std::uint64_t> size;  // blobs only
  };
  using Listing = std::map<std::string, Listed, std::less<>>;
  // Every entry `ls-tree -t` shows for the paths; a path it doesn't show isn't in the commit.
  std::optional<Listing> list(const std::vector<std::string>& paths) const;
  void read_blobs(const std::vector<const Listed*>& files);

  std::filesystem::path where;
  std::string at;
  std::map<std::string, std::optional<Listed>, std::less<>> entries;  // none: not in the commit
  std::map<std::string, std::string, std::less<>> blobs;              // by object name
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string site_sha256_hex(std::string_view bytes);

}  // namespace orvanta
