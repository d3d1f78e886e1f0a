#include "app/commands.h"
#include "visibility/site_commands.h"

namespace orvanta {

Result<OrderedJson> visibility_apply(SessionRuntime&, std::string_view, std::string_view, const std::vector<Decision>&,
                                     std::string_view) {
  return std::unexpected(visibility_error_new("unsupported", not_built_yet("Visibility").message));
}

}  // namespace orvanta
