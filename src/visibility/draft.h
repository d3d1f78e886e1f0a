// Drafting buyer questions for a project with one AI assistant through the orvanta agent.
#pragma once

#include <string_view>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// The page's `visibility_draft`.
Result<OrderedJson> visibility_draft(SessionRuntime& rt, std::string_view project_id, const Json& brand,
                                     std::string_view assistant_id);

}  // namespace orvanta
