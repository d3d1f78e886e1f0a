// Skills that agents propose from their session's work/skills/<name>/, and the person's side of
// them: the `skill_propose` action that records a proposal as a panel view of kind "skill", and
// the review, install and decline commands that read it again, decide it and tell the agent.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/skills/skill_folders.h"

namespace orvanta {

class OpenSession;
class SessionRuntime;

// The action of the panel dispatcher and of the orvanta agent's tools: checks where the draft is,
// walks it strictly, and records the proposal (refused or not) in the view "skill-<name>".
PanelReply skill_propose_action(OpenSession& session, const std::string& agent_id, const Json& request);

// SHA-256 over the files in path order, each as its path's length (u64 little-endian), the path,
// its content's length (u64 little-endian) and the content; 64 lower-case hex digits.
Result<std::string> proposal_digest(const ValidatedSkill& skill);

// The commands of the review sheet, on open and closed sessions of the user.
Result<Json> skill_proposal_review(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                                   const std::string& session_id, const std::string& view_id, const std::string& scope);
Result<Json> skill_proposal_install(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                                    const std::string& session_id, const std::string& view_id, const std::string& scope,
                                    const std::string& digest);
Result<Json> skill_proposal_decline(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                                    const std::string& session_id, const std::string& view_id);

}  // namespace orvanta
