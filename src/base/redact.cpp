/*
 * Finds secrets and long pieces of them in text and JSON strings and puts a fixed mark in their
 * place. SecretSet hashes each secret's windows when it is added; redact rolls the same hash over
 * the text, so both sides must go through each_window with the same width. Finds for all the
 * secrets are gathered as byte spans over the unchanged text, then widened, sorted and merged
 * before any output is written.
 */
#include "base/redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace orvanta {
namespace {

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) of `text`

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Polynomial hashes of every window of `width` bytes, rolled along the text.
constexpr std::uint64_t kBase = 1099511628211ull;

std::uint64_t power_of_base(std::size_t n) {
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < n; ++i) p *= kBase;
  return p;
}

// Needs a width of at least 1. Each step takes out the leaving byte's share, multiplies by the
// base and adds the new byte, so the cost per window doesn't grow with the width. Arithmetic wraps
// modulo 2^64 alike for secret and text, so equal windows have equal hashes.
template <class Fn>
void each_window(std::string_view s, std::size_t width, Fn&& fn) {
  if (s.size() < width) return;
  const std::uint64_t top = power_of_base(width - 1);
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < width; ++i) h = h * kBase + static_cast<unsigned char>(s[i]);
  fn(std::size_t{0}, h);
  for (std::size_t i = width; i < s.size(); ++i) {
    h -= top * static_cast<unsigned char>(s[i - width]);
    h = h * kBase + static_cast<unsigned char>(s[i]);
    fn(i - width + 1, h);
  }
}

// The search resumes one byte after each find, so overlapping occurrences count too: "abab" in
// "ababab" is found at 0 and 2.
void whole_finds(std::string_view text, std::string_view secret, std::vector<Span>& out) {
  for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1))
    out.emplace_back(at, at + secret.size());
}

// The windows of `secret` as wide as the shortest piece hidden; none when that is the whole secret.
SecretSet::Pieces pieces_of(std::string_view secret) {
  SecretSet::Pieces p;
  // Two thirds rounded up, but at least the minimum: 40 bytes give 27, 13 give 12, and 12 give no
  // pieces because the window would be the whole secret.
  const std::size_t width = std::max(kSecretPieceMinBytes, (2 * secret.size() + 2) / 3);
  if (width >= secret.size()) return p;
  p.width = width;
  each_window(secret, width, [&](std::size_t, std::uint64_t h) { p.hashes.insert(h); });
  return p;
}

// Windows of `text` that are pieces of `secret`, each as long as the shortest piece hidden;
// a longer piece shows as a run of overlapping windows.
void piece_finds(std::string_view text, std::string_view secret, const SecretSet::Pieces& pieces,
                 std::vector<Span>& out) {
  const std::size_t width = pieces.width;
  if (width == 0 || text.size() < width) return;
  each_window(text, width, [&](std::size_t at, std::uint64_t h) {
    // The hash only sifts out candidates; the search in the secret confirms them, so a collision
    // can't hide unrelated text.
    if (pieces.hashes.contains(h) && secret.find(text.substr(at, width)) != std::string_view::npos)
      out.emplace_back(at, at + width);
  });
}

}  // namespace

SecretSet::SecretSet(std::initializer_list<std::string_view> secrets) {
  for (auto s : secrets) add(s);
}

void SecretSet::add(std::string_view secret) {
  if (secret.size() < kSecretMinBytes) return;
  if (std::find(items.begin(), items.end(), secret) != items.end()) return;
  // Both vectors grow together, because redact pairs them by index.
  items.emplace_back(secret);
  piece_sets.push_back(pieces_of(secret));
}

void SecretSet::collect(const Json& value) {
  static constexpr std::array<std::string_view, 5> kNames = {"key", "token", "access", "apiKey", "refresh"};
  if (value.is_array()) {
    for (const auto& v : value) collect(v);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& v = it.value();
    // A listed name whose value isn't text is still descended into, so {"key": {"token": "..."}}
    // yields the inner text.
    if (v.is_string() && std::find(kNames.begin(), kNames.end(), it.key()) != kNames.end())
      add(v.get_ref<const std::string&>());
    else
      collect(v);
  }
}

void SecretSet::merge(const SecretSet& other) {
  for (const auto& s : other.items) add(s);
}

std::string redact(std::string_view text, const SecretSet& secrets) {
  std::vector<Span> finds;
  const auto& all = secrets.secrets();
  for (std::size_t i = 0; i < all.size(); ++i) {
    whole_finds(text, all[i], finds);
    piece_finds(text, all[i], secrets.pieces()[i], finds);
  }
  if (finds.empty()) return std::string(text);
  // Widening comes before sorting and merging, since it can make separate spans overlap.
  for (auto& [begin, end] : finds) {
    while (begin > 0 && continuation(text[begin])) --begin;
    while (end < text.size() && continuation(text[end])) ++end;
  }
  std::sort(finds.begin(), finds.end());
  std::vector<Span> merged;
  for (const auto& f : finds) {
    // Spans that only touch stay apart and give two marks; [0,14) and [1,15) become [0,15).
    if (!merged.empty() && f.first < merged.back().second)
      merged.back().second = std::max(merged.back().second, f.second);
    else
      merged.push_back(f);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& [begin, end] : merged) {
    // A find wholly inside a mark already there (a secret such as "redacted") stays a mark.
    auto mark = text.rfind(kRedacted, begin);
    // Skipping leaves `at` unmoved, so the existing mark is copied with the next stretch of plain
    // text.
    if (mark != std::string_view::npos && end <= mark + kRedacted.size()) continue;
    out.append(text.substr(at, begin - at));
    out.append(kRedacted);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

void redact_json(Json& value, const SecretSet& secrets) {
  if (secrets.empty()) return;
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    s = redact(s, secrets);
  } else if (value.is_array() || value.is_object()) {
    for (auto& v : value) redact_json(v, secrets);
  }
}

}  // namespace orvanta
