// What the person does with a publication after it was made: an action on one target
// (check with the platform, send again, mark it published from their own check, resume after a
// fix), moving the scheduled time, and cancelling what has not gone out. Each answers the
// whole publication as it is after the change.
//
//   POST /publications/{id}/targets/{targetId}/actions  {action, version, acknowledgeDuplicateRisk?, credentials}
//   POST /publications/{id}/reschedule  {version, wallTime, timeZone, occurrence?, consent: {textVersion,
//        accepted}, credentials}
//   POST /publications/{id}/cancel      {credentials?} or no body
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed publication_actions_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
