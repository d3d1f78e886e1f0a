// Social accounts: connecting a platform sign-in (attempts, the choice of accounts or Pages, the
// handoff of its tokens to one computer), the connections and the destinations they reach, and
// the project links, agent publishing and consent presets of a destination.
//
//   GET  /social/providers
//   GET  /social/attempts                      unfinished ones
//   POST /social/attempts                      {provider, reconnectConnectionId?, expectedVersion?}
//   GET  /social/attempts/{id}
//   GET  /social/attempts/{id}/candidates?limit=&after=
//   POST /social/attempts/{id}/discover|cancel|handoff
//   POST /social/attempts/{id}/confirm
//        {expectedVersion, selected: [{remoteId, expectedVersion, rebind}], projectId?}
//   GET  /social/connections?limit=&after=
//   GET  /social/connections/{id}
//   GET  /social/connections/{id}/impact?limit=&after=
//   POST /social/connections/{id}/check        {credentials}
//   POST /social/connections/{id}/disconnect   {expectedVersion, acknowledge, credentials}
//   POST /social/connections/{id}/remove       {expectedVersion, acknowledge}
//   POST /social/connections/{id}/revocation-resolved  {expectedVersion, acknowledge}
//   POST /social/connections/{id}/refresh      {refreshToken}
//   GET  /social/destinations?projectId=&provider=&limit=&cursor=
//   GET  /social/destinations/{id}
//   GET  /social/destinations/{id}/projects?limit=&after=
//   PUT  /social/destinations/{id}/agent-publishing  {enabled, textVersion?}
//   GET|PUT /social/destinations/{id}/consent-preset, POST …/consent-preset/revoke
//   GET|PUT /projects/{projectId}/destinations/{destinationId}  {active, expectedVersion}
//   and the consent pages of consent_pages.h.
// Tokens travel only in answers of handoff and refresh and in the `credentials` of calls; the
// store keeps their digests.
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed social_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
