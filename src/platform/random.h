// The system's cryptographically secure random source.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvanta::platform {
// Fills the buffer from getrandom(2); retries on interruption, never fails.
void random_fill(std::uint8_t* out, std::size_t n);
}
