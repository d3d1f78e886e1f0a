// Which of the media types orvanta takes a file is, by its leading bytes rather than its name:
// JPEG, PNG, WebP, MP4 (ISO media with an MP4 brand, not HEIF, AVIF or QuickTime) and WebM (an
// EBML document whose DocType is "webm"). The page makes the same decision for a file it picks.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvanta {

// The media type ("image/jpeg", "image/png", "image/webp", "video/mp4", "video/webm") that
// these leading bytes show, or nothing.
std::optional<std::string_view> media_type_of(std::string_view head);

// True for the five types above.
bool media_type_known(std::string_view mime_type);

// How many leading bytes `media_type_of` may look at: enough for an MP4 "ftyp" box and a WebM
// EBML header of any real file.
inline constexpr std::size_t kMediaSignatureBytes = 64 * 1024;

}  // namespace orvanta
