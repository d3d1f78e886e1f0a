/*
 * Makes one blocking request over a fresh IPv4 socket: connect, set both timeouts, send every
 * byte, then collect the answer until the peer closes. That close is the only end mark, so a peer
 * that keeps the connection open runs into the read timeout. The first failing step returns its
 * error and drops what was read so far.
 */
#include "net/loopback_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanta::net {

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

bool set_timeout(int fd, int option, int seconds) {
  timeval tv{seconds, 0};
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

AppError wire_error(std::string text) { return app_error_new("network", std::move(text)); }

}  // namespace

Result<std::string> loopback_exchange(std::uint16_t port, std::string_view request, const ExchangeLimits& limits) {
  Socket sock;
  sock.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return fail(wire_error(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return fail(wire_error(std::strerror(errno)));
  }
  // The kernel applies these to each call, not to the whole exchange, so an answer that trickles
  // in can take far longer in all.
  if (!set_timeout(sock.fd, SO_RCVTIMEO, limits.read_timeout_s) ||
      !set_timeout(sock.fd, SO_SNDTIMEO, limits.send_timeout_s))
    return fail(wire_error(std::strerror(errno)));

  std::size_t sent = 0;
  while (sent < request.size()) {
    // Without MSG_NOSIGNAL a peer that has already closed would raise SIGPIPE here instead of an
    // EPIPE error.
    ssize_t n = ::send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(wire_error("timed out sending the request"));
      return fail(wire_error(std::strerror(errno)));
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string raw;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(wire_error("timed out waiting for the answer"));
      return fail(wire_error(std::strerror(errno)));
    }
    // Checked before appending: with a limit of 10 and 8 bytes held, 2 more pass and 3 fail.
    if (raw.size() + static_cast<std::size_t>(n) > limits.max_answer)
      return fail(wire_error("the answer is too large"));
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return raw;
}

}  // namespace orvanta::net
