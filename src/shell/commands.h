// Where the command layer meets the subsystems: the table of every command of orvanta, and the
// shell's own commands (the sign-in receiver's, which tell the page and raise the window).
#pragma once

namespace orvanta {
class CommandTable;
}

namespace orvanta::shell {

// The table with every command of orvanta, each subsystem registering its own.
const CommandTable& command_table();

// `auth_loopback_start` (argument `state`) and `auth_loopback_stop` (argument `port`). A
// receiver started through them tells the calling application's page with the event
// `auth-loopback` and brings its main window to the front.
void register_auth_loopback_commands(CommandTable& t);

}  // namespace orvanta::shell
