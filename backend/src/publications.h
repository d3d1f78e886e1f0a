// Publications: one saved revision sent to one or more accounts of one platform, each account a
// target with its own state. Created once per `mutationId`: a retry of the same request answers
// the same publication and never makes a second one.
//
//   POST /projects/{id}/publications   {contentId, revisionId, variantKey, targets: [{destinationId, settings,
//        dependencyToken}], consent: {textVersion, accepted}, requestId?, mode, timeZone, wallTime?,
//        occurrence?, mutationId, credentials}
//   GET  /projects/{id}/publications?filter=all|active|attention|upcoming|finished&limit=&cursor=
//        → {items, nextCursor, attention}
//   GET  /projects/{id}/publications/calendar?from=<ms>&to=<ms>   (at most 45 days) → {items, truncated}
//   GET  /publications/{id}
//
// An agent's own send, for accounts whose owner turned on agent publishing (never TikTok or
// YouTube, which ask the person to review every post; an agent files a publication request for
// those). The content's current revision goes out with the agent's settings for every account;
// the standing consent replaces the person's and the computer's tokens. Retried safely by
// `mutationId` like any publication:
//   POST /agent-publications   {contentId, destinationIds, settings, variantKey?, wallTime?, timeZone?,
//        occurrence?, mutationId}
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed publications_route(Context& ctx, const Call& call);

// The publication with its targets and their attempts; nothing when absent or another account's.
Result<std::optional<Json>> publication_json(Connection& conn, const std::string& user_id, const std::string& id);
ApiError publication_gone();

}  // namespace orvanta::backend
