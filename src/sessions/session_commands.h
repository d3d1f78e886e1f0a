// The smaller session commands: rename, details, get, reveal, dismiss the resume offer.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

Result<Json> session_rename(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                            const std::string& user_id, const std::string& name);
Result<Json> session_details(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                             const std::string& user_id);
Result<Json> session_get(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id);
Status session_reveal(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id);
Status session_dismiss_resume(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id);

// The name rule of renaming: trimmed, cleaned to one line, 120 characters; empty is refused.
Result<std::string> session_name_clean(const std::string& name);

}  // namespace orvanta
