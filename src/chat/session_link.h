// The chat as the session machinery reaches it: the `ChatLink` that setup sets on the runtime.
#pragma once

#include <memory>

#include "sessions/chat_link.h"

namespace orvanta {

// The chat's link, calling the chat's own operations.
std::shared_ptr<ChatLink> chat_session_link();

}  // namespace orvanta
