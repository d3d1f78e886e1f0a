// The AI-provider commands, and the provider changes that reach the open sessions: a removal
// stops the provider's running image jobs, every recorded change is told to the sessions'
// orvanta agents, and the Codex look and the sign-ins use the agents' search path and program.
// The provider work itself is the providers' own; this is where it meets the sessions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "providers/codex_account.h"

namespace orvanta {

class CommandTable;
class SessionRuntime;

// Adds the provider commands to the table.
void register_provider_commands(CommandTable& t);

// Tells the orvanta agents of the open sessions about a change of providers. Called after every
// successful change; returns at once. The work is the chat's own, through the runtime's chat link
// (nothing happens without one).
void sessions_push_provider_change(SessionRuntime& rt);

// Asks the running image jobs of the provider, in every open session, to stop; answers how many.
std::size_t provider_image_jobs_cancel(SessionRuntime& rt, const std::string& provider_id);

// The commands: {cleared, list, cancelled} and {cleared, list}.
Result<OrderedJson> providers_remove(SessionRuntime& rt, const std::string& id);
Result<OrderedJson> providers_signout(SessionRuntime& rt, const std::string& id);

// The Codex look on the runtime's agents' search path (probed afresh when `refresh`).
CodexStatus codex_status_probe(const std::shared_ptr<SessionRuntime>& rt, bool refresh);

// The command `providers_codex_status`.
Json providers_codex_status(const std::shared_ptr<SessionRuntime>& rt);

// The command `providers_add_codex`: the look (cached search path), the change, then the open
// sessions told.
Result<OrderedJson> providers_add_codex(const std::shared_ptr<SessionRuntime>& rt,
                                        const std::vector<std::string>& roles);

// The sign-in commands: the agent beside the executable, events through the runtime's sink, and
// the agents of the open sessions told of a recorded sign-in.
Result<Json> providers_signin_start(SessionRuntime& rt, const std::string& provider);
Status providers_signin_input(SessionRuntime& rt, const std::string& flow, const std::string& prompt,
                              const std::string& value);
Status providers_signin_cancel(SessionRuntime& rt, const std::string& flow);

}  // namespace orvanta
