/*
 * Turns an endpoint template into a release manifest, and the manifest into an offer for the
 * running version. `manifest_fetch` fills in the endpoint, checks the resulting address, sends one
 * request and hands the parsed body to `manifest_choose`, which validates the fields before it
 * compares versions. `update_url_check` guards both the endpoint and the package address. The
 * functions share no mutable state. Failures travel as results with a code and a message, while an
 * empty optional inside a success means there is nothing to offer.
 */
#include "updates/manifest.h"

#include <algorithm>
#include <charconv>

#include "base/base64.h"
#include "base/origin.h"
#include "net/http_client.h"

namespace orvanta::updates {
namespace {

// The code for faults in the manifest's content; a refused address carries "update_url" and an
// HTTP status outside 2xx "update_check".
constexpr const char* kManifestError = "update_manifest";

// Empty text is false, so callers refuse an empty part without a test of their own.
bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty text fails here too, which is how "1.0.0-" and "1.0.0-a..b" are refused: `split_dots`
// hands over their empty parts.
bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part, so the
// result always has an element. The views point into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Numeric identifiers compare as numbers; without leading zeros that is by length, then text,
// which also holds for numbers past 64 bits.
std::strong_ordering numeric_compare(std::string_view a, std::string_view b) {
  // "10" follows "9" by length alone, where plain text order would put it first.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Takes only the full four-part decimal form, so "127.1" is not counted as loopback.
bool ipv4_loopback(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() != 4) return false;
  for (auto p : parts) {
    // At most three digits reach `from_chars`, so the number always fits and its error result
    // needs no look. A leading zero is refused because some readers take it for octal.
    if (!digits_only(p) || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    unsigned v = 0;
    std::from_chars(p.data(), p.data() + p.size(), v);
    if (v > 255) return false;
  }
  return parts[0] == "127";
}

// The host of an origin as `api_origin_parse` writes it (lower case).
std::string_view origin_host(std::string_view origin) {
  // Needs "://" in `origin`; the 3 steps over it.
  std::string_view authority = origin.substr(origin.find("://") + 3);
  // An IPv6 host holds colons itself, so it is cut at its bracket before the port's colon is
  // looked for. The brackets stay, as `loopback_host` compares with "[::1]".
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// Compares text only; no name is resolved.
bool loopback_host(std::string_view host) { return host == "localhost" || host == "[::1]" || ipv4_loopback(host); }

// A missing key and a null both give an empty optional. A value of another type is an error rather
// than being dropped.
Result<std::optional<std::string>> optional_text(const Json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail(kManifestError, std::string("the `") + key + "` field of the update manifest is not text");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Peels the text from the right: build, then pre-release, then the three numbers. "1.2.3-rc.1+a-b"
// gives build "a-b", pre-release "rc" and "1", and core "1.2.3".
Result<Version> version_parse(std::string_view text) {
  auto bad = [&] { return fail("invalid_version", "\"" + std::string(text) + "\" is not a semantic version"); };
  Version v;
  v.text = std::string(text);
  std::string_view rest = text;
  // The build goes first because it may hold hyphens, which would otherwise be taken for the start
  // of a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto id : split_dots(build))
      if (!identifier_chars(id)) return bad();
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates; in "1.0.0-a-b" the identifier is "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      // `numeric_compare` orders by length, so a numeric identifier must not have leading zeros.
      // Build identifiers may, since they are never compared.
      if (!identifier_chars(id) || (digits_only(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return bad();
  std::uint64_t* out[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto part = core[i];
    if (!digits_only(part) || (part.size() > 1 && part[0] == '0')) return bad();
    // A number past 64 bits sets `ec`, so it is refused instead of being cut short.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return bad();
  }
  return v;
}

// Looks at the numbers, then the pre-release, and leaves the build out: versions that differ only
// there are equal, and `manifest_choose` offers nothing for them.
std::strong_ordering version_compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // The first differing identifier decides, and a number comes before text: "alpha.1" against
  // "alpha.beta" ties on "alpha", then "1" is less than "beta".
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = digits_only(x), yn = digits_only(y);
    std::strong_ordering c = xn && yn   ? numeric_compare(x, y)
                             : xn != yn ? (xn ? std::strong_ordering::less : std::strong_ordering::greater)
                                        : x.compare(y) <=> 0;
    if (c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is the later version: "rc" comes before
  // "rc.1".
  return a.pre.size() <=> b.pre.size();
}

std::string_view update_target() { return "linux"; }

// Fixed when compiled, so a 32-bit build on a 64-bit kernel still asks for its own architecture.
std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::string update_platform_key() { return std::string(update_target()) + "-" + std::string(update_arch()); }

std::string update_endpoint_fill(std::string_view endpoint) {
  std::string out(endpoint);
  for (auto [key, value] :
       {std::pair<std::string_view, std::string_view>{"{{target}}", update_target()}, {"{{arch}}", update_arch()}}) {
    // The search resumes after the inserted value, so every occurrence is filled and a value is
    // never scanned again.
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  }
  return out;
}

Status update_url_check(std::string_view url) {
  auto refused = [&](const std::string& why) {
    return fail("update_url", "orvanta fetches updates only " + why + "; refused \"" + std::string(url) + "\"");
  };
  // No white space or control characters anywhere: the address is used exactly as written.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        // Where `char` is signed, bytes from 0x80 up would be negative without this cast and count
        // as control characters.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
      }))
    return refused("from addresses without spaces or control characters");
  auto origin = api_origin_parse(url);
  if (!origin) return refused("from http and https addresses");
  if (origin->starts_with("https://")) return {};
  if (!loopback_host(origin_host(*origin))) return refused("over https (http only on this computer)");
  return {};
}

std::optional<std::string> update_origin_parse(std::string_view text) {
  auto origin = api_origin_parse(text);
  if (!origin || !update_url_check(*origin)) return std::nullopt;
  // An origin only: a path would silently change which manifest is asked for.
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '/')) s.remove_suffix(1);
  // Anything beyond the origin shows as extra length: a path "/x" leaves the text two characters
  // longer.
  if (s.size() != origin->size()) return std::nullopt;
  return origin;
}

// Undoes Base64 twice, first for the file's text and then for its last line. A key line alone
// passes, since the comment line isn't asked for.
bool update_pubkey_plausible(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return false;
  std::string_view rest = *file;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  auto newline = rest.rfind('\n');
  std::string_view key_line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
  if (key_line.ends_with('\r')) key_line.remove_suffix(1);
  auto key = base64_decode(key_line);
  return key && key->size() == 42 && key->starts_with("Ed");
}

// Every field is checked before the versions are compared, so a malformed manifest is an error
// even when it has nothing newer.
Result<std::optional<UpdateOffer>> manifest_choose(const Json& manifest, const Version& running,
                                                   std::string_view platform_key) {
  if (!manifest.is_object()) return fail(kManifestError, "the update manifest is not a JSON object");
  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string())
    return fail(kManifestError, "the `version` field was not set on the updater response");
  auto version = version_parse(version_it->get<std::string>());
  if (!version)
    return fail(kManifestError,
                "the `version` field of the update manifest is not a semantic version: " + version.error().message);
  auto notes = TRY(optional_text(manifest, "notes"));
  auto date = TRY(optional_text(manifest, "pub_date"));

  const Json* entry = &manifest;
  // A `platforms` that isn't an object, or lacks this key, leaves `entry` at the top level.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    if (auto it = platforms->find(std::string(platform_key)); it != platforms->end()) {
      if (!it->is_object())
        return fail(kManifestError,
                    "the `" + std::string(platform_key) + "` entry of the update manifest is not an object");
      // From here `url` and `signature` both come from this entry; a field missing in it is not
      // looked up at the top level.
      entry = &*it;
    }
  }
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return fail(kManifestError, "the `url` field was not set on the updater response");
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return fail(kManifestError, "the `signature` field was not set on the updater response");
  // Tests only that the text decodes; the offer carries it still encoded.
  if (!base64_decode(signature->get_ref<const std::string&>()))
    return fail(kManifestError, "the `signature` field of the update manifest is not valid Base64");
  TRY(update_url_check(url->get_ref<const std::string&>()));

  // An equal or older version is a success without an offer, so a manifest can't lead to a
  // downgrade.
  if (version_compare(*version, running) != std::strong_ordering::greater) return std::optional<UpdateOffer>();
  UpdateOffer offer;
  offer.current_version = running.text;
  offer.version = version->text;
  offer.date = std::move(date);
  offer.body = std::move(notes);
  offer.url = url->get<std::string>();
  offer.signature = signature->get<std::string>();
  offer.manifest = manifest;
  return std::optional<UpdateOffer>(std::move(offer));
}

std::string update_user_agent(std::string_view running_version) {
  return "orvanta/" + std::string(running_version) + " (" + update_platform_key() + ")";
}

Result<std::optional<UpdateOffer>> manifest_fetch(const std::string& endpoint, const Version& running,
                                                  const FetchLimits& limits) {
  std::string url = update_endpoint_fill(endpoint);
  // Checked after filling, because the filled address is the one requested.
  TRY(update_url_check(url));
  net::ClientSettings settings;
  settings.connect_timeout = limits.connect;
  settings.read_timeout = limits.silence;
  settings.total_timeout = limits.total;
  settings.max_body = limits.max_bytes;
  settings.max_error_body = 4096;
  settings.max_redirects = 5;
  // `update_url_check` saw only the first address, so redirects must stay within the origin it
  // allowed.
  settings.same_origin_redirects = true;
  settings.user_agent = update_user_agent(running.text);
  net::HttpClient client(settings);
  net::ClientRequest request;
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  auto answer = client.send(request);
  if (!answer) {
    AppError e = answer.error();
    // Only the message is rewritten; the client's error code stays for the caller.
    if (e.code == net::kClientTooLarge)
      e.message = "the update manifest is larger than " + std::to_string(limits.max_bytes) + " bytes";
    else
      e.message = "the update service could not be asked (" + e.message + ")";
    return fail(std::move(e));
  }
  // Must come before the range test: 204 is also a 2xx status, and its empty body would fail as
  // JSON.
  if (answer->status == 204) return std::optional<UpdateOffer>();
  if (answer->status < 200 || answer->status >= 300)
    return fail("update_check", "the update service answered HTTP " + std::to_string(answer->status));
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  Json manifest = Json::parse(answer->body, nullptr, false);
  if (manifest.is_discarded()) return fail(kManifestError, "the update manifest is not JSON");
  return manifest_choose(manifest, running, update_platform_key());
}

}  // namespace orvanta::updates
