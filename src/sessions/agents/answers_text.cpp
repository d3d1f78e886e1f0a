/*
 * Renders the answers to a question form as text for an agent and as a receipt for the chat. Both
 * public functions go through the same rows, built by matching each question's id against the
 * answer object, so they agree on order, labels and wording. They differ in layout: the text joins
 * the rows into lines or a single line, while the receipt keeps label and answer apart. Input of
 * an unexpected shape is skipped or rendered plainly rather than reported as an error.
 */
#include "sessions/agents/answers_text.h"

#include <vector>

#include "base/json_read.h"
#include "base/text.h"

namespace orvanta {

namespace {

// Never throws: a stored value with bytes that aren't UTF-8 is written with replacement characters.
std::string json_shown(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A title or label left empty reads as one not given.
std::string filled_or(std::string text, std::string fallback) {
  return text.empty() ? std::move(fallback) : std::move(text);
}

// The label of the first option whose value is exactly `value`; the value itself otherwise.
std::string option_label(const Json& question, const std::string& value) {
  // Options may be plain strings or objects with `value` and `label`. With ["a", {"value": "b",
  // "label": "Bee"}], "b" becomes "Bee", while "a" and an unlisted "c" come back as they are.
  const Json* options = json_member(question, "options");
  if (!options || !options->is_array()) return value;
  for (const auto& option : *options) {
    if (option.is_string()) {
      if (option.get_ref<const std::string&>() == value) return value;
      continue;
    }
    const std::string* v = json_text_member(option, "value");
    if (!v || *v != value) continue;
    const std::string* label = json_text_member(option, "label");
    // The search ends at the first matching value even when that option has no text label.
    return label ? *label : value;
  }
  return value;
}

// Gives the text for one question. A null `entry` means the question wasn't answered, and a true
// `decide` wins over any value stored beside it. For the option types a value of the wrong JSON
// type gives empty text, which differs from "(no answer)".
std::string rendered_answer(const Json& question, const Json* entry) {
  if (!entry) return "(no answer)";
  if (const Json* decide = json_member(*entry, "decide");
      decide && JsonFields::read<bool>(*decide, "decide").value_or(false))
    return "you decide";

  static const Json kNull;
  // An entry may be an object holding the answer under `value`, or the bare answer itself. An
  // object without `value` reads as null, and `kNull` is static so the reference has something to
  // bind to.
  const Json* value_ptr = entry->is_object() ? json_member(*entry, "value") : entry;
  const Json& value = value_ptr ? *value_ptr : kNull;

  const std::string type = json_text(question, "type");

  if (type == "multi") {
    if (!value.is_array()) return {};
    std::string out;
    // `first` changes after an element is written, not after one is skipped, so ["a", 3, "b"]
    // gives "a, b" without a stray comma.
    bool first = true;
    for (const auto& element : value) {
      if (!element.is_string()) continue;
      if (!first) out += ", ";
      out += option_label(question, element.get<std::string>());
      first = false;
    }
    return out;
  }
  if (type == "choice" || type == "segmented" || type == "image") {
    if (!value.is_string()) return {};
    return option_label(question, value.get<std::string>());
  }
  if (type == "scale") {
    // Missing bounds are shown as 1 and 5, so a bare 3 gives "3 (scale 1–5)". The end labels are
    // added when both are present, as in "3 (scale 1–5: low … high)".
    const Json* min = json_member(question, "min");
    const Json* max = json_member(question, "max");
    std::string out =
        json_shown(value) + " (scale " + (min ? json_shown(*min) : "1") + "\u2013" + (max ? json_shown(*max) : "5");
    const std::string* min_label = json_text_member(question, "minLabel");
    const std::string* max_label = json_text_member(question, "maxLabel");
    if (min_label && max_label) out += ": " + *min_label + " \u2026 " + *max_label;
    out += ")";
    return out;
  }
  // Strings are returned directly because dumping them as JSON would add quotes and escapes.
  if (value.is_string()) return value.get<std::string>();
  return json_shown(value);
}

std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

}  // namespace

namespace {

// One rendered question; `answer` may still hold line breaks, which each caller treats in its own
// way.
struct Row {
  std::string label;
  std::string id;
  std::string answer;
};

// One row per question of the form that is an object, in the form's order.
std::vector<Row> answer_rows(const Json& form, const Json& answer) {
  std::vector<Row> rows;
  const Json* questions = json_member(form, "questions");
  if (!questions || !questions->is_array()) return rows;
  for (const auto& question : *questions) {
    if (!question.is_object()) continue;
    // The pointer tells a missing id from an empty one: without a text id there is no lookup and
    // the answer reads "(no answer)", but the row is kept.
    const std::string* id_v = json_text_member(question, "id");
    std::string id = id_v ? *id_v : std::string();
    std::string label = filled_or(json_text(question, "label"), id);
    const Json* entry = id_v ? json_member(answer, id) : nullptr;
    rows.push_back(Row{std::move(label), std::move(id), rendered_answer(question, entry)});
  }
  return rows;
}

}  // namespace

std::string questions_answers_text(std::string_view view_name, const Json& form, const Json& answer, bool multi_line) {
  std::vector<std::string> parts;
  // The heading is the first part, so the joining loop below treats it like the rows.
  parts.push_back("[orvanta] Answers to \u201c" + filled_or(json_text(form, "title"), "Questions") + "\u201d (view " +
                  std::string(view_name) + ", from the panel):");
  for (const auto& row : answer_rows(form, answer)) {
    // Continuation lines of a long answer stay under it (multi-line) or stay on the one line.
    std::string rendered = replace_all(row.answer, '\n', multi_line ? "\n    " : " / ");
    parts.push_back("- " + row.label + " [" + row.id + "]: " + rendered);
  }

  std::string joined;
  // The separator goes before each part but the first, so the text doesn't end with a line break
  // or space.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += multi_line ? '\n' : ' ';
    joined += parts[i];
  }
  // Sanitizing comes last so that it covers the title, labels and ids as well as the answers.
  return sanitize_text(joined, multi_line);
}

// Unlike the text form, this leaves line breaks in an answer unindented and sanitizes each piece
// by itself, with the multi-line flag set for answers and not for titles or labels.
Json questions_answers_receipt(const Json& form, const Json& answer) {
  Json rows = Json::array();
  for (const auto& row : answer_rows(form, answer))
    rows.push_back(Json::array({sanitize_text(row.label, false), sanitize_text(row.answer, true)}));
  return Json{{"title", sanitize_text(filled_or(json_text(form, "title"), "Questions"), false)},
              {"rows", std::move(rows)}};
}

}  // namespace orvanta
