// The argument records of the visibility commands as the page sends them.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace orvanta {

// The person's decision on one proposed site change.
struct Decision {
  std::string change_id;
  std::string decision;               // "accept", "decline" or "none"; the apply step judges the value
  std::optional<std::string> sha256;  // the change's digest as the review showed it
};

// An object with `changeId` and `decision` (strings, required) and `sha256` (string; absent or
// null reads as none); other members are ignored. Answers "invalid_input" with the reason when it doesn't fit.
Result<Decision> decision_read(const Json& v);

}  // namespace orvanta
