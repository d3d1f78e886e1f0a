// The commands of the orvanta agent's chat: `agent_send` and `agent_chat_attach`.
#pragma once

namespace orvanta {

class CommandTable;

// Adds the chat's commands to the table.
void register_chat_commands(CommandTable& t);

}  // namespace orvanta
