// The channel-token commands.
#pragma once

namespace orvanta {

class CommandTable;

// Adds this folder's commands to the table.
void register_channel_commands(CommandTable& t);

}  // namespace orvanta
