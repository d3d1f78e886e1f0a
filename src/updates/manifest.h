// The update service's release manifest: where it is asked for, what may be fetched from where,
// and the offer it makes to the running version.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta::updates {

// A semantic version (major.minor.patch, an optional pre-release after "-" and build metadata
// after "+"), ordered by semantic-version precedence; build metadata takes no part in it.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;
  std::string text;  // as it was written
};
Result<Version> version_parse(std::string_view text);
std::strong_ordering version_compare(const Version& a, const Version& b);

// What the manifest is asked for on this machine: target "linux", the processor's architecture
// ("x86_64", "aarch64"), and their key in the manifest's `platforms` ("linux-x86_64").
std::string_view update_target();
std::string_view update_arch();
std::string update_platform_key();
// The endpoint with {{target}} and {{arch}} filled in.
std::string update_endpoint_fill(std::string_view endpoint);

// Addresses orvanta fetches updates from: https anywhere, http only to this computer (localhost,
// 127.0.0.0/8, [::1]). The failure names the address.
Status update_url_check(std::string_view url);
// An origin given for the update service ("--update-origin"): as `api_origin_parse` reads it and
// allowed by `update_url_check`; nothing otherwise.
std::optional<std::string> update_origin_parse(std::string_view text);

// Whether `text` reads as the Base64 text of a minisign public-key file: its last line the Base64
// of an Ed25519 key ("Ed", an 8-byte key id, 32 bytes of key). The signature check itself reads
// the key again and refuses what doesn't fit.
bool update_pubkey_plausible(std::string_view text);

// A newer version the service offers.
struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // the manifest's `pub_date`
  std::optional<std::string> body;  // the manifest's `notes`
  std::string url;                  // the package
  std::string signature;            // Base64 text of the package's .minisig file
  Json manifest;
};

// Reads a manifest (the parsed answer) for this platform: the `platforms` entry of
// `platform_key`, or else the top-level `url` and `signature`. Nothing when its `version` is not
// newer than `running`.
Result<std::optional<UpdateOffer>> manifest_choose(const Json& manifest, const Version& running,
                                                   std::string_view platform_key);

struct FetchLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds silence{30000};  // longest wait for the next bytes
  std::chrono::milliseconds total{60000};    // 0: none
  std::size_t max_bytes = 1u << 20;
};

// Asks `endpoint` (filled in) for the manifest and chooses from it as `manifest_choose` does.
// Redirects are followed only within the endpoint's origin; 204 means no update.
Result<std::optional<UpdateOffer>> manifest_fetch(const std::string& endpoint, const Version& running,
                                                  const FetchLimits& limits = {});

// The User-Agent of orvanta's update requests.
std::string update_user_agent(std::string_view running_version);

}  // namespace orvanta::updates
