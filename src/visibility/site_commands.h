// The page's commands over a project's site changes: inspecting a site folder, the review state
// and one change, applying decisions, undoing a written change, dismissing and pruning.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "visibility/args.h"

namespace orvanta {

class SessionRuntime;

Result<OrderedJson> visibility_folder_inspect(SessionRuntime& rt, std::string_view path);
Result<OrderedJson> visibility_state(SessionRuntime& rt, std::string_view project_id);
Result<OrderedJson> visibility_change(SessionRuntime& rt, std::string_view project_id, std::string_view snapshot_id,
                                      std::string_view change_id);
Result<OrderedJson> visibility_apply(SessionRuntime& rt, std::string_view project_id, std::string_view snapshot_id,
                                     const std::vector<Decision>& decisions, std::string_view digest);
Result<OrderedJson> visibility_undo(SessionRuntime& rt, std::string_view project_id, std::string_view snapshot_id,
                                    std::string_view change_id);
Result<OrderedJson> visibility_dismiss(SessionRuntime& rt, std::string_view project_id, std::string_view key);
Result<OrderedJson> visibility_prune_declined(SessionRuntime& rt, std::string_view project_id,
                                              const std::vector<std::string>& passing);

}  // namespace orvanta
