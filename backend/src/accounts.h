// Accounts and their signed-in sessions: the /auth/native/* account endpoints, /auth/me and
// /auth/sessions, and what the other groups need of them (the bearer check, issuing a session).
#pragma once

#include <string>

#include "context.h"

namespace orvanta::backend {

inline constexpr std::uint64_t kAccessTokenSeconds = 3600;

// The account and session behind a request's bearer token.
struct Principal {
  std::string user_id;
  std::string session_id;
  std::string email;
};

// Checks `Authorization: Bearer …`; 401 `invalid_token` when missing, unknown, expired or revoked.
ApiResult<Principal> authenticate(Context& ctx, const Call& call);

struct UserRecord {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
};
Json user_json(const UserRecord& u);
Result<std::optional<UserRecord>> user_by_id(Connection& conn, const std::string& id);

struct IssuedTokens {
  std::string session_id;
  std::string access_token;
  std::string refresh_token;
};
// Starts a new session for the user and issues its first tokens; run inside a transaction.
Result<IssuedTokens> session_start(Connection& conn, const std::string& user_id, std::string_view client,
                                   std::string_view user_agent, std::string_view ip, std::uint64_t now);
// New access and refresh tokens for an existing session; run inside a transaction.
Result<IssuedTokens> session_tokens(Connection& conn, const std::string& session_id, std::uint64_t now);
// The session answer: accessToken, refreshToken, expiresIn, user.
Json session_answer(const IssuedTokens& t, const UserRecord& u);

// "desktop" for the application's window, "cli" for the command-line client, "web" otherwise.
std::string client_kind(const net::Request& req);
// The request's User-Agent, cut to a sane length.
std::string user_agent_of(const net::Request& req);

// E-mail form check and its case-folded key.
bool email_valid(std::string_view email);
std::string email_key(std::string_view email);

Routed accounts_route(Context& ctx, const Call& call);

// Deletes expired tokens and codes; run now and then.
Status accounts_purge(Connection& conn, std::uint64_t now);

}  // namespace orvanta::backend
