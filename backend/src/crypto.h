// Secrets of the service: password hashes (scrypt, memory-hard), random tokens and their
// digests (only digests are stored), and the PKCE S256 check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::backend {

// Raw 32-byte SHA-256 digest.
std::string sha256(std::string_view data);
// Unpadded URL-safe Base64.
std::string base64url(std::string_view bytes);
// Its reverse; nothing for a character outside the alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

// A new random token (64 lower-case hexadecimal digits, 256 bits).
std::string new_token();
// What the store keeps of a token.
inline std::string token_digest(std::string_view token) { return sha256(token); }

// "scrypt$<log2 N>$<r>$<p>$<salt>$<hash>" (Base64url parts). Costs 65-170 ms on a current core;
// at most a fixed number of hashes run at once, so sign-in bursts can't exhaust memory.
std::string password_hash(std::string_view password);
// Constant-time comparison against a stored hash; false for anything malformed.
bool password_verify(std::string_view password, std::string_view stored);
// Spends the same time as a verification, for sign-ins of unknown accounts.
void password_dummy_verify(std::string_view password);

// True when the verifier is 43-128 unreserved characters whose S256 challenge is `challenge`.
bool pkce_s256_matches(std::string_view verifier, std::string_view challenge);

}  // namespace orvanta::backend
