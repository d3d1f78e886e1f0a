// The one way Visibility starts git, and what it learns of a site folder through it: whether the
// folder is there, whether it is the top of a repository git can read, its branch and its latest
// commit.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

// The pattern with each "{}" replaced by the next value, in order; extra "{}" stay as they are.
std::string fill_braces(std::string_view pattern, std::initializer_list<std::string_view> values);

// One finished git run.
struct GitOutput {
  std::string out;  // standard output, bytes
  std::string err;  // standard error, bytes
  int code = 0;     // exit code; 0 is success
};

inline constexpr std::chrono::milliseconds kGitLimit{120000};
// What git_run reads of standard output: an output that reaches it fails the run.
inline constexpr std::size_t kGitOutputCap = 1 << 20;

// `git -c core.fsmonitor=false -C <folder> <args…>`, git found on this process's PATH, with
// the repository-steering variables dropped and prompts, optional locks and LFS downloads off,
// pathspecs literal, standard input the null device, in a process group of its own. Fails
// ("io") when git can't start, when it outlives `limit` (the whole group is killed: "git didn’t
// finish within {} seconds and was stopped") or when an output passes what orvanta reads.
Result<GitOutput> git_run(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit = kGitLimit);
// The same with `input` as git's standard input instead of the null device (object names for a
// `cat-file --batch`, say).
Result<GitOutput> git_run_with_input(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                     std::string input, std::chrono::milliseconds limit = kGitLimit);

// Standard output trimmed, or a one-line failure (the error's message; else git's first line of
// standard error, cleaned, or "git failed") as the error's message.
Result<std::string> git_capture(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Nothing when `git --version` answers as git; otherwise why not, on one line.
std::optional<std::string> git_version_check();

// The nearest folder, starting at the folder itself (made canonical when it can be), that holds
// an entry named ".git" of any kind.
std::optional<std::filesystem::path> git_root_find(const std::filesystem::path& folder);

// The state of one folder, as the agent and the page see it.
struct FolderState {
  std::optional<std::string> branch;     // checked-out branch, "HEAD" when detached
  std::optional<std::string> head;       // latest commit; none before the first commit
  std::optional<std::string> git_error;  // why the repository can't be used
  std::optional<std::string> git_top;    // the repository's top when the folder isn't it
  bool exists = false;
  bool git = false;
};

// {exists, git, branch, head} and then gitError and gitTop only when present.
OrderedJson folder_state_to_json(const FolderState& s);

inline constexpr std::string_view kNotTopError = "The folder is inside another git repository, not its top.";

// Never fails: every git problem becomes `git_error` text or an absent value.
FolderState folder_git_state(const std::filesystem::path& folder);

// git_unavailable with the reason as `cause`.
AppError git_unavailable_error(std::string_view reason);
// git_not_top naming the top when known, the suffix sentence after it; details {top}.
AppError git_not_top_error(const std::optional<std::string>& top, std::string_view suffix);

// The person's check of a folder: invalid for a blank or relative path; a missing path or a file
// is a folder that isn't there (not an error); every git problem becomes its error.
Result<FolderState> site_folder_inspect(std::string_view path);

}  // namespace orvanta
