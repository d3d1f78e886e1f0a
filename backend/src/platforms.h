// The social platforms orvanta posts to, and the seam their sign-in sits behind. No platform is
// reachable from this machine, so the service ships a stand-in: its consent page on the service's
// own origin asks which account (and, for Facebook, which Pages) to continue as. A real platform
// can take its place by implementing PlatformSignIn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/http_server.h"

namespace orvanta::backend {

struct PlatformInfo {
  const char* provider;  // "tiktok", "youtube", "facebook", "threads", "x"
  const char* name;      // as the consent page names it
  bool available;
  bool pages;                       // a sign-in reaches several Pages (Facebook)
  bool agent_publishing;            // agents may post without review
  bool consent_presets;             // agents may post with a saved preset
  std::vector<std::string> scopes;  // what a sign-in grants
  Json types;                       // what the platform takes, per post type
  const char* audit;                // TikTok's audit state, else empty
};

// The known platforms, in the order the Channels screen groups them.
const std::vector<PlatformInfo>& platforms();
const PlatformInfo* platform_find(std::string_view provider);
// The summary `GET /social/providers` lists.
Json platform_summary(const PlatformInfo& p);

// One account or Page a sign-in can reach.
struct RemoteAccount {
  std::string remote_id;
  std::string name;
  std::string permission;  // "observed" when orvanta may post to it
};

// What the person decided on the platform's consent page.
struct ConsentOutcome {
  enum class Kind { Allowed, Denied, Page } kind = Kind::Page;
  std::string name;     // Allowed: who signed in
  std::string subject;  // Allowed: that account's id on the platform
  std::vector<RemoteAccount> accounts;
  std::string error;  // Page: the form is shown again with this sentence
};

// What the consent page is shown for: the attempt, its platform and the one-time form token.
struct ConsentView {
  std::string attempt_id;
  std::string state;       // the secret of the attempt's authorizeUrl
  std::string form_token;  // single-use: a new one with every page shown
  const PlatformInfo* platform = nullptr;
  std::string reconnect_name;  // when reconnecting: who must sign in again
};

class PlatformSignIn {
 public:
  virtual ~PlatformSignIn() = default;
  virtual net::Response consent_page(const ConsentView& view, std::string_view error) = 0;
  // The form's fields, already checked against the attempt and its one-time token.
  virtual ConsentOutcome complete(const ConsentView& view,
                                  const std::vector<std::pair<std::string, std::string>>& fields) = 0;
};

std::unique_ptr<PlatformSignIn> stand_in_platforms();

// The counts a platform reports for one published post: its metrics in the platform's order
// (YouTube views, likes, comments; TikTok views, likes, comments, shares; Facebook views,
// reactions, comments, shares), or nothing for a platform without stats. The stand-in's counts
// grow with each fetch (`fetch` from 1): views 100 per fetch, likes or reactions 10, comments and
// shares 1, so a reader can tell fresh counts from earlier ones.
struct PostCounts {
  std::vector<std::pair<std::string, std::int64_t>> metrics;
};
std::optional<PostCounts> stand_in_post_counts(std::string_view provider, std::int64_t fetch);
// The metric names of a platform with stats, in order; empty for one without.
std::vector<std::string> stats_metrics(std::string_view provider);
// What orvanta knows of one account when a post to it is checked.
struct AccountAsk {
  const PlatformInfo* platform = nullptr;
  std::string remote_id, name;      // the account or Page on the platform
  std::int64_t posts_last_day = 0;  // posts orvanta sent (or may have sent) to it in the last 24 hours
};

// What the platform reports about that account: `facts` (`quota` {remaining, total} where the
// platform counts posts, `channelTitle` and the `categories` [{id, title}] a channel offers) and,
// for TikTok, the creator's current options {nickname, username?, privacyOptions,
// commentDisabled, duetDisabled, stitchDisabled}. Asked again at every check: the options can
// change between two posts, and settings are held to the current ones.
struct AccountReport {
  Json facts = Json::object();
  std::optional<Json> creator;
};

class PlatformAccounts {
 public:
  virtual ~PlatformAccounts() = default;
  virtual AccountReport report(const AccountAsk& ask) = 0;
};

// The stand-in answers as the platforms do for a new app: Threads counts the posts orvanta sent,
// YouTube offers its standard categories, TikTok offers every privacy level and all
// interactions (its audit state keeps posts private, not the options).
PlatformAccounts& stand_in_accounts();

}  // namespace orvanta::backend
