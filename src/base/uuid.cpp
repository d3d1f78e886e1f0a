/*
 * Makes and checks the 36-character text form of UUIDs. Both makers fill 16 bytes, one from
 * random_fill and one from a SHA-1 digest, overwrite the version and variant bits, and share one
 * lower-case formatter. The name-based maker checks its namespace text first, and its decoding
 * loop relies on that check to stay in bounds.
 */
#include "base/uuid.h"

#include <array>
#include <cstdint>

#include "base/random.h"
#include "base/sha256.h"

namespace orvanta {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool any_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Correct only for characters any_hex accepts: anything else falls through to this line, so "G"
  // would give 16.
  return c - 'A' + 10;
}

std::string uuid_text(const std::uint8_t* b) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHexDigits[b[i] >> 4];
    out += kHexDigits[b[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string new_uuid() {
  std::array<std::uint8_t, 16> b{};
  random_fill(b.data(), b.size());
  // Keeps the low four bits and puts 4 in the high ones: 0xb7 becomes 0x47.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  // Keeps the low six bits under a leading binary 10: 0xff becomes 0xbf, so this digit is 8, 9, a
  // or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return uuid_text(b.data());
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !any_hex(text[i])) return false;
  }
  return true;
}

Result<std::string> uuid_v5(std::string_view namespace_uuid, std::string_view name) {
  if (!is_uuid_text(namespace_uuid)) return fail("invalid_input", "The namespace isn’t a UUID.");
  std::string input;
  input.reserve(16 + name.size());
  for (std::size_t i = 0; i < namespace_uuid.size();) {
    if (namespace_uuid[i] == '-') {
      ++i;
      continue;
    }
    // The groups between dashes have even lengths (8, 4, 4, 4, 12), so a pair never straddles a
    // dash and i + 1 stays inside the text.
    input.push_back(static_cast<char>(hex_value(namespace_uuid[i]) << 4 | hex_value(namespace_uuid[i + 1])));
    i += 2;
  }
  input.append(name);
  std::string digest = TRY(sha1(input));
  std::array<std::uint8_t, 16> b{};
  // SHA-1 gives 20 bytes; the last four are dropped.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(digest[i]);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x50);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return uuid_text(b.data());
}

}  // namespace orvanta
