// Projects: one brand each, owned by one account. Every change is checked against the
// project's `version`, so a save never overwrites a newer one unseen; a stale change is
// refused with 409 and the latest record in `details.latest`.
//
//   GET    /projects?status=active|archived|all&search=<name prefix>&limit=1..100&cursor=
//   POST   /projects                        {name, description?, audience?, voice?, website?}
//   GET    /projects/{id}
//   PUT    /projects/{id}                   {version, name, description?, audience?, voice?, website?}
//   GET    /projects/{id}/impact
//   POST   /projects/{id}/archive|restore   {version}
//   DELETE /projects/{id}                   {version, name}   (name as typed, must match exactly)
#pragma once

#include <string_view>

#include "context.h"

namespace orvanta::backend {

Routed projects_route(Context& ctx, const Call& call);

// An http or https address with a host.
bool website_valid(std::string_view url);

}  // namespace orvanta::backend
