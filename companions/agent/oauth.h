// The standard OAuth 2.0 pieces of plan sign-ins: the flows this build can run (authorization
// code with PKCE over a loopback redirect, or device authorization), the PKCE pair, and the
// form and query encodings both flows speak.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "lines.h"
#include "net/http_client.h"

namespace orvanta::agent {

enum class OAuthGrant { Pkce, Device };

struct OAuthFlow {
  std::string plan;  // the sign-in id ("openrouter", …)
  OAuthGrant grant = OAuthGrant::Pkce;
  std::string authorize_url;  // PKCE: where the browser goes
  std::string token_url;      // both: where codes become tokens
  std::string device_url;     // device: where a device code is asked for
  std::string client_id;      // orvanta's registration with the provider
  std::string scope;          // empty: none sent
  // The port the registration names for the loopback redirect; 0: any free port.
  std::uint16_t loopback_port = 0;
};

// The flow of a plan when this build can sign in to it: its provider publishes a standard flow
// for other applications and orvanta's client registration for it was set when this was built.
// A test that starts the agent itself may replace the whole table through the variable
// ORVANTA_AGENT_TEST_OAUTH ({"<plan>": {"authorize", "token", "device", "client_id"}}); the
// desktop never passes it, since it clears the environment of every agent it starts.
std::optional<OAuthFlow> oauth_flow_find(const std::string& plan);

struct Pkce {
  std::string verifier;   // 43 characters of the URL-safe alphabet
  std::string challenge;  // BASE64URL(SHA-256(verifier)), method S256
};
Result<Pkce> pkce_new();
Result<std::string> pkce_challenge(std::string_view verifier);

// `base` with the fields appended as its query ("?" or "&").
std::string url_with_query(const std::string& base, const std::vector<std::pair<std::string, std::string>>& fields);

// The client every sign-in request goes through: bounded, and never through a proxy named by the
// environment (its requests carry codes and tokens).
net::HttpClient oauth_http_client();

// The token answer of a token endpoint as the credential the desktop keeps:
// {"type":"oauth","access","refresh"?,"expires"? (ms since 1970),"tokenType"?,"scope"?,"plan"}.
// None when the answer holds no access token.
std::optional<Json> oauth_credential_from(const std::string& plan, const Json& answer);

// A plan sign-in whose access token has expired or expires within a minute, renewed with its
// refresh token under a lease (cred.modify_begin / cred.modify_end), so that two agents never
// renew the same sign-in at once and a sign-in renewed meanwhile by another is taken as it is.
// Anything else, and a renewal that fails, comes back as it was: the provider then refuses it
// and the caller reports the sign-in as expired.
Json oauth_credential_fresh(LineChannel& ch, const std::string& provider_id, Json credential,
                            const std::atomic<bool>* cancel);

}  // namespace orvanta::agent
