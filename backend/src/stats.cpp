/*
 * Answers how published posts are doing on their platforms and stores new counts when asked. The
 * two GET handlers and the reply of refresh build their items from one shared SELECT, which
 * item_of reads by column position, so the query and that function must change together. The GET
 * handlers lease a connection, while refresh takes the write connection, judges each target by
 * itself, and commits once at the end. A target that can't be refreshed becomes an entry in
 * `results` and doesn't fail the request.
 */
#include "stats.h"

#include <set>

#include "accounts.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/uuid.h"
#include "content_store.h"
#include "platforms.h"
#include "social_store.h"

namespace orvanta::backend {

namespace {

// The refusal in refresh spells this number out in words, so change both together.
constexpr std::size_t kRefreshMax = 10;

// Every stats item is one published target with what was last fetched for it.
constexpr const char* kItemSelect =
    "SELECT t.id, p.id, p.project_id, p.title, t.provider, t.connection_id, t.destination_id, t.destination_name, "
    "t.settled_at, s.counts, s.updated_at, s.issue_code, s.issue_at, s.retry_at, "
    "(c.id IS NOT NULL AND c.removed_at IS NULL AND c.state = 'connected') FROM publication_targets t "
    "JOIN publications p ON p.id = t.publication_id LEFT JOIN publication_stats s ON s.target_id = t.id "
    "LEFT JOIN social_connections c ON c.id = t.connection_id ";
// Used by list alone. of_publication has no such filter, so a published target on another platform
// does appear there, with freshness `not_supported` when stats_metrics has nothing for it.
constexpr const char* kWithStats = "t.provider IN ('youtube', 'tiktok', 'facebook')";

// SQL NULL stays null in the answer; read as an integer it could pass for a real time.
Json optional_time(Stmt& s, int col) {
  return s.is_null(col) ? Json(nullptr) : Json(iso_time(static_cast<std::uint64_t>(s.integer(col))));
}

// Needs a row already stepped to. The numbers are positions in kItemSelect: a column added
// anywhere but at its end shifts those after it.
Json item_of(Stmt& s, std::uint64_t now) {
  std::string provider = s.text(4);
  auto metrics = stats_metrics(provider);
  // Counts that are absent or can't be parsed count as none, so one bad row doesn't fail a whole
  // page.
  Json stored = s.is_null(9) ? Json::object() : json_read_strict(s.text(9)).value_or(Json::object());
  Json counts = Json::object();
  // The platform's metric list decides the keys: a metric without a stored value is null, not 0,
  // and stored names outside the list are dropped.
  for (const auto& m : metrics) counts[m] = stored.contains(m) ? stored[m] : Json(nullptr);
  std::string freshness;
  // Support is tested before age, so an unsupported platform isn't called `never`. Counts turn
  // stale at exactly 24 hours: fetched at 0, they are current at 86,399,999 ms and stale at
  // 86,400,000.
  if (metrics.empty())
    freshness = "not_supported";
  else if (s.is_null(10))
    freshness = "never";
  else if (static_cast<std::uint64_t>(s.integer(10)) + kStatsFreshMs <= now)
    freshness = "stale";
  else
    freshness = "current";
  // A stored issue wins over the standing `disconnected` one. Column 14 is also 0 when the LEFT
  // JOIN finds no connection row, so a deleted connection reads as disconnected too.
  Json issue = nullptr;
  if (!s.is_null(11))
    issue = Json{{"code", s.text(11)}, {"at", optional_time(s, 12)}, {"retryAt", optional_time(s, 13)}};
  // A standing condition (no time): nothing can be fetched until the account is connected again.
  else if (!metrics.empty() && s.integer(14) == 0)
    issue = Json{{"code", "disconnected"}, {"at", nullptr}, {"retryAt", nullptr}};
  return Json{{"targetId", s.text(0)},
              {"jobId", s.text(1)},
              {"projectId", s.text(2)},
              {"title", s.text(3)},
              {"provider", provider},
              {"connectionId", s.text(5)},
              {"destinationId", s.text(6)},
              {"destinationName", s.text(7)},
              {"counts", counts},
              {"updatedAt", optional_time(s, 10)},
              {"publishedAt", optional_time(s, 8)},
              {"freshness", freshness},
              {"issue", issue}};
}

// Query problems are gathered and refused together, before a connection is leased.
Reply list(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  std::vector<Issue> issues;
  auto due_text = call.target.param("due");
  if (due_text && *due_text != "true" && *due_text != "false") issues.push_back({"due", "Use true or false."});
  // A missing parameter compares unequal to "true", so leaving `due` out means false.
  bool due = due_text == std::optional<std::string>("true");
  auto [limit, offset] = read_page(call.target, issues);
  std::optional<std::string> project, destination;
  // An empty value is treated like an absent one: no filter.
  if (auto p = call.target.param("projectId"); p && !p->empty()) {
    if (auto parsed = path_project_id(*p))
      project = *parsed;
    else
      issues.push_back({"projectId", "This is not a valid project id."});
  }
  if (auto d = call.target.param("destinationId"); d && !d->empty()) {
    // The query compares ids as text, so the id is folded before it is bound.
    if (is_uuid_text(*d))
      destination = fold_case(*d);
    else
      issues.push_back({"destinationId", "This is not a valid id."});
  }
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));
  auto conn = TRY(ctx.db.lease());
  // A filter bound to null switches itself off through `IS NULL OR`, so one statement serves every
  // combination of filters.
  std::string sql = std::string(kItemSelect) + "WHERE p.user_id = ?1 AND t.state = 'published' AND " + kWithStats +
                    " AND (?2 IS NULL OR p.project_id = ?2) AND (?3 IS NULL OR t.destination_id = ?3)";
  // Due posts come oldest first, never fetched ones leading because they sort as 0. With now at
  // 30,000,000, rows updated at or before 8,400,000 qualify. The other branch mentions ?4 in a
  // test that holds for any time, so both variants take the same binds. The target id settles ties
  // and keeps pages in a fixed order.
  if (due)
    // Never fetched, or fetched long enough ago, and not waiting out a platform's limit.
    sql += " AND (s.updated_at IS NULL OR s.updated_at <= ?4 - " + std::to_string(kStatsDueMs) +
           ") AND (s.retry_at IS NULL OR s.retry_at <= ?4) ORDER BY COALESCE(s.updated_at, 0), t.id";
  else
    sql += " AND ?4 IS NOT NULL ORDER BY t.settled_at DESC, t.id";
  sql += " LIMIT ?5 OFFSET ?6";
  auto s = conn->prepare(sql.c_str());
  s.bind(1, who.user_id);
  if (project)
    s.bind(2, *project);
  else
    s.bind_null(2);
  if (destination)
    s.bind(3, *destination);
  else
    s.bind_null(3);
  // One row more than the page tells whether another page follows. With limit 25 and offset 50, a
  // 26th row is dropped and the next cursor is "75".
  s.bind(4, call.now).bind(5, limit + 1).bind(6, offset);
  Json items = Json::array();
  while (TRY(s.step())) items.push_back(item_of(s, call.now));
  bool more = static_cast<std::int64_t>(items.size()) > limit;
  if (more) items.erase(items.end() - 1);
  return json_response(
      200, Json{{"items", items}, {"nextCursor", more ? Json(std::to_string(offset + limit)) : Json(nullptr)}});
}

Reply of_publication(Context& ctx, const Call& call, const std::string& raw_id) {
  auto who = TRY(authenticate(ctx, call));
  auto id = TRY(path_uuid(raw_id, "publicationId"));
  auto conn = TRY(ctx.db.lease());
  {
    // Asked separately so that a missing publication gets 404, while one of the caller's own
    // without published targets gets 200 and an empty list.
    auto s = conn->prepare("SELECT 1 FROM publications WHERE id = ? AND user_id = ?");
    s.bind(1, id).bind(2, who.user_id);
    if (!TRY(s.step()))
      return refuse(404, "publication_not_found", "This publication was deleted or is no longer available.");
  }
  std::string sql =
      std::string(kItemSelect) + "WHERE p.id = ? AND p.user_id = ? AND t.state = 'published' ORDER BY t.position";
  auto s = conn->prepare(sql.c_str());
  s.bind(1, id).bind(2, who.user_id);
  Json items = Json::array();
  while (TRY(s.step())) items.push_back(item_of(s, call.now));
  return json_response(200, Json{{"items", items}});
}

// A copy of the row, so its statement can end before the loop runs further queries and the write.
struct TargetFacts {
  std::string id, provider, state, connection_id, destination_id;
};

// Gives one result per distinct id, in the order sent. A database failure leaves through TRY
// before the commit, so no part of the batch is committed.
Reply refresh(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  f.only({"targetIds", "credentials"});
  std::vector<std::string> ids;
  auto list = body.find("targetIds");
  if (list == body.end() || !list->is_array() || list->empty() || list->size() > kRefreshMax) {
    f.add("targetIds", "Name from 1 to 10 published posts.");
  } else {
    // Repeated ids, compared after folding, are dropped without a problem, so a target is fetched
    // once per call. The size limit above counts them all: eleven copies of one id are refused.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& t = (*list)[i];
      if (!t.is_string() || !is_uuid_text(t.get<std::string>()))
        f.add("targetIds[" + std::to_string(i) + "]", "This is not a valid id.");
      else if (seen.insert(fold_case(t.get<std::string>())).second)
        ids.push_back(fold_case(t.get<std::string>()));
    }
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));

  // Taken only once the body has passed, so a malformed request doesn't occupy the writer.
  auto conn = TRY(ctx.db.write());
  Json results = Json::array();
  std::vector<std::string> found;
  for (const auto& id : ids) {
    std::optional<TargetFacts> t;
    // Earlier fetches of this target. Without a stats row it is 0, so the first refresh stores 1
    // and the next 2.
    std::int64_t fetches = 0;
    {
      auto s = conn->prepare(
          "SELECT t.id, t.provider, t.state, t.connection_id, t.destination_id, COALESCE(s.fetches, 0) "
          "FROM publication_targets t JOIN publications p ON p.id = t.publication_id "
          "LEFT JOIN publication_stats s ON s.target_id = t.id WHERE t.id = ? AND p.user_id = ?");
      s.bind(1, id).bind(2, who.user_id);
      if (TRY(s.step())) {
        t = TargetFacts{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
        fetches = s.integer(5);
      }
    }
    // Another account's target reads as one that doesn't exist.
    if (!t) {
      results.push_back(Json{{"targetId", id}, {"outcome", "not_found"}});
      continue;
    }
    // Noted before the checks below, so a skipped or failed target still gets its stored item in
    // the answer, provided it is published.
    found.push_back(t->id);
    auto skipped = [&](const char* reason) {
      results.push_back(Json{{"targetId", id}, {"outcome", "skipped"}, {"reason", reason}});
    };
    // The first reason that applies is the one reported: an unpublished target on an unsupported
    // platform reads `not_published`.
    if (t->state != "published") {
      skipped("not_published");
      continue;
    }
    if (stats_metrics(t->provider).empty()) {
      skipped("not_supported");
      continue;
    }
    auto c = TRY(connection_load(*conn, who.user_id, t->connection_id));
    auto d = TRY(destination_load(*conn, who.user_id, t->destination_id));
    // Also guards the dereferences of both rows in the credential check that follows.
    if (!c || c->removed_at || !d || c->state != "connected") {
      results.push_back(Json{{"targetId", id}, {"outcome", "failed"}, {"reason", "disconnected"}});
      continue;
    }
    // Needs are worked out for this one destination, so a missing token for another Page of the
    // same sign-in doesn't fail this target.
    if (auto ok = check_credentials(*conn, body, account_needs(*c, {*d}), call.now); !ok) {
      const std::string& code = ok.error().error;
      results.push_back(
          Json{{"targetId", id},
               {"outcome", "failed"},
               {"reason", code == "channel_token_expiring" ? "token_expiring" : "authorize_on_this_computer"}});
      continue;
    }
    auto counts = stand_in_post_counts(t->provider, fetches + 1);
    Json stored = Json::object();
    for (const auto& [name, value] : counts->metrics) stored[name] = value;
    // One row per target, replaced on each fetch. Clearing `retry_at` matters as well: a leftover
    // time in the future would keep the target out of the due list.
    TRY(conn->prepare("INSERT INTO publication_stats(target_id, counts, fetches, updated_at) VALUES(?1, ?2, ?3, ?4) "
                      "ON CONFLICT(target_id) DO UPDATE SET counts = ?2, fetches = ?3, updated_at = ?4, "
                      "issue_code = NULL, issue_at = NULL, retry_at = NULL")
            .bind(1, t->id)
            .bind(2, stored.dump())
            .bind(3, fetches + 1)
            .bind(4, call.now)
            .run());
    results.push_back(Json{{"targetId", id}, {"outcome", "updated"}});
  }
  // Read on the same connection after the writes and before the commit, so the items show the new
  // counts and a failed read commits nothing.
  Json items = Json::array();
  for (const auto& id : found) {
    std::string sql = std::string(kItemSelect) + "WHERE t.id = ? AND t.state = 'published'";
    auto s = conn->prepare(sql.c_str());
    s.bind(1, id);
    if (TRY(s.step())) items.push_back(item_of(s, call.now));
  }
  TRY(conn.commit());
  return json_response(200, Json{{"items", items}, {"results", results}});
}

}  // namespace

// Nothing returned means the path isn't one of these; a known path with the wrong method is
// answered here with the method it accepts.
Routed stats_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (call.is({"publication-stats"})) {
    if (call.method() == "GET") return list(ctx, call);
    return method_not_allowed("GET");
  }
  if (call.is({"publication-stats", "refresh"})) {
    if (call.method() == "POST") return refresh(ctx, call);
    return method_not_allowed("POST");
  }
  // The length is tested first because the segments are then read by index.
  if (seg.size() == 3 && seg[0] == "publications" && seg[2] == "stats") {
    if (call.method() == "GET") return of_publication(ctx, call, seg[1]);
    return method_not_allowed("GET");
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
