// The text by which a question form's answers reach an agent: typed into its terminal or sent to
// its chat.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

// The first line begins "[orvanta] Answers to", names the form and the view and ends "from the
// panel):", then each question with its answer. `multi_line` false gives one line.
std::string questions_answers_text(std::string_view view_name, const Json& form, const Json& answer, bool multi_line);

// What the orvanta agent's chat shows beside the answers: {"title", "rows"} with one
// [label or id, rendered answer] pair per question, in the form's order.
Json questions_answers_receipt(const Json& form, const Json& answer);

}  // namespace orvanta
