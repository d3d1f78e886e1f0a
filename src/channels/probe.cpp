/*
 * Reads what the keyring holds for the asked ids and answers a status for each, or deletes those
 * entries. Both functions check the user id and both id lists before they touch an entry, so a
 * malformed request fails as a whole. After that they differ: the probe turns a failed load into
 * the status of that one id and goes on, while forgetting stops at the first deletion that fails.
 */
#include "channels/probe.h"

#include <string_view>

#include "base/clock.h"
#include "channels/calls.h"
#include "channels/store.h"

namespace orvanta {

namespace {

constexpr std::size_t kMostIdsPerProbe = 200;

std::vector<std::string> ids_of(const std::vector<ConnRef>& refs) {
  std::vector<std::string> ids;
  ids.reserve(refs.size());
  for (const auto& r : refs) ids.push_back(r.id);
  return ids;
}

// Error codes other than the store's own, such as the one for a bad id, come out as "missing".
const char* failed_status(const AppError& e) {
  return std::string_view(e.code) == "channel_store_unavailable" ? "unavailable" : "missing";
}

}  // namespace

Result<Json> channels_probe(ChannelTokenStore& store, const std::string& user_id,
                            const std::vector<ConnRef>& connections, const std::vector<std::string>& destinations) {
  // Checked up front because a bad user id would otherwise fail inside each load and be shown as
  // "missing" for every id.
  if (!channels_user_id_valid(user_id)) return fail("channels_invalid_request", "Not a user id.");
  // Only the check's verdict is used here: the loop below needs the whole refs, since each may
  // name a provider.
  TRY(channels_ids_check(ids_of(connections), kMostIdsPerProbe, "connection"));
  auto dests = TRY(channels_ids_check(destinations, kMostIdsPerProbe, "destination"));
  std::uint64_t now = unix_now_ms();
  Json conn_status = Json::object();
  for (const auto& ref : connections) {
    auto loaded = channels_connection_load(store, user_id, ref.id);
    const char* status = "missing";
    if (!loaded) {
      status = failed_status(loaded.error());
    } else if (loaded->kind == LoadKind::Refused) {
      status = "refused";
    } else if (loaded->kind == LoadKind::Found) {
      const Connection& c = loaded->record;
      // A record of another provider counts as missing before its expiry is looked at. An expired
      // token is still "ok" when a refresh token can replace it; without one, a token expiring at
      // 1000 is refused once `now` is 1000.
      if (ref.provider && *ref.provider != c.provider)
        status = "missing";
      else if (!c.refresh_token && c.expires_at && *c.expires_at <= now)
        status = "refused";
      else
        status = "ok";
    }
    conn_status[ref.id] = status;
  }
  Json dest_status = Json::object();
  for (const auto& id : dests) {
    auto loaded = channels_destination_load(store, user_id, id);
    const char* status = "missing";
    if (!loaded)
      status = failed_status(loaded.error());
    else if (loaded->kind == LoadKind::Found)
      status = "ok";
    else if (loaded->kind == LoadKind::Refused)
      status = "refused";
    dest_status[id] = status;
  }
  return Json{{"connections", std::move(conn_status)}, {"destinations", std::move(dest_status)}};
}

Result<OrderedJson> channels_forget(ChannelTokenStore& store, const std::string& user_id,
                                    const std::vector<ConnRef>& connections,
                                    const std::vector<std::string>& destinations) {
  if (!channels_user_id_valid(user_id)) return fail("channels_invalid_request", "Not a user id.");
  auto conns = TRY(channels_ids_check(ids_of(connections), kMostIdsPerProbe, "connection"));
  auto dests = TRY(channels_ids_check(destinations, kMostIdsPerProbe, "destination"));
  // Entries deleted before a failure stay deleted; asking again is harmless, since an absent entry
  // counts as deleted.
  for (const auto& id : conns) TRY(channels_entry_delete(store, user_id, EntryKind::Connection, id));
  for (const auto& id : dests) TRY(channels_entry_delete(store, user_id, EntryKind::Destination, id));
  OrderedJson out = OrderedJson::object();
  out["connections"] = conns;
  out["destinations"] = dests;
  return out;
}

}  // namespace orvanta
