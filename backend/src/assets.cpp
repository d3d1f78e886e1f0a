/*
 * Serves a project's library of media over HTTP. assets_route picks a handler from the path and
 * method; the handler authenticates the caller, checks the input and works on rows of the `media`
 * table, where `in_library` marks those that belong to the library. Renaming and archiving take a
 * write connection, compare the version the client sent with the stored one, update, build the
 * answer from the reloaded row and then commit. Their conflicts carry the asset's latest state, so
 * the client can refresh without another request.
 */
#include "assets.h"

#include "accounts.h"
#include "base/text.h"
#include "content_store.h"
#include "media.h"
#include "media_store.h"
#include "publication_counts.h"

namespace orvanta::backend {

namespace {

constexpr std::size_t kNameMax = 120;
// Greater than every UTF-8 text that starts with a given prefix, when appended to it.
constexpr std::string_view kPrefixEnd = "\xF4\x90";

// A media row outside the library gets the same answer as a missing one, so handlers built on this
// see library rows only.
ApiResult<MediaRow> owned_asset(Connection& conn, const std::string& user_id, const std::string& id) {
  auto row = TRY(media_load(conn, user_id, id));
  if (!row || !row->in_library) return std::unexpected(asset_gone());
  return std::move(*row);
}

// Builds a 409 with the asset as it is now under `latest`. If that JSON can't be built, the
// failure itself is returned in place of the conflict.
ApiError conflict(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now, const char* code,
                  std::string message) {
  auto latest = asset_json(conn, store, row, now);
  if (!latest) return ApiError(latest.error());
  return ApiError{409, code, std::move(message), Json{{"latest", std::move(*latest)}}, 0};
}

ApiError stale(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now) {
  return conflict(conn, store, row, now, "version_conflict",
                  "This record changed or a transfer is still active. Refresh its status before retrying.");
}

ApiError project_archived(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now) {
  return conflict(conn, store, row, now, "project_archived",
                  "Restore the project before importing, transferring or changing media.");
}

// Also settles the reader's other issues: any problem gathered so far is answered here with 400,
// before the length is looked at. Callers must therefore read their other fields and call `only`
// first; rename relies on this when it dereferences its version. The name's own limits answer 422.
ApiResult<std::string> read_name(FieldReader& f) {
  auto name = f.text("name", true);
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  std::string trimmed(trim_white_space(*name));
  if (trimmed.empty() || char_count(trimmed) > kNameMax)
    return std::unexpected(validation_failed({{"name", "Use an asset name of 1–120 characters."}}));
  return trimmed;
}

// An empty array means the asset may be deleted; remove depends on that, and impact shows the same
// list beforehand. Stored holds are tested first, and the query for active publications runs only
// when there are none. Either one gives the same single entry.
Result<Json> blockers_of(Connection& conn, const MediaRow& row, std::int64_t references) {
  Json out = Json::array();
  if (references > 0)
    out.push_back(Json{{"code", "asset_referenced"},
                       {"message",
                        "Retained content or publication references prevent library deletion. Detaching the latest "
                        "revision does not erase history."}});
  // A publication still on its way needs the file until it settles, even before it takes a hold.
  if (row.publication_holds > 0 || TRY(media_active_publications(conn, row.project_id, row.id)) > 0)
    out.push_back(Json{{"code", "asset_publishing"}, {"message", "A publication is sending this file."}});
  return out;
}

Reply list(Context& ctx, const Call& call, const std::string& raw_project) {
  auto who = TRY(authenticate(ctx, call));
  auto project_id = TRY(path_project_id(raw_project));
  std::string status = call.target.param("status").value_or("active");
  if (status.empty()) status = "active";
  if (status != "active" && status != "archived" && status != "all")
    return std::unexpected(invalid_request({{"status", "Use active, archived or all."}}));
  auto limit = TRY(media_page_limit(call));
  auto offset = TRY(media_page_offset(call));
  std::string prefix = fold_case(trim_white_space(call.target.param("search").value_or("")));
  auto conn = TRY(ctx.db.lease());
  {
    // Checked apart from the asset query, so a project that isn't the caller's is answered as gone
    // and not as an empty list.
    auto q = conn->prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    q.bind(1, project_id).bind(2, who.user_id);
    if (!TRY(q.step())) return std::unexpected(project_gone());
  }
  std::vector<std::string> ids;
  {
    // The inner comparison gives 1 for archived and 0 for active, and `all` skips it. Ordering by
    // id after the name key gives equal names a fixed order, without which offset pages could
    // repeat or miss rows.
    auto s = conn->prepare(
        "SELECT id FROM media WHERE project_id = ?1 AND user_id = ?2 AND in_library = 1 "
        "AND (?3 = 'all' OR archived = (?3 = 'archived')) AND name_key >= ?4 AND name_key < ?5 "
        "ORDER BY name_key, id LIMIT ?6 OFFSET ?7");
    // The prefix becomes a range in byte order: "cat" takes keys from "cat" up to "cat" plus F4
    // 90, so "catalog" is in and "cau" is out. No valid UTF-8 reaches the end mark, since the
    // highest code point, U+10FFFF, starts with F4 8F. An empty prefix matches every valid key.
    s.bind(1, project_id)
        .bind(2, who.user_id)
        .bind(3, status)
        .bind(4, prefix)
        .bind(5, prefix + std::string(kPrefixEnd));
    // One row more than the page is asked for, to learn whether another page follows. With limit
    // 25 and offset 0, 26 rows mean the last is dropped and the next cursor is made from 25; 25
    // rows or fewer give a null cursor.
    s.bind(6, limit + 1).bind(7, offset);
    while (TRY(s.step())) ids.push_back(s.text(0));
  }
  bool more = static_cast<std::int64_t>(ids.size()) > limit;
  if (more) ids.pop_back();
  Json items = Json::array();
  for (const auto& id : ids)
    if (auto row = TRY(media_load(*conn, who.user_id, id)))
      items.push_back(TRY(asset_json(*conn, ctx.media, *row, call.now)));
  return json_response(
      200, Json{{"items", std::move(items)}, {"nextCursor", more ? media_next_cursor(offset + limit) : Json()}});
}

Reply get(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(owned_asset(*conn, who.user_id, id));
  return json_response(200, TRY(asset_json(*conn, ctx.media, row, call.now)));
}

Reply impact(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto limit = TRY(media_page_limit(call));
  auto offset = TRY(media_page_offset(call));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(owned_asset(*conn, who.user_id, id));
  auto references = TRY(media_reference_count(*conn, row));
  return json_response(200, Json{{"asset", TRY(asset_json(*conn, ctx.media, row, call.now))},
                                 {"references", references},
                                 {"usage", TRY(media_usage_page(*conn, row, offset, limit))},
                                 {"blockers", TRY(blockers_of(*conn, row, references))}});
}

Reply rename(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  f.only({"version", "name"});
  auto name = TRY(read_name(f));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(owned_asset(*conn, who.user_id, id));
  // A client that read version 3 can change the asset while it is still 3; the update makes it 4,
  // and a second request with 3 ends here.
  if (*version != row.asset_version) return std::unexpected(stale(*conn, ctx.media, row, call.now));
  if (row.project_archived) return std::unexpected(project_archived(*conn, ctx.media, row, call.now));
  // `name_key` has to change together with the name, since list searches and sorts by it. Taking
  // the later time keeps updated_at from moving backwards when the request's time is behind the
  // stored value.
  TRY(conn->prepare("UPDATE media SET name = ?, name_key = ?, asset_version = asset_version + 1, updated_at = ? "
                    "WHERE id = ?")
          .bind(1, name)
          .bind(2, fold_case(name))
          .bind(3, std::max(call.now, row.updated_at))
          .bind(4, row.id)
          .run());
  // Reloaded so that the answer shows the new name and version. The answer is built before the
  // commit, so a failure in building it returns without committing.
  auto now_row = TRY(owned_asset(*conn, who.user_id, id));
  auto answer = TRY(asset_json(*conn, ctx.media, now_row, call.now));
  TRY(conn.commit());
  return json_response(200, answer);
}

Reply set_archived(Context& ctx, const Call& call, const std::string& id, bool archive) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  f.only({"version"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(owned_asset(*conn, who.user_id, id));
  if (*version != row.asset_version) return std::unexpected(stale(*conn, ctx.media, row, call.now));
  // Asking for the state the asset already has is a conflict, not a success. The version is
  // compared first, so a plain repeat of a successful request gets `version_conflict`, since the
  // first one raised the version.
  if (row.archived == archive)
    return std::unexpected(
        archive ? conflict(*conn, ctx.media, row, call.now, "asset_already_archived", "The asset is already archived.")
                : conflict(*conn, ctx.media, row, call.now, "asset_already_active", "The asset is already active."));
  if (row.project_archived) return std::unexpected(project_archived(*conn, ctx.media, row, call.now));
  TRY(conn->prepare("UPDATE media SET archived = ?, asset_version = asset_version + 1, updated_at = ? WHERE id = ?")
          .bind(1, archive ? 1 : 0)
          .bind(2, std::max(call.now, row.updated_at))
          .bind(3, row.id)
          .run());
  auto now_row = TRY(owned_asset(*conn, who.user_id, id));
  auto answer = TRY(asset_json(*conn, ctx.media, now_row, call.now));
  TRY(conn.commit());
  return json_response(200, answer);
}

Reply remove(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  // Read as plain text and not through read_name: the confirmation is compared exactly, without
  // trimming or case folding, so "Cat " doesn't confirm "Cat".
  auto typed = f.text("name", true);
  f.only({"version", "name"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(owned_asset(*conn, who.user_id, id));
  if (*version != row.asset_version) return std::unexpected(stale(*conn, ctx.media, row, call.now));
  if (row.project_archived) return std::unexpected(project_archived(*conn, ctx.media, row, call.now));
  if (*typed != row.name)
    return std::unexpected(validation_failed({{"name", "Type the exact asset name to confirm permanent deletion."}}));
  // Worked out afresh at deletion, because references may have appeared since the client last
  // asked for the impact.
  auto blockers = TRY(blockers_of(*conn, row, TRY(media_reference_count(*conn, row))));
  if (!blockers.empty())
    return refuse(409, "asset_referenced",
                  "Retained content or publication references prevent library deletion. Detaching the latest revision "
                  "does not erase history.",
                  Json{{"blockers", blockers}});
  // Removes the whole media row, not just its place in the library.
  TRY(conn->prepare("DELETE FROM media WHERE id = ?").bind(1, row.id).run());
  TRY(conn.commit());
  { auto done = std::move(conn); }  // the writer is free again before the files are cleaned
  // The deletion is already committed, so a cleaning that doesn't succeed is reported as pending
  // and not as an error. Without a stored copy, cleaning is skipped and the answer is false.
  return json_response(200, Json{{"cleanupPending", row.copy_name && !ctx.media.clean(ctx.db)}});
}

Reply promote(Context& ctx, const Call& call, const std::string& raw_project, const std::string& media_id) {
  auto who = TRY(authenticate(ctx, call));
  auto project_id = TRY(path_project_id(raw_project));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  f.only({"name"});
  auto name = TRY(read_name(f));
  auto conn = TRY(ctx.db.write());
  // Loaded without owned_asset, because a row waiting for promotion isn't in the library yet and
  // would be answered as gone.
  auto row = TRY(media_load(*conn, who.user_id, media_id));
  if (!row || row->project_id != project_id) return std::unexpected(media_gone());
  // Tested before the project's archived state, so a retry still gets its asset after the project
  // was archived.
  if (row->in_library) {
    // A retry of the same promotion answers the asset; another name is a rename, not this.
    if (row->name == name) return json_response(200, TRY(asset_json(*conn, ctx.media, *row, call.now)));
    return std::unexpected(
        conflict(*conn, ctx.media, *row, call.now, "asset_exists", "This file is already in Assets."));
  }
  if (row->project_archived)
    return refuse(409, "project_archived", "Restore the project before importing, transferring or changing media.");
  // The stored copy, if any, now belongs to the library and stays.
  TRY(conn->prepare("UPDATE media SET in_library = 1, name = ?, name_key = ?, asset_version = 1, archived = 0, "
                    "publication_settled_at = NULL, version = version + 1, updated_at = ? WHERE id = ?")
          .bind(1, name)
          .bind(2, fold_case(name))
          .bind(3, std::max(call.now, row->updated_at))
          .bind(4, row->id)
          .run());
  // owned_asset finds the row now that in_library is set. The library entry's asset_version starts
  // at 1, while the media's own `version` goes up by one.
  auto now_row = TRY(owned_asset(*conn, who.user_id, media_id));
  auto answer = TRY(asset_json(*conn, ctx.media, now_row, call.now));
  TRY(conn.commit());
  return json_response(200, answer);
}

}  // namespace

// Returns nothing when the path isn't one of these, which leaves it open for another route; a
// known path with the wrong method gets an answer naming the accepted ones.
Routed assets_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  const auto& m = call.method();
  if (seg.size() >= 3 && seg[0] == "projects" && seg[2] == "assets") {
    if (seg.size() == 3) {
      if (m == "GET") return list(ctx, call, seg[1]);
      if (m == "POST") return media_register(ctx, call, seg[1], true);
      return method_not_allowed("GET, POST");
    }
    if (seg.size() == 4) {
      if (m != "POST") return method_not_allowed("POST");
      auto id = path_uuid(seg[3], "mediaId");
      if (!id) return std::unexpected(id.error());
      return promote(ctx, call, seg[1], *id);
    }
    return std::nullopt;
  }
  if (seg.size() < 2 || seg.size() > 3 || seg[0] != "assets") return std::nullopt;
  // Parsed early, but its error is held back until the path and method are known to fit, so an
  // unknown action under a malformed id is still an unmatched path.
  auto id = path_uuid(seg[1], "assetId");
  if (seg.size() == 2) {
    if (m != "GET" && m != "PUT" && m != "DELETE") return method_not_allowed("GET, PUT, DELETE");
    if (!id) return std::unexpected(id.error());
    if (m == "GET") return get(ctx, call, *id);
    if (m == "PUT") return rename(ctx, call, *id);
    return remove(ctx, call, *id);
  }
  if (seg[2] == "impact") {
    if (m != "GET") return method_not_allowed("GET");
    if (!id) return std::unexpected(id.error());
    return impact(ctx, call, *id);
  }
  if (seg[2] == "archive" || seg[2] == "restore") {
    if (m != "POST") return method_not_allowed("POST");
    if (!id) return std::unexpected(id.error());
    return set_archived(ctx, call, *id, seg[2] == "archive");
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
