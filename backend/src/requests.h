// Agents' publication requests: an agent that may not post to an account on its own asks the
// person to publish a saved content item there. A request never sends anything; the person
// opens it in the platform's review and publishes with its id, which admits it once, or declines
// it with a reason the agent reads. A request waits 7 days at most, and archiving or deleting
// its content or project closes it.
//
//   POST /publication-requests   {contentId, destinationIds, variantKey?, wallTime?, timeZone?,
//        occurrence?, note?, mutationId}   (an agent, through orvanta-cli; retried safely by mutationId)
//   GET  /publication-requests?state=<state|all>&project=<projectId>&limit=&cursor=   → {items, nextCursor, awaiting}
//   GET  /publication-requests/{id}
//   POST /publication-requests/{id}/decline   {version, reason?}
#pragma once

#include <cstdint>
#include <string>

#include "context.h"

namespace orvanta::backend {

inline constexpr std::uint64_t kRequestLifetimeMs = 7ull * 24 * 60 * 60 * 1000;

Routed requests_route(Context& ctx, const Call& call);

// A publication made with `requestId`: the request must be the account's, for that content and
// still waiting (404 `publication_request_not_found`, 422 `validation_failed`, or 409
// `publication_request_unavailable` with `details.state`). Run inside the publication's transaction.
ApiResult<void> request_admissible(Connection& conn, const std::string& user_id, const std::string& request_id,
                                   const std::string& content_id, std::uint64_t now);
// The request became the publication `job_id`.
Status request_admit(Connection& conn, const std::string& request_id, const std::string& job_id, std::uint64_t now);

// Archiving or deleting content or a project closes the requests still waiting for it.
Status requests_supersede_content(Connection& conn, const std::string& content_id, std::uint64_t now);
Status requests_supersede_project(Connection& conn, const std::string& project_id, std::uint64_t now);

}  // namespace orvanta::backend
