#include "sessions/exit_hook.h"

#include "sessions/close.h"
#include "sessions/runtime.h"

namespace orvanta {

void on_run_event(shell::AppHandle& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  auto rt = app.state().get<SessionRuntime>();
  if (!rt) return;
  runtime_close_all_for_exit(rt);
}

}  // namespace orvanta
