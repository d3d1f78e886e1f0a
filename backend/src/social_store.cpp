/*
 * Reads and checks the stored state of social sign-ins: connections, their destinations,
 * unfinished or ended attempts, and the token grants issued for a connection. Loaders turn rows
 * into structs, and the matching JSON builders turn those structs into answers. For a call that
 * needs platform access, account_needs works out which tokens must come with it, and
 * check_credentials compares them with the digests that grant_issue wrote earlier. Plain tokens
 * leave through the returned IssuedGrant, while the tables receive digests. Time arrives as a
 * `now` argument in milliseconds, so one call can judge everything against the same instant.
 */
#include "social_store.h"

#include "base/json_read.h"
#include "base/uuid.h"
#include "crypto.h"

namespace orvanta::backend {

namespace {

// A token with this much time or less left is treated as expiring. With now at 40000, an expiry of
// 100000 is refused and 100001 passes.
constexpr std::uint64_t kExpiringMs = 60 * 1000;

// Keeps SQL NULL apart from an empty string: NULL becomes no value, while an empty string stays a
// value and reaches the JSON as "".
std::optional<std::string> opt_text(Stmt& s, int col) {
  if (s.is_null(col)) return std::nullopt;
  return s.text(col);
}

std::optional<std::uint64_t> opt_time(Stmt& s, int col) {
  if (s.is_null(col)) return std::nullopt;
  return static_cast<std::uint64_t>(s.integer(col));
}

Json time_or_null(const std::optional<std::uint64_t>& t) { return t ? Json(iso_time(*t)) : Json(nullptr); }
Json text_or_null(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

// connection_row reads these columns by position, so the order here and the indexes there must
// change together. A mismatch would still compile and put values in the wrong fields.
constexpr const char* kConnectionColumns =
    "id, user_id, provider, name, subject, state, failure, broker, revocation, removed_at, version, scopes, "
    "checked_at, authorized_at, created_at";

ConnectionRow connection_row(Stmt& s) {
  ConnectionRow c;
  c.id = s.text(0);
  c.user_id = s.text(1);
  c.provider = s.text(2);
  c.name = s.text(3);
  c.subject = s.text(4);
  c.state = s.text(5);
  c.failure = opt_text(s, 6);
  c.broker = s.integer(7) != 0;
  c.revocation = s.text(8);
  c.removed_at = opt_time(s, 9);
  c.version = s.integer(10);
  // Scopes are stored as JSON text. Text that doesn't parse yields an empty list, so one bad value
  // doesn't stop the connection from loading.
  auto scopes = json_read_strict(s.text(11));
  c.scopes = scopes ? *scopes : Json::array();
  c.checked_at = opt_time(s, 12);
  c.authorized_at = opt_time(s, 13);
  c.created_at = static_cast<std::uint64_t>(s.integer(14));
  return c;
}

// Same positional contract as the connection columns: destination_row depends on this exact order.
constexpr const char* kDestinationColumns =
    "id, user_id, connection_id, provider, name, kind, remote_id, permission, agent_publishing_at, version, "
    "created_at";

DestinationRow destination_row(Stmt& s) {
  DestinationRow d;
  d.id = s.text(0);
  d.user_id = s.text(1);
  d.connection_id = s.text(2);
  d.provider = s.text(3);
  d.name = s.text(4);
  d.kind = s.text(5);
  d.remote_id = s.text(6);
  d.permission = s.text(7);
  d.agent_publishing_at = opt_time(s, 8);
  d.version = s.integer(9);
  d.created_at = static_cast<std::uint64_t>(s.integer(10));
  return d;
}

// The token a call carries under `part`.`id`.`key`, or nothing.
std::optional<std::string> carried(const Json& credentials, const char* part, const std::string& id, const char* key) {
  // Each level is tested for presence and type before going deeper, because the JSON comes from
  // the caller and may have any shape.
  auto p = credentials.find(part);
  if (p == credentials.end() || !p->is_object()) return std::nullopt;
  auto entry = p->find(id);
  if (entry == p->end() || !entry->is_object()) return std::nullopt;
  auto token = entry->find(key);
  // An empty token counts as not carried, so the caller is told to authorize instead of having an
  // empty string digested and looked up.
  if (token == entry->end() || !token->is_string() || token->get_ref<const std::string&>().empty()) return std::nullopt;
  return token->get<std::string>();
}

// Shared refusal for account and page tokens that were carried but no longer match a live grant.
// The details name what has to be authorized again.
ApiError lost(Json details) {
  return ApiError{409, "channel_authorization_lost",
                  "The platform signed this computer out. Authorize again on this computer, then try again.",
                  std::move(details)};
}

}  // namespace

// The user id is part of the lookup, so another user's connection gives the same empty result as
// an unknown id. A store error is passed on separately by TRY.
Result<std::optional<ConnectionRow>> connection_load(Connection& conn, const std::string& user_id,
                                                     const std::string& id) {
  static const std::string sql =
      std::string("SELECT ") + kConnectionColumns + " FROM social_connections WHERE id = ? AND user_id = ?";
  auto s = conn.prepare(sql.c_str());
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::optional<ConnectionRow>();
  return connection_row(s);
}

Result<std::optional<DestinationRow>> destination_load(Connection& conn, const std::string& user_id,
                                                       const std::string& id) {
  static const std::string sql =
      std::string("SELECT ") + kDestinationColumns + " FROM social_destinations WHERE id = ? AND user_id = ?";
  auto s = conn.prepare(sql.c_str());
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::optional<DestinationRow>();
  return destination_row(s);
}

// Not filtered by user, so the connection id should come from a connection already loaded for that
// user. The id breaks ties between equal names, which keeps the order stable.
Result<std::vector<DestinationRow>> destinations_of(Connection& conn, const std::string& connection_id) {
  static const std::string sql = std::string("SELECT ") + kDestinationColumns +
                                 " FROM social_destinations WHERE connection_id = ? ORDER BY name, id";
  auto s = conn.prepare(sql.c_str());
  s.bind(1, connection_id);
  std::vector<DestinationRow> out;
  while (TRY(s.step())) out.push_back(destination_row(s));
  return out;
}

// These are the phases that can still run out of time; attempt_load leaves an attempt in any other
// phase as stored.
bool attempt_unfinished(std::string_view phase) {
  return phase == "pending" || phase == "exchanging" || phase == "selection";
}

Result<std::optional<AttemptRow>> attempt_load(Connection& conn, const std::string& user_id, const std::string& id,
                                               std::uint64_t now) {
  auto s = conn.prepare(
      "SELECT id, user_id, provider, phase, version, name, subject, failure, reconnect_connection_id, "
      "result_connection_id, max_selection, handed_off_at, created_at, expires_at FROM social_attempts "
      "WHERE id = ? AND user_id = ?");
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::optional<AttemptRow>();
  AttemptRow a;
  a.id = s.text(0);
  a.user_id = s.text(1);
  a.provider = s.text(2);
  a.phase = s.text(3);
  a.version = s.integer(4);
  a.name = opt_text(s, 5);
  a.subject = opt_text(s, 6);
  a.failure = opt_text(s, 7);
  a.reconnect_connection_id = opt_text(s, 8);
  a.result_connection_id = opt_text(s, 9);
  a.max_selection = s.integer(10);
  a.handed_off_at = opt_time(s, 11);
  a.created_at = static_cast<std::uint64_t>(s.integer(12));
  a.expires_at = static_cast<std::uint64_t>(s.integer(13));
  // The limit is inclusive: an attempt expiring at 5000 is expired when now is 5000. Attempts that
  // already ended keep their real phase and failure however late they are read. The version stays
  // as stored, since nothing is written.
  if (attempt_unfinished(a.phase) && now >= a.expires_at) {
    // Derived, not written: every change of an attempt reads it through here first.
    a.phase = "expired";
    a.failure = "expired";
  }
  return a;
}

Json connection_json(const ConnectionRow& c) {
  return Json{{"id", c.id},
              {"provider", c.provider},
              {"name", c.name},
              {"subject", c.subject},
              {"state", c.state},
              {"failure", text_or_null(c.failure)},
              {"broker", c.broker},
              {"revocation", c.revocation},
              {"removedAt", time_or_null(c.removed_at)},
              {"version", c.version},
              {"scopes", c.scopes},
              {"checkedAt", time_or_null(c.checked_at)},
              {"authorizedAt", time_or_null(c.authorized_at)},
              {"createdAt", iso_time(c.created_at)}};
}

Json destination_json(const DestinationRow& d) {
  // Agent publishing is stored as the time it was granted, so a null time means off and gives null
  // instead of an object.
  Json agent = d.agent_publishing_at ? Json{{"at", iso_time(*d.agent_publishing_at)}} : Json(nullptr);
  // The two features go to separate providers: Facebook and Threads offer agent publishing, TikTok
  // and YouTube offer consent presets, and any other provider gets false for both.
  bool agents = d.provider == "facebook" || d.provider == "threads";
  bool presets = d.provider == "tiktok" || d.provider == "youtube";
  return Json{{"id", d.id},
              {"connectionId", d.connection_id},
              {"provider", d.provider},
              {"name", d.name},
              {"kind", d.kind},
              {"remoteId", d.remote_id},
              {"permission", d.permission},
              {"agentPublishing", agent},
              {"agentPublishingAvailable", agents},
              {"consentPresetAvailable", presets},
              {"version", d.version},
              {"createdAt", iso_time(d.created_at)}};
}

// `broker` and `discoveryComplete` are constants here, not read from the row. The user id and the
// handoff time are left out of the answer.
Json attempt_json(const AttemptRow& a) {
  Json result = a.result_connection_id ? Json{{"connectionId", *a.result_connection_id}} : Json(nullptr);
  return Json{{"id", a.id},
              {"provider", a.provider},
              {"phase", a.phase},
              {"version", a.version},
              {"name", text_or_null(a.name)},
              {"subject", text_or_null(a.subject)},
              {"failure", text_or_null(a.failure)},
              {"broker", false},
              {"reconnectConnectionId", text_or_null(a.reconnect_connection_id)},
              {"maxSelection", a.max_selection},
              {"discoveryComplete", true},
              {"result", result},
              {"expiresAt", iso_time(a.expires_at)},
              {"createdAt", iso_time(a.created_at)}};
}

ApiError connection_gone() {
  return ApiError{404, "connection_not_found", "This connection was deleted or is no longer available."};
}
ApiError attempt_gone() {
  return ApiError{404, "attempt_not_found", "This connection attempt is no longer available."};
}
ApiError destination_gone() {
  return ApiError{404, "destination_not_found", "This account was deleted or is no longer available."};
}

// Carries the current connection as `latest`, so a client holding an old version can see the
// present state and version without another request.
ApiError connection_conflict(const ConnectionRow& c, const char* code, std::string message) {
  return ApiError{409, code, std::move(message), Json{{"latest", connection_json(c)}}};
}

// A brokered connection needs no tokens from the computer, so its empty needs let
// check_credentials pass. Otherwise the account token is needed, and for Facebook also one token
// per Facebook destination: a connection with two Pages needs one account token and two Page
// tokens.
CredentialNeeds account_needs(const ConnectionRow& c, const std::vector<DestinationRow>& destinations) {
  CredentialNeeds n;
  if (c.broker) return n;
  n.connections.push_back(c.id);
  if (c.provider == "facebook")
    for (const auto& d : destinations)
      if (d.provider == "facebook") n.destinations.push_back(d.id);
  return n;
}

// Refusals come in a fixed order: tokens missing, then tokens lost, then a token about to expire.
// A client is thus asked to renew only once all the needed tokens are present and recognized.
ApiResult<void> check_credentials(Connection& conn, const Json& body, const CredentialNeeds& needs, std::uint64_t now) {
  Json credentials = Json::object();
  // Absent or null credentials count as an empty object. That passes when nothing is needed, and
  // otherwise ends in the list of missing ids rather than an invalid request.
  if (auto it = body.find("credentials"); it != body.end() && !it->is_null()) {
    if (!it->is_object())
      return std::unexpected(invalid_request({{"credentials", "The credentials must be an object."}}));
    credentials = *it;
  }
  std::vector<std::pair<std::string, std::string>> connections, destinations;
  Json missing_connections = Json::array(), missing_destinations = Json::array();
  for (const auto& id : needs.connections) {
    if (auto t = carried(credentials, "connections", id, "accessToken"))
      connections.emplace_back(id, *t);
    else
      missing_connections.push_back(id);
  }
  for (const auto& id : needs.destinations) {
    if (auto t = carried(credentials, "destinations", id, "token"))
      destinations.emplace_back(id, *t);
    else
      missing_destinations.push_back(id);
  }
  // Both loops finish before this refusal, so one answer lists every missing token instead of
  // revealing them one at a time.
  if (!missing_connections.empty() || !missing_destinations.empty())
    return refuse(409, "channel_authorization_required",
                  "This computer isn’t authorized for this account. Authorize it on this computer, then try again.",
                  Json{{"connectionIds", missing_connections}, {"destinationIds", missing_destinations}});

  std::optional<std::string> expiring;
  for (const auto& [id, token] : connections) {
    auto digest = TRY(token_digest(token));
    auto s = conn.prepare(
        "SELECT expires_at, revoked_at IS NOT NULL FROM social_grants WHERE connection_id = ? AND access_digest = ?");
    s.bind(1, id).bind_blob(2, digest);
    // An unknown digest and a revoked grant get the same answer. The revoked column is read only
    // after a row was found, thanks to the order of the two tests.
    if (!TRY(s.step()) || s.integer(1) != 0) return std::unexpected(lost(Json{{"connectionId", id}}));
    // Only remembered here, the first one found, because a lost Page token checked below must take
    // precedence.
    if (static_cast<std::uint64_t>(s.integer(0)) <= now + kExpiringMs && !expiring) expiring = id;
  }
  for (const auto& [id, token] : destinations) {
    auto digest = TRY(token_digest(token));
    // The left joins keep the destination row even when the token is unknown, so the refusal can
    // still name its connection. Without a matching grant the first column is NULL (1 AND NULL); a
    // revoked grant, or one belonging to a different connection than the destination's current
    // one, makes it 0. Only 1 passes.
    auto s = conn.prepare(
        "SELECT g.revoked_at IS NULL AND g.connection_id = d.connection_id, d.connection_id "
        "FROM social_destinations d LEFT JOIN social_page_tokens t ON t.destination_id = d.id AND t.digest = ?2 "
        "LEFT JOIN social_grants g ON g.id = t.grant_id WHERE d.id = ?1");
    s.bind(1, id).bind_blob(2, digest);
    bool found = TRY(s.step());
    // No row at all means the destination itself is gone, so there is no connection id to read and
    // null is reported.
    if (!found || s.is_null(0) || s.integer(0) == 0)
      return std::unexpected(
          lost(Json{{"connectionId", found ? Json(s.text(1)) : Json(nullptr)}, {"destinationId", id}}));
  }
  if (expiring)
    return refuse(409, "channel_token_expiring", "The account’s access token expires soon. Renew it and retry.",
                  Json{{"connectionId", *expiring}});
  return {};
}

// Opens no transaction of its own, so a caller that needs the grant and its Page tokens stored
// together or not at all must provide one. Earlier grants of the connection are left untouched.
Result<IssuedGrant> grant_issue(Connection& conn, const ConnectionRow& c, const std::vector<DestinationRow>& pages,
                                std::uint64_t now) {
  IssuedGrant g;
  g.access_token = new_token();
  g.refresh_token = new_token();
  g.expires_at = now + kPlatformAccessMs;
  std::string grant_id = new_uuid();
  // The grant row goes in before the Page tokens, which refer to its id.
  TRY(conn.prepare(
              "INSERT INTO social_grants(id, connection_id, access_digest, refresh_digest, expires_at, created_at) "
              "VALUES(?, ?, ?, ?, ?, ?)")
          .bind(1, grant_id)
          .bind(2, c.id)
          .bind_blob(3, TRY(token_digest(g.access_token)))
          .bind_blob(4, TRY(token_digest(g.refresh_token)))
          .bind(5, g.expires_at)
          .bind(6, now)
          .run());
  // Each Page gets its own token, tied to both grant and destination, and check_credentials later
  // follows that link. An empty list simply issues a grant without Page tokens.
  for (const auto& d : pages) {
    std::string token = new_token();
    TRY(conn.prepare("INSERT INTO social_page_tokens(grant_id, destination_id, digest) VALUES(?, ?, ?)")
            .bind(1, grant_id)
            .bind(2, d.id)
            .bind_blob(3, TRY(token_digest(token)))
            .run());
    // The plain token is moved out only after its digest is stored; this pair is what the caller
    // can still hand over.
    g.pages.emplace_back(d, std::move(token));
  }
  return g;
}

// Leaves out the Page tokens, which the caller has to add where needed. The expiry goes out as the
// raw millisecond value, unlike the ISO times in the other answers.
Json grant_json(const IssuedGrant& g) {
  return Json{{"accessToken", g.access_token}, {"refreshToken", g.refresh_token}, {"expiresAt", g.expires_at}};
}

}  // namespace orvanta::backend
