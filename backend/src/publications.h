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

}  // namespace orvanta::backend
