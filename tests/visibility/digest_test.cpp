/*
 * Checks the digest that stands for a proposal: which fields go into the hashed text, in what
 * order and spelling, and which stay out. The exact text is pinned in the first test; two others
 * start from one proposal with two pending changes, alter copies of it and compare digests. The
 * last test pins the JSON form of a misfit, a reason with its message.
 */
#include "visibility/digest.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "proposal_fixtures.h"

namespace orvanta {
namespace {

using testing::change_json;
using testing::proposal_json;
using testing::snapshot_at;

Json two_changes() {
  Json p = proposal_json("p1", snapshot_at(5), 77, Json::array());
  p["changes"].push_back(change_json("a", "pending", "a.html"));
  p["changes"].push_back(change_json("b", "pending", "b.html"));
  return p;
}

TEST(ReviewDigest, IsTheSha256OfTheCompactArrayOfWhatDecisionsDependOn) {
  // The second change has an id alone, so its other five values must come out as null. The title
  // is set to show that it stays out of the text.
  Json p = Json{{"snapshotId", "s"},
                {"siteFolder", "/w/é"},
                {"git", true},
                {"proposedAt", 12},
                {"changes",
                 {Json{{"id", "a"},
                       {"file", "x\"y"},
                       {"op", "modify"},
                       {"baseSha256", "b"},
                       {"sha256", "c"},
                       {"state", "pending"},
                       {"title", "ignored"}},
                  Json{{"id", "b"}}}}};
  // Order is part of the contract: four values of the proposal, then for a change its id, file,
  // op, baseSha256, sha256 and state. There are no spaces, the quote in the file name is escaped
  // and é stays raw UTF-8; any other spelling would give another digest.
  const std::string expected =
      R"(["s","/w/é",true,12,[["a","x\"y","modify","b","c","pending"],["b",null,null,null,null,null]]])";
  EXPECT_EQ(proposal_review_digest(p), sha256_hex(expected).value());
  EXPECT_EQ(proposal_review_digest(Json::object()), sha256_hex("[null,null,null,null,[]]").value());
}

TEST(ReviewDigest, ChangesWithWhatADecisionDependsOnAndNothingElse) {
  const Json base = two_changes();
  const std::string digest = proposal_review_digest(base);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);

  struct Edit {
    const char* what;
    void (*apply)(Json&);
    bool changes_digest;
  };
  // Swapping the two changes keeps their contents but must still alter the digest, since the list
  // is hashed in order.
  const Edit edits[] = {
      {"state", [](Json& p) { p["changes"][0]["state"] = "declined"; }, true},
      {"sha256", [](Json& p) { p["changes"][1]["sha256"] = std::string(64, 'b'); }, true},
      {"baseSha256", [](Json& p) { p["changes"][1]["baseSha256"] = std::string(64, 'c'); }, true},
      {"file", [](Json& p) { p["changes"][0]["file"] = "other.html"; }, true},
      {"order", [](Json& p) { std::swap(p["changes"][0], p["changes"][1]); }, true},
      {"siteFolder", [](Json& p) { p["siteFolder"] = "/elsewhere"; }, true},
      {"proposedAt", [](Json& p) { p["proposedAt"] = 78; }, true},
      {"git", [](Json& p) { p["git"] = true; }, true},
      {"title", [](Json& p) { p["changes"][0]["title"] = "new"; }, false},
      {"summary", [](Json& p) { p["changes"][0]["summary"] = "new"; }, false},
      {"points", [](Json& p) { p["changes"][0]["points"] = 49; }, false},
      {"decidedAt", [](Json& p) { p["changes"][0]["decidedAt"] = 1; }, false},
      {"applied", [](Json& p) { p["applied"] = Json::array({1}); }, false},
  };
  // Every edit works on a fresh copy, so one can't hide or cause the difference seen for another.
  for (const auto& e : edits) {
    Json p = base;
    e.apply(p);
    EXPECT_EQ(proposal_review_digest(p) != digest, e.changes_digest) << e.what;
  }
}

TEST(ReviewDigest, MissingAndNullValuesHashAlike) {
  Json no_changes = two_changes();
  no_changes.erase("changes");
  Json empty = two_changes();
  empty["changes"] = Json::array();
  Json not_a_list = two_changes();
  not_a_list["changes"] = "x";
  EXPECT_EQ(proposal_review_digest(no_changes), proposal_review_digest(empty));
  EXPECT_EQ(proposal_review_digest(not_a_list), proposal_review_digest(empty));

  // The fixture's baseSha256 is already null. The assertion below holds it to that, as otherwise
  // this wouldn't compare null with missing.
  Json null_base = two_changes();
  Json lacking_base = two_changes();
  lacking_base["changes"][0].erase("baseSha256");
  ASSERT_TRUE(null_base["changes"][0]["baseSha256"].is_null());
  EXPECT_EQ(proposal_review_digest(null_base), proposal_review_digest(lacking_base));
}

TEST(ReviewDigest, MisfitIsExactlyReasonAndMessage) {
  // Keys come out in alphabetical order, so message precedes reason though the reason is given
  // first.
  EXPECT_EQ(misfit_to_json({"folder", "The site folder changed since the audit."}).dump(),
            R"({"message":"The site folder changed since the audit.","reason":"folder"})");
}

}  // namespace
}  // namespace orvanta
