// The review digest: a SHA-256 over exactly the parts of a kept proposal that a decision depends
// on, so that decisions never land on changes that moved on since the person saw them; and
// `Misfit`, why a change no longer fits the site.
#pragma once

#include <string>

#include "base/error.h"

namespace orvanta {

// A reason code ("folder", "copy", "path", "git", "exists", "gone", "changed", "ignored") and
// the sentence the person reads.
struct Misfit {
  std::string reason;
  std::string message;
};

// Exactly {reason, message}.
Json misfit_to_json(const Misfit& m);

// 64 lower-case hexadecimal digits over [snapshotId, siteFolder, git, proposedAt, rows], each row
// [id, file, op, baseSha256, sha256, state] of one change in kept order, absent values null,
// serialised compactly. Never fails.
std::string proposal_review_digest(const Json& proposal);

}  // namespace orvanta
