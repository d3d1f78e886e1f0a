#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace orvanta::platform {

void random_fill(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's generator is always there on Linux 3.17+
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace orvanta::platform
