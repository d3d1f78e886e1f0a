// Sign-in with an outside identity provider (Google). The provider is one seam: this machine
// can't reach Google, so the service ships a stand-in that asks the person which e-mail to
// continue as; a real provider can take its place by implementing IdentityProvider.
//
// The flow: the app opens GET /auth/native/google?code_challenge&state[&loopback_port] in the
// browser; the provider verifies someone; the service then issues a one-time code bound to the
// challenge and sends the browser to the loopback callback or the application link, where the
// app exchanges the code at /auth/native/token.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "context.h"

namespace orvanta::backend {

// What the app asked for when it opened the sign-in.
struct SignInStart {
  std::string code_challenge;
  std::string state;
  std::optional<std::uint16_t> loopback_port;
};

struct ProviderOutcome {
  enum class Kind { Verified, Cancelled, Page } kind = Kind::Page;
  SignInStart start;
  std::string email;   // Verified: the provider vouches for this address
  net::Response page;  // Page: shown to the person as it is (another step, or a refusal)
};

class IdentityProvider {
 public:
  virtual ~IdentityProvider() = default;
  // The browser's first stop, with the app's parameters already checked.
  virtual net::Response begin(const SignInStart& start) = 0;
  // The browser's return to POST /auth/native/google.
  virtual ProviderOutcome complete(const net::Request& req) = 0;
};

std::unique_ptr<IdentityProvider> stand_in_provider();

// The parameters of a sign-in start, or nothing when any is malformed.
std::optional<SignInStart> sign_in_start_read(const std::string& challenge, const std::string& state,
                                              const std::optional<std::string>& port);

// Text made safe to put into HTML.
std::string html_escape(std::string_view text);
// A small self-contained HTML page of the service (no scripts, no outside resources).
net::Response html_page(unsigned status, std::string_view title, std::string_view body_html);

Routed identity_route(Context& ctx, const Call& call);

}  // namespace orvanta::backend
