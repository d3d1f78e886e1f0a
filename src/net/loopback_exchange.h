// One exchange with a server on this computer's loopback address, byte for byte: the request goes
// out exactly as given and the answer comes back as read to the end of the connection, head and
// all. For a caller that reads answers by rules of its own (the in-session command line), where
// `HttpClient`, which reads them as HTTP does, would answer differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta::net {

struct ExchangeLimits {
  int read_timeout_s = 120;  // longest silence while the answer comes
  int send_timeout_s = 30;   // longest stall while the request goes out
  std::size_t max_answer = 64u << 20;
};

// Connects to 127.0.0.1:`port` (nothing else can be reached through it), sends `request` and
// reads until the server closes. Failures are `network` with the wire's words: the system's
// ("Connection refused"), "timed out sending the request", "timed out waiting for the answer",
// "the answer is too large".
Result<std::string> loopback_exchange(std::uint16_t port, std::string_view request, const ExchangeLimits& limits);

}  // namespace orvanta::net
