// The session commands: sessions, agents, the panel and skills (the chat registers its own).
#pragma once

namespace orvanta {

class CommandTable;

// Adds this folder's commands to the table.
void register_session_commands(CommandTable& t);

}  // namespace orvanta
