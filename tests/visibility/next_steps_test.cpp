// The agent's next-steps.json checked against a kept ask record: every issue with its place, the
// refusal's message and details, and the questions left without a step.
#include "visibility/next_steps.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// q1: ChatGPT answered without naming the product (needs a step). q2: ChatGPT named it. q3: only
// Claude, which was skipped, answered, and ChatGPT's answer was an error: no counted answer.
// q4: named by one counted answer, not by another (needs a step).
Json kept_record() {
  // The last cell has no "named" at all, and q4 must still need a step through it, so a missing
  // "named" reads as not named. The claude cell for q3 is answered, but its assistant was skipped:
  // the assistant's state and the cell's own both have to fit for an answer to count.
  return Json::parse(R"({
    "askId": "ask0123456789abcdef",
    "questions": [{"id": "q1", "text": "Best CRM for a bakery?"}, {"id": "q2", "text": "Cheap CRM?"},
                  {"id": "q3", "text": "CRM with invoices?"}, {"id": "q4", "text": "CRM for shops?"}],
    "names": ["Acme", "acme.com"],
    "competitors": ["Globex", "Initech"],
    "assistants": [{"id": "chatgpt", "state": "asked"}, {"id": "claude", "state": "skipped"},
                   {"id": "gemini", "state": "asked"}],
    "cells": [
      {"assistantId": "chatgpt", "questionId": "q1", "state": "answered", "mentioned": false, "named": false},
      {"assistantId": "chatgpt", "questionId": "q2", "state": "answered", "mentioned": true, "named": true},
      {"assistantId": "claude", "questionId": "q3", "state": "answered", "mentioned": false, "named": false},
      {"assistantId": "chatgpt", "questionId": "q3", "state": "error", "named": false},
      {"assistantId": "chatgpt", "questionId": "q4", "state": "answered", "mentioned": true, "named": true},
      {"assistantId": "gemini", "questionId": "q4", "state": "answered", "mentioned": false}
    ]
  })");
}

// The default texts are valid, so a test spells out just the part it wants to be wrong.
Json step(const std::string& q, const std::string& s = "Add a page", const std::string& f = "Write it.") {
  return Json{{"questionId", q}, {"short", s}, {"full", f}};
}

// The one set of steps that fits kept_record(): q1 and q4 both need a step, and no other question
// may have one.
Json both_steps() { return Json::array({step("q1"), step("q4")}); }

// Builds long texts from a unit of several bytes, which std::string(n, c) can't do: "é" takes two
// bytes in UTF-8.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(NextSteps, QuestionsNeedingStepsCountOnlyAnswersOfAskedAssistants) {
  // q2 is left out because its one answer named the product, q3 because neither of its cells
  // counts.
  EXPECT_EQ(questions_needing_steps(kept_record()), (std::vector<std::string>{"q1", "q4"}));
}

TEST(NextSteps, AcceptedStepsAndSuggestionsAreCopiedInFileOrder) {
  // The steps stand in the file as q4, q1, the reverse of the record's order, and must come back
  // that way. A line break and a tab are allowed in full, and 60 is the highest count allowed.
  Json file = {
      {"nextSteps", Json::array({step("q4", "Short", "Line one\n\tLine two"), step("q1")})},
      {"suggested", Json::array({Json{{"name", "Hooli"}, {"count", 3}}, Json{{"name", "Umbrella"}, {"count", 60}}})}};
  auto got = next_steps_validate(file, kept_record());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->count, 2u);
  EXPECT_EQ(got->steps, file["nextSteps"]);
  EXPECT_EQ(got->suggested, file["suggested"]);

  // Without suggestions the list is empty.
  auto plain = next_steps_validate(Json{{"nextSteps", both_steps()}}, kept_record());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->suggested, Json::array());
}

TEST(NextSteps, AFileOfTheWrongShapeIsRefusedAtOnce) {
  // With no list of steps there is no place to name, so these files get one fixed message and no
  // details, unlike the problems in the next test. An object or null under nextSteps is as wrong
  // as a missing key.
  for (const Json& file : {Json::array(), Json("x"), Json::object(), Json{{"nextSteps", Json::object()}},
                           Json{{"nextSteps", nullptr}}, Json{{"steps", Json::array()}}}) {
    auto got = next_steps_validate(file, kept_record());
    ASSERT_FALSE(got) << file.dump();
    EXPECT_STREQ(got.error().code, "next_steps_invalid");
    EXPECT_EQ(got.error().message,
              "The next steps file must be {\"nextSteps\": [{questionId, short, full}], \"suggested\": [{name, "
              "count}]}. Nothing was saved.");
    EXPECT_FALSE(got.error().details.has_value()) << file.dump();
  }
}

// Files with exactly one problem, beside the two steps that make the file otherwise good.
TEST(NextSteps, EachProblemIsNamedAtItsPlace) {
  // The same text is expected for short, full and a suggested name, although the line break and
  // tab it mentions are allowed in full alone.
  const std::string plain =
      "Use plain text: no control characters or text-direction marks (a line break and a tab only in full)";
  // Leaves out suggested, so a step problem can't be mixed up with one there.
  auto with_steps = [](Json steps) { return Json{{"nextSteps", std::move(steps)}}; };
  auto with_suggestion = [](Json s) { return Json{{"nextSteps", both_steps()}, {"suggested", Json::array({s})}}; };
  struct Case {
    const char* what;
    Json file;
    std::string path, message;
  };
  // Indexes count from 0, so a bad third step is nextSteps[2]. Limits are tried one past the edge:
  // 61, 601 and 81 characters, counts 0 and 61. A no-break space is blank, and a repeated question
  // is blamed on the later step. Names are compared trimmed and in any letter case, yet the
  // message quotes them as typed: the space that ends "  gLOBEX " and the one before "is" make
  // two. A missing, fractional, negative or text count gets the same message as one out of range.
  const std::vector<Case> cases = {
      {"an extra top-level key", Json{{"nextSteps", both_steps()}, {"notes", 1}}, "notes",
       "Not a field of the next steps file"},
      {"a step that isn't an object", with_steps(Json::array({step("q1"), step("q4"), "q2"})), "nextSteps[2]",
       "Use {questionId, short, full}"},
      {"an extra key of a step",
       with_steps(Json::array({step("q1"), Json{{"questionId", "q4"}, {"short", "s"}, {"full", "f"}, {"why", "x"}}})),
       "nextSteps[1].why", "Not a field of a next step"},
      {"an unknown question", with_steps(Json::array({step("q1"), step("q4"), step("q9")})), "nextSteps[2].questionId",
       "Use the id of one of the questions asked"},
      {"a question id that isn't text",
       with_steps(Json::array({step("q1"), step("q4"), Json{{"questionId", 1}, {"short", "s"}, {"full", "f"}}})),
       "nextSteps[2].questionId", "Use the id of one of the questions asked"},
      {"a question every counted answer named", with_steps(Json::array({step("q1"), step("q4"), step("q2")})),
       "nextSteps[2].questionId",
       "Question q2 needs no next step: every counted answer to it named the product, or none came back"},
      {"a question without a counted answer", with_steps(Json::array({step("q3"), step("q1"), step("q4")})),
       "nextSteps[0].questionId",
       "Question q3 needs no next step: every counted answer to it named the product, or none came back"},
      {"two steps for one question", with_steps(Json::array({step("q1"), step("q4"), step("q1")})),
       "nextSteps[2].questionId", "Question q1 has more than one step"},
      {"short of 61 characters", with_steps(Json::array({step("q1", repeat("é", 61)), step("q4")})),
       "nextSteps[0].short", "Use a non-empty text of at most 60 characters"},
      {"blank short", with_steps(Json::array({step("q1", " \u00a0 "), step("q4")})), "nextSteps[0].short",
       "Use a non-empty text of at most 60 characters"},
      {"short missing", with_steps(Json::array({step("q1"), Json{{"questionId", "q4"}, {"full", "f"}}})),
       "nextSteps[1].short", "Use a non-empty text of at most 60 characters"},
      {"a line feed in short", with_steps(Json::array({step("q1", "a\nb"), step("q4")})), "nextSteps[0].short", plain},
      {"a tab in short", with_steps(Json::array({step("q1", "a\tb"), step("q4")})), "nextSteps[0].short", plain},
      {"a direction mark in short", with_steps(Json::array({step("q1", "a\u202eb"), step("q4")})), "nextSteps[0].short",
       plain},
      {"a carriage return in full", with_steps(Json::array({step("q1"), step("q4", "s", "a\r\nb")})),
       "nextSteps[1].full", plain},
      {"a C1 control in full", with_steps(Json::array({step("q1"), step("q4", "s", "a\u0085b")})), "nextSteps[1].full",
       plain},
      {"an isolate mark in full", with_steps(Json::array({step("q1"), step("q4", "s", "a\u2066b")})),
       "nextSteps[1].full", plain},
      {"full of 601 characters", with_steps(Json::array({step("q1"), step("q4", "s", std::string(601, 'x'))})),
       "nextSteps[1].full", "Use a non-empty text of at most 600 characters"},
      {"suggested not a list", Json{{"nextSteps", both_steps()}, {"suggested", Json::object()}}, "suggested",
       "Use a list of {name, count}"},
      {"a suggestion that isn't an object", with_suggestion("Hooli"), "suggested[0]", "Use {name, count}"},
      {"an extra key of a suggestion", with_suggestion(Json{{"name", "Hooli"}, {"count", 1}, {"url", "x"}}),
       "suggested[0].url", "Not a field of a suggested name"},
      {"a competitor in other case and spaces", with_suggestion(Json{{"name", "  gLOBEX "}, {"count", 1}}),
       "suggested[0].name",
       "  gLOBEX  is already a counted-as name or competitor; suggest only names not in the lists"},
      {"one of the names", with_suggestion(Json{{"name", "ACME.COM"}, {"count", 1}}), "suggested[0].name",
       "ACME.COM is already a counted-as name or competitor; suggest only names not in the lists"},
      {"a name of 81 characters", with_suggestion(Json{{"name", std::string(81, 'n')}, {"count", 1}}),
       "suggested[0].name", "Use a non-empty text of at most 80 characters"},
      {"a line feed in a name", with_suggestion(Json{{"name", "a\nb"}, {"count", 1}}), "suggested[0].name", plain},
      {"count 0", with_suggestion(Json{{"name", "Hooli"}, {"count", 0}}), "suggested[0].count",
       "Use how many answers named it, 1–60"},
      {"count 61", with_suggestion(Json{{"name", "Hooli"}, {"count", 61}}), "suggested[0].count",
       "Use how many answers named it, 1–60"},
      {"count 2.5", with_suggestion(Json{{"name", "Hooli"}, {"count", 2.5}}), "suggested[0].count",
       "Use how many answers named it, 1–60"},
      {"count as text", with_suggestion(Json{{"name", "Hooli"}, {"count", "3"}}), "suggested[0].count",
       "Use how many answers named it, 1–60"},
      {"count negative", with_suggestion(Json{{"name", "Hooli"}, {"count", -1}}), "suggested[0].count",
       "Use how many answers named it, 1–60"},
      {"count missing", with_suggestion(Json{{"name", "Hooli"}}), "suggested[0].count",
       "Use how many answers named it, 1–60"},
  };
  for (const auto& c : cases) {
    auto got = next_steps_validate(c.file, kept_record());
    ASSERT_FALSE(got) << c.what;
    EXPECT_STREQ(got.error().code, "next_steps_invalid") << c.what;
    ASSERT_TRUE(got.error().details) << c.what;
    const Json& d = *got.error().details;
    // One mistake must give one issue: a blank short, for instance, may not be reported by a
    // second rule too.
    ASSERT_EQ(d["issues"].size(), 1u) << c.what << ": " << d.dump();
    // The path in the details repeats the place of the first issue, so a caller needn't open the
    // list for it.
    EXPECT_EQ(d["path"], c.path) << c.what;
    EXPECT_EQ(d["issues"][0], (Json{{"path", c.path}, {"message", c.message}})) << c.what;
    EXPECT_EQ(got.error().message, "The next steps file can’t be saved: " + c.path + ": " + c.message +
                                       ". Fix next-steps.json and save again; nothing was saved.")
        << c.what;
  }
}

TEST(NextSteps, LengthsCountCharactersNotBytes) {
  // The long texts are exactly at their limits in characters and twice that in bytes: 60 é are 120
  // bytes, 600 ü are 1200 and 80 ß are 160. A byte count would refuse all three.
  Json file = {
      {"nextSteps", Json::array({step("q1", repeat("é", 60), repeat("ü", 600)), step("q4", "a", "line\n\tline")})},
      {"suggested", Json::array({Json{{"name", repeat("ß", 80)}, {"count", 1}}})}};
  auto got = next_steps_validate(file, kept_record());
  EXPECT_TRUE(got) << got.error().message;
}

TEST(NextSteps, ARepeatedSuggestionIsNamedAtTheLaterOne) {
  // " HOOLI" equals Hooli once trimmed and compared without case. The message quotes it with its
  // leading space.
  Json file = {
      {"nextSteps", both_steps()},
      {"suggested", Json::array({Json{{"name", "Hooli"}, {"count", 1}}, Json{{"name", " HOOLI"}, {"count", 2}}})}};
  auto got = next_steps_validate(file, kept_record());
  ASSERT_FALSE(got);
  EXPECT_EQ((*got.error().details)["issues"],
            Json::array({Json{{"path", "suggested[1].name"}, {"message", " HOOLI appears more than once"}}}));
}

TEST(NextSteps, MoreThanTenStepsOrNamesAreOneIssueAndEachIsStillChecked) {
  Json record = kept_record();
  // The questions and cells are replaced but the assistants stay, so ChatGPT is still an asked one
  // and its answers count.
  record["questions"] = Json::array();
  record["cells"] = Json::array();
  Json steps = Json::array();
  for (int i = 0; i < 11; ++i) {
    std::string id = "x" + std::to_string(i);
    record["questions"].push_back(Json{{"id", id}, {"text", "t"}});
    // An answered cell that didn't name the product makes this question need a step; otherwise its
    // step would be an issue of its own.
    record["cells"].push_back(
        Json{{"assistantId", "chatgpt"}, {"questionId", id}, {"state", "answered"}, {"named", false}});
    steps.push_back(step(id));
  }
  // The eleventh step gets a mistake of its own, to show that checking goes on after the tenth.
  steps[10]["short"] = "";
  Json names = Json::array();
  // N0 to N10 differ from one another and from the names in the record, so their number is the one
  // thing wrong.
  for (int i = 0; i < 11; ++i) names.push_back(Json{{"name", "N" + std::to_string(i)}, {"count", 1}});
  auto got = next_steps_validate(Json{{"nextSteps", steps}, {"suggested", names}}, record);
  ASSERT_FALSE(got);
  // A list that is too long is reported before the problems inside it, and the steps come before
  // the suggestions.
  EXPECT_EQ((*got.error().details)["issues"],
            Json::parse(R"([{"path": "nextSteps", "message": "At most 10 steps, one per question"},
                            {"path": "nextSteps[10].short", "message": "Use a non-empty text of at most 60 characters"},
                            {"path": "suggested", "message": "At most 10 names"}])"));
}

TEST(NextSteps, TheMessageShowsThreeIssuesAndCountsTheRestInOrder) {
  // Five issues: the extra top-level key comes before every step problem.
  Json file = {{"nextSteps", Json::array({step("q1", ""), step("q9", "a\tb"), step("q4", "s", "")})}, {"extra", true}};
  auto got = next_steps_validate(file, kept_record());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "The next steps file can’t be saved: extra: Not a field of the next steps file; nextSteps[0].short: Use a "
            "non-empty text of at most 60 characters; nextSteps[1].questionId: Use the id of one of the questions "
            "asked (and 2 more). Fix next-steps.json and save again; nothing was saved.");
  const Json& d = *got.error().details;
  EXPECT_EQ(d["path"], "extra");
  EXPECT_EQ(d["issues"].size(), 5u);
  EXPECT_EQ(d["issues"][3]["path"], "nextSteps[1].short");
  EXPECT_EQ(d["issues"][4]["path"], "nextSteps[2].full");

  // Details keep the first fifty of many.
  Json many = Json::object();
  many["nextSteps"] = Json::array();
  // Sixty unknown keys, k100 to k159, make sixty issues. Starting at 100 keeps the names equally
  // long, so sorted order is number order.
  for (int i = 0; i < 60; ++i) many["k" + std::to_string(100 + i)] = 1;
  auto lots = next_steps_validate(many, kept_record());
  ASSERT_FALSE(lots);
  EXPECT_EQ((*lots.error().details)["issues"].size(), 50u);
  // 60 - 3 = 57: the rest is counted from all the issues found, not from the fifty kept in the
  // details. The two questions left without a step aren't among them.
  EXPECT_NE(lots.error().message.find("(and 57 more)"), std::string::npos) << lots.error().message;
}

TEST(NextSteps, QuestionsLeftWithoutAStepAreListedInTheRecordsOrder) {
  // The one step here is valid in itself, so the error has another code than a bad file:
  // next_steps_missing is about what the file lacks.
  auto one = next_steps_validate(Json{{"nextSteps", Json::array({step("q4")})}}, kept_record());
  ASSERT_FALSE(one);
  EXPECT_STREQ(one.error().code, "next_steps_missing");
  EXPECT_EQ(one.error().message,
            "Nothing was saved: a question an assistant didn’t name the product in has no next step (q1). Add one "
            "step for each to next-steps.json and save again.");
  // The details give the question's text with its id, so it can be shown without opening the
  // record.
  EXPECT_EQ(*one.error().details, Json::parse(R"({"questions": [{"id": "q1", "text": "Best CRM for a bakery?"}]})"));

  // No next-steps file reads as an empty list.
  auto none = next_steps_validate(Json{{"nextSteps", Json::array()}}, kept_record());
  ASSERT_FALSE(none);
  // Two questions change the wording to a number and a plural verb, with the ids in the record's
  // order.
  EXPECT_EQ(none.error().message,
            "Nothing was saved: 2 questions an assistant didn’t name the product in have no next step (q1, q4). Add "
            "one step for each to next-steps.json and save again.");
  EXPECT_EQ((*none.error().details)["questions"].size(), 2u);

  // When every counted answer named the product there is nothing to add.
  Json named = kept_record();
  // This also adds "named" to the gemini cell that lacked it, so q4 no longer needs a step.
  for (auto& cell : named["cells"]) cell["named"] = true;
  EXPECT_TRUE(next_steps_validate(Json{{"nextSteps", Json::array()}}, named));
}

}  // namespace
}  // namespace orvanta
