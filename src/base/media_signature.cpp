/*
 * Decides a media type by matching fixed leading bytes and, for two container formats, by walking
 * their headers. media_type_of tries the plain signatures first, then hands the same bytes to
 * is_mp4, which reads brands from the first box, and to is_webm, which steps through EBML elements
 * with vint. The bytes may be a cut-off prefix, so lengths read from them are bounded by what is
 * present before they serve as offsets.
 */
#include "base/media_signature.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvanta {

namespace {

// Brands are compared as exactly four bytes, so a shorter one carries its padding space, as in
// "M4V ".
constexpr std::array<std::string_view, 21> kMp4Brands = {"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7",
                                                         "iso8", "iso9", "mp41", "mp42", "mp71", "avc1", "dash",
                                                         "M4V ", "msnv", "cmfc", "cmf2", "3gp4", "3gp5", "3gp6"};
// Image formats and QuickTime share the "ftyp" box but aren't MP4 video.
constexpr std::array<std::string_view, 11> kImageBrands = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                           "mif1", "msf1", "avif", "avis", "qt  "};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view brand) {
  for (auto b : list)
    if (b == brand) return true;
  return false;
}

std::uint8_t byte_at(std::string_view s, std::size_t at) { return static_cast<std::uint8_t>(s[at]); }

bool is_mp4(std::string_view b) {
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return false;
  auto major = b.substr(8, 4);
  // This list is asked first and settles the matter: major brand "heic" is refused even when
  // "isom" stands among the compatible brands.
  if (listed(kImageBrands, major)) return false;
  if (listed(kMp4Brands, major)) return true;
  std::uint64_t box = (std::uint64_t{byte_at(b, 0)} << 24) | (std::uint64_t{byte_at(b, 1)} << 16) |
                      (std::uint64_t{byte_at(b, 2)} << 8) | byte_at(b, 3);
  // A box size of 24 puts compatible brands at 16 and 20; a size beyond the data is cut to the
  // bytes present, and one below 20 leaves none to scan.
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), box));
  // The compatible brands follow the major brand and its minor version.
  for (std::size_t at = 16; at + 4 <= end; at += 4)
    if (listed(kMp4Brands, b.substr(at, 4))) return true;
  return false;
}

struct Vint {
  std::uint64_t value = 0;
  std::size_t length = 0;
};

// An EBML variable-length number at `at`, its marker bit dropped when `strip`.
std::optional<Vint> vint(std::string_view b, std::size_t at, bool strip) {
  if (at >= b.size()) return std::nullopt;
  std::uint8_t first = byte_at(b, at);
  if (first == 0) return std::nullopt;
  // The leading zero bits give the length: 0x42 is 0100 0010, so two bytes. A zero first byte was
  // refused above, so a set bit ends this loop by length 8.
  std::size_t length = 1;
  while ((first & (0x80 >> (length - 1))) == 0) ++length;
  if (at + length > b.size()) return std::nullopt;
  std::uint64_t value = strip ? (first & (0xff >> length)) : first;
  for (std::size_t i = 1; i < length; ++i) value = value * 256 + byte_at(b, at + i);
  return Vint{value, length};
}

bool is_webm(std::string_view b) {
  if (b.size() < 4 || b.substr(0, 4) != "\x1a\x45\xdf\xa3") return false;
  auto size = vint(b, 4, true);
  if (!size) return false;
  std::size_t start = 4 + size->length;
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), start + size->value));
  for (std::size_t at = start; at < end;) {
    auto id = vint(b, at, false);
    if (!id) return false;
    auto length = vint(b, at + id->length, true);
    if (!length) return false;
    std::size_t data = at + id->length + length->length;
    // IDs are read with their marker bit kept, so the bytes 0x42 0x82 compare as 0x4282.
    if (id->value == 0x4282) {
      auto doc = b.substr(std::min(data, b.size()));
      doc = doc.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(doc.size(), length->value)));
      while (!doc.empty() && doc.back() == '\0') doc.remove_suffix(1);
      return doc == "webm";
    }
    // Bounding the length before the addition keeps the offset from wrapping round and sending the
    // walk backwards.
    if (length->value > b.size()) return false;
    at = data + static_cast<std::size_t>(length->value);
  }
  return false;
}

}  // namespace

std::optional<std::string_view> media_type_of(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (is_mp4(b)) return "video/mp4";
  if (is_webm(b)) return "video/webm";
  return std::nullopt;
}

// The match is exact, so upper case or added parameters read as unknown; the list must stay in
// step with what media_type_of returns.
bool media_type_known(std::string_view t) {
  return t == "image/jpeg" || t == "image/png" || t == "image/webp" || t == "video/mp4" || t == "video/webm";
}

}  // namespace orvanta
