// The visibility commands: AI answers, settings and site changes.
#pragma once

namespace orvanta {

class CommandTable;

// Adds this folder's commands to the table.
void register_visibility_commands(CommandTable& t);

}  // namespace orvanta
