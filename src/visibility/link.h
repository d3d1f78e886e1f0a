// Visibility's side of the sessions' link: set on the runtime at setup.
#pragma once

#include <memory>

#include "sessions/visibility_link.h"

namespace orvanta {

std::shared_ptr<VisibilityLink> visibility_session_link();

}  // namespace orvanta
