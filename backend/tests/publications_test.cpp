// Creating publications on the real service: one platform each, a retry never makes a second
// one, consent wording and checked tokens must be current, and scheduled times resolve in their
// zone within the platform's window.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "publishing_fixture.h"

namespace orvanta::backend::test {
namespace {

// Drives the publications endpoint over HTTP with bodies that start out valid. The request method
// runs the platform's preflight for the accounts it is given and copies the returned dependency
// tokens into the body, so the content, and any file it uses, must be in place before it is
// called. The publish method then posts the body as it stands. Refusal tests spoil part of such a
// body and compare the error code, then list the project's publications to see what was stored. A
// mutation id marks one submission, so a body sent twice counts as a retry unless it gets a new
// id.
class Publications : public PublishingFixture {
 protected:
  // A publication request for these accounts, built from their preflight answers.
  Json request(const Json& content, const std::vector<Account>& to, const std::string& provider, const Json& settings,
               const std::string& consent) const {
    Json targets = Json::array(), credentials = Json::object();
    for (const auto& a : to) {
      auto check = post(path_for(provider), ask(content, a, Json{{"settings", settings}}));
      // A failed or ineligible preflight throws with the raw answer, so a broken setup ends the
      // test here and can't pass for a refusal by the publications endpoint.
      if (check.status != 200 || !check.body["eligible"]) throw std::runtime_error(check.raw);
      // The settings sent must be the ones the preflight saw, because the token it returned is for
      // them.
      targets.push_back(Json{{"destinationId", a.destination},
                             {"settings", settings},
                             {"dependencyToken", check.body["dependencyToken"]}});
      // The merge goes key by key: accounts under different keys end up side by side, and on a
      // shared key the later account wins.
      credentials.merge_patch(a.credentials);
    }
    return Json{{"contentId", content["id"]},
                {"revisionId", content["currentRevision"]["id"]},
                {"variantKey", "shared"},
                {"targets", targets},
                {"consent", {{"textVersion", consent}, {"accepted", true}}},
                {"mode", "now"},
                {"timeZone", "Europe/Berlin"},
                {"mutationId", new_uuid()},
                {"credentials", credentials}};
  }
  Answer publish(const Json& body) const { return post("/projects/" + project + "/publications", body); }
  static Json facebook_text() { return Json{{"format", "text"}, {"message", "Hello"}}; }
  static constexpr const char* kFacebook = "facebook-page-post-2026-11-27";
};

TEST_F(Publications, ARetryAnswersTheSamePublicationAndNeverMakesASecond) {
  auto page = linked("facebook");
  Json item = content_with({});
  Json body = request(item, {page}, "facebook", facebook_text(), kFacebook);
  auto first = publish(body);
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(first.body["provider"], "facebook");
  EXPECT_EQ(first.body["summary"], "in_progress");
  EXPECT_EQ(first.body["mode"], "now");
  ASSERT_EQ(first.body["targets"].size(), 1u);
  EXPECT_EQ(first.body["targets"][0]["state"], "queued");
  EXPECT_EQ(first.body["targets"][0]["destinationId"], page.destination);
  EXPECT_EQ(first.body["targets"][0]["settings"], facebook_text());
  EXPECT_EQ(first.body["format"], "text");
  EXPECT_EQ(first.body["revisionNumber"], 1);

  // The body still carries its first mutation id, so the answer is 200 with the stored
  // publication, where a new one gives 201.
  auto again = publish(body);
  EXPECT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["id"], first.body["id"]);
  Json changed = body;
  // Same mutation id, different message: answering with the first publication would hide that the
  // new text was never taken, so the service reports the reuse.
  changed["targets"][0]["settings"]["message"] = "Hello again";
  EXPECT_EQ(publish(changed).error(), "mutation_reused");

  auto listed = get("/projects/" + project + "/publications");
  ASSERT_EQ(listed.body["items"].size(), 1u) << listed.raw;
  EXPECT_EQ(listed.body["items"][0]["id"], first.body["id"]);
  // The publisher moves its target on meanwhile; the record is the same one.
  EXPECT_EQ(get("/publications/" + first.body["id"].get<std::string>()).body["createdAt"], first.body["createdAt"]);
  // Another signed-in user gets 404, which doesn't confirm that the id exists.
  std::string other = b.sign_up("other@example.com")["accessToken"];
  EXPECT_EQ(get("/publications/" + first.body["id"].get<std::string>(), other).status, 404);
}

TEST_F(Publications, APublicationSaysWhatKindOfPostItSends) {
  auto page = linked("facebook");
  Json png = registered(png_file(), "image/png");
  Json photo = content_with({png["id"]});
  // The bytes go up before request runs its preflight, since an ineligible answer there would
  // throw.
  upload(png, png_file());
  auto sent = publish(request(photo, {page}, "facebook", Json{{"format", "photo"}, {"message", "Hello"}}, kFacebook));
  ASSERT_EQ(sent.status, 201) << sent.raw;
  EXPECT_EQ(sent.body["format"], "photo");
  // The settings name no file. The media listed here comes from the content's revision.
  ASSERT_EQ(sent.body["media"].size(), 1u);
  EXPECT_EQ(sent.body["media"][0]["name"], "file.png");
  auto listed = get("/projects/" + project + "/publications");
  ASSERT_EQ(listed.body["items"].size(), 1u) << listed.raw;
  EXPECT_EQ(listed.body["items"][0]["format"], "photo");
  EXPECT_EQ(listed.body["items"][0]["revisionNumber"], 1);
}

TEST_F(Publications, StaleConsentChangedChecksAndMixedPlatformsAreRefused) {
  auto page = linked("facebook");
  auto threads = linked("threads");
  Json item = content_with({});
  // The preflight is not told the consent wording, so request succeeds with the old version and
  // the refusal comes from publishing.
  Json body = request(item, {page}, "facebook", facebook_text(), "facebook-page-post-2020-01-01");
  EXPECT_EQ(publish(body).error(), "consent_outdated");

  body = request(item, {page}, "facebook", facebook_text(), kFacebook);
  body["targets"][0]["dependencyToken"] = std::string(64, '0');
  EXPECT_EQ(publish(body).error(), "publication_changed");

  // Built afresh, because the replaced token would otherwise stay in the body and could be refused
  // before the platforms are compared.
  body = request(item, {page}, "facebook", facebook_text(), kFacebook);
  Json threads_settings{
      {"format", "text"}, {"text", "Hello"}, {"replyControl", "everyone"}, {"altText", Json::array()}};
  Json other = request(item, {threads}, "threads", threads_settings, "threads-post-2026-10-16");
  // The Threads target brings its own valid token and its credentials are merged in, so neither
  // can be the cause of the refusal.
  body["targets"].push_back(other["targets"][0]);
  body["credentials"].merge_patch(other["credentials"]);
  EXPECT_EQ(publish(body).error(), "mixed_providers");

  Json without = request(item, {page}, "facebook", facebook_text(), kFacebook);
  without.erase("credentials");
  EXPECT_EQ(publish(without).error(), "channel_authorization_required");
  // One listing at the end covers the four refusals above.
  EXPECT_TRUE(get("/projects/" + project + "/publications").body["items"].empty()) << "nothing was stored";
}

TEST_F(Publications, ScheduledTimesResolveInTheirZoneWithinThePlatformWindow) {
  auto page = linked("facebook");
  Json item = content_with({});
  // Two days ahead in UTC, as a wall time.
  std::string ahead = iso_time(unix_now_ms() + 2 * 86400000ull).substr(0, 16);
  Json body = request(item, {page}, "facebook", facebook_text(), kFacebook);
  body["mode"] = "scheduled";
  body["timeZone"] = "UTC";
  body["wallTime"] = ahead;
  auto a = publish(body);
  ASSERT_EQ(a.status, 201) << a.raw;
  // The wall time stops at minutes and the zone is UTC, so 10:15 must come back as 10:15:00.000Z,
  // on the publication and on its target.
  EXPECT_EQ(a.body["dueAt"], ahead + ":00.000Z");
  EXPECT_EQ(a.body["targets"][0]["dueAt"], ahead + ":00.000Z");
  EXPECT_TRUE(a.body["occurrence"].is_null());

  // In Berlin the clocks jump from 02:00 to 03:00 that night, so 02:30 doesn't exist. It must be
  // reported as a gap although the date is also beyond the window, which means the time is
  // resolved before the window is checked. 30 February fails earlier still, as no date at all.
  struct Case {
    const char* wall_time;
    const char* zone;
    const char* code;
  } cases[] = {
      {"2031-03-30T02:30", "Europe/Berlin", "time_gap"},    {"2030-01-01T10:00", "UTC", "time_too_far"},
      {"2020-01-01T10:00", "UTC", "time_too_soon"},         {"2030-02-30T10:00", "UTC", "time_invalid"},
      {"2030-01-01T10:00", "Nowhere/Land", "time_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wall_time);
    // The first body was stored under its id. Changing the time without a new id would answer
    // mutation_reused instead of the time error.
    body["mutationId"] = new_uuid();
    body["wallTime"] = c.wall_time;
    body["timeZone"] = c.zone;
    EXPECT_EQ(publish(body).error(), c.code);
  }

  auto threads = linked("threads");
  Json t = request(item, {threads}, "threads",
                   Json{{"format", "text"}, {"text", "Hi"}, {"replyControl", "everyone"}, {"altText", Json::array()}},
                   "threads-post-2026-10-16");
  // Facebook accepted this same wall time above, so what is refused here is scheduling on Threads,
  // not the time.
  t["mode"] = "scheduled";
  t["wallTime"] = ahead;
  EXPECT_EQ(publish(t).error(), "scheduling_unavailable");
  EXPECT_EQ(get("/projects/" + project + "/publications").body["items"].size(), 1u);
}

TEST_F(Publications, BadBodiesAreRefusedAndStoreNothing) {
  auto page = linked("facebook");
  Json item = content_with({});
  Json good = request(item, {page}, "facebook", facebook_text(), kFacebook);
  // These are merge patches: a null removes the key, an array replaces the old one whole, and an
  // object such as consent is merged field by field.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"no mutation id", Json{{"mutationId", nullptr}}},
      {"mutation id not a uuid", Json{{"mutationId", "abc"}}},
      {"no targets", Json{{"targets", Json::array()}}},
      {"consent not accepted", Json{{"consent", {{"textVersion", kFacebook}, {"accepted", false}}}}},
      {"unknown mode", Json{{"mode", "later"}}},
      {"a time with now", Json{{"wallTime", "2030-01-01T10:00"}}},
      {"target without settings", Json{{"targets", {{{"destinationId", page.destination}, {"dependencyToken", "x"}}}}}},
  };
  for (const auto& [name, patch] : cases) {
    SCOPED_TRACE(name);
    // A fresh copy each round keeps one patch from leaking into the next case.
    Json body = good;
    body.merge_patch(patch);
    auto a = publish(body);
    EXPECT_EQ(a.status, 400) << a.raw;
  }
  // An array is valid JSON but not an object, so it must be refused as a bad body too.
  EXPECT_EQ(b.call_raw("POST", "/projects/" + project + "/publications", "[]", token).status, 400);
  EXPECT_TRUE(get("/projects/" + project + "/publications").body["items"].empty());
}

}  // namespace
}  // namespace orvanta::backend::test
