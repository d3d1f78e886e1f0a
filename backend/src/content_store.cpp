/*
 * Reads content items and their revisions from the database and turns them into the JSON and the
 * errors that the API answers with. A request's id is first checked by the path functions, then
 * content_load fetches the item for one user, and content_json adds the current revision, labels
 * and reviews to that row. Only content_load checks the owner; the other queries trust the ids
 * they are given, so load the item through it first. Database failures travel up through TRY,
 * while a row that isn't found comes back as an empty optional.
 */
#include "content_store.h"

#include "base/json_read.h"
#include "base/uuid.h"
#include "publication_counts.h"

namespace orvanta::backend {

namespace {

// Keeps NULL apart from an empty string: NULL gives an empty optional, which opt_json later writes
// as JSON null.
std::optional<std::string> opt_text(const Stmt& s, int col) {
  if (s.is_null(col)) return std::nullopt;
  return s.text(col);
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Has three outcomes: an error when the database fails, an empty optional when no row matches, or
// the filled row. An item of another user matches no row, so a caller can't tell it from a deleted
// one.
Result<std::optional<ContentRow>> content_load(Connection& conn, const std::string& user_id, const std::string& id) {
  auto s = conn.prepare(
      "SELECT c.id, c.project_id, c.user_id, c.version, c.content_type, c.content_type_source, "
      "c.current_revision_id, c.internal_title, c.thumb_media_id, c.session_id, c.archived, c.archived_at, "
      "c.created_at, c.updated_at, c.publication_requests, p.archived "
      "FROM content c JOIN projects p ON p.id = c.project_id WHERE c.id = ? AND c.user_id = ?");
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::nullopt;
  // The column numbers below follow the order of the SELECT list, counted from 0; a column added
  // in the middle shifts all those after it.
  ContentRow r;
  r.id = s.text(0);
  r.project_id = s.text(1);
  r.user_id = s.text(2);
  r.version = s.integer(3);
  r.content_type = opt_text(s, 4);
  r.content_type_source = s.text(5);
  r.current_revision_id = s.text(6);
  r.internal_title = s.text(7);
  r.thumb_media_id = opt_text(s, 8);
  r.session_id = opt_text(s, 9);
  r.archived = s.integer(10) != 0;
  if (!s.is_null(11)) r.archived_at = static_cast<std::uint64_t>(s.integer(11));
  r.created_at = static_cast<std::uint64_t>(s.integer(12));
  r.updated_at = static_cast<std::uint64_t>(s.integer(13));
  r.publication_requests = s.integer(14);
  // This is the project's own flag from the join, separate from the item's `archived`; either can
  // be set without the other.
  r.project_archived = s.integer(15) != 0;
  auto jobs = TRY(content_publication_counts(conn, r.project_id, r.id));
  r.active_jobs = jobs.active;
  r.history_jobs = jobs.finished;
  r.going_out_jobs = jobs.going_out;
  return r;
}

// The revision must belong to the given content, so a revision id taken from another item finds
// nothing.
Result<std::optional<Revision>> revision_load(Connection& conn, const std::string& content_id,
                                              const std::string& revision_id) {
  auto s = conn.prepare(
      "SELECT id, content_id, number, internal_title, content_type, content_type_source, variants, created_at "
      "FROM content_revisions WHERE id = ? AND content_id = ?");
  s.bind(1, revision_id).bind(2, content_id);
  if (!TRY(s.step())) return std::nullopt;
  Revision r;
  r.id = s.text(0);
  r.content_id = s.text(1);
  r.number = s.integer(2);
  r.internal_title = s.text(3);
  r.content_type = opt_text(s, 4);
  r.content_type_source = s.text(5);
  // Written by this service only, so a failure here is damage to the store.
  auto variants = json_read_strict(s.text(6));
  if (!variants || !variants->is_object())
    return fail("database", "The service's database could not complete the request.",
                "content revision " + r.id + " holds damaged variants");
  r.variants = std::move(*variants);
  r.created_at = static_cast<std::uint64_t>(s.integer(7));
  return r;
}

// Takes labels from the item but reviews from its current revision, so once a new revision becomes
// current, reviews of the earlier one no longer appear here.
Result<Json> content_json(Connection& conn, const ContentRow& row) {
  auto rev = TRY(revision_load(conn, row.id, row.current_revision_id));
  // An item must point to an existing revision, so an empty result is reported here as a database
  // error and not as "not found".
  if (!rev)
    return fail("database", "The service's database could not complete the request.",
                "content " + row.id + " lacks its current revision");
  Json labels = Json::array();
  {
    auto s = conn.prepare("SELECT label FROM content_labels WHERE content_id = ? ORDER BY label");
    s.bind(1, row.id);
    while (TRY(s.step())) labels.push_back(s.text(0));
  }
  Json reviews = Json::array();
  {
    auto s = conn.prepare(
        "SELECT id, variant_key, reviewed_at FROM content_reviews WHERE revision_id = ? ORDER BY variant_key");
    s.bind(1, rev->id);
    while (TRY(s.step()))
      reviews.push_back(Json{{"id", s.text(0)},
                             {"revisionId", rev->id},
                             {"variantKey", s.text(1)},
                             {"reviewedAt", iso_time(static_cast<std::uint64_t>(s.integer(2)))}});
  }
  // Must be worked out before the return, because `reviews` is moved into the object ahead of this
  // flag. One reviewed variant is enough to make it true.
  bool reviewed = !reviews.empty();
  return Json{{"id", row.id},
              {"projectId", row.project_id},
              {"version", row.version},
              {"contentType", opt_json(row.content_type)},
              {"contentTypeSource", row.content_type_source},
              {"labels", std::move(labels)},
              {"currentRevisionId", rev->id},
              {"currentRevision",
               {{"id", rev->id},
                {"number", rev->number},
                {"internalTitle", rev->internal_title},
                {"contentType", opt_json(rev->content_type)},
                {"contentTypeSource", rev->content_type_source},
                {"variants", rev->variants},
                {"createdAt", iso_time(rev->created_at)}}},
              {"internalTitle", row.internal_title},
              {"thumbMediaId", opt_json(row.thumb_media_id)},
              {"reviews", std::move(reviews)},
              {"reviewRecorded", reviewed},
              {"archivedAt", row.archived_at ? Json(iso_time(*row.archived_at)) : Json(nullptr)},
              {"sessionId", opt_json(row.session_id)},
              {"createdAt", iso_time(row.created_at)},
              {"updatedAt", iso_time(row.updated_at)}};
}

// Lower-cases the hex letters so that both spellings of a UUID yield one string: "3F" becomes
// "3f". `name` is the field the error is reported under.
ApiResult<std::string> path_uuid(const std::string& text, const char* name) {
  if (!is_uuid_text(text)) return std::unexpected(invalid_request({{name, "This is not a valid id."}}));
  std::string out = text;
  for (auto& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts either form and returns the text as it came, without the lower-casing that path_uuid
// does.
ApiResult<std::string> path_project_id(const std::string& text) {
  // The service makes 32 lower-case hexadecimal digits; UUIDs are taken too, for the page's own.
  bool ok = text.size() == 32;
  for (char c : text) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok && !is_uuid_text(text)) return std::unexpected(invalid_request({{"projectId", "This is not a valid id."}}));
  return text;
}

ApiError content_gone() {
  return ApiError{404, "content_not_found", "This content was deleted or is no longer available.", Json::object(), 0};
}

ApiError project_gone() {
  return ApiError{404, "project_not_found", "This project was deleted or is no longer available.", Json::object(), 0};
}

// Builds `latest` from the row passed in, so load that row after the conflict is known, not
// before. If building it fails, the caller gets that database error in place of the 409.
ApiError content_conflict(Connection& conn, const ContentRow& row, const char* code, std::string message) {
  auto latest = content_json(conn, row);
  if (!latest) return ApiError(latest.error());
  return ApiError{409, code, std::move(message), Json{{"latest", std::move(*latest)}}, 0};
}

Result<ProjectContentCounts> project_content_counts(Connection& conn, const std::string& project_id) {
  // SUM over no rows is NULL, so COALESCE makes an empty project count 0. Three items with 2, 0
  // and 1 requests give items 3 and publication_requests 3.
  auto s = conn.prepare("SELECT COUNT(*), COALESCE(SUM(publication_requests), 0) FROM content WHERE project_id = ?");
  s.bind(1, project_id);
  ProjectContentCounts c;
  if (TRY(s.step())) {
    c.items = s.integer(0);
    c.publication_requests = s.integer(1);
  }
  // Publications stay counted after their content is deleted: they are the project's history.
  auto jobs = TRY(project_publication_counts(conn, project_id));
  c.active_jobs = jobs.active;
  c.history_jobs = jobs.finished;
  c.going_out_jobs = jobs.going_out;
  return c;
}

}  // namespace orvanta::backend
