// The sessions of one person's project kept on this computer, merged with the open ones.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// {items: [...], dataDir}: the readable records of the user and project, newest activity first.
Result<Json> sessions_list(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                           const std::string& project_id);

}  // namespace orvanta
