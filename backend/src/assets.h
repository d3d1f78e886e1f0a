// Assets: a project's library of images and videos. An asset is a named library entry over a
// media identity (same id); its own `version` covers the name and archiving, its `mediaVersion`
// the identity's state and stored bytes (uploaded with PUT /media/{id}/file).
//
//   GET    /projects/{id}/assets?status=active|archived|all&search=&limit=&cursor=
//   POST   /projects/{id}/assets              {id, originalName, name, mimeType, size, sha256, sessionId?}
//   POST   /projects/{id}/assets/{mediaId}    {name}   adds a media identity to the library
//   GET    /assets/{id}
//   GET    /assets/{id}/impact?limit=&cursor=
//   PUT    /assets/{id}                       {version, name}
//   DELETE /assets/{id}                       {version, name}   (the current name, exactly)
//   POST   /assets/{id}/archive|restore       {version}
#pragma once

#include "context.h"

namespace orvanta::backend {

Routed assets_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
