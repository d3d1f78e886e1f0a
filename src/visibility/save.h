// Saving an ask's answers to the person's account as a check, built from the kept ask record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

// The idempotency id of a save: a name-based UUID (SHA-256, version 8) of the project and the ask,
// so the same ask saved twice is one check in the account.
std::string ai_answers_mutation_id(std::string_view project_id, std::string_view ask_id);

// The check sent to the account; everything but the next steps comes from the kept record.
Json ai_answers_record_build(std::string_view project_id, const Json& record, const Json& next_steps,
                             const Json& suggested);

// The reply's sentence: "Saved …" for a new check (201), "Already saved: …" otherwise.
std::string ai_answers_saved_message(bool created, const Json& id, std::uint64_t mentioned, std::uint64_t answered,
                                     std::size_t steps);

// The in-session `visibility_save` (kind ai_answers).
PanelReply panel_visibility_save(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                 const Json& args);

}  // namespace orvanta
