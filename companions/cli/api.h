// The road to the backend service: which address, the profile's sign-in and its renewal, the
// requests themselves (no redirect followed, a token only to the origin that issued it), the
// reading of answers that may be anything, and the session's loopback panel.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli.h"
#include "profile.h"

namespace orvanta::cli {

// "orvanta-cli/<version> (linux <machine>; …)": the form the service labels signed-in devices by.
std::string cli_user_agent();

struct ApiOptions {
  std::optional<std::string> api_url;  // --api-url
  std::string profile = "default";
  std::chrono::seconds timeout{60};
};

using Answer = std::expected<Json, Json>;

class Api {
 public:
  Api(const Env& env, ApiOptions options);

  // The profile's sign-in, renewed when it expires within a minute. Not signed in:
  // `authentication_required`.
  std::expected<Credentials, Json> sign_in();
  // A request with the profile's access token; the answer's JSON (null for an empty body), or the
  // error object. A 401 renews the token once and tries again.
  Answer call(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt);
  // The same for raw bytes.
  Answer put_bytes(const std::string& path, std::string bytes, const std::string& content_type);
  // A request without any token, to the chosen address.
  Answer call_anonymous(const std::string& method, const std::string& path, const std::optional<Json>& body);

  // The address requests go to: --api-url, ORVANTA_API_URL, the profile's, the built-in one.
  std::string base();
  std::string origin();
  const ProfileStore& store() const { return profiles; }
  // `credentials_unreadable`: the file is damaged and left as it is.
  Json unreadable_file(const std::string& problem) const;

 private:
  struct Sent {
    std::string method, path, body, content_type;
  };
  Answer send(const Sent& s, const std::string& base_url, const std::string* token);
  std::expected<Credentials, Json> renew(const std::string& sent_access_token);
  std::expected<Credentials, Json> refresh_locked(const Credentials& stored);
  std::expected<Credentials, Json> loaded();
  Answer authed(const Sent& s);

  const Env& env;
  ApiOptions opts;
  ProfileStore profiles;
  std::optional<Credentials> current;
};

// The error objects shared by the commands.
Json not_signed_in();
Json unreachable(const std::string& origin, const std::string& cause);

// Posts `request` to the session's loopback panel (ORVANTA_PANEL_URL, bearer
// ORVANTA_AGENT_TOKEN): the reply's `data`, or its error object. Only 127.0.0.1 is contacted.
Answer panel_call(const Env& env, const Json& request, int read_timeout_s);

}  // namespace orvanta::cli
