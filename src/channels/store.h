// The channel-token broker's shared state: tokens of social channels kept in the keyring, one
// entry per connection or destination, and the marks of connections whose authorization the
// backend reported lost (channels-refused.json). Nothing here touches the network; the
// transport it holds is the broker's one road to the backend service.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http_client.h"
#include "platform/secret_store.h"

namespace orvanta {

// The one road from the channel store to the backend service: no redirects followed (a
// redirect answer returns unchanged, so tokens never follow one elsewhere).
class BackendTransport {
 public:
  BackendTransport();
  const net::HttpClient& client() const { return http; }

 private:
  net::HttpClient http;
};

class ChannelTokenStore {
 public:
  ChannelTokenStore(std::string api_origin, std::filesystem::path refused_path, platform::SecretStore secrets,
                    std::shared_ptr<BackendTransport> transport)
      : origin(normal_origin(std::move(api_origin))),
        refused(std::move(refused_path)),
        secrets(std::move(secrets)),
        transport(std::move(transport)) {}

  // The backend's origin, normalised ("scheme://authority", lower case) when it is an http(s)
  // origin at all; any other text is kept as given, and every use of it then fails.
  const std::string& api_origin() const { return origin; }
  const std::filesystem::path& refused_path() const { return refused; }
  const platform::SecretStore& secret_store() const { return secrets; }
  const BackendTransport& backend() const { return *transport; }

  // Held for each whole load-change-save of the refused marks and for each lookup.
  std::mutex& refused_mutex() const { return refused_mu; }

  // The renewal lock of one connection's account name, made on first use and kept.
  std::shared_ptr<std::mutex> refresh_lock(const std::string& account);

  // Which user id a bearer token signs in, as the backend last said (kept for a few minutes,
  // under a digest of the bearer, never the bearer itself).
  std::optional<std::string> bearer_user(const std::string& bearer_digest, std::chrono::steady_clock::time_point now);
  void bearer_user_keep(const std::string& bearer_digest, std::string user_id,
                        std::chrono::steady_clock::time_point now);
  static constexpr std::chrono::minutes kBearerUserLife{5};

 private:
  static std::string normal_origin(std::string given);
  std::string origin;
  std::filesystem::path refused;
  platform::SecretStore secrets;
  std::shared_ptr<BackendTransport> transport;
  mutable std::mutex refused_mu;
  std::mutex locks_mu;
  std::map<std::string, std::shared_ptr<std::mutex>> locks;
  struct Tie {
    std::string user_id;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex ties_mu;
  std::map<std::string, Tie> ties;
};

enum class EntryKind { Connection, Destination };
std::string_view entry_kind_text(EntryKind kind);  // "connection" or "destination"

// The tokens of one connection as kept under its account name.
struct Connection {
  std::uint32_t v = 1;
  std::string provider;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;  // ms since the epoch; none: never expires
  std::uint64_t stored_at = 0;              // names this very record in a refused mark
};

// The token of one destination (a Page or account reached through a connection).
struct Destination {
  std::uint32_t v = 1;
  std::string provider;
  std::string connection_id;
  std::string token;
  std::uint64_t stored_at = 0;
};

// A token grant as the backend sends it.
struct Grant {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;
};

// What reading one record came to. `record` is set for Found and Refused.
enum class LoadKind { Found, Missing, Refused };
template <class R>
struct LoadOutcome {
  LoadKind kind = LoadKind::Missing;
  R record;
};

// 1 to 200 bytes of printable ASCII (33 to 126) without '|': user ids and every id that becomes
// part of an account name, which then splits back into its parts uniquely.
bool channels_user_id_valid(std::string_view text);

// "{origin}|{user}|{kind}|{id}", or `channels_invalid_request` naming what is wrong.
Result<std::string> channels_entry_name(const std::string& origin, const std::string& user_id, EntryKind kind,
                                        const std::string& id);

// The records' stored text: compact JSON, keys in a fixed order.
std::string connection_text(const Connection& c);
std::string destination_text(const Destination& d);
// The records read back; none when the text isn't a usable record.
std::optional<Connection> connection_parse(std::string_view text);
std::optional<Destination> destination_parse(std::string_view text);
// A grant out of a backend answer; none when it can't be read (an absent `refreshToken` or
// `expiresAt` reads as none; a negative or fractional expiry makes it unreadable).
std::optional<Grant> grant_read(const Json& v);
// A new record from a grant, stored now: the grant's refresh token when it has a non-empty one,
// else `fallback_refresh`.
Connection connection_from_grant(const Grant& grant, const std::string& provider,
                                 std::optional<std::string> fallback_refresh);

Result<LoadOutcome<Connection>> channels_connection_load(ChannelTokenStore& store, const std::string& user_id,
                                                         const std::string& connection_id);
Result<LoadOutcome<Destination>> channels_destination_load(ChannelTokenStore& store, const std::string& user_id,
                                                           const std::string& destination_id);
// The records of several connections and destinations, read from the keyring together (the
// lookups travel at once), each as its own load gives it, in the order asked.
struct RecordsLoaded {
  std::vector<LoadOutcome<Connection>> connections;
  std::vector<LoadOutcome<Destination>> destinations;
};
Result<RecordsLoaded> channels_records_load(ChannelTokenStore& store, const std::string& user_id,
                                            const std::vector<std::string>& connection_ids,
                                            const std::vector<std::string>& destination_ids);
// Writes one record and clears its refused mark.
Status channels_store_connection(ChannelTokenStore& store, const std::string& user_id, const std::string& connection_id,
                                 const Connection& c);
Status channels_store_destination(ChannelTokenStore& store, const std::string& user_id,
                                  const std::string& destination_id, const Destination& d);
// Deletes one entry (an absent one counts as deleted) and clears its refused mark.
Status channels_entry_delete(ChannelTokenStore& store, const std::string& user_id, EntryKind kind,
                             const std::string& id);
// Marks the connection record stored at `stored_at` refused; a record stored later under the
// same name isn't.
void channels_entry_refuse(ChannelTokenStore& store, const std::string& user_id, const std::string& connection_id,
                           std::uint64_t stored_at);
void channels_refused_clear(ChannelTokenStore& store, const std::string& account);

// The marks file, read and written only under the refused lock. An unreadable or malformed file
// holds no marks; an empty map removes the file.
std::map<std::string, std::uint64_t> channels_refused_load(const std::filesystem::path& path);
Status channels_refused_save(const std::filesystem::path& path, const std::map<std::string, std::uint64_t>& marks);

// The credential-store failure as the broker reports it.
AppError channel_store_unavailable(const AppError& cause);

}  // namespace orvanta
