/*
 * Serves a person's projects over HTTP: listing, creating, reading, editing, archiving and
 * deleting them, plus a preview of what depends on one. Each handler signs the caller in, checks
 * the request, and only then takes a connection; changes use a write connection and reply after
 * the commit. Changes to an existing project carry the version the client last saw, and a
 * different stored version refuses them, so an edit made from an old copy can't overwrite a newer
 * one. The folded name stored next to the name drives search, order and paging in the list.
 */
#include "projects.h"

#include "accounts.h"
#include "base/base64.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "content_store.h"
#include "crypto.h"
#include "media_store.h"
#include "requests.h"

namespace orvanta::backend {

namespace {

// The limits are repeated as plain numbers in the messages of read_profile and list, so changing
// one means changing its text too.
constexpr std::size_t kNameMax = 120;
constexpr std::size_t kTextMax = 2048;
constexpr std::int64_t kDefaultLimit = 25;
constexpr std::int64_t kMaxLimit = 100;
// Greater than every UTF-8 text that starts with a given prefix, when appended to it.
constexpr std::string_view kPrefixEnd = "\xF4\x90";

struct Project {
  std::string id, name, description, audience, voice, website;
  bool archived = false;
  // Starts at 1 and goes up by one with each edit, archive or restore.
  std::int64_t version = 0;
  std::uint64_t created_at = 0, updated_at = 0;
  // fold_case of `name`; has to be written whenever the name is, or the list would sort and search
  // by the old name.
  std::string name_key;
};

Json project_json(const Project& p) {
  return Json{{"id", p.id},
              {"name", p.name},
              {"description", p.description},
              {"audience", p.audience},
              {"voice", p.voice},
              {"website", p.website},
              {"archived", p.archived},
              {"version", p.version},
              {"createdAt", iso_time(p.created_at)},
              {"updatedAt", iso_time(p.updated_at)}};
}

// A macro, so that it joins the string literals around it. read_project reads by position, so both
// have to change together: `archived` is column 6, `name_key` column 10.
#define PROJECT_COLUMNS \
  "id, name, description, audience, voice, website, archived, version, created_at, updated_at, name_key"

Project read_project(const Stmt& s) {
  return Project{s.text(0),
                 s.text(1),
                 s.text(2),
                 s.text(3),
                 s.text(4),
                 s.text(5),
                 s.integer(6) != 0,
                 s.integer(7),
                 static_cast<std::uint64_t>(s.integer(8)),
                 static_cast<std::uint64_t>(s.integer(9)),
                 s.text(10)};
}

Result<std::optional<Project>> load(Connection& conn, const std::string& user_id, const std::string& id) {
  auto s = conn.prepare("SELECT " PROJECT_COLUMNS " FROM projects WHERE id = ? AND user_id = ?");
  // The owner is part of the lookup, so another person's project gives the same empty result, and
  // the same 404, as one that doesn't exist.
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::nullopt;
  return read_project(s);
}

ApiError gone() {
  return ApiError{404, "project_not_found", "This project was deleted or is no longer available.", Json::object(), 0};
}

// Sends the stored project along, so the client can show the latest state, and has its version,
// without another request.
ApiError conflict(const char* code, std::string message, const Project& latest) {
  return ApiError{409, code, std::move(message), Json{{"latest", project_json(latest)}}, 0};
}

ApiError stale(const Project& latest) {
  return conflict("version_conflict", "The saved project changed. Review the latest version before retrying.", latest);
}

struct Profile {
  // An absent field is kept apart from an empty one: update leaves the first as stored and clears
  // the second.
  std::optional<std::string> name, description, audience, voice, website;
};

// Reads the profile fields: wrong types give 400, broken limits 422.
ApiResult<Profile> read_profile(const Json& body, bool name_required, std::initializer_list<std::string_view> extra,
                                FieldReader& f) {
  // `f` comes from the caller and may already hold issues, such as a bad `version` in update;
  // those are reported together with the ones found here.
  Profile p;
  p.name = f.text("name", name_required);
  p.description = f.text("description", false);
  p.audience = f.text("audience", false);
  p.voice = f.text("voice", false);
  p.website = f.text("website", false);
  // Fields the caller reads itself, like `version`, have to be passed in `extra`, or they would be
  // refused as unknown.
  std::vector<std::string_view> known = {"name", "description", "audience", "voice", "website"};
  known.insert(known.end(), extra.begin(), extra.end());
  for (const auto& [k, v] : body.items()) {
    bool found = false;
    for (auto n : known) found = found || n == k;
    if (!found) f.add(k, "This field is not accepted here.");
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  std::vector<Issue> limits;
  if (p.name) {
    // Trimmed before it is measured, so a name of spaces is refused as empty and the trimmed form
    // is what gets stored.
    p.name = std::string(trim_white_space(*p.name));
    if (p.name->empty())
      limits.push_back({"name", "Enter a project name."});
    else if (char_count(*p.name) > kNameMax)
      limits.push_back({"name", "Use at most 120 characters."});
  }
  for (auto [key, value] :
       {std::pair{"description", &p.description}, std::pair{"audience", &p.audience}, std::pair{"voice", &p.voice}}) {
    if (*value && char_count(**value) > kTextMax) limits.push_back({key, "Use at most 2048 characters."});
  }
  if (p.website) {
    p.website = std::string(trim_white_space(*p.website));
    if (char_count(*p.website) > kTextMax)
      limits.push_back({"website", "Use at most 2048 characters."});
    else if (!p.website->empty() && !website_valid(*p.website))
      limits.push_back(
          {"website", "Enter a web address that starts with http:// or https://, such as https://example.com."});
  }
  if (!limits.empty()) return std::unexpected(validation_failed(std::move(limits)));
  return p;
}

Reply list(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  std::vector<Issue> issues;
  std::string status = call.target.param("status").value_or("active");
  if (status.empty()) status = "active";
  if (status != "active" && status != "archived" && status != "all")
    issues.push_back({"status", "Use active, archived or all."});
  std::int64_t limit = kDefaultLimit;
  // Four digits at most keep the number far from overflow. Once a character isn't a digit,
  // `digits` stays false: `0025` gives 25, `2x5` and `250` are refused.
  if (auto text = call.target.param("limit"); text && !text->empty()) {
    limit = 0;
    bool digits = text->size() <= 4;
    for (char c : *text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) limit = limit * 10 + (c - '0');
    }
    if (!digits || limit < 1 || limit > kMaxLimit) issues.push_back({"limit", "Use a whole number from 1 to 100."});
  }
  std::string after_key, after_id;
  // A cursor is a base64url-coded JSON array of two strings, the folded name and the id of the
  // last project sent. A damaged one is an error, not a silent return to the first page.
  if (auto cursor = call.target.param("cursor"); cursor && !cursor->empty()) {
    auto raw = base64url_decode(*cursor);
    auto parsed = raw ? json_read_strict(*raw) : fail("invalid_input", "not base64url");
    if (parsed && parsed->is_array() && parsed->size() == 2 && (*parsed)[0].is_string() && (*parsed)[1].is_string()) {
      after_key = (*parsed)[0].get<std::string>();
      after_id = (*parsed)[1].get<std::string>();
    } else {
      issues.push_back({"cursor", "This cursor is not valid. Start again from the first page."});
    }
  }
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));
  std::string prefix = fold_case(trim_white_space(call.target.param("search").value_or("")));
  // Turns the prefix search into a range: `ab` covers keys from `ab` up to but not including `ab`
  // plus kPrefixEnd, so `abz` is in and `ac` is out. No valid UTF-8 begins with those two bytes,
  // so an empty search covers every name in valid UTF-8.
  std::string prefix_end = prefix + std::string(kPrefixEnd);

  auto conn = TRY(ctx.db.lease());
  // Pages continue by position, not by offset: rows come after the pair (name_key, id), where the
  // id separates projects with equal names. On the first page both are empty, which sorts before
  // any id. Numbered parameters let both statements share their bindings, though `all` has no ?2.
  const char* sql = status == "all" ? "SELECT " PROJECT_COLUMNS
                                      " FROM projects WHERE user_id = ?1 AND name_key >= ?3 "
                                      "AND name_key < ?4 AND (name_key, id) > (?5, ?6) ORDER BY name_key, id LIMIT ?7"
                                    : "SELECT " PROJECT_COLUMNS
                                      " FROM projects WHERE user_id = ?1 AND archived = ?2 "
                                      "AND name_key >= ?3 AND name_key < ?4 AND (name_key, id) > (?5, ?6) "
                                      "ORDER BY name_key, id LIMIT ?7";
  auto s = conn->prepare(sql);
  s.bind(1, who.user_id);
  if (status != "all") s.bind(2, status == "archived" ? 1 : 0);
  // One row more than asked for shows whether there is a next page; the loop stops before reading
  // it, so `last` is the last project sent and the next page starts right after it.
  s.bind(3, prefix).bind(4, prefix_end).bind(5, after_key).bind(6, after_id).bind(7, limit + 1);
  Json items = Json::array();
  std::optional<Project> last;
  bool more = false;
  while (TRY(s.step())) {
    if (static_cast<std::int64_t>(items.size()) == limit) {
      more = true;
      break;
    }
    last = read_project(s);
    items.push_back(project_json(*last));
  }
  Json next = nullptr;
  if (more && last) next = base64url_encode(Json::array({last->name_key, last->id}).dump());
  return json_response(200, Json{{"items", std::move(items)}, {"nextCursor", next}});
}

Reply create(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto profile = TRY(read_profile(body, true, {}, f));
  // The INSERT writes archived 0 and version 1 as constants; they have to agree with the values
  // here, since this object is the answer.
  Project p{random_hex(16),
            *profile.name,
            profile.description.value_or(""),
            profile.audience.value_or(""),
            profile.voice.value_or(""),
            profile.website.value_or(""),
            false,
            1,
            call.now,
            call.now,
            fold_case(*profile.name)};
  auto conn = TRY(ctx.db.write());
  TRY(conn->prepare(
              "INSERT INTO projects(id, user_id, name, name_key, description, audience, voice, website, archived, "
              "version, created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, 0, 1, ?, ?)")
          .bind(1, p.id)
          .bind(2, who.user_id)
          .bind(3, p.name)
          .bind(4, p.name_key)
          .bind(5, p.description)
          .bind(6, p.audience)
          .bind(7, p.voice)
          .bind(8, p.website)
          .bind(9, p.created_at)
          .bind(10, p.updated_at)
          .run());
  TRY(conn.commit());
  return json_response(201, project_json(p));
}

Reply get(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto p = TRY(load(*conn, who.user_id, id));
  if (!p) return std::unexpected(gone());
  return json_response(200, project_json(*p));
}

Reply update(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  auto profile = TRY(read_profile(body, true, {"version"}, f));
  auto conn = TRY(ctx.db.write());
  auto p = TRY(load(*conn, who.user_id, id));
  if (!p) return std::unexpected(gone());
  if (*version != p->version) return std::unexpected(stale(*p));
  if (p->archived)
    return std::unexpected(conflict("project_archived", "This project is archived. Restore it before editing.", *p));
  p->name = *profile.name;
  p->name_key = fold_case(p->name);
  if (profile.description) p->description = *profile.description;
  if (profile.audience) p->audience = *profile.audience;
  if (profile.voice) p->voice = *profile.voice;
  if (profile.website) p->website = *profile.website;
  p->version += 1;
  // Keeps the time from running backwards when the clock does: with 2000 stored and 1500 now, it
  // stays 2000.
  p->updated_at = std::max(call.now, p->updated_at);
  // The id alone is enough here, because load found this row for the user on the same connection.
  TRY(conn->prepare(
              "UPDATE projects SET name = ?, name_key = ?, description = ?, audience = ?, voice = ?, website = ?, "
              "version = ?, updated_at = ? WHERE id = ?")
          .bind(1, p->name)
          .bind(2, p->name_key)
          .bind(3, p->description)
          .bind(4, p->audience)
          .bind(5, p->voice)
          .bind(6, p->website)
          .bind(7, p->version)
          .bind(8, p->updated_at)
          .bind(9, p->id)
          .run());
  TRY(conn.commit());
  return json_response(200, project_json(*p));
}

// Accounts linked to the project for publishing.
Result<std::int64_t> project_channel_links(Connection& conn, const std::string& project_id) {
  auto s = conn.prepare("SELECT COUNT(*) FROM social_project_links WHERE project_id = ? AND active = 1");
  s.bind(1, project_id);
  return TRY(s.step()) ? s.integer(0) : 0;
}

// What depends on a project: its content items (archived ones too), the accounts linked to it and
// their publishing work.
Result<Json> impact_of(Connection& conn, const Project& p) {
  // Only `blockers` stops an archive, while has_dependents also weighs the counts for a deletion.
  // A project with three content items and nothing sending or scheduled can be archived but not
  // deleted.
  auto content = TRY(project_content_counts(conn, p.id));
  Json blockers = Json::array();
  // Archiving would stop what is still on its way; the person cancels it in Publishing first.
  if (content.going_out_jobs > 0)
    blockers.push_back(
        Json{{"code", "project_publishing_active"},
             {"message", "A publication of this project is sending or scheduled. Cancel it in Publishing first."}});
  return Json{
      {"project", project_json(p)},
      {"related", Json::array({{{"kind", "content"}, {"count", content.items}},
                               {{"kind", "assets"}, {"count", TRY(project_asset_count(conn, p.id))}},
                               {{"kind", "channel_links"}, {"count", TRY(project_channel_links(conn, p.id))}}})},
      {"blockers", std::move(blockers)},
      {"publicationImpact",
       {{"activeJobs", content.active_jobs},
        {"historyJobs", content.history_jobs},
        {"publicationRequests", content.publication_requests}}}};
}

bool has_dependents(const Json& impact) {
  for (const auto& r : impact["related"])
    if (r["count"].get<std::int64_t>() > 0) return true;
  // `historyJobs` isn't looked at here, so past jobs alone don't hold up a deletion.
  const auto& pub = impact["publicationImpact"];
  return pub["activeJobs"].get<std::int64_t>() > 0 || pub["publicationRequests"].get<std::int64_t>() > 0 ||
         !impact["blockers"].empty();
}

// A preview that holds nothing: the numbers may change before the person acts, so set_archived and
// remove work them out again on their own write connection.
Reply impact(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto p = TRY(load(*conn, who.user_id, id));
  if (!p) return std::unexpected(gone());
  return json_response(200, TRY(impact_of(*conn, *p)));
}

Reply set_archived(Context& ctx, const Call& call, const std::string& id, bool archive) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  f.only({"version"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto p = TRY(load(*conn, who.user_id, id));
  if (!p) return std::unexpected(gone());
  if (*version != p->version) return std::unexpected(stale(*p));
  // Sending the same request twice ends in `version_conflict`, since the first one raised the
  // version; this answer is for a client that has the current version and asks for the state
  // already set.
  if (p->archived == archive)
    return std::unexpected(archive ? conflict("project_already_archived", "The project is already archived.", *p)
                                   : conflict("project_already_active", "The project is already active.", *p));
  if (archive) {
    auto blockers = TRY(impact_of(*conn, *p))["blockers"];
    if (!blockers.empty())
      return refuse(409, "project_dependencies", "Related records or work block this action. Nothing was changed.",
                    Json{{"blockers", blockers}});
  }
  p->archived = archive;
  p->version += 1;
  p->updated_at = std::max(call.now, p->updated_at);
  TRY(conn->prepare("UPDATE projects SET archived = ?, version = ?, updated_at = ? WHERE id = ?")
          .bind(1, archive ? 1 : 0)
          .bind(2, p->version)
          .bind(3, p->updated_at)
          .bind(4, p->id)
          .run());
  // Before the commit, so that the archived project and its requests are changed together or not
  // at all.
  if (archive) TRY(requests_supersede_project(*conn, p->id, call.now));
  TRY(conn.commit());
  return json_response(200, project_json(*p));
}

Reply remove(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  auto name = f.text("name", true);
  f.only({"version", "name"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto p = TRY(load(*conn, who.user_id, id));
  if (!p) return std::unexpected(gone());
  if (*version != p->version) return std::unexpected(stale(*p));
  // Compared exactly, without trimming or folding: `acme` doesn't confirm `Acme`. The version was
  // checked first, so a client that holds an old name is told of the rename before it gets here.
  if (*name != p->name)
    return std::unexpected(
        validation_failed({{"name", "Type the exact saved project name to confirm permanent deletion."}}));
  if (has_dependents(TRY(impact_of(*conn, *p))))
    return refuse(409, "project_dependencies", "Related records block this action. Nothing was deleted or cancelled.");
  TRY(conn->prepare("DELETE FROM projects WHERE id = ?").bind(1, p->id).run());
  TRY(conn.commit());
  return json_response(200, Json{{"id", p->id}, {"deleted", true}});
}

}  // namespace

bool website_valid(std::string_view url) {
  std::string lower;
  for (std::size_t i = 0; i < url.size() && i < 8; ++i)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))));
  std::string_view rest;
  if (lower.rfind("https://", 0) == 0)
    rest = url.substr(8);
  else if (lower.rfind("http://", 0) == 0)
    rest = url.substr(7);
  else
    return false;
  // Unsigned, so that the bytes of non-ASCII letters count as 0x80 and up and pass; spaces,
  // control characters and DEL are refused anywhere in the address.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // Dropped before the port is looked for, or the colon in `user:pw@host` would be taken as the
  // start of a port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host[0] == '[') {
    // A bracketed host is an IPv6 address, whose own colons don't start a port; brackets with
    // nothing between them are refused.
    auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    // `host:8080` splits into `host` and `8080`. The port may be empty after its colon; otherwise
    // it has up to five digits.
    auto port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  return !host.empty();
}

Routed projects_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  // nullopt leaves the path to other routes, while a known path with a wrong method gets an answer
  // that lists the methods it takes.
  if (seg.empty() || seg[0] != "projects") return std::nullopt;
  const auto& m = call.method();
  if (seg.size() == 1) {
    if (m == "GET") return list(ctx, call);
    if (m == "POST") return create(ctx, call);
    return method_not_allowed("GET, POST");
  }
  const std::string& id = seg[1];
  if (seg.size() == 2) {
    if (m == "GET") return get(ctx, call, id);
    if (m == "PUT") return update(ctx, call, id);
    if (m == "DELETE") return remove(ctx, call, id);
    return method_not_allowed("GET, PUT, DELETE");
  }
  if (seg.size() == 3 && seg[2] == "impact") {
    if (m == "GET") return impact(ctx, call, id);
    return method_not_allowed("GET");
  }
  if (seg.size() == 3 && (seg[2] == "archive" || seg[2] == "restore")) {
    if (m == "POST") return set_archived(ctx, call, id, seg[2] == "archive");
    return method_not_allowed("POST");
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
