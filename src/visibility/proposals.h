// Kept site-audit proposals: `proposals/<snapshotId>/proposal.json` with the proposed contents
// beside it in `files/<changeId>`, the states a change goes through, the derived state of a whole
// proposal and the summary its panel view carries.
//
// Kept proposals are handled as JSON values (`Json` keeps its keys in byte order, which is the
// order the file is written in): apply and undo add keys this module doesn't know, and readers
// must take whatever a kept file holds without failing. Every writer holds
// `visibility_write_lock`; readers take no lock and rely on the atomic write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

// The states of a kept change. "declined", "superseded" and "undone" are final.
inline constexpr std::string_view kChangePending = "pending";
inline constexpr std::string_view kChangeAccepted = "accepted";
inline constexpr std::string_view kChangeDeclined = "declined";
inline constexpr std::string_view kChangeUndone = "undone";
inline constexpr std::string_view kChangeSuperseded = "superseded";

// Proposal folders kept per project: the greatest snapshot ids survive a prune.
inline constexpr std::size_t kProposalsKept = 26;

// One change as it is kept when proposed (state "pending").
struct KeptChange {
  std::string id;
  std::vector<std::string> check_ids;  // 1 to 10; `checkId` is the first
  std::string title;
  std::string summary;
  std::string why;
  std::string what;
  std::string impact;  // "high", "medium" or "low"
  std::uint64_t points = 0;
  std::string op;  // "modify" or "create"
  std::string file;
  std::optional<std::string> base_sha256;  // for "modify" only
  std::uint64_t bytes = 0;
  std::string sha256;
};

// A change ready to keep: its record and the proposed content, byte for byte.
struct ValidatedChange {
  std::string content;
  KeptChange record;
};

// The record of `proposal.json` as a proposal is first kept.
struct KeptProposal {
  std::string project_id;
  std::string snapshot_id;  // lower-case UUID text, the folder's name
  std::string session_id;
  std::string agent_id;
  std::uint64_t proposed_at = 0;
  std::string site_folder;
  bool git = false;
  std::optional<std::string> branch;  // null for a plain folder
  std::optional<std::string> head;
  std::vector<KeptChange> changes;
};

Json kept_change_to_json(const KeptChange& c);
Json kept_proposal_to_json(const KeptProposal& p);

// `<visibility>/proposals`, or the io error "not a project id".
Result<std::filesystem::path> proposal_path(const std::filesystem::path& data, std::string_view project_id);

// invalid "That isn’t an audit’s snapshot id." unless UUID text.
Status snapshot_id_check(std::string_view snapshot_id);

// The JSON value of a file; none when it doesn't exist; an error (code "io", the file and why)
// when it can't be read or isn't JSON.
Result<std::optional<Json>> json_value_read_optional(const std::filesystem::path& file);

// The kept proposal, or none for an id that isn't UUID text, a refused project id, or a file that
// is missing, unreadable or not JSON.
std::optional<Json> proposal_read(const std::filesystem::path& data, std::string_view project_id,
                                  std::string_view snapshot_id);

// The project's kept proposals, newest (`proposedAt`) first; equal times keep the listing's order.
// Folders whose name isn't UUID text (staging) and unreadable files are skipped. Never fails.
std::vector<Json> proposal_newest(const std::filesystem::path& data, std::string_view project_id);

// Rewrites `proposals/<snapshotId>/proposal.json` of the snapshot named inside the value; the
// folder must exist. A failure is code "io" whose message says what went wrong, for callers to
// word themselves.
Status proposal_write_changes(const std::filesystem::path& data, std::string_view project_id, const Json& proposal);

struct ProposalState {
  std::size_t pending = 0;
  std::string_view state;  // "pending", "superseded" or "decided"
};
ProposalState proposal_state(const Json& proposal);
// At least one change accepted, declined or undone.
bool proposal_is_decided(const Json& proposal);

// The string entries of `checkIds` when it is a list, else the one string `checkId`, else none.
std::vector<std::string> change_check_ids(const Json& change);

// A whole number of zero or more as JSON holds it; none for fractions, negatives and other types.
std::optional<std::uint64_t> json_whole(const Json* value);

// The `ProposalSummary` a proposal view carries. `website` blank gives `siteUrl` null.
Json proposal_summary(const Json& proposal, std::string_view website);

// The configured site folder made canonical, when it exists as a folder; none otherwise. Fails
// only when `config.json` can't be read.
Result<std::optional<std::filesystem::path>> site_folder_current(const std::filesystem::path& data,
                                                                 std::string_view project_id);

// Writes a staging folder: `files/<changeId>` for each change in order, then `proposal.json`.
// The first failure (code "io" with what failed) ends it; the caller removes the folder.
Status proposal_stage_write(const std::filesystem::path& staging, const std::vector<ValidatedChange>& changes,
                            const Json& proposal);

// Keeps the `kProposalsKept` entries of the proposals folder with the greatest UUID names and
// removes every other UUID-named entry; staging leftovers stay. Failures are ignored.
void proposals_prune(const std::filesystem::path& proposals_folder);

}  // namespace orvanta
