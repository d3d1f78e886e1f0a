// The one outlet of backend events to the page. `emit` never fails towards its caller.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

// Letters and digits in the Unicode sense and "-", "/", ":", "_"; the empty name passes.
bool event_name_valid(std::string_view name);

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Addressed to the window labelled "main"; dropped silently when the name is not valid.
  virtual void emit(std::string_view name, Json payload) = 0;
};

}  // namespace orvanta
