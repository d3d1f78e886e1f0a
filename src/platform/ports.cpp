/*
 * Gets an unused loopback TCP port by letting the kernel pick one for a short-lived socket; only
 * the number is returned, and nothing reserves it afterwards.
 */
#include "platform/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/spawn.h"

namespace orvanta::platform {

Result<std::uint16_t> loopback_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("io", errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // getsockname overwrites addr, replacing port 0 with the chosen one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, as close may change errno.
    int e = errno;
    ::close(fd);
    return fail("io", errno_text(e));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace orvanta::platform
