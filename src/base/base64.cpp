#include "base/base64.h"

#include <cstdint>
#include <cstring>

namespace orvanta {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits: a terminal's output is encoded in reports of up to 128 KiB,
// and two lookups per three bytes instead of four halve the encoder's work.
struct CharPairs {
  char at[4096][2];
};
constexpr CharPairs make_char_pairs() {
  CharPairs p{};
  for (int i = 0; i < 4096; ++i) {
    p.at[i][0] = kAlphabet[i >> 6];
    p.at[i][1] = kAlphabet[i & 63];
  }
  return p;
}
constexpr CharPairs kPairs = make_char_pairs();

inline void put_pair(char* o, std::uint32_t twelve_bits) { std::memcpy(o, kPairs.at[twelve_bits], 2); }

// Each character's six bits, or kBad for any character outside the alphabet.
constexpr std::uint8_t kBad = 0x80;
struct Values {
  std::uint8_t at[256];
};
constexpr Values make_values() {
  Values v{};
  for (auto& x : v.at) x = kBad;
  for (int i = 0; i < 64; ++i) v.at[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return v;
}
constexpr Values kValues = make_values();
}  // namespace

void base64_append(std::string& out, std::string_view bytes) {
  const std::size_t from = out.size();
  out.resize(from + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + from;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3) {
    std::uint32_t v = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8 | p[i + 2];
    put_pair(o, v >> 12);
    put_pair(o + 2, v & 0xfff);
    o += 4;
  }
  if (std::size_t rest = bytes.size() - whole; rest > 0) {
    std::uint32_t v = std::uint32_t{p[whole]} << 16 | (rest == 2 ? std::uint32_t{p[whole + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[v >> 12 & 63];
    o[2] = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    o[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

std::optional<std::string> base64_decode(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  if (s.empty()) return std::string();
  // "=" only ends the text: one, or two after which the group holds a single byte.
  const std::size_t pad = s.back() == '=' ? (s[s.size() - 2] == '=' ? 2 : 1) : 0;
  std::string out(s.size() / 4 * 3 - pad, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Groups without padding: any character outside the alphabet ("=" among them) sets kBad in
  // `bad`, checked once at the end, so the loop has no branch but its own.
  const std::size_t whole = s.size() - (pad ? 4 : 0);
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < whole; i += 4) {
    std::uint32_t a = kValues.at[p[i]], b = kValues.at[p[i + 1]], c = kValues.at[p[i + 2]], d = kValues.at[p[i + 3]];
    bad |= a | b | c | d;
    std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
    o += 3;
  }
  if (pad) {
    std::uint32_t a = kValues.at[p[whole]], b = kValues.at[p[whole + 1]];
    std::uint32_t c = pad == 1 ? kValues.at[p[whole + 2]] : 0;
    bad |= a | b | c;
    std::uint32_t v = a << 18 | b << 12 | c << 6;
    o[0] = static_cast<unsigned char>(v >> 16);
    if (pad == 1) o[1] = static_cast<unsigned char>(v >> 8);
  }
  if (bad & kBad) return std::nullopt;
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buf = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return std::nullopt;
    buf = (buf << 6 | static_cast<std::uint32_t>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(buf >> bits & 0xff));
    }
  }
  return out;
}

}  // namespace orvanta
