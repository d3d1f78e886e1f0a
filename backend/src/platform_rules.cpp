/*
 * Holds a built-in table of publishing platforms and tests post settings against their limits.
 * check_settings() wraps the JSON in a SettingsReader and hands it to one function per platform;
 * the reader collects wrong types, unknown keys and unknown choices in `malformed`, while the
 * platform's function adds its refusals, worded for the person, to `issues`. Checking goes on
 * after a problem, so one pass can report several fields. check_creator() is a separate pass that
 * compares TikTok settings with what the creator's account allows at the moment.
 */
#include "platform_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>
#include <tuple>

#include "base/text.h"

namespace orvanta::backend {

namespace {

// Built on the first call and kept until the program ends, so pointers and views into it stay
// valid. Rows follow the field order of PublishingPlatform: photo types come before video types,
// then the earliest and latest scheduling distance. An empty list means no such media, as with
// YouTube photos.
const std::vector<PublishingPlatform>& all_platforms() {
  static const std::vector<PublishingPlatform> list = {
      {"tiktok",
       "TikTok",
       "tiktok",
       "tiktok-direct-post-2026-10-14",
       {"image/jpeg", "image/webp"},
       {"video/mp4", "video/webm"},
       std::nullopt,
       std::nullopt},
      {"youtube",
       "YouTube",
       "shared",
       "youtube-upload-2026-11-27",
       {},
       {"video/mp4", "video/webm"},
       15 * kMinuteMs,
       60 * kDayMs},
      {"facebook",
       "Facebook",
       "facebook_page",
       "facebook-page-post-2026-11-27",
       {"image/jpeg", "image/png"},
       {"video/mp4"},
       10 * kMinuteMs,
       30 * kDayMs},
      {"threads",
       "Threads",
       "threads",
       "threads-post-2026-10-16",
       {"image/jpeg", "image/png"},
       {"video/mp4"},
       std::nullopt,
       std::nullopt},
  };
  return list;
}

// Calls `each` with every code point; malformed bytes count as U+FFFD.
template <class F>
void each_code_point(std::string_view s, F each) {
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past one sequence and makes `c` negative when the bytes are malformed. The
    // difference from `start` is therefore the length in bytes, such as 3 for “€”.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    each(c, static_cast<std::size_t>(i - start));
  }
}

// Changes A–Z and nothing else, so UTF-8 text stays intact and offsets into the result match the
// input.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// 12345 → "12,345", as the messages show numbers.
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: in 12345 that is at i = 2, with
    // 3 to go. The test on `i` prevents a leading comma in 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// `tail` must bring its own leading space: 2201 and 2200 give "2,201 of 2,200" followed by the
// tail.
std::string too_long(std::size_t length, std::size_t max, const char* tail) {
  return grouped(length) + " of " + grouped(max) + tail;
}

// Reads settings by their expected types; wrong types and unknown choices are collected as
// malformed, under `settings.<field>`.
class SettingsReader {
 public:
  // Keeps references to both arguments, so they must outlive the reader.
  SettingsReader(const Json& settings, std::vector<Issue>& malformed) : s(settings), bad(malformed) {}

  // A missing key gives empty text in either mode; `optional` decides whether null is accepted or
  // reported. A wrong type also gives empty text, so the caller's checks can run on.
  std::string text(const char* key, bool optional = false) {
    auto it = s.find(key);
    if (it == s.end() || (optional && it->is_null())) return {};
    if (!it->is_string()) {
      bad.push_back({std::string("settings.") + key, "This must be text."});
      return {};
    }
    return it->get<std::string>();
  }
  bool present(const char* key) const {
    auto it = s.find(key);
    return it != s.end() && !it->is_null();
  }
  // true, false or none (null or absent).
  std::optional<bool> answer(const char* key) {
    auto it = s.find(key);
    if (it == s.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) {
      // The value is reported and then treated as unanswered, so a required answer such as
      // madeForKids can appear in both `malformed` and `issues`.
      bad.push_back({std::string("settings.") + key, "Use true, false or null."});
      return std::nullopt;
    }
    return it->get<bool>();
  }
  // One of `choices`, or none (null or absent).
  std::optional<std::string> choice(const char* key, std::initializer_list<std::string_view> choices) {
    auto it = s.find(key);
    if (it == s.end() || it->is_null()) return std::nullopt;
    // A value that isn't text falls through to the same report as an unknown word.
    if (it->is_string())
      for (auto c : choices)
        if (it->get<std::string>() == c) return std::string(c);
    std::string list;
    for (auto c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
    bad.push_back({std::string("settings.") + key, "Use one of " + list + "."});
    return std::nullopt;
  }
  // Compares keys and ignores their values, so an unknown key is reported even when it holds null.
  void only(std::initializer_list<std::string_view> known) {
    for (const auto& [key, value] : s.items()) {
      bool ok = false;
      for (auto k : known) ok = ok || key == k;
      if (!ok) bad.push_back({"settings." + key, "This setting is not known."});
    }
  }

 private:
  const Json& s;
  std::vector<Issue>& bad;
};

bool web_address(std::string_view link) {
  auto lower = lower_ascii(link.substr(0, 8));
  std::size_t skip = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
  if (skip == 0 || link.size() > 2048) return false;
  auto rest = link.substr(skip);
  auto host = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.empty() || host.front() == ':') return false;
  // Refuses spaces and control characters anywhere in the link. The cast matters: where char is
  // signed, the bytes of non-ASCII letters are negative and would be refused too.
  for (char c : link)
    if (static_cast<unsigned char>(c) <= 0x20) return false;
  return true;
}

// Needs `format` from the media and compares it with the format the settings claim. The link and
// title are trimmed first, so white space alone counts as empty. Each chain of else-ifs reports at
// most one problem, the first that applies.
void facebook(SettingsReader& r, const std::optional<std::string>& format, std::vector<SettingIssue>& out) {
  r.only({"format", "message", "link", "title"});
  // None when the format is missing or not a known choice; the checks below that depend on it are
  // then skipped.
  auto fmt = r.choice("format", {"text", "photo", "video"});
  auto message = r.text("message");
  std::string link(trim_white_space(r.text("link", true)));
  std::string title(trim_white_space(r.text("title", true)));
  if (fmt && format && *fmt != *format)
    out.push_back({"format", "The media of this copy make it a " + *format + " post. Check the settings again."});
  if (!link.empty() && !web_address(link))
    out.push_back({"link", "Enter a full web address starting with https://, up to 2,048 characters."});
  else if (!link.empty() && fmt && *fmt != "text")
    out.push_back({"link", "Facebook only takes a link on a text post. Remove it to publish the photo or video."});
  if (utf16_length(message) > 100000)
    out.push_back({"message", "Keep this under 100,000 characters."});
  else if (fmt == std::optional<std::string>("text") && trim_white_space(message).empty() && link.empty())
    out.push_back({"message", "Write a message or add a link. An empty post cannot be published."});
  // A title is accepted with the other formats too, but its length is held to the limit for video
  // alone.
  if (fmt == std::optional<std::string>("video") && utf16_length(title) > 1000)
    out.push_back({"title", "Keep the title under 1,000 characters."});
}

void tiktok(SettingsReader& r, const Json& settings, const std::optional<std::string>& format, std::vector<Issue>& bad,
            std::vector<SettingIssue>& out) {
  auto fmt = r.choice("format", {"video", "photos"});
  // The format decides which keys are known. A missing or malformed format takes the video set, so
  // a "title" sent without a format is reported as unknown.
  if (fmt == std::optional<std::string>("photos"))
    r.only({"format", "title", "description", "autoAddMusic", "coverIndex", "privacyLevel", "allowComment",
            "commercial", "aiGenerated"});
  else
    r.only(
        {"format", "caption", "allowDuet", "allowStitch", "privacyLevel", "allowComment", "commercial", "aiGenerated"});
  if (fmt && format && *fmt != *format)
    out.push_back({"format", "The media of this copy make it a " + *format + " post. Check the settings again."});
  auto privacy =
      r.choice("privacyLevel", {"PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "FOLLOWER_OF_CREATOR", "SELF_ONLY"});
  // Called for the type check alone; the answers are dropped. Whether the account permits
  // comments, duets and stitches is tested later, in check_creator().
  for (auto key : {"allowComment", "allowDuet", "allowStitch", "aiGenerated", "autoAddMusic"}) r.answer(key);
  // Unlike most settings here, null is refused: the key must be absent or hold a whole number from
  // 0 up, so -1 and 1.5 are malformed.
  if (auto it = settings.find("coverIndex"); it != settings.end() && !it->is_number_unsigned())
    bad.push_back({"settings.coverIndex", "Use the position of a photo, from 0."});
  constexpr const char* tail = " characters. Shorten it; orvanta never cuts your text.";
  // Lengths are in UTF-16 units, where a character above U+FFFF takes two: 46 such emoji make 92
  // units and exceed the 90 of a photo title.
  if (fmt == std::optional<std::string>("photos")) {
    if (auto n = utf16_length(r.text("title")); n > 90) out.push_back({"title", too_long(n, 90, tail)});
    if (auto n = utf16_length(r.text("description")); n > 4000) out.push_back({"description", too_long(n, 4000, tail)});
  } else if (auto n = utf16_length(r.text("caption")); n > 2200) {
    out.push_back({"caption", too_long(n, 2200, tail)});
  }
  // A privacy level outside the choices also ends up here as none, so it is reported as malformed
  // and as not chosen.
  if (!privacy) out.push_back({"privacyLevel", "Choose who can view this post. Nothing is selected by default."});
  auto commercial = settings.find("commercial");
  // Absent or null means disclosure is off, which needs no further check. These early returns mean
  // that a check unrelated to disclosure must go above this point.
  if (commercial == settings.end() || commercial->is_null()) return;
  if (!commercial->is_object()) {
    bad.push_back({"settings.commercial", "Use null or {yourBrand, brandedContent}."});
    return;
  }
  // A second reader over the inner object, adding to the same list of malformed values.
  SettingsReader c(*commercial, bad);
  c.only({"yourBrand", "brandedContent"});
  // Null and absent answers count as false, so an empty object means disclosure is on with nothing
  // chosen, and is refused below.
  bool yours = c.answer("yourBrand").value_or(false), branded = c.answer("brandedContent").value_or(false);
  if (!yours && !branded)
    out.push_back({"commercial", "Choose Your brand, Branded content or both, or turn disclosure off."});
  else if (branded && privacy == std::optional<std::string>("SELF_ONLY"))
    out.push_back({"commercial",
                   "Branded content cannot be posted as “Only me”. Change the disclosure or the privacy yourself."});
}

void threads(SettingsReader& r, const Json& settings, const std::optional<std::string>& format, std::vector<Issue>& bad,
             std::vector<SettingIssue>& out) {
  r.only({"format", "text", "replyControl", "altText"});
  auto fmt = r.choice("format", {"text", "photo", "photos", "video"});
  // The result is dropped; the call is there to report an unknown choice.
  r.choice("replyControl", {"everyone", "accounts_you_follow", "mentioned_only"});
  // Null is accepted for an entry of the list but not for the list itself. One wrong entry gives a
  // single issue for the whole field.
  if (auto it = settings.find("altText"); it != settings.end()) {
    bool ok = it->is_array();
    if (ok)
      for (const auto& a : *it) ok = ok && (a.is_null() || a.is_string());
    if (!ok) bad.push_back({"settings.altText", "Use a list of texts or nulls, one per media."});
  }
  if (fmt && format && *fmt != *format)
    out.push_back({"format", "The media of this copy make it a " + *format + " post. Check the settings again."});
  auto text = r.text("text");
  if (auto n = threads_units(text); n > 500)
    out.push_back({"text", grouped(n) + " of 500 characters (emoji count as 2–4). Shorten it; nothing is truncated "
                                        "automatically."});
  else if (fmt == std::optional<std::string>("text") && trim_white_space(text).empty())
    out.push_back({"text", "A text post needs text."});
  // Stands apart from the length checks, so one text can be refused for both its length and its
  // links.
  if (distinct_web_links(text) > 5) out.push_back({"text", "Use at most 5 different links."});
}

// Takes no format, unlike the other platforms' checks. Trimming the title first keeps outer spaces
// out of both the empty test and the count.
void youtube(SettingsReader& r, std::vector<SettingIssue>& out) {
  r.only({"title", "description", "privacyStatus", "madeForKids", "syntheticMedia", "notifySubscribers", "categoryId"});
  std::string title(trim_white_space(r.text("title")));
  auto description = r.text("description");
  auto privacy = r.choice("privacyStatus", {"private", "unlisted", "public"});
  auto kids = r.answer("madeForKids");
  auto synthetic = r.answer("syntheticMedia");
  // This call and the next one check types and drop the values; neither setting is required.
  r.answer("notifySubscribers");
  r.text("categoryId", true);
  if (title.empty())
    out.push_back({"title", "Add a title. YouTube needs one."});
  else if (auto n = code_point_length(title); n > 100)
    out.push_back({"title", too_long(n, 100, " characters. Shorten it; nothing is truncated automatically.")});
  else if (title.find_first_of("<>") != std::string::npos)
    out.push_back({"title", "YouTube does not accept < or > in titles."});
  // Counted in bytes, whereas the title is counted in code points: 2,000 “€” signs are 6,000 bytes
  // and are refused.
  if (description.size() > 5000)
    out.push_back(
        {"description", too_long(description.size(), 5000, " bytes. Shorten it; nothing is truncated automatically.")});
  else if (description.find_first_of("<>") != std::string::npos)
    out.push_back({"description", "YouTube does not accept < or > in descriptions."});
  if (!privacy) out.push_back({"privacyStatus", "Choose who can watch this video. Nothing is selected by default."});
  // Tests whether there is an answer, not what it is: false passes, while null or a missing key is
  // refused. The same holds for syntheticMedia.
  if (!kids) out.push_back({"madeForKids", "Say whether this video is made for kids. YouTube requires the answer."});
  if (!synthetic)
    out.push_back({"syntheticMedia", "Say whether this video has realistic altered or synthetic content."});
}

}  // namespace

// The result points into the static table, so callers neither free it nor need to copy it; an
// unknown provider gives null.
const PublishingPlatform* publishing_platform(std::string_view provider) {
  for (const auto& p : all_platforms())
    if (p.provider == provider) return &p;
  return nullptr;
}

std::string short_type_name(std::string_view mime_type) {
  if (mime_type == "image/jpeg") return "JPEG";
  if (mime_type == "image/png") return "PNG";
  if (mime_type == "image/webp") return "WebP";
  if (mime_type == "video/mp4") return "MP4";
  if (mime_type == "video/webm") return "WebM";
  // Takes what follows the slash, or the whole text when there is none: "image/gif" becomes "GIF".
  std::string sub(mime_type.substr(mime_type.find('/') == std::string_view::npos ? 0 : mime_type.find('/') + 1));
  for (auto& c : sub) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return sub;
}

bool is_video_type(std::string_view mime_type) { return mime_type.rfind("video/", 0) == 0; }

Json scheduling_json(const PublishingPlatform& p) {
  // Both ends of the window must be known. YouTube's 15 minutes and 60 days come out as 900,000
  // and 5,184,000,000 ms; the latter doesn't fit in 32 bits.
  if (!p.earliest_ms || !p.latest_ms)
    return Json{{"available", false},
                {"reason", "scheduling_unavailable"},
                {"message", std::string(p.name) + " posts can’t be scheduled through orvanta. Publish now."}};
  return Json{{"available", true}, {"windowMs", {{"min", *p.earliest_ms}, {"max", *p.latest_ms}}}};
}

SettingsCheck check_settings(const PublishingPlatform& p, const Json& settings,
                             const std::optional<std::string>& format) {
  SettingsCheck out;
  // The reader looks up keys and walks them, which needs an object, so any other value ends the
  // check here.
  if (!settings.is_object()) {
    out.malformed.push_back({"settings", "The settings must be an object."});
    return out;
  }
  SettingsReader r(settings, out.malformed);
  // The last branch takes whatever isn't named above it: a platform added to the table without its
  // own branch would be checked by YouTube's rules.
  if (p.provider == "facebook")
    facebook(r, format, out.issues);
  else if (p.provider == "tiktok")
    tiktok(r, settings, format, out.malformed, out.issues);
  else if (p.provider == "threads")
    threads(r, settings, format, out.malformed, out.issues);
  else
    youtube(r, out.issues);
  return out;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  // Code points above U+FFFF need a surrogate pair: “é” adds 1 and “😀” adds 2.
  each_code_point(utf8, [&](UChar32 c, std::size_t) { n += c > 0xFFFF ? 2 : 1; });
  return n;
}

// Counts code points, not visible characters: an “e” followed by a combining accent is 2.
std::size_t code_point_length(std::string_view utf8) {
  std::size_t n = 0;
  each_code_point(utf8, [&](UChar32, std::size_t) { ++n; });
  return n;
}

std::size_t threads_units(std::string_view utf8) {
  std::size_t n = 0;
  each_code_point(utf8, [&](UChar32 c, std::size_t bytes) {
    // Emoji and the marks that join or modify them cost their UTF-8 bytes, anything else costs 1.
    // “👍” is 4, and a flag of two regional indicators is 8. The keycap “1️⃣” is 1 for the digit
    // plus 3 for U+FE0F and 3 for U+20E3, so 7.
    bool emoji = u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) ||
                 u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR) || c == 0x200D || c == 0xFE0F || c == 0x20E3;
    n += emoji ? bytes : 1;
  });
  return n;
}

std::size_t distinct_web_links(std::string_view s) {
  std::set<std::string> found;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto head = lower_ascii(s.substr(i, 8));
    std::size_t skip = head.rfind("https://", 0) == 0 ? 8 : head.rfind("http://", 0) == 0 ? 7 : 0;
    if (skip == 0) continue;
    std::size_t end = i + skip;
    while (end < s.size() && std::string_view(" \t\r\n\f\v<>\"").find(s[end]) == std::string_view::npos) ++end;
    if (end > i + skip) found.insert(std::string(s.substr(i, end - i)));
    i = end > i ? end - 1 : i;
  }
  return found.size();
}

std::vector<SettingIssue> check_creator(const Json& settings, const Json& creator, bool audited) {
  std::vector<SettingIssue> out;
  if (!settings.is_object() || !creator.is_object()) return out;
  if (auto it = settings.find("privacyLevel"); it != settings.end() && it->is_string()) {
    const std::string& level = it->get_ref<const std::string&>();
    bool offered = false;
    // Without privacyOptions nothing is offered, so any level is refused.
    for (const auto& o : creator.value("privacyOptions", Json::array())) offered = offered || o == level;
    // Before the audit, a level other than SELF_ONLY gets this message whatever the creator is
    // offered. SELF_ONLY itself must still be among the options, audited or not.
    if (!audited && level != "SELF_ONLY")
      out.push_back(
          {"privacyLevel", "Only “Only me” (private) is available until TikTok approves orvanta for public posts."});
    else if (!offered)
      out.push_back({"privacyLevel", "Only options TikTok currently offers this creator are listed."});
  }
  // Photo posts have no duet or stitch: only their comments are held to the creator's choice.
  bool video = settings.value("format", std::string()) != "photos";
  // One row per switch: the setting, the creator's flag that forbids it, the label for the message
  // and whether the row applies to this format.
  const std::tuple<const char*, const char*, const char*, bool> switches[] = {
      {"allowComment", "commentDisabled", "Comments", true},
      {"allowDuet", "duetDisabled", "Duet", video},
      {"allowStitch", "stitchDisabled", "Stitch", video}};
  for (auto [key, disabled, label, applies] : switches) {
    auto on = settings.find(key);
    // An issue needs the setting to be exactly true and the creator's flag to be true; a missing
    // flag counts as permitted.
    if (!applies || on == settings.end() || *on != true || creator.value(disabled, false) != true) continue;
    out.push_back(
        {key, std::string("TikTok no longer allows ") + label + " for this account. Turn it off to continue."});
  }
  return out;
}

}  // namespace orvanta::backend
