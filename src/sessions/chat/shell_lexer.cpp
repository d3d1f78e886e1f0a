/*
 * Returns a default-constructed split for whatever text it is given.
 */
#include "sessions/chat/shell_lexer.h"

namespace orvanta {

ShellSplit shell_segments(std::string_view) { return {}; }

}  // namespace orvanta
