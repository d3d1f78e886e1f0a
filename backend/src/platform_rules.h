// What each publishing platform takes: its file types, the limits of its post settings, its
// consent wording version and how far ahead it can hold a post. Checked before anything is sent,
// so that a post is refused with the exact limit in words and never cut or converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"

namespace orvanta::backend {

inline constexpr std::uint64_t kMinuteMs = 60ull * 1000;
inline constexpr std::uint64_t kDayMs = 24ull * 60 * kMinuteMs;

struct PublishingPlatform {
  std::string_view provider, name, variant_key, consent_version;
  std::vector<std::string_view> photo_types, video_types;
  // How far ahead the platform holds a post; none when it can't.
  std::optional<std::uint64_t> earliest_ms, latest_ms;
};

// tiktok, youtube, facebook and threads; nothing for any other provider.
const PublishingPlatform* publishing_platform(std::string_view provider);

// "JPEG", "MP4", …; any other type's subtype in capitals.
std::string short_type_name(std::string_view mime_type);
bool is_video_type(std::string_view mime_type);

// `submission.scheduling` of a platform.
Json scheduling_json(const PublishingPlatform& p);

// One refusal of a setting, named by its field.
struct SettingIssue {
  std::string field, message;
};
struct SettingsCheck {
  // Values of the wrong type or outside their choices: the request itself is wrong.
  std::vector<Issue> malformed;
  // Settings of the right shape that the platform would refuse.
  std::vector<SettingIssue> issues;
};

// Checks one platform's post settings. `format` is the format the post's media make (none when
// they make none); settings of another format are refused.
SettingsCheck check_settings(const PublishingPlatform& p, const Json& settings,
                             const std::optional<std::string>& format);

// Holds TikTok settings to the creator's current options (`privacyOptions`, `commentDisabled`,
// `duetDisabled`, `stitchDisabled`) and to the app's audit: until TikTok audits orvanta, its posts
// can only be private. Settings of a wrong shape are left to `check_settings`.
std::vector<SettingIssue> check_creator(const Json& settings, const Json& creator, bool audited);

// Lengths as each platform counts them.
std::size_t utf16_length(std::string_view utf8);
std::size_t code_point_length(std::string_view utf8);
std::size_t threads_units(std::string_view utf8);
std::size_t distinct_web_links(std::string_view utf8);

}  // namespace orvanta::backend
