// SHA-256 through libcrypto, for token digests, PKCE challenges and the policy's call digests;
// SHA-1 beside it only for name-based UUIDs, whose form fixes that digest.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

// The 32 raw bytes of the digest of `bytes`; an error when the library can't make one.
Result<std::string> sha256(std::string_view bytes);
// The same digest as 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);
// The 20 raw bytes of the SHA-1 digest of `bytes`. Not for anything that needs a secure digest.
Result<std::string> sha1(std::string_view bytes);

}  // namespace orvanta
