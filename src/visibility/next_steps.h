// The agent's next-steps.json for a save of AI answers: checked against the kept ask record before
// anything is sent, every problem collected with its place so the agent can fix them all at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

inline constexpr std::size_t kNextStepsMax = 10;
inline constexpr std::size_t kSuggestedMax = 10;
inline constexpr std::size_t kStepShortMax = 60;
inline constexpr std::size_t kStepFullMax = 600;
inline constexpr std::size_t kSuggestedNameMax = 80;
inline constexpr std::uint64_t kSuggestedCountMax = 60;
// Issues carried in a refusal's details.
inline constexpr std::size_t kIssuesKept = 50;

// What a save carries of the file: the steps and suggested names in file order, copied unchanged.
struct NextSteps {
  Json steps = Json::array();      // each {questionId, short, full}
  Json suggested = Json::array();  // each {name, count}
  std::size_t count = 0;
};

// Full Unicode lower-casing of UTF-8 text, the form names are compared in.
std::string text_lower_unicode(std::string_view text);

// A cell of the kept record that counts: "answered" by an assistant whose summary is "asked".
bool ask_cell_counted(const Json& record, const Json& cell);

// The question ids of the kept record where a counted answer didn't name the product, in the
// order first met.
std::vector<std::string> questions_needing_steps(const Json& record);

// The accepted steps, or next_steps_invalid / next_steps_missing with the message and details the
// agent fixes its file from.
Result<NextSteps> next_steps_validate(const Json& value, const Json& record);

}  // namespace orvanta
