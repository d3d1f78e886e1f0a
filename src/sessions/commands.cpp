#include "app/commands.h"

namespace orvanta {
void register_session_commands(CommandTable&) {}
}  // namespace orvanta
