// Preflight on the real service: the answer for each platform (formats, media, consent wording,
// scheduling windows, what the platform reports of the account), the platform limits and the
// creator's options as field blockers, the token checks, and bad input.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform_rules.h"
#include "publication_rows.h"
#include "publishing_fixture.h"

namespace orvanta::backend::test {
namespace {

// Checks what a preflight request answers before anything is published, and the rule functions
// check_settings and check_creator on their own. The fixture tests register media, build a content
// item, link an account, then send a body built by ask to the shared endpoint or to TikTok's own,
// and read eligible, blockers, facts and dependencyToken from the answer. The PlatformLimits and
// CreatorOptions tests use no HTTP: they feed tables of settings to the rule functions and compare
// the exact field and message. Order matters in the fixture tests, because a post stays blocked
// until its file is uploaded.
class Preflight : public PublishingFixture {};

// Expected answer for one platform. The two window bounds are compared only when schedules is
// true, so the rows without scheduling carry zeros.
struct PlatformCase {
  const char* provider;
  const char* consent;
  bool schedules;
  // Milliseconds need 64 bits here: 30 days is 2,592,000,000, more than a signed 32-bit integer
  // holds. The LL suffixes in the table keep the multiplication itself from overflowing.
  std::int64_t min_ms, max_ms;
};

// One video item is shared by all four platforms, so differences between the answers come from the
// platform and its account, not from the content.
TEST_F(Preflight, EachPlatformAnswersItsWordingAndSchedulingWindow) {
  const PlatformCase cases[] = {
      {"facebook", "facebook-page-post-2026-11-27", true, 10 * 60000, 30LL * 86400000},
      {"youtube", "youtube-upload-2026-11-27", true, 15 * 60000, 60LL * 86400000},
      {"tiktok", "tiktok-direct-post-2026-10-14", false, 0, 0},
      {"threads", "threads-post-2026-10-16", false, 0, 0},
  };
  Json video = registered(mp4_file(), "video/mp4");
  Json post_with_video = content_with({video["id"]});
  // The item refers to the media by id and can exist before the file does. The upload still has to
  // come before the loop, or the answers would carry media_unavailable and not be eligible.
  upload(video, mp4_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    auto account = linked(c.provider);
    auto a = post(path_for(c.provider), ask(post_with_video, account));
    // ASSERT ends the whole test at the first bad status, since the lookups below would only add
    // noise on an error body.
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_TRUE(a.body["eligible"]) << a.raw;
    EXPECT_EQ(a.body["format"], "video");
    // The wording version is pinned per platform, so changing the consent text on the server means
    // changing the row here too.
    EXPECT_EQ(a.body["submission"]["consentTextVersion"], c.consent);
    const Json& s = a.body["submission"]["scheduling"];
    EXPECT_EQ(s["available"], c.schedules);
    // A platform either gives a window with both bounds or a reason why there is none. For
    // example, youtube must answer 900,000 ms (15 minutes) to 5,184,000,000 ms (60 days), while
    // threads answers scheduling_unavailable.
    if (c.schedules) {
      EXPECT_EQ(s["windowMs"]["min"], c.min_ms);
      EXPECT_EQ(s["windowMs"]["max"], c.max_ms);
    } else {
      EXPECT_EQ(s["reason"], "scheduling_unavailable");
    }
    EXPECT_EQ(a.body["media"][0]["mediaId"], video["id"]);
    EXPECT_EQ(a.body["media"][0]["accessible"], true);
    EXPECT_EQ(a.body["destination"]["id"], account.destination);
    EXPECT_EQ(a.body["dependencyToken"].get<std::string>().size(), 64u);
  }
}

// Walks one item from no media, through a registered but missing file, to an uploaded one. The
// steps build on each other: the token saved before the upload is compared with the one after it.
TEST_F(Preflight, MediaDecideTheFormatAndUnfitOrMissingFilesBlock) {
  auto tiktok = linked("tiktok");
  auto facebook = linked("facebook");
  auto youtube = linked("youtube");

  Json png = registered(png_file(), "image/png");
  Json text_only = content_with({});
  auto t = post("/social/tiktok/preflight", ask(text_only, tiktok));
  // The same empty item gives opposite results: TikTok has no text format, so format is null and
  // media is required, while Facebook makes a text post of it.
  EXPECT_EQ(codes(t.body), std::vector<std::string>{"media_required"});
  EXPECT_TRUE(t.body["format"].is_null());
  auto f = post("/social/preflight", ask(text_only, facebook));
  EXPECT_EQ(f.body["format"], "text");
  EXPECT_TRUE(f.body["eligible"]);

  // A PNG that isn't uploaded: TikTok can't take the type, Facebook waits for the file.
  Json photo_post = content_with({png["id"]});
  t = post("/social/tiktok/preflight", ask(photo_post, tiktok));
  // Exactly one code is expected although the file is missing too: an unsupported type is reported
  // without also asking for the upload, which couldn't help.
  ASSERT_EQ(codes(t.body), std::vector<std::string>{"media_type_unsupported"});
  EXPECT_EQ(t.body["blockers"][0]["mediaId"], png["id"]);
  // TikTok names the format in the plural and Facebook in the singular, even for the same single
  // PNG. The settings have to use the name of their own platform.
  EXPECT_EQ(t.body["format"], "photos");
  f = post("/social/preflight", ask(photo_post, facebook));
  EXPECT_EQ(codes(f.body), std::vector<std::string>{"media_unavailable"});
  EXPECT_EQ(f.body["format"], "photo");
  // Copied into a string because f is assigned again below, which would replace the value to
  // compare with.
  std::string before = f.body["dependencyToken"];

  upload(png, png_file());
  f = post("/social/preflight", ask(photo_post, facebook));
  EXPECT_TRUE(f.body["eligible"]) << f.raw;
  EXPECT_NE(f.body["dependencyToken"], before) << "an upload changes what consent covers";
  // Repeating the request with nothing changed must give the same token. Otherwise a token would
  // differ on every call and the comparison above would prove nothing.
  auto again = post("/social/preflight", ask(photo_post, facebook));
  EXPECT_EQ(again.body["dependencyToken"], f.body["dependencyToken"]);

  // The PNG is uploaded by now, so media_unavailable is gone. YouTube reports both that it can't
  // take the photo and that the required media is still missing, in this order.
  auto y = post("/social/preflight", ask(photo_post, youtube));
  EXPECT_EQ(codes(y.body), (std::vector<std::string>{"media_type_unsupported", "media_required"}));
}

// Settings that break a limit still answer 200 with a blocker naming the field. Status 400 is for
// values of the wrong type, which BadBodiesAreRefusedClearly covers.
TEST_F(Preflight, SettingsOverTheLimitsBlockNamingTheirField) {
  auto facebook = linked("facebook");
  Json text_only = content_with({});
  Json settings{{"format", "text"}, {"message", ""}, {"link", "ftp://example.com/a"}};
  auto a = post("/social/preflight", ask(text_only, facebook, Json{{"settings", settings}}));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_FALSE(a.body["eligible"]);
  // The message is empty as well, but a link is present, even if a bad one, so the empty-post rule
  // must not add a second blocker.
  ASSERT_EQ(a.body["blockers"].size(), 1u) << a.raw;
  EXPECT_EQ(a.body["blockers"][0]["code"], "settings_invalid");
  EXPECT_EQ(a.body["blockers"][0]["field"], "link");
  EXPECT_EQ(a.body["blockers"][0]["message"],
            "Enter a full web address starting with https://, up to 2,048 characters.");

  // The item has no media and therefore makes a text post, so settings for a video can't fit it.
  // The link is cleared and the message filled so that format is the only thing left to refuse.
  settings["format"] = "video";
  settings["link"] = nullptr;
  settings["message"] = "Hi";
  a = post("/social/preflight", ask(text_only, facebook, Json{{"settings", settings}}));
  ASSERT_EQ(a.body["blockers"].size(), 1u) << a.raw;
  EXPECT_EQ(a.body["blockers"][0]["field"], "format") << "settings of another format than the media make";
}

// The limits themselves, as each platform counts length.
struct LimitCase {
  const char* name;
  const char* provider;
  Json settings;
  const char* format;
  const char* field;  // the one refused field, or "" when the settings pass
  const char* message;
};

// Repeats the string n times. The length grows by the bytes, UTF-16 units or code points of s,
// whichever the platform counts, which lets the rows land exactly on a limit.
std::string times(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Eight bytes of UTF-8 but a single visible flag. In the first Threads row 498 letters plus these
// 8 bytes make the expected 506, so Threads text is counted in bytes for emoji.
const std::string kFlag = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";  // two regional indicators
// Tells the ways of counting apart. 100 of them fit YouTube's 100-character title, so code points
// count there and not the 200 units. On TikTok 1,100 of them fill the 2,200 limit, so units count
// there.
const std::string kEmoji = "\xF0\x9F\x98\x80";                 // one code point, two UTF-16 units

// Settings that pass every rule of check_settings as long as the caption fits. The public privacy
// level is refused by check_creator for an unaudited app, so tests that need an eligible post
// patch it.
Json tiktok_video(const std::string& caption) {
  return Json{{"format", "video"},     {"caption", caption},    {"allowDuet", false},
              {"allowStitch", false},  {"allowComment", false}, {"privacyLevel", "PUBLIC_TO_EVERYONE"},
              {"commercial", nullptr}, {"aiGenerated", false}};
}
// Leaves out format, unlike the builders for TikTok and Threads, and check_settings still accepts
// the result for a video.
Json youtube_video(const std::string& title, const std::string& description) {
  return Json{{"title", title},       {"description", description}, {"privacyStatus", "public"},
              {"madeForKids", false}, {"syntheticMedia", false},    {"notifySubscribers", false}};
}
Json threads_text(const std::string& text) {
  return Json{{"format", "text"}, {"text", text}, {"replyControl", "everyone"}, {"altText", Json::array()}};
}
// Takes base by value, so the caller's settings stay as they were. The update replaces whole
// top-level keys: a patched commercial object isn't merged with the old one, and a null patch
// stores null and keeps the key.
Json with(Json base, const Json& patch) {
  base.update(patch);
  return base;
}

TEST(PlatformLimits, EachLimitIsCountedAsItsPlatformCountsIt) {
  // The Threads link rows count different addresses, not occurrences: six distinct ones fail, six
  // with one repeated are five and pass. The failing row mixes http and an upper-case HTTPS, so
  // both have to be recognised to reach six. In the description rows é takes two bytes, so 2,500
  // of them fill the 5,000 bytes and one more letter gives 5,001.
  const std::vector<LimitCase> cases = {
      {"threads 498 letters and a flag", "threads", threads_text(times("a", 498) + kFlag), "text", "text",
       "506 of 500 characters (emoji count as 2–4). Shorten it; nothing is truncated automatically."},
      {"threads 499 letters", "threads", threads_text(times("a", 499)), "text", "", ""},
      {"threads blank text post", "threads", threads_text("  "), "text", "text", "A text post needs text."},
      {"threads six links", "threads",
       threads_text("http://a.io/1 HTTPS://a.io/2 https://a.io/3 https://a.io/4 https://a.io/5 https://a.io/6"), "text",
       "text", "Use at most 5 different links."},
      {"threads five links, one repeated", "threads",
       threads_text("https://a.io/1 https://a.io/1 https://a.io/2 https://a.io/3 https://a.io/4 https://a.io/5"),
       "text", "", ""},
      {"youtube 100 emoji title", "youtube", youtube_video(times(kEmoji, 100), ""), "video", "", ""},
      {"youtube 101 letter title", "youtube", youtube_video(times("a", 101), ""), "video", "title",
       "101 of 100 characters. Shorten it; nothing is truncated automatically."},
      {"youtube empty title", "youtube", youtube_video("   ", ""), "video", "title", "Add a title. YouTube needs one."},
      {"youtube angle bracket", "youtube", youtube_video("a <b>", ""), "video", "title",
       "YouTube does not accept < or > in titles."},
      {"youtube 5000 byte description", "youtube", youtube_video("T", times("\xC3\xA9", 2500)), "video", "", ""},
      {"youtube 5001 byte description", "youtube", youtube_video("T", times("\xC3\xA9", 2500) + "a"), "video",
       "description", "5,001 of 5,000 bytes. Shorten it; nothing is truncated automatically."},
      {"youtube audience unanswered", "youtube", with(youtube_video("T", ""), {{"madeForKids", nullptr}}), "video",
       "madeForKids", "Say whether this video is made for kids. YouTube requires the answer."},
      {"youtube privacy unchosen", "youtube", with(youtube_video("T", ""), {{"privacyStatus", nullptr}}), "video",
       "privacyStatus", "Choose who can watch this video. Nothing is selected by default."},
      {"tiktok 1100 emoji caption", "tiktok", tiktok_video(times(kEmoji, 1100)), "video", "", ""},
      {"tiktok one letter more", "tiktok", tiktok_video(times(kEmoji, 1100) + "a"), "video", "caption",
       "2,201 of 2,200 characters. Shorten it; orvanta never cuts your text."},
      {"tiktok privacy unchosen", "tiktok", with(tiktok_video("Hi"), {{"privacyLevel", nullptr}}), "video",
       "privacyLevel", "Choose who can view this post. Nothing is selected by default."},
      {"tiktok disclosure without a kind", "tiktok",
       with(tiktok_video("Hi"), {{"commercial", {{"yourBrand", false}, {"brandedContent", false}}}}), "video",
       "commercial", "Choose Your brand, Branded content or both, or turn disclosure off."},
      {"tiktok branded only me", "tiktok",
       with(tiktok_video("Hi"),
            {{"privacyLevel", "SELF_ONLY"}, {"commercial", {{"yourBrand", false}, {"brandedContent", true}}}}),
       "video", "commercial",
       "Branded content cannot be posted as “Only me”. Change the disclosure or the privacy yourself."},
      {"tiktok photos title", "tiktok",
       Json{{"format", "photos"}, {"title", times("a", 91)}, {"description", ""}, {"privacyLevel", "SELF_ONLY"}},
       "photos", "title", "91 of 90 characters. Shorten it; orvanta never cuts your text."},
      {"facebook ftp link", "facebook", Json{{"format", "text"}, {"message", "Hi"}, {"link", "ftp://a.io"}}, "text",
       "link", "Enter a full web address starting with https://, up to 2,048 characters."},
      {"facebook link without scheme", "facebook", Json{{"format", "text"}, {"message", "Hi"}, {"link", "a.io/x"}},
       "text", "link", "Enter a full web address starting with https://, up to 2,048 characters."},
      {"facebook 2049 character link", "facebook",
       Json{{"format", "text"}, {"message", "Hi"}, {"link", "https://a.io/" + times("a", 2049 - 13)}}, "text", "link",
       "Enter a full web address starting with https://, up to 2,048 characters."},
      {"facebook 2048 character link", "facebook",
       Json{{"format", "text"}, {"message", ""}, {"link", "https://a.io/" + times("a", 2048 - 13)}}, "text", "", ""},
      {"facebook empty text post", "facebook", Json{{"format", "text"}, {"message", " "}}, "text", "message",
       "Write a message or add a link. An empty post cannot be published."},
      {"facebook link on a photo", "facebook", Json{{"format", "photo"}, {"message", "Hi"}, {"link", "https://a.io"}},
       "photo", "link", "Facebook only takes a link on a text post. Remove it to publish the photo or video."},
      {"facebook long video title", "facebook",
       Json{{"format", "video"}, {"message", "Hi"}, {"title", times("a", 1001)}}, "video", "title",
       "Keep the title under 1,000 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = check_settings(*publishing_platform(c.provider), c.settings, std::string(c.format));
    // Malformed entries are about shape and type, issues about the rules. No row is malformed, so
    // any entry here is an error. The text after << is evaluated only on failure, which is when
    // element 0 exists.
    EXPECT_TRUE(check.malformed.empty()) << check.malformed[0].path;
    if (std::string(c.field).empty()) {
      EXPECT_TRUE(check.issues.empty()) << check.issues[0].message;
      continue;
    }
    // ASSERT rather than EXPECT, since the next two lines read element 0. A count of one also
    // shows that the broken rule doesn't set off others.
    ASSERT_EQ(check.issues.size(), 1u);
    EXPECT_EQ(check.issues[0].field, c.field);
    EXPECT_EQ(check.issues[0].message, c.message);
  }
}

// The facts differ by platform: Threads gives its quota, YouTube the channel and its categories,
// and Facebook and TikTok an empty object. TikTok's account data sits in creator and access
// instead.
TEST_F(Preflight, EachPlatformReportsWhatItsSheetShowsOfTheAccount) {
  Json video = registered(mp4_file(), "video/mp4");
  Json post_with_video = content_with({video["id"]});
  upload(video, mp4_file());
  for (const char* provider : {"facebook", "threads", "youtube", "tiktok"}) {
    SCOPED_TRACE(provider);
    auto a = post(path_for(provider), ask(post_with_video, linked(provider)));
    ASSERT_EQ(a.status, 200) << a.raw;
    const Json& facts = a.body["facts"];
    std::string name = a.body["destination"]["name"];
    std::string p = provider;
    if (p == "threads") {
      // Compares the whole object, so a new fact for Threads would fail here. Nothing has been
      // published in this test, so the full 250 remain.
      EXPECT_EQ(facts, (Json{{"quota", {{"remaining", 250}, {"total", 250}}}}));
    } else if (p == "youtube") {
      EXPECT_EQ(facts["channelTitle"], name);
      // Searches for one known category instead of comparing the list, so its length and order may
      // vary.
      EXPECT_NE(std::find(facts["categories"].begin(), facts["categories"].end(),
                          Json{{"id", "22"}, {"title", "People & Blogs"}}),
                facts["categories"].end())
          << facts.dump();
    } else {
      EXPECT_EQ(facts, Json::object());
    }
    if (p == "tiktok") {
      EXPECT_EQ(a.body["creator"]["nickname"], name);
      EXPECT_EQ(a.body["creator"]["privacyOptions"].size(), 4u);
      EXPECT_EQ(a.body["creator"]["commentDisabled"], false);
      EXPECT_EQ(a.body["access"], (Json{{"audit", "unaudited"}}));
    } else {
      // Absent rather than null or empty: these two keys belong to TikTok's answer only.
      EXPECT_FALSE(a.body.contains("creator"));
      EXPECT_FALSE(a.body.contains("access"));
    }
  }
}

// Adds one target per step and asks again, so each expected number depends on the rows before it.
// Changing the order of the steps means working out the numbers again.
TEST_F(Preflight, ThreadsQuotaCountsWhatWentToTheAccountInTheLastDay) {
  auto threads = linked("threads");
  Json item = content_with({});
  // The inserted rows need the connection id as well as the destination. Only one Threads account
  // is linked, so the first item in the list is the right one.
  std::string connection = get("/social/destinations?projectId=" + project + "&provider=threads")
                               .body["items"][0]["destination"]["connectionId"];
  // Sends a fresh preflight on each call, so the number reflects the rows inserted up to that
  // moment.
  auto remaining = [&] {
    auto a = post("/social/preflight", ask(item, threads));
    return a.body["facts"]["quota"]["remaining"].get<std::int64_t>();
  };
  struct Step {
    const char* state;
    std::int64_t remaining;  // after one more target in that state
  };
  // Posts that reached Threads, or may have, count; those that never left don't.
  const Step steps[] = {{"published", 249}, {"failed", 249},    {"queued", 249},
                        {"unknown", 248},   {"cancelled", 248}, {"processing", 247}};
  std::vector<std::string> jobs;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.state);
    jobs.push_back(insert_publication(b, project, item["id"], item["currentRevisionId"],
                                      {{s.state, threads.destination, connection}}));
    EXPECT_EQ(remaining(), s.remaining);
  }
  // Moves consent_at of the first publication, the published one, back by 25 hours. It falls out
  // of the 24-hour count, leaving unknown and processing: 250 - 2 = 248.
  b.sql("UPDATE publication_targets SET consent_at = consent_at - 25 * 3600 * 1000 WHERE publication_id = '" + jobs[0] +
        "'");
  EXPECT_EQ(remaining(), 248) << "a post older than a day no longer counts";
}

// Shows the creator rules working through the endpoint. The CreatorOptions table covers the
// separate cases without HTTP.
TEST_F(Preflight, TikTokSettingsAreHeldToTheCreatorsOptionsAndTheAudit) {
  auto tiktok = linked("tiktok");
  Json video = registered(mp4_file(), "video/mp4");
  Json item = content_with({video["id"]});
  upload(video, mp4_file());
  // Only the privacy level changes between the calls, so the two results differ because of it
  // alone.
  auto check = [&](const std::string& privacy) {
    return post("/social/tiktok/preflight",
                ask(item, tiktok, Json{{"settings", with(tiktok_video("Hi"), {{"privacyLevel", privacy}})}}));
  };
  auto public_post = check("PUBLIC_TO_EVERYONE");
  ASSERT_EQ(public_post.status, 200) << public_post.raw;
  EXPECT_FALSE(public_post.body["eligible"]);
  ASSERT_EQ(public_post.body["blockers"].size(), 1u) << public_post.raw;
  EXPECT_EQ(public_post.body["blockers"][0]["field"], "privacyLevel");
  EXPECT_EQ(public_post.body["blockers"][0]["message"],
            "Only “Only me” (private) is available until TikTok approves orvanta for public posts.");
  auto private_post = check("SELF_ONLY");
  EXPECT_TRUE(private_post.body["eligible"]) << private_post.raw;
}

// Like LimitCase, with the creator's current options and the audit result as extra input.
struct CreatorCase {
  const char* name;
  Json settings;
  Json creator;
  bool audited;
  const char* field;  // the one refused field, or "" when the settings pass
  const char* message;
};

// Offers three privacy levels and leaves out FOLLOWER_OF_CREATOR, which the row for a level no
// longer offered relies on. A patch replaces single keys of these defaults.
Json creator_options(Json patch = Json::object()) {
  Json c{{"nickname", "Dana"},
         {"privacyOptions", {"PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "SELF_ONLY"}},
         {"commentDisabled", false},
         {"duetDisabled", false},
         {"stitchDisabled", false}};
  c.update(patch);
  return c;
}

TEST(CreatorOptions, SettingsFollowWhatTheCreatorAllowsNow) {
  // Has no allowStitch key, as photo posts don't use one. One row adds it, set to true with stitch
  // turned off by the creator, and expects it to be ignored for photos.
  const Json photos{
      {"format", "photos"}, {"title", ""}, {"description", ""}, {"privacyLevel", "SELF_ONLY"}, {"allowComment", false}};
  // A disabled feature is refused only if the settings turn it on. A privacy level not chosen yet
  // raises nothing here, even when unaudited, because check_settings already reports it.
  const std::vector<CreatorCase> cases = {
      {"everything offered", with(tiktok_video("Hi"), {{"allowComment", true}, {"allowDuet", true}}), creator_options(),
       true, "", ""},
      {"privacy no longer offered", with(tiktok_video("Hi"), {{"privacyLevel", "FOLLOWER_OF_CREATOR"}}),
       creator_options(), true, "privacyLevel", "Only options TikTok currently offers this creator are listed."},
      {"unaudited public", tiktok_video("Hi"), creator_options(), false, "privacyLevel",
       "Only “Only me” (private) is available until TikTok approves orvanta for public posts."},
      {"unaudited private", with(tiktok_video("Hi"), {{"privacyLevel", "SELF_ONLY"}}), creator_options(), false, "",
       ""},
      {"comments turned off by the creator", with(tiktok_video("Hi"), {{"allowComment", true}}),
       creator_options({{"commentDisabled", true}}), true, "allowComment",
       "TikTok no longer allows Comments for this account. Turn it off to continue."},
      {"duet turned off, and off here", tiktok_video("Hi"), creator_options({{"duetDisabled", true}}), true, "", ""},
      {"stitch turned off", with(tiktok_video("Hi"), {{"allowStitch", true}}),
       creator_options({{"stitchDisabled", true}}), true, "allowStitch",
       "TikTok no longer allows Stitch for this account. Turn it off to continue."},
      {"photos have no stitch", with(photos, {{"allowStitch", true}}), creator_options({{"stitchDisabled", true}}),
       false, "", ""},
      {"privacy not chosen yet", with(tiktok_video("Hi"), {{"privacyLevel", nullptr}}), creator_options(), false, "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto issues = check_creator(c.settings, c.creator, c.audited);
    if (std::string(c.field).empty()) {
      EXPECT_TRUE(issues.empty()) << issues[0].message;
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].field, c.field);
    EXPECT_EQ(issues[0].message, c.message);
  }
}

// Covers the checks on the account rather than the post: tokens sent along, the endpoint for its
// platform, the variant, and the owner.
TEST_F(Preflight, AccountsAreCheckedForTokensOwnershipAndPlatform) {
  auto facebook = linked("facebook");
  auto tiktok = linked("tiktok");
  Json item = content_with({});

  Json without = ask(item, facebook);
  // Starts from a complete request and drops one key, so the missing tokens are the only cause of
  // the error. The answer names the destination that needs them.
  without.erase("credentials");
  auto a = post("/social/preflight", without);
  EXPECT_EQ(a.error(), "channel_authorization_required");
  EXPECT_EQ(a.body["details"]["destinationIds"][0], facebook.destination);

  EXPECT_EQ(post("/social/preflight", ask(item, tiktok)).error(), "validation_failed")
      << "TikTok accounts have their own preflight";
  EXPECT_EQ(post("/social/tiktok/preflight", ask(item, facebook)).error(), "validation_failed");
  // A key of another platform is invalid for this account. The Facebook key below is a valid
  // choice, but the item has no such variant, hence a different error.
  EXPECT_EQ(post("/social/preflight", ask(item, facebook, Json{{"variantKey", "tiktok"}})).error(),
            "validation_failed");
  EXPECT_EQ(post("/social/preflight", ask(item, facebook, Json{{"variantKey", "facebook_page"}})).error(),
            "variant_not_found");

  // The second user sends the very same body, tokens included, and gets 404 as if the content
  // didn't exist.
  std::string other = b.sign_up("other@example.com")["accessToken"];
  auto foreign = post("/social/preflight", ask(item, facebook), other);
  EXPECT_EQ(foreign.status, 404) << foreign.raw;
}

TEST_F(Preflight, BadBodiesAreRefusedClearly) {
  auto facebook = linked("facebook");
  Json item = content_with({});
  // Valid JSON that isn't an object, so it passes parsing and has to be refused by the check on
  // the body's shape.
  EXPECT_EQ(b.call_raw("POST", "/social/preflight", "[1]", token).status, 400);
  auto bad_id = post("/social/preflight", ask(item, facebook, Json{{"contentId", "12"}}));
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_EQ(bad_id.body["details"]["issues"][0]["path"], "contentId");
  auto bad_setting = post("/social/preflight", ask(item, facebook, Json{{"settings", {{"message", 5}}}}));
  EXPECT_EQ(bad_setting.status, 400) << bad_setting.raw;
  // The path includes the parent key, so a client can find the nested field.
  EXPECT_EQ(bad_setting.body["details"]["issues"][0]["path"], "settings.message");
  EXPECT_EQ(post("/social/preflight", ask(item, facebook, Json{{"settings", "x"}})).status, 400);
  EXPECT_EQ(b.call("GET", "/social/preflight", std::nullopt, token).status, 405);
}

}  // namespace
}  // namespace orvanta::backend::test
