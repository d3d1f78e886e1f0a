// Command-line sign-ins. A command-line client opens a request and shows its 8-letter code; the
// person approves or denies it in the app (Account & settings); the client polls with its
// secret device code and receives a session once approved. The desktop also creates separate
// command-line sessions for the agents of its sessions (POST /auth/cli/sessions).
//
//   POST /auth/cli/requests            {clientName?, clientVersion?, hostname?} -> userCode, deviceCode
//   POST /auth/cli/token               {deviceCode} -> status pending | denied | approved (+ session)
//   GET  /auth/cli/requests/{code}     the request record, for the signed-in account
//   POST /auth/cli/requests/{code}/approve, …/deny
//   POST /auth/cli/sessions            a new command-line session of the signed-in account
#pragma once

#include "context.h"

namespace orvanta::backend {

// 8 letters of these 20 consonants: no vowels, no Y, no digits.
inline constexpr std::string_view kCodeLetters = "BCDFGHJKLMNPQRSTVWXZ";

Routed cli_signin_route(Context& ctx, const Call& call);
Status cli_signin_purge(Connection& conn, std::uint64_t now);

}  // namespace orvanta::backend
