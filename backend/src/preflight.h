// Preflight: whether one saved copy, its stored media and a post's settings can go to one linked
// account, checked the way the platform's rules say, before any consent is asked for.
//
//   POST /social/preflight          {contentId, revisionId, variantKey, destinationId, settings?, credentials}
//   POST /social/tiktok/preflight   the same for TikTok accounts
//
// The answer's `dependencyToken` covers the copy, its media and the account; a publication made
// with an older token is refused, so consent is never taken for something that changed since.
#pragma once

#include <string>

#include "content_store.h"
#include "context.h"
#include "social_store.h"

namespace orvanta::backend {

Routed preflight_route(Context& ctx, const Call& call);

// What a preflight found: shared with publications, which check every target again.
struct PreflightResult {
  ContentRow content;
  Revision revision;
  DestinationRow destination;
  ConnectionRow connection;
  std::string variant_key;
  Json answer;
};

struct PreflightAsk {
  std::string content_id, revision_id, variant_key, destination_id;
  std::optional<Json> settings;
  // An agent's send to an account opened to agents: no computer's tokens are asked for.
  bool agent_send = false;
};

// Checks one target. `provider`: the platform the caller expects, empty for any of those
// `/social/preflight` serves, or "*" for any platform. The credentials of `body` must cover the account.
ApiResult<PreflightResult> preflight_run(Context& ctx, Connection& conn, const std::string& user_id,
                                         const PreflightAsk& ask, const Json& body, std::string_view provider,
                                         std::uint64_t now);

}  // namespace orvanta::backend
