// Content labels over real HTTP: the label rule and its normal form, adding and removing on a
// saved post with its limit and conflicts, and the project's label list with counts.
#include <gmock/gmock.h>

#include "content_fixture.h"

namespace orvanta::backend::test {
namespace {

using BackendLabels = ContentFixture;

// Compared word for word with the service's answers. Each text belongs to a different rule, so a
// case also shows which rule refused the label.
const char* const kSpaces = "A label can’t have spaces. Join the words with - or _, such as launch-week.";
const char* const kTooLong = "Use at most 64 characters in a label.";
const char* const kForm =
    "Use letters, digits, - _ and . with at most one : between two parts, such as series:ai-news.";

// All cases share one post. An accepted label is removed again before the next case, so each one
// starts with an empty list.
TEST_F(BackendLabels, TheRuleAndNormalForm) {
  Json item = make("Post");
  std::string path = "/content/" + item["id"].get<std::string>() + "/labels";
  struct Case {
    const char* what;
    std::string typed;
    std::string normal;   // when accepted
    const char* message;  // when refused
  };
  // Some cases turn on bytes against characters. "Cafe" with a separate acute (CC 81) becomes the
  // single letter C3 A9. In "a" with a dot below and an acute, only the dot merges, as no single
  // character holds both marks. Sixty-three letters and an "é" are 65 bytes but 64 code points, so
  // they fit. Seventy letters, a space and a "b" break two rules, and the one on spaces is
  // reported.
  const Case cases[] = {
      {"trimmed and lower-cased", "  Launch-Week \t", "launch-week", nullptr},
      {"two parts", "series:ai-news", "series:ai-news", nullptr},
      {"digits, dot and underscore", "v2.0_beta", "v2.0_beta", nullptr},
      {"letters of other scripts", "Ünïcödé:日本", "ünïcödé:日本", nullptr},
      {"decomposed letters are composed", "Cafe\xCC\x81", "caf\xC3\xA9", nullptr},
      {"a combining mark is a mark", "a\xCC\xA3\xCC\x81", "\xE1\xBA\xA1\xCC\x81", nullptr},
      {"upper case outside ASCII", "ÉTÉ", "été", nullptr},
      {"64 code points", std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a') + "\xC3\xA9", nullptr},
      {"65 letters", std::string(65, 'a'), "", kTooLong},
      {"a space inside", "two words", "", kSpaces},
      {"a no-break space inside", "two\xC2\xA0words", "", kSpaces},
      {"spaces are named before length", std::string(70, 'a') + " b", "", kSpaces},
      {"three parts", "a:b:c", "", kForm},
      {"an empty first part", ":news", "", kForm},
      {"an empty last part", "series:", "", kForm},
      {"a slash", "a/b", "", kForm},
      {"an emoji", "launch\xF0\x9F\x9A\x80", "", kForm},
      {"a hash", "#launch", "", kForm},
      {"a control character", "a\x01", "", kForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = b.call("POST", path, Json{{"add", {c.typed}}}, token);
    // A set message marks a refused case. Nothing was added, so the removal step is skipped.
    if (c.message) {
      EXPECT_EQ(a.status, 400) << a.raw;
      // The path names the field and the index of the entry at fault, here the first in "add".
      EXPECT_EQ(a.body["details"]["issues"][0]["path"], "add.0");
      EXPECT_EQ(a.body["details"]["issues"][0]["message"], c.message);
      continue;
    }
    ASSERT_EQ(a.status, 200) << a.raw;
    // The post held no label before, so the answer is exactly this one in its normal form.
    EXPECT_EQ(a.body["labels"], Json::array({c.normal}));
    // Removing takes the label in any typed form.
    auto removed = b.call("POST", path, Json{{"remove", {c.typed}}}, token);
    ASSERT_EQ(removed.status, 200) << removed.raw;
    EXPECT_TRUE(removed.body["labels"].empty());
  }
  // A new post takes its labels in the same form, sorted and once each.
  auto made = make("New", {{"labels", {"Zeta", "  alpha ", "ALPHA", "Cafe\xCC\x81"}}});
  // Four typed labels become three: "  alpha " and "ALPHA" share one normal form, and the result
  // is sorted rather than kept in typed order.
  EXPECT_EQ(made["labels"], (Json{"alpha", "caf\xC3\xA9", "zeta"}));
  auto blank = create(draft("Blank", "x", {{"labels", {" "}}}));
  // A single space trims to nothing and is refused, not dropped. The path starts with "labels"
  // here because that is the field's name when a post is created.
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body["details"]["issues"][0]["path"], "labels.0");
}

// The steps build on each other: the post is filled to its limit, keeps those labels through the
// refusals, swaps one, and is then frozen with its project.
TEST_F(BackendLabels, AddingIsHeldToTheLimitAndToTheLabelsHeldNow) {
  // The labels l0 to l18 leave room for exactly one more below the limit of 20.
  std::vector<std::string> nineteen;
  for (int i = 0; i < 19; ++i) nineteen.push_back("l" + std::to_string(i));
  Json item = make("Post", {{"labels", nineteen}});
  std::string id = item["id"];
  std::string path = "/content/" + id + "/labels";
  auto twentieth = b.call("POST", path, Json{{"add", {"last"}}}, token);
  ASSERT_EQ(twentieth.status, 200) << twentieth.raw;
  EXPECT_EQ(twentieth.body["labels"].size(), 20u);
  EXPECT_EQ(twentieth.body["version"], 1) << "labels are not a save of the copy";

  struct Case {
    const char* what;
    Json body;
    long status;
    const char* error;
  };
  // "LAST" normalises to "last", which the post has, so it is reported as a conflict although the
  // post is also full. Every case is refused, so their order doesn't matter.
  const Case cases[] = {
      {"a 21st label", {{"add", {"one-more"}}}, 409, "content_label_limit"},
      {"a label already there, as another window added it", {{"add", {"LAST"}}}, 409, "content_labels_conflict"},
      {"a label already gone", {{"remove", {"never"}}}, 409, "content_labels_conflict"},
      {"neither add nor remove", Json::object(), 400, "invalid_request"},
      {"an unknown field", {{"set", {"a"}}}, 400, "invalid_request"},
      {"not a list", {{"add", "a"}}, 400, "invalid_request"},
      {"not text", {{"add", {1}}}, 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = b.call("POST", path, c.body, token);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.error(), c.error);
    // A conflict carries the labels held now, so a client can refresh from the answer. Comparing
    // with the list of twenty also shows that earlier refusals changed nothing.
    if (c.status == 409) {
      EXPECT_EQ(a.body["details"]["latest"]["labels"], twentieth.body["labels"]);
    }
  }
  // Swapping one for another stays within the limit.
  auto swapped = b.call("POST", path, Json{{"remove", {"l0"}}, {"add", {"first"}}}, token);
  ASSERT_EQ(swapped.status, 200) << swapped.raw;
  EXPECT_EQ(swapped.body["labels"].size(), 20u);
  // "first" sorts ahead of "last" and of the numbered labels.
  EXPECT_EQ(swapped.body["labels"][0], "first");
  // All 21 entries are the same label and would fold into one, so the limit applies to the list as
  // sent.
  auto twenty_one = create(draft("Too many", "x", {{"labels", Json(std::vector<std::string>(21, "a"))}}));
  EXPECT_EQ(twenty_one.status, 400);

  ASSERT_EQ(b.call("POST", "/projects/" + project + "/archive", Json{{"version", 1}}, token).status, 200);
  auto archived = b.call("POST", path, Json{{"remove", {"first"}}}, token);
  EXPECT_EQ(archived.status, 409);
  EXPECT_EQ(archived.error(), "project_archived");
  // The archived project can still be read, and the refused removal left the labels as they were
  // after the swap.
  EXPECT_EQ(get("/content/" + id).body["labels"], swapped.body["labels"]);
}

// Archiving the third post splits the counts: "launch" is on two active posts and one archived
// post.
TEST_F(BackendLabels, TheProjectListCountsPostsByStatus) {
  make("One", {{"labels", {"launch", "series:a"}}});
  make("Two", {{"labels", {"launch"}}});
  Json three = make("Three", {{"labels", {"launch", "old"}}});
  ASSERT_EQ(
      b.call("POST", "/content/" + three["id"].get<std::string>() + "/archive", Json{{"version", 1}}, token).status,
      200);
  auto list = [&](const std::string& query) {
    auto a = get("/projects/" + project + "/content/labels" + query);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body["items"];
  };
  auto item = [](const char* label, int count) { return Json{{"label", label}, {"count", count}}; };
  // With no status given, both kinds count: 2 + 1 = 3 for "launch". The items are sorted by label.
  EXPECT_EQ(list(""), (Json{item("launch", 3), item("old", 1), item("series:a", 1)}));
  EXPECT_EQ(list("?status=all"), list(""));
  // "old" is only on the archived post, so it is left out here instead of listed with a count of
  // 0.
  EXPECT_EQ(list("?status=active"), (Json{item("launch", 2), item("series:a", 1)}));
  EXPECT_EQ(list("?status=archived"), (Json{item("launch", 1), item("old", 1)}));
  // An unknown status is an error, not an empty list.
  EXPECT_EQ(get("/projects/" + project + "/content/labels?status=gone").status, 400);

  // Another project's labels are its own.
  auto other = b.call("POST", "/projects", Json{{"name", "Other"}}, token);
  std::string other_id = other.body["id"];
  EXPECT_EQ(
      b.call("POST", "/projects/" + other_id + "/content", draft("X", "x", {{"labels", {"elsewhere"}}}), token).status,
      201);
  // Asked again after the other project got a labelled post, to show that its label doesn't appear
  // here.
  EXPECT_EQ(list("?status=active"), (Json{item("launch", 2), item("series:a", 1)}));
  EXPECT_EQ(get("/projects/" + other_id + "/content/labels").body["items"], Json{item("elsewhere", 1)});
}

}  // namespace
}  // namespace orvanta::backend::test
