/*
 * Draws random bytes from the kernel and can spell them as hexadecimal text.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvanta {

void random_fill(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // One call may give fewer bytes than asked, so the loop moves on by the count received.
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Ending the process means no caller goes on with a partly filled buffer.
      std::abort();  // the kernel's generator is always there on Linux 3.17+
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string random_hex(std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  if (n == 0) return {};
  std::vector<std::uint8_t> bytes(n);
  random_fill(bytes.data(), n);
  std::string out;
  out.reserve(2 * n);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

}  // namespace orvanta
