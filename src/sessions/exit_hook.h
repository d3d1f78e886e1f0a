// The application's run-event callback: on the exit event every open session is closed,
// in parallel, before the process ends.
#pragma once

#include "shell/app.h"

namespace orvanta {
void on_run_event(shell::AppHandle& app, shell::RunEvent event);
}
