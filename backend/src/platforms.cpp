#include "platforms.h"

namespace orvanta::backend {

namespace {

Json take(const char* support, const char* condition) { return Json{{"support", support}, {"condition", condition}}; }

std::vector<PlatformInfo> make_platforms() {
  std::vector<PlatformInfo> out;
  out.push_back({"tiktok",
                 "TikTok",
                 true,
                 false,
                 false,
                 true,
                 {"user.info.basic", "video.upload", "video.publish", "video.list"},
                 Json{{"post", take("yes", "needs_photo")},
                      {"short_video", take("yes", "video")},
                      {"video", take("as", "as_tiktok_video")}},
                 "unaudited"});
  out.push_back({"youtube",
                 "YouTube",
                 true,
                 false,
                 false,
                 true,
                 {"https://www.googleapis.com/auth/youtube.upload", "https://www.googleapis.com/auth/youtube.readonly"},
                 Json{{"post", take("no", "videos_only")},
                      {"short_video", take("yes", "youtube_short")},
                      {"video", take("yes", "youtube_video")}},
                 ""});
  out.push_back({"facebook",
                 "Facebook",
                 true,
                 true,
                 true,
                 false,
                 {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "read_insights",
                  "business_management", "public_profile"},
                 Json{{"post", take("yes", "text_link_or_photo")},
                      {"short_video", take("as", "as_video_post")},
                      {"video", take("yes", "page_video")}},
                 ""});
  out.push_back({"threads",
                 "Threads",
                 true,
                 false,
                 true,
                 false,
                 {"threads_basic", "threads_content_publish"},
                 Json{{"post", take("yes", "text_or_photos")},
                      {"short_video", take("yes", "video_post")},
                      {"video", take("as", "as_video_post")}},
                 ""});
  out.push_back({"x",
                 "X",
                 false,
                 false,
                 false,
                 false,
                 {"users.read", "tweet.read", "tweet.write", "offline.access", "media.write"},
                 Json{{"post", take("yes", "text_or_photos")},
                      {"short_video", take("as", "as_video_post")},
                      {"video", take("as", "as_video_post")}},
                 ""});
  return out;
}

}  // namespace

const std::vector<PlatformInfo>& platforms() {
  static const std::vector<PlatformInfo> all = make_platforms();
  return all;
}

const PlatformInfo* platform_find(std::string_view provider) {
  for (const auto& p : platforms())
    if (provider == p.provider) return &p;
  return nullptr;
}

Json platform_summary(const PlatformInfo& p) {
  Json out{{"provider", p.provider}, {"available", p.available}, {"broker", false},
           {"access", "approved"},   {"scopes", p.scopes},       {"types", p.types}};
  if (*p.audit) out["audit"] = p.audit;
  if (!p.available) out["reason"] = "provider_not_configured";
  return out;
}

std::vector<std::string> stats_metrics(std::string_view provider) {
  if (provider == "youtube") return {"views", "likes", "comments"};
  if (provider == "tiktok") return {"views", "likes", "comments", "shares"};
  if (provider == "facebook") return {"views", "reactions", "comments", "shares"};
  return {};
}

std::optional<PostCounts> stand_in_post_counts(std::string_view provider, std::int64_t fetch) {
  auto names = stats_metrics(provider);
  if (names.empty()) return std::nullopt;
  PostCounts out;
  for (const auto& name : names) {
    std::int64_t per = name == "views" ? 100 : (name == "likes" || name == "reactions") ? 10 : 1;
    out.metrics.emplace_back(name, per * fetch);
  }
  return out;
}

}  // namespace orvanta::backend
