/*
 * Registers the two chat commands, each a thin wrapper that passes its session id, agent id and,
 * for sending, the operation to the chat code. Both run on the blocking pool, off the caller's own
 * thread.
 */
#include "chat/commands.h"

#include "app/commands.h"
#include "chat/ops.h"
#include "chat/turns.h"
#include "sessions/args.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

// Carries an error over unchanged and wraps a value as command output.
Result<CommandOutput> out(Result<Json> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return CommandOutput(std::move(*r));
}

using Rt = std::shared_ptr<SessionRuntime>;
using Text = std::string;

}  // namespace

void register_chat_commands(CommandTable& t) {
  using namespace arg;
  constexpr auto pool = RunsOn::BlockingPool;
  t.add(command(
      "agent_send", pool, [](Rt rt, Text id, Text agent, Json op) { return out(agent_send(rt, id, agent, op)); },
      runtime, text("sessionId"), text("agentId"), json("op")));
  t.add(command(
      "agent_chat_attach", pool, [](Rt rt, Text id, Text agent) { return out(agent_chat_attach(rt, id, agent)); },
      runtime, text("sessionId"), text("agentId")));
}

}  // namespace orvanta
