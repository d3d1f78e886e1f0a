// Content: a project's posts. Each save adds a revision and raises the item's `version`; a save
// carries the version it was based on (refused with 409 and `details.latest` when stale) and a
// `mutationId`, so that a retry of the same body answers the first answer again and nothing is
// saved twice.
//
//   GET    /projects/{id}/content?status=&search=&label=…&limit=&cursor=
//   POST   /projects/{id}/content        {internalTitle, contentType?, variants, mutationId, labels?, sessionId?}
//   GET    /content/{id}
//   PUT    /content/{id}                 {version, internalTitle, contentType?, variants, mutationId}
//   GET    /content/{id}/revisions?limit=&before=
//   GET    /content/{id}/revisions/{revisionId}
//   GET    /content/{id}/impact
//   POST   /content/{id}/archive|restore {version}
//   DELETE /content/{id}                 {version, internalTitle}   (the current name, exactly)
//   GET    /content/{id}/revisions/{revisionId}/variants/{key}/readiness
//   POST   /content/{id}/revisions/{revisionId}/variants/{key}/review  {version, dependencyToken, acknowledged}
//   and the label endpoints of labels.h.
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed content_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
