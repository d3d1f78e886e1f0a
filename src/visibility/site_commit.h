// Committing accepted changes on a new branch of a git site folder, without touching the
// person's branch, index or working files: the commit is made in a temporary detached worktree
// under the project's Visibility folder and the branch is created last, only if its name is free.
// No hook, signing or file-system monitor runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "visibility/site_write.h"

namespace orvanta {

struct NewCommit {
  std::string branch;
  std::string commit;
};

// `<visibility>/worktrees`, or invalid "That isn’t a project id.".
Result<std::filesystem::path> worktrees_dir(const std::filesystem::path& data, std::string_view project_id);

// The options put before every git run of a commit: hooks pointed at nothing, no file-system
// monitor, no signing.
std::vector<std::string> git_no_hooks_options();

// The changes (in the proposal's order) as one commit on `orvanta/visibility-<date>[-n]`, made
// from `commit`. Every failure leaves no branch and no worktree.
Result<NewCommit> commit_in_worktree(const std::filesystem::path& data, std::string_view project_id,
                                     const std::filesystem::path& folder, std::string_view commit,
                                     std::string_view snapshot_id, const std::vector<AcceptedChange>& items);

// Deletes the branch only while it still points at `commit`. Failures are ignored.
void branch_delete(const std::filesystem::path& folder, std::string_view branch, std::string_view commit);

std::string commit_message_build(const std::vector<AcceptedChange>& items, std::string_view snapshot_id);

// The date of a version-7 snapshot id's time, else the date of `now_ms`; both UTC.
std::string branch_date_from_snapshot(std::string_view snapshot_id, std::uint64_t now_ms);
// YYYY-MM-DD of the proleptic Gregorian calendar, `days` after 1970-01-01.
std::string civil_date_from_days(std::int64_t days);

// The first free name of "orvanta/visibility-<date>", then "-2" to "-99".
Result<std::string> branch_name_pick(const std::filesystem::path& folder, std::string_view date);

}  // namespace orvanta
