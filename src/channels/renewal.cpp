/*
 * Hands out a connection's token, renewing it through the backend when it is close to expiry.
 * channels_connection_token takes the connection's lock, loads the record and lets
 * channels_token_settled decide whether it will do as it is. If not, it posts the refresh token
 * and passes the answer to channels_refresh_answer, which stores the new record or marks the old
 * one refused. Errors of the keyring end the call, while a renewal that merely failed still gives
 * back the old record.
 */
#include "channels/renewal.h"

#include <limits>
#include <mutex>

#include "base/clock.h"
#include "channels/transport.h"

namespace orvanta {

// `out` starts as Failed, so each early return below means that the answer held no usable grant
// and the stored record is left alone.
Result<RefreshOutcome> channels_refresh_answer(ChannelTokenStore& store, const std::string& user_id,
                                               const std::string& connection_id, const Connection& old,
                                               std::uint16_t status, const Json& body) {
  RefreshOutcome out;
  if (status >= 200 && status < 300) {
    if (!body.is_object()) return out;
    auto g = body.find("grant");
    if (g == body.end()) return out;
    auto grant = grant_read(*g);
    // grant_read lets an empty access token through, but connection_parse rejects a record with
    // one, so storing it would turn a working connection into a missing one.
    if (!grant || grant->access_token.empty()) return out;
    Connection next = connection_from_grant(*grant, old.provider, old.refresh_token);
    TRY(channels_store_connection(store, user_id, connection_id, next));
    out.kind = RefreshKind::Refreshed;
    out.record = std::move(next);
    return out;
  }
  // Both the status and the code must match; a 409 with another code is an ordinary failure and
  // leaves no mark.
  if (status == 409 && backend_error_code(body) == "channel_authorization_lost") {
    channels_entry_refuse(store, user_id, connection_id, old.stored_at);
    out.kind = RefreshKind::Lost;
  }
  return out;
}

// Moves the record out of `loaded` only when it answers Usable. On none the record is untouched,
// which channels_connection_token relies on when it goes on to renew it.
std::optional<TokenOutcome> channels_token_settled(LoadOutcome<Connection>& loaded,
                                                   std::optional<std::uint64_t> min_life_ms) {
  TokenOutcome out;
  if (loaded.kind == LoadKind::Missing) return out;
  if (loaded.kind == LoadKind::Refused) {
    out.kind = TokenKind::Refused;
    return out;
  }
  Connection& c = loaded.record;
  std::uint64_t now = unix_now_ms();
  if (!c.refresh_token && c.expires_at && *c.expires_at <= now) {
    out.kind = TokenKind::Refused;
    return out;
  }
  std::uint64_t window =
      min_life_ms ? *min_life_ms : (c.provider == "youtube" ? kRenewWindowYoutubeMs : kRenewWindowMs);
  // A huge `min_life_ms` would wrap the sum round to a small number and make an old token look
  // fresh, so the sum stops at the largest value. With `now` 1000000 and a window of 600000,
  // `until` is 1600000: expiry at 1599999 is due for renewal, at 1600000 it isn't.
  std::uint64_t until = now > std::numeric_limits<std::uint64_t>::max() - window
                            ? std::numeric_limits<std::uint64_t>::max()
                            : now + window;
  // A token without a refresh token can't be renewed, so it is used until it expires, however near
  // that is.
  if (c.refresh_token && c.expires_at && *c.expires_at < until) return std::nullopt;
  out.kind = TokenKind::Usable;
  out.record = std::move(c);
  return out;
}

Result<TokenOutcome> channels_connection_token(ChannelTokenStore& store, const std::string& user_id,
                                               const std::string& connection_id,
                                               std::optional<std::uint64_t> min_life_ms, const std::string& bearer,
                                               std::optional<std::uint64_t> forced_stored_at) {
  auto name = TRY(channels_entry_name(store.api_origin(), user_id, EntryKind::Connection, connection_id));
  auto lock_of = store.refresh_lock(name);
  // Held across the HTTP call. Loading and storing take the refused mutex while this lock is held,
  // so code that took the two in the opposite order could deadlock.
  std::lock_guard lock(*lock_of);
  auto loaded = TRY(channels_connection_load(store, user_id, connection_id));
  if (!forced_stored_at)
    if (auto settled = channels_token_settled(loaded, min_life_ms)) return std::move(*settled);
  TokenOutcome out;
  if (loaded.kind == LoadKind::Missing) return out;
  if (loaded.kind == LoadKind::Refused) {
    out.kind = TokenKind::Refused;
    return out;
  }
  Connection& c = loaded.record;
  // Forced: only the record whose token the backend called expiring is renewed; a newer one (or
  // one without a refresh token, unless it has expired) is used as it is.
  if (forced_stored_at && (!c.refresh_token || c.stored_at != *forced_stored_at)) {
    if (!c.refresh_token && c.expires_at && *c.expires_at <= unix_now_ms()) {
      out.kind = TokenKind::Refused;
      return out;
    }
    // For example, if the caller names 500 and the record now says 700, another caller has already
    // renewed it.
    out.kind = TokenKind::Usable;
    out.record = std::move(c);
    return out;
  }
  // The refresh token is present on both ways here: channels_token_settled gives none only when
  // there is one, and the forced branch above returns without one.
  auto answer = channels_http_post(store, bearer, "/social/connections/" + connection_id + "/refresh",
                                   Json{{"refreshToken", *c.refresh_token}});
  if (!answer) {
    // Only a service that couldn't be reached leaves the old token to be tried; anything else
    // (tokens refused for this origin) ends the call.
    if (std::string_view(answer.error().code) != "channels_unreachable") return std::unexpected(answer.error());
    // The old token may still work, since renewal starts before expiry.
    out.kind = TokenKind::RefreshFailed;
    out.record = std::move(c);
    return out;
  }
  auto refreshed = TRY(channels_refresh_answer(store, user_id, connection_id, c, answer->status, answer->body));
  switch (refreshed.kind) {
    case RefreshKind::Refreshed:
      out.kind = TokenKind::Usable;
      out.record = std::move(refreshed.record);
      break;
    case RefreshKind::Lost:
      out.kind = TokenKind::Refused;
      break;
    case RefreshKind::Failed:
      out.kind = TokenKind::RefreshFailed;
      out.record = std::move(c);
      break;
  }
  return out;
}

}  // namespace orvanta
