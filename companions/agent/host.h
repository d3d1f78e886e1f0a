// The chat host mode: orvanta's own chat agent for one orvanta agent tab of a session. It takes
// the desktop's init line, keeps the conversation in the agent's SQLite file, runs the person's
// messages one after another through the chosen model with tool calling (every tool call put
// to the desktop's tool policy first), and reports the transcript as numbered event lines.
#pragma once

#include "lines.h"

namespace orvanta::agent {

// Runs the mode until "shutdown" or the end of input. Answers the exit code: 0 after a clean
// end, 1 after a malformed init line or an unusable transcript file (told in a "fatal" line).
int host_main(LineChannel& ch);

}  // namespace orvanta::agent
