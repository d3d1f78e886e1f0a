// The AI-provider commands.
#pragma once

namespace orvanta {

class CommandTable;

// Adds this folder's commands to the table.
void register_provider_commands(CommandTable& t);

}  // namespace orvanta
