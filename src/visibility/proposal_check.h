// Checking an agent's proposal folder before it is kept: a manifest `proposal.json` listing the
// changes and one file per change with the whole proposed content. Every problem found is
// reported at once, one short sentence each, so the agent can fix them all in one round.
// Nothing is written here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "visibility/proposals.h"

namespace orvanta {

inline constexpr std::uint64_t kProposalFileMost = 262144;  // manifest and each content file
inline constexpr std::size_t kProposalChangesMost = 20;

struct ProposeContext {
  std::string project_id;
  std::string session_id;
  std::string agent_id;
  std::filesystem::path session_folder;
};

struct ValidatedProposal {
  std::string snapshot_id;  // lower case
  std::vector<ValidatedChange> changes;
};

// One of: the proposal ready to keep, a usage failure (one sentence, the folder can't be used at
// all) or a refusal (every issue, in the order found).
struct ProposalCheck {
  std::optional<ValidatedProposal> proposal;
  std::optional<std::string> usage;
  std::vector<std::string> issues;
};

// `folder` as the caller resolved it (empty when none was named); `site_folder` canonical and
// existing; `now_ms` the time a snapshot id may not be more than 10 minutes ahead of.
ProposalCheck proposal_validate(const ProposeContext& ctx, const std::filesystem::path& folder,
                                const std::filesystem::path& site_folder, bool git, std::uint64_t now_ms);

// A version-7 UUID text whose time is at least 1 ms and at most 10 minutes past `now_ms`.
bool snapshot_id_fresh(std::string_view snapshot_id, std::uint64_t now_ms);

}  // namespace orvanta
