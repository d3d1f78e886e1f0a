/*
 * Makes one-shot SHA-256 and SHA-1 digests; both go through one helper that turns a library
 * failure or an unexpected length into an error value, and the hexadecimal form is built from the
 * raw bytes.
 */
#include "base/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace orvanta {

namespace {

Result<std::string> digest(std::string_view bytes, const EVP_MD* md_type, unsigned int size, const char* failure) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, md_type, nullptr) != 1 || len != size) {
    char cause[256] = "";
    // When the library has queued no error, the cause stays an empty string.
    if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, cause, sizeof cause);
    return fail("internal", failure, cause);
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

Result<std::string> sha256(std::string_view bytes) {
  return digest(bytes, EVP_sha256(), 32, "A SHA-256 digest could not be made.");
}

Result<std::string> sha1(std::string_view bytes) {
  return digest(bytes, EVP_sha1(), 20, "A SHA-1 digest could not be made.");
}

Result<std::string> sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string raw = TRY(sha256(bytes));
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    // The high four bits come first, so byte 0xA7 gives "a7"; the unsigned type keeps the index
    // within 0 to 15.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace orvanta
