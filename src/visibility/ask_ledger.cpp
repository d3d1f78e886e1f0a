#include "visibility/ask_ledger.h"

#include "app/commands.h"

namespace orvanta {

Result<OrderedJson> visibility_ask_bounds(SessionRuntime&, std::string_view) {
  return std::unexpected(visibility_error_new("unsupported", not_built_yet("Visibility").message));
}

}  // namespace orvanta
