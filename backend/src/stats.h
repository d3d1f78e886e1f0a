// Post stats: the counts each platform last reported for a published post (YouTube, TikTok and
// Facebook; Threads has none), how fresh they are and why they may be missing. Counts are
// fetched only when asked, and asking needs the account's platform tokens, so a refresh carries
// the computer's `credentials` like every call that acts for an account.
//
//   GET  /publications/{id}/stats                                         → {items}
//   GET  /publication-stats?limit=&projectId=&destinationId=&cursor=      → {items, nextCursor}
//   GET  /publication-stats?due=true&limit=&cursor=                       → {items, nextCursor} (worth fetching again)
//   POST /publication-stats/refresh   {targetIds (1 to 10), credentials}  → {items, results: [{targetId, outcome,
//        reason?, retryAt?}]}
#pragma once

#include <cstdint>

#include "context.h"

namespace orvanta::backend {

// Counts older than this read `stale`.
inline constexpr std::uint64_t kStatsFreshMs = 24ull * 60 * 60 * 1000;
// A post is due for another fetch once its counts are this old.
inline constexpr std::uint64_t kStatsDueMs = 6ull * 60 * 60 * 1000;

Routed stats_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
