// What the content endpoints share: the stored item and revision, reading them for one account,
// the record as answered, and the checks of ids in paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api.h"
#include "context.h"
#include "db.h"

namespace orvanta::backend {

struct ContentRow {
  std::string id, project_id, user_id;
  std::int64_t version = 0;
  std::optional<std::string> content_type;  // none until the person chooses one
  std::string content_type_source;          // "chosen" or "inferred"
  std::string current_revision_id, internal_title;
  std::optional<std::string> thumb_media_id, session_id;
  bool archived = false;
  std::optional<std::uint64_t> archived_at;
  std::uint64_t created_at = 0, updated_at = 0;
  // Its publications, active and finished, counted from Publishing's own records.
  std::int64_t active_jobs = 0, history_jobs = 0, publication_requests = 0, going_out_jobs = 0;
  bool project_archived = false;
};

struct Revision {
  std::string id, content_id;
  std::int64_t number = 0;
  std::string internal_title;
  std::optional<std::string> content_type;
  std::string content_type_source;
  Json variants;
  std::uint64_t created_at = 0;
};

// The item when it exists and belongs to the account.
Result<std::optional<ContentRow>> content_load(Connection& conn, const std::string& user_id, const std::string& id);
Result<std::optional<Revision>> revision_load(Connection& conn, const std::string& content_id,
                                              const std::string& revision_id);
// The full record: the row, its current revision with the variants, labels and the checks of
// the current revision.
Result<Json> content_json(Connection& conn, const ContentRow& row);

// Ids in paths: the service makes UUIDs for content and revisions, 32 hexadecimal digits for
// projects. Anything else is refused before the store is asked. Answers the id in lower case.
ApiResult<std::string> path_uuid(const std::string& text, const char* name);
ApiResult<std::string> path_project_id(const std::string& text);

ApiError content_gone();
ApiError project_gone();
// 409 with the latest record in `details.latest` (or the store's failure reading it).
ApiError content_conflict(Connection& conn, const ContentRow& row, const char* code, std::string message);

// What the project's lifecycle needs to know of its content.
struct ProjectContentCounts {
  std::int64_t items = 0, active_jobs = 0, history_jobs = 0, publication_requests = 0, going_out_jobs = 0;
};
Result<ProjectContentCounts> project_content_counts(Connection& conn, const std::string& project_id);

}  // namespace orvanta::backend
