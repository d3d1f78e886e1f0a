/*
 * Turns a typed website into an http or https address and derives the plain host name that stands
 * for the site. site_url_normalize adds a missing scheme and accepts the result only if
 * site_host_of finds a host in it. site_host_of lets libcurl parse the address, ICU convert a
 * non-ASCII host, and then trims the name.
 */
#include "visibility/site_url.h"

#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include "base/text.h"

namespace orvanta {

namespace {

bool has_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    // An ill-formed sequence comes as a negative value and doesn't count as white space.
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// A host with letters beyond ASCII in the ASCII form a browser's URL parser gives it (UTS #46,
// non-transitional, as WHATWG hosts are processed); none when it isn't a valid name.
std::optional<std::string> host_to_ascii(const std::string& host) {
  bool ascii = true;
  for (unsigned char c : host) ascii = ascii && c < 0x80;
  // A plain ASCII host skips ICU and is returned as it is, upper-case letters included.
  if (ascii) return host;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status) || !idna) return std::nullopt;
  char out[512];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n =
      uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out, sizeof out, &info, &status);
  uidna_close(idna);
  // Hyphen rules aren't checked by browsers; every other error makes the host invalid.
  std::uint32_t errors =
      info.errors &
      ~static_cast<std::uint32_t>(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
  if (U_FAILURE(status) || errors != 0 || n <= 0 || n >= static_cast<int32_t>(sizeof out)) return std::nullopt;
  return std::string(out, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> site_url_normalize(std::string_view website) {
  std::string_view t = trim_white_space(website);
  if (t.empty() || has_white_space(t)) return std::nullopt;
  std::string address = t.find("://") == std::string_view::npos ? "https://" + std::string(t) : std::string(t);
  std::string lower = ascii_lower(address);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return std::nullopt;
  if (!site_host_of(address)) return std::nullopt;
  return address;
}

std::optional<std::string> site_host_of(std::string_view address) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::string text(address);
  std::optional<std::string> host;
  // The flag lets libcurl parse schemes it has no support for, so the scheme rule stays with
  // site_url_normalize.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* h = nullptr;
    // libcurl allocates `h`, so it is copied before being freed.
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = std::string(h);
    curl_free(h);
  }
  curl_url_cleanup(u);
  if (host) host = host_to_ascii(*host);
  if (!host) return std::nullopt;
  std::string out = ascii_lower(*host);
  if (out.ends_with('.')) out.pop_back();
  if (out.starts_with("www.")) out.erase(0, 4);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orvanta
