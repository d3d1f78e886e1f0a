// A project's Visibility data in the account: the AI-answers settings (buyer questions,
// competitors, names counted as the product) and the snapshots that agents save (site audits and
// AI-answers checks). Every path belongs to a project of the caller's account; another
// account's project is not found.
//
//   GET  /projects/{id}/visibility/answers/settings
//   PUT  /projects/{id}/visibility/answers/settings   {version, questions [{id, text}], competitors, names}
//   POST /projects/{id}/visibility/snapshots           a site audit, or an AI-answers check with its mutationId
//   GET  /projects/{id}/visibility/snapshots?kind=site_audit|ai_answers&limit=1..100&cursor=
//   GET  /projects/{id}/visibility/snapshots/{snapshotId}
//
// Settings carry a `version`: a save on an older one is refused with 409 and the saved settings
// in `details.latest`. Snapshots get lower-case version-7 UUIDs, so their text order is the order
// they were saved in; lists are newest first.
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed visibility_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
