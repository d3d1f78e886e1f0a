#include "sessions/exit_hook.h"

#include "providers/signin.h"
#include "sessions/close.h"
#include "sessions/runtime.h"

namespace orvanta {

void on_run_event(shell::AppHandle& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  auto rt = app.state().get<SessionRuntime>();
  if (!rt) return;
  runtime_close_all_for_exit(rt);
  // A plan sign-in's agent and threads end with the application.
  signin_shutdown(rt->providers());
}

}  // namespace orvanta
