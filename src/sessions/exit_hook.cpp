#include "sessions/exit_hook.h"

#include "providers/signin.h"
#include "sessions/close.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/runtime.h"

namespace orvanta {

void sessions_exit(ManagedState& state) {
  auto rt = state.get<SessionRuntime>();
  if (!rt) return;
  runtime_close_all_for_exit(rt);
  // With every agent's bridge gone, the chat's short-lived threads end at once: join them here,
  // not in a static destructor.
  if (auto chat = rt->chat_link()) chat->exit();
  if (auto visibility = rt->visibility_link()) visibility->exit();
  image_jobs_join();
  // A plan sign-in's agent and threads end with the application.
  signin_shutdown(rt->providers());
}

}  // namespace orvanta
