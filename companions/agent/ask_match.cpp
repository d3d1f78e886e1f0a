/*
 * Looks for a brand's names, its site and its competitors in an answer and works out the brand's
 * place among them. answer_match runs whole_word_find for each text and orders the hits by byte
 * offset, while source addresses go through url_host and host_is_site. The functions keep no state
 * between calls, so several threads can use them at once.
 */
#include "ask_match.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/text.h"

namespace orvanta::agent {
namespace {

// Both vectors have one entry per code point. The offsets are needed because lower-casing can
// change a character's length in bytes.
struct Lowered {
  std::vector<UChar32> cps;          // lower-cased code points
  std::vector<std::size_t> offsets;  // byte offset of each in the original text
};

Lowered lowered(std::string_view s) {
  Lowered out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::size_t at = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    // Ill-formed bytes give a negative value. As U+FFFD they count as neither letter nor digit,
    // and the search goes on.
    if (c < 0) c = 0xFFFD;
    out.cps.push_back(u_tolower(c));
    out.offsets.push_back(at);
  }
  return out;
}

bool word_char(UChar32 c) { return u_isalnum(c) != 0; }

}  // namespace

std::optional<std::size_t> whole_word_find(std::string_view text, std::string_view needle) {
  const std::string_view trimmed = trim_white_space(needle);
  if (trimmed.empty()) return std::nullopt;
  const Lowered t = lowered(text);
  const Lowered w = lowered(trimmed);
  const std::size_t m = w.cps.size();
  if (m > t.cps.size()) return std::nullopt;
  // Looking for "ace" in "Pace, Ace", the match at 1 fails because P stands before it, and the one
  // at 6 is returned.
  for (std::size_t i = 0; i + m <= t.cps.size(); ++i) {
    if (!std::equal(w.cps.begin(), w.cps.end(), t.cps.begin() + static_cast<std::ptrdiff_t>(i))) continue;
    const bool before_ok = i == 0 || !word_char(t.cps[i - 1]);
    const bool after_ok = i + m == t.cps.size() || !word_char(t.cps[i + m]);
    if (before_ok && after_ok) return t.offsets[i];
  }
  return std::nullopt;
}

std::string url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string lower_scheme(url.substr(0, scheme));
  for (char& c : lower_scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower_scheme != "http" && lower_scheme != "https") return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path is cut off first, so that an @ or a colon inside it isn't taken for the user part or
  // the port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return {};  // an IP address literal: no site
  rest = rest.substr(0, rest.find(':'));
  std::string host(rest);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.rfind("www.", 0) == 0) host = host.substr(4);
  return host;
}

// Compares byte for byte, so site must already have the form url_host gives. For the site b.c, the
// host a.b.c passes, but xb.c fails because no dot precedes the match.
bool host_is_site(std::string_view host, std::string_view site) {
  if (site.empty() || host.empty()) return false;
  if (host == site) return true;
  return host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.';
}

AnswerMatch answer_match(std::string_view answer, const std::vector<std::string>& names, const std::string& site,
                         const std::vector<std::string>& competitors, const std::vector<std::string>& source_urls) {
  AnswerMatch m;
  std::optional<std::size_t> brand_at;
  for (const auto& n : names) {
    auto at = whole_word_find(answer, n);
    // Keeps the earliest hit of all the names, as the rank is counted from it.
    if (at && (!brand_at || *at < *brand_at)) brand_at = at;
  }
  m.named = brand_at.has_value();
  bool site_seen = !site.empty() && whole_word_find(answer, site).has_value();
  for (const auto& u : source_urls)
    if (host_is_site(url_host(u), site)) site_seen = true;
  m.mentioned = m.named || site_seen;

  // Every product the answer names, at its first occurrence, to place the brand among them.
  std::vector<std::pair<std::size_t, std::string>> others;
  for (const auto& c : competitors) {
    if (trim_white_space(c).empty()) continue;
    auto at = whole_word_find(answer, c);
    if (!at) continue;
    bool dup = std::any_of(others.begin(), others.end(), [&](const auto& o) { return o.second == c; });
    if (!dup) others.emplace_back(*at, c);
  }
  // Stable, so competitors found at the same offset keep the request's order.
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& o : others) m.others.push_back(o.second);
  if (!m.named) {
    m.position = "none";
    return m;
  }
  // With the brand at 40 and competitors at 10, 25 and 60, of is 4 and rank is 3, which gives
  // "list". A brand named alone has rank 1 of 1 and is "first", because that test precedes the one
  // for "end".
  m.of = static_cast<unsigned>(others.size()) + 1;
  m.rank = 1;
  for (const auto& o : others)
    if (o.first < *brand_at) ++m.rank;
  if (m.rank == 1)
    m.position = "first";
  else if (m.rank == m.of)
    m.position = "end";
  else
    m.position = "list";
  return m;
}

}  // namespace orvanta::agent
