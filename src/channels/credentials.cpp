/*
 * Collects the channel tokens that an agent session asked for and sorts the ids it can't have into
 * lists. The sign-in, the ids and the store's origin are checked before any record is read. Each
 * connection is then loaded to learn its platform, and only if that platform is allowed is its
 * token fetched, with renewal where needed. Destinations are just loaded.
 */
#include "channels/credentials.h"

#include "base/clock.h"
#include "channels/calls.h"
#include "channels/renewal.h"
#include "channels/store.h"
#include "channels/transport.h"

namespace orvanta {

namespace {

constexpr std::size_t kMostIdsForAgents = 10;

// Platforms whose tokens agents never get.
bool refused_provider(const std::string& provider) { return provider == "tiktok" || provider == "youtube"; }

Json connection_credential(const Connection& c) {
  // A token without a known expiry gets an explicit null, so the member is present either way.
  return Json{{"accessToken", c.access_token}, {"expiresAt", c.expires_at ? Json(*c.expires_at) : Json()}};
}

}  // namespace

Result<Json> channel_credentials_call(ChannelTokenStore& store, const std::string& user_id, const std::string& bearer,
                                      const std::vector<std::string>& connections,
                                      const std::vector<std::string>& destinations, std::uint64_t min_life_ms) {
  if (!channels_bearer_valid(bearer) || !channels_user_id_valid(user_id))
    return fail("channels_invalid_request", "This session isn’t signed in to orvanta.");
  auto conns = TRY(channels_ids_check(connections, kMostIdsForAgents, "connection"));
  auto dests = TRY(channels_ids_check(destinations, kMostIdsForAgents, "destination"));
  // The agent sends these tokens to the same origin the broker would.
  TRY(channels_origin_safe(store.api_origin()));
  // Read once, so the connections are all measured against the same moment, however long renewals
  // take.
  std::uint64_t now = unix_now_ms();

  Json given_connections = Json::object();
  Json missing_connections = Json::array();
  Json refused_connections = Json::array();
  for (const auto& id : conns) {
    auto loaded = TRY(channels_connection_load(store, user_id, id));
    // Decided before channels_connection_token is called, so no renewal is made for a platform
    // whose token would be withheld.
    if (loaded.kind != LoadKind::Missing && refused_provider(loaded.record.provider)) {
      refused_connections.push_back(id);
      // Listed as missing too, so a caller that reads only `missing` still learns that it has no
      // token for this id.
      missing_connections.push_back(id);
      continue;
    }
    auto token = TRY(channels_connection_token(store, user_id, id, min_life_ms, bearer, std::nullopt));
    switch (token.kind) {
      case TokenKind::Missing:
      // This outcome concerns the stored token, not the platform, so the id goes only into
      // `missing` and not into `refused`.
      case TokenKind::Refused:
        missing_connections.push_back(id);
        break;
      case TokenKind::Usable:
        given_connections[id] = connection_credential(token.record);
        break;
      case TokenKind::RefreshFailed:
        // A failed renewal matters only once the old token has run out. With now at 1000, an
        // expiry of 1000 fails the whole call, even if other tokens were already collected, while
        // 1001 or no expiry still gives the token.
        if (token.record.expires_at && *token.record.expires_at <= now)
          return fail("channel_refresh_failed",
                      "Couldn’t renew this channel’s token on this computer. Check the connection and retry.");
        given_connections[id] = connection_credential(token.record);
        break;
    }
  }

  Json given_destinations = Json::object();
  Json missing_destinations = Json::array();
  for (const auto& id : dests) {
    auto loaded = TRY(channels_destination_load(store, user_id, id));
    if (loaded.kind == LoadKind::Found)
      given_destinations[id] = Json{{"token", loaded.record.token}};
    else
      missing_destinations.push_back(id);
  }

  Json reply = Json::object();
  reply["credentials"] =
      Json{{"connections", std::move(given_connections)}, {"destinations", std::move(given_destinations)}};
  reply["missing"] =
      Json{{"connections", std::move(missing_connections)}, {"destinations", std::move(missing_destinations)}};
  reply["refused"] = Json{{"connections", std::move(refused_connections)}};
  return reply;
}

}  // namespace orvanta
