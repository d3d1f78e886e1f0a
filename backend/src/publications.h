// Publications: one saved revision sent to one or more accounts of one platform, each account a
// target with its own state. Created once per `mutationId`: a retry of the same request answers
// the same publication and never makes a second one.
//
//   POST /projects/{id}/publications   {contentId, revisionId, variantKey, targets: [{destinationId, settings,
//        dependencyToken}], consent: {textVersion, accepted}, requestId?, mode, timeZone, wallTime?,
//        occurrence?, mutationId, credentials}
//   GET  /projects/{id}/publications?limit=&cursor=
//   GET  /publications/{id}
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed publications_route(Context& ctx, const Call& call);

// The publication with its targets and their attempts; nothing when absent or another account's.
Result<std::optional<Json>> publication_json(Connection& conn, const std::string& user_id, const std::string& id);
ApiError publication_gone();

}  // namespace orvanta::backend
