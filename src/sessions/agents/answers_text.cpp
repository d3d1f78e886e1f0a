#include "sessions/agents/answers_text.h"

#include <vector>

#include "base/json_read.h"
#include "base/text.h"

namespace orvanta {

namespace {

// Never throws: a stored value with bytes that aren't UTF-8 is written with replacement characters.
std::string json_shown(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string text_or(const Json* v, std::string fallback) {
  if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
  return fallback;
}

// The label of the first option whose value is exactly `value`; the value itself otherwise.
std::string option_label(const Json& question, const std::string& value) {
  const Json* options = json_member(question, "options");
  if (!options || !options->is_array()) return value;
  for (const auto& option : *options) {
    if (option.is_string()) {
      if (option.get_ref<const std::string&>() == value) return value;
      continue;
    }
    const Json* v = json_member(option, "value");
    if (!v || !v->is_string() || v->get_ref<const std::string&>() != value) continue;
    const Json* label = json_member(option, "label");
    return label && label->is_string() ? label->get<std::string>() : value;
  }
  return value;
}

std::string rendered_answer(const Json& question, const Json* entry) {
  if (!entry) return "(no answer)";
  if (const Json* decide = json_member(*entry, "decide"); decide && decide->is_boolean() && decide->get<bool>())
    return "you decide";

  static const Json kNull;
  const Json* value_ptr = entry->is_object() ? json_member(*entry, "value") : entry;
  const Json& value = value_ptr ? *value_ptr : kNull;

  const Json* type_v = json_member(question, "type");
  const std::string type = type_v && type_v->is_string() ? type_v->get<std::string>() : std::string();

  if (type == "multi") {
    if (!value.is_array()) return {};
    std::string out;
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
    const Json* min = json_member(question, "min");
    const Json* max = json_member(question, "max");
    std::string out =
        json_shown(value) + " (scale " + (min ? json_shown(*min) : "1") + "\u2013" + (max ? json_shown(*max) : "5");
    const Json* min_label = json_member(question, "minLabel");
    const Json* max_label = json_member(question, "maxLabel");
    if (min_label && min_label->is_string() && max_label && max_label->is_string())
      out += ": " + min_label->get<std::string>() + " \u2026 " + max_label->get<std::string>();
    out += ")";
    return out;
  }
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
    const Json* id_v = json_member(question, "id");
    std::string id = id_v && id_v->is_string() ? id_v->get<std::string>() : std::string();
    std::string label = text_or(json_member(question, "label"), id);
    const Json* entry = id_v && id_v->is_string() ? json_member(answer, id) : nullptr;
    rows.push_back(Row{std::move(label), std::move(id), rendered_answer(question, entry)});
  }
  return rows;
}

}  // namespace

std::string questions_answers_text(std::string_view view_name, const Json& form, const Json& answer, bool multi_line) {
  std::vector<std::string> parts;
  parts.push_back("[orvanta] Answers to \u201c" + text_or(json_member(form, "title"), "Questions") + "\u201d (view " +
                  std::string(view_name) + ", from the panel):");
  for (const auto& row : answer_rows(form, answer)) {
    // Continuation lines of a long answer stay under it (multi-line) or stay on the one line.
    std::string rendered = replace_all(row.answer, '\n', multi_line ? "\n    " : " / ");
    parts.push_back("- " + row.label + " [" + row.id + "]: " + rendered);
  }

  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += multi_line ? '\n' : ' ';
    joined += parts[i];
  }
  return sanitize_text(joined, multi_line);
}

Json questions_answers_receipt(const Json& form, const Json& answer) {
  Json rows = Json::array();
  for (const auto& row : answer_rows(form, answer))
    rows.push_back(Json::array({sanitize_text(row.label, false), sanitize_text(row.answer, true)}));
  return Json{{"title", sanitize_text(text_or(json_member(form, "title"), "Questions"), false)},
              {"rows", std::move(rows)}};
}

}  // namespace orvanta
