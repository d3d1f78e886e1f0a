#include "crypto.h"
#include "base/compare.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <semaphore>
#include <thread>
#include <vector>

#include "base/random.h"
#include "base/random.h"

namespace orvanta::backend {

namespace {

// N = 2^14, r = 8: 16 MiB; p = 2 runs it twice for 65-170 ms per hash on this machine's cores.
// (A larger N would need 32 MiB blocks, which the allocator maps afresh for every hash.)
constexpr unsigned kLogN = 14;
constexpr unsigned kR = 8;
constexpr unsigned kP = 2;
constexpr std::size_t kHashLen = 32;
constexpr std::uint64_t kMaxMem = 64ull << 20;

std::counting_semaphore<64>& hash_slots() {
  static std::counting_semaphore<64> slots(
      static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
  return slots;
}

std::string b64url_decode_into(std::string_view text, bool& ok) {
  ok = true;
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else {
      ok = false;
      return {};
    }
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xff));
    }
  }
  return out;
}

bool scrypt(std::string_view password, std::string_view salt, unsigned log_n, unsigned r, unsigned p,
            std::string& out) {
  out.assign(kHashLen, '\0');
  hash_slots().acquire();
  int ok = EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                          salt.size(), 1ull << log_n, r, p, kMaxMem, reinterpret_cast<unsigned char*>(out.data()),
                          out.size());
  hash_slots().release();
  return ok == 1;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool parse_small(std::string_view s, unsigned max, unsigned& out) {
  if (s.empty() || s.size() > 3) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::string sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buf = (buf << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buf >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(buf << (6 - bits)) & 63]);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  bool ok = false;
  auto out = b64url_decode_into(text, ok);
  if (!ok) return std::nullopt;
  return out;
}

std::string new_token() { return random_hex(32); }

std::string password_hash(std::string_view password) {
  std::string salt(16, '\0');
  random_fill(reinterpret_cast<std::uint8_t*>(salt.data()), salt.size());
  std::string hash;
  if (!scrypt(password, salt, kLogN, kR, kP, hash)) return {};
  return "scrypt$" + std::to_string(kLogN) + "$" + std::to_string(kR) + "$" + std::to_string(kP) + "$" +
         base64url(salt) + "$" + base64url(hash);
}

bool password_verify(std::string_view password, std::string_view stored) {
  auto parts = split(stored, '$');
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  unsigned log_n = 0, r = 0, p = 0;
  if (!parse_small(parts[1], 20, log_n) || !parse_small(parts[2], 32, r) || !parse_small(parts[3], 16, p)) return false;
  bool ok1 = false, ok2 = false;
  std::string salt = b64url_decode_into(parts[4], ok1);
  std::string expected = b64url_decode_into(parts[5], ok2);
  if (!ok1 || !ok2 || expected.size() != kHashLen) return false;
  std::string actual;
  if (!scrypt(password, salt, log_n, r, p, actual)) return false;
  return constant_time_equal(actual, expected);
}

void password_dummy_verify(std::string_view password) {
  static const std::string dummy = password_hash("orvanta dummy password");
  (void)password_verify(password, dummy);
}

bool pkce_s256_matches(std::string_view verifier, std::string_view challenge) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (char c : verifier) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (!unreserved) return false;
  }
  return constant_time_equal(base64url(sha256(verifier)), challenge);
}


}  // namespace orvanta::backend
