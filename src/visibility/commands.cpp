#include "app/commands.h"

namespace orvanta {
void register_visibility_commands(CommandTable&) {}
}  // namespace orvanta
