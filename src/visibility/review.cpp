#include "app/commands.h"
#include "visibility/site_commands.h"

namespace orvanta {

Result<OrderedJson> visibility_state(SessionRuntime&, std::string_view) {
  return std::unexpected(visibility_error_new("unsupported", not_built_yet("Visibility").message));
}

Result<OrderedJson> visibility_change(SessionRuntime&, std::string_view, std::string_view, std::string_view) {
  return std::unexpected(visibility_error_new("unsupported", not_built_yet("Visibility").message));
}

}  // namespace orvanta
