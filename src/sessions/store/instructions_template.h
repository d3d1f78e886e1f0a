// The agents' instructions file of a session, as written to AGENTS.md and CLAUDE.md before the
// placeholders are filled.
#pragma once

#include <string>

namespace orvanta {

// The template with its six placeholders; it ends with "{SKILLS}" and no line break.
const std::string& session_instructions_template();

}  // namespace orvanta
