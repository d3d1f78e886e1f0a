/*
 * Small helpers for random names, millisecond times, control-free text, web origins and file
 * replacement. They keep no state between calls. Replacing a file builds on the others:
 * `write_atomic` takes its temporary name from `atomic_temp_path`, which draws its suffix from
 * `random_hex`.
 */
#include "app/helpers.h"

#include <vector>

#include "app/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/random.h"

namespace orvanta {

// `n` counts random bytes, so the text has twice as many characters.
std::string random_hex(std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  if (n == 0) return {};
  std::vector<std::uint8_t> bytes(n);
  platform::random_fill(bytes.data(), n);
  std::string out;
  out.reserve(2 * n);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

std::uint64_t unix_ms_from_ns(std::int64_t ns) {
  // Times at or before the epoch become 0, since a negative value cast to unsigned would turn into
  // a huge one.
  if (ns <= 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000;
}

std::uint64_t unix_now_ms() { return unix_ms_from_ns(platform::wall_clock_ns()); }

// Works on bytes, and other UTF-8 sequences pass unchanged. With `keep_newlines`, "\r\n" becomes a
// space and a newline; without it, two spaces.
std::string sanitize_text(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\r') {
      out.push_back(' ');
    } else if (c == '\n') {
      out.push_back(keep_newlines ? '\n' : ' ');
    } else if (c < 0x20 || c == 0x7f) {
      // dropped
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // Skips the second byte too, as a C1 control takes two in UTF-8 and half of one would leave
      // malformed text.
      ++i;  // U+0080..U+009F, the C1 controls
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool port_ok(std::string_view port) {
  // Five digits at most keep the value below 100000, so the sum can't overflow before the range
  // check. Leading zeros are accepted, as in "00080".
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!ascii_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<std::string> api_origin_parse(std::string_view text) {
  std::string_view s = trim_white_space(text);
  auto sep = s.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (char c : s.substr(0, sep)) scheme.push_back(ascii_lower(c));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = s.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  // An IPv6 host has colons of its own, so the brackets mark its end and only a colon after "]"
  // starts a port.
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view host = authority.substr(1, close - 1);
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!ascii_hex(c) && c != '.' && c != ':') return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !port_ok(after.substr(1)))) return std::nullopt;
  } else {
    auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!ascii_alpha(c) && !ascii_digit(c) && c != '-' && c != '.') return std::nullopt;
    if (colon != std::string_view::npos && !port_ok(authority.substr(colon + 1))) return std::nullopt;
  }
  std::string out = scheme + "://";
  for (char c : authority) out.push_back(ascii_lower(c));
  return out;
}

// "settings.json" becomes "settings.tmp-" plus eight hex digits in the same directory. A leading
// dot starts no extension, so ".env" keeps its whole name before the suffix.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return target.parent_path() / (stem + ".tmp-" + random_hex(4));
}

std::error_code write_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  std::error_code ec;
  // A bare file name has no parent to create. When creating the directories fails, that error is
  // returned and nothing is written.
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return ec;
  }
  return platform::write_replace(atomic_temp_path(target), target, bytes, mode);
}

}  // namespace orvanta
