/*
 * Checks a next steps file against the record of an ask and returns a cleaned copy, or one error
 * that says what to mend. The record's counted answers that didn't name the product decide which
 * questions need a step. Checking runs in two stages: problems in the file itself are gathered and
 * reported together, and only a file without any is then checked for questions left without a
 * step. Names are compared trimmed and lower-cased, through the same Unicode lower-casing that
 * other code can call.
 */
#include "visibility/next_steps.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include "base/json_read.h"
#include "base/text.h"

namespace orvanta {

namespace {

constexpr const char* kShapeMessage =
    "The next steps file must be {\"nextSteps\": [{questionId, short, full}], \"suggested\": [{name, count}]}. "
    "Nothing was saved.";
constexpr const char* kPlainText =
    "Use plain text: no control characters or text-direction marks (a line break and a tab only in full)";

// One problem in the file: where it is, such as "nextSteps[2].short", and what to do about it.
// Indexes count from 0.
struct Issue {
  std::string path;
  std::string message;
};

// The ASCII controls, DEL (0x7F) and the C1 controls that follow it up to 0x9F.
bool control_char(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
// The embedding and override marks and the isolates, which can make text display in another order
// than it is stored.
bool direction_mark(UChar32 c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Whether the text holds a control character (bar the allowed ones) or a text-direction mark.
bool has_forbidden_char(std::string_view text, bool allow_tab_and_line_feed) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    // U8_NEXT gives a negative value for a malformed sequence and still moves on, so the loop
    // ends; such bytes aren't reported here.
    if (c < 0) continue;
    if (allow_tab_and_line_feed && (c == '\t' || c == '\n')) continue;
    if (control_char(c) || direction_mark(c)) return true;
  }
  return false;
}

// One text field of a step or suggestion: at most one issue, the length rule before the
// character rule.
void check_text(const Json& obj, const char* key, const std::string& at, std::size_t max, bool multiline,
                std::vector<Issue>& issues) {
  // A missing field, one that isn't text, a blank one and one that is too long share a single
  // message. Returning there keeps the field to one issue.
  const std::string* text = json_text_member(obj, key);
  std::string where = at + "." + key;
  if (!text || trim_white_space(*text).empty() || char_count(*text) > max) {
    issues.push_back({where, "Use a non-empty text of at most " + std::to_string(max) + " characters"});
    return;
  }
  if (has_forbidden_char(*text, multiline)) issues.push_back({where, kPlainText});
}

// JSON numbers are held as unsigned, signed or floating. The unsigned case comes first because the
// integer test holds for it too; the signed case compares as signed, so -1 is refused and doesn't
// wrap to a huge count. A value written 2.0 is floating and is refused as well.
bool count_in_range(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    return n >= 1 && n <= kSuggestedCountMax;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= 1 && n <= static_cast<std::int64_t>(kSuggestedCountMax);
  }
  return false;  // fractional, text, absent
}

// The form in which names are compared: " Acme " and "ACME" both become "acme". It is never what
// gets saved.
std::string fold(std::string_view text) { return text_lower_unicode(trim_white_space(text)); }

// The question objects of the record, and their ids as strings.
const Json& record_questions(const Json& record) {
  // Static because the function returns a reference, which must outlive the call when the record
  // has no question list.
  static const Json empty = Json::array();
  const Json* q = json_member(record, "questions");
  return q && q->is_array() ? *q : empty;
}

}  // namespace

// Converts to UTF-16, lower-cases there and converts back, asking for the needed length before
// each step and then filling a buffer of that size. Malformed input is repaired first. If a step
// fails, the repaired text comes back without lower-casing, so callers always get valid UTF-8.
std::string text_lower_unicode(std::string_view text) {
  std::string valid = utf8_valid(text) ? std::string(text) : utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, valid.data(), static_cast<int32_t>(valid.size()), &status);
  // Asking for a length with no buffer reports an overflow as its normal outcome, so only other
  // failures count. The status must be reset before the next call, since ICU functions do nothing
  // when handed a failed status.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), units, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;
  // Lower-casing may lengthen the text (İ becomes two units); ask for the length first.
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
  status = U_ZERO_ERROR;
  // The empty locale is ICU's root, so the result doesn't depend on the computer's language: "I"
  // becomes "i" even under Turkish settings. The buffer has no room for a terminator, which ICU
  // reports as a warning and not as a failure.
  u_strToLower(lower.data(), lower_len, wide.data(), units, "", &status);
  if (U_FAILURE(status)) return valid;
  status = U_ZERO_ERROR;
  int32_t out_len = 0;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::string out(static_cast<std::size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, nullptr, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

// An answer counts only when its cell is answered and its assistant is listed in the record with
// the state "asked". An answer from an assistant in another state, or one that isn't listed, is
// left out.
bool ask_cell_counted(const Json& record, const Json& cell) {
  if (json_text(cell, "state") != "answered") return false;
  const std::string* assistant = json_text_member(cell, "assistantId");
  if (!assistant) return false;
  const Json* assistants = json_member(record, "assistants");
  if (!assistants || !assistants->is_array()) return false;
  for (const auto& a : *assistants) {
    const std::string* id = json_text_member(a, "id");
    if (id && *id == *assistant && json_text(a, "state") == "asked") return true;
  }
  return false;
}

// One counted answer that doesn't name the product is enough. If q1 is named by one assistant but
// not by another, and q2 only by none, the result is q1 and q2, each once, in the order their
// first such cells appear.
std::vector<std::string> questions_needing_steps(const Json& record) {
  std::vector<std::string> out;
  const Json* cells = json_member(record, "cells");
  if (!cells || !cells->is_array()) return out;
  for (const auto& cell : *cells) {
    if (!ask_cell_counted(record, cell) || json_true(cell, "named")) continue;
    const std::string* q = json_text_member(cell, "questionId");
    if (q && std::find(out.begin(), out.end(), *q) == out.end()) out.push_back(*q);
  }
  return out;
}

Result<NextSteps> next_steps_validate(const Json& value, const Json& record) {
  const Json* steps = json_member(value, "nextSteps");
  // Without a list of steps there is nothing to walk, so a wrong outer shape fails at once with
  // the expected form and no issue list.
  if (!value.is_object() || !steps || !steps->is_array())
    return fail(visibility_error_new("next_steps_invalid", kShapeMessage));

  std::vector<std::string> question_ids;
  for (const auto& q : record_questions(record))
    if (const std::string* id = json_text_member(q, "id")) question_ids.push_back(*id);
  auto is_question = [&](const std::string& id) {
    return std::find(question_ids.begin(), question_ids.end(), id) != question_ids.end();
  };
  // Kept twice: the vector for its order when missing steps are listed, the set for quick lookups.
  std::vector<std::string> needing = questions_needing_steps(record);
  std::set<std::string> need_set(needing.begin(), needing.end());

  std::vector<Issue> issues;
  // Unknown fields are reported and not quietly dropped, so a misspelt name such as "sugested"
  // comes to light.
  for (const auto& [key, _] : value.items())
    if (key != "nextSteps" && key != "suggested") issues.push_back({key, "Not a field of the next steps file"});
  // Too many steps is one more issue; each step is still checked, so the person sees the other
  // problems in the same answer.
  if (steps->size() > kNextStepsMax)
    issues.push_back({"nextSteps", "At most " + std::to_string(kNextStepsMax) + " steps, one per question"});

  std::set<std::string> stepped;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const Json& step = (*steps)[i];
    std::string at = "nextSteps[" + std::to_string(i) + "]";
    if (!step.is_object()) {
      issues.push_back({at, "Use {questionId, short, full}"});
      continue;
    }
    for (const auto& [key, _] : step.items())
      if (key != "questionId" && key != "short" && key != "full")
        issues.push_back({at + "." + key, "Not a field of a next step"});
    const std::string* qid = json_text_member(step, "questionId");
    if (qid && is_question(*qid)) {
      if (stepped.contains(*qid))
        issues.push_back({at + ".questionId", "Question " + *qid + " has more than one step"});
      else if (!need_set.contains(*qid))
        issues.push_back({at + ".questionId", "Question " + *qid +
                                                  " needs no next step: every counted answer to it named the "
                                                  "product, or none came back"});
      // Noted even when the step was just refused. If q1 needs no step but is given two, the first
      // is reported as not needed and the second as a repeat.
      stepped.insert(*qid);
    } else {
      issues.push_back({at + ".questionId", "Use the id of one of the questions asked"});
    }
    check_text(step, "short", at, kStepShortMax, false, issues);
    check_text(step, "full", at, kStepFullMax, true, issues);
  }

  const Json* suggested = json_member(value, "suggested");
  if (suggested && !suggested->is_array()) {
    issues.push_back({"suggested", "Use a list of {name, count}"});
    // The list is optional, so a wrong type is noted once and then treated as absent, which keeps
    // the code below from walking it.
    suggested = nullptr;
  }
  if (suggested) {
    if (suggested->size() > kSuggestedMax)
      issues.push_back({"suggested", "At most " + std::to_string(kSuggestedMax) + " names"});
    // The record's names and competitors in folded form, so a suggestion that differs from one
    // only in case or outer spaces is still caught.
    std::set<std::string> listed;
    for (const char* list : {"names", "competitors"})
      if (const Json* l = json_member(record, list); l && l->is_array())
        for (const auto& n : *l)
          if (n.is_string()) listed.insert(fold(n.get_ref<const std::string&>()));
    std::set<std::string> earlier;
    for (std::size_t i = 0; i < suggested->size(); ++i) {
      const Json& s = (*suggested)[i];
      std::string at = "suggested[" + std::to_string(i) + "]";
      if (!s.is_object()) {
        issues.push_back({at, "Use {name, count}"});
        continue;
      }
      for (const auto& [key, _] : s.items())
        if (key != "name" && key != "count") issues.push_back({at + "." + key, "Not a field of a suggested name"});
      check_text(s, "name", at, kSuggestedNameMax, false, issues);
      const Json* count = json_member(s, "count");
      if (!count || !count_in_range(*count))
        issues.push_back({at + ".count", "Use how many answers named it, 1–" + std::to_string(kSuggestedCountMax)});
      if (const std::string* name = json_text_member(s, "name")) {
        // Being in the record's lists goes before being a repeat, so a name gets at most one of
        // these two issues. With "Birch" and then "BIRCH" suggested, and neither in the lists,
        // only the second is reported.
        std::string folded = fold(*name);
        if (listed.contains(folded))
          issues.push_back(
              {at + ".name",
               *name + " is already a counted-as name or competitor; suggest only names not in the lists"});
        else if (earlier.contains(folded))
          issues.push_back({at + ".name", *name + " appears more than once"});
        earlier.insert(folded);
      }
    }
  }

  // The message spells out the first three issues and counts the rest: five issues end in " (and 2
  // more)". The details carry a longer list up to its own limit, while the count covers all that
  // were found.
  if (!issues.empty()) {
    std::string shown;
    for (std::size_t i = 0; i < issues.size() && i < 3; ++i) {
      if (i > 0) shown += "; ";
      shown += issues[i].path + ": " + issues[i].message;
    }
    std::string more = issues.size() > 3 ? " (and " + std::to_string(issues.size() - 3) + " more)" : "";
    Json list = Json::array();
    for (std::size_t i = 0; i < issues.size() && i < kIssuesKept; ++i)
      list.push_back(Json{{"path", issues[i].path}, {"message", issues[i].message}});
    return fail(visibility_error_new("next_steps_invalid",
                                     "The next steps file can’t be saved: " + shown + more +
                                         ". Fix next-steps.json and save again; nothing was saved.",
                                     Json{{"path", issues.front().path}, {"issues", std::move(list)}}));
  }

  // Questions still without a step, in the record's question order (any the record doesn't list
  // as a question after them, so none is passed over).
  std::vector<std::string> missing_ids;
  Json missing = Json::array();
  for (const auto& q : record_questions(record)) {
    const std::string* id = json_text_member(q, "id");
    if (!id || !need_set.contains(*id) || stepped.contains(*id)) continue;
    // A question id that the record lists twice is reported once.
    if (std::find(missing_ids.begin(), missing_ids.end(), *id) != missing_ids.end()) continue;
    missing_ids.push_back(*id);
    // The question's text goes along so that the reader of the error can write the step without
    // looking the id up; null stands in when the record has none.
    const Json* text = json_member(q, "text");
    missing.push_back(Json{{"id", *id}, {"text", text ? *text : Json(nullptr)}});
  }
  // Ids that appear only in cells have no question entry, so there is no text to give.
  for (const auto& id : needing)
    if (!is_question(id) && !stepped.contains(id)) {
      missing_ids.push_back(id);
      missing.push_back(Json{{"id", id}, {"text", nullptr}});
    }
  // The wording follows the number: one id gives "a question … has no next step (q2)", two give "2
  // questions … have no next step (q2, q5)".
  if (!missing_ids.empty()) {
    std::string who = missing_ids.size() == 1 ? std::string("a question an assistant didn’t name the product in has")
                                              : std::to_string(missing_ids.size()) +
                                                    " questions an assistant didn’t name the product in have";
    std::string ids;
    for (const auto& id : missing_ids) ids += (ids.empty() ? "" : ", ") + id;
    return fail(visibility_error_new("next_steps_missing",
                                     "Nothing was saved: " + who + " no next step (" + ids +
                                         "). Add one step for each to next-steps.json and save again.",
                                     Json{{"questions", std::move(missing)}}));
  }

  // Copies just the known fields, in the file's order. Indexing a constant JSON object requires
  // the key to be there, which the checks above ensure, so this must stay after the issue list has
  // been found empty.
  NextSteps out;
  for (const auto& step : *steps)
    out.steps.push_back(Json{{"questionId", step["questionId"]}, {"short", step["short"]}, {"full", step["full"]}});
  out.count = steps->size();
  if (suggested)
    for (const auto& s : *suggested) out.suggested.push_back(Json{{"name", s["name"]}, {"count", s["count"]}});
  return out;
}

}  // namespace orvanta
