/*
 * Registers no commands and leaves the table as it was.
 */
#include "app/commands.h"

namespace orvanta {
void register_app_commands(CommandTable&) {}
}  // namespace orvanta
