// A free TCP port on the loopback address, for a program of ours that takes its port as an
// argument.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace orvanta::platform {

// Binds a listener to 127.0.0.1 port 0, reads the port the system gave it and closes it.
// "io" with the system's text when no socket binds or the port can't be read.
Result<std::uint16_t> loopback_free_port();

}  // namespace orvanta::platform
