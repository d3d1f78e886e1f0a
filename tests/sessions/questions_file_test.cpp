// The question file check and the check of the person's answers, on JSON values alone: each
// problem's message, several in the order found, and the form as it is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions/panel/questions.h"

namespace orvanta {
namespace {

using Strings = std::vector<std::string>;

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// `count` text questions with the ids q0, q1, ...
Json text_questions(std::size_t count) {
  // Starting from an explicit array matters for count 0: a default-constructed Json is null and
  // would stay null if nothing were pushed.
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(Json{{"id", "q" + std::to_string(i)}, {"label", "Q"}, {"type", "text"}});
  return list;
}

// Wraps a single question into a whole file. Because the parameter is a Json, a caller can pass a
// bare brace list of key and value pairs and it becomes an object. Json::array is spelled out so
// that the outer list stays a one-element array and isn't read as something else by the brace
// rules.
Json one(Json question) { return Json{{"questions", Json::array({std::move(question)})}}; }

// Each row is a file and the exact list of messages it must give. The expected order is the
// question count first, then the entries by position, and within one entry the id, the label, then
// the type with its range or options. A row with an empty list must be accepted, so limits are
// pinned from both sides: a scale from 0 to 20 passes, while 0 to 21 is refused.
TEST(QuestionFile, ProblemsAndTheirOrder) {
  const Json choice_ab = Json::array({"a", "b"});
  struct Case {
    const char* what;
    Json root;
    Strings issues;
  };
  // One more than the limit of 20, with ids q0 to q20. The count message must not stop the check
  // of the entries that are within the limit, so two of them are spoiled below, one on each side
  // of it.
  Json too_many = Json{{"questions", text_questions(21)}};
  // Index 3 is inside the first 20, and a label of one space counts as missing, so this one must
  // be reported after the count.
  too_many["questions"][3]["label"] = " ";
  too_many["questions"][20]["label"] = 5;  // past the first 20: never examined

  // Some rows pin more than their name says. Scale 90 to 101 spans only 11 steps, so it is the
  // upper bound of 100 that refuses it. In the extreme scale row, max minus min doesn't fit in 64
  // bits, so the bounds can't be judged by a plain subtraction. In the row with every check,
  // "#FFFFFF" after "#ffffff" is no repeat, since values are compared exactly, but the second
  // "#ffffff" is. Among the image paths, "views/a/b c.png" passes: subfolders and spaces are
  // allowed.
  std::vector<Case> cases = {
      {"an array", Json::array({1}), {"the file must hold a JSON object with \"questions\""}},
      {"a text", Json("questions"), {"the file must hold a JSON object with \"questions\""}},
      {"null", Json(nullptr), {"the file must hold a JSON object with \"questions\""}},
      {"no questions", Json{{"title", "T"}}, {"\"questions\" must be an array"}},
      {"questions an object", Json{{"questions", Json::object()}}, {"\"questions\" must be an array"}},
      {"none", Json{{"questions", Json::array()}}, {"ask 1 to 20 questions (got 0)"}},
      {"21, with the problems of the first 20 only",
       too_many,
       {"ask 1 to 20 questions (got 21)", "questions[3].label is required"}},
      {"not an object",
       Json{{"questions", Json::array({3, Json{{"id", "a"}, {"label", "A"}, {"type", "text"}}})}},
       {"questions[0] must be an object"}},
      {"65-character id",
       one({{"id", std::string(65, 'a')}, {"label", "L"}, {"type", "text"}}),
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'"}},
      {"id with a space",
       one({{"id", "a b"}, {"label", "L"}, {"type", "text"}}),
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'"}},
      {"id not ASCII",
       one({{"id", "\u00e9"}, {"label", "L"}, {"type", "text"}}),
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'"}},
      {"empty id",
       one({{"id", ""}, {"label", "L"}, {"type", "text"}}),
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'"}},
      {"id a number",
       one({{"id", 7}, {"label", "L"}, {"type", "text"}}),
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'"}},
      {"one id twice, reported for the second",
       Json{{"questions", Json::array({Json{{"id", "x"}, {"label", "A"}, {"type", "text"}},
                                       Json{{"id", "x"}, {"label", "B"}, {"type", "text"}}})}},
       {"questions[1].id \"x\" is used twice"}},
      {"ids are compared exactly",
       Json{{"questions", Json::array({Json{{"id", "x"}, {"label", "A"}, {"type", "text"}},
                                       Json{{"id", "X"}, {"label", "B"}, {"type", "text"}}})}},
       {}},
      {"one invalid id twice: the rule twice, never used twice",
       Json{{"questions", Json::array({Json{{"id", "a b"}, {"label", "A"}, {"type", "text"}},
                                       Json{{"id", "a b"}, {"label", "B"}, {"type", "text"}}})}},
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'",
        "questions[1].id must be 1-64 letters, digits, '_', '-' or '.'"}},
      {"a dropped entry's id still counts",
       Json{{"questions", Json::array({Json{{"id", "x"}, {"label", "A"}, {"type", "Choice"}},
                                       Json{{"id", "x"}, {"label", "B"}, {"type", "text"}}})}},
       {"questions[0].type must be one of choice, multi, segmented, scale, color, image, text",
        "questions[1].id \"x\" is used twice"}},
      {"label of spaces", one({{"id", "a"}, {"label", "   "}, {"type", "text"}}), {"questions[0].label is required"}},
      {"label missing", one({{"id", "a"}, {"type", "text"}}), {"questions[0].label is required"}},
      {"label a number", one({{"id", "a"}, {"label", 3}, {"type", "text"}}), {"questions[0].label is required"}},
      {"type in capitals: its options aren't examined",
       one({{"id", "a"}, {"label", "A"}, {"type", "Choice"}, {"options", Json::array({1, 2, "x", "x"})}}),
       {"questions[0].type must be one of choice, multi, segmented, scale, color, image, text"}},
      {"no type",
       one({{"id", "a"}, {"label", "A"}}),
       {"questions[0].type must be one of choice, multi, segmented, scale, color, image, text"}},
      {"scale 0 to 20", one({{"id", "s"}, {"label", "S"}, {"type", "scale"}, {"min", 0}, {"max", 20}}), {}},
      {"scale 0 to 21",
       one({{"id", "s"}, {"label", "S"}, {"type", "scale"}, {"min", 0}, {"max", 21}}),
       {"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps"}},
      {"scale 5 to 5",
       one({{"id", "s"}, {"label", "S"}, {"type", "scale"}, {"min", 5}, {"max", 5}}),
       {"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps"}},
      {"scale 6 to 5",
       one({{"id", "s"}, {"label", "S"}, {"type", "scale"}, {"min", 6}, {"max", 5}}),
       {"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps"}},
      {"scale -1 to 4",
       one({{"id", "s"}, {"label", "S"}, {"type", "scale"}, {"min", -1}, {"max", 4}}),
       {"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps"}},
      {"scale 90 to 101",
       one({{"id", "s"}, {"label", "S"}, {"type", "scale"}, {"min", 90}, {"max", 101}}),
       {"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps"}},
      {"scale bounds far apart don't wrap",
       one({{"id", "s"},
            {"label", "S"},
            {"type", "scale"},
            {"min", std::numeric_limits<std::int64_t>::min()},
            {"max", std::numeric_limits<std::int64_t>::max()}}),
       {"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps"}},
      {"scale 2.5 to 5 is 1 to 5", one({{"id", "s"}, {"label", "S"}, {"type", "scale"}, {"min", 2.5}, {"max", 5}}), {}},
      {"colour without options", one({{"id", "c"}, {"label", "C"}, {"type", "color"}}), {}},
      {"colour with no options", one({{"id", "c"}, {"label", "C"}, {"type", "color"}, {"options", Json::array()}}), {}},
      {"13 colours: the count, and only the first 12 examined",
       one({{"id", "c"},
            {"label", "C"},
            {"type", "color"},
            {"options", Json::array({"#000000", "#000001", "#000002", "#000003", "#000004", "#000005", "#000006",
                                     "#000007", "#000008", "#000009", "#00000a", "#00000b", "bad"})}}),
       {"questions[0].options needs 1 to 12 entries"}},
      {"colours that aren't",
       one({{"id", "c"}, {"label", "C"}, {"type", "color"}, {"options", Json::array({"#f2c94c", "#F2C94", "F2C94C"})}}),
       {"questions[0].options[1] must be a colour like #F2C94C",
        "questions[0].options[2] must be a colour like #F2C94C"}},
      {"a choice without options",
       one({{"id", "a"}, {"label", "A"}, {"type", "choice"}}),
       {"questions[0].options needs 1 to 12 entries"}},
      {"options a text",
       one({{"id", "a"}, {"label", "A"}, {"type", "choice"}, {"options", "a,b"}}),
       {"questions[0].options needs 1 to 12 entries"}},
      {"a value repeated after cleaning",
       one({{"id", "a"}, {"label", "A"}, {"type", "multi"}, {"options", Json::array({"  a ", "a"})}}),
       {"questions[0].options[1] repeats \"a\""}},
      {"options without values",
       one({{"id", "a"},
            {"label", "A"},
            {"type", "segmented"},
            {"options", Json::array({5, Json{{"label", "X"}}, Json{{"value", "  "}}, nullptr, "ok"})}}),
       {"questions[0].options[0] needs a value", "questions[0].options[1] needs a value",
        "questions[0].options[2] needs a value", "questions[0].options[3] needs a value"}},
      {"image options and their paths",
       one({{"id", "i"},
            {"label", "I"},
            {"type", "image"},
            {"options",
             Json::array({Json{{"value", "f1"}, {"src", "work/f1.png"}}, Json{{"value", "f2"}},
                          Json{{"value", "f3"}, {"src", "views/"}}, Json{{"value", "f4"}, {"src", "work/.hidden.png"}},
                          Json{{"value", "f5"}, {"src", "/views/a.png"}},
                          Json{{"value", "f6"}, {"src", "assets/a.png"}},
                          Json{{"value", "f7"}, {"src", "work\\f1.png"}}, Json{{"value", "f8"}, {"src", 3}},
                          Json{{"value", "f9"}, {"src", "work//a.png"}},
                          Json{{"value", "f10"}, {"src", "views/a/b c.png"}}})}}),
       {"questions[0].options[1].src must be a file in views/ or work/",
        "questions[0].options[2].src must be a file in views/ or work/",
        "questions[0].options[3].src must be a file in views/ or work/",
        "questions[0].options[4].src must be a file in views/ or work/",
        "questions[0].options[5].src must be a file in views/ or work/",
        "questions[0].options[6].src must be a file in views/ or work/",
        "questions[0].options[7].src must be a file in views/ or work/",
        "questions[0].options[8].src must be a file in views/ or work/"}},
      {"every check of one entry, in order",
       one({{"id", ""},
            {"type", "color"},
            {"options", Json::array({"#ffffff", Json{{"label", "no value"}}, "#FFFFFF", "#ffffff", "blue"})}}),
       {"questions[0].id must be 1-64 letters, digits, '_', '-' or '.'", "questions[0].label is required",
        "questions[0].options[1] needs a value", "questions[0].options[3] repeats \"#ffffff\"",
        "questions[0].options[4] must be a colour like #F2C94C"}},
      {"entries in order, each with its own",
       Json{{"questions", Json::array({Json{{"id", "a"}, {"label", "A"}, {"type", "scale"}, {"min", 3}, {"max", 1}},
                                       "no", Json{{"id", "a"}, {"type", "image"}, {"options", Json::array({"x"})}}})}},
       {"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps",
        "questions[1] must be an object", "questions[2].id \"a\" is used twice", "questions[2].label is required",
        "questions[2].options[0].src must be a file in views/ or work/"}},
  };
  // The checks in this loop are EXPECT, not ASSERT, so one bad row doesn't hide the rows after it;
  // c.what tells which row failed.
  for (const auto& c : cases) {
    // With nullopt there is no title from the caller, so only the file itself decides the result.
    auto r = question_file_parse(c.root, std::nullopt);
    // Comparing whole vectors checks the texts, their number and their order at once; an extra
    // message fails the row as much as a missing one.
    EXPECT_EQ(r.issues, c.issues) << c.what;
    // A form must come back exactly when there are no issues: never a partial form next to a
    // message, and never neither of the two.
    EXPECT_EQ(r.form.has_value(), c.issues.empty()) << c.what;
  }
}

// Follows one accepted file through to the form that is kept. Nothing here is an error: unusable
// extras are dropped or replaced by defaults without a message, and this test pins which of the
// two happens to each.
TEST(QuestionFile, TheStoredForm) {
  // The entries carry values that must change on the way. The scale's min of 2.5 isn't whole, so
  // it becomes the default 1, and the absent max becomes 5. An "optional" of "yes" or 1 isn't the
  // boolean true, so it is stored as false. A blank option label falls back to the cleaned value,
  // "result". The src of an option survives only in the image question, and a maxLabel that is a
  // number disappears.
  Json file = Json::parse(R"({
    "title": "  A few choices\tfor the teaser ",
    "intro": "  Line one\nline\ttwo  ",
    "extra": "dropped",
    "questions": [
      {"id": "hook", "label": " Hook? ", "type": "choice", "hint": "  ", "placeholder": "dropped",
       "options": ["problem", {"value": " result ", "label": "  "}, {"value": "x", "label": "Ex", "src": "work/x.png"}]},
      {"id": "tech", "label": "Tech", "type": "scale", "optional": true, "minLabel": " Plain ", "maxLabel": 3,
       "min": 2.5, "options": ["dropped"]},
      {"id": "pick", "label": "Pick", "type": "image", "optional": "yes",
       "options": [{"value": "f1", "label": "Frame 1", "src": "work/f1.png"}]},
      {"id": "note", "label": "Note", "type": "text", "placeholder": " Say\nmore ", "min": 3, "optional": 1},
      {"id": "shade", "label": "Shade", "type": "color", "options": ["#f2c94c", "#ABCDEF"]},
      {"id": "many", "label": "Many", "type": "multi", "options": [{"value": "a", "label": "Apple", "src": "work/a.png"}]}
    ]
  })");
  auto r = question_file_parse(file, std::nullopt);
  // Must be an ASSERT, since the next statement dereferences the form. The first issue is printed
  // to explain a failure, and the empty check comes before it because indexing an empty vector is
  // undefined.
  ASSERT_TRUE(r.form) << (r.issues.empty() ? "" : r.issues[0]);
  // Equality over the whole document also catches keys that should have been dropped, such as
  // "extra" or the options of a scale. Note that the blank hint is stored as an empty string and
  // not left out, that the tab in the title and in the intro becomes a space, and that the line
  // feed survives in the intro only. Colour options keep the case they were written in.
  EXPECT_EQ(*r.form, Json::parse(R"({
    "title": "A few choices for the teaser",
    "intro": "Line one\nline two",
    "questions": [
      {"id": "hook", "label": "Hook?", "type": "choice", "optional": false, "hint": "",
       "options": [{"value": "problem", "label": "problem"}, {"value": "result", "label": "result"},
                   {"value": "x", "label": "Ex"}]},
      {"id": "tech", "label": "Tech", "type": "scale", "optional": true, "min": 1, "max": 5, "minLabel": "Plain"},
      {"id": "pick", "label": "Pick", "type": "image", "optional": false,
       "options": [{"value": "f1", "label": "Frame 1", "src": "work/f1.png"}]},
      {"id": "note", "label": "Note", "type": "text", "optional": false, "placeholder": "Say more"},
      {"id": "shade", "label": "Shade", "type": "color", "optional": false,
       "options": [{"value": "#f2c94c", "label": "#f2c94c"}, {"value": "#ABCDEF", "label": "#ABCDEF"}]},
      {"id": "many", "label": "Many", "type": "multi", "optional": false,
       "options": [{"value": "a", "label": "Apple"}]}
    ]
  })"));
}

// Texts that are too long are cut, not refused, unlike an id that is too long. That is why the
// same questions can go into each file here and still give a form.
TEST(QuestionFile, TitlesIntrosAndLengths) {
  // The long texts are one character over their limits: 301 for a label or hint that may have 300,
  // 201 for a placeholder or option value that may have 200. The ids sit on the allowed side: the
  // first uses each permitted punctuation mark, the second is exactly 64 characters long.
  const Json q = Json::array({Json{{"id", "Step_1.a-b"},
                                   {"label", repeat("l", 301)},
                                   {"type", "text"},
                                   {"hint", repeat("h", 301)},
                                   {"placeholder", repeat("p", 201)}},
                              Json{{"id", std::string(64, 'i')},
                                   {"label", "L"},
                                   {"type", "choice"},
                                   {"options", Json::array({repeat("\u00e9", 201)})}}});
  struct Case {
    const char* what;
    Json title;  // null: none in the file
    std::optional<std::string> override_title;
    std::string expected;
  };
  // An override that is present but empty still replaces the file's title, so "Mine" gives the
  // default "Questions" and not "Mine". In the last row the literal is split before "c" because a
  // hex escape takes in all the hex digits that follow it: "\x07c" would be the single character
  // 0x7C. There the line feed turns into a space and the control character vanishes, giving "a
  // bc".
  const Case cases[] = {
      {"spaces", "   ", std::nullopt, "Questions"},
      {"none", nullptr, std::nullopt, "Questions"},
      {"not a text", 5, std::nullopt, "Questions"},
      {"an empty override wins over the file", "Mine", std::string(""), "Questions"},
      {"an override", "Mine", std::string(" Theirs "), "Theirs"},
      {"cut at 120 characters", repeat("\u00e9", 130), std::nullopt, repeat("\u00e9", 120)},
      {"controls out, no line feeds",
       "a\nb\x07"
       "c",
       std::nullopt, "a bc"},
  };
  for (const auto& c : cases) {
    Json root = {{"questions", q}};
    // A null title stands for no key at all, so the key is left out instead of being stored as
    // null.
    if (!c.title.is_null()) root["title"] = c.title;
    // The override is passed as a view into the string held by the case, which outlives the call.
    // The conversion is written out with both branches of the same optional type, so that no
    // override stays distinct from an empty one.
    auto r =
        question_file_parse(root, c.override_title ? std::optional<std::string_view>(*c.override_title) : std::nullopt);
    ASSERT_TRUE(r.form) << c.what;
    EXPECT_EQ((*r.form)["title"], c.expected) << c.what;
  }

  // An intro that is blank after trimming leaves no key behind, whereas a blank title is replaced
  // by a default.
  auto r = question_file_parse(Json{{"intro", " \n\t "}, {"questions", q}}, std::nullopt);
  ASSERT_TRUE(r.form);
  EXPECT_FALSE(r.form->contains("intro"));
  // This reference points into r.form, so it must not be used once r is assigned again further
  // down.
  const Json& first = (*r.form)["questions"][0];
  EXPECT_EQ(first["label"], repeat("l", 300));
  EXPECT_EQ(first["hint"], repeat("h", 300));
  EXPECT_EQ(first["placeholder"], repeat("p", 200));
  // The cut counts characters: 200 of them are kept, which is 400 bytes here. A limit in bytes
  // would keep only half as many.
  EXPECT_EQ((*r.form)["questions"][1]["options"][0]["value"], repeat("\u00e9", 200));

  // 601 characters and a line feed go in; 600 characters come out, so both the excess and the line
  // feed at the end are gone.
  r = question_file_parse(Json{{"intro", repeat("x", 601) + "\n"}, {"questions", q}}, std::nullopt);
  ASSERT_TRUE(r.form);
  EXPECT_EQ((*r.form)["intro"], repeat("x", 600));
  // Only the ends of the intro are trimmed. The tab after the line feed becomes a space and stays,
  // although it now starts a line.
  r = question_file_parse(Json{{"intro", "a\n\tb"}, {"questions", q}}, std::nullopt);
  ASSERT_TRUE(r.form);
  EXPECT_EQ((*r.form)["intro"], "a\n b");
}

// A colour is '#' and exactly six hex digits, in either case.
TEST(QuestionFile, Colours) {
  for (const char* ok : {"#f2c94c", "#F2C94C", "#000000", "#aBcDeF"}) EXPECT_TRUE(question_colour_valid(ok)) << ok;
  // "#G2C94C" and "#f2c94 " have the right length of seven, so a check of the length alone would
  // let them through; each has one character that isn't a hex digit.
  for (const char* bad : {"#F2C94", "F2C94C", "#F2C94CC", "#G2C94C", "#f2c94 ", "", "#"})
    EXPECT_FALSE(question_colour_valid(bad)) << bad;
}

// One form with every type; each case sends answers and expects the record or the message.
TEST(QuestionAnswers, RecordOrTheFirstFailingQuestion) {
  // The form goes through the parser first, so the answers are checked against the stored shape:
  // options as value and label objects, and scale "s" with its default bounds 1 and 5. Only "c" is
  // required, and it comes first.
  auto checked = question_file_parse(Json::parse(R"({"title": "T", "questions": [
      {"id": "c", "label": "Choice", "type": "choice", "options": ["a", "b"]},
      {"id": "m", "label": "Multi", "type": "multi", "options": ["a", "b"], "optional": true},
      {"id": "s", "label": "Scale", "type": "scale", "optional": true},
      {"id": "k", "label": "Colour", "type": "color", "optional": true, "options": ["#111111"]},
      {"id": "i", "label": "Image", "type": "image", "optional": true,
       "options": [{"value": "f1", "src": "work/f1.png"}]},
      {"id": "g", "label": "Seg", "type": "segmented", "optional": true, "options": ["x"]},
      {"id": "t", "label": "Text", "type": "text", "optional": true},
      {"id": "w", "label": "Wide", "type": "scale", "min": 0, "max": 20, "optional": true}
    ]})"),
                                     std::nullopt);
  ASSERT_TRUE(checked.form);
  const Json form = *checked.form;
  struct Case {
    const char* what;
    Json answers;
    Json record;          // when the answers pass
    std::string message;  // when they don't
  };
  // The smallest set of answers that passes. It doubles as the expected record wherever the other
  // answer in a row is dropped or counts as empty.
  const Json c_a = {{"c", {{"value", "a"}}}};
  // Adds one entry to a copy of the passing answers, so a row tests only its own question. Without
  // the answer to "c", such a row would fail on the required first question and never show the
  // message it is after.
  auto with = [&](const char* key, Json entry) {
    Json a = c_a;
    a[key] = std::move(entry);
    return a;
  };
  // A null record only fills the place in rows that expect a message. In the multi row, b, a, b
  // becomes b, a: the order sent is kept, not the form's a, b. A scale value of 3.0 is refused
  // although it is whole, because it is a floating-point number, and it gets the message without a
  // range; the range is named for an integer out of bounds, such as 21. In the cleaned text the
  // carriage return turns into a space before the kept line feed, giving "one \ntwo". A colour
  // needn't be among the options.
  const Case cases[] = {
      {"only the required one", c_a, c_a, ""},
      {"not an object", Json::array({1}), nullptr, "\u201cChoice\u201d needs an answer, or choose Decide for me"},
      {"an empty object", Json::object(), nullptr, "\u201cChoice\u201d needs an answer, or choose Decide for me"},
      {"null value", Json{{"c", {{"value", nullptr}}}}, nullptr,
       "\u201cChoice\u201d needs an answer, or choose Decide for me"},
      {"decide, whatever else", Json{{"c", {{"decide", true}, {"value", 5}}}}, Json{{"c", {{"decide", true}}}}, ""},
      {"decide false goes by the value", Json{{"c", {{"decide", false}, {"value", "b"}}}},
       Json{{"c", {{"value", "b"}}}}, ""},
      {"decide as a text isn't deciding", Json{{"c", {{"decide", "true"}}}}, nullptr,
       "\u201cChoice\u201d needs an answer, or choose Decide for me"},
      {"unknown ids are dropped", with("zz", {{"value", "q"}}), c_a, ""},
      {"not an option", Json{{"c", {{"value", "z"}}}}, nullptr, "\u201cChoice\u201d: \u201cz\u201d is not an option"},
      {"a number for a choice", Json{{"c", {{"value", 1}}}}, nullptr,
       "\u201cChoice\u201d: that answer doesn't fit the question"},
      {"the first failing question in form order", Json{{"t", {{"value", 3}}}, {"c", {{"value", "z"}}}}, nullptr,
       "\u201cChoice\u201d: \u201cz\u201d is not an option"},
      {"multi once each, in the page's order", with("m", {{"value", Json::array({"b", "a", "b"})}}),
       with("m", {{"value", Json::array({"b", "a"})}}), ""},
      {"multi empty is no answer", with("m", {{"value", Json::array()}}), c_a, ""},
      {"multi with a number", with("m", {{"value", Json::array({"a", 3})}}), nullptr,
       "\u201cMulti\u201d: pick from the options"},
      {"multi with an unknown", with("m", {{"value", Json::array({"c"})}}), nullptr,
       "\u201cMulti\u201d: \u201cc\u201d is not an option"},
      {"multi with a text", with("m", {{"value", "a"}}), nullptr,
       "\u201cMulti\u201d: that answer doesn't fit the question"},
      {"scale 5 inclusive", with("s", {{"value", 5}}), with("s", {{"value", 5}}), ""},
      {"scale 0 below the default", with("s", {{"value", 0}}), nullptr, "\u201cScale\u201d: pick a step from 1 to 5"},
      {"scale 3.0", with("s", {{"value", 3.0}}), nullptr, "\u201cScale\u201d: pick a step"},
      {"scale past 64 bits", with("s", {{"value", 18446744073709551615ull}}), nullptr,
       "\u201cScale\u201d: pick a step"},
      {"scale as a text", with("s", {{"value", "3"}}), nullptr,
       "\u201cScale\u201d: that answer doesn't fit the question"},
      {"scale 0 to 20", with("w", {{"value", 0}}), with("w", {{"value", 0}}), ""},
      {"scale 21 of 20", with("w", {{"value", 21}}), nullptr, "\u201cWide\u201d: pick a step from 0 to 20"},
      {"any colour, upper case", with("k", {{"value", "#abcdef"}}), with("k", {{"value", "#ABCDEF"}}), ""},
      {"not a colour", with("k", {{"value", "abcdef"}}), nullptr,
       "\u201cColour\u201d: that answer doesn't fit the question"},
      {"image", with("i", {{"value", "f1"}}), with("i", {{"value", "f1"}}), ""},
      {"image unknown", with("i", {{"value", "f2"}}), nullptr, "\u201cImage\u201d: \u201cf2\u201d is not an option"},
      {"segmented as an array", with("g", {{"value", Json::array({"x"})}}), nullptr,
       "\u201cSeg\u201d: that answer doesn't fit the question"},
      {"a boolean", with("g", {{"value", true}}), nullptr, "\u201cSeg\u201d: that answer doesn't fit the question"},
      {"an object", with("t", {{"value", Json::object()}}), nullptr,
       "\u201cText\u201d: that answer doesn't fit the question"},
      {"text of spaces is no answer", with("t", {{"value", "   "}}), c_a, ""},
      {"text cleaned, line feeds kept", with("t", {{"value", " one\r\ntwo\x07 "}}), with("t", {{"value", "one \ntwo"}}),
       ""},
      {"text cut at 2000", with("t", {{"value", repeat("\u00e9", 2500)}}),
       with("t", {{"value", repeat("\u00e9", 2000)}}), ""},
      {"an entry that isn't an object is no answer", Json{{"c", "a"}}, nullptr,
       "\u201cChoice\u201d needs an answer, or choose Decide for me"},
  };
  for (const auto& c : cases) {
    auto r = questions_answer_record(form, c.answers);
    // An empty message marks a row that must pass. The ASSERT in each branch guards the access
    // after it, as the record exists only on success and the error only on failure; the texts
    // streamed into it are evaluated only when it fails.
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message;
      EXPECT_EQ(*r, c.record) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what << ": " << r->dump();
      // All the refusals share one code, so a caller can tell them apart only by the message.
      EXPECT_EQ(std::string(r.error().code), "validation_failed") << c.what;
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }

  // Every question optional: nothing answered is an empty record. A question without a label is
  // named by its id.
  auto optional_only = question_file_parse(
      Json::parse(R"({"questions": [{"id": "a", "label": "A", "type": "text", "optional": true}]})"), std::nullopt);
  ASSERT_TRUE(optional_only.form);
  // Nothing answered must give an empty object, not null, when no question is required.
  auto r = questions_answer_record(*optional_only.form, Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::object());
  // This form skips the parser, which would refuse a question without a label. It also has no
  // "optional" key, and the question is then treated as required.
  Json unlabelled = Json::parse(R"({"questions": [{"id": "a", "type": "text"}]})");
  // Null answers are handled like an empty object: the question counts as unanswered, and the call
  // fails with the usual message instead of breaking on the type.
  r = questions_answer_record(unlabelled, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "\u201ca\u201d needs an answer, or choose Decide for me");
}

}  // namespace
}  // namespace orvanta
