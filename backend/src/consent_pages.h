// The platforms' consent pages as the stand-in shows them, on the service's own origin at an
// attempt's `authorizeUrl`:
//   GET  /social/consent/{attemptId}?state=…   the page, with a new one-time form token
//   POST /social/consent/{attemptId}           the person's answer (form fields state, form, step)
// The link's `state` is the attempt's secret; each form can be sent once.
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed consent_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
