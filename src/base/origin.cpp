#include "base/origin.h"

#include "base/text.h"

namespace orvanta {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<unsigned> port_parse(std::string_view text, bool allow_zero) {
  // Five digits at most keep the sum at or below 99999, so it can't overflow before the range
  // check; leading zeros count towards the five.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535 || (value == 0 && !allow_zero)) return std::nullopt;
  return value;
}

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
  // A bracketed host holds colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:80" leaves ":80".
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view host = authority.substr(1, close - 1);
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!ascii_hex(c) && c != '.' && c != ':') return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !port_parse(after.substr(1)))) return std::nullopt;
  } else {
    auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return std::nullopt;
    // With '@' outside this set, "user@host" is refused rather than taken as a host.
    for (char c : host)
      if (!ascii_alpha(c) && !ascii_digit(c) && c != '-' && c != '.') return std::nullopt;
    if (colon != std::string_view::npos && !port_parse(authority.substr(colon + 1))) return std::nullopt;
  }
  std::string out = scheme + "://";
  // The port is copied as written: a default one such as ":443" stays, and so do leading zeros.
  for (char c : authority) out.push_back(ascii_lower(c));
  return out;
}

}  // namespace orvanta
