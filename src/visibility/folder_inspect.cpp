/*
 * Turns the folder check's result into JSON, passing its error on unchanged.
 */
#include "visibility/git_runner.h"
#include "visibility/site_commands.h"

namespace orvanta {

Result<OrderedJson> visibility_folder_inspect(SessionRuntime&, std::string_view path) {
  return folder_state_to_json(TRY(site_folder_inspect(path)));
}

}  // namespace orvanta
