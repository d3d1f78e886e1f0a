#include <string>
#include <vector>

#include "base/clock.h"
#include "sessions/runtime.h"
#include "visibility/notify.h"
#include "visibility/proposals.h"

namespace orvanta {

namespace {

// The snapshot a proposal view shows, or nullptr for any other view.
const std::string* proposal_view_snapshot(const ViewMeta& v) {
  if (v.kind != "visibility" || !v.visibility) return nullptr;
  return json_text_member(*v.visibility, "snapshotId");
}

}  // namespace

void session_refresh_proposal_views(const std::shared_ptr<OpenSession>& session, const std::filesystem::path& data,
                                    bool emit) {
  if (!session) return;
  const std::string project_id = session_project_id(*session);
  const std::string website = session_project_info(*session).website;
  std::vector<ViewMeta> updated = session->with_record([&](SessionMeta& meta) {
    std::vector<ViewMeta> out;
    for (auto& v : meta.views) {
      const std::string* snapshot = proposal_view_snapshot(v);
      if (!snapshot) continue;
      auto proposal = proposal_read(data, project_id, *snapshot);
      // A pruned or damaged proposal leaves the view with the last summary it had.
      if (!proposal) continue;
      Json summary = proposal_summary(*proposal, website);
      if (summary == *v.visibility) continue;
      v.visibility = std::move(summary);
      v.updated_at = unix_now_ms();
      out.push_back(v);
    }
    // A failed save is on standard error already; the views stay fresh in memory and the next
    // save writes them.
    if (!out.empty()) (void)session_save(*session, meta);
    return out;
  });
  if (!emit) return;
  for (const auto& v : updated) session_emit_panel(*session, v, "updated");
}

}  // namespace orvanta
