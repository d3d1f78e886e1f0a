// What the social endpoints share: the stored connections, destinations and connection
// attempts, their records as answered, the grants handed to each computer (kept only as
// digests), and the token checks every call that acts for a platform account makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api.h"
#include "context.h"
#include "db.h"

namespace orvanta::backend {

struct ConnectionRow {
  std::string id, user_id, provider, name, subject, state;  // state: connected, reconnect_required, disconnected
  std::optional<std::string> failure;
  bool broker = false;
  std::string revocation;  // none, pending, failed, confirmed
  std::optional<std::uint64_t> removed_at, checked_at, authorized_at;
  std::int64_t version = 0;
  Json scopes;
  std::uint64_t created_at = 0;
};

struct DestinationRow {
  std::string id, user_id, connection_id, provider, name, kind, remote_id, permission;
  std::optional<std::uint64_t> agent_publishing_at;
  std::int64_t version = 0;
  std::uint64_t created_at = 0;
};

struct AttemptRow {
  std::string id, user_id, provider, phase;
  std::int64_t version = 0;
  std::optional<std::string> name, subject, failure, reconnect_connection_id, result_connection_id;
  std::int64_t max_selection = 20;
  std::optional<std::uint64_t> handed_off_at;
  std::uint64_t created_at = 0, expires_at = 0;
};

inline constexpr std::uint64_t kAttemptMs = 10ull * 60 * 1000;
inline constexpr std::uint64_t kPlatformAccessMs = 60ull * 60 * 1000;

// Rows of the account; nothing when absent or another account's.
Result<std::optional<ConnectionRow>> connection_load(Connection& conn, const std::string& user_id,
                                                     const std::string& id);
Result<std::optional<DestinationRow>> destination_load(Connection& conn, const std::string& user_id,
                                                       const std::string& id);
Result<std::vector<DestinationRow>> destinations_of(Connection& conn, const std::string& connection_id);
// The attempt as of `now`: an unfinished attempt past its time reads `expired`.
Result<std::optional<AttemptRow>> attempt_load(Connection& conn, const std::string& user_id, const std::string& id,
                                               std::uint64_t now);

Json connection_json(const ConnectionRow& c);
Json destination_json(const DestinationRow& d);
Json attempt_json(const AttemptRow& a);
bool attempt_unfinished(std::string_view phase);

ApiError connection_gone();
ApiError attempt_gone();
ApiError destination_gone();
// 409 with the latest connection in `details.latest`.
ApiError connection_conflict(const ConnectionRow& c, const char* code, std::string message);

// The tokens a call needs: the sign-in's access token unless a partner holds it, and the
// token of each Facebook Page under a Facebook sign-in.
struct CredentialNeeds {
  std::vector<std::string> connections;
  std::vector<std::string> destinations;
};
CredentialNeeds account_needs(const ConnectionRow& c, const std::vector<DestinationRow>& destinations);

// Checks the `credentials` a call carries for the accounts it acts for, in this order: tokens
// missing for a needed account (409 `channel_authorization_required`), a token of a revoked or
// replaced grant (409 `channel_authorization_lost`), an access token that expires within a
// minute (409 `channel_token_expiring`, which the desktop answers by renewing and retrying).
ApiResult<void> check_credentials(Connection& conn, const Json& body, const CredentialNeeds& needs, std::uint64_t now);

// A new grant for one computer: access and refresh tokens for the sign-in and a token for each
// Facebook Page under it. Only digests are stored; the tokens are answered once.
struct IssuedGrant {
  std::string access_token, refresh_token;
  std::uint64_t expires_at = 0;
  std::vector<std::pair<DestinationRow, std::string>> pages;
};
Result<IssuedGrant> grant_issue(Connection& conn, const ConnectionRow& c, const std::vector<DestinationRow>& pages,
                                std::uint64_t now);
Json grant_json(const IssuedGrant& g);

}  // namespace orvanta::backend
