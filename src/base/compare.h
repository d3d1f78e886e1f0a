// Comparison of secrets (tokens, keys, digests) whose time doesn't depend on where they differ.
#pragma once
#include <string_view>

namespace orvanta {
// False for different lengths (the length of a secret isn't secret here).
bool constant_time_equal(std::string_view a, std::string_view b);
}  // namespace orvanta
