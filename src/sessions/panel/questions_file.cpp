// The question file check and the check of the person's answers: both work on JSON values only.
#include <cstdint>
#include <set>

#include "base/json_read.h"
#include "base/text.h"
#include "sessions/panel/questions.h"

namespace orvanta {

namespace {

// Turns a question file into a normalised form, and later turns the person's answers to that form
// into an answer record. Both directions work on JSON values alone and keep no state between
// calls. The file check gathers its problems as it goes and hands out a form only when there are
// none, while the answer check stops at the first refusal. The answer check reads ids, types,
// bounds and option values back from the stored form, so the keys written by one must match those
// read by the other.
constexpr std::size_t kMaxQuestions = 20;
constexpr std::size_t kMaxOptions = 12;
// The order here is also the order in which the types are listed in the issue for an unknown type.
constexpr const char* kTypes[] = {"choice", "multi", "segmented", "scale", "color", "image", "text"};

// Trimmed, cleaned and cut to `n` characters; the cut text isn't trimmed again.
std::string clean(std::string_view text, bool keep_newlines, std::size_t n) {
  // Cutting comes last, so the limit counts the characters left after trimming and sanitising.
  // Text that is too long is shortened rather than reported.
  return cut_chars(sanitize_text(trim_white_space(text), keep_newlines), n);
}

// Ids are taken as written, without cleaning, because they become the keys under which answers are
// looked up and recorded.
bool id_valid(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// "views/..." or "work/..." with no empty, hidden or backslashed part; the file itself isn't
// looked at.
bool option_src_valid(std::string_view src) {
  // Splits at each slash, keeping empty parts: "views/a/b.png" gives "views", "a" and "b.png",
  // while "views/" gives "views" and an empty part, which is refused below. Refusing parts that
  // start with a dot also keeps out "..", so "views/../x" fails.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = src.find('/', start);
    parts.push_back(src.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 2 || (parts[0] != "views" && parts[0] != "work")) return false;
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (parts[i].empty() || parts[i][0] == '.' || parts[i].find('\\') != std::string_view::npos) return false;
  return true;
}

bool has_options(std::string_view type) {
  return type == "choice" || type == "multi" || type == "segmented" || type == "color" || type == "image";
}

std::string in_quotes(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

}  // namespace

bool question_colour_valid(std::string_view text) {
  // The length check comes first, so the fixed indexes below stay within the text.
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

QuestionFileCheck question_file_parse(const Json& root, std::optional<std::string_view> title_override) {
  QuestionFileCheck out;
  if (!root.is_object()) {
    out.issues.push_back("the file must hold a JSON object with \"questions\"");
    return out;
  }

  std::string title;
  if (title_override)
    title = clean(*title_override, false, 120);
  else if (const std::string* t = json_text_member(root, "title"))
    title = clean(*t, false, 120);
  // Reached with an empty override too: the file's own title is then not used, and the form is
  // called "Questions".
  if (title.empty()) title = "Questions";

  std::string intro;
  if (const std::string* t = json_text_member(root, "intro")) intro = clean(*t, true, 600);

  const Json* questions = json_member(root, "questions");
  if (!questions || !questions->is_array()) {
    out.issues.push_back("\"questions\" must be an array");
    return out;
  }

  auto& issues = out.issues;
  const std::size_t count = questions->size();
  // A wrong count doesn't end the check. With 25 questions this adds one issue and the first 20
  // are still checked, so their problems are reported in the same go.
  if (count == 0 || count > kMaxQuestions)
    issues.push_back("ask 1 to " + std::to_string(kMaxQuestions) + " questions (got " + std::to_string(count) + ")");

  Json stored = Json::array();
  std::vector<std::string> seen_ids;
  for (std::size_t i = 0; i < count && i < kMaxQuestions; ++i) {
    const Json& entry = (*questions)[i];
    const std::string path = "questions[" + std::to_string(i) + "]";
    auto fields = JsonFields::of(entry, path);
    if (!fields) {
      issues.push_back(path + " must be an object");
      continue;
    }

    const std::string* id_text = json_text_member(entry, "id");
    const std::string id = id_text ? *id_text : std::string();
    if (!id_valid(id)) {
      issues.push_back(path + ".id must be 1-64 letters, digits, '_', '-' or '.'");
    } else {
      // Stops at the first match, so each repeated entry is reported once: three questions with
      // the id "a" give two issues.
      for (const auto& earlier : seen_ids)
        if (earlier == id) {
          issues.push_back(path + ".id \"" + id + "\" is used twice");
          break;
        }
    }
    seen_ids.push_back(id);

    const std::string* label_text = json_text_member(entry, "label");
    const std::string label = label_text ? clean(*label_text, false, 300) : std::string();
    if (label.empty()) issues.push_back(path + ".label is required");

    const std::string* type_text = json_text_member(entry, "type");
    bool known = false;
    if (type_text)
      for (const char* t : kTypes) known = known || *type_text == t;
    // What follows depends on the type, so an unknown one ends the check of this entry. Its id and
    // label problems have been noted by then.
    if (!known) {
      std::string names;
      for (const char* t : kTypes) names += (names.empty() ? "" : ", ") + std::string(t);
      issues.push_back(path + ".type must be one of " + names);
      continue;
    }
    const std::string& type = *type_text;

    Json q = Json::object();
    q["id"] = id;
    q["label"] = label;
    q["type"] = type;
    // A flag or bound of another type reads as not given.
    q["optional"] = fields->get_or<bool>("optional", false).value_or(false);
    if (const std::string* hint = json_text_member(entry, "hint")) q["hint"] = clean(*hint, false, 300);

    if (type == "text") {
      if (const std::string* p = json_text_member(entry, "placeholder")) q["placeholder"] = clean(*p, false, 200);
    } else if (type == "scale") {
      std::int64_t min = fields->get_or<std::int64_t>("min", 1).value_or(1);
      std::int64_t max = fields->get_or<std::int64_t>("max", 5).value_or(5);
      // Checked without subtracting first: both may be anywhere in the 64-bit range.
      bool fits = min >= 0 && min < max && max <= 100 && max - min <= 20;
      // The limit is on the difference: 0 to 20 passes and 0 to 21 doesn't. The bounds are written
      // below even when they fail, which does no harm because a form with issues isn't returned.
      if (!fits) issues.push_back(path + ": scale needs whole numbers 0-100 with min < max and at most 20 steps");
      q["min"] = min;
      q["max"] = max;
      if (const std::string* l = json_text_member(entry, "minLabel")) q["minLabel"] = clean(*l, false, 60);
      if (const std::string* l = json_text_member(entry, "maxLabel")) q["maxLabel"] = clean(*l, false, 60);
    } else if (has_options(type)) {
      const Json* options = json_member(entry, "options");
      static const Json kNone = Json::array();
      // Options that are missing or not an array count as an empty list. That is an issue for
      // every type here but "color", which may come without options.
      const Json& list = options && options->is_array() ? *options : kNone;
      if ((list.empty() && type != "color") || list.size() > kMaxOptions)
        issues.push_back(path + ".options needs 1 to " + std::to_string(kMaxOptions) + " entries");
      Json kept = Json::array();
      std::vector<std::string> values;
      for (std::size_t j = 0; j < list.size() && j < kMaxOptions; ++j) {
        const Json& option = list[j];
        const std::string where = path + ".options[" + std::to_string(j) + "]";
        std::string value, option_label;
        // Only an option written as an object can set this, so a plain string option of an "image"
        // question ends in the src issue below.
        const Json* src = nullptr;
        if (option.is_string()) {
          value = clean(option.get_ref<const std::string&>(), false, 200);
          option_label = value;
        } else if (option.is_object()) {
          if (const std::string* v = json_text_member(option, "value")) value = clean(*v, false, 200);
          if (const std::string* l = json_text_member(option, "label")) option_label = clean(*l, false, 200);
          src = json_member(option, "src");
        }
        // The value stands in for a missing label, but not the other way round: {"value": "a"} is
        // shown as "a", while an option with only a label is refused.
        if (option_label.empty()) option_label = value;
        if (value.empty()) {
          issues.push_back(where + " needs a value");
          continue;
        }
        // Compares cleaned values, so "Red" and " Red " count as a repeat. Answers name an option
        // by its value, so two equal ones couldn't be told apart.
        for (const auto& earlier : values)
          if (earlier == value) {
            issues.push_back(where + " repeats \"" + value + "\"");
            break;
          }
        values.push_back(value);
        if (type == "color" && !question_colour_valid(value))
          issues.push_back(where + " must be a colour like #F2C94C");
        Json o = Json{{"value", value}, {"label", option_label}};
        if (type == "image") {
          if (!src || !src->is_string() || !option_src_valid(src->get_ref<const std::string&>()))
            issues.push_back(where + ".src must be a file in views/ or work/");
          else
            o["src"] = *src;
        }
        kept.push_back(std::move(o));
      }
      q["options"] = std::move(kept);
    }
    stored.push_back(std::move(q));
  }

  // A single issue withholds the whole form, which keeps the rule that either the form or the
  // issues are set.
  if (!issues.empty()) return out;
  Json form = Json::object();
  form["title"] = title;
  if (!intro.empty()) form["intro"] = intro;
  form["questions"] = std::move(stored);
  out.form = std::move(form);
  return out;
}

Result<Json> questions_answer_record(const Json& form, const Json& answers) {
  // Keyed by question id, each entry being {"value": ...} or {"decide": true}. The loop follows
  // the form's questions, so answers under unknown ids are ignored.
  Json record = Json::object();
  const Json* questions = json_member(form, "questions");
  if (!questions || !questions->is_array()) return record;

  for (const auto& q : *questions) {
    auto fields = JsonFields::of(q);
    if (!fields) continue;
    const std::string* id_text = json_text_member(q, "id");
    const std::string id = id_text ? *id_text : std::string();
    const std::string* label_text = json_text_member(q, "label");
    // Used in the refusal messages, with the id standing in when the stored label is missing or
    // empty.
    const std::string label = label_text && !label_text->empty() ? *label_text : id;
    const std::string* type_text = json_text_member(q, "type");
    const std::string type = type_text ? *type_text : std::string();
    const bool is_optional = fields->get_or<bool>("optional", false).value_or(false);
    auto refuse = [&](std::string message) { return fail("validation_failed", std::move(message)); };
    const std::string doesnt_fit = in_quotes(label) + ": that answer doesn't fit the question";

    const Json* entry = id_text ? json_member(answers, id.c_str()) : nullptr;
    if (entry && entry->is_object()) {
      const Json* decide = json_member(*entry, "decide");
      // A true "decide" settles the question even when it is required, and any value sent with it
      // is dropped. Anything but true falls through to the value.
      if (decide && JsonFields::read<bool>(*decide, "decide").value_or(false)) {
        record[id] = Json{{"decide", true}};
        continue;
      }
    }
    // Stays null when the entry is missing, isn't an object or holds a null value; all of these
    // count as unanswered.
    const Json* value = nullptr;
    if (entry && entry->is_object())
      if (const Json* v = json_member(*entry, "value"); v && !v->is_null()) value = v;

    // The options' values, for the types that pick from them.
    std::vector<std::string> option_values;
    if (const Json* options = json_member(q, "options"); options && options->is_array())
      for (const auto& o : *options)
        if (const std::string* v = json_text_member(o, "value")) option_values.push_back(*v);
    auto is_option = [&](const std::string& text) {
      for (const auto& v : option_values)
        if (v == text) return true;
      return false;
    };

    std::optional<Json> recorded;
    if (!value) {
      // No value: handled below.
    } else if (type == "multi" && value->is_array()) {
      // Goes through the whole array before any element is read as a string, since the second loop
      // relies on every element being one.
      for (const auto& element : *value)
        if (!element.is_string()) return refuse(in_quotes(label) + ": pick from the options");
      Json picked = Json::array();
      // The set only filters repeats, while the array keeps the order of picking: ["b", "a", "b"]
      // is recorded as ["b", "a"]. An empty array records nothing and counts as unanswered.
      std::set<std::string> once;
      for (const auto& element : *value) {
        const std::string& text = element.get_ref<const std::string&>();
        if (!is_option(text)) return refuse(in_quotes(label) + ": " + in_quotes(text) + " is not an option");
        if (once.insert(text).second) picked.push_back(text);
      }
      if (!picked.empty()) recorded = Json{{"value", std::move(picked)}};
    } else if (value->is_number() && type == "scale") {
      // A whole number within the signed 64-bit range; one written with a fraction or an
      // exponent is no step.
      auto step = JsonFields::read<std::int64_t>(*value, "value");
      if (!step) return refuse(in_quotes(label) + ": pick a step");
      // Uses the same 1 and 5 defaults as the file check. Both ends can be picked.
      std::int64_t min = fields->get_or<std::int64_t>("min", 1).value_or(1);
      std::int64_t max = fields->get_or<std::int64_t>("max", 5).value_or(5);
      if (*step < min || *step > max)
        return refuse(in_quotes(label) + ": pick a step from " + std::to_string(min) + " to " + std::to_string(max));
      recorded = Json{{"value", *step}};
    } else if (value->is_string() && (type == "choice" || type == "segmented" || type == "image")) {
      const std::string& text = value->get_ref<const std::string&>();
      if (!is_option(text)) return refuse(in_quotes(label) + ": " + in_quotes(text) + " is not an option");
      recorded = Json{{"value", text}};
    } else if (value->is_string() && type == "color") {
      std::string colour = value->get<std::string>();
      // Only the format is checked, not the question's options, so a colour outside them is
      // accepted.
      if (!question_colour_valid(colour)) return refuse(doesnt_fit);
      // Lower-case hex letters are made upper-case, 32 being the distance between the two in
      // ASCII: "#f2c94c" is recorded as "#F2C94C".
      for (char& c : colour)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
      recorded = Json{{"value", colour}};
    } else if (value->is_string() && type == "text") {
      // Text over 2000 characters is cut, not refused. Text that cleans to nothing counts as
      // unanswered.
      std::string text = clean(value->get_ref<const std::string&>(), true, 2000);
      if (!text.empty()) recorded = Json{{"value", std::move(text)}};
    } else {
      // Catches a value whose JSON kind doesn't suit the type, such as a number for a "text"
      // question or a single string for "multi".
      return refuse(doesnt_fit);
    }

    // An optional question without an answer leaves no key in the record, so readers must expect
    // ids to be absent.
    if (recorded) {
      record[id] = std::move(*recorded);
    } else if (!is_optional) {
      return refuse(in_quotes(label) + " needs an answer, or choose Decide for me");
    }
  }
  return record;
}

}  // namespace orvanta
