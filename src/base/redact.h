// Secrets kept out of text that leaves our hands: error messages, logs, events, stored
// conversations. Every occurrence of a secret, and every long piece of one (a key less its last
// characters, as providers quote keys back), becomes "[redacted]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"

namespace orvanta {

inline constexpr std::string_view kRedacted = "[redacted]";
// Shorter texts are not treated as secrets: hiding every "ab" would blot out ordinary words and
// the protocol's own names, and so short a text has nothing worth hiding.
inline constexpr std::size_t kSecretMinBytes = 4;
// A piece of a secret is hidden once it is this long and at least two thirds of the secret:
// long enough that ordinary words inside a secret don't blot out the same words elsewhere.
inline constexpr std::size_t kSecretPieceMinBytes = 12;

// The secrets one stream of text must hide: each kept once, in the order first added.
class SecretSet {
 public:
  SecretSet() = default;
  SecretSet(std::initializer_list<std::string_view> secrets);

  // Ignored when shorter than kSecretMinBytes or already held.
  void add(std::string_view secret);
  // Adds every text held by a member named key, token, access, apiKey or refresh, at any depth
  // (the shapes of keys and sign-ins as the desktop hands them to its agents).
  void collect(const Json& value);
  void merge(const SecretSet& other);

  bool empty() const { return items.empty(); }
  const std::vector<std::string>& secrets() const { return items; }

  // What `redact` looks for of one secret's pieces, worked out once when the secret is added
  // rather than for every text: the window width and the hashes of the secret's windows.
  struct Pieces {
    std::size_t width = 0;  // 0: the secret is too short to have pieces worth hiding
    std::unordered_set<std::uint64_t> hashes;
  };
  const std::vector<Pieces>& pieces() const { return piece_sets; }

 private:
  std::vector<std::string> items;
  std::vector<Pieces> piece_sets;  // one for each of `items`, in the same order
};

// `text` with each secret and each long piece of one replaced by "[redacted]". Overlapping
// finds become one mark; an existing mark is left as it is, so redacting twice changes nothing
// more. Only `text` is searched, never what replaced a find, so a secret that is itself part
// of "[redacted]" is no trouble. Marks never split a UTF-8 sequence.
std::string redact(std::string_view text, const SecretSet& secrets);
// Every text value at any depth redacted; member names stay.
void redact_json(Json& value, const SecretSet& secrets);

}  // namespace orvanta
