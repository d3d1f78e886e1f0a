// The person's ChatGPT plan through the Codex CLI they installed and signed in to themselves:
// a look at the CLI (found, version, signed in, plan, usage window) and adding it as the
// provider "codex". No key or token of it is ever stored here: the CLI keeps its own sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "providers/store.h"

namespace orvanta {

inline constexpr const char* kCodexAddSignedOut =
    "The Codex CLI isn’t signed in. Run codex login in a terminal, then check again.";

// The primary usage window the CLI reported.
struct CodexLimits {
  double used_percent = 0;
  std::optional<std::uint64_t> window_mins;
  std::optional<std::uint64_t> resets_at;  // milliseconds since the Unix epoch
};

// What one look at the CLI found.
struct CodexStatus {
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool signed_in = false;
  std::optional<std::string> account;
  std::optional<std::string> plan;
  std::optional<CodexLimits> limits;
  std::optional<std::string> error;
};

// The eight keys, always present.
Json codex_status_json(const CodexStatus& s);

// The look on a given search path: no process when "codex" isn't on it; otherwise its version,
// then one client in the temporary folder for the account and the usage window, closed at the end.
CodexStatus codex_status_look(const std::string& search_path);
// Adds the record "codex" when missing and gives it the listed roles it can take (others
// skipped), for a look that found the CLI signed in; answers the provider list. Refuses
// "signed_out" and changes nothing otherwise.
Result<OrderedJson> codex_provider_add(ProviderStore& store, const CodexStatus& look,
                                       const std::vector<std::string>& roles);

}  // namespace orvanta
