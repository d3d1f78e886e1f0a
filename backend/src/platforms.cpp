/*
 * Keeps a fixed table of social platforms and answers for them where no real platform is asked:
 * which post types each takes, which counts it reports and what it says of an account. The table
 * is built on first use and stays constant; lookups hand out pointers into it, which preflight
 * then passes back in an AccountAsk. The metric names and the account reports branch on the same
 * provider keys as the table, with no compiler check between them, so a key has to be spelled
 * alike in all of these places.
 */
#include "platforms.h"

#include <algorithm>

namespace orvanta::backend {

namespace {

// One cell of a platform's `types`: `support` is yes, no or as, the last for a type that goes out
// in another form, such as a TikTok `video` under `as_tiktok_video`; `condition` is a key, not a
// sentence.
Json take(const char* support, const char* condition) { return Json{{"support", support}, {"condition", condition}}; }

std::vector<PlatformInfo> make_platforms() {
  std::vector<PlatformInfo> out;
  // Entries are filled by position, so the four flags follow PlatformInfo's order: available,
  // pages, agent_publishing, consent_presets. Swapping two of them still compiles. TikTok's true,
  // false, false, true reads as available and open to saved presets, without Pages or agent
  // posting.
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
  // Initialised once, even when several threads make the first call. Being const afterwards, the
  // vector never reallocates, which is what keeps the pointers from platform_find valid.
  static const std::vector<PlatformInfo> all = make_platforms();
  return all;
}

const PlatformInfo* platform_find(std::string_view provider) {
  // Compares the exact key, so `YouTube` finds nothing while `youtube` does; callers have to
  // handle the null result.
  for (const auto& p : platforms())
    if (provider == p.provider) return &p;
  return nullptr;
}

Json platform_summary(const PlatformInfo& p) {
  Json out{{"provider", p.provider}, {"available", p.available}, {"broker", false},
           {"access", "approved"},   {"scopes", p.scopes},       {"types", p.types}};
  // `audit` is dereferenced here, so an entry without an audit state needs an empty string, not a
  // null pointer.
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
  // A platform without metric names gives no counts at all, not an empty list. For `youtube` and
  // fetch 3 the result is views 300, likes 30, comments 3.
  auto names = stats_metrics(provider);
  if (names.empty()) return std::nullopt;
  PostCounts out;
  for (const auto& name : names) {
    std::int64_t per = name == "views" ? 100 : (name == "likes" || name == "reactions") ? 10 : 1;
    out.metrics.emplace_back(name, per * fetch);
  }
  return out;
}

namespace {

// YouTube's standard categories that a video can be assigned to.
Json youtube_categories() {
  static const std::pair<const char*, const char*> all[] = {{"1", "Film & Animation"},
                                                            {"2", "Autos & Vehicles"},
                                                            {"10", "Music"},
                                                            {"15", "Pets & Animals"},
                                                            {"17", "Sports"},
                                                            {"19", "Travel & Events"},
                                                            {"20", "Gaming"},
                                                            {"22", "People & Blogs"},
                                                            {"23", "Comedy"},
                                                            {"24", "Entertainment"},
                                                            {"25", "News & Politics"},
                                                            {"26", "Howto & Style"},
                                                            {"27", "Education"},
                                                            {"28", "Science & Technology"},
                                                            {"29", "Nonprofits & Activism"}};
  Json out = Json::array();
  for (auto [id, title] : all) out.push_back(Json{{"id", id}, {"title", title}});
  return out;
}

class StandInAccounts final : public PlatformAccounts {
 public:
  AccountReport report(const AccountAsk& ask) override {
    AccountReport r;
    // A missing platform matches no branch and leaves the report as it starts: an empty facts
    // object and no creator.
    std::string_view provider = ask.platform ? ask.platform->provider : "";
    if (provider == "threads") {
      constexpr std::int64_t kThreadsPostsPerDay = 250;
      // Clamped because more posts may have been counted than the quota holds: 30 posts leave 220,
      // 260 leave 0 instead of -10.
      r.facts["quota"] = Json{{"remaining", std::max<std::int64_t>(0, kThreadsPostsPerDay - ask.posts_last_day)},
                              {"total", kThreadsPostsPerDay}};
    } else if (provider == "youtube") {
      r.facts["channelTitle"] = ask.name;
      r.facts["categories"] = youtube_categories();
    } else if (provider == "tiktok") {
      // The one branch that sets `creator`; preflight_run blocks a TikTok post whose report has
      // none.
      r.creator =
          Json{{"nickname", ask.name},
               {"privacyOptions", {"PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "FOLLOWER_OF_CREATOR", "SELF_ONLY"}},
               {"commentDisabled", false},
               {"duetDisabled", false},
               {"stitchDisabled", false}};
    }
    return r;
  }
};

}  // namespace

PlatformAccounts& stand_in_accounts() {
  static StandInAccounts instance;
  return instance;
}

}  // namespace orvanta::backend
