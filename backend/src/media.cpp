/*
 * Registers media files, receives their bytes, streams the kept copies back, and lists or deletes
 * their records. media_route chooses a handler from the path and method. Registration inserts a
 * row in state local_only with the promised size, type and SHA-256; an upload is checked against
 * that row and makes it accessible under a new copy name, which the file handler then opens.
 * Uploads and deletes carry the row version they were decided on, and conflict answers include the
 * latest record. Writes happen on a ctx.db.write() connection and take effect at its commit.
 */
#include "media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "accounts.h"
#include "base/base64.h"
#include "base/media_signature.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "content_store.h"

namespace orvanta::backend {

namespace {

constexpr std::size_t kOriginalNameMax = 255;
constexpr std::size_t kAssetNameMax = 120;
constexpr std::size_t kSessionIdMax = 128;

// The cast to unsigned char is required: std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Capitals are refused, so the text has to go through lower first, as read_registration does.
bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Builds a 409 whose details hold the current record under "latest", in asset or media form
// depending on in_library. If that record can't be built, its error is returned in place of the
// conflict. An upload passes its own ticket as except_ticket.
ApiError conflict(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now, const char* code,
                  std::string message, Json extra = Json::object(), std::uint64_t except_ticket = 0) {
  auto latest = row.in_library ? asset_json(conn, store, row, now, except_ticket)
                               : media_json(conn, store, row, now, except_ticket);
  if (!latest) return ApiError(latest.error());
  extra["latest"] = std::move(*latest);
  return ApiError{409, code, std::move(message), std::move(extra), 0};
}

ApiError project_archived_error() {
  return ApiError{409, "project_archived", "Restore the project before importing, transferring or changing media.",
                  Json::object(), 0};
}

// ---- Registering --------------------------------------------------------------------------

struct Registration {
  std::string id, original_name, mime_type, sha256, name;
  std::int64_t size = 0;
  std::optional<std::string> session_id;
};

// Works in two passes. Missing fields, wrong types, unknown fields and a malformed id end in
// invalid_request; only then are the optionals dereferenced and the values checked against limits,
// which ends in validation_failed with the faults gathered together. Id and digest are lower-cased
// and names trimmed here, so later code compares one form.
ApiResult<Registration> read_registration(const Json& body, bool library) {
  FieldReader f(body);
  Registration r;
  auto id = f.text("id", true);
  auto original = f.text("originalName", true);
  auto type = f.text("mimeType", true);
  // The reader accepts the full 64-bit range so that a zero, negative or oversized value reaches
  // the limit check below and gets its message about the file size.
  auto size = f.integer("size", true, INT64_MIN, INT64_MAX);
  auto sha = f.text("sha256", true);
  auto session = f.text("sessionId", false);
  std::optional<std::string> name;
  if (library) {
    name = f.text("name", true);
    f.only({"id", "originalName", "name", "mimeType", "size", "sha256", "sessionId"});
  } else {
    f.only({"id", "originalName", "mimeType", "size", "sha256", "sessionId"});
  }
  if (id && !is_uuid_text(*id)) f.add("id", "This is not a valid id.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  std::vector<Issue> limits;
  r.id = lower(*id);
  r.original_name = std::string(trim_white_space(*original));
  if (r.original_name.empty() || char_count(r.original_name) > kOriginalNameMax || has_control_char(r.original_name))
    limits.push_back({"originalName", "Use a file name of 1–255 characters."});
  r.mime_type = *type;
  if (!media_type_known(r.mime_type))
    limits.push_back({"mimeType", "Choose a valid JPEG, PNG, WebP, MP4 or WebM file."});
  r.size = *size;
  if (r.size < 1 || static_cast<std::uint64_t>(r.size) > kMediaMaxBytes)
    limits.push_back({"size", "Choose a nonempty file no larger than 64 MiB."});
  r.sha256 = lower(*sha);
  if (!hex64(r.sha256)) limits.push_back({"sha256", "Give the file’s SHA-256 as 64 hexadecimal digits."});
  if (library) {
    r.name = std::string(trim_white_space(*name));
    if (r.name.empty() || char_count(r.name) > kAssetNameMax)
      limits.push_back({"name", "Use an asset name of 1–120 characters."});
  }
  // Leaving the session id out is fine, but one that is sent must not be empty. Its limit counts
  // bytes, unlike the name limits, which go through char_count.
  if (session) {
    if (session->empty() || session->size() > kSessionIdMax || has_control_char(*session))
      limits.push_back({"sessionId", "This is not a valid session id."});
    else
      r.session_id = *session;
  }
  if (!limits.empty()) return std::unexpected(validation_failed(std::move(limits)));
  return r;
}

// ---- Paging -------------------------------------------------------------------------------

Reply page_answer(Json items, std::optional<std::int64_t> next) {
  return json_response(200,
                       Json{{"items", std::move(items)}, {"nextCursor", next ? media_next_cursor(*next) : Json()}});
}

// ---- Reading ------------------------------------------------------------------------------

ApiResult<MediaRow> owned(Connection& conn, const std::string& user_id, const std::string& id) {
  auto row = TRY(media_load(conn, user_id, id));
  if (!row) return std::unexpected(media_gone());
  return std::move(*row);
}

Reply get(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(owned(*conn, who.user_id, id));
  return json_response(200, TRY(media_json(*conn, ctx.media, row, call.now)));
}

Reply file(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  std::string name;
  std::string type;
  {
    // The connection is held only for this block, so a slow download doesn't keep a database
    // connection busy while the file is streamed.
    auto conn = TRY(ctx.db.lease());
    auto row = TRY(owned(*conn, who.user_id, id));
    if (row.state != "accessible" || !row.copy_name)
      return refuse(404, "media_not_uploaded", "This file hasn’t been uploaded, or its copy was already deleted.");
    name = *row.copy_name;
    type = row.mime_type;
  }
  // Opened before answering: a copy released meanwhile stays readable through this descriptor.
  int fd = ::open((ctx.media.folder() / name).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // A copy whose file is gone from the folder gets the same answer as media that was never
  // uploaded.
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return refuse(404, "media_not_uploaded", "This file hasn’t been uploaded, or its copy was already deleted.");
  }
  // The stream callback shares ownership of the descriptor. It is closed when the last holder
  // goes, whether the body was sent whole, cut short or never started.
  auto handle = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  net::Response res;
  res.headers.emplace_back("Content-Type", type);
  // The length comes from the opened descriptor, not from the database row, so it describes the
  // very file that is streamed.
  res.headers.emplace_back("Content-Length", std::to_string(st.st_size));
  res.headers.emplace_back("Cache-Control", "private, no-store");
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.stream = [handle](net::StreamWriter& out) {
    std::string piece(256 * 1024, '\0');
    for (;;) {
      ssize_t n = ::read(*handle, piece.data(), piece.size());
      // A read interrupted by a signal is tried again; end of file, a read error or a refused
      // write ends the stream. Reading in pieces of 256 KiB means a file of 64 MiB goes out in 256
      // of them without being held in memory whole.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (!out.write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return;
    }
  };
  return res;
}

Reply usage(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto limit = TRY(media_page_limit(call));
  auto offset = TRY(media_page_offset(call));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(owned(*conn, who.user_id, id));
  return json_response(200, TRY(media_usage_page(*conn, row, offset, limit)));
}

Reply unlisted(Context& ctx, const Call& call, const std::string& raw_project) {
  auto who = TRY(authenticate(ctx, call));
  auto project_id = TRY(path_project_id(raw_project));
  auto limit = TRY(media_page_limit(call));
  auto offset = TRY(media_page_offset(call));
  auto conn = TRY(ctx.db.lease());
  {
    auto q = conn->prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    q.bind(1, project_id).bind(2, who.user_id);
    if (!TRY(q.step())) return std::unexpected(project_gone());
  }
  std::vector<std::string> ids;
  {
    // The id breaks ties between rows created at the same time; without it, such rows could change
    // places between pages and be shown twice or missed.
    auto s = conn->prepare(
        "SELECT id FROM media WHERE project_id = ? AND user_id = ? AND in_library = 0 "
        "ORDER BY created_at DESC, id LIMIT ? OFFSET ?");
    // One row more than asked for is read to learn whether another page follows. With limit 25 and
    // offset 50, 26 rows mean 25 are shown and the next cursor stands for 75; 25 or fewer mean
    // this is the last page.
    s.bind(1, project_id).bind(2, who.user_id).bind(3, limit + 1).bind(4, offset);
    while (TRY(s.step())) ids.push_back(s.text(0));
  }
  bool more = static_cast<std::int64_t>(ids.size()) > limit;
  if (more) ids.pop_back();
  Json items = Json::array();
  for (const auto& id : ids) {
    auto row = TRY(media_load(*conn, who.user_id, id));
    if (!row) continue;
    // The state shown comes from media_live_state, not straight from the row, so it can differ
    // from the stored one.
    auto live = TRY(media_live_state(*conn, ctx.media, *row, call.now));
    items.push_back(Json{{"id", row->id},
                         {"originalName", row->original_name},
                         {"mimeType", row->mime_type},
                         {"size", row->size},
                         {"state", live.state},
                         {"references", TRY(media_reference_count(*conn, *row))},
                         {"posts", TRY(media_post_count(*conn, *row))},
                         {"version", row->version}});
  }
  return page_answer(std::move(items), more ? std::optional(offset + limit) : std::nullopt);
}

// ---- Uploading ----------------------------------------------------------------------------

ApiResult<std::int64_t> version_param(const Call& call) {
  auto text = call.target.param("version");
  std::int64_t v = 0;
  // At most 15 digits are accepted, which keeps the sum below far from the 64-bit limit. Signs,
  // spaces and a version of 0 are refused; "007" reads as 7.
  bool ok = text && !text->empty() && text->size() <= 15;
  if (ok)
    for (char c : *text) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) v = v * 10 + (c - '0');
    }
  if (!ok || v < 1) return std::unexpected(invalid_request({{"version", "Give the media’s version as ?version=."}}));
  return v;
}

// Whether the received bytes are the registered file: an answer for the first thing that differs.
std::optional<ApiError> mismatch(MediaReceipt& receipt, const MediaRow& row, const std::string& digest) {
  if (receipt.size() != static_cast<std::uint64_t>(row.size))
    return ApiError{422, "media_size_mismatch",
                    "This file’s size differs from the registered file. Choose the original; nothing was stored.",
                    Json{{"expected", row.size}, {"received", receipt.size()}}, 0};
  // The type is judged from the first bytes received, not from a header the client sends. Bytes of
  // no known type give a null "received" in the answer.
  auto type = media_type_of(receipt.head());
  if (!type || *type != row.mime_type)
    return ApiError{422, "media_signature_mismatch",
                    "Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.",
                    Json{{"expected", row.mime_type}, {"received", type ? Json(std::string(*type)) : Json()}}, 0};
  if (digest != row.sha256)
    return ApiError{422, "media_digest_mismatch",
                    "This file’s fingerprint differs from the registered file. Choose the original; nothing was "
                    "stored.",
                    Json::object(), 0};
  return std::nullopt;
}

// Handles both upload paths. Without publication the media must be an unarchived library asset;
// with it, saved content must use the media. The body has already arrived, so the write connection
// is taken only after the transfer and isn't held while bytes come in.
Reply upload(Context& ctx, const Call& call, const std::string& id, bool publication) {
  auto receipt = std::dynamic_pointer_cast<MediaReceipt>(call.req.body_sink);
  if (!receipt)
    return std::unexpected(
        ApiError(app_error_new("internal", "The upload could not be received.", "no media receipt for the body")));
  // Whatever is answered now, the body was received whole; a body not kept goes at once.
  receipt->settle();
  // The destructor runs on each return below, the early ones made by TRY included. It also runs
  // after keep_as has succeeded, so discard must leave a kept file alone.
  struct Discard {
    MediaReceipt& r;
    ~Discard() { r.discard(); }
  } discard_unkept{*receipt};
  auto who = TRY(authenticate(ctx, call));
  auto version = TRY(version_param(call));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(owned(*conn, who.user_id, id));
  auto& store = ctx.media;
  auto ticket = receipt->ticket();
  if (row.project_archived) return std::unexpected(project_archived_error());
  if (!publication && !row.in_library)
    return std::unexpected(conflict(*conn, store, row, call.now, "media_not_in_assets",
                                    "This file isn’t in Assets. Upload it for publishing from a post instead.", {},
                                    ticket));
  if (!publication && row.archived)
    return std::unexpected(conflict(*conn, store, row, call.now, "asset_archived",
                                    "This asset is archived. Restore it in Assets before uploading its file.", {},
                                    ticket));
  if (publication && TRY(media_reference_count(*conn, row)) == 0)
    return refuse(409, "media_not_in_content", "Only media used by saved content can be uploaded for publishing.");
  auto live = TRY(media_live_state(*conn, store, row, call.now, receipt->ticket()));
  if (live.state == "transferring")
    return std::unexpected(conflict(*conn, store, row, call.now, "media_transfer_active",
                                    "This file is being uploaded already. Try again after the time given.",
                                    Json{{"retryAfter", iso_time(*live.retry_after)}}, ticket));
  // The failure is committed to the row before the error is answered, so a later status read can
  // show it. The version goes up as well: a retry must send the new version, or it ends in
  // version_conflict.
  if (!receipt->stored()) {
    TRY(conn->prepare("UPDATE media SET state = 'failed', failure = ?, version = version + 1, updated_at = ? "
                      "WHERE id = ?")
            .bind(1, "orvanta couldn’t store the file. Try again in a moment.")
            .bind(2, std::max(call.now, row.updated_at))
            .bind(3, row.id)
            .run());
    TRY(conn.commit());
    return std::unexpected(ApiError(app_error_new("internal", "The upload could not be stored.", receipt->failure())));
  }
  auto digest = receipt->sha256_hex();
  // A body that doesn't match leaves the row as it was, including any earlier copy.
  if (auto wrong = mismatch(*receipt, row, digest)) return std::unexpected(std::move(*wrong));
  // The same bytes again after they were kept (a retry whose answer was lost) change nothing.
  if (row.state == "accessible" && row.copy_name)
    return json_response(200, TRY(media_json(*conn, store, row, call.now, ticket)));
  // Checked after the repeat case above on purpose. If an upload with version 3 was kept, the row
  // is at 4; a client that lost the answer sends 3 again with the same bytes and gets a 200
  // instead of a conflict.
  if (version != row.version)
    return std::unexpected(conflict(*conn, store, row, call.now, "version_conflict",
                                    "This record changed. Refresh its status before retrying.", {}, ticket));
  // Each kept upload gets a new file name, so the earlier copy isn't overwritten and still matches
  // the row if a later step fails.
  std::string name = random_hex(16);
  // The file takes its name before the row is updated, so a committed row doesn't point to a file
  // that has yet to be put in place.
  TRY(receipt->keep_as(name));
  // Wrapped in a lambda so that a failing TRY ends up in stored instead of leaving upload; the new
  // file can then be removed below, as no committed row names it.
  auto stored = [&]() -> Status {
    // The replaced copy is queued in the same commit that stops the row from naming it. If the
    // commit fails, the old copy is neither queued nor replaced.
    if (row.copy_name)
      TRY(conn->prepare("INSERT OR IGNORE INTO media_cleanup(file, queued_at) VALUES(?, ?)")
              .bind(1, *row.copy_name)
              .bind(2, call.now)
              .run());
    TRY(conn->prepare("UPDATE media SET state = 'accessible', failure = NULL, copy_name = ?, stored_at = ?, "
                      "publication_settled_at = NULL, version = version + 1, updated_at = ? WHERE id = ?")
            .bind(1, name)
            .bind(2, call.now)
            .bind(3, std::max(call.now, row.updated_at))
            .bind(4, row.id)
            .run());
    return conn.commit();
  }();
  if (!stored) {
    store.remove_file(name);
    return std::unexpected(ApiError(stored.error()));
  }
  store.board().forget_interrupted(row.id);
  // The row read earlier still has the old state, version and copy name, so it is loaded again for
  // the answer.
  auto conn2 = TRY(ctx.db.lease());
  auto now_row = TRY(owned(*conn2, who.user_id, id));
  return json_response(200, TRY(media_json(*conn2, store, now_row, call.now, ticket)));
}

// ---- Removing -----------------------------------------------------------------------------

Reply remove(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  f.only({"version"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(owned(*conn, who.user_id, id));
  auto& store = ctx.media;
  if (row.in_library)
    return std::unexpected(conflict(*conn, store, row, call.now, "media_is_library_asset",
                                    "This media belongs to project Assets; use its library lifecycle controls."));
  if (row.project_archived) return std::unexpected(project_archived_error());
  if (*version != row.version)
    return std::unexpected(conflict(*conn, store, row, call.now, "version_conflict",
                                    "This record changed. Refresh its status before retrying."));
  if (TRY(media_reference_count(*conn, row)) > 0 || row.publication_holds > 0)
    return std::unexpected(conflict(
        *conn, store, row, call.now, "media_referenced",
        "Saved content history still references this media. Remove those references before deleting its identity."));
  TRY(conn->prepare("DELETE FROM media WHERE id = ?").bind(1, row.id).run());
  TRY(conn.commit());
  { auto done = std::move(conn); }  // the writer is free again before the files are cleaned
  // The record is already gone at this point, whatever happens to the file. cleanupPending is true
  // only when there was a copy and clean didn't report success; without a copy, clean isn't
  // called.
  return json_response(200, Json{{"cleanupPending", row.copy_name && !store.clean(ctx.db)}});
}

}  // namespace

// A missing or empty limit means 25. At most four digits are read, so "100" and "0100" both pass
// as 100, while "0", "101" and "-5" are refused.
ApiResult<std::int64_t> media_page_limit(const Call& call) {
  std::int64_t limit = 25;
  if (auto text = call.target.param("limit"); text && !text->empty()) {
    limit = 0;
    bool digits = text->size() <= 4;
    for (char c : *text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) limit = limit * 10 + (c - '0');
    }
    if (!digits || limit < 1 || limit > 100)
      return std::unexpected(invalid_request({{"limit", "Use a whole number from 1 to 100."}}));
  }
  return limit;
}

// The inverse of media_next_cursor: the decoded text must be "o:" and one to ten digits, such as
// "o:75" for offset 75. A missing or empty cursor is the first page. The two functions have to
// change together.
ApiResult<std::int64_t> media_page_offset(const Call& call) {
  auto text = call.target.param("cursor");
  if (!text || text->empty()) return 0;
  auto raw = base64url_decode(*text);
  std::int64_t v = 0;
  bool ok = raw && raw->size() > 2 && raw->size() <= 12 && raw->rfind("o:", 0) == 0;
  if (ok)
    for (char c : raw->substr(2)) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) v = v * 10 + (c - '0');
    }
  if (!ok)
    return std::unexpected(invalid_request({{"cursor", "This cursor is not valid. Start again from the first page."}}));
  return v;
}

Json media_next_cursor(std::int64_t offset) { return base64url_encode("o:" + std::to_string(offset)); }

// Pages like the unlisted listing: one use beyond the limit is fetched, then dropped, and only its
// presence yields a next cursor.
Result<Json> media_usage_page(Connection& conn, const MediaRow& row, std::int64_t offset, std::int64_t limit) {
  auto uses = TRY(media_uses(conn, row, offset, limit + 1));
  bool more = static_cast<std::int64_t>(uses.size()) > limit;
  if (more) uses.pop_back();
  Json items = Json::array();
  for (const auto& u : uses)
    items.push_back(Json{{"contentTitle", u.content_title},
                         {"variantKey", u.variant_key},
                         {"revisionId", u.revision_id},
                         {"revisionNumber", u.revision_number},
                         {"current", u.current},
                         {"contentArchived", u.content_archived},
                         {"position", u.position},
                         {"altText", u.alt_text}});
  return Json{{"items", std::move(items)}, {"nextCursor", more ? media_next_cursor(offset + limit) : Json()}};
}

// The client chooses the id, which makes a retry recognisable: the same id with the same input
// answers 200 with the saved record, and a new one answers 201. The retry is looked up before the
// project is checked, so it still succeeds after the project has been archived.
Reply media_register(Context& ctx, const Call& call, const std::string& raw_project, bool library) {
  auto who = TRY(authenticate(ctx, call));
  auto project_id = TRY(path_project_id(raw_project));
  auto body = TRY(read_json_object(call.req));
  auto r = TRY(read_registration(body, library));
  // Taken from the cleaned values, so a retry that differs only in outer spaces of a name or in
  // capitals of the id or digest counts as the same input. The digest is stored with the row;
  // changing the fields or their form here would make retries of existing registrations look like
  // different input.
  Json identity{{"kind", library ? "asset" : "media"},
                {"projectId", project_id},
                {"id", r.id},
                {"originalName", r.original_name},
                {"mimeType", r.mime_type},
                {"size", r.size},
                {"sha256", r.sha256},
                {"name", r.name},
                {"sessionId", r.session_id ? Json(*r.session_id) : Json()}};
  auto digest = TRY(sha256_hex(identity.dump()));
  auto conn = TRY(ctx.db.write());
  auto& store = ctx.media;
  {
    // Looked up by id alone, without the user: an id that belongs to someone else gets the same
    // refusal as one reused for different input.
    auto q = conn->prepare("SELECT user_id, request_digest FROM media WHERE id = ?");
    q.bind(1, r.id);
    if (TRY(q.step())) {
      if (q.text(0) != who.user_id || q.text(1) != digest)
        return refuse(409, "mutation_reused",
                      "This retry identity was used for different input. Reload the saved record before retrying.");
      auto row = TRY(owned(*conn, who.user_id, r.id));
      return json_response(
          200, TRY(library ? asset_json(*conn, store, row, call.now) : media_json(*conn, store, row, call.now)));
    }
  }
  {
    auto q = conn->prepare("SELECT archived FROM projects WHERE id = ? AND user_id = ?");
    q.bind(1, project_id).bind(2, who.user_id);
    if (!TRY(q.step())) return std::unexpected(project_gone());
    if (q.integer(0) != 0) return std::unexpected(project_archived_error());
  }
  // The row starts at version 1 as local_only, with no copy. Placeholder 14 fills both created_at
  // and updated_at, and asset_version is 1 for library assets and 0 for other media.
  auto insert = conn->prepare(
      "INSERT INTO media(id, project_id, user_id, original_name, mime_type, size, sha256, state, version, "
      "request_digest, in_library, name, name_key, asset_version, session_id, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 'local_only', 1, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)");
  insert.bind(1, r.id).bind(2, project_id).bind(3, who.user_id).bind(4, r.original_name).bind(5, r.mime_type);
  insert.bind(6, r.size).bind(7, r.sha256).bind(8, digest).bind(9, library ? 1 : 0).bind(10, r.name);
  insert.bind(11, fold_case(r.name)).bind(12, library ? 1 : 0);
  if (r.session_id)
    insert.bind(13, *r.session_id);
  else
    insert.bind_null(13);
  insert.bind(14, call.now);
  TRY(insert.run());
  auto row = TRY(owned(*conn, who.user_id, r.id));
  // The answer is built from the inserted row before the commit, so an error here returns without
  // committing the registration.
  auto answer = TRY(library ? asset_json(*conn, store, row, call.now) : media_json(*conn, store, row, call.now));
  TRY(conn.commit());
  return json_response(201, answer);
}

// Returns nullopt for a path that isn't handled here, and method_not_allowed for a known path with
// the wrong method.
Routed media_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  const auto& m = call.method();
  if (seg.size() >= 3 && seg[0] == "projects" && seg[2] == "media") {
    if (seg.size() == 3) {
      if (m == "POST") return media_register(ctx, call, seg[1], false);
      return method_not_allowed("POST");
    }
    if (seg.size() == 4 && seg[3] == "unlisted") {
      if (m == "GET") return unlisted(ctx, call, seg[1]);
      return method_not_allowed("GET");
    }
    return std::nullopt;
  }
  if (seg.size() < 2 || seg.size() > 3 || seg[0] != "media") return std::nullopt;
  // This text serves both as the list of methods to check and as the value given to
  // method_not_allowed, so the two can't drift apart. The loop below depends on the exact ", "
  // separator.
  const char* allow = seg.size() == 2                ? "GET, DELETE"
                      : seg[2] == "file"             ? "GET, PUT"
                      : seg[2] == "publication-file" ? "PUT"
                      : seg[2] == "usage"            ? "GET"
                                                     : nullptr;
  if (!allow) return std::nullopt;
  bool allowed = false;
  // Compares whole names: "GET, PUT" is cut at 3 to give "GET", five characters are dropped, and
  // "PUT" is left. No comma remains then, so both min calls fall back to the size and the rest
  // becomes empty.
  for (std::string_view rest = allow; !rest.empty();) {
    auto comma = std::min(rest.find(", "), rest.size());
    allowed = allowed || rest.substr(0, comma) == m;
    rest.remove_prefix(std::min(comma + 2, rest.size()));
  }
  if (!allowed) return method_not_allowed(allow);
  // Parsed after the method check, so a wrong method is reported as such even when the id is
  // malformed.
  auto id = path_uuid(seg[1], "mediaId");
  if (!id) return std::unexpected(id.error());
  if (seg.size() == 2) return m == "GET" ? get(ctx, call, *id) : remove(ctx, call, *id);
  if (seg[2] == "usage") return usage(ctx, call, *id);
  // Only "file" and "publication-file" remain, and the method check let GET through for "file"
  // alone, so what passes this line is a PUT.
  if (m == "GET") return file(ctx, call, *id);
  return upload(ctx, call, *id, seg[2] == "publication-file");
}

}  // namespace orvanta::backend
