// A stand-in for a provider's OAuth 2.0 sign-in service, on loopback: the authorization
// endpoint of the PKCE flow, the token endpoint, and device authorization. Used in-process by the
// agent's tests (through the agent's ORVANTA_AGENT_TEST_OAUTH variable) and as the program
// orvanta_fake_oauth.
//
// In a test:
//   auto fake = FakeOAuth::start({.client_id = "orvanta-test"});
//   env ORVANTA_AGENT_TEST_OAUTH={"openai": {"authorize": fake->authorize_url(),
//                                            "token": fake->token_url(), "client_id": …}}
//   The agent shows the authorize URL; the test "clicks" it as the browser would: a GET that
//   answers 302 to the agent's loopback redirect with code and state, then a GET of that address.
//
// Endpoints:
//   GET  /authorize   response_type=code, client_id, redirect_uri (http://127.0.0.1:<port>/…),
//                     state, code_challenge, code_challenge_method=S256 → 302 to redirect_uri
//                     with code and state (or error=access_denied when told to deny); a bad
//                     request is answered 400 with a page
//   POST /token       grant_type=authorization_code (code once, same client_id and redirect_uri,
//                     SHA-256 of code_verifier equal to the challenge) or the device grant
//                     (authorization_pending for `pending_polls` polls, then the outcome); tokens
//                     as {access_token, refresh_token, expires_in, token_type}; errors as 400
//                     {"error", "error_description"}; grant_type=refresh_token takes a refresh
//                     token it handed out (or `refresh_grant_new` made) once and answers new tokens
//   POST /device      client_id → {device_code, user_code, verification_uri, expires_in, interval}
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/http_server.h"

namespace orvanta::testing {

struct FakeOAuthOptions {
  std::uint16_t port = 0;  // 0: the system picks
  std::string client_id = "orvanta-test-client";
  // "approve" or "deny": what the person does on the authorization page.
  std::string authorize_outcome = "approve";
  // Device grant: polls answered "authorization_pending" before the outcome, and the outcome:
  // "approve", "deny", "expire" or "never" (pending forever).
  int pending_polls = 1;
  std::string device_outcome = "approve";
  std::uint64_t interval = 1;       // seconds between polls that the device answer asks for
  std::uint64_t expires_in = 3600;  // of the access token
  // Every access token handed out is this one; empty: a new random one each time.
  std::string access_token;
};

class FakeOAuth {
 public:
  static Result<std::unique_ptr<FakeOAuth>> start(FakeOAuthOptions options = {});
  ~FakeOAuth();
  FakeOAuth(const FakeOAuth&) = delete;
  FakeOAuth& operator=(const FakeOAuth&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::string authorize_url() const { return origin() + "/authorize"; }
  std::string token_url() const { return origin() + "/token"; }
  std::string device_url() const { return origin() + "/device"; }
  std::string verification_url() const { return origin() + "/activate"; }

  // Access and refresh tokens handed out so far, oldest first.
  std::vector<std::string> issued_access() const;
  std::vector<std::string> issued_refresh() const;
  // Requests seen so far, oldest first.
  std::vector<net::Request> seen() const;
  // Token requests refused, with the reason given (for a test to see why an exchange failed).
  std::vector<std::string> refusals() const;
  // A refresh token the token endpoint takes, as if an earlier sign-in had handed it out.
  std::string refresh_grant_new();

  void stop();

 private:
  FakeOAuth() = default;
  net::Response handle(const net::Request& r);
  net::Response authorize(const std::map<std::string, std::string>& q);
  net::Response token(const std::map<std::string, std::string>& form);
  net::Response device(const std::map<std::string, std::string>& form);
  net::Response tokens_issue();
  net::Response token_error(const std::string& error, const std::string& why);

  struct Grant {
    std::string challenge;
    std::string redirect_uri;
    std::string client_id;
  };
  struct DeviceGrant {
    int polls = 0;
  };

  FakeOAuthOptions opts;
  std::unique_ptr<net::HttpServer> server;
  mutable std::mutex mu;
  std::map<std::string, Grant> codes;
  std::map<std::string, DeviceGrant> devices;
  std::vector<std::string> access;
  std::vector<std::string> refresh;
  std::map<std::string, bool> refresh_valid;  // refresh token → still good
  std::vector<std::string> refused;
  std::vector<net::Request> log;
};

}  // namespace orvanta::testing
