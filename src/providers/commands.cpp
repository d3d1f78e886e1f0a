#include "app/commands.h"

namespace orvanta {
void register_provider_commands(CommandTable&) {}
}  // namespace orvanta
