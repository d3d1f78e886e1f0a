// Media identities: one exact file of a project (fixed by its SHA-256 and size), registered by
// the client under an id of its choosing before any byte is sent, and uploaded only when needed.
// The same registration again answers the same record; another one under that id is refused.
//
//   POST   /projects/{id}/media              {id, originalName, mimeType, size, sha256, sessionId?}
//   GET    /projects/{id}/media/unlisted?limit=&cursor=   the project's media not in its Assets
//   GET    /media/{id}                       the record
//   GET    /media/{id}/file                  the stored bytes
//   PUT    /media/{id}/file?version=         the bytes of an asset (kept while it is in Assets)
//   PUT    /media/{id}/publication-file?version=   a publishing copy of media that content uses
//   GET    /media/{id}/usage?limit=&cursor=  where saved content uses it
//   DELETE /media/{id}                       {version}   media outside Assets that nothing uses
#pragma once

#include <string>

#include "context.h"
#include "media_store.h"

namespace orvanta::backend {

Routed media_route(Context& ctx, const Call& call);

// Shared with Assets: registers a media identity in a project (into its library when `library`).
Reply media_register(Context& ctx, const Call& call, const std::string& raw_project, bool library);

// The `limit` query parameter (1–100, 25 when absent) and an offset cursor.
ApiResult<std::int64_t> media_page_limit(const Call& call);
ApiResult<std::int64_t> media_page_offset(const Call& call);
Json media_next_cursor(std::int64_t offset);

// The usage rows of a media as answered, one page of them.
Result<Json> media_usage_page(Connection& conn, const MediaRow& row, std::int64_t offset, std::int64_t limit);

}  // namespace orvanta::backend
