#include "visibility/draft.h"

#include "app/commands.h"

namespace orvanta {

Result<OrderedJson> visibility_draft(SessionRuntime&, std::string_view, const Json&, std::string_view) {
  return std::unexpected(visibility_error_new("unsupported", not_built_yet("Visibility").message));
}

}  // namespace orvanta
