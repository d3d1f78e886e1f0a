/*
 * Refreshes the views of the project's open sessions before emitting the event, so a listener that
 * reacts to it finds them already updated.
 */
#include "visibility/notify.h"

#include <string>

#include "sessions/runtime.h"

namespace orvanta {

void visibility_notify_changed(SessionRuntime& rt, std::string_view project_id) {
  for (const auto& session : rt.open_list())
    if (session_project_id(*session) == project_id) session_refresh_proposal_views(session, rt.data_dir(), true);
  rt.sink().emit("visibility://changed", Json{{"projectId", std::string(project_id)}});
}

}  // namespace orvanta
