// Views saved to the account: the page reports an upload with `view_saved`, and the session
// record keeps the save, marks the view, and the panel hears of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "sessions/store/record.h"

namespace orvanta {

class SessionRuntime;

struct SaveReport {
  std::string view_id;
  std::string asset_id;
  std::string title;
  std::uint64_t version = 0;
  std::optional<std::string> content_id;
  std::optional<std::uint64_t> item;
};

// Records the save in the record (all checks first, so a failure changes nothing) and answers the
// changed view. `report` is cleaned in place (ids and title trimmed, cleaned and cut).
Result<ViewMeta> saved_view_record(SessionMeta& meta, SaveReport& report, std::uint64_t now);

// The text the agent that made the view is told.
std::string saved_view_message(const SessionMeta& meta, const ViewMeta& view, const SaveReport& report);

// The command: {saved, view}.
Result<Json> view_saved(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                        const std::string& user_id, SaveReport report);

}  // namespace orvanta
