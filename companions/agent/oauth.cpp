/*
 * Finds the OAuth flow for a plan, prepares PKCE pairs and query URLs, and keeps stored sign-ins
 * usable by renewing them shortly before they expire. oauth_flow_find decides what is possible:
 * without a flow, a plan is neither offered for sign-in nor renewed. Token answers from a renewal
 * pass through oauth_credential_from, which sets the shape of the credential that needs_renewal
 * later reads. A renewal runs in a fixed order: check the caller's copy, take the lease, check the
 * store's copy again, ask the token endpoint, end the lease.
 */
#include "oauth.h"

#include <chrono>
#include <cstdlib>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "known_providers.h"

// orvanta's client registrations, one per plan, set when the agent is built (oauth_clients.cmake);
// empty means this build can't sign in to that plan.
#ifndef ORVANTA_OAUTH_CLIENT_GITHUB_COPILOT
#define ORVANTA_OAUTH_CLIENT_GITHUB_COPILOT ""
#endif

namespace orvanta::agent {
namespace {

// The plans whose provider publishes a standard OAuth 2.0 flow for other applications. GitHub
// offers device authorization to any registered OAuth app. ChatGPT, Claude, Codex, OpenRouter,
// Grok and Kimi sign in only their own applications (or through flows that aren't OAuth 2.0),
// so they have no row.
struct PublishedFlow {
  const char* plan;
  OAuthGrant grant;
  const char* authorize;
  const char* token;
  const char* device;
  const char* scope;
  // When this is empty, oauth_flow_find passes over the row, so a plan can be listed here even in
  // a build that has no registration for it.
  const char* client_id;
};

constexpr PublishedFlow kPublished[] = {
    {"github-copilot", OAuthGrant::Device, "", "https://github.com/login/oauth/access_token",
     "https://github.com/login/device/code", "read:user", ORVANTA_OAUTH_CLIENT_GITHUB_COPILOT},
};

// Reads one row of the test's table. A row without a token URL or client id, or a device row
// without a device URL, counts as no flow at all.
std::optional<OAuthFlow> seam_flow(const Json& table, const std::string& plan) {
  if (!table.is_object()) return std::nullopt;
  auto it = table.find(plan);
  if (it == table.end() || !it->is_object()) return std::nullopt;
  OAuthFlow f;
  f.plan = plan;
  f.authorize_url = json_text(*it, "authorize");
  f.token_url = json_text(*it, "token");
  f.device_url = json_text(*it, "device");
  f.client_id = json_text(*it, "client_id");
  f.scope = json_text(*it, "scope");
  // The table names no grant, so it follows from the members: a row with "authorize" is PKCE even
  // if it also has "device".
  f.grant = f.authorize_url.empty() ? OAuthGrant::Device : OAuthGrant::Pkce;
  if (f.token_url.empty() || f.client_id.empty()) return std::nullopt;
  if (f.grant == OAuthGrant::Device && f.device_url.empty()) return std::nullopt;
  return f;
}

}  // namespace

// The environment is read on each call and nothing is cached.
std::optional<OAuthFlow> oauth_flow_find(const std::string& plan) {
  if (const char* seam = std::getenv("ORVANTA_AGENT_TEST_OAUTH")) {
    // Set at all: the test's table is the whole table, a malformed one holds nothing.
    auto table = json_read_strict(seam);
    return table ? seam_flow(*table, plan) : std::nullopt;
  }
  for (const auto& p : kPublished) {
    if (plan != p.plan || std::string_view(p.client_id).empty()) continue;
    OAuthFlow f;
    f.plan = plan;
    f.grant = p.grant;
    f.authorize_url = p.authorize;
    f.token_url = p.token;
    f.device_url = p.device;
    f.scope = p.scope;
    f.client_id = p.client_id;
    return f;
  }
  return std::nullopt;
}

bool plan_sign_in_available(const std::string& id) { return oauth_flow_find(id).has_value(); }

Result<std::string> pkce_challenge(std::string_view verifier) { return base64url_encode(TRY(sha256(verifier))); }

Result<Pkce> pkce_new() {
  std::uint8_t raw[32];
  random_fill(raw, sizeof raw);
  Pkce p;
  // 32 bytes are 256 bits; at 6 bits a character that makes 43 characters without padding, the
  // shortest verifier PKCE allows.
  p.verifier = base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  p.challenge = TRY(pkce_challenge(p.verifier));
  return p;
}

std::string url_with_query(const std::string& base, const std::vector<std::pair<std::string, std::string>>& fields) {
  return base + (base.find('?') == std::string::npos ? "?" : "&") + form_encode(fields);
}

net::HttpClient oauth_http_client() {
  using namespace std::chrono_literals;
  net::ClientSettings s;
  s.connect_timeout = 10s;
  s.read_timeout = 30s;
  s.total_timeout = 60s;
  // 1 MiB, far more than a token answer needs, so an endless body can't fill the memory.
  s.max_body = 1u << 20;
  s.user_agent = "orvanta-agent";
  s.use_proxy = false;
  return net::HttpClient(s);
}

std::optional<Json> oauth_credential_from(const std::string& plan, const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  // A missing member reads as null here and below, so the one type check covers both an absent
  // member and one of the wrong type.
  const Json access = answer.value("access_token", Json());
  if (!access.is_string() || access.get<std::string>().empty()) return std::nullopt;
  // The plan is stored with the tokens because renewal looks the flow up by it; the provider id is
  // only the fallback.
  Json cred = {{"type", "oauth"}, {"access", access}, {"plan", plan}};
  if (answer.value("refresh_token", Json()).is_string()) cred["refresh"] = answer["refresh_token"];
  const Json expires_in = answer.value("expires_in", Json());
  // The bound keeps the product in range: 2^40 seconds times 1000 is about 1.1e15, well inside 64
  // bits. An answer with 3600 expires 3,600,000 ms from now. A negative, fractional or text value
  // sets no "expires", and such a credential is never renewed ahead of time.
  if (expires_in.is_number_unsigned() && expires_in.get<std::uint64_t>() < (1ull << 40))
    cred["expires"] = unix_now_ms() + expires_in.get<std::uint64_t>() * 1000;
  if (answer.value("token_type", Json()).is_string()) cred["tokenType"] = answer["token_type"];
  if (answer.value("scope", Json()).is_string()) cred["scope"] = answer["scope"];
  return cred;
}

namespace {

constexpr std::uint64_t kRenewAheadMs = 60000;

// True only for an OAuth credential with a known expiry and a refresh token that isn't empty. With
// the 60,000 ms margin, one that expires in 30 s is renewed and one that expires in 90 s is left
// alone. API keys stop at the type check.
bool needs_renewal(const Json& c) {
  if (!c.is_object() || c.value("type", Json()) != "oauth") return false;
  const Json expires = c.value("expires", Json());
  const Json refresh = c.value("refresh", Json());
  return expires.is_number_unsigned() && refresh.is_string() && !refresh.get<std::string>().empty() &&
         expires.get<std::uint64_t>() < unix_now_ms() + kRenewAheadMs;
}

// Needs a `current` that has passed needs_renewal, since it reads "refresh" as a string without
// checking. The HTTP status isn't looked at: an error answer carries no access token, so
// oauth_credential_from turns it into none.
std::optional<Json> renew(const std::string& plan, const Json& current, const std::atomic<bool>* cancel) {
  auto flow = oauth_flow_find(plan);
  if (!flow) return std::nullopt;
  net::ClientRequest req;
  req.method = "POST";
  req.url = flow->token_url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = form_encode({{"grant_type", "refresh_token"},
                          {"refresh_token", current["refresh"].get<std::string>()},
                          {"client_id", flow->client_id}});
  auto res = oauth_http_client().send(req, cancel);
  if (!res) return std::nullopt;
  auto body = json_read_strict(res->body);
  if (!body) return std::nullopt;
  auto fresh = oauth_credential_from(plan, *body);
  // A provider that doesn't rotate refresh tokens keeps the old one working.
  if (fresh && !fresh->contains("refresh")) (*fresh)["refresh"] = current["refresh"];
  return fresh;
}

}  // namespace

Json oauth_credential_fresh(LineChannel& ch, const std::string& provider_id, Json credential,
                            const std::atomic<bool>* cancel) {
  using namespace std::chrono_literals;
  // Most calls should end here, without a round trip to the holder of the store.
  if (!needs_renewal(credential)) return credential;
  const Json plan_member = credential.value("plan", Json());
  const std::string plan = plan_member.is_string() ? plan_member.get<std::string>() : provider_id;
  // Checked before the lease is asked for, so a plan that can't be renewed never holds up another
  // agent.
  if (!oauth_flow_find(plan)) return credential;
  // A lease may wait up to a minute for another holder of the same sign-in.
  auto begun = ch.request("cred.modify_begin", {{"providerId", provider_id}}, 90s, cancel);
  if (!begun || !begun->is_object() || !begun->value("lease", Json()).is_string()) return credential;
  const Json lease = (*begun)["lease"];
  Json current = begun->value("credential", Json());
  std::optional<Json> fresh;
  // The store's copy is tested again because another agent may have renewed it while this one
  // waited. Then `fresh` stays empty, nothing is written, and the newer credential is returned
  // below.
  if (needs_renewal(current)) fresh = renew(plan, current, cancel);
  // Sent whether or not the renewal worked, since it gives the lease back. `cancel` isn't passed
  // on here, so a cancel during the renewal doesn't stop this request as well.
  auto ended = ch.request("cred.modify_end",
                          fresh ? Json{{"lease", lease}, {"write", true}, {"credential", *fresh}}
                                : Json{{"lease", lease}, {"write", false}},
                          90s);
  if (ended && ended->is_object() && ended->value("credential", Json()).is_object()) return (*ended)["credential"];
  // The write was refused (the sign-in was replaced meanwhile, say): what the store holds now.
  return current.is_object() ? current : credential;
}

}  // namespace orvanta::agent
