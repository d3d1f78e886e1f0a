// The files of orvanta's self-update (release manifests and packages), served as they lie in
// the data folder's updates/:
//
//   GET|HEAD /download/{path}   one regular file below updates/; .json as application/json,
//                               anything else as application/octet-stream
//
// Nothing is listed, and nothing outside the folder is reached: no empty, "." or ".." segment,
// no segment that decodes to a slash, and no link whose target lies outside. Every refusal is the
// same 404 as a missing file, so the answers don't tell what exists elsewhere.
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed downloads_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
