// The ledger of recent asks (`asks.json`) that the ask limits count, the limits and the page's
// view of how much room is left.
#pragma once

#include <string_view>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// The page's `visibility_ask_bounds`: never refuses an id (a text that isn't one has no ledger).
Result<OrderedJson> visibility_ask_bounds(SessionRuntime& rt, std::string_view project_id);

}  // namespace orvanta
