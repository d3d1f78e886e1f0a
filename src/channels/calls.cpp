/*
 * Carries a page's request to the backend with channel tokens attached, and keeps those tokens out
 * of the reply. channels_call checks the request, builds one Call as shared working state, and
 * hands it to refresh_route or sending_route. These load tokens from the store, post the body, and
 * store or delete entries according to the answer. On the way, the tokens they handle are gathered
 * in the Call's secret set. The reply must be built last, because it strips the very members that
 * storing reads and needs the full secret set.
 */
#include "channels/calls.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/json_read.h"
#include "channels/renewal.h"
#include "channels/store.h"
#include "channels/transport.h"

namespace orvanta {

namespace {

constexpr std::size_t kMostIdsPerCall = 10;

// Empty pieces are kept: "a//b" gives "a", "" and "b", and a trailing slash gives a last empty
// piece. channels_path_kind depends on this, since the empty piece then fails the segment check
// and the path is refused.
std::vector<std::string_view> split_path(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto slash = rest.find('/', start);
    out.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// The working state of one call: which records' tokens went into the body, every token seen,
// and what was stored.
struct Call {
  // The store and the request are held by reference, so both must outlive the Call.
  ChannelTokenStore& store;
  const CallRequest& req;
  std::vector<std::string> connections;   // of `needs`, without duplicates
  std::vector<std::string> destinations;  // of `needs`, without duplicates
  // Connection id to the stored_at of the record whose token was last sent. It tells a later step
  // which stored version the backend's complaint is about.
  std::map<std::string, std::uint64_t> injected;
  SecretSet secrets;
  std::vector<std::string> stored_connections;
  std::vector<std::string> stored_destinations;

  void secret(const std::string& s) {
    // A very short token could turn up inside ordinary text and blank out harmless values, so it
    // is left out of the set.
    if (s.size() >= kCallSecretMinBytes) secrets.add(s);
  }
  void secrets_of(const Connection& c) {
    secret(c.access_token);
    if (c.refresh_token) secret(*c.refresh_token);
  }
  static void note(std::vector<std::string>& list, const std::string& id) {
    // Keeps the list free of duplicates, as an id can be stored more than once in a call.
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }

  OrderedJson reply(std::uint16_t status, Json body) const {
    // Two passes: the first drops members known by name to carry tokens, the second catches a
    // token repeated elsewhere, such as inside an error message. `stored` is added afterwards and
    // holds ids only.
    channels_redact_keys(body);
    channels_redact_secrets(body, secrets);
    OrderedJson out = OrderedJson::object();
    out["status"] = status;
    out["body"] = std::move(body);
    out["stored"] = OrderedJson{{"connections", stored_connections}, {"destinations", stored_destinations}};
    return out;
  }
};

// Takes the body by value, so the credentials added here stay in this copy and a second send
// starts again from the caller's clean body.
Result<BackendAnswer> send_with_credentials(Call& call, Json body) {
  // Every record is read at once; only a connection due for renewal is read again, under its
  // lock, by the renewal.
  auto records = TRY(channels_records_load(call.store, call.req.user_id, call.connections, call.destinations));
  Json connections = Json::object();
  // records.connections[i] is taken as the record of call.connections[i]; the two lists are
  // matched by position, not by id.
  for (std::size_t i = 0; i < call.connections.size(); ++i) {
    const auto& id = call.connections[i];
    // A record that can be decided as loaded gives its outcome at once. Only an empty result goes
    // on to channels_connection_token, which may contact the backend.
    auto settled = channels_token_settled(records.connections[i], std::nullopt);
    TokenOutcome token = settled ? std::move(*settled)
                                 : TRY(channels_connection_token(call.store, call.req.user_id, id, std::nullopt,
                                                                 call.req.bearer, std::nullopt));
    // A token whose renewal failed is still sent, leaving the decision to the backend. Other
    // outcomes leave the id out of the credentials, and the request goes out without it.
    if (token.kind != TokenKind::Usable && token.kind != TokenKind::RefreshFailed) continue;
    const Connection& c = token.record;
    connections[id] = Json{{"accessToken", c.access_token}, {"expiresAt", c.expires_at ? Json(*c.expires_at) : Json()}};
    // Recorded only for tokens that really go into the body, so an id missing from this map was
    // not sent.
    call.injected[id] = c.stored_at;
    call.secrets_of(c);
  }
  Json destinations = Json::object();
  for (std::size_t i = 0; i < call.destinations.size(); ++i) {
    const auto& id = call.destinations[i];
    const auto& loaded = records.destinations[i];
    if (loaded.kind != LoadKind::Found) continue;
    destinations[id] = Json{{"token", loaded.record.token}};
    call.secret(loaded.record.token);
  }
  // With no token to attach, the body goes out without a `credentials` member, and an empty half
  // is left out too.
  if (!connections.empty() || !destinations.empty()) {
    Json credentials = Json::object();
    if (!connections.empty()) credentials["connections"] = std::move(connections);
    if (!destinations.empty()) credentials["destinations"] = std::move(destinations);
    body["credentials"] = std::move(credentials);
  }
  return channels_http_post(call.store, call.req.bearer, call.req.path, body);
}

// Takes the pointer of a member lookup, so a missing id (null) is simply not valid.
bool answer_id_valid(const std::string* id) { return id && channels_segment_valid(*id) && channels_user_id_valid(*id); }

// Destinations are stored only under a connection stored here, whose provider they take: the
// backend's list names no provider, and a guessed one would file the tokens wrongly.
Status store_destinations(Call& call, const std::string& connection_id, const Json* list) {
  // Reads the connection from the store, not from the answer. In a handoff this works because
  // store_handoff has already stored the connection when the answer held a grant.
  auto owner = TRY(channels_connection_load(call.store, call.req.user_id, connection_id));
  if (owner.kind == LoadKind::Missing) return {};
  if (!list || !list->is_array()) return {};
  for (const auto& item : *list) {
    const std::string* id = json_text_member(item, "destinationId");
    const std::string* token = json_text_member(item, "token");
    // One unusable item is skipped and the rest are still stored, while a store error ends the
    // loop with earlier items already kept.
    if (!answer_id_valid(id) || !token || token->empty()) continue;
    // Added to the secrets before storing, so the reply also hides this token where it appears
    // outside `destinations`.
    call.secret(*token);
    Destination d{1, owner.record.provider, connection_id, *token, unix_now_ms()};
    TRY(channels_store_destination(call.store, call.req.user_id, *id, d));
    Call::note(call.stored_destinations, *id);
  }
  return {};
}

Status store_handoff(Call& call, const Json& body) {
  const Json* connection = json_member(body, "connection");
  const std::string* id = connection ? json_text_member(*connection, "id") : nullptr;
  const std::string* provider = connection ? json_text_member(*connection, "provider") : nullptr;
  // Without its provider a connection can't be filed: its tokens would be offered for the wrong
  // platform.
  if (!answer_id_valid(id) || !provider || provider->empty())
    return fail("channels_bad_answer", "orvanta sent a connection this app can’t read.");
  // The grant is optional: without one nothing is stored for the connection itself, and its
  // destinations are kept only if the connection is already in the store.
  if (const Json* g = json_member(*connection, "grant"); g && !g->is_null()) {
    auto grant = grant_read(*g);
    if (grant) call.secret(grant->access_token);
    if (grant && grant->refresh_token) call.secret(*grant->refresh_token);
    // A grant that can be read but has an empty access token is refused like an unreadable one,
    // before anything is stored.
    if (!grant || grant->access_token.empty())
      return fail("channels_bad_answer", "orvanta sent a grant this app can’t read.");
    Connection c = connection_from_grant(*grant, *provider, std::nullopt);
    TRY(channels_store_connection(call.store, call.req.user_id, *id, c));
    Call::note(call.stored_connections, *id);
  }
  return store_destinations(call, *id, json_member(body, "destinations"));
}

// Renews one connection at the page's request. The stored refresh token goes into the body, the
// backend's answer goes to channels_refresh_answer to be judged, and the page gets the same answer
// without its tokens.
Result<OrderedJson> refresh_route(Call& call, const std::string& connection_id, Json body) {
  auto name = TRY(channels_entry_name(call.store.api_origin(), call.req.user_id, EntryKind::Connection, connection_id));
  auto lock_of = call.store.refresh_lock(name);
  // Held from before the load until the answer has been handled. Another holder of this entry's
  // lock then waits and reads what was stored here, instead of sending a refresh token that has
  // just been used. lock_of is declared first, so it is destroyed only after the unlock.
  std::lock_guard lock(*lock_of);
  auto loaded = TRY(channels_connection_load(call.store, call.req.user_id, connection_id));
  // Without a refresh token there is nothing to send, so the page gets a 409 made here and the
  // backend isn't asked.
  if (loaded.kind != LoadKind::Found || !loaded.record.refresh_token) {
    Json answer = {{"error", "channel_authorization_required"},
                   {"message", "Authorize this channel on this computer."},
                   {"details", {{"connectionIds", Json::array({connection_id})}, {"destinationIds", Json::array()}}}};
    return call.reply(409, std::move(answer));
  }
  const Connection& old = loaded.record;
  // The old tokens are secrets too: the backend may repeat one in its answer even when the renewal
  // fails.
  call.secrets_of(old);
  body["refreshToken"] = *old.refresh_token;
  auto answer = TRY(channels_http_post(call.store, call.req.bearer, call.req.path, body));
  // Runs for any status, since the judging is done by the callee, and must come before answer.body
  // is moved into the reply.
  auto outcome =
      TRY(channels_refresh_answer(call.store, call.req.user_id, connection_id, old, answer.status, answer.body));
  if (outcome.kind == RefreshKind::Refreshed) {
    Call::note(call.stored_connections, connection_id);
    call.secrets_of(outcome.record);
  }
  return call.reply(answer.status, std::move(answer.body));
}

// Sends the request, at most twice, then acts on the last answer. An answer outside 200 to 299
// changes no entry in the switch below, and goes back to the page with its status.
Result<OrderedJson> sending_route(Call& call, const ChannelPath& path, const Json& body) {
  auto answer = TRY(send_with_credentials(call, body));
  if (answer.status == 409 && backend_error_code(answer.body) == "channel_token_expiring") {
    auto id = backend_error_connection_id(answer.body);
    auto was = id ? call.injected.find(*id) : call.injected.end();
    // Only a connection whose token was in the body just sent is renewed. An id the backend names
    // but that wasn't sent, or no id at all, skips the retry.
    if (was != call.injected.end()) {
      auto renewed =
          TRY(channels_connection_token(call.store, call.req.user_id, *id, std::nullopt, call.req.bearer, was->second));
      if (renewed.kind == TokenKind::Usable || renewed.kind == TokenKind::RefreshFailed)
        call.secrets_of(renewed.record);
      // The second send records its own stamps. A stamp left from the first would make the check
      // below blame a token that wasn't in the last request. The secrets are kept, since both
      // sends' tokens must stay hidden.
      call.injected.clear();
      answer = TRY(send_with_credentials(call, body));
    }
  }
  // Looks at the answer of the retry if there was one. The stamp goes along with the id, so the
  // refusal names the stored version that was sent.
  if (answer.status == 409 && backend_error_code(answer.body) == "channel_authorization_lost") {
    auto id = backend_error_connection_id(answer.body);
    if (auto was = id ? call.injected.find(*id) : call.injected.end(); was != call.injected.end())
      channels_entry_refuse(call.store, call.req.user_id, *id, was->second);
  }
  if (answer.status >= 200 && answer.status < 300) {
    switch (path.kind) {
      case ChannelPathKind::Handoff:
        TRY(store_handoff(call, answer.body));
        break;
      case ChannelPathKind::Check: {
        const Json* handoff = json_member(answer.body, "handoff");
        // A check answer carries its destinations inside `handoff`; when that is absent, a null
        // list is passed and nothing is stored.
        TRY(store_destinations(call, path.connection_id, handoff ? json_member(*handoff, "destinations") : nullptr));
        break;
      }
      // Entries are removed only after the backend has accepted the disconnect. Besides the
      // connection in the path, the ids listed in `needs` go as well, so the page decides which
      // related entries disappear.
      case ChannelPathKind::Disconnect:
        TRY(channels_entry_delete(call.store, call.req.user_id, EntryKind::Connection, path.connection_id));
        for (const auto& id : call.connections)
          TRY(channels_entry_delete(call.store, call.req.user_id, EntryKind::Connection, id));
        for (const auto& id : call.destinations)
          TRY(channels_entry_delete(call.store, call.req.user_id, EntryKind::Destination, id));
        break;
      // Refresh doesn't reach this switch, because channels_call sends it to refresh_route; the
      // label keeps the switch complete.
      case ChannelPathKind::Refresh:
      case ChannelPathKind::Plain:
        break;
    }
  }
  return call.reply(answer.status, std::move(answer.body));
}

// The flag stays set for everything under a "destinations" member. In
// {"token":"a","destinations":[{"token":"b"}]} the inner token is removed and the outer one stays,
// as a plain "token" elsewhere may mean something else.
void redact_keys(Json& v, bool below_destinations) {
  if (v.is_array()) {
    for (auto& e : v) redact_keys(e, below_destinations);
    return;
  }
  if (!v.is_object()) return;
  // Erased before the loop below starts, so no iterator is invalidated and removed subtrees aren't
  // walked.
  for (const char* key : {"grant", "handoff", "accessToken", "refreshToken", "credentials"}) v.erase(key);
  if (below_destinations) v.erase("token");
  for (auto it = v.begin(); it != v.end(); ++it)
    redact_keys(it.value(), below_destinations || it.key() == "destinations");
}

}  // namespace

bool channels_bearer_valid(std::string_view text) {
  if (text.empty() || text.size() > 8192) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 33 && b <= 126;
  });
}

bool channels_segment_valid(std::string_view text) {
  if (text.empty() || text.size() > 200 || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

Result<std::vector<std::string>> channels_ids_check(const std::vector<std::string>& ids, std::size_t most,
                                                    std::string_view word) {
  // Counted before duplicates are dropped: with a limit of 10, eleven copies of one id are
  // refused.
  if (ids.size() > most)
    return fail("channels_invalid_request",
                "At most " + std::to_string(most) + " " + std::string(word) + " in one call.");
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (!channels_segment_valid(id) || !channels_user_id_valid(id))
      return fail("channels_invalid_request", "Not a " + std::string(word) + " id.");
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// Matches whole paths against fixed shapes. For "/social/connections/abc/check" the pieces are
// social, connections, abc and check, giving Check with "abc". Since each piece must pass the
// segment check, a query string or a percent escape makes the path unknown.
std::optional<ChannelPath> channels_path_kind(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  auto seg = split_path(path.substr(1));
  // The shapes below have two to five pieces; a longer one needs this bound raised.
  if (seg.size() < 2 || seg.size() > 5) return std::nullopt;
  for (auto s : seg)
    if (!channels_segment_valid(s)) return std::nullopt;
  auto is = [&](std::initializer_list<std::string_view> shape) {
    if (seg.size() != shape.size()) return false;
    std::size_t i = 0;
    for (auto want : shape) {
      if (want != "{id}" && seg[i] != want) return false;
      ++i;
    }
    return true;
  };
  // Reads the third piece, so it may be used only after a shape with an id in that place has
  // matched.
  auto with_id = [&](ChannelPathKind k) { return ChannelPath{k, std::string(seg[2])}; };
  // The id in this path is an attempt, not a connection, so connection_id stays empty; the
  // connection's id comes from the answer.
  if (is({"social", "attempts", "{id}", "handoff"})) return ChannelPath{ChannelPathKind::Handoff, {}};
  if (is({"social", "connections", "{id}", "refresh"})) return with_id(ChannelPathKind::Refresh);
  if (is({"social", "connections", "{id}", "check"})) return with_id(ChannelPathKind::Check);
  if (is({"social", "connections", "{id}", "disconnect"})) return with_id(ChannelPathKind::Disconnect);
  static const std::initializer_list<std::string_view> plain[] = {
      {"social", "preflight"},
      {"social", "tiktok", "preflight"},
      {"publication-stats", "refresh"},
      {"projects", "{id}", "publications"},
      {"publications", "{id}", "cancel"},
      {"publications", "{id}", "reschedule"},
      {"publications", "{id}", "targets", "{id}", "actions"}};
  for (const auto& shape : plain)
    if (is(shape)) return ChannelPath{ChannelPathKind::Plain, {}};
  return std::nullopt;
}

void channels_redact_keys(Json& value) { redact_keys(value, false); }

void channels_redact_secrets(Json& value, const SecretSet& secrets) {
  if (secrets.empty()) return;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // The whole text is replaced, not just the secret within it. `s` refers into `value` and must
    // not be used after this assignment.
    if (redact(s, secrets) != s) value = std::string(kRedacted);
    return;
  }
  if (value.is_array() || value.is_object())
    for (auto& e : value) channels_redact_secrets(e, secrets);
}

// All checks of the request itself come before the first use of the store, so a malformed request
// reads no token.
Result<OrderedJson> channels_call(ChannelTokenStore& store, CallRequest request) {
  if (request.method != "POST") return fail("channels_invalid_request", "Only POST requests carry channel tokens.");
  auto path = channels_path_kind(request.path);
  if (!path) return fail("channels_path_not_allowed", "This request can’t carry channel tokens.");
  if (!channels_bearer_valid(request.bearer)) return fail("channels_invalid_request", "Sign in to orvanta first.");
  if (!channels_user_id_valid(request.user_id)) return fail("channels_invalid_request", "Not a user id.");
  auto connections = TRY(channels_ids_check(request.needs.connections, kMostIdsPerCall, "connection"));
  auto destinations = TRY(channels_ids_check(request.needs.destinations, kMostIdsPerCall, "destination"));
  // Moves the body out of the request, so later steps must use this local one and not
  // call.req.body.
  Json body = request.body.is_null() ? Json::object() : std::move(request.body);
  if (!body.is_object()) return fail("channels_invalid_request", "The request body must be a JSON object.");
  // The page can't supply tokens of its own.
  body.erase("credentials");

  Call call{store, request, std::move(connections), std::move(destinations), {}, {}, {}, {}};
  // No token is read for a user id the bearer doesn't sign in.
  if (auto refused = TRY(channels_bearer_tie(store, request.bearer, request.user_id)))
    return call.reply(refused->status, std::move(refused->body));
  // Refresh has its own route because it sends the refresh token, while the other kinds send
  // access and destination tokens under `credentials`.
  if (path->kind == ChannelPathKind::Refresh) return refresh_route(call, path->connection_id, std::move(body));
  return sending_route(call, *path, body);
}

}  // namespace orvanta
