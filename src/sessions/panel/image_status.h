// The state of a session's image jobs as agents read it: the `image_status` panel command and
// the job summary the orvanta agent's product tool answers with too.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/store/record.h"

namespace orvanta {

class OpenSession;

// How many of the job's images have been made.
std::size_t image_job_made_count(const ImageJob& job);

// {id, state, count, made, files, provider, model, shape, failure} of a job.
Json image_job_summary_json(const ImageJob& job);

// The state of an images view found by id or name (request {view}): {view, job}; 404 when the
// session has no such images view. When the caller is the view's agent, an ended job that should
// tell it is marked in the session's job_marks: it has seen the end, so no notice is typed. A read
// by another agent leaves the notice owed.
PanelReply image_job_status_reply(OpenSession& session, const std::string& agent_id, const Json& request);

}  // namespace orvanta
