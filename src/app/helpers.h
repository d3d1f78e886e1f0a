// Small functions the whole backend shares: ids and tokens, the clock, cleaning of text that
// agents supply, normalising an HTTP API's origin, and whole-file writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvanta {

// 2n lower-case hexadecimal digits from the system's secure random source.
std::string random_hex(std::size_t n);

// Milliseconds since 1970-01-01 UTC, rounded down; 0 for a clock at or before the epoch.
std::uint64_t unix_now_ms();
// The conversion itself, for a clock reading in nanoseconds since the epoch.
std::uint64_t unix_ms_from_ns(std::int64_t ns);

// Tab and CR become a space; LF stays when `keep_newlines`, else a space; other C0 controls,
// DEL and C1 controls are dropped. Nothing else changes.
std::string sanitize_text(std::string_view text, bool keep_newlines);

// "scheme://authority" lower-cased, for http and https origins only; nothing when refused.
// Ports must be 1 to 65535.
std::optional<std::string> api_origin_parse(std::string_view text);

// The temporary sibling that write_atomic uses: the extension replaced by "tmp-" + 8 digits.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Writes the bytes whole: parent folders created, a temporary file beside the target flushed
// to disk and renamed over it, the folder flushed. The target never changes on failure.
// `mode` is the file's permission bits: 0600 for files that hold tokens.
std::error_code write_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

}  // namespace orvanta
