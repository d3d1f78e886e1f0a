#include "app/commands.h"

namespace orvanta {
void register_channel_commands(CommandTable&) {}
}  // namespace orvanta
