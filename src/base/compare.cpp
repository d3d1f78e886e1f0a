#include "base/compare.h"

#include <cstddef>

namespace orvanta {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  // Read through a volatile so the loop can't be cut short.
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace orvanta
