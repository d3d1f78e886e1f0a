// Post stats on the real service: published posts of the platforms with stats are listed with
// what was last fetched, refreshes need the account's tokens and fetch from the stand-in
// platform, and counts age into due and stale.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "publishing_fixture.h"

namespace orvanta::backend::test {
namespace {

// Each test starts from two posts of one content item, one to a Facebook Page and one to Threads,
// both marked published straight in the database. The tests then refresh and read the Facebook
// target over the API, and age rows, change connections or set limits with SQL instead of waiting
// for them to happen. The Threads post is there as the contrast: equally published, but on a
// platform without stats.
class Stats : public PublishingFixture {
 protected:
  // The order matters: publish reads the item's id and current revision, so the content has to
  // exist before either post, and both accounts must be linked before they are published to.
  void SetUp() override {
    PublishingFixture::SetUp();
    page = linked("facebook");
    threads = linked("threads");
    item = content_with({});
    job = publish(page, "facebook", Json{{"format", "text"}, {"message", "Hello"}}, "facebook-page-post-2026-11-27");
    threads_job =
        publish(threads, "threads",
                Json{{"format", "text"}, {"text", "Hi"}, {"replyControl", "everyone"}, {"altText", Json::array()}},
                "threads-post-2026-10-16");
    // publish sends one destination per job, so the first target is the whole job.
    target = job["targets"][0]["id"];
    // The publisher's part: both posts went out.
    b.sql("UPDATE publication_targets SET state = 'published', settled_at = " + std::to_string(unix_now_ms()));
  }
  // Publishing takes two requests. The check answers whether these settings are eligible and hands
  // out a dependencyToken, which the publication must carry together with the same settings. A
  // refusal throws, because gtest's ASSERT macros can't be used in a function that returns a
  // value. Each call has a new mutationId, so the paging test can publish identical settings again
  // and get a second job.
  Json publish(const Account& to, const std::string& provider, const Json& settings, const std::string& consent) {
    auto check = post(path_for(provider), ask(item, to, Json{{"settings", settings}}));
    if (check.status != 200 || !check.body["eligible"]) throw std::runtime_error(check.raw);
    auto a =
        post("/projects/" + project + "/publications", Json{{"contentId", item["id"]},
                                                            {"revisionId", item["currentRevision"]["id"]},
                                                            {"variantKey", "shared"},
                                                            {"targets",
                                                             {{{"destinationId", to.destination},
                                                               {"settings", settings},
                                                               {"dependencyToken", check.body["dependencyToken"]}}}},
                                                            {"consent", {{"textVersion", consent}, {"accepted", true}}},
                                                            {"mode", "now"},
                                                            {"timeZone", "UTC"},
                                                            {"mutationId", new_uuid()},
                                                            {"credentials", to.credentials}});
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  // Null credentials leave the field out of the body altogether, which is how a client without
  // tokens asks. Passing another account's access token in `as` sends the same request for that
  // account.
  Answer refresh(const Json& credentials, const std::string& as = "") const {
    Json body{{"targetIds", {target}}};
    if (!credentials.is_null()) body["credentials"] = credentials;
    return post("/publication-stats/refresh", body, as);
  }
  // The parameters are Json rather than numbers so that a count can also be null, the value before
  // a first fetch.
  static Json facebook_counts(Json views, Json reactions, Json comments, Json shares) {
    return Json{{"views", views}, {"reactions", reactions}, {"comments", comments}, {"shares", shares}};
  }
  // Keeps the order of the answer, so comparing with a list checks order, missing posts and extra
  // posts at once.
  std::vector<std::string> targets_of(const Answer& a) const {
    std::vector<std::string> out;
    for (const auto& i : a.body["items"]) out.push_back(i["targetId"]);
    return out;
  }

  Account page, threads;
  Json item, job, threads_job;
  // The Facebook post's target, the one refresh() asks for.
  std::string target;
};

TEST_F(Stats, RefreshingFetchesCountsWithTheAccountsTokens) {
  auto before = get("/publications/" + job["id"].get<std::string>() + "/stats");
  ASSERT_EQ(before.status, 200) << before.raw;
  ASSERT_EQ(before.body["items"].size(), 1u);
  const Json& i = before.body["items"][0];
  EXPECT_EQ(i["targetId"], target);
  EXPECT_EQ(i["jobId"], job["id"]);
  EXPECT_EQ(i["projectId"], project);
  EXPECT_EQ(i["destinationId"], page.destination);
  EXPECT_EQ(i["destinationName"], "Acme");
  EXPECT_EQ(i["freshness"], "never");
  // Before any fetch the four counts are present but null; zeros would claim that nobody had seen
  // the post.
  EXPECT_EQ(i["counts"], facebook_counts(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(i["updatedAt"].is_null());
  EXPECT_FALSE(i["publishedAt"].is_null());

  auto threads_stats = get("/publications/" + threads_job["id"].get<std::string>() + "/stats");
  EXPECT_EQ(threads_stats.body["items"][0]["freshness"], "not_supported");
  // An unsupported platform has no count names at all, unlike the nulls of a post not fetched yet.
  EXPECT_EQ(threads_stats.body["items"][0]["counts"], Json::object());

  // Without this computer's tokens nothing is fetched, and the answer says why.
  auto refused = refresh(nullptr);
  // A refresh answers 200 even when a target fails; the failure is told in that target's own
  // result.
  ASSERT_EQ(refused.status, 200) << refused.raw;
  EXPECT_EQ(refused.body["results"][0]["outcome"], "failed");
  EXPECT_EQ(refused.body["results"][0]["reason"], "authorize_on_this_computer");
  EXPECT_EQ(refused.body["items"][0]["freshness"], "never");

  auto first = refresh(page.credentials);
  ASSERT_EQ(first.status, 200) << first.raw;
  // Comparing the whole list also shows that a successful result carries no reason.
  EXPECT_EQ(first.body["results"], (Json{{{"targetId", target}, {"outcome", "updated"}}}));
  EXPECT_EQ(first.body["items"][0]["counts"], facebook_counts(100, 10, 1, 1));
  EXPECT_EQ(first.body["items"][0]["freshness"], "current");
  auto second = refresh(page.credentials);
  // The platform's numbers grow with each fetch, from 100 views to 200, so the doubled counts
  // prove that the second refresh really fetched again.
  EXPECT_EQ(second.body["items"][0]["counts"], facebook_counts(200, 20, 2, 2));
  EXPECT_EQ(get("/publications/" + job["id"].get<std::string>() + "/stats").body["items"][0]["counts"],
            facebook_counts(200, 20, 2, 2));

  // A disconnected account is a standing condition: its last counts stay.
  b.sql("UPDATE social_connections SET state = 'disconnected' WHERE provider = 'facebook'");
  // The tokens are still sent, so the refusal comes from the connection's state and not from
  // missing credentials.
  auto off = refresh(page.credentials);
  EXPECT_EQ(off.body["results"][0]["reason"], "disconnected");
  EXPECT_EQ(off.body["items"][0]["issue"], (Json{{"code", "disconnected"}, {"at", nullptr}, {"retryAt", nullptr}}));
  EXPECT_EQ(off.body["items"][0]["counts"], facebook_counts(200, 20, 2, 2));
  b.sql("UPDATE social_connections SET state = 'connected'");
  // Reconnecting is enough to clear the issue; no refresh has run in between.
  EXPECT_TRUE(get("/publications/" + job["id"].get<std::string>() + "/stats").body["items"][0]["issue"].is_null());

  // Other posts in the same refresh answer for themselves.
  auto mixed = post("/publication-stats/refresh", Json{{"targetIds", {threads_job["targets"][0]["id"], new_uuid()}},
                                                       {"credentials", page.credentials}});
  ASSERT_EQ(mixed.status, 200) << mixed.raw;
  // Results follow the order of the ids sent: first the Threads target, then a random id that
  // belongs to no post.
  EXPECT_EQ(mixed.body["results"][0]["reason"], "not_supported");
  EXPECT_EQ(mixed.body["results"][1]["outcome"], "not_found");
}

TEST_F(Stats, ListsHoldPublishedPostsOfPlatformsWithStatsAndTheDueOnes) {
  auto all = get("/publication-stats?limit=25");
  ASSERT_EQ(all.status, 200) << all.raw;
  // SetUp marked the Threads post published too, so its platform is what keeps it off the list.
  EXPECT_EQ(targets_of(all), std::vector<std::string>{target}) << "Threads has no stats";
  EXPECT_TRUE(all.body["nextCursor"].is_null());
  EXPECT_EQ(targets_of(get("/publication-stats?projectId=" + project + "&destinationId=" + page.destination)),
            std::vector<std::string>{target});
  EXPECT_TRUE(get("/publication-stats?destinationId=" + threads.destination).body["items"].empty());
  // A post that was never fetched counts as due.
  EXPECT_EQ(targets_of(get("/publication-stats?due=true&limit=100")), std::vector<std::string>{target});

  ASSERT_EQ(refresh(page.credentials).status, 200);
  EXPECT_TRUE(get("/publication-stats?due=true&limit=100").body["items"].empty()) << "just fetched";
  std::uint64_t now = unix_now_ms();
  // Due and freshness are judged apart: at seven hours a post is already due for a refresh while
  // its counts still read as current, and at 48 hours it is both due and stale.
  struct Case {
    const char* name;
    std::uint64_t age_ms;
    bool due;
    const char* freshness;
  } cases[] = {
      {"an hour old", 3600000, false, "current"},
      {"seven hours old", 7 * 3600000ull, true, "current"},
      {"two days old", 48 * 3600000ull, true, "stale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back-dating the stored row replaces the wait; ages are taken from one `now` read before the
    // loop.
    b.sql("UPDATE publication_stats SET updated_at = " + std::to_string(now - c.age_ms));
    EXPECT_EQ(get("/publication-stats?due=true").body["items"].size(), c.due ? 1u : 0u);
    EXPECT_EQ(get("/publication-stats").body["items"][0]["freshness"], c.freshness);
  }
  // A platform's limit holds a post back until its time.
  b.sql("UPDATE publication_stats SET issue_code = 'rate_limited', retry_at = " + std::to_string(now + 3600000));
  // The row is still two days old from the last case, so it would be due; the retry time an hour
  // ahead is what holds it back. The plain list below still shows it.
  EXPECT_TRUE(get("/publication-stats?due=true").body["items"].empty());
  EXPECT_EQ(get("/publication-stats").body["items"][0]["issue"]["code"], "rate_limited");

  // Paging: a second published post of the same Page.
  b.sql("UPDATE publication_targets SET settled_at = settled_at - 1000 WHERE id = '" + target + "'");
  Json later =
      publish(page, "facebook", Json{{"format", "text"}, {"message", "Hello"}}, "facebook-page-post-2026-11-27");
  // The WHERE clause keeps the first post's earlier time; updating every row would undo the gap
  // made above.
  b.sql("UPDATE publication_targets SET state = 'published', settled_at = " + std::to_string(unix_now_ms()) +
        " WHERE publication_id = '" + later["id"].get<std::string>() + "'");
  auto one = get("/publication-stats?limit=1");
  ASSERT_EQ(one.body["items"].size(), 1u);
  EXPECT_EQ(one.body["items"][0]["jobId"], later["id"]) << "newest first";
  // The cursor leads on to the older post without repeating the newer one.
  EXPECT_EQ(targets_of(get("/publication-stats?limit=1&cursor=" + one.body["nextCursor"].get<std::string>())),
            std::vector<std::string>{target});
}

TEST_F(Stats, AnotherAccountsPostsAreNotFound) {
  // The owner fetches first, so there are counts a stranger could wrongly see or change.
  ASSERT_EQ(refresh(page.credentials).status, 200);
  std::string stranger = b.sign_up("other@example.com")["accessToken"];
  EXPECT_EQ(get("/publications/" + job["id"].get<std::string>() + "/stats", stranger).error(), "publication_not_found");
  EXPECT_TRUE(get("/publication-stats", stranger).body["items"].empty());
  EXPECT_TRUE(get("/publication-stats?due=true", stranger).body["items"].empty());
  // The stranger even sends the owner's working tokens; the target is still not found, within a
  // 200 answer.
  auto theirs = refresh(page.credentials, stranger);
  ASSERT_EQ(theirs.status, 200) << theirs.raw;
  EXPECT_EQ(theirs.body["results"][0]["outcome"], "not_found");
  EXPECT_TRUE(theirs.body["items"].empty());
  // One more fetch would have raised the views to 200.
  EXPECT_EQ(get("/publications/" + job["id"].get<std::string>() + "/stats").body["items"][0]["counts"]["views"], 100)
      << "nothing was fetched for them";
}

TEST_F(Stats, BadInputIsRefused) {
  // An id that is no uuid refuses the whole request, whereas a well-formed unknown id gets a
  // not_found result of its own.
  const std::vector<std::pair<const char*, Json>> bodies = {
      {"no targets", Json::object()},
      {"empty", Json{{"targetIds", Json::array()}}},
      {"eleven", Json{{"targetIds", std::vector<std::string>(11, target)}}},
      {"not a uuid", Json{{"targetIds", {"abc"}}}},
      {"not a list", Json{{"targetIds", target}}},
      {"unknown field", Json{{"targetIds", {target}}, {"force", true}}},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    EXPECT_EQ(post("/publication-stats/refresh", body).status, 400);
  }
  EXPECT_EQ(b.call_raw("POST", "/publication-stats/refresh", "[1]", token).status, 400);
  // 0 and 101 lie just outside the accepted limits; the list test uses 1 and 100.
  for (const char* query :
       {"limit=0", "limit=101", "limit=x", "cursor=-1", "due=maybe", "projectId=nope", "destinationId=nope"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(get(std::string("/publication-stats?") + query).status, 400);
  }
  // A malformed id is a bad request, a well-formed one without a post is a 404.
  EXPECT_EQ(get("/publications/not-a-uuid/stats").status, 400);
  EXPECT_EQ(get("/publications/" + new_uuid() + "/stats").status, 404);
  // Several refused bodies name this very target, so its state shows that none of them reached the
  // platform.
  EXPECT_EQ(get("/publications/" + job["id"].get<std::string>() + "/stats").body["items"][0]["freshness"], "never")
      << "nothing was fetched";
}

}  // namespace
}  // namespace orvanta::backend::test
