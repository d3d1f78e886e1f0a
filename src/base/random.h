// The system's cryptographically secure random source.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvanta {
// Fills the buffer from getrandom(2); retries on interruption, never fails.
void random_fill(std::uint8_t* out, std::size_t n);
// 2n lower-case hexadecimal digits from the same source.
std::string random_hex(std::size_t n);
}  // namespace orvanta
