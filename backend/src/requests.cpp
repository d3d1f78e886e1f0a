/*
 * Files requests to publish content, lists and shows them, and closes them when they are declined,
 * admitted, expired or superseded. requests_route picks a handler, which authenticates the caller
 * before it touches any data. A request starts as `awaiting_review`; each change that closes it
 * raises its version, and recount then refreshes the number kept on the content. No timer runs
 * here, so the handlers settle overdue requests before they answer or decide. Code that publishes
 * a request calls request_admissible first and request_admit after it, on the same transaction.
 */
#include "requests.h"

#include <set>

#include "accounts.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "content_store.h"
#include "schedule_time.h"
#include "social_store.h"

namespace orvanta::backend {

namespace {

// The messages below spell these limits out as "1 to 10" and "500 characters", so a change here
// must be made there too.
constexpr std::size_t kMaxDestinations = 10;
constexpr std::size_t kMaxNote = 500;
constexpr std::size_t kMaxReason = 500;

// read_row reads these by position, from 0 for `id` to 22 for `version`. A column added anywhere
// but at the end shifts the indexes after it.
constexpr const char* kColumns =
    "id, user_id, project_id, content_id, revision_id, revision_number, variant_key, provider, destinations, mode, "
    "wall_time, time_zone, occurrence, note, client, host, state, created_at, expires_at, decided_at, "
    "decline_reason, job_id, version";

// The optional members are the columns that may be NULL, such as the suggested time or the
// decision of a request still waiting.
struct RequestRow {
  std::string id, user_id, project_id, content_id, revision_id;
  std::int64_t revision_number = 0;
  std::string variant_key, provider;
  Json destinations;
  std::string mode;
  std::optional<std::string> wall_time, time_zone, occurrence, note;
  std::string client;
  std::optional<std::string> host;
  std::string state;
  std::uint64_t created_at = 0, expires_at = 0;
  std::optional<std::uint64_t> decided_at;
  std::optional<std::string> decline_reason, job_id;
  std::int64_t version = 0;
};

std::optional<std::string> opt_text(Stmt& s, int col) {
  return s.is_null(col) ? std::nullopt : std::optional(s.text(col));
}

RequestRow read_row(Stmt& s) {
  RequestRow r;
  r.id = s.text(0);
  r.user_id = s.text(1);
  r.project_id = s.text(2);
  r.content_id = s.text(3);
  r.revision_id = s.text(4);
  r.revision_number = s.integer(5);
  r.variant_key = s.text(6);
  r.provider = s.text(7);
  // A stored list that can't be parsed reads as no destinations, so one bad row doesn't make a
  // whole list fail.
  r.destinations = json_read_strict(s.text(8)).value_or(Json::array());
  r.mode = s.text(9);
  r.wall_time = opt_text(s, 10);
  r.time_zone = opt_text(s, 11);
  r.occurrence = opt_text(s, 12);
  r.note = opt_text(s, 13);
  r.client = s.text(14);
  r.host = opt_text(s, 15);
  r.state = s.text(16);
  r.created_at = static_cast<std::uint64_t>(s.integer(17));
  r.expires_at = static_cast<std::uint64_t>(s.integer(18));
  if (!s.is_null(19)) r.decided_at = static_cast<std::uint64_t>(s.integer(19));
  r.decline_reason = opt_text(s, 20);
  r.job_id = opt_text(s, 21);
  r.version = s.integer(22);
  return r;
}

// The user id is part of the condition, so another person's request looks the same as one that
// doesn't exist.
Result<std::optional<RequestRow>> load(Connection& conn, const std::string& user_id, const std::string& id) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM publication_requests WHERE id = ? AND user_id = ?";
  auto s = conn.prepare(sql.c_str());
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::nullopt;
  return read_row(s);
}

// Absent values are sent as null, so every answer carries the same keys.
Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Result<Json> request_json(Connection& conn, const RequestRow& r) {
  Json content = nullptr;
  {
    // The title and current revision are read live. `stale` turns true once the content has moved
    // on from the revision the request was filed for. If the content row is gone, `content` stays
    // null and the request can still be shown.
    auto s = conn.prepare("SELECT internal_title, current_revision_id FROM content WHERE id = ? AND user_id = ?");
    s.bind(1, r.content_id).bind(2, r.user_id);
    if (TRY(s.step()))
      content = Json{{"title", s.text(0)}, {"currentRevisionId", s.text(1)}, {"stale", s.text(1) != r.revision_id}};
  }
  Json destinations = Json::array();
  for (const auto& id : r.destinations) {
    // Names are looked up on each read and not stored with the request. An account that no longer
    // loads keeps its id in the answer, with a null name.
    auto d = TRY(destination_load(conn, r.user_id, id.get<std::string>()));
    destinations.push_back(Json{{"id", id}, {"name", d ? Json(d->name) : Json(nullptr)}});
  }
  return Json{{"id", r.id},
              {"state", r.state},
              {"provider", r.provider},
              {"projectId", r.project_id},
              {"contentId", r.content_id},
              {"content", content},
              {"revisionNumber", r.revision_number},
              {"variantKey", r.variant_key},
              {"destinations", destinations},
              {"mode", r.mode},
              {"wallTime", or_null(r.wall_time)},
              {"timeZone", or_null(r.time_zone)},
              {"occurrence", or_null(r.occurrence)},
              {"note", or_null(r.note)},
              {"requestedBy", {{"client", r.client}, {"host", or_null(r.host)}}},
              {"createdAt", iso_time(r.created_at)},
              {"expiresAt", iso_time(r.expires_at)},
              {"decidedAt", r.decided_at ? Json(iso_time(*r.decided_at)) : Json(nullptr)},
              {"declineReason", or_null(r.decline_reason)},
              {"jobId", or_null(r.job_id)},
              {"version", r.version}};
}

// Used for a missing request and for another person's alike, so the answer doesn't tell which it
// was.
ApiError request_gone() {
  return ApiError{404, "publication_request_not_found", "This request is no longer available."};
}

// The content's count of requests still waiting, which its impact shows.
Status recount(Connection& conn, const std::string& content_id) {
  // Counts the rows afresh instead of adding or subtracting one, so calling it twice does no harm.
  // It must run after the change of state it should reflect.
  TRY(conn.prepare("UPDATE content SET publication_requests = (SELECT COUNT(*) FROM publication_requests r "
                   "WHERE r.content_id = content.id AND r.state = 'awaiting_review') WHERE id = ?")
          .bind(1, content_id)
          .run());
  return {};
}

// Closes the waiting requests a condition picks (`where` binds `?1` to `key` and `?2` to the time).
Status close_waiting(Connection& conn, const char* where, const std::string& key, const char* state, std::uint64_t now,
                     bool at_expiry) {
  // Collected before the update, because afterwards the rows are no longer `awaiting_review` and
  // the condition wouldn't find them.
  std::vector<std::string> contents;
  {
    // `where` and `state` become part of the SQL text, so pass only literals from this code.
    // Outside values belong in `key`, which is bound.
    std::string sql = std::string(
                          "SELECT DISTINCT content_id FROM publication_requests WHERE state = "
                          "'awaiting_review' AND ") +
                      where;
    auto s = conn.prepare(sql.c_str());
    s.bind(1, key).bind(2, now);
    while (TRY(s.step())) contents.push_back(s.text(0));
  }
  if (contents.empty()) return {};
  // An expired request is dated by its own deadline, not by when someone noticed: one due on
  // Monday and settled by a read on Wednesday says it was decided on Monday. Other closings take
  // the time passed in.
  std::string sql = std::string("UPDATE publication_requests SET state = '") + state +
                    "', decided_at = " + (at_expiry ? "expires_at" : "?2") +
                    ", version = version + 1 WHERE state = 'awaiting_review' AND " + where;
  TRY(conn.prepare(sql.c_str()).bind(1, key).bind(2, now).run());
  for (const auto& c : contents) TRY(recount(conn, c));
  return {};
}

// Requests past their 7 days read as expired from then on.
Status expire(Connection& conn, const std::string& user_id, std::uint64_t now) {
  return close_waiting(conn, "user_id = ?1 AND expires_at <= ?2", user_id, "expired", now, true);
}

// Reads settle expiry first; the write is taken only when something is due.
ApiResult<void> expire_due(Context& ctx, const std::string& user_id, std::uint64_t now) {
  {
    // The leased connection is given back at the end of this block, before the write is asked for.
    // If another call settles the same requests in between, expire finds nothing waiting and
    // changes nothing.
    auto conn = TRY(ctx.db.lease());
    auto s = conn->prepare(
        "SELECT 1 FROM publication_requests WHERE user_id = ? AND state = 'awaiting_review' AND expires_at <= ? "
        "LIMIT 1");
    s.bind(1, user_id).bind(2, now);
    if (!TRY(s.step())) return {};
  }
  auto conn = TRY(ctx.db.write());
  TRY(expire(*conn, user_id, now));
  TRY(conn.commit());
  return {};
}

// The input after validation: ids are folded to one case, a blank note is dropped, and there are 1
// to 10 distinct destinations.
struct CreateAsk {
  std::string content_id, variant_key, mutation_id;
  std::vector<std::string> destinations;
  std::optional<std::string> wall_time, time_zone, occurrence, note;
};

// Gathers the problems of all fields, so that one answer can list them together. Whether the
// suggested time exists is tested only after that, as it needs both the time and its zone.
ApiResult<CreateAsk> read_create(const Json& body) {
  FieldReader f(body);
  CreateAsk a;
  auto content = f.text("contentId", true), mutation = f.text("mutationId", true);
  auto variant = f.text("variantKey", false);
  a.wall_time = f.text("wallTime", false);
  a.time_zone = f.text("timeZone", false);
  a.occurrence = f.text("occurrence", false);
  auto note = f.text("note", false);
  f.only({"contentId", "destinationIds", "variantKey", "wallTime", "timeZone", "occurrence", "note", "mutationId"});
  for (auto [key, value] : {std::pair{"contentId", &content}, std::pair{"mutationId", &mutation}})
    if (*value && !is_uuid_text(**value)) f.add(key, "This is not a valid id.");
  // The length here is in bytes, unlike the note, which is counted in characters. An absent key is
  // fine and becomes `shared` below.
  if (variant && (variant->empty() || variant->size() > 40)) f.add("variantKey", "Name a copy of the content.");
  auto ids = body.find("destinationIds");
  if (ids == body.end() || !ids->is_array() || ids->empty() || ids->size() > kMaxDestinations) {
    f.add("destinationIds", "Choose from 1 to 10 accounts.");
  } else {
    // Ids are compared after folding their case, so the same id in upper and lower case counts as
    // chosen twice. The problem is reported on the later entry, for example `destinationIds[1]`.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < ids->size(); ++i) {
      const Json& d = (*ids)[i];
      std::string at = "destinationIds[" + std::to_string(i) + "]";
      if (!d.is_string() || !is_uuid_text(d.get<std::string>()))
        f.add(at, "This is not a valid id.");
      else if (!seen.insert(fold_case(d.get<std::string>())).second)
        f.add(at, "Each account can be chosen once.");
      else
        a.destinations.push_back(fold_case(d.get<std::string>()));
    }
  }
  if (a.wall_time && !a.time_zone) f.add("timeZone", "A suggested time needs its time zone.");
  // A zone or an occurrence means nothing without a time. Together with the rule above, time and
  // zone come as a pair or not at all.
  if (!a.wall_time && (a.time_zone || a.occurrence)) f.add("wallTime", "Give the suggested time with its zone.");
  if (a.occurrence && *a.occurrence != "first" && *a.occurrence != "second")
    f.add("occurrence", "Use first or second.");
  if (note) {
    // Trimmed before it is measured, so surrounding spaces don't use up the limit, and a note of
    // only spaces is stored as none.
    std::string trimmed(trim_white_space(*note));
    if (char_count(trimmed) > kMaxNote)
      f.add("note", "Keep the note to at most 500 characters.");
    else if (!trimmed.empty())
      a.note = sanitize_text(trimmed, true);
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  // A time the clocks skip is kept as written: the person sees it and chooses another in review.
  if (a.wall_time && !wall_time_instants(*a.wall_time, *a.time_zone))
    return refuse(422, "time_invalid", "Choose a valid date, time and time zone.", Json{{"field", "wallTime"}});
  // The required fields are dereferenced only here, after f.ok() has turned away input with
  // problems.
  a.content_id = fold_case(*content);
  a.mutation_id = fold_case(*mutation);
  a.variant_key = variant.value_or("shared");
  return a;
}

// Who filed it: the kind of client its session signed in with, and the computer a command-line
// sign-in named.
Result<std::pair<std::string, std::optional<std::string>>> requester(Connection& conn, const std::string& session) {
  // Stays `web` when no session row is found. The host is set only if a command-line request for
  // this session gave a name that isn't empty.
  std::string client = "web";
  std::optional<std::string> host;
  {
    auto s = conn.prepare("SELECT client FROM sessions WHERE id = ?");
    s.bind(1, session);
    if (TRY(s.step())) client = s.text(0);
  }
  auto s = conn.prepare("SELECT hostname FROM cli_requests WHERE session_id = ? AND hostname <> '' LIMIT 1");
  s.bind(1, session);
  if (TRY(s.step())) host = s.text(0);
  return std::pair{client, host};
}

// The body is fully validated before the write is taken. The search for an earlier filing, the
// checks, the insert and the new count then share that one transaction.
Reply create(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  auto ask = TRY(read_create(body));
  // Taken from the parsed body, so a retry with different spacing still matches, while a changed
  // value doesn't.
  std::string digest = TRY(sha256_hex(body.dump()));
  auto conn = TRY(ctx.db.write());
  {
    // Makes a retry harmless. The same `mutationId` with the same body answers 200 with the
    // request already filed, where the first call answered 201; with a different body it is
    // refused. This comes before the content checks, so a retry still gets its record if the
    // content was archived in the meantime.
    auto s = conn->prepare("SELECT id, request_digest FROM publication_requests WHERE user_id = ? AND mutation_id = ?");
    s.bind(1, who.user_id).bind(2, ask.mutation_id);
    if (TRY(s.step())) {
      if (s.text(1) != digest)
        return refuse(409, "mutation_reused",
                      "This retry identity was used for different input. Reload the saved record before retrying.");
      std::string id = s.text(0);
      // Settles expiry first, so that a late retry sees the request as it stands now and not as
      // still waiting.
      TRY(expire(*conn, who.user_id, call.now));
      auto row = TRY(load(*conn, who.user_id, id));
      auto answer = TRY(request_json(*conn, *row));
      TRY(conn.commit());
      return json_response(200, answer);
    }
  }
  auto content = TRY(content_load(*conn, who.user_id, ask.content_id));
  if (!content) return std::unexpected(content_gone());
  // The project is tested first, so content archived along with its project is answered with the
  // project's message.
  if (content->project_archived)
    return refuse(409, "project_archived", "The project is archived. Restore it before publishing.");
  if (content->archived)
    return refuse(409, "content_archived", "This content is archived. Restore it before publishing.");
  // The request is tied to the revision that is current now. Later edits don't change it; they
  // only make it show as stale.
  auto revision = TRY(revision_load(*conn, content->id, content->current_revision_id));
  if (!revision) return std::unexpected(content_gone());
  // The first account sets the provider and the others must match it. read_create lets no empty
  // list through, so a provider is set when the loop ends.
  std::string provider;
  for (const auto& id : ask.destinations) {
    auto d = TRY(destination_load(*conn, who.user_id, id));
    if (!d) return std::unexpected(destination_gone());
    if (!provider.empty() && d->provider != provider)
      return refuse(422, "mixed_providers", "A request goes to accounts of one platform. Ask for each on its own.");
    provider = d->provider;
  }
  auto [client, host] = TRY(requester(*conn, who.session_id));

  std::string id = new_uuid();
  // There are 22 columns but 20 placeholders: `state` and `version` are written as literals. The
  // bind numbers below therefore run one behind the columns after `state` and two behind after
  // `version`.
  auto q = conn->prepare(
      "INSERT INTO publication_requests(id, user_id, project_id, content_id, revision_id, revision_number, "
      "variant_key, provider, destinations, mode, wall_time, time_zone, occurrence, note, client, host, state, "
      "created_at, expires_at, version, mutation_id, request_digest) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'awaiting_review', ?, ?, 1, ?, ?)");
  q.bind(1, id).bind(2, who.user_id).bind(3, content->project_id).bind(4, content->id).bind(5, revision->id);
  q.bind(6, revision->number).bind(7, ask.variant_key).bind(8, provider).bind(9, Json(ask.destinations).dump());
  // The mode isn't asked for but follows from the time: with a suggested time it is `scheduled`,
  // otherwise `now`.
  q.bind(10, ask.wall_time ? "scheduled" : "now");
  auto optional = [&](int index, const std::optional<std::string>& v) {
    if (v)
      q.bind(index, *v);
    else
      q.bind_null(index);
  };
  optional(11, ask.wall_time);
  optional(12, ask.time_zone);
  optional(13, ask.occurrence);
  optional(14, ask.note);
  q.bind(15, client);
  optional(16, host);
  q.bind(17, call.now).bind(18, call.now + kRequestLifetimeMs).bind(19, ask.mutation_id).bind(20, digest);
  TRY(q.run());
  TRY(recount(*conn, content->id));
  // Read back from the table, so the answer to filing has the same form as later reads of the
  // request.
  auto row = TRY(load(*conn, who.user_id, id));
  auto answer = TRY(request_json(*conn, *row));
  TRY(conn.commit());
  return json_response(201, answer);
}

// Checks the parameters together, settles expiry, and only then reads, so a request that has just
// run out isn't listed as waiting.
Reply list(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  std::vector<Issue> issues;
  std::string state = call.target.param("state").value_or("awaiting_review");
  static const std::set<std::string> states{"all",       "awaiting_review", "admitted",  "declined",
                                            "cancelled", "expired",         "superseded"};
  if (!states.contains(state))
    issues.push_back({"state", "Use all, awaiting_review, admitted, declined, cancelled, expired or superseded."});
  std::optional<std::string> project;
  // An empty `project` parameter counts as none given and lists every project.
  if (auto p = call.target.param("project"); p && !p->empty()) {
    auto parsed = path_project_id(*p);
    if (!parsed)
      issues.push_back({"project", "This is not a valid project id."});
    else
      project = *parsed;
  }
  auto [limit, offset] = read_page(call.target, issues);
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));
  TRY(expire_due(ctx, who.user_id, call.now));
  auto conn = TRY(ctx.db.lease());
  // A project that is unknown or belongs to someone else is answered as gone, not as an empty
  // list.
  if (project) {
    auto s = conn->prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    s.bind(1, *project).bind(2, who.user_id);
    if (!TRY(s.step())) return std::unexpected(project_gone());
  }
  // Numbered parameters let ?2 be used twice with one bind: a null turns the project filter off.
  // The page and the waiting count share this text, so they cover the same projects.
  std::string scope = " WHERE user_id = ?1 AND (?2 IS NULL OR project_id = ?2)";
  std::vector<RequestRow> rows;
  {
    // Newest first; the id settles ties between equal times, so rows don't swap places from one
    // page to the next.
    std::string sql = std::string("SELECT ") + kColumns + " FROM publication_requests" + scope +
                      " AND (?3 = 'all' OR state = ?3) ORDER BY created_at DESC, id LIMIT ?4 OFFSET ?5";
    auto s = conn->prepare(sql.c_str());
    s.bind(1, who.user_id);
    if (project)
      s.bind(2, *project);
    else
      s.bind_null(2);
    // Asks for one row more than the page holds, to learn whether another page follows. With limit
    // 20 and offset 40 it reads up to 21 rows; if the 21st is there, it is dropped and the next
    // cursor is "60".
    s.bind(3, state).bind(4, limit + 1).bind(5, offset);
    while (TRY(s.step())) rows.push_back(read_row(s));
  }
  bool more = static_cast<std::int64_t>(rows.size()) > limit;
  if (more) rows.pop_back();
  Json items = Json::array();
  for (const auto& r : rows) items.push_back(TRY(request_json(*conn, r)));
  std::int64_t awaiting = 0;
  {
    // Counts what is waiting in the whole scope, whatever state filter or page was asked for.
    std::string sql = "SELECT COUNT(*) FROM publication_requests" + scope + " AND state = 'awaiting_review'";
    auto s = conn->prepare(sql.c_str());
    s.bind(1, who.user_id);
    if (project)
      s.bind(2, *project);
    else
      s.bind_null(2);
    if (TRY(s.step())) awaiting = s.integer(0);
  }
  return json_response(200, Json{{"items", items},
                                 {"nextCursor", more ? Json(std::to_string(offset + limit)) : Json(nullptr)},
                                 {"awaiting", awaiting}});
}

Reply one(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  TRY(expire_due(ctx, who.user_id, call.now));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(load(*conn, who.user_id, id));
  if (!row) return std::unexpected(request_gone());
  return json_response(200, TRY(request_json(*conn, *row)));
}

// Closes a waiting request at the person's word. The caller must send the version it has seen, so
// a request that has changed since can't be declined unread.
Reply decline(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  auto reason = f.text("reason", false);
  f.only({"version", "reason"});
  // Stays empty for a reason that is missing or only spaces, which is then stored as NULL.
  std::optional<std::string> kept;
  if (reason) {
    std::string trimmed(trim_white_space(*reason));
    if (char_count(trimmed) > kMaxReason)
      f.add("reason", "Keep the reason to at most 500 characters.");
    else if (!trimmed.empty())
      kept = sanitize_text(trimmed, true);
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  // Runs in the same write as the decline, so a request past its deadline closes as expired and
  // can't be declined late.
  TRY(expire(*conn, who.user_id, call.now));
  auto row = TRY(load(*conn, who.user_id, id));
  if (!row) return std::unexpected(request_gone());
  if (row->state != "awaiting_review") {
    auto latest = TRY(request_json(*conn, *row));
    TRY(conn.commit());  // keeps an expiry just settled
    return refuse(409, "publication_request_closed", "This request is no longer waiting for review. Nothing was sent.",
                  Json{{"state", row->state}, {"latest", latest}});
  }
  // If the caller saw version 1 and the row is at 2, the decline is refused and the latest record
  // goes back with the answer, so it can be shown without another read.
  if (*version != row->version)
    return refuse(409, "publication_request_conflict", "This request changed. Review its latest version.",
                  Json{{"latest", TRY(request_json(*conn, *row))}});
  // The update names only the id because state and version were checked just above in this same
  // transaction.
  auto q = conn->prepare(
      "UPDATE publication_requests SET state = 'declined', decided_at = ?, decline_reason = ?, version = version + 1 "
      "WHERE id = ?");
  q.bind(1, call.now);
  if (kept)
    q.bind(2, *kept);
  else
    q.bind_null(2);
  q.bind(3, row->id);
  TRY(q.run());
  TRY(recount(*conn, row->content_id));
  // Loaded again so that the answer carries the raised version and the decision time.
  row = TRY(load(*conn, who.user_id, id));
  auto answer = TRY(request_json(*conn, *row));
  TRY(conn.commit());
  return json_response(200, answer);
}

}  // namespace

// Tells whether a request may still be published with this content. It marks nothing as admitted:
// that is request_admit's part, once there is a job id. It doesn't commit either, so the expiries
// it settles last only if the caller commits.
ApiResult<void> request_admissible(Connection& conn, const std::string& user_id, const std::string& request_id,
                                   const std::string& content_id, std::uint64_t now) {
  TRY(expire(conn, user_id, now));
  auto row = TRY(load(conn, user_id, request_id));
  if (!row) return std::unexpected(request_gone());
  // An approved request gets its own message and carries its job id, so the caller can find the
  // existing post and won't publish twice.
  if (row->state != "awaiting_review")
    return refuse(409, "publication_request_unavailable",
                  row->state == "admitted"
                      ? "This request was already approved, and its post is in Publishing. Do not publish it again."
                      : "The agent’s request is no longer waiting for review. Nothing was sent.",
                  Json{{"state", row->state}, {"jobId", or_null(row->job_id)}});
  // Keeps a request for one piece of content from being used up by publishing another.
  if (row->content_id != content_id)
    return std::unexpected(validation_failed({{"requestId", "This request is for other content."}}));
  return {};
}

// Links the request to the job that publishes it. Only a waiting request changes; for any other
// the update matches nothing and no error is reported, so call request_admissible first.
Status request_admit(Connection& conn, const std::string& request_id, const std::string& job_id, std::uint64_t now) {
  TRY(conn.prepare("UPDATE publication_requests SET state = 'admitted', decided_at = ?, job_id = ?, "
                   "version = version + 1 WHERE id = ? AND state = 'awaiting_review'")
          .bind(1, now)
          .bind(2, job_id)
          .bind(3, request_id)
          .run());
  // The caller passes no content id, so it is looked up here for the recount.
  auto s = conn.prepare("SELECT content_id FROM publication_requests WHERE id = ?");
  s.bind(1, request_id);
  if (TRY(s.step())) TRY(recount(conn, s.text(0)));
  return {};
}

Status requests_supersede_content(Connection& conn, const std::string& content_id, std::uint64_t now) {
  // This condition has no use for the time, but close_waiting binds ?2 in both of its statements
  // and its SELECT mentions it nowhere else. The test, true for any time, gives that bind a place.
  return close_waiting(conn, "content_id = ?1 AND ?2 IS NOT NULL", content_id, "superseded", now, false);
}

// As for a single piece of content, but it can close requests for several, and close_waiting then
// recounts each of them.
Status requests_supersede_project(Connection& conn, const std::string& project_id, std::uint64_t now) {
  return close_waiting(conn, "project_id = ?1 AND ?2 IS NOT NULL", project_id, "superseded", now, false);
}

// Answers nullopt for paths that aren't its own. The paths it takes are the collection, one
// request by id, and that id followed by `decline`.
Routed requests_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (seg.empty() || seg[0] != "publication-requests") return std::nullopt;
  if (seg.size() == 1) {
    if (call.method() == "POST") return create(ctx, call);
    if (call.method() == "GET") return list(ctx, call);
    return method_not_allowed("GET, POST");
  }
  if (seg.size() > 3 || (seg.size() == 3 && seg[2] != "decline")) return std::nullopt;
  // Parsed here but reported only after the method check, so a wrong method on a malformed id is
  // answered as a wrong method.
  auto id = path_uuid(seg[1], "requestId");
  if (seg.size() == 2) {
    if (call.method() != "GET") return method_not_allowed("GET");
    if (!id) return std::unexpected(id.error());
    return one(ctx, call, *id);
  }
  if (call.method() != "POST") return method_not_allowed("POST");
  if (!id) return std::unexpected(id.error());
  return decline(ctx, call, *id);
}

}  // namespace orvanta::backend
