/*
 * Pins the exact wording that questions_answers_text and questions_answers_receipt produce from a
 * stored question form and a record of answers keyed by question id. The text function's last
 * argument picks the layout: true gives one line per question, false puts the whole message on a
 * single line. The receipt turns the same two inputs into JSON with a title and label/answer rows.
 * The tests run from a full form through single answers and malformed forms to bytes that are not
 * UTF-8. They share only the constant form, so they can run in any order.
 */
#include "sessions/agents/answers_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta {
namespace {

// The instructions file's example form as the question check stores it.
const Json kTeaserForm = Json::parse(R"({
  "title": "A few choices for the teaser",
  "questions": [
    {"id": "hook", "label": "What should the hook lead with?", "type": "choice", "optional": false,
     "options": [{"value": "problem", "label": "The problem"}, {"value": "result", "label": "The result"}]},
    {"id": "length", "label": "Length", "type": "segmented", "optional": false,
     "options": [{"value": "short", "label": "Short"}, {"value": "long", "label": "Long"}]},
    {"id": "tech", "label": "How technical?", "type": "scale", "optional": false, "min": 1, "max": 5,
     "minLabel": "Plain", "maxLabel": "Engineer-level"},
    {"id": "avoid", "label": "Anything to avoid?", "type": "text", "optional": true, "placeholder": "..."}
  ]
})");

TEST(AnswersText, TheExampleFormInBothForms) {
  // The record has no "avoid" key, so the last question shows that an unanswered optional question
  // still gets its line, with "(no answer)".
  const Json answer = Json::parse(R"({"hook": {"value": "problem"}, "length": {"decide": true},
                                      "tech": {"value": 4}})");
  EXPECT_EQ(questions_answers_text("ask-1", kTeaserForm, answer, true),
            "[orvanta] Answers to \u201cA few choices for the teaser\u201d (view ask-1, from the panel):\n"
            "- What should the hook lead with? [hook]: The problem\n"
            "- Length [length]: you decide\n"
            "- How technical? [tech]: 4 (scale 1\u20135: Plain \u2026 Engineer-level)\n"
            "- Anything to avoid? [avoid]: (no answer)");
  // Same items in the same order, but a single space stands where the other layout has a line
  // break, so the result holds no newline at all.
  EXPECT_EQ(questions_answers_text("ask-1", kTeaserForm, answer, false),
            "[orvanta] Answers to \u201cA few choices for the teaser\u201d (view ask-1, from the panel): "
            "- What should the hook lead with? [hook]: The problem "
            "- Length [length]: you decide "
            "- How technical? [tech]: 4 (scale 1\u20135: Plain \u2026 Engineer-level) "
            "- Anything to avoid? [avoid]: (no answer)");
}

// One question per case; the text after "]: " of its line.
TEST(AnswersText, EachKindOfAnswer) {
  struct Case {
    const char* what;
    const char* question;
    const char* entry;  // nullptr: no key in the answer record
    // Expected answer text in the line-per-question layout; the field after it is for the
    // single-line layout. They differ only where the answer itself holds line breaks.
    std::string multi;
    std::string one;
  };
  // The value "a" appears twice on purpose: looking it up must give "Apple", the first match, and
  // not "Second".
  const char* choice = R"({"id": "q", "label": "Q", "type": "choice",
      "options": [{"value": "a", "label": "Apple"}, {"value": "b", "label": "Banana"}, {"value": "a", "label": "Second"}]})";
  const char* multi = R"({"id": "q", "label": "Q", "type": "multi",
      "options": [{"value": "a", "label": "Apple"}, {"value": "b", "label": "Banana"}]})";
  // A missing entry reads "(no answer)", while an entry without a value prints as "null". A wrong
  // kind of value gives an empty text for choice and multi, but a scale prints it as JSON, hence
  // the quotes around "2". Scale end labels appear only when both are present. Line breaks in a
  // text become a newline plus four spaces, or " / " on a single line, so "c\r\nd" gives "c", a
  // space for the carriage return, then the break and "d"; the bell character vanishes.
  const Case cases[] = {
      {"no entry", choice, nullptr, "(no answer)", "(no answer)"},
      {"decide wins over a value", choice, R"({"decide": true, "value": "a"})", "you decide", "you decide"},
      {"decide false is not deciding", choice, R"({"decide": false, "value": "b"})", "Banana", "Banana"},
      {"decide on any type", R"({"id": "q", "label": "Q", "type": "text"})", R"({"decide": true})", "you decide",
       "you decide"},
      {"the first option's label", choice, R"({"value": "a"})", "Apple", "Apple"},
      {"an unknown value stands for itself", choice, R"({"value": "zz"})", "zz", "zz"},
      {"choice with a number", choice, R"({"value": 3})", "", ""},
      {"segmented", R"({"id": "q", "label": "Q", "type": "segmented", "options": [{"value": "s", "label": "Small"}]})",
       R"({"value": "s"})", "Small", "Small"},
      {"image", R"({"id": "q", "label": "Q", "type": "image",
          "options": [{"value": "i1", "label": "First", "src": "work/a.png"}]})",
       R"({"value": "i1"})", "First", "First"},
      {"multi in the page's order, texts only", multi, R"({"value": ["b", 7, "a", "x", null]})", "Banana, Apple, x",
       "Banana, Apple, x"},
      {"multi with a text", multi, R"({"value": "a"})", "", ""},
      {"multi empty", multi, R"({"value": []})", "", ""},
      {"scale with defaults and no labels", R"({"id": "q", "label": "Q", "type": "scale"})", R"({"value": 2})",
       "2 (scale 1\u20135)", "2 (scale 1\u20135)"},
      {"scale with one label only", R"({"id": "q", "label": "Q", "type": "scale", "min": 0, "max": 10,
          "minLabel": "Low"})",
       R"({"value": 10})", "10 (scale 0\u201310)", "10 (scale 0\u201310)"},
      {"scale with a text value", R"({"id": "q", "label": "Q", "type": "scale", "min": 1, "max": 3,
          "minLabel": "a", "maxLabel": "b"})",
       R"({"value": "2"})", "\"2\" (scale 1\u20133: a \u2026 b)", "\"2\" (scale 1\u20133: a \u2026 b)"},
      {"colour", R"({"id": "q", "label": "Q", "type": "color", "options": []})", R"({"value": "#F2C94C"})", "#F2C94C",
       "#F2C94C"},
      {"text with line breaks", R"({"id": "q", "label": "Q", "type": "text"})",
       R"({"value": "first\nsecond\n\nthird"})", "first\n    second\n    \n    third", "first / second /  / third"},
      {"text with controls cleaned", R"({"id": "q", "label": "Q", "type": "text"})", R"({"value": "a\tb\u0007c\r\nd"})",
       "a bc \n    d", "a bc  / d"},
      {"other values as JSON", R"({"id": "q", "label": "Q", "type": "text"})", R"({"value": {"k": [1, true]}})",
       "{\"k\":[1,true]}", "{\"k\":[1,true]}"},
      {"an entry without a value", R"({"id": "q", "label": "Q", "type": "text"})", R"({"other": 1})", "null", "null"},
  };
  for (const auto& c : cases) {
    // With a single question in the form, the expected string is the head plus one item, so the
    // whole output is compared and stray extra text fails too.
    Json form = {{"title", "T"}, {"questions", Json::array({Json::parse(c.question)})}};
    Json answer = Json::object();
    // A nullptr entry leaves the key out altogether, which is a different case from an entry
    // present without a value.
    if (c.entry) answer["q"] = Json::parse(c.entry);
    const std::string head = "[orvanta] Answers to \u201cT\u201d (view v, from the panel):";
    EXPECT_EQ(questions_answers_text("v", form, answer, true), head + "\n- Q [q]: " + c.multi) << c.what;
    EXPECT_EQ(questions_answers_text("v", form, answer, false), head + " - Q [q]: " + c.one) << c.what;
  }
}

TEST(AnswersText, TitleLabelsAndBrokenForms) {
  struct Case {
    const char* what;
    // Held as parsed JSON, not as a fragment, because some cases need a form or answer that is
    // null or an array at the top level.
    Json form;
    Json answer;
    std::string multi;
  };
  // An empty, non-text or absent title falls back to "Questions", and an empty or absent label
  // falls back to the question's id. Without a usable questions array only the head line remains,
  // with no trailing newline. Cleaning removes just the control character: from "T", escape,
  // "[31m" the printable "[31m" stays.
  const Case cases[] = {
      {"no title text", Json::parse(R"({"title": "", "questions": [{"id": "q", "type": "text"}]})"),
       Json::parse(R"({"q": {"value": "x"}})"),
       "[orvanta] Answers to \u201cQuestions\u201d (view ask-2, from the panel):\n- q [q]: x"},
      {"a title that is no text",
       Json::parse(R"({"title": 5, "questions": [{"id": "q", "label": "", "type": "text"}]})"), Json(nullptr),
       "[orvanta] Answers to \u201cQuestions\u201d (view ask-2, from the panel):\n- q [q]: (no answer)"},
      {"null form and answer", Json(nullptr), Json(nullptr),
       "[orvanta] Answers to \u201cQuestions\u201d (view ask-2, from the panel):"},
      {"questions not an array, answer not an object", Json::parse(R"({"title": "T", "questions": {}})"),
       Json::array({1}), "[orvanta] Answers to \u201cT\u201d (view ask-2, from the panel):"},
      {"entries that are no objects are passed over",
       Json::parse(R"({"title": "T", "questions": [3, {"id": "b", "label": "B", "type": "text"}]})"),
       Json::parse(R"({"b": {"value": "y"}})"),
       "[orvanta] Answers to \u201cT\u201d (view ask-2, from the panel):\n- B [b]: y"},
      {"controls in stored texts are cleaned",
       Json::parse("{\"title\": \"T\\u001b[31m\", \"questions\": [{\"id\": \"q\", \"label\": \"L\\u0000\", "
                   "\"type\": \"text\"}]}"),
       Json::parse(R"({"q": {"value": "x"}})"),
       "[orvanta] Answers to \u201cT[31m\u201d (view ask-2, from the panel):\n- L [q]: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(questions_answers_text("ask-2", c.form, c.answer, true), c.multi) << c.what;
}

TEST(AnswersText, TheReceiptHasOneRowPerQuestion) {
  // "tech" is left out to get an unanswered row, and "avoid" mixes a newline with a tab to show
  // how each is treated in a receipt.
  const Json answer = Json::parse(R"j({"hook": {"value": "result"}, "length": {"decide": true},
                                       "avoid": {"value": "jargon\nand\tfluff"}})j");
  // Rows follow the form's order and carry the label without the id. The newline in the last
  // answer stays bare, without the four-space indent of the message text, while the tab becomes a
  // space.
  const Json rows = Json::array({Json::array({"What should the hook lead with?", "The result"}),
                                 Json::array({"Length", "you decide"}), Json::array({"How technical?", "(no answer)"}),
                                 Json::array({"Anything to avoid?", "jargon\nand fluff"})});
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(questions_answers_receipt(kTeaserForm, answer),
            (Json{{"title", "A few choices for the teaser"}, {"rows", rows}}));
  // The number 4 is not a question object and must add no row, so exactly one is expected.
  const Json unnamed = Json::parse(R"j({"questions": [{"id": "q", "type": "text"}, 4]})j");
  EXPECT_EQ(questions_answers_receipt(unnamed, nullptr),
            (Json{{"title", "Questions"}, {"rows", Json::array({Json::array({"q", "(no answer)"})})}}));
  // Even with nothing to show, both keys are present and "rows" is an empty array, not null.
  EXPECT_EQ(questions_answers_receipt(nullptr, nullptr), (Json{{"title", "Questions"}, {"rows", Json::array()}}));
}

TEST(AnswersText, TextThatIsNotUtf8NeverThrows) {
  Json form = {{"title", "T"}, {"questions", Json::array({Json{{"id", "q"}, {"label", "Q"}, {"type", "text"}}})}};
  // The byte 0xff can't occur in valid UTF-8. Wrapping it in an array makes the value a
  // non-string, so it takes the path that prints values as JSON, where a strict serializer would
  // throw.
  Json answer = {{"q", {{"value", Json::array({std::string("\xff")})}}}};
  std::string text;
  EXPECT_NO_THROW(text = questions_answers_text("v", form, answer, true));
  // The bad byte comes out as U+FFFD, the three bytes ef bf bd, inside the array's brackets and
  // quotes.
  EXPECT_EQ(text, "[orvanta] Answers to \u201cT\u201d (view v, from the panel):\n- Q [q]: [\"\xef\xbf\xbd\"]");
}

}  // namespace
}  // namespace orvanta
