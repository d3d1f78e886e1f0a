// The application's exit as the sessions take it: every open session is closed, in parallel,
// before the process ends.
#pragma once

#include "app/state.h"

namespace orvanta {
void sessions_exit(ManagedState& state);
}
