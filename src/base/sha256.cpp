#include "base/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace orvanta {

Result<std::string> sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    char cause[256] = "";
    if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, cause, sizeof cause);
    return fail("internal", "A SHA-256 digest could not be made.", cause);
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

Result<std::string> sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string raw = TRY(sha256(bytes));
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace orvanta
