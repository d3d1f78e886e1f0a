// The stand-in platforms' consent pages: what they show, that a form works once and only with
// its attempt's link, and that names typed there come back as text.
#include <gmock/gmock.h>

#include "social_fixture.h"

namespace orvanta::backend::test {
namespace {

using BackendConsent = SocialFixture;
using ::testing::HasSubstr;
using ::testing::Not;

// Opens and submits consent pages through SocialFixture and follows the attempt's phase, which
// goes from pending to selection once an allow is accepted. start begins an attempt, open reads
// its page with a one-time form value, and answer sends that value back with the decision and the
// typed names. Opening the page again replaces the form value, so an answer has to carry the
// latest one.
TEST_F(BackendConsent, ThePageNamesThePlatformAndAsksForPagesOnlyOnFacebook) {
  struct Case {
    std::string provider, title;
    bool pages;
  };
  for (const auto& c : std::vector<Case>{{"facebook", "Sign in to Facebook", true},
                                         {"tiktok", "Sign in to TikTok", false},
                                         {"youtube", "Sign in to YouTube", false},
                                         {"threads", "Sign in to Threads", false}}) {
    Json a = start(c.provider);
    auto page = open(consent_path(a));
    ASSERT_EQ(page.status, 200) << c.provider;
    EXPECT_THAT(page.html, HasSubstr(c.title));
    EXPECT_THAT(page.html, HasSubstr(">Allow</button>"));
    EXPECT_THAT(page.html, HasSubstr(">Deny</button>"));
    EXPECT_THAT(page.html, HasSubstr("name=\"account\""));
    // Comparing presence with the flag checks both directions: the field has to be there for
    // facebook and missing for the other three.
    EXPECT_EQ(page.html.find("name=\"pages\"") != std::string::npos, c.pages) << c.provider;
    EXPECT_EQ(page.form.size(), 64u);
  }
}

TEST_F(BackendConsent, AFormIsSentOnceAndAnOlderFormStopsWorking) {
  Json a = start("facebook");
  auto first = open(consent_path(a));
  auto second = open(consent_path(a));
  // Has to stop the test on failure, since with equal values the stale answer below would be a
  // valid one.
  ASSERT_NE(first.form, second.form);
  auto stale = answer(a, first.form, "allow", "Dana", "Acme");
  EXPECT_EQ(stale.status, 409) << "the page shown later replaced this form";
  EXPECT_EQ(attempt(a)["phase"], "pending");

  ASSERT_EQ(answer(a, second.form, "allow", "Dana", "Acme").status, 200);
  // The replay says deny where the accepted answer said allow, so if it took effect the phase
  // would show it.
  auto replay = answer(a, second.form, "deny", "");
  EXPECT_EQ(replay.status, 409) << replay.raw;
  Json now = attempt(a);
  EXPECT_EQ(now["phase"], "selection") << "a replayed form changes nothing";
  EXPECT_EQ(candidates(a).size(), 1u);
  EXPECT_EQ(open(consent_path(a)).status, 409) << "the sign-in is past its consent page";
}

TEST_F(BackendConsent, OnlyTheAttemptsOwnLinkOpensItsPage) {
  Json a = start("threads");
  std::string path = "/social/consent/" + a["id"].get<std::string>();
  auto form = open(consent_path(a)).form;
  EXPECT_EQ(open(path).status, 404) << "no state";
  EXPECT_EQ(open(path + "?state=" + std::string(64, 'a')).status, 404);
  EXPECT_EQ(open("/social/consent/" + new_uuid() + "?state=" + state_of(a)).status, 404);
  EXPECT_EQ(open("/social/consent/nope?state=" + state_of(a)).status, 404);
  // The form value is the right one and just the state in the link is changed, so the 404 comes
  // from the link.
  Json wrong = a;
  wrong["authorizeUrl"] = b.base() + path + "?state=" + std::string(64, 'c');
  EXPECT_EQ(answer(wrong, form, "allow", "Kim").status, 404);
  EXPECT_EQ(attempt(a)["phase"], "pending");
  // The refused answer above didn't use the form up; it still works through the right link.
  EXPECT_EQ(answer(a, form, "allow", "Kim").status, 200);
}

TEST_F(BackendConsent, AMissingNameShowsTheFormAgainAndTypedNamesStayText) {
  Json a = start("facebook");
  auto page = open(consent_path(a));
  // Spaces alone count as no name. The answer is a 200 with the form shown again, not an error
  // status, and the attempt stays pending.
  auto empty = answer(a, page.form, "allow", "   ");
  ASSERT_EQ(empty.status, 200);
  EXPECT_THAT(empty.raw, HasSubstr("Type the account name"));
  EXPECT_EQ(attempt(a)["phase"], "pending");
  std::smatch m;
  // The first form value is spent, so the next answer needs the new one from this page.
  ASSERT_TRUE(std::regex_search(empty.raw, m, std::regex("name=\"form\" value=\"([0-9a-f]+)\"")));
  std::string next = m[1];
  EXPECT_NE(next, page.form);

  std::string name = "<script>alert(1)</script>";
  // Page names are typed one to a line. This sends two, and the second, of 101 characters, is
  // dropped.
  auto done = answer(a, next, "allow", name, "<b>Page</b>\n" + std::string(101, 'x'));
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(attempt(a)["name"], name) << "kept as typed, as text";
  Json items = candidates(a);
  ASSERT_EQ(items.size(), 1u) << "a Page name over 100 characters is left out";
  EXPECT_EQ(items[0]["name"], "<b>Page</b>");

  // The name shows on a reconnection's page, escaped.
  ASSERT_EQ(confirm(a, all_of(items)).status, 200);
  ASSERT_EQ(handoff(a).status, 200);
  // The connection id is in the attempt's result after the selection is confirmed and handed off,
  // so both steps have to come first.
  Json again = start("facebook", Json{{"reconnectConnectionId", attempt(a)["result"]["connectionId"]}});
  auto shown = open(consent_path(again));
  // Both checks are needed: the first alone would also pass on a page that left the name out.
  EXPECT_THAT(shown.html, Not(HasSubstr(name)));
  EXPECT_THAT(shown.html, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
}

}  // namespace
}  // namespace orvanta::backend::test
