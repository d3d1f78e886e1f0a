// Renewal of a stored connection's access token through the backend service, one renewal of a
// connection at a time: the connection's lock is held from reading its record until the new
// one is stored, so a caller that waited finds the fresh token and doesn't renew again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "channels/store.h"

namespace orvanta {

enum class TokenKind {
  Usable,         // the stored record, or the one just stored by a renewal
  Missing,        // nothing usable stored
  Refused,        // refused, expired without a refresh token, or the authorization is lost
  RefreshFailed,  // a renewal was needed but failed; `record` is the old one, still stored
};
struct TokenOutcome {
  TokenKind kind = TokenKind::Missing;
  Connection record;  // for Usable and RefreshFailed
};

enum class RefreshKind { Refreshed, Lost, Failed };
struct RefreshOutcome {
  RefreshKind kind = RefreshKind::Failed;
  Connection record;  // the new record, for Refreshed
};

// Windows before expiry within which a token is renewed, unless the caller names its own.
inline constexpr std::uint64_t kRenewWindowMs = 600000;
inline constexpr std::uint64_t kRenewWindowYoutubeMs = 2700000;

// A token for the connection, renewed first when it expires within `min_life_ms` (or the
// provider's window). `forced_stored_at`: the backend called the token of the record stored
// then expiring, so that record is renewed whatever its expiry, and a newer one is used as it is.
Result<TokenOutcome> channels_connection_token(ChannelTokenStore& store, const std::string& user_id,
                                               const std::string& connection_id,
                                               std::optional<std::uint64_t> min_life_ms, const std::string& bearer,
                                               std::optional<std::uint64_t> forced_stored_at);

// What a read record comes to without a renewal (missing, refused, expired without a refresh
// token, or fresh enough for `min_life_ms` or the provider's window), taking its record; none
// when it is due for one, which then takes the connection's lock and reads the record again.
std::optional<TokenOutcome> channels_token_settled(LoadOutcome<Connection>& loaded,
                                                   std::optional<std::uint64_t> min_life_ms);

// Takes the backend's answer to a renewal of `old`: stores the new grant, marks the connection
// refused when its authorization is lost, or says it failed.
Result<RefreshOutcome> channels_refresh_answer(ChannelTokenStore& store, const std::string& user_id,
                                               const std::string& connection_id, const Connection& old,
                                               std::uint16_t status, const Json& body);

}  // namespace orvanta
