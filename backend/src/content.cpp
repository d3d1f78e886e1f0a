/*
 * Handles content items over HTTP: saving, listing, reading revisions, archiving, deleting and
 * recording that a copy was checked. content_route picks a handler by path and method; handlers
 * authenticate, check the input, then load the item for the caller's account. Saves go through
 * read_save, which normalises the body, and replay, which answers a repeated mutation id from the
 * stored response; revision, item and stored response are committed together. Updates, archiving,
 * deletion and reviews name the version they were based on and are refused when it has moved.
 * Readiness hashes what a check depends on into a token, which review compares again before
 * recording.
 */
#include "content.h"

#include <algorithm>

#include "accounts.h"
#include "base/base64.h"
#include "base/json_read.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "content_store.h"
#include "labels.h"
#include "projects.h"
#include "publication_counts.h"
#include "requests.h"

namespace orvanta::backend {

namespace {

constexpr std::size_t kTitleMax = 120;
constexpr std::size_t kBodyMax = 10000;
constexpr std::size_t kPublicTitleMax = 300;
constexpr std::size_t kLinkMax = 2048;
constexpr std::size_t kMediaMax = 10;
constexpr std::size_t kAltTextMax = 1000;
// Compared with a byte length, unlike the title, body, link and description limits, which go
// through char_count.
constexpr std::size_t kSessionIdMax = 128;
constexpr std::int64_t kDefaultLimit = 25;
constexpr std::int64_t kMaxLimit = 100;
// Greater than every UTF-8 text that starts with a given prefix, when appended to it.
constexpr std::string_view kPrefixEnd = "\xF4\x90";

// "shared" is required in a save and the others are optional. The refusal texts in read_save and
// content_route spell these keys out, so a new key must be added there too.
constexpr const char* kVariantKeys[] = {"shared", "tiktok", "facebook_page", "threads"};
constexpr const char* kTypes[] = {"post", "short_video", "video"};

// The string_view on the left makes this compare text; two const char* would compare addresses.
bool one_of(std::string_view v, const auto& list) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* k) { return v == k; });
}

ApiError stale(Connection& conn, const ContentRow& row) {
  return content_conflict(conn, row, "version_conflict",
                          "The saved content changed. Review the latest version before retrying.");
}

// Refusals shared by every change of an item: the project or the item is read-only.
std::optional<ApiError> read_only(Connection& conn, const ContentRow& row) {
  // The project is named first because set_archived refuses to restore an item while its project
  // is archived.
  if (row.project_archived)
    return content_conflict(conn, row, "project_archived",
                            "The project is archived. Restore it before saving new work. Nothing was saved.");
  if (row.archived)
    return content_conflict(conn, row, "content_archived",
                            "This content is archived. Restore it before saving new work. Nothing was saved.");
  return std::nullopt;
}

// A missing or empty limit gives the default of 25. Signs, spaces and other non-digits are
// refused, not skipped.
ApiResult<std::int64_t> read_limit(const Call& call) {
  std::int64_t limit = kDefaultLimit;
  if (auto text = call.target.param("limit"); text && !text->empty()) {
    limit = 0;
    // Four digits at most keep the sum far from overflow. "0025" reads as 25, "00025" is refused
    // for its length and "101" for its value.
    bool digits = text->size() <= 4;
    for (char c : *text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) limit = limit * 10 + (c - '0');
    }
    if (!digits || limit < 1 || limit > kMaxLimit)
      return std::unexpected(invalid_request({{"limit", "Use a whole number from 1 to 100."}}));
  }
  return limit;
}

// A JSON string of UTF-8 text that is already valid, as every stored text is.
void put_json_text(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would pass the c <
    // 0x20 test below; as unsigned they are 0x80 or more and are copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// ---- Saving -------------------------------------------------------------------------------

struct Save {
  std::string internal_title;
  // Empty when the request named no type; an update then keeps the type the item has.
  std::optional<std::string> content_type;
  Json variants;  // normalised
  // In lower case, whatever case the request used.
  std::string mutation_id;
  // Filled for updates, where it is required, and empty when creating.
  std::optional<std::int64_t> version;
  // Filled when creating; update doesn't read labels or a session id.
  std::vector<std::string> labels;
  std::optional<std::string> session_id;
  // The first medium of the shared copy, or empty when that copy has none.
  std::optional<std::string> thumb_media_id;
};

// One variant: wrong shapes go to `shape`, broken limits to `limits`. Answers the normal form.
Json read_variant(const std::string& key, const Json& v, std::vector<Issue>& shape, std::vector<Issue>& limits) {
  // Prefixes each issue with its place in the request, such as variants.tiktok.media.0.altText, so
  // a client can mark the exact field.
  std::string at = "variants." + key;
  if (!v.is_object()) {
    shape.push_back({at, "A copy must be an object."});
    return nullptr;
  }
  FieldReader f(v);
  auto body = f.text("body", true);
  auto public_title = f.text("publicTitle", false);
  auto link = f.text("linkUrl", false);
  // media is listed as allowed here although it is read by hand below, since it is a list and not
  // a text.
  f.only({"body", "media", "publicTitle", "linkUrl"});
  Json media = Json::array();
  if (auto it = v.find("media"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) {
      f.add("media", "This field must be a list.");
    } else {
      bool too_many = it->size() > kMediaMax;
      // Entries past the tenth are still checked for shape, but no more than 64 are read, which
      // bounds the work and the number of issues. A well-formed list of 70 ends as one limit
      // issue.
      for (std::size_t i = 0; i < it->size() && i < 64; ++i) {
        const Json& m = (*it)[i];
        std::string mat = "media." + std::to_string(i);
        if (!m.is_object()) {
          f.add(mat, "A medium must be an object.");
          continue;
        }
        FieldReader mf(m);
        auto media_id = mf.text("mediaId", true);
        auto alt = mf.text("altText", false);
        mf.only({"mediaId", "altText"});
        if (media_id && !is_uuid_text(*media_id)) mf.add("mediaId", "This is not a valid id.");
        // The inner reader knows just "mediaId" or "altText"; the position is added here and the
        // variant's prefix further down.
        for (auto& issue : mf.issues) f.add(mat + "." + issue.path, issue.message);
        if (!mf.ok()) continue;
        std::string id = *media_id;
        // One id written in two cases is stored the same way, both here and as the item's
        // thumbnail.
        std::transform(id.begin(), id.end(), id.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        too_many = too_many || (alt && char_count(*alt) > kAltTextMax);
        // A missing description is stored as an empty one, so entries in the normal form have both
        // keys.
        media.push_back(Json{{"mediaId", id}, {"altText", alt.value_or("")}});
      }
      if (it->size() > 64) too_many = true;
      if (too_many)
        limits.push_back({at + ".media", "Use at most 10 files, with at most 1,000 characters of description each."});
    }
  }
  for (auto& issue : f.issues) shape.push_back({at + "." + issue.path, issue.message});
  // The body is dereferenced below, so shape errors must end the reading here.
  if (!f.ok()) return nullptr;
  // The trimmed text serves the limit checks; the body is stored as typed, with its outer white
  // space.
  auto trimmed = trim_white_space(*body);
  if ((trimmed.empty() && media.empty()) || char_count(trimmed) > kBodyMax)
    limits.push_back({at + ".body", "Supply copy or media; captions allow at most 10,000 characters."});
  Json out{{"body", *body}, {"media", std::move(media)}};
  if (public_title) {
    auto t = std::string(trim_white_space(*public_title));
    if (char_count(t) > kPublicTitleMax) limits.push_back({at + ".publicTitle", "Use at most 300 characters."});
    // An empty title is left out, not stored as "". readiness_of depends on this, as it tests
    // whether the key is there.
    if (!t.empty()) out["publicTitle"] = t;
  }
  if (link) {
    auto l = std::string(trim_white_space(*link));
    if (!l.empty() && (char_count(l) > kLinkMax || !website_valid(l)))
      limits.push_back(
          {at + ".linkUrl", "Enter a web address that starts with http:// or https://, such as https://example.com."});
    if (!l.empty()) out["linkUrl"] = l;
  }
  return out;
}

// Collects two groups of problems. Wrong shapes are reported alone as an invalid request; broken
// limits are reported as failed validation once all shapes are right. Each group goes out whole,
// so a client can show its issues together.
ApiResult<Save> read_save(const Json& body, bool creating) {
  FieldReader f(body);
  Save s;
  auto title = f.text("internalTitle", true);
  auto type = f.text("contentType", false);
  auto mutation = f.text("mutationId", true);
  if (creating) {
    f.only({"internalTitle", "contentType", "variants", "mutationId", "labels", "sessionId"});
  } else {
    s.version = f.integer("version", true, 1, INT64_MAX);
    // Labels and the session id are not accepted here; labels of an existing item are changed
    // through their own route.
    f.only({"internalTitle", "contentType", "variants", "mutationId", "version"});
  }
  if (type && !one_of(*type, kTypes)) f.add("contentType", "Use post, short_video or video.");
  if (mutation && !is_uuid_text(*mutation)) f.add("mutationId", "This is not a valid id.");
  if (creating) {
    if (auto session = f.text("sessionId", false)) {
      if (session->empty() || session->size() > kSessionIdMax || has_control_char(*session))
        f.add("sessionId", "This is not a valid session id.");
      else
        s.session_id = *session;
    }
    if (auto it = body.find("labels"); it != body.end() && !it->is_null())
      s.labels = read_labels(*it, "labels", f.issues);
  }
  std::vector<Issue> limits;
  auto vit = body.find("variants");
  if (vit == body.end() || !vit->is_object()) {
    f.add("variants", vit == body.end() ? "This field is required." : "This field must be an object.");
  } else if (!vit->contains("shared")) {
    f.add("variants.shared", "The copy for all channels is required.");
  } else {
    s.variants = Json::object();
    for (const auto& [key, v] : vit->items()) {
      if (!one_of(key, kVariantKeys)) {
        f.add("variants." + key, "This copy is not one of shared, tiktok, facebook_page or threads.");
        continue;
      }
      // A copy with a wrong shape comes back as null, but it also left an issue in f.issues, so
      // the check after the loop stops it from reaching a Save.
      s.variants[key] = read_variant(key, v, f.issues, limits);
    }
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  // Required fields are dereferenced from here on, which holds because missing ones ended the
  // function above.
  s.internal_title = std::string(trim_white_space(*title));
  if (s.internal_title.empty())
    limits.insert(limits.begin(), {"internalTitle", "Enter a name."});
  else if (char_count(s.internal_title) > kTitleMax)
    limits.insert(limits.begin(), {"internalTitle", "Use at most 120 characters."});
  if (!limits.empty()) return std::unexpected(validation_failed(std::move(limits)));
  s.content_type = type;
  s.mutation_id = *mutation;
  // Two spellings of one id must meet in the same content_mutations row.
  std::transform(s.mutation_id.begin(), s.mutation_id.end(), s.mutation_id.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  // The shared copy was required and read above, so both lookups find their keys.
  const auto& shared_media = s.variants["shared"]["media"];
  if (!shared_media.empty()) s.thumb_media_id = shared_media[0]["mediaId"].get<std::string>();
  return s;
}

// What identifies a request for its mutation id: the endpoint and the body, whatever its key order.
Result<std::string> request_digest(const Call& call, const Json& body) {
  // Method and path are part of the digest, so the same body sent to another item counts as a
  // different request.
  return sha256_hex(call.method() + " " + call.target.path + "\n" + body.dump());
}

// Takes JSON that is already text, so a remembered answer can be sent again without parsing it or
// changing its bytes.
net::Response stored_response(int status, std::string answer) {
  net::Response res;
  res.status = static_cast<unsigned>(status);
  res.headers.emplace_back("Content-Type", "application/json");
  res.headers.emplace_back("Cache-Control", "no-store");
  res.body = std::move(answer);
  return res;
}

// The first answer again when this mutation id was already used with this request; 409
// `mutation_reused` when it was used with another.
ApiResult<std::optional<net::Response>> replay(Connection& conn, const std::string& user_id, const Save& s,
                                               const std::string& digest) {
  // Callers run this on the write connection that later inserts the remembered answer, before any
  // other check of the stored data.
  auto q = conn.prepare(
      "SELECT request_digest, status, answer FROM content_mutations WHERE user_id = ? AND mutation_id = ?");
  q.bind(1, user_id).bind(2, s.mutation_id);
  if (!TRY(q.step())) return std::nullopt;
  // An id reused with another body or path must not get the earlier answer, which would make a new
  // change look saved.
  if (q.text(0) != digest)
    return refuse(409, "mutation_reused",
                  "This retry identity was used for different input. Reload the saved record before retrying.");
  return stored_response(static_cast<int>(q.integer(1)), q.text(2));
}

// Has to run in the same transaction as the change it describes. A save that fails before the
// commit then leaves no remembered answer, and the same id can be tried again.
Status remember(Connection& conn, const std::string& user_id, const Save& s, const std::string& digest,
                const std::string& content_id, int status, const std::string& answer, std::uint64_t now) {
  TRY(conn.prepare("INSERT INTO content_mutations(user_id, mutation_id, request_digest, content_id, status, answer, "
                   "created_at) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?)")
          .bind(1, user_id)
          .bind(2, s.mutation_id)
          .bind(3, digest)
          .bind(4, content_id)
          .bind(5, status)
          .bind(6, answer)
          .bind(7, now)
          .run());
  return {};
}

// Title and copies come from the request, but the type and its source come from the row, since an
// update without a type keeps the old one. Callers must therefore set the row's type before
// calling.
Status add_revision(Connection& conn, const ContentRow& row, const Save& s, std::int64_t number,
                    const std::string& revision_id, std::uint64_t now) {
  auto q = conn.prepare(
      "INSERT INTO content_revisions(id, content_id, number, internal_title, content_type, content_type_source, "
      "variants, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  q.bind(1, revision_id).bind(2, row.id).bind(3, number).bind(4, s.internal_title);
  if (row.content_type)
    q.bind(5, *row.content_type);
  else
    q.bind_null(5);
  q.bind(6, row.content_type_source).bind(7, s.variants.dump()).bind(8, now);
  TRY(q.run());
  return {};
}

Reply create(Context& ctx, const Call& call, const std::string& raw_project) {
  auto who = TRY(authenticate(ctx, call));
  auto project_id = TRY(path_project_id(raw_project));
  // Input is read and checked before the write connection is taken, so a malformed request doesn't
  // occupy it.
  auto body = TRY(read_json_object(call.req));
  auto s = TRY(read_save(body, true));
  auto digest = TRY(request_digest(call, body));
  auto conn = TRY(ctx.db.write());
  // Comes before the project check: a retry of a create that succeeded gets its first answer even
  // if the project was archived since.
  if (auto again = TRY(replay(*conn, who.user_id, s, digest))) return std::move(*again);
  {
    // Matching the owner too makes another account's project look the same as a missing one.
    auto q = conn->prepare("SELECT archived FROM projects WHERE id = ? AND user_id = ?");
    q.bind(1, project_id).bind(2, who.user_id);
    if (!TRY(q.step())) return std::unexpected(project_gone());
    if (q.integer(0) != 0)
      return refuse(409, "project_archived",
                    "The project is archived. Restore it before saving new work. Nothing was saved.");
  }
  ContentRow row;
  row.id = new_uuid();
  row.project_id = project_id;
  row.user_id = who.user_id;
  row.version = 1;
  row.content_type = s.content_type;
  // An item created without a type is "inferred" with a null type until an update chooses one.
  row.content_type_source = s.content_type ? "chosen" : "inferred";
  // Made ahead of time because the content row names its current revision before add_revision
  // inserts it.
  row.current_revision_id = new_uuid();
  row.internal_title = s.internal_title;
  row.thumb_media_id = s.thumb_media_id;
  row.session_id = s.session_id;
  row.created_at = row.updated_at = call.now;
  auto insert = conn->prepare(
      "INSERT INTO content(id, project_id, user_id, version, content_type, content_type_source, current_revision_id, "
      "revision_number, internal_title, title_key, thumb_media_id, session_id, created_at, updated_at) "
      "VALUES(?, ?, ?, 1, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, row.id).bind(2, row.project_id).bind(3, row.user_id);
  if (row.content_type)
    insert.bind(4, *row.content_type);
  else
    insert.bind_null(4);
  insert.bind(5, row.content_type_source).bind(6, row.current_revision_id).bind(7, row.internal_title);
  // The folded name is what list searches, so it must be written wherever internal_title is.
  insert.bind(8, fold_case(row.internal_title));
  if (row.thumb_media_id)
    insert.bind(9, *row.thumb_media_id);
  else
    insert.bind_null(9);
  if (row.session_id)
    insert.bind(10, *row.session_id);
  else
    insert.bind_null(10);
  insert.bind(11, row.created_at).bind(12, row.updated_at);
  TRY(insert.run());
  TRY(add_revision(*conn, row, s, 1, row.current_revision_id, call.now));
  for (const auto& l : s.labels)
    TRY(conn->prepare("INSERT INTO content_labels(content_id, project_id, label) VALUES(?, ?, ?)")
            .bind(1, row.id)
            .bind(2, row.project_id)
            .bind(3, l)
            .run());
  // Serialised once and used for both the remembered answer and the response, so a replay sends
  // the same bytes.
  auto answer = TRY(content_json(*conn, row)).dump();
  TRY(remember(*conn, who.user_id, s, digest, row.id, 201, answer, call.now));
  TRY(conn.commit());
  return stored_response(201, std::move(answer));
}

Reply update(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  auto s = TRY(read_save(body, false));
  auto digest = TRY(request_digest(call, body));
  auto conn = TRY(ctx.db.write());
  // A retry is recognised before the version check: the first try already raised the version.
  if (auto again = TRY(replay(*conn, who.user_id, s, digest))) return std::move(*again);
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  // Another save, archive or restore since the client loaded the item has raised the version, and
  // saving now would silently replace that work.
  if (*s.version != row->version) return std::unexpected(stale(*conn, *row));
  if (auto refused = read_only(*conn, *row)) return std::unexpected(std::move(*refused));
  // Sending the type the item already has passes without the lookup. A first choice for an item
  // with no type counts as a change.
  if (s.content_type && s.content_type != row->content_type) {
    // Once a platform has (or may have) the post, it holds it as that type; a publication that
    // failed or was cancelled before sending locks nothing.
    if (TRY(content_sent_to_platform(*conn, row->project_id, row->id)))
      return std::unexpected(content_conflict(*conn, *row, "content_type_locked",
                                              "This was already published, so its type can’t change. Duplicate it "
                                              "to start a new one with a different type."));
  }
  // Naming the current type again still matters: it turns an inferred type into a chosen one.
  if (s.content_type) {
    row->content_type = s.content_type;
    row->content_type_source = "chosen";
  }
  std::int64_t number = 0;
  {
    // Revision numbers are counted apart from the version, which archiving also raises. Create,
    // archive, restore, save gives version 4 but revision 2.
    auto q = conn->prepare("SELECT COALESCE(MAX(number), 0) FROM content_revisions WHERE content_id = ?");
    q.bind(1, row->id);
    if (TRY(q.step())) number = q.integer(0);
  }
  row->current_revision_id = new_uuid();
  row->internal_title = s.internal_title;
  // A save whose shared copy has no media clears the old thumbnail.
  row->thumb_media_id = s.thumb_media_id;
  row->version += 1;
  // If the clock has stepped back, the old time is kept, so a change never moves an item down the
  // list, which is ordered by this time.
  row->updated_at = std::max(call.now, row->updated_at);
  TRY(add_revision(*conn, *row, s, number + 1, row->current_revision_id, call.now));
  // Numbered placeholders are bound by their number and not by place, so ?10 may stand in the
  // middle of the statement.
  auto q = conn->prepare(
      "UPDATE content SET version = ?1, content_type = ?2, content_type_source = ?3, current_revision_id = ?4, "
      "revision_number = ?10, internal_title = ?5, title_key = ?6, thumb_media_id = ?7, updated_at = ?8 WHERE id = ?9");
  q.bind(1, row->version);
  if (row->content_type)
    q.bind(2, *row->content_type);
  else
    q.bind_null(2);
  q.bind(3, row->content_type_source).bind(4, row->current_revision_id).bind(5, row->internal_title);
  q.bind(6, fold_case(row->internal_title));
  if (row->thumb_media_id)
    q.bind(7, *row->thumb_media_id);
  else
    q.bind_null(7);
  q.bind(8, row->updated_at).bind(9, row->id).bind(10, number + 1);
  TRY(q.run());
  auto answer = TRY(content_json(*conn, *row)).dump();
  TRY(remember(*conn, who.user_id, s, digest, row->id, 200, answer, call.now));
  TRY(conn.commit());
  return stored_response(200, std::move(answer));
}

// ---- Reading ------------------------------------------------------------------------------

Reply list(Context& ctx, const Call& call, const std::string& raw_project) {
  auto who = TRY(authenticate(ctx, call));
  auto project_id = TRY(path_project_id(raw_project));
  std::vector<Issue> issues;
  std::string status = call.target.param("status").value_or("active");
  if (status.empty()) status = "active";
  if (status != "active" && status != "archived" && status != "all")
    issues.push_back({"status", "Use active, archived or all."});
  auto limit = read_limit(call);
  // The reader's own error is replaced by an issue, so that a bad limit is reported together with
  // a bad status, cursor or label. *limit is used below once issues is known to be empty.
  if (!limit) issues.push_back({"limit", "Use a whole number from 1 to 100."});
  // With no cursor the bound is the greatest time there is, so the first page starts at the newest
  // item.
  std::int64_t after_time = INT64_MAX;
  std::string after_id;
  if (auto cursor = call.target.param("cursor"); cursor && !cursor->empty()) {
    auto raw = base64url_decode(*cursor);
    // A cursor is base64url text of a two-element JSON array, the update time and id of the last
    // item shown, as written at the end of this function.
    auto parsed = raw ? json_read_strict(*raw) : fail("invalid_input", "not base64url");
    if (parsed && parsed->is_array() && parsed->size() == 2 && (*parsed)[0].is_number_integer() &&
        (*parsed)[1].is_string()) {
      after_time = (*parsed)[0].get<std::int64_t>();
      after_id = (*parsed)[1].get<std::string>();
    } else {
      issues.push_back({"cursor", "This cursor is not valid. Start again from the first page."});
    }
  }
  Json labels = Json::array();
  {
    // The query may repeat label; the values are gathered into an array so that read_labels
    // applies the same rules as in a save.
    Json given = Json::array();
    for (const auto& [k, v] : call.target.query)
      if (k == "label") given.push_back(v);
    auto normal = read_labels(given, "label", issues);
    for (auto& l : normal) labels.push_back(std::move(l));
  }
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));
  // Folded like title_key, so the search ignores case and matches from the start of the name.
  std::string prefix = fold_case(trim_white_space(call.target.param("search").value_or("")));
  // Turns a prefix search into a range: "summer" lies between "sum" and "sum" plus the end bytes,
  // and "sun" lies above both. An empty search keeps every name, as no UTF-8 text reaches those
  // bytes.
  std::string prefix_end = prefix + std::string(kPrefixEnd);

  auto conn = TRY(ctx.db.lease());
  // Newest change first. Every given label must be on the item: the labels are unique, so the
  // item carries all of them when it carries as many of them as were given.
  auto s = conn->prepare(
      "SELECT c.id, c.version, c.content_type, c.content_type_source, c.current_revision_id, c.internal_title, "
      "c.thumb_media_id, c.session_id, c.archived_at, c.created_at, c.updated_at, c.revision_number, "
      "(SELECT group_concat(label, ',') FROM (SELECT label FROM content_labels WHERE content_id = c.id "
      "ORDER BY label)), "
      "EXISTS(SELECT 1 FROM content_reviews v WHERE v.revision_id = c.current_revision_id) "
      "FROM content c WHERE c.project_id = ?1 AND c.user_id = ?10 AND (?2 = 'all' OR c.archived = (?2 = 'archived')) "
      "AND c.title_key >= ?3 AND c.title_key < ?4 AND (c.updated_at, c.id) < (?5, ?6) "
      "AND (?7 = 0 OR (SELECT COUNT(*) FROM content_labels l WHERE l.content_id = c.id "
      "AND l.label IN (SELECT value FROM json_each(?8))) = ?7) "
      "ORDER BY c.updated_at DESC, c.id DESC LIMIT ?9");
  s.bind(1, project_id).bind(2, status).bind(3, prefix).bind(4, prefix_end).bind(5, after_time);
  s.bind(6, after_id.empty() ? std::string("\xFF") : after_id);
  // Asks for one row more than the page holds; getting it is how the loop learns that another page
  // exists.
  s.bind(7, static_cast<std::int64_t>(labels.size())).bind(8, labels.dump()).bind(9, *limit + 1);
  s.bind(10, who.user_id);
  // The page of rows is written as text directly: building a JSON object per row cost more than
  // the query itself.
  std::string rows;
  std::int64_t count = 0;
  bool more = false;
  std::int64_t last_time = 0;
  std::string last_id;
  // For columns that may be null: type, thumbnail and session. The rest are written directly.
  auto text_or_null = [&](int col) {
    if (s.is_null(col))
      rows += "null";
    else
      put_json_text(rows, s.text(col));
  };
  while (TRY(s.step())) {
    // With a limit of 25 the 26th row ends up here and is not written; it just sets more.
    if (count == *limit) {
      more = true;
      break;
    }
    // Taken after the check above, so the cursor names the last row written and not the extra one,
    // which then opens the next page.
    last_id = s.text(0);
    last_time = s.integer(10);
    std::string revision_id = s.text(4), title = s.text(5);
    // The count decides on the separating comma, then goes up: the first row gets none.
    rows += count++ ? ",{\"id\":" : "{\"id\":";
    put_json_text(rows, last_id);
    rows += ",\"projectId\":";
    put_json_text(rows, project_id);
    rows += ",\"version\":" + std::to_string(s.integer(1)) + ",\"contentType\":";
    text_or_null(2);
    rows += ",\"contentTypeSource\":";
    put_json_text(rows, s.text(3));
    rows += ",\"labels\":[";
    // A label holds no comma, so the joined list splits back exactly.
    if (!s.is_null(12)) {
      std::string joined = s.text(12);
      // For "a,b" at goes 0, 2, 4: "a" ends at the comma and "b" at the end of the text. find
      // answers npos, the largest value, when no comma is left, and min turns that into the
      // length.
      for (std::size_t at = 0; at <= joined.size();) {
        auto comma = std::min(joined.find(',', at), joined.size());
        if (at) rows += ',';
        put_json_text(rows, std::string_view(joined).substr(at, comma - at));
        at = comma + 1;
      }
    }
    rows += "],\"currentRevisionId\":";
    put_json_text(rows, revision_id);
    rows += ",\"currentRevision\":{\"id\":";
    put_json_text(rows, revision_id);
    rows += ",\"number\":" + std::to_string(s.integer(11)) + ",\"internalTitle\":";
    put_json_text(rows, title);
    rows += "},\"internalTitle\":";
    put_json_text(rows, title);
    rows += ",\"thumbMediaId\":";
    text_or_null(6);
    rows += s.integer(13) != 0 ? ",\"reviewRecorded\":true" : ",\"reviewRecorded\":false";
    rows += ",\"archivedAt\":";
    if (s.is_null(8))
      rows += "null";
    else
      put_json_text(rows, iso_time(static_cast<std::uint64_t>(s.integer(8))));
    rows += ",\"sessionId\":";
    text_or_null(7);
    rows += ",\"createdAt\":";
    put_json_text(rows, iso_time(static_cast<std::uint64_t>(s.integer(9))));
    rows += ",\"updatedAt\":";
    put_json_text(rows, iso_time(static_cast<std::uint64_t>(last_time)));
    rows += '}';
  }
  // Only an empty page needs to tell an empty list from another account's project.
  if (count == 0) {
    auto q = conn->prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    q.bind(1, project_id).bind(2, who.user_id);
    if (!TRY(q.step())) return std::unexpected(project_gone());
  }
  std::string answer = "{\"items\":[" + rows + "],\"nextCursor\":";
  // The cursor holds a position and not an offset, so items added on top meanwhile don't shift the
  // next page.
  if (more)
    put_json_text(answer, base64url_encode(Json::array({last_time, last_id}).dump()));
  else
    answer += "null";
  answer += '}';
  return stored_response(200, std::move(answer));
}

// An item of another account is answered like one that does not exist.
Reply get(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  return json_response(200, TRY(content_json(*conn, *row)));
}

Reply revisions(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto limit = TRY(read_limit(call));
  // Revision numbers go down from the newest, so the first page uses a bound above all of them.
  std::int64_t before = INT64_MAX;
  if (auto text = call.target.param("before"); text && !text->empty()) {
    // Eighteen digits always fit in 64 bits, so stoll can't throw once this check has passed.
    bool digits = text->size() <= 18;
    for (char c : *text) digits = digits && c >= '0' && c <= '9';
    if (!digits) return std::unexpected(invalid_request({{"before", "This cursor is not valid."}}));
    before = std::stoll(*text);
  }
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  auto s = conn->prepare(
      "SELECT id, number, internal_title, created_at FROM content_revisions WHERE content_id = ? AND number < ? "
      "ORDER BY number DESC LIMIT ?");
  s.bind(1, row->id).bind(2, before).bind(3, limit + 1);
  Json items = Json::array();
  Json next = nullptr;
  while (TRY(s.step())) {
    // The extra row shows that more follow, and the next bound is the last number on this page.
    // With revisions 5 to 1 and a limit of 2, the page is 5, 4, nextBefore is "4", and the next
    // page is 3, 2.
    if (static_cast<std::int64_t>(items.size()) == limit) {
      next = std::to_string(items.back()["number"].get<std::int64_t>());
      break;
    }
    items.push_back(Json{{"id", s.text(0)},
                         {"number", s.integer(1)},
                         {"internalTitle", s.text(2)},
                         {"createdAt", iso_time(static_cast<std::uint64_t>(s.integer(3)))}});
  }
  return json_response(200, Json{{"items", std::move(items)}, {"nextBefore", next}});
}

Json revision_json(const Revision& r) {
  return Json{{"id", r.id},
              {"contentId", r.content_id},
              {"number", r.number},
              {"internalTitle", r.internal_title},
              {"contentType", r.content_type ? Json(*r.content_type) : Json(nullptr)},
              {"contentTypeSource", r.content_type_source},
              {"variants", r.variants},
              {"createdAt", iso_time(r.created_at)}};
}

Reply revision(Context& ctx, const Call& call, const std::string& id, const std::string& revision_id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  // Looked up under this item's id, so a revision id belonging to another item is answered as not
  // found.
  auto rev = TRY(revision_load(*conn, row->id, revision_id));
  if (!rev) return refuse(404, "revision_not_found", "This version of the content is no longer available.");
  return json_response(200, revision_json(*rev));
}

// ---- Lifecycle ----------------------------------------------------------------------------

Json blockers_of(const ContentRow& row) {
  Json out = Json::array();
  // A post still queued or waiting for the person may be archived: its publication then stops
  // with the content archived. One on its way or held by the platform can't be called back.
  if (row.going_out_jobs > 0)
    out.push_back(Json{{"code", "content_publishing_active"},
                       {"message",
                        "A publication of this content is sending or scheduled. Cancel it in Publishing "
                        "first."}});
  return out;
}

// Shows what would stand in the way of archiving or deleting, using the same blockers_of those
// actions use. It reserves nothing, so they check again on their own connection.
Reply impact(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  return json_response(200, Json{{"content", TRY(content_json(*conn, *row))},
                                 {"blockers", blockers_of(*row)},
                                 {"publicationImpact",
                                  {{"activeJobs", row->active_jobs},
                                   {"historyJobs", row->history_jobs},
                                   {"publicationRequests", row->publication_requests}}}});
}

// Carries the blockers in the same form as impact, so a client can show either with the same code.
ApiError dependencies(const ContentRow& row) {
  return ApiError{409, "content_dependencies", "Related work blocks this action. Nothing was changed.",
                  Json{{"blockers", blockers_of(row)}}, 0};
}

// Archives or restores, depending on the flag; the two differ in the blocker check, the stored
// time and the superseded requests.
Reply set_archived(Context& ctx, const Call& call, const std::string& id, bool archive) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  f.only({"version"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  // Runs before the state check, so repeating a successful archive with its old version is
  // answered as stale and not as already archived.
  if (*version != row->version) return std::unexpected(stale(*conn, *row));
  if (row->archived == archive)
    return std::unexpected(
        archive ? content_conflict(*conn, *row, "content_already_archived", "The content is already archived.")
                : content_conflict(*conn, *row, "content_already_active", "The content is already active."));
  if (row->project_archived)
    return std::unexpected(content_conflict(*conn, *row, "project_archived",
                                            "The project is archived. Restore it first. Nothing was changed."));
  // Publications on their way hold up archiving but not restoring.
  if (archive && !blockers_of(*row).empty()) return std::unexpected(dependencies(*row));
  // The row in memory is brought up to date along with the table, because the answer is built from
  // it.
  row->archived = archive;
  row->archived_at = archive ? std::optional<std::uint64_t>(call.now) : std::nullopt;
  row->version += 1;
  row->updated_at = std::max(call.now, row->updated_at);
  auto q = conn->prepare("UPDATE content SET archived = ?, archived_at = ?, version = ?, updated_at = ? WHERE id = ?");
  q.bind(1, archive ? 1 : 0);
  if (archive)
    q.bind(2, call.now);
  else
    q.bind_null(2);
  q.bind(3, row->version).bind(4, row->updated_at).bind(5, row->id);
  TRY(q.run());
  // Part of the same transaction, so the item is not archived if its requests can't be superseded.
  if (archive) TRY(requests_supersede_content(*conn, row->id, call.now));
  auto answer = TRY(content_json(*conn, *row));
  TRY(conn.commit());
  return json_response(200, answer);
}

// Deletes for good, so it needs both the current version and the saved name. It does not test the
// archived flags: archived content, or content of an archived project, can be deleted too.
Reply remove(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  auto title = f.text("internalTitle", true);
  f.only({"version", "internalTitle"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  if (*version != row->version) return std::unexpected(stale(*conn, *row));
  // Compared exactly, with no trimming or case folding.
  if (*title != row->internal_title)
    return std::unexpected(
        validation_failed({{"internalTitle", "Type the exact saved name to confirm permanent deletion."}}));
  if (!blockers_of(*row).empty()) return std::unexpected(dependencies(*row));
  // Revisions, labels, checks and remembered saves go with it.
  TRY(requests_supersede_content(*conn, row->id, call.now));
  // Runs after the requests are superseded, while the row they refer to still exists.
  TRY(conn->prepare("DELETE FROM content WHERE id = ?").bind(1, row->id).run());
  TRY(conn.commit());
  return json_response(200, Json{{"id", row->id}, {"deleted", true}});
}

// ---- Checking a copy ----------------------------------------------------------------------

struct Readiness {
  Json copy;
  Json blockers = Json::array();
  // A client hands this back to review to show which state it looked at.
  std::string token;
};

// The token covers everything a check vouches for: the exact copy, the type, whether the revision
// is still the current one and whether the item and its project may still be published. Any
// change of these makes an earlier token stale.
Result<Readiness> readiness_of(const ContentRow& row, const Revision& rev, const std::string& key) {
  Readiness r;
  // The key must exist: looking up a missing one in a const object is undefined in this JSON
  // library. check_target makes sure of it before either caller gets here.
  r.copy = rev.variants[key];
  const auto& copy = r.copy;
  if (row.project_archived)
    r.blockers.push_back(
        Json{{"code", "project_archived"}, {"message", "The project is archived. Restore it before publishing."}});
  if (row.archived)
    r.blockers.push_back(
        Json{{"code", "content_archived"}, {"message", "This content is archived. Restore it before publishing."}});
  bool no_body = trim_white_space(copy.value("body", std::string())).empty();
  // Media without a caption, or a caption without media, is enough.
  if (no_body && copy.value("media", Json::array()).empty())
    r.blockers.push_back(Json{{"code", "copy_empty"}, {"message", "This copy has no caption or media."}});
  // Concerns the shared copy and a video type the person chose; an inferred video passes without a
  // title. Absence means an empty title, since read_variant drops those.
  if (key == "shared" && rev.content_type == std::optional<std::string>("video") &&
      rev.content_type_source == "chosen" && !copy.contains("publicTitle"))
    r.blockers.push_back(Json{{"code", "public_title_required"}, {"message", "Add a title. YouTube needs one."}});
  // Saving a newer revision turns "current" to false, so tokens given for the older one stop
  // matching. The item's version is not in here; review compares it separately.
  Json basis{{"content", row.id},
             {"revision", rev.id},
             {"variant", key},
             {"copy", copy},
             {"type", rev.content_type ? Json(*rev.content_type) : Json(nullptr)},
             {"source", rev.content_type_source},
             {"current", rev.id == row.current_revision_id},
             {"archived", row.archived},
             {"projectArchived", row.project_archived}};
  r.token = TRY(sha256_hex(basis.dump()));
  return r;
}

// Answers JSON null when this copy of this revision has no review, which goes into the readiness
// answer as it stands.
Result<Json> review_of(Connection& conn, const Revision& rev, const std::string& key) {
  auto s = conn.prepare("SELECT id, reviewed_at FROM content_reviews WHERE revision_id = ? AND variant_key = ?");
  s.bind(1, rev.id).bind(2, key);
  if (!TRY(s.step())) return Json(nullptr);
  return Json{{"id", s.text(0)},
              {"contentId", rev.content_id},
              {"revisionId", rev.id},
              {"variantKey", key},
              {"reviewedAt", iso_time(static_cast<std::uint64_t>(s.integer(1)))}};
}

// An item together with one of its revisions, which is known to hold the copy asked for.
struct CheckTarget {
  ContentRow row;
  Revision rev;
};

// A template because readiness passes a read lease and review a write connection, two types that
// both dereference to the connection.
template <class Conn>
ApiResult<CheckTarget> check_target(Conn& conn, const std::string& user_id, const std::string& id,
                                    const std::string& revision_id, const std::string& key) {
  auto row = TRY(content_load(*conn, user_id, id));
  if (!row) return std::unexpected(content_gone());
  auto rev = TRY(revision_load(*conn, row->id, revision_id));
  if (!rev) return refuse(404, "revision_not_found", "This version of the content is no longer available.");
  if (!rev->variants.contains(key))
    return refuse(404, "variant_not_found", "This version has no copy for that channel.");
  return CheckTarget{std::move(*row), std::move(*rev)};
}

// Records nothing. The version and dependencyToken it answers are the two values review asks for.
Reply readiness(Context& ctx, const Call& call, const std::string& id, const std::string& revision_id,
                const std::string& key) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto t = TRY(check_target(conn, who.user_id, id, revision_id, key));
  auto r = TRY(readiness_of(t.row, t.rev, key));
  return json_response(200, Json{{"ready", r.blockers.empty()},
                                 {"version", t.row.version},
                                 {"dependencyToken", r.token},
                                 {"contentId", t.row.id},
                                 {"revisionId", t.rev.id},
                                 {"variantKey", key},
                                 {"internalTitle", t.rev.internal_title},
                                 {"copy", r.copy},
                                 {"blockers", r.blockers},
                                 {"review", TRY(review_of(*conn, t.rev, key))}});
}

Reply review(Context& ctx, const Call& call, const std::string& id, const std::string& revision_id,
             const std::string& key) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, INT64_MAX);
  auto token = f.text("dependencyToken", true);
  f.only({"version", "dependencyToken", "acknowledged"});
  // Needs the JSON value true; a missing field or the text "true" is refused.
  if (auto it = body.find("acknowledged"); it == body.end() || *it != Json(true))
    f.add("acknowledged", "Confirm that you checked this copy and its media.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto t = TRY(check_target(conn, who.user_id, id, revision_id, key));
  auto r = TRY(readiness_of(t.row, t.rev, key));
  // Computed again on the write connection, so a change made between looking and confirming is
  // noticed. It comes before the version check because it says more exactly what changed.
  if (*token != r.token)
    return std::unexpected(content_conflict(*conn, t.row, "review_dependencies_changed",
                                            "The exact revision or its media changed. Refresh readiness, review the "
                                            "current selection and acknowledge it again."));
  if (*version != t.row.version) return std::unexpected(stale(*conn, t.row));
  // A matching token is not enough, because readiness gives one for a blocked copy as well.
  if (!r.blockers.empty())
    return refuse(409, "content_not_ready", "This copy isn’t ready yet. Nothing was recorded.",
                  Json{{"blockers", r.blockers}});
  // A repeated confirmation gets the first review with status 200 and keeps its time; a new one is
  // answered with 201.
  auto existing = TRY(review_of(*conn, t.rev, key));
  if (!existing.is_null()) return json_response(200, existing);
  TRY(conn->prepare(
              "INSERT INTO content_reviews(id, content_id, revision_id, variant_key, dependency_token, reviewed_at) "
              "VALUES(?, ?, ?, ?, ?, ?)")
          .bind(1, new_uuid())
          .bind(2, t.row.id)
          .bind(3, t.rev.id)
          .bind(4, key)
          .bind(5, r.token)
          .bind(6, call.now)
          .run());
  // Read back from the table so that a new review and a repeated one are answered in the same
  // form.
  auto answer = TRY(review_of(*conn, t.rev, key));
  TRY(conn.commit());
  return json_response(201, answer);
}

}  // namespace

// An empty answer means the path belongs to none of these handlers, while a known path with the
// wrong method gets a refusal listing the right ones.
Routed content_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  const auto& m = call.method();
  if (seg.size() >= 3 && seg[0] == "projects" && seg[2] == "content") {
    if (seg.size() == 3) {
      if (m == "GET") return list(ctx, call, seg[1]);
      if (m == "POST") return create(ctx, call, seg[1]);
      return method_not_allowed("GET, POST");
    }
    if (seg.size() == 4 && seg[3] == "labels") {
      if (m == "GET") return labels_of_project(ctx, call, seg[1]);
      return method_not_allowed("GET");
    }
    return std::nullopt;
  }
  if (seg.size() < 2 || seg[0] != "content") return std::nullopt;
  // The id is parsed once here, but its error is held back until a branch has checked the method,
  // so a wrong method is reported ahead of a bad id. The labels branch hands on the raw segment
  // instead.
  auto parsed = path_uuid(seg[1], "contentId");
  if (seg.size() == 3 && seg[2] == "labels") {
    if (m == "POST") return labels_change(ctx, call, seg[1]);
    return method_not_allowed("POST");
  }
  if (seg.size() == 2) {
    if (m != "GET" && m != "PUT" && m != "DELETE") return method_not_allowed("GET, PUT, DELETE");
    if (!parsed) return std::unexpected(parsed.error());
    if (m == "GET") return get(ctx, call, *parsed);
    if (m == "PUT") return update(ctx, call, *parsed);
    return remove(ctx, call, *parsed);
  }
  if (seg.size() == 3 && (seg[2] == "impact" || seg[2] == "revisions")) {
    if (m != "GET") return method_not_allowed("GET");
    if (!parsed) return std::unexpected(parsed.error());
    return seg[2] == "impact" ? impact(ctx, call, *parsed) : revisions(ctx, call, *parsed);
  }
  if (seg.size() == 3 && (seg[2] == "archive" || seg[2] == "restore")) {
    if (m != "POST") return method_not_allowed("POST");
    if (!parsed) return std::unexpected(parsed.error());
    // Both paths share one handler, and the last segment becomes its flag.
    return set_archived(ctx, call, *parsed, seg[2] == "archive");
  }
  if (seg.size() < 4 || seg[2] != "revisions") return std::nullopt;
  // Accepts content/{id}/revisions/{revision} with 4 segments, or the same followed by
  // variants/{key}/readiness or review with 7. Testing the size first keeps seg[4] and seg[6] from
  // being read on shorter paths.
  if (seg.size() == 4 || (seg.size() == 7 && seg[4] == "variants" && (seg[6] == "readiness" || seg[6] == "review"))) {
    const char* allow = seg.size() == 4 || seg[6] == "readiness" ? "GET" : "POST";
    if (m != allow) return method_not_allowed(allow);
    if (!parsed) return std::unexpected(parsed.error());
    auto revision_id = path_uuid(seg[3], "revisionId");
    if (!revision_id) return std::unexpected(revision_id.error());
    if (seg.size() == 4) return revision(ctx, call, *parsed, *revision_id);
    // An unknown key is refused as bad input before the database is asked; a known key the
    // revision lacks gets a 404 from check_target.
    if (!one_of(seg[5], kVariantKeys))
      return std::unexpected(invalid_request({{"variantKey", "Use shared, tiktok, facebook_page or threads."}}));
    if (seg[6] == "readiness") return readiness(ctx, call, *parsed, *revision_id, seg[5]);
    return review(ctx, call, *parsed, *revision_id, seg[5]);
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
