/*
 * Serves the endpoints for connected social accounts. A sign-in attempt is started, confirm turns
 * its chosen candidates into a connection with destinations, and handoff issues the tokens once.
 * Connections can then be checked, refreshed, disconnected and removed, while destinations carry
 * project links, agent publishing and consent presets. social_route picks the handler by path. The
 * handlers authenticate first, work on rows loaded for that user, and commit after their last
 * write, so a refusal or an early return through TRY leaves the commit undone. Versions sent by
 * the client are compared with stored ones to catch changes made in between.
 */
#include "social.h"

#include <algorithm>

#include "accounts.h"
#include "base/json_read.h"
#include "base/uuid.h"
#include "consent_pages.h"
#include "content_store.h"
#include "crypto.h"
#include "platforms.h"
#include "publication_counts.h"
#include "social_store.h"

namespace orvanta::backend {

namespace {

constexpr std::int64_t kMaxLimit = 100;
// Counts one user's sign-ins that are neither finished nor expired; with 20 of them attempt_start
// refuses the next.
constexpr std::size_t kUnfinishedMax = 20;
// Compared for equality with the version the client names. Once this string changes, clients that
// still send the earlier one get consent_outdated when they turn agent publishing on.
constexpr const char* kAgentPublishingText = "agent-publishing-2026-10-25";
// Also stored with each saved preset. After a change here, presets saved before it are reported by
// preset_json with current set to false.
constexpr const char* kPresetText = "consent-preset-2026-11-18";

// ---- Reading requests ---------------------------------------------------------------------

ApiResult<std::int64_t> read_limit(const Call& call, std::int64_t fallback) {
  // An absent or empty limit takes the endpoint's fallback and isn't an error.
  auto text = call.target.param("limit");
  if (!text || text->empty()) return fallback;
  std::int64_t limit = 0;
  // The length cap keeps the number at 9999 or below, so it can't overflow. 0100 reads as 100,
  // while 101, 0, -5 and the five characters 00025 are refused.
  bool digits = text->size() <= 4;
  for (char c : *text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) limit = limit * 10 + (c - '0');
  }
  if (!digits || limit < 1 || limit > kMaxLimit)
    return std::unexpected(invalid_request({{"limit", "Use a whole number from 1 to 100."}}));
  return limit;
}

// A cursor that is the last id of the page before: empty for the first page.
ApiResult<std::string> read_id_cursor(const Call& call, const char* name) {
  // An empty cursor sorts before every id, so the handlers' "greater than the cursor" comparison
  // starts at the first row without a special case. A given cursor is folded to one case because
  // ids are compared as text.
  auto text = call.target.param(name).value_or("");
  if (text.empty()) return std::string();
  if (!is_uuid_text(text) && !path_project_id(text))
    return std::unexpected(invalid_request({{name, "This cursor is not valid. Start again from the first page."}}));
  return fold_case(text);
}

Json next_cursor(bool more, const std::string& last) { return more ? Json(last) : Json(nullptr); }

struct Versioned {
  std::int64_t expected = 0;
};

// {expectedVersion, acknowledge: true}, with the credentials a call may carry.
ApiResult<Versioned> read_versioned(const Json& body, bool credentials) {
  // acknowledge has to be true itself; leaving it out or sending another value is refused. f.ok()
  // must be tested before version is dereferenced, since a missing or bad expectedVersion leaves
  // it without a value.
  FieldReader f(body);
  auto version = f.integer("expectedVersion", true, 0, INT64_MAX);
  if (credentials)
    f.only({"expectedVersion", "acknowledge", "credentials"});
  else
    f.only({"expectedVersion", "acknowledge"});
  if (auto it = body.find("acknowledge"); it == body.end() || *it != Json(true))
    f.add("acknowledge", "Confirm that you read what this changes.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  return Versioned{*version};
}

// Takes a lease or a write, as both dereference to a connection. The lookup gets the user together
// with the id, and a row that isn't found is answered as gone. A removed connection can still come
// back from here, so handlers that can't work on one test removed_at themselves.
template <class Conn>
ApiResult<ConnectionRow> owned_connection(Conn& conn, const std::string& user_id, const std::string& id) {
  auto c = TRY(connection_load(*conn, user_id, id));
  if (!c) return std::unexpected(connection_gone());
  return std::move(*c);
}

// now is the request's single timestamp. Passing it on means that repeated loads in one handler
// judge the attempt at the same moment.
template <class Conn>
ApiResult<AttemptRow> owned_attempt(Conn& conn, const std::string& user_id, const std::string& id, std::uint64_t now) {
  auto a = TRY(attempt_load(*conn, user_id, id, now));
  if (!a) return std::unexpected(attempt_gone());
  return std::move(*a);
}

// The refusal carries the attempt as it stands, so the client can show the current state without
// another request.
ApiError attempt_changed(const AttemptRow& a, std::string message) {
  return ApiError{409, "attempt_changed", std::move(message), Json{{"latest", attempt_json(a)}}};
}

ApiError removed(const ConnectionRow& c) {
  return connection_conflict(c, "connection_removed",
                             "This account was removed from orvanta. Connect it again to use it.");
}

ApiError stale(const ConnectionRow& c) {
  return connection_conflict(c, "connection_changed", "This account changed in the meantime. Review it and try again.");
}

// Raises only the version, so that a client still holding the earlier one is refused as stale on
// its next change.
Status bump_connection(Connection& conn, const std::string& id) {
  TRY(conn.prepare("UPDATE social_connections SET version = version + 1 WHERE id = ?").bind(1, id).run());
  return {};
}

// ---- Providers and attempts ---------------------------------------------------------------

Reply providers(Context& ctx, const Call& call) {
  TRY(authenticate(ctx, call));
  Json items = Json::array();
  for (const auto& p : platforms()) items.push_back(platform_summary(p));
  return json_response(200, Json{{"items", items}});
}

Reply attempts_list(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  std::vector<std::string> ids;
  {
    // The ids are collected and the statement is closed at the end of this block, before attempts
    // are loaded on the same connection. Phase and expiry are filtered exactly as attempt_start
    // counts them, so the list shows what fills that limit.
    auto s = conn->prepare(
        "SELECT id FROM social_attempts WHERE user_id = ? AND phase IN ('pending', 'exchanging', 'selection') "
        "AND expires_at > ? ORDER BY created_at DESC, id LIMIT 100");
    s.bind(1, who.user_id).bind(2, call.now);
    while (TRY(s.step())) ids.push_back(s.text(0));
  }
  Json items = Json::array();
  for (const auto& id : ids)
    if (auto a = TRY(attempt_load(*conn, who.user_id, id, call.now))) items.push_back(attempt_json(*a));
  return json_response(200, Json{{"items", items}});
}

Reply attempt_start(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto provider = f.text("provider", true);
  auto reconnect = f.text("reconnectConnectionId", false);
  auto expected = f.integer("expectedVersion", false, 0, INT64_MAX);
  f.only({"provider", "reconnectConnectionId", "expectedVersion"});
  const PlatformInfo* platform = provider ? platform_find(*provider) : nullptr;
  if (provider && !platform) f.add("provider", "Use tiktok, youtube, facebook, threads or x.");
  if (reconnect && !is_uuid_text(*reconnect)) f.add("reconnectConnectionId", "This is not a valid id.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  // platform can't be null here: a missing or unknown provider has already been refused above.
  if (!platform->available)
    return refuse(409, "provider_not_configured", "This platform is not set up for your account yet.");
  auto conn = TRY(ctx.db.write());
  std::optional<std::string> reconnect_id;
  if (reconnect) {
    // These checks come before the attempt is stored, so a refused reconnect leaves no unfinished
    // sign-in behind. expectedVersion is optional here and compared only when it was sent along
    // with the connection's id.
    auto c = TRY(owned_connection(conn, who.user_id, fold_case(*reconnect)));
    if (c.provider != platform->provider)
      return std::unexpected(validation_failed({{"reconnectConnectionId", "This account is on another platform."}}));
    if (c.removed_at) return std::unexpected(removed(c));
    if (expected && *expected != c.version) return std::unexpected(stale(c));
    // A sign-out that is still open blocks reconnecting, because land_connection sets revocation
    // back to 'none' and the open sign-out would be forgotten.
    if (c.revocation == "pending" || c.revocation == "failed")
      return std::unexpected(connection_conflict(
          c, "revocation_unresolved",
          "orvanta isn’t signed out of this account on the platform yet. Remove orvanta in the platform’s app "
          "settings, confirm it in Channels, then try again."));
    reconnect_id = c.id;
  }
  {
    // Counted in the same write that inserts the new attempt, so the count still holds at the
    // insert. With 19 unfinished the request passes and becomes the 20th; with 20 it is refused.
    // Expired attempts don't count, which is why waiting helps as well as cancelling.
    auto s = conn->prepare(
        "SELECT COUNT(*) FROM social_attempts WHERE user_id = ? AND phase IN ('pending', 'exchanging', 'selection') "
        "AND expires_at > ?");
    s.bind(1, who.user_id).bind(2, call.now);
    if (TRY(s.step()) && static_cast<std::size_t>(s.integer(0)) >= kUnfinishedMax)
      return refuse(409, "too_many_attempts",
                    "Too many sign-ins are unfinished. Finish or cancel one, or wait ten minutes.");
  }
  std::string id = new_uuid();
  // The raw state leaves once, in authorizeUrl, while the table gets only its digest. The link
  // can't be rebuilt from the row, so a client that loses it has to start another attempt.
  std::string state = new_token();
  auto insert = conn->prepare(
      "INSERT INTO social_attempts(id, user_id, provider, phase, version, state_digest, reconnect_connection_id, "
      "max_selection, created_at, expires_at) VALUES(?, ?, ?, 'pending', 1, ?, ?, ?, ?, ?)");
  insert.bind(1, id).bind(2, who.user_id).bind(3, platform->provider).bind_blob(4, TRY(token_digest(state)));
  if (reconnect_id)
    insert.bind(5, *reconnect_id);
  else
    insert.bind_null(5);
  // A platform with Pages lets up to 20 be chosen in one sign-in, the others one. confirm holds
  // the selection to the number stored here, not to the platform's current setting.
  insert.bind(6, platform->pages ? 20 : 1).bind(7, call.now).bind(8, call.now + kAttemptMs);
  TRY(insert.run());
  // Read back before the commit, so the answer shows the row as stored and a failed read leaves no
  // attempt behind.
  auto a = TRY(owned_attempt(conn, who.user_id, id, call.now));
  TRY(conn.commit());
  // Service has already matched the Host header against the names it answers to, so the link below
  // points to one of those.
  Json out = attempt_json(a);
  // The service's own origin, as the browser that opens the link reaches it.
  out["authorizeUrl"] =
      "http://" + call.req.header("Host").value_or("127.0.0.1") + "/social/consent/" + id + "?state=" + state;
  return json_response(201, out);
}

Reply attempt_get(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  return json_response(200, attempt_json(TRY(owned_attempt(conn, who.user_id, id, call.now))));
}

Reply candidates(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto limit = TRY(read_limit(call, 25));
  // Positions are compared with "greater than", so -1 lets position 0 through on the first page.
  // Six digits at most keep stoll in range.
  std::int64_t after = -1;
  if (auto text = call.target.param("after"); text && !text->empty()) {
    bool digits = text->size() <= 6;
    for (char c : *text) digits = digits && c >= '0' && c <= '9';
    if (!digits)
      return std::unexpected(
          invalid_request({{"after", "This cursor is not valid. Start again from the first page."}}));
    after = std::stoll(*text);
  }
  auto conn = TRY(ctx.db.lease());
  auto a = TRY(owned_attempt(conn, who.user_id, id, call.now));
  if (a.phase != "selection") return std::unexpected(attempt_changed(a, "This sign-in has no choices to make now."));
  // Each candidate is paired with the user's destination for the same remote account, provided
  // that destination's connection hasn't been removed. The left join keeps candidates that have
  // none, with nulls in the last three columns. The parameters are numbered because the text uses
  // them in another order than they are bound.
  auto s = conn->prepare(
      "SELECT c.position, c.remote_id, c.name, c.permission, d.id, d.connection_id, d.version "
      "FROM social_candidates c LEFT JOIN social_destinations d ON d.user_id = ?2 AND d.provider = ?3 "
      "AND d.remote_id = c.remote_id AND EXISTS(SELECT 1 FROM social_connections k WHERE k.id = d.connection_id "
      "AND k.removed_at IS NULL) WHERE c.attempt_id = ?1 AND c.position > ?4 ORDER BY c.position LIMIT ?5");
  s.bind(1, a.id).bind(2, who.user_id).bind(3, a.provider).bind(4, after).bind(5, limit + 1);
  Json items = Json::array();
  bool more = false;
  std::string last;
  while (TRY(s.step())) {
    // The query asks for one row beyond the page. With limit 25, a 26th row sets more and is not
    // returned; last stays at the position of the 25th, and the next page goes on after it.
    if (static_cast<std::int64_t>(items.size()) == limit) {
      more = true;
      break;
    }
    // expectedVersion is what the client sends back to confirm: the destination's version, or 0
    // for an account that isn't connected yet.
    bool existing = !s.is_null(4);
    items.push_back(Json{{"remoteId", s.text(1)},
                         {"name", s.text(2)},
                         {"permission", s.text(3)},
                         {"existingConnectionId", existing ? Json(s.text(5)) : Json(nullptr)},
                         {"existingId", existing ? Json(s.text(4)) : Json(nullptr)},
                         {"expectedVersion", existing ? s.integer(6) : 0}});
    last = std::to_string(s.integer(0));
  }
  return json_response(200, Json{{"items", items}, {"nextCursor", next_cursor(more, last)}});
}

Reply discover(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  auto a = TRY(owned_attempt(conn, who.user_id, id, call.now));
  // The stand-in lists every Page at once; there is never more to look for.
  if (a.phase != "selection") return std::unexpected(attempt_changed(a, "This sign-in has no choices to make now."));
  return json_response(200, attempt_json(a));
}

Reply cancel(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.write());
  auto a = TRY(owned_attempt(conn, who.user_id, id, call.now));
  // A confirmed sign-in already has its connection. Cancelling it would leave the account
  // connected behind an attempt that says otherwise.
  if (a.phase == "confirmed")
    return std::unexpected(attempt_changed(a, "This sign-in is already connected. Disconnect the account instead."));
  // An attempt that is already over is returned as it is, so repeating a cancel succeeds without
  // raising the version again.
  if (attempt_unfinished(a.phase)) {
    TRY(conn->prepare("UPDATE social_attempts SET phase = 'cancelled', version = version + 1, form_digest = NULL WHERE "
                      "id = ?")
            .bind(1, a.id)
            .run());
    a = TRY(owned_attempt(conn, who.user_id, id, call.now));
    TRY(conn.commit());
  }
  return json_response(200, attempt_json(a));
}

// One entry of the selected list. expected is the destination version the client saw, 0 when it
// saw none. rebind says that the destination may be moved here from another live connection;
// without it confirm refuses such a move.
struct Choice {
  std::string remote_id;
  std::int64_t expected = 0;
  bool rebind = false;
};

ApiResult<std::vector<Choice>> read_choices(const Json& body, FieldReader& f) {
  // Problems go into f, and the list may then be incomplete, so the caller must test f.ok() before
  // using it. Once that passes no entry was skipped, and index i here is the same as selected.i in
  // the request, which confirm relies on for its issue paths.
  std::vector<Choice> out;
  auto it = body.find("selected");
  if (it == body.end() || !it->is_array()) {
    f.add("selected", "This field must be a list.");
    return out;
  }
  // Bounds the work, as the duplicate search below scans the list again for each entry. The
  // attempt's own maximum is applied later, in confirm, where the attempt is loaded.
  if (it->size() > 100) {
    f.add("selected", "Choose at most 100.");
    return out;
  }
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& e = (*it)[i];
    std::string at = "selected." + std::to_string(i);
    if (!e.is_object()) {
      f.add(at, "A choice must be an object.");
      continue;
    }
    // Each entry has a reader of its own, whose issues are copied over with the entry's place in
    // front: a bad remoteId in the third entry is reported as selected.2.remoteId.
    FieldReader c(e);
    auto remote = c.text("remoteId", true);
    auto expected = c.integer("expectedVersion", false, 0, INT64_MAX);
    c.only({"remoteId", "expectedVersion", "rebind"});
    auto rebind = e.find("rebind");
    if (rebind != e.end() && !rebind->is_null() && !rebind->is_boolean()) c.add("rebind", "Use true or false.");
    for (auto& issue : c.issues) f.add(at + "." + issue.path, issue.message);
    if (!c.ok()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Choice& o) { return o.remote_id == *remote; }))
      f.add(at + ".remoteId", "This account is chosen twice.");
    // A missing or null rebind is false. A missing version becomes 0, which confirm accepts only
    // for an account without a live destination. A duplicate is still added, but its issue keeps
    // the whole list from being used.
    out.push_back({*remote, expected.value_or(0), rebind != e.end() && *rebind == Json(true)});
  }
  return out;
}

// The connection a confirmed sign-in lands in: the reconnected one, the same sign-in made
// before, or a new one.
ApiResult<ConnectionRow> land_connection(Database::Write& conn, const AttemptRow& a, const std::string& user_id,
                                         std::uint64_t now) {
  // Call this only for an attempt in selection, as subject and name are dereferenced without a
  // test. When several live connections share the subject the oldest is taken, so signing in to
  // the same account again updates that connection instead of adding another.
  std::optional<std::string> id = a.reconnect_connection_id;
  if (!id) {
    auto s = conn->prepare(
        "SELECT id FROM social_connections WHERE user_id = ? AND provider = ? AND subject = ? AND removed_at IS NULL "
        "ORDER BY created_at LIMIT 1");
    s.bind(1, user_id).bind(2, a.provider).bind(3, *a.subject);
    if (TRY(s.step())) id = s.text(0);
  }
  if (id) {
    auto c = TRY(owned_connection(conn, user_id, *id));
    if (c.removed_at) return std::unexpected(removed(c));
    // Landing on an existing connection clears its earlier trouble: state, failure and revocation
    // start afresh. A disconnected account comes back this way too, keeping its id and so the
    // destinations that refer to it.
    TRY(conn->prepare(
                "UPDATE social_connections SET name = ?, state = 'connected', failure = NULL, revocation = 'none', "
                "authorized_at = ?, version = version + 1 WHERE id = ?")
            .bind(1, *a.name)
            .bind(2, now)
            .bind(3, c.id)
            .run());
    return owned_connection(conn, user_id, c.id);
  }
  // The scopes are copied from the platform's list at this moment and kept as JSON text. A later
  // sign-in that lands on this connection doesn't rewrite them.
  std::string new_id = new_uuid();
  const PlatformInfo* p = platform_find(a.provider);
  TRY(conn->prepare("INSERT INTO social_connections(id, user_id, provider, name, subject, state, version, scopes, "
                    "authorized_at, created_at) VALUES(?, ?, ?, ?, ?, 'connected', 1, ?, ?, ?)")
          .bind(1, new_id)
          .bind(2, user_id)
          .bind(3, a.provider)
          .bind(4, *a.name)
          .bind(5, *a.subject)
          .bind(6, Json(p ? p->scopes : std::vector<std::string>{}).dump())
          .bind(7, now)
          .bind(8, now)
          .run());
  return owned_connection(conn, user_id, new_id);
}

Status link_project(Connection& conn, const std::string& project_id, const std::string& destination_id,
                    std::uint64_t now) {
  // Adds the link, or turns an inactive one back on. The WHERE leaves an active link untouched, so
  // confirming an account the project already has doesn't raise the link's version and make
  // another client's edit stale.
  TRY(conn.prepare("INSERT INTO social_project_links(project_id, destination_id, active, version, updated_at) "
                   "VALUES(?1, ?2, 1, 1, ?3) ON CONFLICT(project_id, destination_id) DO UPDATE SET active = 1, "
                   "version = version + 1, updated_at = ?3 WHERE active = 0")
          .bind(1, project_id)
          .bind(2, destination_id)
          .bind(3, now)
          .run());
  return {};
}

Reply confirm(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto expected = f.integer("expectedVersion", true, 0, INT64_MAX);
  auto project = f.text("projectId", false);
  f.only({"expectedVersion", "selected", "projectId"});
  // Issues found in the choices join those of the other fields in f, so a single answer names them
  // all.
  auto choices = TRY(read_choices(body, f));
  if (project && !path_project_id(*project)) f.add("projectId", "This is not a valid id.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto a = TRY(owned_attempt(conn, who.user_id, id, call.now));
  // The phase is read in the same write that later sets it to 'confirmed', so a repeated confirm
  // is refused here instead of connecting twice. The version test after it catches a sign-in that
  // is still in selection but has changed since the client read it.
  if (a.phase != "selection")
    return std::unexpected(attempt_changed(a, "This sign-in has no choices to make now. Nothing was connected."));
  if (*expected != a.version)
    return std::unexpected(attempt_changed(a, "This sign-in changed in the meantime. Review it and try again."));
  // An empty list is well formed and passes read_choices, so it has to be turned down here.
  if (choices.empty())
    return std::unexpected(validation_failed({{"selected", "Choose at least one. Nothing is chosen for you."}}));
  if (static_cast<std::int64_t>(choices.size()) > a.max_selection)
    return std::unexpected(
        validation_failed({{"selected", "Choose at most " + std::to_string(a.max_selection) + " at a time."}}));
  if (project) {
    // Tested before anything is written. link_project doesn't look at the project itself, so
    // without this an archived or foreign project could be given accounts.
    auto s = conn->prepare("SELECT archived FROM projects WHERE id = ? AND user_id = ?");
    s.bind(1, *project).bind(2, who.user_id);
    if (!TRY(s.step())) return std::unexpected(project_gone());
    if (s.integer(0) != 0)
      return refuse(409, "project_archived", "The project is archived. Restore it before adding accounts.");
  }
  // Every choice is one of this sign-in's and may be posted to.
  std::vector<Issue> issues;
  // Filled in step with choices. An entry that fails adds an issue instead, and the return after
  // the loop then ends the request, so past that point names[i] belongs to choices[i].
  std::vector<std::pair<std::string, std::string>> names;  // remote id, name
  for (std::size_t i = 0; i < choices.size(); ++i) {
    auto s = conn->prepare("SELECT name, permission FROM social_candidates WHERE attempt_id = ? AND remote_id = ?");
    s.bind(1, a.id).bind(2, choices[i].remote_id);
    std::string at = "selected." + std::to_string(i) + ".remoteId";
    if (!TRY(s.step()))
      issues.push_back({at, "This account isn’t one of this sign-in’s choices."});
    else if (s.text(1) != "observed")
      issues.push_back({at, "orvanta can’t post to this account."});
    else
      names.emplace_back(choices[i].remote_id, s.text(0));
  }
  if (!issues.empty()) return std::unexpected(validation_failed(std::move(issues)));
  // The connection is changed only after each choice has proved to be one of this sign-in's. The
  // loop below can still refuse a choice, but it does so before the commit.
  auto c = TRY(land_connection(conn, a, who.user_id, call.now));
  const PlatformInfo* p = platform_find(a.provider);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto& choice = choices[i];
    // This finds the destination even when its connection was removed. Such a row is taken over
    // under its old id and needs neither a matching version nor rebind. A live one needs the
    // matching version, and rebind as well if it belongs to another connection.
    auto s = conn->prepare(
        "SELECT d.id, d.connection_id, d.version, k.removed_at IS NULL FROM social_destinations d "
        "JOIN social_connections k ON k.id = d.connection_id WHERE d.user_id = ? AND d.provider = ? "
        "AND d.remote_id = ?");
    s.bind(1, who.user_id).bind(2, a.provider).bind(3, choice.remote_id);
    std::string dest_id;
    if (TRY(s.step())) {
      dest_id = s.text(0);
      std::string other = s.text(1);
      bool other_live = s.integer(3) != 0;
      // If candidates showed version 4 and the row is now at 5, the choice was made on old
      // information. A choice sent without expectedVersion counts as 0 and is refused here too, as
      // destinations are stored with version 1 and only go up.
      if (other_live && s.integer(2) != choice.expected)
        return refuse(409, "connection_changed", "This account changed in the meantime. Review it and try again.",
                      Json{{"remoteId", choice.remote_id}});
      if (other != c.id && other_live && !choice.rebind)
        return std::unexpected(validation_failed(
            {{"selected." + std::to_string(i) + ".rebind",
              "This account is connected through another sign-in. Choose to post to it through this one."}}));
      // Updating in place keeps the destination's id, and with it the project links and consent
      // presets, which refer to the destination by that id.
      TRY(conn->prepare("UPDATE social_destinations SET connection_id = ?, name = ?, permission = 'observed', "
                        "version = version + 1 WHERE id = ?")
              .bind(1, c.id)
              .bind(2, names[i].second)
              .bind(3, dest_id)
              .run());
    } else {
      dest_id = new_uuid();
      TRY(conn->prepare("INSERT INTO social_destinations(id, user_id, connection_id, provider, name, kind, remote_id, "
                        "permission, version, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, 'observed', 1, ?)")
              .bind(1, dest_id)
              .bind(2, who.user_id)
              .bind(3, c.id)
              .bind(4, a.provider)
              .bind(5, names[i].second)
              .bind(6, p && p->pages ? "page" : "account")
              .bind(7, choice.remote_id)
              .bind(8, call.now)
              .run());
    }
    if (project) TRY(link_project(*conn, *project, dest_id, call.now));
  }
  // result_connection_id is where handoff later finds the connection to issue tokens for. Setting
  // the phase in the same commit ties the finished sign-in to the accounts it added.
  TRY(conn->prepare("UPDATE social_attempts SET phase = 'confirmed', result_connection_id = ?, version = version + 1 "
                    "WHERE id = ?")
          .bind(1, c.id)
          .bind(2, a.id)
          .run());
  a = TRY(owned_attempt(conn, who.user_id, id, call.now));
  TRY(conn.commit());
  return json_response(200, attempt_json(a));
}

ApiError handoff_expired() {
  return ApiError{409, "handoff_expired", "The sign-in expired before it reached this computer. Try again."};
}

Reply handoff(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  TRY(read_json_object(call.req, true));
  auto conn = TRY(ctx.db.write());
  auto a = TRY(owned_attempt(conn, who.user_id, id, call.now));
  if (attempt_unfinished(a.phase))
    return std::unexpected(attempt_changed(a, "This sign-in isn’t confirmed yet. Nothing was handed over."));
  // The tokens go out once, to the first computer that asks in time.
  if (a.phase != "confirmed" || a.handed_off_at || call.now >= a.expires_at || !a.result_connection_id)
    return std::unexpected(handoff_expired());
  // The account may have been disconnected or removed between confirm and handoff. No grant is
  // issued then, as it would outlive the revocation done by those handlers.
  auto c = TRY(owned_connection(conn, who.user_id, *a.result_connection_id));
  if (c.removed_at || c.state == "disconnected") return std::unexpected(handoff_expired());
  // account_needs names the destinations that need a token of their own. Only those are passed to
  // grant_issue, and the others are reached with the connection's token.
  auto all = TRY(destinations_of(*conn, c.id));
  auto needs = account_needs(c, all);
  std::vector<DestinationRow> pages;
  for (const auto& d : all)
    if (std::find(needs.destinations.begin(), needs.destinations.end(), d.id) != needs.destinations.end())
      pages.push_back(d);
  auto grant = TRY(grant_issue(*conn, c, pages, call.now));
  // Marked in the same commit as the new grant. A second request finds handed_off_at set and gets
  // handoff_expired, even if the first answer never arrived.
  TRY(conn->prepare("UPDATE social_attempts SET handed_off_at = ?, version = version + 1 WHERE id = ?")
          .bind(1, call.now)
          .bind(2, a.id)
          .run());
  TRY(conn.commit());
  Json destinations = Json::array();
  // The tokens are put into the answer from the grant in memory, after the commit, so none go out
  // for a grant that wasn't stored.
  for (const auto& [d, token] : grant.pages)
    destinations.push_back(Json{{"destinationId", d.id}, {"name", d.name}, {"token", token}});
  return json_response(
      200,
      Json{{"connection", {{"id", c.id}, {"provider", c.provider}, {"name", c.name}, {"grant", grant_json(grant)}}},
           {"destinations", destinations}});
}

// ---- Connections --------------------------------------------------------------------------

Reply connections_list(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto limit = TRY(read_limit(call, 25));
  auto after = TRY(read_id_cursor(call, "after"));
  auto conn = TRY(ctx.db.lease());
  // One row more than the page is read. With limit 25 and 26 ids found, more is true, the 26th is
  // dropped and the 25th becomes nextCursor. Ordering by id is what lets an id serve as the
  // cursor.
  auto s = conn->prepare(
      "SELECT id FROM social_connections WHERE user_id = ? AND removed_at IS NULL AND id > ? ORDER BY id LIMIT ?");
  s.bind(1, who.user_id).bind(2, after).bind(3, limit + 1);
  std::vector<std::string> ids;
  while (TRY(s.step())) ids.push_back(s.text(0));
  bool more = static_cast<std::int64_t>(ids.size()) > limit;
  if (more) ids.pop_back();
  Json items = Json::array();
  for (const auto& id : ids) items.push_back(connection_json(TRY(owned_connection(conn, who.user_id, id))));
  return json_response(200, Json{{"items", items}, {"nextCursor", next_cursor(more, ids.empty() ? "" : ids.back())}});
}

Reply connection_get(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  return json_response(200, connection_json(TRY(owned_connection(conn, who.user_id, id))));
}

// The active projects a destination posts from, by name.
Result<Json> projects_of(Connection& conn, const std::string& destination_id) {
  // Leaves out archived projects and inactive links, and stops at 25. destination_projects is the
  // paged list, which shows both kinds with flags.
  auto s = conn.prepare(
      "SELECT p.id, p.name FROM social_project_links l JOIN projects p ON p.id = l.project_id "
      "WHERE l.destination_id = ? AND l.active = 1 AND p.archived = 0 ORDER BY p.name_key, p.id LIMIT 25");
  s.bind(1, destination_id);
  Json out = Json::array();
  while (TRY(s.step())) out.push_back(Json{{"projectId", s.text(0)}, {"name", s.text(1)}});
  return out;
}

Reply impact(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto limit = TRY(read_limit(call, 100));
  auto after = TRY(read_id_cursor(call, "after"));
  auto conn = TRY(ctx.db.lease());
  auto c = TRY(owned_connection(conn, who.user_id, id));
  auto all = TRY(destinations_of(*conn, c.id));
  // Sorted by id because the cursor is an id, and the loop skips what is not greater than it. In
  // another order destinations could be dropped or repeated between pages. Paging happens here in
  // memory, so the project lookup runs only for the rows that are returned.
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  Json items = Json::array();
  bool more = false;
  std::string last;
  for (const auto& d : all) {
    if (d.id <= after) continue;
    if (static_cast<std::int64_t>(items.size()) == limit) {
      more = true;
      break;
    }
    Json item = destination_json(d);
    item["projects"] = TRY(projects_of(*conn, d.id));
    items.push_back(std::move(item));
    last = d.id;
  }
  // The publication impact is asked for the whole connection, whichever page of destinations is
  // returned with it.
  return json_response(200,
                       Json{{"connection", connection_json(c)},
                            {"destinations", {{"items", items}, {"nextCursor", next_cursor(more, last)}}},
                            {"publicationImpact", {{"activeTargets", TRY(connection_active_targets(*conn, c.id))}}}});
}

// What checking or signing out a whole sign-in needs: its own token. The page names at most ten
// of its Pages in a call, so Page tokens are not required here, but those that come along are
// checked too: a stale one tells this computer to authorize again.
CredentialNeeds sign_in_needs(const ConnectionRow& c, const std::vector<DestinationRow>& all, const Json& body) {
  // Narrows the account's needs to what the body carries. If Pages a, b and c need tokens and the
  // body holds one for b, only b stays on the list. A missing or malformed destinations object
  // leaves the list empty and is not an error at this point.
  auto needs = account_needs(c, all);
  std::vector<std::string> carried;
  auto creds = body.find("credentials");
  if (creds != body.end() && creds->is_object() && creds->contains("destinations") &&
      (*creds)["destinations"].is_object())
    for (const auto& id : needs.destinations)
      if ((*creds)["destinations"].contains(id)) carried.push_back(id);
  needs.destinations = std::move(carried);
  return needs;
}

Reply check(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req, true));
  auto conn = TRY(ctx.db.write());
  auto c = TRY(owned_connection(conn, who.user_id, id));
  if (c.removed_at) return std::unexpected(removed(c));
  if (c.state == "disconnected")
    return std::unexpected(connection_conflict(
        c, "connection_disconnected", "This account was disconnected on orvanta. Reconnect it to post again."));
  auto all = TRY(destinations_of(*conn, c.id));
  // Runs before the updates, so a computer whose credentials are refused can't settle a recheck or
  // move checked_at.
  TRY(check_credentials(*conn, body, sign_in_needs(c, all, body), call.now));
  // The stand-in platform always answers that access holds: a pending recheck is settled.
  bool changed = c.failure == std::optional<std::string>("recheck_required");
  for (const auto& d : all) changed = changed || d.permission == "recheck_required";
  // checked_at moves on each successful check but raises no version, so a check that finds nothing
  // to settle doesn't make versions held by other clients stale. Only a recheck_required failure
  // is cleared; a different one stays.
  TRY(conn->prepare("UPDATE social_connections SET checked_at = ?, failure = CASE WHEN failure = 'recheck_required' "
                    "THEN NULL ELSE failure END WHERE id = ?")
          .bind(1, call.now)
          .bind(2, c.id)
          .run());
  // One waiting destination is enough to raise the connection's version, even if the connection
  // itself had no failure. Destinations that weren't waiting keep their version.
  if (changed) {
    TRY(conn->prepare("UPDATE social_destinations SET permission = 'observed', version = version + 1 "
                      "WHERE connection_id = ? AND permission = 'recheck_required'")
            .bind(1, c.id)
            .run());
    TRY(bump_connection(*conn, c.id));
  }
  // Loaded again because the updates above changed failure, permission and versions, and the
  // answer has to carry the numbers the client will send next.
  c = TRY(owned_connection(conn, who.user_id, id));
  all = TRY(destinations_of(*conn, c.id));
  TRY(conn.commit());
  Json destinations = Json::array();
  for (const auto& d : all) destinations.push_back(destination_json(d));
  return json_response(200, Json{{"connection", connection_json(c)}, {"destinations", destinations}});
}

Status revoke_grants(Connection& conn, const std::string& connection_id, std::uint64_t now) {
  // Grants already revoked are skipped, so they keep the time of their first revocation.
  TRY(conn.prepare("UPDATE social_grants SET revoked_at = ? WHERE connection_id = ? AND revoked_at IS NULL")
          .bind(1, now)
          .bind(2, connection_id)
          .run());
  return {};
}

Reply disconnect(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  auto v = TRY(read_versioned(body, true));
  auto conn = TRY(ctx.db.write());
  auto c = TRY(owned_connection(conn, who.user_id, id));
  if (c.removed_at) return std::unexpected(removed(c));
  if (v.expected != c.version) return std::unexpected(stale(c));
  if (c.state == "disconnected")
    return std::unexpected(connection_conflict(c, "connection_disconnected", "This account is already disconnected."));
  auto all = TRY(destinations_of(*conn, c.id));
  // Signing out on the platform takes the account's token. Without a usable one the account is
  // still disconnected here, and the person confirms the removal on the platform themselves.
  std::string revocation = "confirmed";
  // Only a missing or lost authorization is turned into 'failed'; another error from the check
  // ends the request before anything is changed. 'failed' then blocks remove, and a reconnect
  // through attempt_start, until revocation_resolved records the person's confirmation.
  if (auto checked = check_credentials(*conn, body, sign_in_needs(c, all, body), call.now); !checked) {
    const auto& code = checked.error().error;
    if (code != "channel_authorization_required" && code != "channel_authorization_lost")
      return std::unexpected(checked.error());
    revocation = "failed";
  }
  TRY(conn->prepare("UPDATE social_connections SET state = 'disconnected', failure = NULL, revocation = ?, "
                    "version = version + 1 WHERE id = ?")
          .bind(1, revocation)
          .bind(2, c.id)
          .run());
  // Agent publishing ends with the connection, and a later sign-in doesn't bring it back: confirm
  // leaves this column alone, so it has to be turned on again. Only destinations that had it get a
  // new version.
  TRY(conn->prepare("UPDATE social_destinations SET agent_publishing_at = NULL, version = version + 1 "
                    "WHERE connection_id = ? AND agent_publishing_at IS NOT NULL")
          .bind(1, c.id)
          .run());
  // From here on refresh finds no unrevoked grant for this connection, so a computer that still
  // holds a refresh token can't renew its access.
  TRY(revoke_grants(*conn, c.id, call.now));
  c = TRY(owned_connection(conn, who.user_id, id));
  TRY(conn.commit());
  return json_response(200, connection_json(c));
}

Reply remove(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  auto v = TRY(read_versioned(body, false));
  auto conn = TRY(ctx.db.write());
  auto c = TRY(owned_connection(conn, who.user_id, id));
  if (c.removed_at) return std::unexpected(removed(c));
  if (v.expected != c.version) return std::unexpected(stale(c));
  // This check and the next keep the order: disconnect, then a settled sign-out, then remove.
  // Removing earlier would take the account out of the lists while orvanta may still have access
  // on the platform.
  if (c.state == "connected")
    return std::unexpected(connection_conflict(
        c, "connection_connected", "This account is still connected. Disconnect it first, then remove it."));
  if (c.revocation == "pending" || c.revocation == "failed")
    return std::unexpected(connection_conflict(
        c, "revocation_unresolved",
        "orvanta isn’t signed out of this account on the platform yet. Remove orvanta in the platform’s app "
        "settings, confirm it in Channels, then try again."));
  // The row stays and is only marked. The lists filter on removed_at, and confirm can still find
  // the destinations under it and move them to a new connection with their ids kept.
  TRY(conn->prepare("UPDATE social_connections SET removed_at = ?, version = version + 1 WHERE id = ?")
          .bind(1, call.now)
          .bind(2, c.id)
          .run());
  // Unlike in disconnect, each destination under the connection gets a new version, also those
  // without agent publishing.
  TRY(conn->prepare("UPDATE social_destinations SET agent_publishing_at = NULL, version = version + 1 WHERE "
                    "connection_id = ?")
          .bind(1, c.id)
          .run());
  TRY(revoke_grants(*conn, c.id, call.now));
  c = TRY(owned_connection(conn, who.user_id, id));
  TRY(conn.commit());
  return json_response(200, connection_json(c));
}

Reply revocation_resolved(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  auto v = TRY(read_versioned(body, false));
  auto conn = TRY(ctx.db.write());
  auto c = TRY(owned_connection(conn, who.user_id, id));
  if (v.expected != c.version) return std::unexpected(stale(c));
  // Only 'pending' and 'failed' can be settled. The platform isn't asked: this records what the
  // person says they did there, and so opens the way for remove and for a reconnect in
  // attempt_start.
  if (c.revocation != "pending" && c.revocation != "failed")
    return std::unexpected(
        connection_conflict(c, "revocation_not_pending", "orvanta isn’t waiting for a sign-out of this account."));
  TRY(conn->prepare("UPDATE social_connections SET revocation = 'confirmed', version = version + 1 WHERE id = ?")
          .bind(1, c.id)
          .run());
  c = TRY(owned_connection(conn, who.user_id, id));
  TRY(conn.commit());
  return json_response(200, connection_json(c));
}

Reply refresh(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto token = f.text("refreshToken", true);
  f.only({"refreshToken", "credentials"});
  // The length is bounded before the token is hashed and looked up.
  if (token && (token->empty() || token->size() > 4096)) f.add("refreshToken", "This is not a refresh token.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto c = TRY(owned_connection(conn, who.user_id, id));
  std::string grant_id;
  {
    // The token is matched by digest, within this connection and among its unrevoked grants, so
    // one issued for another account doesn't count.
    auto s = conn->prepare(
        "SELECT id FROM social_grants WHERE connection_id = ? AND refresh_digest = ? AND revoked_at IS NULL");
    s.bind(1, c.id).bind_blob(2, TRY(token_digest(*token)));
    // grant_id stays empty when nothing matches. The refusal below treats that like a removed or
    // disconnected account, and the client has the same thing to do in each case: authorize again.
    if (TRY(s.step())) grant_id = s.text(0);
  }
  // An unknown, replaced or revoked refresh token: this computer's sign-in no longer holds.
  if (grant_id.empty() || c.removed_at || c.state == "disconnected")
    return refuse(409, "channel_authorization_lost",
                  "The platform signed this computer out. Authorize again on this computer, then try again.",
                  Json{{"connectionId", c.id}});
  IssuedGrant g;
  g.access_token = new_token();
  g.refresh_token = new_token();
  g.expires_at = call.now + kPlatformAccessMs;
  // Renews the grant in place. Both digests are overwritten, so the refresh token just used stops
  // matching once this is committed. The client has to keep the new pair from the answer; a later
  // refresh with the old token gets channel_authorization_lost.
  TRY(conn->prepare("UPDATE social_grants SET access_digest = ?, refresh_digest = ?, expires_at = ? WHERE id = ?")
          .bind_blob(1, TRY(token_digest(g.access_token)))
          .bind_blob(2, TRY(token_digest(g.refresh_token)))
          .bind(3, g.expires_at)
          .bind(4, grant_id)
          .run());
  TRY(conn.commit());
  return json_response(200, Json{{"grant", grant_json(g)}});
}

// ---- Destinations -------------------------------------------------------------------------

Result<Json> destination_pair(Connection& conn, const DestinationRow& d) {
  // A connection that isn't found is shown as null next to the destination and doesn't fail the
  // request.
  auto c = TRY(connection_load(conn, d.user_id, d.connection_id));
  return Json{{"destination", destination_json(d)}, {"connection", c ? connection_json(*c) : Json(nullptr)}};
}

template <class Conn>
ApiResult<DestinationRow> owned_destination(Conn& conn, const std::string& user_id, const std::string& id) {
  auto d = TRY(destination_load(*conn, user_id, id));
  if (!d) return std::unexpected(destination_gone());
  return std::move(*d);
}

Reply destinations_list(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  // Issues are gathered instead of returning at the first, so the client learns of each bad
  // parameter in one answer. limit and after stay wrapped, and may be dereferenced only after the
  // check below has shown that both hold a value.
  std::vector<Issue> issues;
  auto limit = read_limit(call, 25);
  if (!limit) issues.push_back({"limit", "Use a whole number from 1 to 100."});
  auto after = read_id_cursor(call, "cursor");
  if (!after) issues.push_back({"cursor", "This cursor is not valid. Start again from the first page."});
  std::string project = call.target.param("projectId").value_or("");
  if (!project.empty() && !path_project_id(project)) issues.push_back({"projectId", "This is not a valid id."});
  std::string provider = call.target.param("provider").value_or("");
  if (!provider.empty() && !platform_find(provider))
    issues.push_back({"provider", "Use tiktok, youtube, facebook, threads or x."});
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));
  auto conn = TRY(ctx.db.lease());
  // Without this test an unknown project, or one of another user, would look like a project that
  // has no accounts.
  if (!project.empty()) {
    auto s = conn->prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    s.bind(1, project).bind(2, who.user_id);
    if (!TRY(s.step())) return std::unexpected(project_gone());
  }
  std::vector<std::string> ids;
  {
    // An empty ?3 or ?4 switches its filter off, so one statement serves all four combinations of
    // provider and project. Destinations whose connection was removed are left out, and so are
    // links that were turned off when a project is given.
    auto s = conn->prepare(
        "SELECT d.id FROM social_destinations d JOIN social_connections k ON k.id = d.connection_id "
        "WHERE d.user_id = ?1 AND k.removed_at IS NULL AND d.id > ?2 AND (?3 = '' OR d.provider = ?3) "
        "AND (?4 = '' OR EXISTS(SELECT 1 FROM social_project_links l WHERE l.destination_id = d.id "
        "AND l.project_id = ?4 AND l.active = 1)) ORDER BY d.id LIMIT ?5");
    s.bind(1, who.user_id).bind(2, *after).bind(3, provider).bind(4, project).bind(5, *limit + 1);
    while (TRY(s.step())) ids.push_back(s.text(0));
  }
  bool more = static_cast<std::int64_t>(ids.size()) > *limit;
  if (more) ids.pop_back();
  Json items = Json::array();
  for (const auto& id : ids)
    items.push_back(TRY(destination_pair(*conn, TRY(owned_destination(conn, who.user_id, id)))));
  return json_response(200, Json{{"items", items}, {"nextCursor", next_cursor(more, ids.empty() ? "" : ids.back())}});
}

Reply destination_get(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  return json_response(200, TRY(destination_pair(*conn, TRY(owned_destination(conn, who.user_id, id)))));
}

Reply destination_projects(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto limit = TRY(read_limit(call, 25));
  auto after = TRY(read_id_cursor(call, "after"));
  auto conn = TRY(ctx.db.lease());
  auto d = TRY(owned_destination(conn, who.user_id, id));
  // Inactive links and archived projects are included here, with a flag for each, unlike in
  // projects_of. The order is by project id because the cursor is one, so names don't come sorted.
  auto s = conn->prepare(
      "SELECT p.id, p.name, l.active, p.archived FROM social_project_links l JOIN projects p ON p.id = l.project_id "
      "WHERE l.destination_id = ? AND p.id > ? ORDER BY p.id LIMIT ?");
  s.bind(1, d.id).bind(2, after).bind(3, limit + 1);
  Json items = Json::array();
  bool more = false;
  std::string last;
  while (TRY(s.step())) {
    if (static_cast<std::int64_t>(items.size()) == limit) {
      more = true;
      break;
    }
    items.push_back(Json{
        {"projectId", s.text(0)}, {"name", s.text(1)}, {"active", s.integer(2) != 0}, {"archived", s.integer(3) != 0}});
    last = s.text(0);
  }
  return json_response(200, Json{{"items", items}, {"nextCursor", next_cursor(more, last)}});
}

// A project's link to a destination; version 0 and inactive before the first save.
Result<Json> link_json(Connection& conn, const std::string& project_id, const std::string& destination_id) {
  // The left join gives a row even when no link was saved. Its nulls become inactive and version
  // 0, and 0 is what the first save has to send as expectedVersion. Ownership isn't checked here,
  // so the caller must have done that for both ids. A project that doesn't exist gives JSON null.
  auto s = conn.prepare(
      "SELECT p.name, p.archived, l.active, l.version FROM projects p LEFT JOIN social_project_links l "
      "ON l.project_id = p.id AND l.destination_id = ? WHERE p.id = ?");
  s.bind(1, destination_id).bind(2, project_id);
  if (!TRY(s.step())) return Json(nullptr);
  return Json{{"projectId", project_id},
              {"destinationId", destination_id},
              {"name", s.text(0)},
              {"archived", s.integer(1) != 0},
              {"active", !s.is_null(2) && s.integer(2) != 0},
              {"version", s.is_null(3) ? 0 : s.integer(3)}};
}

Reply project_link(Context& ctx, const Call& call, const std::string& raw_project, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto project = TRY(path_project_id(raw_project));
  // Takes the connection as a parameter because reading and saving open different ones. When
  // saving, it runs inside the write, so the project is known to exist in the transaction that
  // stores its link.
  auto check_project = [&](Connection& conn) -> ApiResult<void> {
    auto s = conn.prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    s.bind(1, project).bind(2, who.user_id);
    if (!TRY(s.step())) return std::unexpected(project_gone());
    return {};
  };
  if (call.method() == "GET") {
    auto conn = TRY(ctx.db.lease());
    TRY(check_project(*conn));
    auto d = TRY(owned_destination(conn, who.user_id, id));
    return json_response(200, TRY(link_json(*conn, project, d.id)));
  }
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto expected = f.integer("expectedVersion", true, 0, INT64_MAX);
  f.only({"active", "expectedVersion"});
  auto active = body.find("active");
  if (active == body.end() || !active->is_boolean()) f.add("active", "Use true or false.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  bool on = *active == Json(true);
  auto conn = TRY(ctx.db.write());
  TRY(check_project(*conn));
  auto d = TRY(owned_destination(conn, who.user_id, id));
  auto latest = TRY(link_json(*conn, project, d.id));
  // The refusal carries the link as it stands now, so the client can show it and try again with
  // the version it finds there.
  if (latest["version"] != *expected)
    return refuse(409, "link_changed", "This project’s accounts changed in the meantime. Review them and try again.",
                  Json{{"latest", latest}});
  // An archived project and, below, a removed account hold back only turning the link on. It can
  // still be turned off in both cases.
  if (on && latest["archived"] == true)
    return refuse(409, "project_archived", "This project is archived, so accounts can’t be added to it.",
                  Json{{"latest", latest}});
  if (on) {
    auto c = TRY(owned_connection(conn, who.user_id, d.connection_id));
    if (c.removed_at) return std::unexpected(removed(c));
  }
  // A request that matches the stored state writes nothing and returns the same version. Otherwise
  // the first save stores version 1 and a later change adds 1: turned on with expectedVersion 0
  // the link is at 1, and turned off with expectedVersion 1 it is at 2.
  if (latest["active"] != on) {
    TRY(conn->prepare("INSERT INTO social_project_links(project_id, destination_id, active, version, updated_at) "
                      "VALUES(?1, ?2, ?3, 1, ?4) ON CONFLICT(project_id, destination_id) DO UPDATE SET active = ?3, "
                      "version = version + 1, updated_at = ?4")
            .bind(1, project)
            .bind(2, d.id)
            .bind(3, on ? 1 : 0)
            .bind(4, call.now)
            .run());
    latest = TRY(link_json(*conn, project, d.id));
    TRY(conn.commit());
  }
  return json_response(200, latest);
}

Reply agent_publishing(Context& ctx, const Call& call, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto text_version = f.text("textVersion", false);
  f.only({"enabled", "textVersion"});
  auto enabled = body.find("enabled");
  if (enabled == body.end() || !enabled->is_boolean()) f.add("enabled", "Use true or false.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  bool on = *enabled == Json(true);
  auto conn = TRY(ctx.db.write());
  auto d = TRY(owned_destination(conn, who.user_id, id));
  auto c = TRY(owned_connection(conn, who.user_id, d.connection_id));
  // These checks guard turning on. Turning off skips them, so agents can be stopped for a removed
  // or disconnected account, and also from an app that shows outdated wording.
  if (on) {
    if (c.removed_at) return std::unexpected(removed(c));
    if (!destination_json(d)["agentPublishingAvailable"].get<bool>())
      return refuse(409, "agent_publishing_unavailable", "This platform asks you to review every post.");
    // Comparing two optionals makes a missing textVersion fail in the same way as an outdated one.
    if (text_version != std::optional<std::string>(kAgentPublishingText))
      return refuse(409, "consent_outdated",
                    "This app shows outdated consent wording. Update orvanta before turning this on. Nothing changed.");
    if (c.state != "connected")
      return std::unexpected(connection_conflict(
          c, "connection_disconnected", "This account was disconnected on orvanta. Reconnect it to post again."));
  }
  // Sending the current choice again writes nothing, so agent_publishing_at keeps its earlier time
  // and the version doesn't move.
  if (on != d.agent_publishing_at.has_value()) {
    auto s =
        conn->prepare("UPDATE social_destinations SET agent_publishing_at = ?, version = version + 1 WHERE id = ?");
    if (on)
      s.bind(1, call.now);
    else
      s.bind_null(1);
    TRY(s.bind(2, d.id).run());
    d = TRY(owned_destination(conn, who.user_id, id));
    TRY(conn.commit());
  }
  return json_response(200, TRY(destination_pair(*conn, d)));
}

// consent_preset requires an exact match with the string of the destination's platform. After a
// change here, apps that still send the earlier one can't save a preset until they are updated.
const char* consent_text_of(std::string_view provider) {
  if (provider == "tiktok") return "tiktok-direct-post-2026-10-14";
  if (provider == "youtube") return "youtube-upload-2026-11-27";
  return "";
}

Result<Json> preset_json(Connection& conn, const DestinationRow& d) {
  bool available = destination_json(d)["consentPresetAvailable"].get<bool>();
  Json out{{"available", available}};
  // The newest preset that isn't revoked is the one in force. Without one the answer has only the
  // available key, so a client has to test for preset before reading it.
  auto s = conn.prepare(
      "SELECT provider, settings, created_at, via, text_version FROM social_consent_presets "
      "WHERE destination_id = ? AND revoked_at IS NULL ORDER BY created_at DESC LIMIT 1");
  s.bind(1, d.id);
  if (TRY(s.step())) {
    // Stored text that can't be read back as JSON is shown as empty settings and doesn't fail the
    // request.
    auto settings = json_read_strict(s.text(1));
    out["preset"] = Json{{"provider", s.text(0)},
                         {"settings", settings ? *settings : Json::object()},
                         {"createdAt", iso_time(static_cast<std::uint64_t>(s.integer(2)))},
                         {"via", s.text(3)},
                         {"current", s.text(4) == kPresetText}};
  }
  return out;
}

// The choices a preset keeps, by platform: each key and whether it is a switch.
std::optional<Issue> preset_settings_issue(std::string_view provider, const Json& settings) {
  // Stops at the first problem and returns it. Keys may be left out, but one that is present must
  // be on the platform's list and of its kind: for youtube, madeForKids set to the text yes gives
  // an issue at settings.madeForKids.
  if (!settings.is_object()) return Issue{"settings", "The settings must be an object."};
  static const std::vector<std::pair<const char*, bool>> youtube = {{"privacyStatus", false},
                                                                    {"madeForKids", true},
                                                                    {"syntheticMedia", true},
                                                                    {"notifySubscribers", true},
                                                                    {"categoryId", false}};
  static const std::vector<std::pair<const char*, bool>> tiktok = {
      {"privacyLevel", false}, {"allowComment", true}, {"allowDuet", true},   {"allowStitch", true},
      {"commercial", false},   {"aiGenerated", true},  {"autoAddMusic", true}};
  // Anything but youtube is held to the tiktok list. The caller therefore has to rule out
  // platforms without presets first, and a further platform with presets needs a list of its own
  // here.
  const auto& keys = provider == "youtube" ? youtube : tiktok;
  for (const auto& [k, v] : settings.items()) {
    auto known = std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return k == e.first; });
    if (known == keys.end()) return Issue{"settings." + k, "This setting isn’t one a preset keeps."};
    if (known->second && !v.is_boolean()) return Issue{"settings." + k, "Use true or false."};
    if (!known->second && !v.is_null() && !v.is_string() && !v.is_object())
      return Issue{"settings." + k, "This value isn’t one the platform takes."};
    // The size is that of the value written as JSON, with quotes and escapes: a plain ASCII string
    // of 998 characters still fits, one of 999 doesn't.
    if (v.dump().size() > 1000) return Issue{"settings." + k, "This value is too long."};
  }
  return std::nullopt;
}

Reply consent_preset(Context& ctx, const Call& call, const std::string& id, bool revoke) {
  auto who = TRY(authenticate(ctx, call));
  if (call.method() == "GET") {
    auto conn = TRY(ctx.db.lease());
    auto d = TRY(owned_destination(conn, who.user_id, id));
    return json_response(200, TRY(preset_json(*conn, d)));
  }
  auto body = TRY(read_json_object(call.req, revoke));
  // Revoking when no preset is in force is no error: the update touches no row and the answer
  // shows none. It asks for no wording or settings, so an outdated app can still revoke.
  if (revoke) {
    auto conn = TRY(ctx.db.write());
    auto d = TRY(owned_destination(conn, who.user_id, id));
    TRY(conn->prepare(
                "UPDATE social_consent_presets SET revoked_at = ? WHERE destination_id = ? AND revoked_at IS NULL")
            .bind(1, call.now)
            .bind(2, d.id)
            .run());
    auto out = TRY(preset_json(*conn, d));
    TRY(conn.commit());
    return json_response(200, out);
  }
  FieldReader f(body);
  auto consent_text = f.text("consentTextVersion", true);
  auto preset_text = f.text("presetTextVersion", true);
  f.only({"settings", "consentTextVersion", "presetTextVersion", "accepted"});
  if (body.find("accepted") == body.end() || body["accepted"] != Json(true))
    f.add("accepted", "Confirm that agents may post with these settings.");
  if (!body.contains("settings")) f.add("settings", "This field is required.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.write());
  auto d = TRY(owned_destination(conn, who.user_id, id));
  // Availability is tested before the wording and the settings, as both of those are looked up by
  // platform and mean something only where presets exist.
  if (!destination_json(d)["consentPresetAvailable"].get<bool>())
    return refuse(409, "consent_preset_unavailable", "Presets are not available for this platform.");
  if (*preset_text != kPresetText || *consent_text != consent_text_of(d.provider))
    return refuse(409, "consent_outdated",
                  "This app shows outdated consent wording. Update orvanta. Nothing was saved.");
  if (auto issue = preset_settings_issue(d.provider, body["settings"]))
    return std::unexpected(validation_failed({*issue}));
  // The earlier preset is revoked, not overwritten, and the new one is added in the same commit.
  // So saving leaves one unrevoked preset for the destination, there is no moment without one in
  // between, and the earlier settings stay on record.
  TRY(conn->prepare("UPDATE social_consent_presets SET revoked_at = ? WHERE destination_id = ? AND revoked_at IS NULL")
          .bind(1, call.now)
          .bind(2, d.id)
          .run());
  TRY(conn->prepare("INSERT INTO social_consent_presets(id, destination_id, provider, settings, text_version, via, "
                    "created_at) VALUES(?, ?, ?, ?, ?, ?, ?)")
          .bind(1, new_uuid())
          .bind(2, d.id)
          .bind(3, d.provider)
          .bind(4, body["settings"].dump())
          .bind(5, *preset_text)
          .bind(6, client_kind(call.req))
          .bind(7, call.now)
          .run());
  auto out = TRY(preset_json(*conn, d));
  TRY(conn.commit());
  return json_response(200, out);
}

// ---- Routing ------------------------------------------------------------------------------

Routed attempts_route(Context& ctx, const Call& call, const std::vector<std::string>& seg) {
  const auto& m = call.method();
  if (seg.size() == 2) {
    if (m == "GET") return attempts_list(ctx, call);
    if (m == "POST") return attempt_start(ctx, call);
    return method_not_allowed("GET, POST");
  }
  static const std::vector<std::string> posts = {"discover", "confirm", "cancel", "handoff"};
  // Path comes first, then method, then id. A path not served here returns nothing, so dispatch
  // goes on to the other groups. A known path with the wrong method is refused by
  // method_not_allowed, and a malformed id is refused before a handler and its sign-in check run.
  bool post = seg.size() == 4 && std::find(posts.begin(), posts.end(), seg[3]) != posts.end();
  bool get = seg.size() == 3 || (seg.size() == 4 && seg[3] == "candidates");
  if (!post && !get) return std::nullopt;
  if (m != (post ? "POST" : "GET")) return method_not_allowed(post ? "POST" : "GET");
  auto id = path_uuid(seg[2], "attemptId");
  if (!id) return std::unexpected(id.error());
  if (seg.size() == 3) return attempt_get(ctx, call, *id);
  if (seg[3] == "candidates") return candidates(ctx, call, *id);
  if (seg[3] == "discover") return discover(ctx, call, *id);
  if (seg[3] == "confirm") return confirm(ctx, call, *id);
  if (seg[3] == "cancel") return cancel(ctx, call, *id);
  // handoff is what remains once the other names have been handled. A name added to posts needs
  // its own line above this one, or it would run handoff.
  return handoff(ctx, call, *id);
}

Routed connections_route(Context& ctx, const Call& call, const std::vector<std::string>& seg) {
  const auto& m = call.method();
  if (seg.size() == 2) {
    if (m == "GET") return connections_list(ctx, call);
    return method_not_allowed("GET");
  }
  using Handler = Reply (*)(Context&, const Call&, const std::string&);
  // The POST actions by their last path segment. A segment that isn't listed leaves handler null,
  // and the path goes unclaimed. An action added here needs no other change to the routing, as
  // long as it takes only the connection's id.
  static const std::vector<std::pair<std::string, Handler>> posts = {{"check", check},
                                                                     {"disconnect", disconnect},
                                                                     {"remove", remove},
                                                                     {"revocation-resolved", revocation_resolved},
                                                                     {"refresh", refresh}};
  Handler handler = nullptr;
  const char* allow = "GET";
  if (seg.size() == 3) {
    handler = connection_get;
  } else if (seg.size() == 4 && seg[3] == "impact") {
    handler = impact;
  } else if (seg.size() == 4) {
    for (const auto& [name, h] : posts)
      if (seg[3] == name) handler = h;
    allow = "POST";
  }
  if (!handler) return std::nullopt;
  if (m != allow) return method_not_allowed(allow);
  auto id = path_uuid(seg[2], "connectionId");
  if (!id) return std::unexpected(id.error());
  return handler(ctx, call, *id);
}

Routed destinations_route(Context& ctx, const Call& call, const std::vector<std::string>& seg) {
  const auto& m = call.method();
  if (seg.size() == 2) {
    if (m == "GET") return destinations_list(ctx, call);
    return method_not_allowed("GET");
  }
  // allow stays null for a path that isn't served here. It doubles as the list given to
  // method_not_allowed, which is why the combined "GET, PUT" needs its own test below; a
  // comparison with the method alone would never match it.
  const char* allow = nullptr;
  if (seg.size() == 3 || (seg.size() == 4 && seg[3] == "projects")) allow = "GET";
  if (seg.size() == 4 && seg[3] == "agent-publishing") allow = "PUT";
  if (seg.size() == 4 && seg[3] == "consent-preset") allow = "GET, PUT";
  if (seg.size() == 5 && seg[3] == "consent-preset" && seg[4] == "revoke") allow = "POST";
  if (!allow) return std::nullopt;
  bool allowed = m == allow || (std::string_view(allow) == "GET, PUT" && (m == "GET" || m == "PUT"));
  if (!allowed) return method_not_allowed(allow);
  auto id = path_uuid(seg[2], "destinationId");
  if (!id) return std::unexpected(id.error());
  if (seg.size() == 3) return destination_get(ctx, call, *id);
  if (seg[3] == "projects") return destination_projects(ctx, call, *id);
  if (seg[3] == "agent-publishing") return agent_publishing(ctx, call, *id);
  // Among the paths that get this far only the revoke one has five segments, so the length tells
  // it from a read or save of the preset.
  return consent_preset(ctx, call, *id, seg.size() == 5);
}

}  // namespace

Routed social_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  // This path begins with projects, and dispatch asks projects_route before this group, so it gets
  // here only while that one returns nothing for it. The project id goes on unchecked and is
  // validated in project_link, after the sign-in check.
  if (seg.size() == 4 && seg[0] == "projects" && seg[2] == "destinations") {
    if (call.method() != "GET" && call.method() != "PUT") return method_not_allowed("GET, PUT");
    auto id = path_uuid(seg[3], "destinationId");
    if (!id) return std::unexpected(id.error());
    return project_link(ctx, call, seg[1], *id);
  }
  // The length has to be tested before the lines below read seg[1].
  if (seg.size() < 2 || seg[0] != "social") return std::nullopt;
  if (seg[1] == "consent") return consent_route(ctx, call);
  if (seg.size() == 2 && seg[1] == "providers") {
    if (call.method() == "GET") return providers(ctx, call);
    return method_not_allowed("GET");
  }
  if (seg[1] == "attempts") return attempts_route(ctx, call, seg);
  if (seg[1] == "connections") return connections_route(ctx, call, seg);
  if (seg[1] == "destinations") return destinations_route(ctx, call, seg);
  return std::nullopt;
}

}  // namespace orvanta::backend
