/*
 * Answers an agent's query about an images view from the session's record, and marks an ended job
 * once its own agent has read the outcome.
 */
#include "sessions/panel/image_status.h"

#include <optional>
#include <string>

#include "base/json_read.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"

namespace orvanta {

std::size_t image_job_made_count(const ImageJob& job) {
  std::size_t made = 0;
  for (const auto& item : job.items)
    if (item.file) ++made;
  return made;
}

Json image_job_summary_json(const ImageJob& job) {
  // Items without a file are skipped, so positions here can differ from item positions: with four
  // items and only the second lacking a file, count is 4, made is 3 and files[1] belongs to the
  // third item.
  Json files = Json::array();
  for (const auto& item : job.items)
    if (item.file) files.push_back(*item.file);
  return Json{{"id", job.id},
              {"state", job.state},
              {"count", job.items.size()},
              {"made", image_job_made_count(job)},
              {"files", std::move(files)},
              {"provider", job.provider_name},
              {"model", job.model},
              {"shape", job.shape},
              {"failure", job.failure ? to_json(*job.failure) : Json(nullptr)}};
}

PanelReply image_job_status_reply(OpenSession& session, const std::string& agent_id, const Json& request) {
  const std::string key = json_text(request, "view");
  std::optional<std::string> mark;
  PanelReply reply = session.with_record([&](const SessionMeta& meta) {
    const ViewMeta* found = nullptr;
    // The first match by id or name wins, so a view whose name equals a later view's id hides that
    // one.
    for (const auto& v : meta.views)
      if (v.kind == "images" && (v.id == key || v.name == key)) {
        found = &v;
        break;
      }
    if (!found) return panel_error_reply("not_found", "No images view “" + key + "”.", 404);
    Json data = Json{{"view", view_summary(*found)}, {"job", nullptr}};
    if (found->job) {
      const ImageJob& job = *found->job;
      data["job"] = image_job_summary_json(job);
      if (found->agent_id == agent_id && job.state != "running" && job.notify && !job.notified) mark = job.id;
    }
    return panel_ok_reply(std::move(data));
  });
  // The id was copied out in the callback, so marking runs after with_record returns and needs no
  // reference into the record.
  if (mark) session.job_mark(std::move(*mark));
  return reply;
}

}  // namespace orvanta
