// The ask and draft modes: questions to AI assistants for the visibility feature, from the
// desktop's "init_ask" line to "done", with progress and one cell per answer.
#pragma once

#include "lines.h"

namespace orvanta::agent {

// Runs the asks (or the draft) named by the first line; answers the process's exit code.
int ask_main(LineChannel& ch, bool draft);

}  // namespace orvanta::agent
